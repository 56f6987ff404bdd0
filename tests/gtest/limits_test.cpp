/*
 * limits_test.cpp --
 *
 *	Runaway code stopped by a command-count limit wherever the package
 *	runs it: once the limit is lifted the interpreter works on, and
 *	deleting it afterwards frees every record the package made.
 */

#include "fixture.h"

namespace {

// Each table row pairs definitions with one call that loops or recurses while ::runaway is true.
// The test gives every row a fresh interpreter, caps its command count, makes the call, then lifts
// the cap and checks that new code still runs. Live blocks are compared across the interpreter's
// whole life, so it must be deleted before the second count.
struct Runaway {
    const char *label;
    const char *define;		/* Definitions; the loops run while
				 * ::runaway is true. */
    const char *call;		/* The call that runs away. */
};

const Runaway runaways[] = {
    {"method",
	"::kestrum::class create C {method m {} {while {$::runaway} {incr i}}}\n"
	"C create o", "o m"},
    {"constructor",
	"::kestrum::class create C {constructor {} "
	"{while {$::runaway} {incr i}}}", "C create o"},
    {"destructor",
	"::kestrum::class create C {destructor {while {$::runaway} {incr i}}}\n"
	"C create o", "o destroy"},
    {"destructor of a class's instances",
	"::kestrum::class create C {destructor {while {$::runaway} {incr i}}}\n"
	"C create o; C create p", "C destroy"},
    {"filter",
	"::kestrum::class create C {\n"
	"    method fl args {while {$::runaway} {incr i}; next {*}$args}\n"
	"    method m {} {}\n"
	"    filter fl\n"
	"}\n"
	"C create o", "o m"},
    {"unknown handler",
	"::kestrum::object create o\n"
	"::kestrum::define o method unknown args {while {$::runaway} {incr i}}",
	"o nothing"},
    {"recursion through next and my",
	"::kestrum::class create B {method m {} {if {$::runaway} {my m}}}\n"
	"::kestrum::class create C {superclass B; method m {} {next}}\n"
	"C create o", "o m"},
};

TEST(Limits, RunawayCodeStoppedByACommandLimitLeavesNoRecordBehind)
{
    if (KsLiveBlocks() < 0) {
	GTEST_SKIP() << "block counting needs a build without NDEBUG";
    }
    // Process-wide state made by the first interpreter would otherwise look like a leak in the
    // first row.
    Tcl_DeleteInterp(NewLoadedInterp());

    for (const Runaway &runaway : runaways) {
	SCOPED_TRACE(runaway.label);
	// Counted afresh per row, so a leak in one is not blamed on the next.
	const long before = KsLiveBlocks();
	Tcl_Interp *interp = NewLoadedInterp();

	ASSERT_EQ(Tcl_Eval(interp, "set ::runaway 1"), TCL_OK);
	ASSERT_EQ(Tcl_Eval(interp, runaway.define), TCL_OK)
		<< Tcl_GetStringResult(interp);
	// The limit is compared with the running total, not with commands from now on: after 1000
	// commands it becomes 1300.
	Tcl_LimitSetCommands(interp,
		reinterpret_cast<Interp *>(interp)->cmdCount + 300);
	Tcl_LimitTypeSet(interp, TCL_LIMIT_COMMANDS);
	EXPECT_EQ(Tcl_Eval(interp, runaway.call), TCL_ERROR);
	EXPECT_STREQ(Tcl_GetStringResult(interp),
		"command count limit exceeded");
	Tcl_LimitTypeReset(interp, TCL_LIMIT_COMMANDS);
	// Clear the flag first: with the limit gone, a looping body run later would never end.
	EXPECT_EQ(Tcl_Eval(interp, "set ::runaway 0;"
		" ::kestrum::class create D {method ok {} {return ok}};"
		" [D new] ok"), TCL_OK) << Tcl_GetStringResult(interp);
	Tcl_DeleteInterp(interp);
	EXPECT_EQ(KsLiveBlocks(), before) << "blocks left behind";
    }
}

}  // namespace

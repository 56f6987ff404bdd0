/*
 * safe_test.cpp --
 *
 *	The package in a safe interpreter, from C: Kestrum_SafeInit sets it up
 *	there, and the master deleting the safe interpreter while one of its
 *	methods runs (through an alias) frees every record the package made.
 */

#include "fixture.h"

namespace {

// Runs scripts that each reach kill at a different point of a call or definition, and compares the
// count of live blocks before and after. The table supplies the scripts; the second test gives
// each one a new parent and safe child, so no state carries over except the process-wide block
// count. The first test checks only that the package works in a safe child.
struct Killer {
    const char *label;
    const char *script;		/* Run in the safe interpreter "s", whose
				 * command kill deletes it. */
};

// The deepest case is "deep in next": M.m, C.m, B.m and A.m are all active when A.m calls kill, so
// four calls must unwind through a deleted interpreter.
const Killer killers[] = {
    {"method body",
	"::kestrum::class create C {method m {} {kill; return after}}\n"
	"[C new] m"},
    {"constructor",
	"::kestrum::class create C {constructor {} {kill}}\n"
	"C new"},
    {"destructor",
	"::kestrum::class create C {destructor {kill}}\n"
	"[C new] destroy"},
    {"filter",
	"::kestrum::class create C {\n"
	"    method fl args {kill; next {*}$args}\n"
	"    method m {} {return after}\n"
	"    filter fl\n"
	"}\n"
	"[C new] m"},
    {"deep in next",
	"::kestrum::class create A {method m {} {kill}}\n"
	"::kestrum::class create B {superclass A; method m {} {next; return x}}\n"
	"::kestrum::class create C {superclass B; method m {} {next}}\n"
	"::kestrum::define C mixin [::kestrum::class create M {"
	"method m {} {next}}]\n"
	"[C new] m"},
    {"unknown handler",
	"::kestrum::object create o\n"
	"::kestrum::define o method unknown args {kill}\n"
	"o nothing"},
    {"forward",
	"::kestrum::object create o\n"
	"::kestrum::define o forward m kill\n"
	"o m"},
    {"definition script",
	"::kestrum::class create C {kill; method m {} {}}"},
    {"method destroying its own class",
	"::kestrum::class create C {method m {} {C destroy; kill}}\n"
	"[C new] m"},
    {"copy of the running object",
	"::kestrum::class create C {method m {} {::kestrum::copy [self] p;"
	" kill; p m}}\n"
	"[C new] m"},
};

TEST(SafeInterp, KestrumSafeInitSetsUpTheWholePackage)
{
    Tcl_Interp *parent = Tcl_CreateInterp();
    Tcl_Interp *safe = Tcl_CreateChild(parent, "s", 1);

    ASSERT_EQ(Kestrum_SafeInit(safe), TCL_OK) << Tcl_GetStringResult(safe);
    EXPECT_TRUE(Tcl_IsSafe(safe));
    ASSERT_EQ(Tcl_Eval(safe, "::kestrum::class create C {method m {} "
	    "{return [self]}}; [C create o] m"), TCL_OK)
	    << Tcl_GetStringResult(safe);
    EXPECT_STREQ(Tcl_GetStringResult(safe), "::o");
    // Deleting the parent deletes its child too, so the result has to be read before this.
    Tcl_DeleteInterp(parent);
}

TEST(SafeInterp, DeletedByItsMasterWhileAMethodRunsFreesEveryRecord)
{
    if (KsLiveBlocks() < 0) {
	GTEST_SKIP() << "block counting needs a build without NDEBUG";
    }
    // One load and delete beforehand, so that blocks a first load may keep for the process are
    // already in the count taken as before.
    Tcl_DeleteInterp(NewLoadedInterp());

    for (const Killer &killer : killers) {
	SCOPED_TRACE(killer.label);
	const long before = KsLiveBlocks();
	Tcl_Interp *parent = Tcl_CreateInterp();
	Tcl_Interp *safe = Tcl_CreateChild(parent, "s", 1);

	ASSERT_EQ(Kestrum_SafeInit(safe), TCL_OK);
	// The alias runs in the parent, since a safe interpreter has no right to delete itself this
	// way.
	ASSERT_EQ(Tcl_Eval(parent, "interp alias s kill {} interp delete s"),
		TCL_OK);
	// Holds the interpreter's memory past its deletion, so that Tcl_InterpDeleted can still read
	// it; the matching release must precede the final count.
	Tcl_Preserve(safe);
	(void) Tcl_Eval(safe, killer.script);
	EXPECT_TRUE(Tcl_InterpDeleted(safe));
	Tcl_Release(safe);
	EXPECT_EQ(Tcl_Eval(parent, "interp exists s"), TCL_OK);
	EXPECT_STREQ(Tcl_GetStringResult(parent), "0");
	Tcl_DeleteInterp(parent);
	EXPECT_EQ(KsLiveBlocks(), before) << "blocks left behind";
    }
}

}  // namespace

/*
 * deleted_interp_test.cpp --
 *
 *	A client that holds an interpreter with Tcl_Preserve may still call
 *	the programming interface after Tcl_DeleteInterp. Tcl makes no
 *	commands in an interpreter marked deleted, so every way of making an
 *	object there must refuse cleanly, and the package cannot be loaded
 *	into one.
 */

#include <functional>
#include "fixture.h"

namespace {

TEST(DeletedInterp, MakesNoObjectAndLoadsNothing)
{
    Tcl_Interp *interp = NewLoadedInterp();
    ASSERT_EQ(Tcl_EvalEx(interp, "::kestrum::class create ::K; ::K create ::o",
	    -1, TCL_EVAL_GLOBAL), TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_Obj *kName = Tcl_NewStringObj("::K", -1);
    Tcl_Obj *oName = Tcl_NewStringObj("::o", -1);
    Tcl_Obj *metaName = Tcl_NewStringObj("::kestrum::class", -1);
    Tcl_IncrRefCount(kName);
    Tcl_IncrRefCount(oName);
    Tcl_IncrRefCount(metaName);
    Tcl_Class k = Tcl_GetObjectAsClass(Tcl_GetObjectFromObj(interp, kName));
    Tcl_Object o = Tcl_GetObjectFromObj(interp, oName);
    Tcl_Class metaclass = Tcl_GetObjectAsClass(Tcl_GetObjectFromObj(interp,
	    metaName));
    ASSERT_NE(k, nullptr);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(metaclass, nullptr);

    Tcl_Preserve(interp);
    Tcl_DeleteInterp(interp);
    ASSERT_TRUE(Tcl_InterpDeleted(interp));

    const struct {
	const char *what;
	std::function<Tcl_Object()> make;
    } cases[] = {
	{"an instance with a name",
	    [&] { return Tcl_NewObjectInstance(interp, k, "::x", nullptr, 0,
		    nullptr, 0); }},
	{"an instance with a name chosen for it",
	    [&] { return Tcl_NewObjectInstance(interp, k, nullptr, nullptr, 0,
		    nullptr, 0); }},
	{"an instance in a namespace of its own",
	    [&] { return Tcl_NewObjectInstance(interp, k, "::y", "::yns", 0,
		    nullptr, 0); }},
	{"a class",
	    [&] { return Tcl_NewObjectInstance(interp, metaclass, "::L",
		    nullptr, 0, nullptr, 0); }},
	{"a copy",
	    [&] { return Tcl_CopyObjectInstance(interp, o, "::z", nullptr); }},
    };
    for (const auto &c : cases) {
	SCOPED_TRACE(c.what);
	Tcl_ResetResult(interp);
	EXPECT_EQ(c.make(), nullptr);
	EXPECT_STREQ(Tcl_GetStringResult(interp),
		"attempt to create an object in a deleted interpreter");
    }

    Tcl_ResetResult(interp);
    EXPECT_EQ(Kestrum_Init(interp), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
	    "attempt to load Kestrum into a deleted interpreter");

    Tcl_DecrRefCount(kName);
    Tcl_DecrRefCount(oName);
    Tcl_DecrRefCount(metaName);
    Tcl_Release(interp);
}

} // namespace

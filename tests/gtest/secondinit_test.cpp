/*
 * secondinit_test.cpp --
 *
 *	Kestrum_Init called again in an interpreter that has the package: the
 *	system there, its objects and its stub tables stay as they are, and
 *	one set up by a library of another patch level is refused with both
 *	files named.
 */

#include "fixture.h"

namespace {

class SecondInit : public LoadedInterp {};

TEST_F(SecondInit, SameLibraryLeavesTheSystemAlone)
{
    Eval("::kestrum::class create C {destructor {lappend ::log [self]}};"
	    " C create c; set ::log {}");
    Foundation *before = Found();
    const void *stubs = nullptr;
    ASSERT_NE(Tcl_PkgPresentEx(interp, "Kestrum", nullptr, 0,
	    const_cast<void **>(&stubs)), nullptr);

    ASSERT_EQ(Kestrum_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Found(), before);
    EXPECT_EQ(Eval("list $::log [info object class c] [info commands ::c]"),
	    "{} ::C ::c");

    /* Once the package is forgotten, it is provided again with the stub
     * tables it had. */
    Eval("package forget Kestrum");
    ASSERT_EQ(Kestrum_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    const void *again = nullptr;
    ASSERT_NE(Tcl_PkgPresentEx(interp, "Kestrum", nullptr, 0,
	    const_cast<void **>(&again)), nullptr);
    EXPECT_EQ(again, stubs);
    EXPECT_EQ(Found(), before);
}

TEST_F(SecondInit, AnEarlierSystemOfUnknownOriginIsRefused)
{
    /* A Foundation without the note of which library made it, as a copy
     * from before the note existed leaves. */
    Eval("::kestrum::class create C; C create c");
    Tcl_DeleteAssocData(interp, "tcl/dravik/library");
    Foundation *before = Found();

    ASSERT_EQ(Kestrum_Init(interp), TCL_ERROR);
    std::string message = Tcl_GetStringResult(interp);
    EXPECT_NE(message.find("cannot load Kestrum " KESTRUM_PATCHLEVEL
	    " from \""), std::string::npos) << message;
    EXPECT_NE(message.find("Kestrum of another version from \"an unknown "
	    "file\" is already loaded"), std::string::npos) << message;
    EXPECT_EQ(Found(), before);
    EXPECT_EQ(Eval("info commands ::c"), "::c");
}

} // namespace

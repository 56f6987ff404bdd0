/*
 * shared_test.cpp --
 *
 *	What interpreters share: object numbers are unique across every
 *	interpreter of the process, also when each takes them in blocks, so a
 *	method-name value used in two interpreters with the same history never
 *	runs, in one, the chain it cached for an object of the other.
 */

#include "fixture.h"

namespace {

TEST(Shared, AMethodNameValueUsedInTwoInterpretersCallsEachOnesMethod)
{
    Tcl_Interp *interps[2] = {NewLoadedInterp(), NewLoadedInterp()};
    const char *answers[2] = {"first", "second"};

    for (int i = 0; i < 2; i++) {
	std::string script = std::string("::kestrum::class create C {"
		"method m {} {return ") + answers[i] + "}}; C create o";
	ASSERT_EQ(Tcl_Eval(interps[i], script.c_str()), TCL_OK);
    }
    Tcl_Obj *words[2] = {Tcl_NewStringObj("o", -1), Tcl_NewStringObj("m", -1)};
    Tcl_IncrRefCount(words[0]);
    Tcl_IncrRefCount(words[1]);
    for (int round = 0; round < 3; round++) {
	for (int i = 0; i < 2; i++) {
	    ASSERT_EQ(Tcl_EvalObjv(interps[i], 2, words, 0), TCL_OK)
		    << Tcl_GetStringResult(interps[i]);
	    EXPECT_STREQ(Tcl_GetStringResult(interps[i]), answers[i]);
	}
    }
    Tcl_DecrRefCount(words[0]);
    Tcl_DecrRefCount(words[1]);
    Tcl_DeleteInterp(interps[0]);
    Tcl_DeleteInterp(interps[1]);
}

}  // namespace

/*
 * fixture.h --
 *
 *	Shared set-up of the C-level tests: an interpreter made with
 *	Tcl_CreateInterp (no Tcl_Init, so no script library is read) with the
 *	package initialised by calling Kestrum_Init directly.
 */

#ifndef KESTRUM_TEST_FIXTURE_H
#define KESTRUM_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <string>
#include "kestrumInt.h"

/*
 * Makes an interpreter and initialises the package in it. Records a test
 * failure (and still returns the interpreter) when Kestrum_Init fails.
 */

inline Tcl_Interp *
NewLoadedInterp()
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    int code = Kestrum_Init(interp);
    EXPECT_EQ(code, TCL_OK) << Tcl_GetStringResult(interp);
    return interp;
}

class LoadedInterp : public ::testing::Test {
protected:
    void SetUp() override { interp = NewLoadedInterp(); }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    /* Evaluates a script; a result code other than TCL_OK fails the test.
     * Returns the interpreter result. */
    std::string Eval(const char *script) {
	int code = Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
	EXPECT_EQ(code, TCL_OK) << script << ": "
		<< Tcl_GetStringResult(interp);
	return Tcl_GetStringResult(interp);
    }

    Foundation *Found() { return LookupFoundation(interp); }

    Tcl_Interp *interp = nullptr;
};

#endif /* KESTRUM_TEST_FIXTURE_H */

/*
 * methodedit_test.cpp --
 *
 *	renamemethod and deletemethod on methods written in C: a rename keeps
 *	the implementation and its client data and calls neither the clone
 *	nor the delete procedure; a deletion calls the delete procedure once,
 *	after the call that made it has finished when the method deletes
 *	itself.
 */

#include "fixture.h"

namespace {

/* What the methods of one test did. */
struct Counts {
    int deleted = 0;		/* Delete procedure calls. */
    int cloned = 0;		/* Clone procedure calls. */
    int deletedDuringCall = 0;	/* Deletions seen while a call ran. */
    int running = 0;		/* Calls running now. */
    const char *script = nullptr;	/* Run by the method, or NULL. */
    Tcl_Interp *interp = nullptr;	/* Where deleteScript runs. */
    const char *deleteScript = nullptr;	/* Run by the delete procedure. */
};

int
CountingCall(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext,
    int,
    Tcl_Obj *const *)
{
    Counts *countsPtr = static_cast<Counts *>(clientData);
    int code = TCL_OK;

    countsPtr->running++;
    if (countsPtr->script != nullptr) {
	code = Tcl_EvalEx(interp, countsPtr->script, -1, TCL_EVAL_GLOBAL);
    }
    countsPtr->running--;
    if (code == TCL_OK) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("c-method", -1));
    }
    return code;
}

void
CountingDelete(
    ClientData clientData)
{
    Counts *countsPtr = static_cast<Counts *>(clientData);

    countsPtr->deleted++;
    if (countsPtr->running > 0) {
	countsPtr->deletedDuringCall++;
    }
    if (countsPtr->deleteScript != nullptr) {
	const char *script = countsPtr->deleteScript;

	countsPtr->deleteScript = nullptr;
	Tcl_EvalEx(countsPtr->interp, script, -1, TCL_EVAL_GLOBAL);
    }
}

int
CountingClone(
    ClientData oldData,
    ClientData *newDataPtr)
{
    static_cast<Counts *>(oldData)->cloned++;
    *newDataPtr = oldData;
    return TCL_OK;
}

const Tcl_MethodType countingType = {
    1, "counting", CountingCall, CountingDelete, CountingClone
};

class MethodEdit : public LoadedInterp {
protected:
    /* A class ::C with the C method "name" (exported or not), and an
     * instance ::o whose method ViaMy calls any method through my. */
    void AddMethod(const char *name, int isPublic) {
	Tcl_Object classObj = Tcl_GetObjectFromObj(interp,
		Tcl_NewStringObj("::C", -1));
	ASSERT_NE(classObj, nullptr);
	Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
	Tcl_IncrRefCount(nameObj);
	Tcl_NewClassMethod(interp, Tcl_GetObjectAsClass(classObj), nameObj,
		isPublic, &countingType, &counts);
	Tcl_DecrRefCount(nameObj);
    }
    void MakeClass(const char *name, int isPublic) {
	Eval("::kestrum::class create ::C {"
		"method ViaMy {args} {my {*}$args}; export ViaMy}; ::C create ::o");
	AddMethod(name, isPublic);
    }

    Counts counts;
};

TEST_F(MethodEdit, RenameKeepsImplementationAndExportState)
{
    MakeClass("Hidden", 0);
    Eval("::kestrum::define ::C renamemethod Hidden shown");
    EXPECT_EQ(Eval("::o ViaMy shown"), "c-method");
    EXPECT_EQ(Eval("info class methods ::C"), "ViaMy");
    EXPECT_EQ(Eval("lsort [info class methods ::C -private]"), "ViaMy shown");
    EXPECT_EQ(counts.deleted, 0);
    EXPECT_EQ(counts.cloned, 0);
}

TEST_F(MethodEdit, DeleteCallsTheDeleteProcedureOnce)
{
    MakeClass("m", 1);
    Eval("::kestrum::define ::C renamemethod m n");
    Eval("::kestrum::define ::C deletemethod n");
    EXPECT_EQ(counts.deleted, 1);
    EXPECT_EQ(Tcl_EvalEx(interp, "::o n", -1, TCL_EVAL_GLOBAL), TCL_ERROR);
    Tcl_DeleteInterp(interp);
    interp = NewLoadedInterp();
    EXPECT_EQ(counts.deleted, 1);
}

TEST_F(MethodEdit, AMethodThatDeletesItselfIsDeletedAfterItsCall)
{
    MakeClass("m", 1);
    counts.script = "::kestrum::define ::C renamemethod m n;"
	    " ::kestrum::define ::C deletemethod n";
    EXPECT_EQ(Eval("::o m"), "c-method");
    EXPECT_EQ(counts.deleted, 1);
    EXPECT_EQ(counts.deletedDuringCall, 0);
    EXPECT_EQ(Eval("info class methods ::C"), "ViaMy");
}

TEST_F(MethodEdit, ADeleteProcedureThatDestroysTheClassEndsTheDeletion)
{
    MakeClass("a", 1);
    AddMethod("b", 1);
    AddMethod("c", 1);
    counts.interp = interp;
    counts.deleteScript = "::C destroy";
    EXPECT_EQ(Eval("::kestrum::define ::C deletemethod a b c"), "");
    EXPECT_EQ(Eval("info commands ::C"), "");
    EXPECT_EQ(counts.deleted, 3);
}

} // namespace

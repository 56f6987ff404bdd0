/*
 * classmethods.cpp --
 *
 *	The built-in methods every class has: create, new and
 *	createWithNamespace, thin shells around Tcl_NewObjectInstance that
 *	check their words and tell the constructor where its arguments begin.
 */

#include "kestrumInt.h"

static KsNRCallProc ClassCreateNR, ClassNewNR, ClassCreateWithNamespaceNR;

/* Synchronous forms, for callers that invoke a method type's callProc. */
static int
ClassCreate(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
	int objc, Tcl_Obj *const *objv)
{
    return RunNRCallProcSync(ClassCreateNR, nullptr, interp, context, objc,
	    objv);
}

static int
ClassNew(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context,
	int objc, Tcl_Obj *const *objv)
{
    return RunNRCallProcSync(ClassNewNR, nullptr, interp, context, objc,
	    objv);
}

static int
ClassCreateWithNamespace(ClientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv)
{
    return RunNRCallProcSync(ClassCreateWithNamespaceNR, nullptr, interp,
	    context, objc, objv);
}

const BuiltinMethodRow classMethodTable[] = {
    {"create", 1, ClassCreate, ClassCreateNR},
    {"new", 1, ClassNew, ClassNewNR},
    {"createWithNamespace", 0, ClassCreateWithNamespace,
	    ClassCreateWithNamespaceNR},
    {nullptr, 0, nullptr, nullptr}
};

/*
 * CheckIsClass --
 *	The method reached an object that is not a class (through a mixin, for
 *	instance): report it.
 */

static Class *
CheckIsClass(
    Tcl_Interp *interp,
    Object *oPtr)
{
    if (oPtr->classPtr == nullptr) {
	Tcl_AppendResult(interp, "object \"",
		TclGetString(GetObjectNameObj(interp, oPtr)),
		"\" is not a class", NULL);
    }
    return oPtr->classPtr;
}

static int
ClassCreateNR(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToObject(Tcl_ObjectContextObject(context));
    int skip = Tcl_ObjectContextSkippedArgs(context);
    Class *clsPtr = CheckIsClass(interp, oPtr);

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    if (objc - skip < 1) {
	Tcl_WrongNumArgs(interp, skip, objv, "objectName ?arg ...?");
	return TCL_ERROR;
    }
    const char *name = TclGetString(objv[skip]);
    if (name[0] == '\0') {
	Tcl_AppendResult(interp, "object name must not be empty", NULL);
	return TCL_ERROR;
    }
    return NRNewObjectInstance(interp, clsPtr, name, nullptr, objc, objv,
	    skip + 1);
}

static int
ClassCreateWithNamespaceNR(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToObject(Tcl_ObjectContextObject(context));
    int skip = Tcl_ObjectContextSkippedArgs(context);
    Class *clsPtr = CheckIsClass(interp, oPtr);

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    if (objc - skip < 2) {
	Tcl_WrongNumArgs(interp, skip, objv,
		"objectName namespaceName ?arg ...?");
	return TCL_ERROR;
    }
    const char *name = TclGetString(objv[skip]);
    if (name[0] == '\0') {
	Tcl_AppendResult(interp, "object name must not be empty", NULL);
	return TCL_ERROR;
    }
    const char *nsName = TclGetString(objv[skip + 1]);
    if (nsName[0] == '\0') {
	Tcl_AppendResult(interp, "namespace name must not be empty", NULL);
	return TCL_ERROR;
    }
    return NRNewObjectInstance(interp, clsPtr, name, nsName, objc, objv,
	    skip + 2);
}

static int
ClassNewNR(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToObject(Tcl_ObjectContextObject(context));
    int skip = Tcl_ObjectContextSkippedArgs(context);
    Class *clsPtr = CheckIsClass(interp, oPtr);

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    return NRNewObjectInstance(interp, clsPtr, nullptr, nullptr, objc, objv,
	    skip);
}

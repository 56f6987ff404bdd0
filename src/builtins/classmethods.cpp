/*
 * classmethods.cpp --
 *
 *	The built-in methods every class has: create, new and
 *	createWithNamespace, thin shells around Tcl_NewObjectInstance that
 *	check their words and tell the constructor where its arguments begin.
 */

#include "kestrumInt.h"

static KsNRCallProc ClassCreateNR, ClassNewNR, ClassCreateWithNamespaceNR;

const BuiltinMethodRow classMethodTable[] = {
    {"create", 1, SyncCallProc<ClassCreateNR>, ClassCreateNR},
    {"new", 1, SyncCallProc<ClassNewNR>, ClassNewNR},
    {"createWithNamespace", 0, SyncCallProc<ClassCreateWithNamespaceNR>,
	    ClassCreateWithNamespaceNR},
    {nullptr, 0, nullptr, nullptr}
};

/*
 * ContextClass --
 *	The class the method was called on. The method can reach an object
 *	that is not a class (through a mixin, for instance): report it.
 */

static Class *
ContextClass(
    Tcl_Interp *interp,
    Tcl_ObjectContext context)
{
    Object *oPtr = ToContext(context)->object;

    if (oPtr->classPtr == nullptr) {
	Tcl_AppendResult(interp, "object \"",
		TclGetString(GetObjectNameObj(interp, oPtr)),
		"\" is not a class", NULL);
    }
    return oPtr->classPtr;
}

/* The text of a name word, or NULL with "<what> name must not be empty". */
static const char *
NonEmptyName(
    Tcl_Interp *interp,
    Tcl_Obj *wordObj,
    const char *what)
{
    const char *name = TclGetString(wordObj);

    if (name[0] == '\0') {
	Tcl_AppendResult(interp, what, " name must not be empty", NULL);
	return nullptr;
    }
    return name;
}

static int
ClassCreateNR(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Class *clsPtr = ContextClass(interp, context);
    int skip = Tcl_ObjectContextSkippedArgs(context);

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    if (objc - skip < 1) {
	Tcl_WrongNumArgs(interp, skip, objv, "objectName ?arg ...?");
	return TCL_ERROR;
    }
    const char *name = NonEmptyName(interp, objv[skip], "object");
    if (name == nullptr) {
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
    Class *clsPtr = ContextClass(interp, context);
    int skip = Tcl_ObjectContextSkippedArgs(context);

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    if (objc - skip < 2) {
	Tcl_WrongNumArgs(interp, skip, objv,
		"objectName namespaceName ?arg ...?");
	return TCL_ERROR;
    }
    const char *name = NonEmptyName(interp, objv[skip], "object");
    if (name == nullptr) {
	return TCL_ERROR;
    }
    const char *nsName = NonEmptyName(interp, objv[skip + 1], "namespace");
    if (nsName == nullptr) {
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
    Class *clsPtr = ContextClass(interp, context);
    int skip = Tcl_ObjectContextSkippedArgs(context);

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    return NRNewObjectInstance(interp, clsPtr, nullptr, nullptr, objc, objv,
	    skip);
}

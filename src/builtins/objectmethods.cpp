/*
 * objectmethods.cpp --
 *
 *	The built-in methods every object has: destroy, eval, unknown,
 *	variable and varname.
 */

#include "kestrumInt.h"

static int ObjectDestroy(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);
static int ObjectEval(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);
static int ObjectUnknown(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);
static int ObjectLinkVar(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);
static int ObjectVarName(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);

const BuiltinMethodRow objectMethodTable[] = {
    {"destroy", 1, ObjectDestroy},
    {"eval", 0, ObjectEval},
    {"unknown", 0, ObjectUnknown},
    {"variable", 0, ObjectLinkVar},
    {"varname", 0, ObjectVarName},
    {nullptr, 0, nullptr}
};

static int
ObjectDestroy(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToObject(Tcl_ObjectContextObject(context));
    int skip = Tcl_ObjectContextSkippedArgs(context);

    if (objc != skip) {
	Tcl_WrongNumArgs(interp, skip, objv, nullptr);
	return TCL_ERROR;
    }
    if (oPtr->command != nullptr && !(oPtr->flags & OBJ_DELETED)) {
	Tcl_DeleteCommandFromToken(interp, oPtr->command);
    }
    return TCL_OK;
}

static int
ObjectEval(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext,
    int,
    Tcl_Obj *const *)
{
    return KsNotImplemented(interp, "eval");
}

static int
ObjectUnknown(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext,
    int,
    Tcl_Obj *const *)
{
    return KsNotImplemented(interp, "unknown");
}

static int
ObjectLinkVar(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext,
    int,
    Tcl_Obj *const *)
{
    return KsNotImplemented(interp, "variable");
}

static int
ObjectVarName(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext,
    int,
    Tcl_Obj *const *)
{
    return KsNotImplemented(interp, "varname");
}

/*
 * classlevel.cpp --
 *
 *	Definitions about a class as a whole: abstract (the class makes no
 *	instances of its own) and singleton (it, and each subclass, makes one
 *	instance, which later creations hand back). Both are class flags that
 *	the one creation routine checks.
 */

#include "kestrumInt.h"

/*
 * SetClassFlag --
 *	The body of abstract and singleton: ?boolean?, default true.
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message (outside a
 *	definition, not a class, not a boolean).
 */

static int
SetClassFlag(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    int flag,
    const char *notClassMsg)
{
    if (objc > 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "?boolean?");
	return TCL_ERROR;
    }
    Class *clsPtr = GetDefinedClass(interp, notClassMsg);
    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    int on = 1;
    if (objc == 2 && Tcl_GetBooleanFromObj(interp, objv[1], &on) != TCL_OK) {
	return TCL_ERROR;
    }
    if (on) {
	clsPtr->flags |= flag;
    } else {
	clsPtr->flags &= ~flag;
    }
    if (flag == CLS_SINGLETON && on) {
	clsPtr->thisObject->fPtr->singletonsDefined = 1;
    }
    return TCL_OK;
}

/*
 * DefineAbstractCmd --
 *	abstract ?boolean?
 *
 * Side effects:
 *	Marks the class abstract (or, with a false value, no longer): new,
 *	create and createWithNamespace on it fail, and so does
 *	Tcl_NewObjectInstance. Subclasses are not marked.
 */

int
DefineAbstractCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return SetClassFlag(interp, objc, objv, CLS_ABSTRACT,
	    "only classes may be abstract");
}

/*
 * DefineSingletonCmd --
 *	singleton ?boolean?
 *
 * Side effects:
 *	Marks the class a singleton class (or no longer one). An instance it
 *	already has becomes its instance at the next creation only if it is
 *	the one noted; instances made before the class was marked are left
 *	alone.
 */

int
DefineSingletonCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return SetClassFlag(interp, objc, objv, CLS_SINGLETON,
	    "only classes may be singletons");
}

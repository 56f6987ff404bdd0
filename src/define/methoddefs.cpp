/* methoddefs.cpp -- placeholder until the definition subcommands are built. */

#include "kestrumInt.h"

int
DefineConstructorCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}

int
DefineDestructorCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}

int
DefineExportCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}

int
DefineUnexportCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}

int
DefineForwardCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}

int
DefineMethodCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}


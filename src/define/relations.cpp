/* relations.cpp -- placeholder until the definition subcommands are built. */

#include "kestrumInt.h"

int
DefineFilterCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}

int
DefineMixinCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}

int
DefineSuperclassCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}

int
DefineSelfClassCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *objv)
{
    return KsNotImplemented(interp, TclGetString(objv[0]));
}


/*
 * next.cpp --
 *
 *	Stepping along a running chain (next) and inspecting it (self).
 */

#include "kestrumInt.h"

int
NextObjCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *)
{
    return KsNotImplemented(interp, "next");
}

int
SelfObjCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *)
{
    return KsNotImplemented(interp, "self");
}

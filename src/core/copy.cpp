/*
 * copy.cpp --
 *
 *	::kestrum::copy: duplicating objects and classes.
 */

#include "kestrumInt.h"

int
CopyObjectCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *)
{
    return KsNotImplemented(interp, "::kestrum::copy");
}

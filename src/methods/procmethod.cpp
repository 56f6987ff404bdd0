/*
 * procmethod.cpp --
 *
 *	Methods, constructors and destructors with Tcl bodies.
 */

#include "kestrumInt.h"

static int
InvokeProcedureMethod(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext,
    int,
    Tcl_Obj *const *)
{
    return KsNotImplemented(interp, "procedure method");
}

const Tcl_MethodType procMethodType = {
    1, "procedural method", InvokeProcedureMethod, nullptr, nullptr
};

extern "C" Tcl_Method
KestrumNewProcClassMethod(
    Tcl_Interp *interp,
    Tcl_Class,
    int,
    Tcl_Obj *,
    Tcl_Obj *,
    Tcl_Obj *,
    ProcedureMethod **)
{
    KsNotImplemented(interp, "procedure methods");
    return nullptr;
}

Proc *
GetMethodProc(
    Method *mPtr)
{
    (void) mPtr;
    return nullptr;
}

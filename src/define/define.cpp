/*
 * define.cpp --
 *
 *	::kestrum::define and the table of definition subcommands.
 */

#include "kestrumInt.h"

const DefineSubcommandRow defineSubcommands[] = {
    {"constructor", DefineConstructorCmd, 0},
    {"destructor", DefineDestructorCmd, 0},
    {"export", DefineExportCmd, 0},
    {"self.export", DefineExportCmd, 1},
    {"filter", DefineFilterCmd, 0},
    {"self.filter", DefineFilterCmd, 1},
    {"forward", DefineForwardCmd, 0},
    {"self.forward", DefineForwardCmd, 1},
    {"method", DefineMethodCmd, 0},
    {"self.method", DefineMethodCmd, 1},
    {"mixin", DefineMixinCmd, 0},
    {"self.mixin", DefineMixinCmd, 1},
    {"superclass", DefineSuperclassCmd, 0},
    {"unexport", DefineUnexportCmd, 0},
    {"self.unexport", DefineUnexportCmd, 1},
    {"self.class", DefineSelfClassCmd, 1},
    {nullptr, nullptr, 0}
};

int
DefineObjCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *)
{
    return KsNotImplemented(interp, "::kestrum::define");
}

extern "C" Tcl_Object
KestrumGetDefineCmdContext(
    Tcl_Interp *interp)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    CallFrame *framePtr = iPtr->framePtr;

    if (framePtr == nullptr || framePtr->isProcCallFrame != FRAME_KIND_DEFINE) {
	Tcl_AppendResult(interp, "this command may only be called from within "
		"the context of the ::kestrum::define command", NULL);
	return nullptr;
    }
    return ToHandle(static_cast<Object *>(framePtr->clientData));
}

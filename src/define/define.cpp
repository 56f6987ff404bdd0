/*
 * define.cpp --
 *
 *	::kestrum::define and the table of definition subcommands. The command
 *	pushes a definition frame (kind FRAME_KIND_DEFINE, client data the
 *	object being defined) and runs a script or a single subcommand in it;
 *	the subcommands find their object again through that frame, with
 *	KestrumGetDefineCmdContext. Also here: the namespace that class names
 *	given to a definition resolve in, and the message for a word of a
 *	definition that is no command at all.
 */

#include "kestrumInt.h"

/* Object names longer than this are cut short in error information. */
constexpr int DEFINE_NAME_LIMIT = 60;

const DefineSubcommandRow defineSubcommands[] = {
    {"abstract", DefineAbstractCmd, 0},
    {"common", DefineCommonCmd, 0},
    {"constructor", DefineConstructorCmd, 0},
    {"destructor", DefineDestructorCmd, 0},
    {"export", DefineExportCmd, 0},
    {"self.export", DefineExportCmd, 1},
    {"filter", EditRelationCmd<filterKind>, 0},
    {"self.filter", EditRelationCmd<filterKind>, 1},
    {"forward", DefineForwardCmd, 0},
    {"self.forward", DefineForwardCmd, 1},
    {"method", DefineMethodCmd, 0},
    {"self.method", DefineMethodCmd, 1},
    {"mixin", EditRelationCmd<mixinKind>, 0},
    {"private", DefinePrivateCmd, 0},
    {"self.mixin", EditRelationCmd<mixinKind>, 1},
    {"superclass", EditRelationCmd<superclassKind>, 0},
    {"unexport", DefineUnexportCmd, 0},
    {"self.unexport", DefineUnexportCmd, 1},
    {"variable", EditRelationCmd<variableKind>, 0},
    {"self.variable", EditRelationCmd<variableKind>, 1},
    {"property", DefinePropertyCmd, 0},
    {"self.property", DefinePropertyCmd, 1},
    {"self.class", DefineSelfClassCmd, 1},
    {"renamemethod", DefineRenameMethodCmd, 0},
    {"self.renamemethod", DefineRenameMethodCmd, 1},
    {"deletemethod", DefineDeleteMethodCmd, 0},
    {"self.deletemethod", DefineDeleteMethodCmd, 1},
    {"singleton", DefineSingletonCmd, 0},
    {"typemethod", DefineTypeMethodCmd, 0},
    {nullptr, nullptr, 0}
};

/*
 * EvalDefinitionScript --
 *	The script form: evaluates word 2 so that line information refers to
 *	that word of the define command, and on error names the object (as
 *	the caller wrote it) in the error information.
 */

static int
EvalDefinitionScript(
    Tcl_Interp *interp,
    Tcl_Obj *const *objv)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    int result = TclEvalObjEx(interp, objv[2], 0, iPtr->cmdFramePtr, 2);

    if (result == TCL_ERROR) {
	int length;
	const char *name = Tcl_GetStringFromObj(objv[1], &length);
	bool cut = length > DEFINE_NAME_LIMIT;

	Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
		"\n    (in definition script for object \"%.*s%s\" line %d)",
		cut ? DEFINE_NAME_LIMIT : length, name, cut ? "..." : "",
		Tcl_GetErrorLine(interp)));
    }
    return result;
}

/*
 * RecordDefineRewrite --
 *	Tells Tcl_WrongNumArgs that the subcommand's word 0 stands for the
 *	three words "::kestrum::define obj subcommand" of the caller.
 *
 * Results:
 *	true when this is the outermost rewrite, which the caller must then
 *	clear once the subcommand has returned.
 */

static bool
RecordDefineRewrite(
    Tcl_Interp *interp,
    Tcl_Obj *const *objv)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);

    if (iPtr->ensembleRewrite.sourceObjs == nullptr) {
	iPtr->ensembleRewrite.sourceObjs = objv;
	iPtr->ensembleRewrite.numRemovedObjs = 3;
	iPtr->ensembleRewrite.numInsertedObjs = 1;
	return true;
    }

    /* ::kestrum::define was itself reached through a rewrite. */
    int inserted = iPtr->ensembleRewrite.numInsertedObjs;

    if (inserted < 3) {
	iPtr->ensembleRewrite.numRemovedObjs += 3 - inserted;
    } else {
	iPtr->ensembleRewrite.numInsertedObjs -= 2;
    }
    return false;
}

static int RunUnknownWord(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv);

/*
 * EvalSingleSubcommand --
 *	The single-subcommand form: runs the subcommand named by word 2 with
 *	words 3 onwards. A name that is not a subcommand is run as whatever
 *	global command it names, still inside the definition frame; one that
 *	names no command at all goes to RunUnknownWord.
 */

static int
EvalSingleSubcommand(
    Tcl_Interp *interp,
    Tcl_Namespace *defineNs,
    int objc,
    Tcl_Obj *const *objv)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    bool outermost = RecordDefineRewrite(interp, objv);
    Tcl_Command cmd = Tcl_FindCommand(interp, TclGetString(objv[2]),
	    defineNs, TCL_NAMESPACE_ONLY);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);

    if (cmd != nullptr) {
	Tcl_Obj *fullNameObj = Tcl_NewObj();

	Tcl_GetCommandFullName(interp, cmd, fullNameObj);
	Tcl_ListObjAppendElement(nullptr, listObj, fullNameObj);
    } else {
	Tcl_ListObjAppendElement(nullptr, listObj, objv[2]);
    }
    Tcl_ListObjReplace(nullptr, listObj, 1, 0, objc - 3, objv + 3);
    Tcl_IncrRefCount(listObj);

    int numWords;
    Tcl_Obj **words;

    Tcl_ListObjGetElements(nullptr, listObj, &numWords, &words);

    /* Tcl would ask the global unknown handler about a word that names no
     * command anywhere: that is done here, so a typo is named as one. */
    int result = (cmd == nullptr && Tcl_FindCommand(interp,
	    TclGetString(objv[2]), nullptr, TCL_GLOBAL_ONLY) == nullptr)
	    ? RunUnknownWord(interp, numWords, words)
	    : Tcl_EvalObjv(interp, numWords, words, TCL_EVAL_INVOKE);
    Tcl_DecrRefCount(listObj);

    /* The record points at this command's words, gone once it returns. */
    if (outermost) {
	iPtr->ensembleRewrite.sourceObjs = nullptr;
	iPtr->ensembleRewrite.numRemovedObjs = 0;
	iPtr->ensembleRewrite.numInsertedObjs = 0;
    }
    return result;
}

/*
 * LiveDefineNamespace --
 *	The Foundation's ::kestrum::define namespace, provided a script has
 *	not deleted it. Tcl panics on a frame pushed for a dead namespace: one
 *	that is dying while a frame still runs in it is no longer found by
 *	name, and one torn down has been forgotten by the Foundation.
 *
 * Results:
 *	The namespace, or NULL with a message in the interpreter.
 */

static Tcl_Namespace *
LiveDefineNamespace(
    Tcl_Interp *interp,
    Foundation *fPtr)
{
    Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp, "::kestrum::define",
	    nullptr, TCL_GLOBAL_ONLY);

    if (nsPtr == nullptr || nsPtr != fPtr->defineNs) {
	Tcl_AppendResult(interp,
		"the namespace ::kestrum::define has been deleted", NULL);
	return nullptr;
    }
    return nsPtr;
}

/*
 * DefineObjCmd --
 *	::kestrum::define objectName arg ?arg ...?
 *
 * Results:
 *	The code and result of the definition script or subcommand.
 *
 * Side effects:
 *	Whatever the script or subcommand changes. The object record is held
 *	until the definition frame is popped, so a script that destroys the
 *	object leaves its subcommands a record to refuse, not a freed one.
 */

int
DefineObjCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc < 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "objectName arg ?arg ...?");
	return TCL_ERROR;
    }
    Object *oPtr = GetObjectFromObjIn(interp, objv[1], nullptr);
    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    Foundation *fPtr = oPtr->fPtr;
    Tcl_Namespace *defineNs = LiveDefineNamespace(interp, fPtr);
    if (defineNs == nullptr) {
	return TCL_ERROR;
    }
    ObjectHold hold(oPtr);
    Tcl_CallFrame *framePtr;

    if (TclPushStackFrame(interp, &framePtr, defineNs,
	    FRAME_KIND_DEFINE) != TCL_OK) {
	return TCL_ERROR;
    }
    CallFrame *defineFrame = reinterpret_cast<CallFrame *>(framePtr);
    defineFrame->clientData = oPtr;
    defineFrame->objc = objc;
    defineFrame->objv = objv;

    int result;
    if (objc == 3) {
	result = EvalDefinitionScript(interp, objv);
    } else {
	result = EvalSingleSubcommand(interp, defineNs, objc, objv);
    }
    TclPopStackFrame(interp);
    return result;
}

/*
 * IsDefinitionFrame --
 *	Whether a frame is one that DefineObjCmd pushed: of our definition
 *	kind, and (in case another extension pushes frames of that kind too)
 *	pushed on the Foundation's ::kestrum::define namespace.
 */

static bool
IsDefinitionFrame(
    Tcl_Interp *interp,
    CallFrame *framePtr)
{
    if (framePtr == nullptr || framePtr->isProcCallFrame != FRAME_KIND_DEFINE) {
	return false;
    }
    Foundation *fPtr = LookupFoundation(interp);

    return fPtr != nullptr
	    && framePtr->nsPtr == reinterpret_cast<Namespace *>(fPtr->defineNs);
}

/*
 * CurrentDefinitionFrame --
 *	The definition frame that a definition subcommand runs in: the
 *	innermost frame when it is one (also under uplevel #0 from a
 *	definition script), else the frame whose variables are in use when
 *	that is one (a definition helper procedure reaching its caller's
 *	definition with uplevel 1).
 *
 * Results:
 *	The frame, or NULL when neither is a definition frame of this package.
 */

static CallFrame *
CurrentDefinitionFrame(
    Tcl_Interp *interp)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);

    if (IsDefinitionFrame(interp, iPtr->framePtr)) {
	return iPtr->framePtr;
    }
    if (IsDefinitionFrame(interp, iPtr->varFramePtr)) {
	return iPtr->varFramePtr;
    }
    return nullptr;
}

/*
 * KestrumGetDefineCmdContext --
 *	Finds the object that the running definition subcommand works on.
 *
 * Results:
 *	The object, or NULL with a message appended to the interpreter result
 *	when the innermost frame is not a definition frame of this package, or
 *	when the object has begun to be destroyed (a definition script or a
 *	destructor may do that), since its tables are then being or have been
 *	dismantled.
 *
 * Side effects:
 *	None beyond the message.
 */

extern "C" Tcl_Object
KestrumGetDefineCmdContext(
    Tcl_Interp *interp)
{
    return HandOut(DefiningObject(interp));
}

Object *
DefiningObject(
    Tcl_Interp *interp)
{
    CallFrame *framePtr = CurrentDefinitionFrame(interp);

    if (framePtr == nullptr) {
	Tcl_AppendResult(interp, "this command may only be called from within "
		"the context of the ::kestrum::define command", NULL);
	return nullptr;
    }
    Object *oPtr = static_cast<Object *>(framePtr->clientData);

    if (oPtr->flags & OBJ_DELETED) {
	Tcl_AppendResult(interp, "the object being defined has been deleted",
		NULL);
	Tcl_SetErrorCode(interp, "KESTRUM", "OBJECT", "DELETED", NULL);
	return nullptr;
    }
    return oPtr;
}

/* ---- Where class names resolve ------------------------------------------ */

/*
 * IsConstructorFrameOf --
 *	Whether a frame runs a constructor of the object oPtr; with builtIn
 *	set, the constructor of ::kestrum::class itself, which runs the
 *	definition script given to create or new.
 */

static bool
IsConstructorFrameOf(
    CallFrame *framePtr,
    Object *oPtr,
    bool builtIn)
{
    ObjectContext *ctxPtr = MethodFrameContext(framePtr);

    if (ctxPtr == nullptr || !(ctxPtr->flags & CTX_CONSTRUCTOR)
	    || ctxPtr->object != oPtr) {
	return false;
    }
    return !builtIn || ContextMethod(ctxPtr) == oPtr->fPtr->classClass->constructor;
}

/*
 * DefinitionCallerNamespace --
 *	The namespace of the code that runs the innermost definition: the
 *	caller of ::kestrum::define. Two callers are looked through. A
 *	definition run by the constructor of ::kestrum::class belongs to the
 *	code that called create or new (past every constructor of the new
 *	class that chained to it with next). A definition nested in another
 *	belongs where the outer one does.
 *
 * Results:
 *	The namespace (the global one when no frame gives another). Must be
 *	called while a definition subcommand could run (CurrentDefinitionFrame
 *	finds a frame).
 */

Tcl_Namespace *
DefinitionCallerNamespace(
    Tcl_Interp *interp)
{
    CallFrame *defineFrame = CurrentDefinitionFrame(interp);

    for (;;) {
	Object *oPtr = static_cast<Object *>(defineFrame->clientData);
	CallFrame *callerPtr = defineFrame->callerVarPtr;

	if (IsConstructorFrameOf(callerPtr, oPtr, true)) {
	    while (IsConstructorFrameOf(callerPtr, oPtr, false)) {
		callerPtr = callerPtr->callerVarPtr;
	    }
	}
	if (callerPtr == nullptr) {
	    return Tcl_GetGlobalNamespace(interp);
	}
	if (!IsDefinitionFrame(interp, callerPtr)) {
	    return reinterpret_cast<Tcl_Namespace *>(callerPtr->nsPtr);
	}
	defineFrame = callerPtr;
    }
}

/* ---- Words that are no command ------------------------------------------ */

/* Orders C strings for qsort. */
static int
CompareNames(
    const void *a,
    const void *b)
{
    return strcmp(*static_cast<const char *const *>(a),
	    *static_cast<const char *const *>(b));
}

/*
 * SetUnknownDefinitionError --
 *	Replaces the result with "unknown definition command "WORD": must be
 *	..." listing, sorted, the commands that the ::kestrum::define
 *	namespace holds now: the subcommands, with any an extension added.
 */

static void
SetUnknownDefinitionError(
    Tcl_Interp *interp,
    Tcl_Namespace *defineNs,
    Tcl_Obj *wordObj)
{
    Tcl_HashTable *tablePtr = &reinterpret_cast<Namespace *>(defineNs)->cmdTable;
    int count = tablePtr->numEntries;
    const char **names = static_cast<const char **>(
	    KsAlloc(sizeof(const char *) * (count > 0 ? count : 1)));
    Tcl_HashSearch search;
    int n = 0;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr && n < count; hPtr = Tcl_NextHashEntry(&search)) {
	names[n++] = static_cast<const char *>(Tcl_GetHashKey(tablePtr, hPtr));
    }
    qsort(names, n, sizeof(const char *), CompareNames);

    const char *word = TclGetString(wordObj);

    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "unknown definition command \"", word, "\"",
	    NULL);
    if (n > 0) {
	Tcl_AppendResult(interp, ": must be ", NULL);
	AppendNameList(interp, names, n);
    }
    KsFree(names);
    Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "COMMAND", word, NULL);
}

/*
 * IsLookupFailureOf --
 *	Whether an error is the plain failure to find the command WORD, as
 *	Tcl's own unknown handling reports it.
 */

static bool
IsLookupFailureOf(
    Tcl_Interp *interp,
    Tcl_Obj *wordObj)
{
    ObjRef optionsObj(Tcl_GetReturnOptions(interp, TCL_ERROR));
    ObjRef keyObj(Tcl_NewStringObj("-errorcode", -1));
    Tcl_Obj *codeObj = nullptr;
    int n;
    Tcl_Obj **elems;

    if (Tcl_DictObjGet(nullptr, optionsObj, keyObj, &codeObj) != TCL_OK
	    || codeObj == nullptr
	    || Tcl_ListObjGetElements(nullptr, codeObj, &n, &elems) != TCL_OK
	    || n != 4) {
	return false;
    }
    return strcmp(TclGetString(elems[0]), "TCL") == 0
	    && strcmp(TclGetString(elems[1]), "LOOKUP") == 0
	    && strcmp(TclGetString(elems[2]), "COMMAND") == 0
	    && strcmp(TclGetString(elems[3]), TclGetString(wordObj)) == 0;
}

/*
 * RunUnknownWord --
 *	Runs words whose first names no command. In a definition, a command
 *	of that name where the definition was written (a package's own
 *	definition helper) runs first. Otherwise the global unknown handler
 *	runs, as it would have, so auto-loading and whatever else it does
 *	still work; only when it too finds no command, and a definition frame
 *	is the innermost frame, does the error become the definition message.
 *
 * Results:
 *	The code and result of the command or handler, or TCL_ERROR with the
 *	definition message or Tcl's own for a missing command.
 */

static int
RunUnknownWord(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    bool inDefinition = CurrentDefinitionFrame(interp) != nullptr;

    if (inDefinition) {
	Tcl_Command cmd = LookupInDefinitionCaller(interp, objv[0]);

	if (cmd != nullptr) {
	    return RunFoundCommand(interp, cmd, objc, objv);
	}
    }

    bool ran;
    int result = RunGlobalUnknownHandler(interp, objc, objv, &ran);

    CallFrame *framePtr = inDefinition ? CurrentDefinitionFrame(interp)
	    : nullptr;

    if (result == TCL_ERROR && framePtr != nullptr
	    && (!ran || IsLookupFailureOf(interp, objv[0]))) {
	SetUnknownDefinitionError(interp,
		reinterpret_cast<Tcl_Namespace *>(framePtr->nsPtr), objv[0]);
    }
    return result;
}

/*
 * DefineUnknownCmd --
 *	The unknown handler of the ::kestrum::define namespace, reached for a
 *	word of a definition script that names no command: objv[1] is that
 *	word, the rest its arguments.
 *
 * Results:
 *	As RunUnknownWord.
 */

int
DefineUnknownCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "commandName ?arg ...?");
	return TCL_ERROR;
    }
    return RunUnknownWord(interp, objc - 1, objv + 1);
}

/*
 * defnamespace.cpp --
 *
 *	Commands found where their code was written. A method remembers the
 *	namespace of the code that defined it; a command that its body names
 *	and that Tcl finds nowhere (the object's namespace, its path, the
 *	global namespace) is looked up there next, and so is the first word of
 *	a forward, and a word of a definition script that is no subcommand.
 *	The lookup runs only where Tcl's own has already failed (an unknown
 *	handler, or a forward's target that is missing), so a body whose
 *	commands resolve as they always did pays nothing for it, and nothing
 *	is cached: each failed lookup looks again, so a later proc or rename is
 *	seen at once.
 */

#include "kestrumInt.h"

/* ---- Recording ------------------------------------------------------------ */

/*
 * NoteDefinitionNamespace --
 *	Records in a method just made by a definition subcommand the namespace
 *	of the code that ran the definition. Nothing is recorded for the
 *	global namespace, which Tcl's own lookup has always searched.
 *
 * Side effects:
 *	The method, and a procedure body its body, holds a reference on the
 *	namespace's name, replacing any it held.
 */

void
NoteDefinitionNamespace(
    Tcl_Interp *interp,
    Tcl_Method method)
{
    Method *mPtr = ToMethod(method);

    if (mPtr == nullptr) {
	return;
    }
    Tcl_Namespace *nsPtr = DefinitionCallerNamespace(interp);
    Tcl_Obj *nameObj = nullptr;

    if (nsPtr != Tcl_GetGlobalNamespace(interp)) {
	nameObj = Tcl_NewStringObj(nsPtr->fullName, -1);
	Tcl_IncrRefCount(nameObj);
    }
    if (mPtr->definitionNs != nullptr) {
	Tcl_DecrRefCount(mPtr->definitionNs);
    }
    mPtr->definitionNs = nameObj;
    SetBodyDefinitionNamespace(mPtr, nameObj);
}

/* ---- Lookup ---------------------------------------------------------------- */

/*
 * FindInNamespaceNamed --
 *	Looks a command name up as code running in the namespace called
 *	nsNameObj would: that namespace, then its path (the global namespace
 *	last, which the callers have already searched).
 *
 * Results:
 *	The command, or NULL when the namespace no longer exists or holds no
 *	such command. A fully qualified name is never looked up again.
 */

static Tcl_Command
FindInNamespaceNamed(
    Tcl_Interp *interp,
    Tcl_Obj *nsNameObj,
    Tcl_Obj *wordObj)
{
    const char *name = TclGetString(wordObj);

    if (nsNameObj == nullptr || (name[0] == ':' && name[1] == ':')) {
	return nullptr;
    }
    Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp, TclGetString(nsNameObj),
	    nullptr, TCL_GLOBAL_ONLY);

    if (nsPtr == nullptr) {
	return nullptr;
    }
    return Tcl_FindCommand(interp, name, nsPtr, 0);
}

/*
 * ForwardTargetFallback --
 *	The command that the first prefix word of a forward names when Tcl
 *	finds none of that name from the global namespace: one in the
 *	object's own namespace (its my command, say), else one where the
 *	forward was defined.
 *
 * Results:
 *	A new value (no reference held) with the command's fully qualified
 *	name, or NULL when there is none and the word stays as written.
 */

Tcl_Obj *
ForwardTargetFallback(
    Tcl_Interp *interp,
    Object *oPtr,
    Method *mPtr,
    Tcl_Obj *wordObj)
{
    const char *name = TclGetString(wordObj);

    if (name[0] == ':' && name[1] == ':') {
	return nullptr;
    }

    /* The global namespace is the lookup namespace of the eval to come. */
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Namespace *savedNsPtr = iPtr->varFramePtr->nsPtr;

    iPtr->varFramePtr->nsPtr = iPtr->globalNsPtr;
    Tcl_Command cmd = Tcl_GetCommandFromObj(interp, wordObj);
    iPtr->varFramePtr->nsPtr = savedNsPtr;
    if (cmd != nullptr) {
	return nullptr;
    }

    if (!(oPtr->flags & OBJ_TORN_DOWN)) {
	cmd = Tcl_FindCommand(interp, name, oPtr->namespacePtr,
		TCL_NAMESPACE_ONLY);
    }
    if (cmd == nullptr) {
	cmd = FindInNamespaceNamed(interp, mPtr->definitionNs, wordObj);
    }
    if (cmd == nullptr) {
	return nullptr;
    }
    Tcl_Obj *fullNameObj = Tcl_NewObj();

    Tcl_GetCommandFullName(interp, cmd, fullNameObj);
    return fullNameObj;
}

/* ---- Running what was found -------------------------------------------------- */

/*
 * The words of a call to a command found by the fallback lookup: word 0
 * becomes the command's fully qualified name, and the interpreter's rewrite
 * record says so, so that usage errors quote the words as written. The call
 * is evaluated as a rewrite (which keeps that record) without error logging
 * of its own: the code that named the command logs its words as they were
 * written, as for any other command.
 */

static int FinishFoundCall(ClientData data[], Tcl_Interp *interp,
	int result);

static Tcl_Obj **
PrepareFoundCall(
    Tcl_Interp *interp,
    Tcl_Command cmd,
    int objc,
    Tcl_Obj *const *objv,
    int *lengthPtr,
    bool *outermostPtr)
{
    Tcl_Obj *fullNameObj = Tcl_NewObj();

    Tcl_GetCommandFullName(interp, cmd, fullNameObj);
    Tcl_IncrRefCount(fullNameObj);
    *outermostPtr = (reinterpret_cast<Interp *>(interp)
	    ->ensembleRewrite.sourceObjs == nullptr);
    return InitEnsembleRewrite(interp, objc, objv, 1, 1, &fullNameObj,
	    lengthPtr);
}

static int
FinishFoundCall(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    Tcl_Obj **words = static_cast<Tcl_Obj **>(data[0]);

    if (PTR2INT(data[1])) {
	Interp *iPtr = reinterpret_cast<Interp *>(interp);

	iPtr->ensembleRewrite.sourceObjs = nullptr;
	iPtr->ensembleRewrite.numRemovedObjs = 0;
	iPtr->ensembleRewrite.numInsertedObjs = 0;
    }
    Tcl_DecrRefCount(words[0]);
    KsFree(words);
    return result;
}

/*
 * RunFoundCommand --
 *	Runs objv (the words as written) with the command found for word 0,
 *	to completion.
 *
 * Results:
 *	The command's code and result.
 */

int
RunFoundCommand(
    Tcl_Interp *interp,
    Tcl_Command cmd,
    int objc,
    Tcl_Obj *const *objv)
{
    int length;
    bool outermost;
    Tcl_Obj **words = PrepareFoundCall(interp, cmd, objc, objv, &length,
	    &outermost);
    int result = Tcl_EvalObjv(interp, length, words,
	    TCL_EVAL_INVOKE | TCL_EVAL_NOERR);
    ClientData data[2] = {words, INT2PTR(outermost)};

    return FinishFoundCall(data, interp, result);
}

/*
 * NRRunFoundCommand --
 *	RunFoundCommand inside Tcl's non-recursive engine, so that the command
 *	may yield.
 */

static int
NRRunFoundCommand(
    Tcl_Interp *interp,
    Tcl_Command cmd,
    int objc,
    Tcl_Obj *const *objv)
{
    int length;
    bool outermost;
    Tcl_Obj **words = PrepareFoundCall(interp, cmd, objc, objv, &length,
	    &outermost);

    AddCallback(interp, FinishFoundCall, words, INT2PTR(outermost), nullptr,
	    nullptr);
    return Tcl_NREvalObjv(interp, length, words,
	    TCL_EVAL_INVOKE | TCL_EVAL_NOERR);
}

/* ---- The global unknown handler ---------------------------------------------- */

/*
 * RunGlobalUnknownHandler --
 *	Runs words whose first names no command as Tcl would have: through
 *	the global namespace's unknown handler (::unknown unless a script set
 *	another), so auto-loading and whatever else it does still work.
 *
 * Results:
 *	The handler's code and result; TCL_ERROR with Tcl's own "invalid
 *	command name" message when there is no handler command. *ranPtr (when
 *	not NULL) tells whether a handler ran.
 */

int
RunGlobalUnknownHandler(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    bool *ranPtr)
{
    Tcl_Namespace *globalNs = Tcl_GetGlobalNamespace(interp);
    Tcl_Obj *handlerObj = Tcl_GetNamespaceUnknownHandler(interp, globalNs);
    ObjRef wordsObj(handlerObj != nullptr ? Tcl_DuplicateObj(handlerObj)
	    : Tcl_NewStringObj("::unknown", -1));
    int numWords;
    Tcl_Obj **words;

    if (ranPtr != nullptr) {
	*ranPtr = false;
    }
    if (Tcl_ListObjGetElements(nullptr, wordsObj, &numWords, &words)
	    != TCL_OK || numWords == 0 || Tcl_FindCommand(interp,
	    TclGetString(words[0]), globalNs, 0) == nullptr) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "invalid command name \"",
		TclGetString(objv[0]), "\"", NULL);
	Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "COMMAND",
		TclGetString(objv[0]), NULL);
	return TCL_ERROR;
    }
    Tcl_ListObjReplace(nullptr, wordsObj, numWords, 0, objc, objv);
    Tcl_ListObjGetElements(nullptr, wordsObj, &numWords, &words);
    if (ranPtr != nullptr) {
	*ranPtr = true;
    }

    /* wordsObj keeps the words alive while the handler runs. */
    return Tcl_EvalObjv(interp, numWords, words, TCL_EVAL_NOERR);
}

/* ---- The unknown handler of object namespaces --------------------------------- */

/*
 * BodyUnknownNRCmd --
 *	::kestrum::BodyUnknown commandName ?arg ...?: the unknown handler of
 *	every object's namespace, which Tcl calls for a command that code
 *	running in that namespace names and that resolves nowhere. In a method
 *	frame whose body was written in a namespace other than the global one
 *	(that body's own, even once the method has been redefined while it
 *	runs), the command is looked up there (and along its path) and run;
 *	anything else goes to the global unknown handler, as it always did.
 *
 * Results:
 *	The code and result of the command found or of the global handler.
 */

static int
BodyUnknownNRCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "commandName ?arg ...?");
	return TCL_ERROR;
    }
    CallFrame *framePtr = reinterpret_cast<Interp *>(interp)->varFramePtr;

    if (MethodFrameContext(framePtr) != nullptr) {
	Tcl_Command cmd = FindInNamespaceNamed(interp,
		RunningBodyDefinitionNamespace(framePtr), objv[1]);

	if (cmd != nullptr) {
	    return NRRunFoundCommand(interp, cmd, objc - 1, objv + 1);
	}
    }
    return RunGlobalUnknownHandler(interp, objc - 1, objv + 1, nullptr);
}

static int
BodyUnknownCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return Tcl_NRCallObjProc(interp, BodyUnknownNRCmd, clientData, objc,
	    objv);
}

/*
 * InstallBodyUnknownHandler --
 *	Creates ::kestrum::BodyUnknown and the value that names it, which
 *	every object's namespace is given as its unknown handler.
 *
 * Side effects:
 *	fPtr->bodyUnknownHandler holds one reference on that value.
 */

void
InstallBodyUnknownHandler(
    Tcl_Interp *interp,
    Foundation *fPtr)
{
    Tcl_NRCreateCommand(interp, "::kestrum::BodyUnknown", BodyUnknownCmd,
	    BodyUnknownNRCmd, nullptr, nullptr);
    fPtr->bodyUnknownHandler = Tcl_NewStringObj("::kestrum::BodyUnknown", -1);
    Tcl_IncrRefCount(fPtr->bodyUnknownHandler);
}

/*
 * LookupInDefinitionCaller --
 *	For a word of a definition script that names no command: the command
 *	of that name in the namespace of the code that runs the definition
 *	(and along its path), so that a package may write its own definition
 *	helpers. Must be called while a definition frame is innermost.
 *
 * Results:
 *	The command, or NULL.
 */

Tcl_Command
LookupInDefinitionCaller(
    Tcl_Interp *interp,
    Tcl_Obj *wordObj)
{
    Tcl_Namespace *nsPtr = DefinitionCallerNamespace(interp);
    const char *name = TclGetString(wordObj);

    if (nsPtr == Tcl_GetGlobalNamespace(interp)
	    || (name[0] == ':' && name[1] == ':')) {
	return nullptr;
    }
    return Tcl_FindCommand(interp, name, nsPtr, 0);
}

/*
 * objectmethods.cpp --
 *
 *	The built-in methods every object has: destroy, eval, unknown,
 *	variable and varname (configure and cget are in configure.cpp,
 *	callback in callback.cpp). None of them pushes a method frame: variable
 *	links into the frame of whoever called it, and eval and varname
 *	borrow the object's namespace for the length of one lookup or script.
 */

#include "kestrumInt.h"

static int ObjectDestroy(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);
static int NRObjectEval(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);
static int ObjectUnknown(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);
static int ObjectLinkVar(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);
static int ObjectVarName(ClientData, Tcl_Interp *, Tcl_ObjectContext, int,
	Tcl_Obj *const *);

const BuiltinMethodRow objectMethodTable[] = {
    {"destroy", 1, ObjectDestroy},
    {"eval", 0, SyncCallProc<NRObjectEval>, NRObjectEval},
    {"unknown", 0, ObjectUnknown},
    {"variable", 0, ObjectLinkVar},
    {"varname", 0, ObjectVarName},
    {"callback", 0, ObjectCallback},
    {"cget", 1, ObjectCget},
    {"configure", 1, ObjectConfigure},
    {nullptr, 0, nullptr}
};

/* ---- destroy ------------------------------------------------------------- */

static int
ObjectDestroy(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToContext(context)->object;
    int skip = Tcl_ObjectContextSkippedArgs(context);

    if (objc != skip) {
	Tcl_WrongNumArgs(interp, skip, objv, nullptr);
	return TCL_ERROR;
    }
    if (oPtr->command != nullptr && !(oPtr->flags & OBJ_DELETED)) {
	Tcl_DeleteCommandFromToken(interp, oPtr->command);
	if (Tcl_LimitExceeded(interp)) {
	    /* A destructor was stopped by a limit and left its error. */
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/* ---- eval ---------------------------------------------------------------- */

/*
 * NamespaceIsGone --
 *	A call can still reach an object whose teardown has run (from a chain
 *	that outlived it). Its namespace no longer exists, and pushing a frame
 *	on a dead namespace brings Tcl down, so such calls fail instead.
 *
 * Results:
 *	true, with an error in the interpreter, when the namespace is gone.
 */

bool
NamespaceIsGone(
    Tcl_Interp *interp,
    Object *oPtr,
    const char *methodName)
{
    if (!(oPtr->flags & OBJ_TORN_DOWN)) {
	return false;
    }
    Tcl_AppendResult(interp, "cannot use \"", methodName,
	    "\": the object has been destroyed", NULL);
    Tcl_SetErrorCode(interp, "KESTRUM", "OBJECT", "DELETED", NULL);
    return true;
}

/*
 * NRObjectEval --
 *	Runs a script in the object's namespace, in a plain namespace frame so
 *	that variable names resolve to the object's variables. Several words
 *	are joined as [concat] does and run without being compiled. The script
 *	runs inside the non-recursive engine (so it may yield when it is one
 *	word); FinishObjectEval does the steps after it.
 */

static int FinishObjectEval(ClientData data[], Tcl_Interp *interp,
	int result);

static int
NRObjectEval(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    ObjectContext *ctxPtr = ToContext(context);
    Object *oPtr = ctxPtr->object;
    int skip = Tcl_ObjectContextSkippedArgs(context);

    if (objc - skip < 1) {
	Tcl_WrongNumArgs(interp, skip, objv, "arg ?arg ...?");
	return TCL_ERROR;
    }
    if (NamespaceIsGone(interp, oPtr, "eval")) {
	return TCL_ERROR;
    }

    Tcl_CallFrame *framePtr;
    if (TclPushStackFrame(interp, &framePtr, oPtr->namespacePtr, 0)
	    != TCL_OK) {
	return TCL_ERROR;
    }
    reinterpret_cast<CallFrame *>(framePtr)->objc = objc;
    reinterpret_cast<CallFrame *>(framePtr)->objv = objv;

    /*
     * Taken now: the script may rename or destroy the object, which drops
     * its cached name. Both references go in FinishObjectEval.
     */

    Tcl_Obj *traceName = (ctxPtr->flags & CTX_PUBLIC_ONLY)
	    ? GetObjectNameObj(interp, oPtr) : Tcl_NewStringObj("my", 2);
    Tcl_Obj *script;
    int flags;

    Tcl_IncrRefCount(traceName);
    if (objc - skip == 1) {
	script = objv[skip];
	flags = 0;
    } else {
	script = Tcl_ConcatObj(objc - skip, objv + skip);
	flags = TCL_EVAL_DIRECT;
    }
    Tcl_IncrRefCount(script);
    Tcl_NRAddCallback(interp, FinishObjectEval, traceName, script, nullptr,
	    nullptr);
    return TclNREvalObjEx(interp, script, flags, nullptr, 0);
}

static int
FinishObjectEval(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    Tcl_Obj *traceName = static_cast<Tcl_Obj *>(data[0]);
    Tcl_Obj *script = static_cast<Tcl_Obj *>(data[1]);

    if (result == TCL_ERROR) {
	Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
		"\n    (in \"%s eval\" script line %d)",
		TclGetString(traceName), Tcl_GetErrorLine(interp)));
    }

    /*
     * If the script destroyed the object, popping the frame is what lets
     * the namespace go, and the object is torn down here; the record stays
     * readable because the caller pins it.
     */

    TclPopStackFrame(interp);
    Tcl_DecrRefCount(script);
    Tcl_DecrRefCount(traceName);
    return result;
}

/* ---- unknown ------------------------------------------------------------- */

/*
 * AppendNameList --
 *	Appends names as "a", "a or b", "a, b or c".
 */

void
AppendNameList(
    Tcl_Interp *interp,
    const char *const *names,
    int count)
{
    for (int i = 0; i < count; i++) {
	if (i > 0) {
	    Tcl_AppendResult(interp, (i == count - 1) ? " or " : ", ", NULL);
	}
	Tcl_AppendResult(interp, names[i], NULL);
    }
}

/*
 * ObjectUnknown --
 *	Reached when a called name has no implementation: always fails, with
 *	a message that lists what the same caller could have called.
 */

static int
ObjectUnknown(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    ObjectContext *ctxPtr = ToContext(context);
    Object *oPtr = ctxPtr->object;
    int skip = Tcl_ObjectContextSkippedArgs(context);
    int first = (ctxPtr->flags & CTX_UNKNOWN) ? skip - 1 : skip;
    bool publicOnly = (ctxPtr->flags & CTX_PUBLIC_ONLY) != 0;

    if (objc < first + 1) {
	Tcl_WrongNumArgs(interp, first, objv, "methodName ?arg ...?");
	return TCL_ERROR;
    }

    /*
     * The names are borrowed from the method tables; nothing between here
     * and KsFree runs a script that could delete a method.
     */

    const char **names = nullptr;
    int count = ListMethodNames(oPtr, publicOnly ? LIST_PUBLIC_ONLY : 0,
	    &names);

    if (count == 0) {
	Tcl_AppendResult(interp, "object \"",
		TclGetString(GetObjectNameObj(interp, oPtr)),
		publicOnly ? "\" has no visible methods" : "\" has no methods",
		NULL);
	return TCL_ERROR;
    }
    Tcl_AppendResult(interp, "unknown method \"", TclGetString(objv[first]),
	    "\": must be ", NULL);
    AppendNameList(interp, names, count);
    KsFree(names);
    return TCL_ERROR;
}

/* ---- variable ------------------------------------------------------------ */

/*
 * LookupObjectVariable --
 *	Finds or creates a variable of the object's namespace by making that
 *	namespace, for the length of the lookup, the one the current frame
 *	resolves namespace variables in. Runs no script.
 *
 * Results:
 *	The variable, or NULL; *arrayPtrPtr is set when the name denotes an
 *	array element.
 */

static Var *
LookupObjectVariable(
    Tcl_Interp *interp,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags,
    const char *operation,
    int createElement,
    Var **arrayPtrPtr)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Namespace *objNs = reinterpret_cast<Namespace *>(oPtr->namespacePtr);
    CallFrame *framePtr = iPtr->varFramePtr;
    Var *varPtr;

    flags |= TCL_NAMESPACE_ONLY;
    if (framePtr != nullptr) {
	Namespace *savedNs = framePtr->nsPtr;

	framePtr->nsPtr = objNs;
	varPtr = TclObjLookupVar(interp, nameObj, nullptr, flags, operation, 1,
		createElement, arrayPtrPtr);
	framePtr->nsPtr = savedNs;
    } else {
	Tcl_CallFrame *nsFramePtr;

	if (TclPushStackFrame(interp, &nsFramePtr, oPtr->namespacePtr, 0)
		!= TCL_OK) {
	    return nullptr;
	}
	varPtr = TclObjLookupVar(interp, nameObj, nullptr, flags, operation, 1,
		createElement, arrayPtrPtr);
	TclPopStackFrame(interp);
    }
    return varPtr;
}

/*
 * LinkOneVariable --
 *	Handles one word of [my variable]: a name, or a list of the object's
 *	variable name and the local name to link it to.
 */

static int
LinkOneVariable(
    Tcl_Interp *interp,
    Object *oPtr,
    Tcl_Obj *wordObj)
{
    int elc;
    Tcl_Obj **elv;

    if (Tcl_ListObjGetElements(interp, wordObj, &elc, &elv) != TCL_OK) {
	return TCL_ERROR;
    }
    if (elc != 1 && elc != 2) {
	Tcl_AppendResult(interp,
		"argument must be list of one or two variable names", NULL);
	return TCL_ERROR;
    }
    /* The caller's private variable of the name, when it has one. */
    ObjRef storageObj(PrivateStorageName(CallerMethod(interp, oPtr), elv[0]));
    Tcl_Obj *varName = storageObj.get() ? storageObj.get() : elv[0];
    const char *localName = TclGetString(elv[elc - 1]);

    if (strstr(localName, "::") != nullptr) {
	Tcl_AppendResult(interp, "variable name \"", localName,
		"\" illegal: must not contain namespace separator", NULL);
	return TCL_ERROR;
    }

    Var *arrayPtr = nullptr;
    Var *varPtr = LookupObjectVariable(interp, oPtr, varName, 0, "define", 0,
	    &arrayPtr);

    if (varPtr == nullptr || arrayPtr != nullptr) {
	TclVarErrMsg(interp, TclGetString(varName), nullptr, "define",
		"name refers to an element in an array");
	return TCL_ERROR;
    }

    /*
     * A namespace variable is kept by its namespace even while unset; the
     * mark carries one reference of its own, taken only when the mark is
     * new.
     */

    TclSetVarNamespaceVar(varPtr);
    return TclPtrMakeUpvar(interp, varPtr, localName, 0, -1);
}

/*
 * ObjectLinkVar --
 *	Links local variables of the calling method body to variables of the
 *	object. Called from anywhere but a method body, there is no local scope
 *	to link into and it does nothing.
 */

static int
ObjectLinkVar(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToContext(context)->object;
    int skip = Tcl_ObjectContextSkippedArgs(context);
    CallFrame *framePtr = reinterpret_cast<Interp *>(interp)->varFramePtr;

    if (objc - skip < 1) {
	Tcl_WrongNumArgs(interp, skip, objv, "varName ?varName ...?");
	return TCL_ERROR;
    }
    if (MethodFrameContext(framePtr) == nullptr) {
	return TCL_OK;
    }
    if (NamespaceIsGone(interp, oPtr, "variable")) {
	return TCL_ERROR;
    }
    for (int i = skip; i < objc; i++) {
	if (LinkOneVariable(interp, oPtr, objv[i]) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/* ---- varname ------------------------------------------------------------- */

/*
 * VariableFullName --
 *	The fully qualified name of a variable found by LookupObjectVariable.
 *	Tcl names an array element by its key alone, which no command could
 *	use, so an element is named after its array with the element part of
 *	the name that was looked up (everything from the first parenthesis).
 *
 * Results:
 *	A new Tcl_Obj with no references.
 */

static Tcl_Obj *
VariableFullName(
    Tcl_Interp *interp,
    Tcl_Obj *nameObj,
    Var *varPtr,
    Var *arrayPtr)
{
    Tcl_Obj *resultObj = Tcl_NewObj();

    if (arrayPtr == nullptr) {
	Tcl_GetVariableFullName(interp, reinterpret_cast<Tcl_Var>(varPtr),
		resultObj);
	return resultObj;
    }
    Tcl_GetVariableFullName(interp, reinterpret_cast<Tcl_Var>(arrayPtr),
	    resultObj);
    const char *elementPart = strchr(TclGetString(nameObj), '(');
    if (elementPart != nullptr) {
	Tcl_AppendToObj(resultObj, elementPart, -1);
    }
    return resultObj;
}

/*
 * ObjectVarName --
 *	The fully qualified name of a variable of the object, made (without a
 *	value) if it does not exist, so it can be handed to commands that
 *	take variable names.
 */

static int
ObjectVarName(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToContext(context)->object;
    int skip = Tcl_ObjectContextSkippedArgs(context);

    if (objc != skip + 1) {
	Tcl_WrongNumArgs(interp, skip, objv, "varName");
	return TCL_ERROR;
    }
    if (NamespaceIsGone(interp, oPtr, "varname")) {
	return TCL_ERROR;
    }

    ObjRef storageObj(PrivateStorageName(CallerMethod(interp, oPtr),
	    objv[objc - 1]));
    Tcl_Obj *nameObj = storageObj.get() ? storageObj.get() : objv[objc - 1];
    Var *arrayPtr = nullptr;
    Var *varPtr = LookupObjectVariable(interp, oPtr, nameObj,
	    TCL_LEAVE_ERR_MSG, "refer to", 1, &arrayPtr);

    if (varPtr == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, VariableFullName(interp, nameObj, varPtr,
	    arrayPtr));
    return TCL_OK;
}

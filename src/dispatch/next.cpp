/*
 * next.cpp --
 *
 *	Stepping along a running chain (next, Tcl_ObjectContextInvokeNext) and
 *	inspecting it (self). Both commands find the running call through the
 *	interpreter's current variable frame: a method body runs in a frame
 *	marked with FRAME_IS_METHOD whose client data is the ObjectContext.
 *	A step moves the context's index for its duration only, so nested
 *	steps and recursive calls each find the context at their own position.
 */

#include "kestrumInt.h"

/* ---- Finding the running call ------------------------------------------ */

static inline bool
IsMethodFrame(
    const CallFrame *framePtr)
{
    return MethodFrameContext(framePtr) != nullptr;
}

/*
 * CurrentMethodFrame --
 *	The method frame that next and self act on.
 *
 * Results:
 *	The interpreter's current variable frame when it is a method frame;
 *	otherwise NULL with "<word> may only be called from inside a method"
 *	appended to the result.
 */

static CallFrame *
CurrentMethodFrame(
    Tcl_Interp *interp,
    Tcl_Obj *commandWord)
{
    CallFrame *framePtr = reinterpret_cast<Interp *>(interp)->varFramePtr;

    if (!IsMethodFrame(framePtr)) {
	Tcl_AppendResult(interp, TclGetString(commandWord),
		" may only be called from inside a method", NULL);
	return nullptr;
    }
    return framePtr;
}

/* ---- Stepping ----------------------------------------------------------- */

/*
 * Tcl_ObjectContextInvokeNext --
 *	Runs the entry after the current one, taking its arguments after the
 *	first skip words of objv.
 *
 * Results:
 *	The next implementation's result code, passed through unchanged; at
 *	the end of the chain TCL_OK with the interpreter result untouched.
 *
 * Side effects:
 *	Whatever the next implementation does. The context's index and skip
 *	are back as they were when this returns. The chain's methods are not
 *	pinned again: the run that started the call holds them.
 */

extern "C" int
Tcl_ObjectContextInvokeNext(
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv,
    int skip)
{
    ObjectContext *ctxPtr = ToContext(context);
    int savedIndex = ctxPtr->index;
    int savedSkip = ctxPtr->skip;

    if (savedIndex + 1 >= ctxPtr->chainLength) {
	return TCL_OK;
    }
    /*
     * Implementations in an unknown-handler chain start one word before
     * skip, so that the missing name comes first. A step that passes only
     * arguments (skip 0) means all of its words: they start at word 0, not
     * before the array.
     */

    if ((ctxPtr->flags & CTX_UNKNOWN) && skip < 1) {
	skip = 1;
    }
    ctxPtr->index = savedIndex + 1;
    ctxPtr->skip = skip;
    int result = RunObjectContext(interp, ctxPtr, objc, objv);
    ctxPtr->index = savedIndex;
    ctxPtr->skip = savedSkip;
    return result;
}

/*
 * NextSkip --
 *	How many words of a [next] command precede the next implementation's
 *	arguments. Implementations in an unknown-handler chain take their
 *	arguments from word skip-1, the called method name first. Stepping
 *	with skip 2 there makes the word after "next" that first argument, so
 *	a handler that passes on the arguments it received gives the next
 *	handler exactly those. A bare [next] keeps skip 1, because callers of
 *	a method implementation may rely on the word count not being below
 *	the skip count.
 */

static inline int
NextSkip(
    const ObjectContext *ctxPtr,
    int objc)
{
    return ((ctxPtr->flags & CTX_UNKNOWN) && objc >= 2) ? 2 : 1;
}

/*
 * FinishNextStep --
 *	Callback that ends a step of [next]: puts the context's position and
 *	the method's frame back, whatever the step returned.
 */

static int
FinishNextStep(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(data[0]);

    ctxPtr->index = PTR2INT(data[2]);
    ctxPtr->skip = PTR2INT(data[3]);
    reinterpret_cast<Interp *>(interp)->varFramePtr =
	    static_cast<CallFrame *>(data[1]);
    return result;
}

/*
 * NRNextObjCmd --
 *	::kestrum::Helpers::next ?arg ...?, inside Tcl's non-recursive engine:
 *	the next implementation runs without nesting C frames.
 *
 * Results:
 *	The next implementation's code and result; at the end of the chain
 *	TCL_OK with the result untouched.
 *
 * Side effects:
 *	During the step the method's caller's frame is the current variable
 *	frame, so the next implementation hangs off the same caller as the
 *	method that called next ([uplevel], [self caller]). The chain's
 *	methods are already pinned by the call that started it.
 */

int
NRNextObjCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    CallFrame *framePtr = CurrentMethodFrame(interp, objv[0]);

    if (framePtr == nullptr) {
	return TCL_ERROR;
    }
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(framePtr->clientData);
    int index = ctxPtr->index;

    if (index + 1 >= ctxPtr->chainLength) {
	return TCL_OK;
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);

    if (!(ctxPtr->flags & CTX_IN_FILTER) && !ctxPtr->chain[index].isFilter) {
	/*
	 * From an entry that is no filter, in a chain not run inside a
	 * filter: the running entry has marked the object as outside any
	 * filter in this environment, the next entry is no filter either, so
	 * the bookkeeping of the step comes down to clearing the object's
	 * filter bit, and the step's finish runs in the method's own
	 * callback.
	 */

	PendingFinish finish = {FinishKind::NEXT_STEP, index, ctxPtr->skip,
		framePtr};

	ctxPtr->index = index + 1;
	ctxPtr->skip = NextSkip(ctxPtr, objc);
	iPtr->varFramePtr = framePtr->callerVarPtr;
	ctxPtr->object->flags &= ~OBJ_IN_FILTER;
	return InvokeChainEntry(interp, ctxPtr, objc, objv, &finish);
    }
    AddCallback(interp, FinishNextStep, ctxPtr, framePtr,
	    INT2PTR(index), INT2PTR(ctxPtr->skip));
    ctxPtr->index = index + 1;
    ctxPtr->skip = NextSkip(ctxPtr, objc);
    iPtr->varFramePtr = framePtr->callerVarPtr;
    return NRRunObjectContext(interp, ctxPtr, objc, objv);
}

/* The same, for callers that invoke the command procedure directly. */
int
NextObjCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return CallNRProcSync(interp, NRNextObjCmd, clientData, objc, objv);
}

/* ---- self --------------------------------------------------------------- */

/*
 * DeclarerName --
 *	The name of the object that declared a method: its class's object, or
 *	for a per-object method that object.
 *
 * Results:
 *	The declarer's cached name (borrowed), or NULL with "method without
 *	declarer!" appended.
 */

static Tcl_Obj *
DeclarerName(
    Tcl_Interp *interp,
    const Method *mPtr)
{
    Object *declarerPtr = nullptr;

    if (mPtr->declaringClass != nullptr) {
	declarerPtr = mPtr->declaringClass->thisObject;
    } else if (mPtr->declaringObject != nullptr) {
	declarerPtr = mPtr->declaringObject;
    }
    if (declarerPtr == nullptr) {
	Tcl_AppendResult(interp, "method without declarer!", NULL);
	return nullptr;
    }
    return GetObjectNameObj(interp, declarerPtr);
}

/*
 * EntryMethodName --
 *	The name a chain entry's method is known by: "<constructor>" or
 *	"<destructor>" in those chains, else the method's own name object
 *	(borrowed; an empty value for a method made without a name).
 */

static Tcl_Obj *
EntryMethodName(
    const ObjectContext *ctxPtr,
    const Method *mPtr)
{
    Foundation *fPtr = ctxPtr->object->fPtr;

    if (ctxPtr->flags & CTX_CONSTRUCTOR) {
	return fPtr->constructorName;
    }
    if (ctxPtr->flags & CTX_DESTRUCTOR) {
	return fPtr->destructorName;
    }
    return mPtr->name != nullptr ? mPtr->name : Tcl_NewObj();
}

/*
 * SetDeclarerAndName --
 *	Sets the result to the two-element list {declarer method-name} of a
 *	chain entry; TCL_ERROR when the method has no declarer.
 */

static int
SetDeclarerAndName(
    Tcl_Interp *interp,
    const ObjectContext *ctxPtr,
    const Method *mPtr)
{
    Tcl_Obj *declarer = DeclarerName(interp, mPtr);

    if (declarer == nullptr) {
	return TCL_ERROR;
    }
    Tcl_Obj *pair[2] = {declarer, EntryMethodName(ctxPtr, mPtr)};

    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}

static int
SelfCaller(
    Tcl_Interp *interp,
    CallFrame *framePtr)
{
    CallFrame *callerPtr = framePtr->callerVarPtr;

    if (!IsMethodFrame(callerPtr)) {
	Tcl_AppendResult(interp, "caller is not an object", NULL);
	return TCL_ERROR;
    }
    ObjectContext *callerCtx = static_cast<ObjectContext *>(
	    callerPtr->clientData);
    Method *mPtr = ContextMethod(callerCtx);
    Tcl_Obj *declarer = DeclarerName(interp, mPtr);

    if (declarer == nullptr) {
	return TCL_ERROR;
    }
    Tcl_Obj *triple[3] = {
	declarer,
	GetObjectNameObj(interp, callerCtx->object),
	EntryMethodName(callerCtx, mPtr)
    };
    Tcl_SetObjResult(interp, Tcl_NewListObj(3, triple));
    return TCL_OK;
}

static int
SelfClass(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr)
{
    Tcl_Obj *declarer = DeclarerName(interp, ContextMethod(ctxPtr));

    if (declarer == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, declarer);
    return TCL_OK;
}

static int
SelfFilter(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr)
{
    const ChainEntry *entryPtr = &ctxPtr->chain[ctxPtr->index];

    if (!entryPtr->isFilter) {
	Tcl_AppendResult(interp, "not inside a filtering context", NULL);
	return TCL_ERROR;
    }
    Object *declarerPtr = entryPtr->filterDeclarer != nullptr
	    ? entryPtr->filterDeclarer->thisObject : ctxPtr->object;
    Tcl_Obj *triple[3] = {
	GetObjectNameObj(interp, declarerPtr),
	Tcl_NewStringObj(entryPtr->filterDeclarer != nullptr
		? "class" : "object", -1),
	EntryMethodName(ctxPtr, entryPtr->method)
    };
    Tcl_SetObjResult(interp, Tcl_NewListObj(3, triple));
    return TCL_OK;
}

static int
SelfNamespace(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr)
{
    Tcl_Namespace *nsPtr = ctxPtr->object->namespacePtr;

    /*
     * A body that runs in its declarer's namespace can outlive the teardown
     * of its own object's namespace.
     */

    if (nsPtr == nullptr) {
	Tcl_AppendResult(interp, "object has been deleted", NULL);
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(nsPtr->fullName, -1));
    return TCL_OK;
}

static int
SelfNext(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr)
{
    if (ctxPtr->index + 1 >= ctxPtr->chainLength) {
	return TCL_OK;
    }
    return SetDeclarerAndName(interp, ctxPtr,
	    ctxPtr->chain[ctxPtr->index + 1].method);
}

static int
SelfTarget(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr)
{
    if (!ctxPtr->chain[ctxPtr->index].isFilter) {
	Tcl_AppendResult(interp, "not inside a filtering context", NULL);
	return TCL_ERROR;
    }
    for (int i = ctxPtr->index; i < ctxPtr->chainLength; i++) {
	if (!ctxPtr->chain[i].isFilter) {
	    return SetDeclarerAndName(interp, ctxPtr, ctxPtr->chain[i].method);
	}
    }
    Tcl_Panic("filtering call chain without terminal non-filter");
    return TCL_ERROR;
}

/*
 * SelfObjCmd --
 *	::kestrum::Helpers::self ?subcommand?
 *
 * Results:
 *	TCL_OK with the answer (see the subcommands above), or TCL_ERROR with
 *	a message. Changes nothing.
 */

int
SelfObjCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    static const char *const subcommands[] = {
	"caller", "class", "filter", "method", "namespace", "next", "object",
	"target", nullptr
    };
    enum SelfSubcommand {
	SELF_CALLER, SELF_CLASS, SELF_FILTER, SELF_METHOD, SELF_NAMESPACE,
	SELF_NEXT, SELF_OBJECT, SELF_TARGET
    };
    CallFrame *framePtr = CurrentMethodFrame(interp, objv[0]);

    if (framePtr == nullptr) {
	return TCL_ERROR;
    }
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(framePtr->clientData);

    if (objc > 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "subcommand");
	return TCL_ERROR;
    }
    int index = SELF_OBJECT;
    if (objc == 2 && Tcl_GetIndexFromObj(interp, objv[1], subcommands,
	    "subcommand", 0, &index) != TCL_OK) {
	return TCL_ERROR;
    }

    switch (static_cast<SelfSubcommand>(index)) {
    case SELF_CALLER:
	return SelfCaller(interp, framePtr);
    case SELF_CLASS:
	return SelfClass(interp, ctxPtr);
    case SELF_FILTER:
	return SelfFilter(interp, ctxPtr);
    case SELF_METHOD:
	Tcl_SetObjResult(interp, EntryMethodName(ctxPtr, ContextMethod(ctxPtr)));
	return TCL_OK;
    case SELF_NAMESPACE:
	return SelfNamespace(interp, ctxPtr);
    case SELF_NEXT:
	return SelfNext(interp, ctxPtr);
    case SELF_OBJECT:
	Tcl_SetObjResult(interp, GetObjectNameObj(interp, ctxPtr->object));
	return TCL_OK;
    case SELF_TARGET:
	return SelfTarget(interp, ctxPtr);
    }
    return TCL_ERROR;
}

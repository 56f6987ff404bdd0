/*
 * next.cpp --
 *
 *	Stepping along a running chain (next, Tcl_ObjectContextInvokeNext) and
 *	inspecting it (self). Both commands find the running call through the
 *	interpreter's current variable frame: a method body runs in a frame
 *	marked with FRAME_IS_KESTRUM_METHOD whose client data is the
 *	ObjectContext.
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
 * Where a step's arguments start. An implementation normally takes its
 * arguments from word skip on. In an unknown-handler chain (CTX_UNKNOWN) it
 * takes them from word skip-1, so that the missing method's name comes
 * first. A step in such a chain that has no word to offer as that name (a
 * bare [next], or a caller from C that skips every word it passes) runs with
 * CTX_UNKNOWN off for its length: the implementations then take exactly the
 * words after skip, which are none. Either way 0 <= skip <= objc, and with
 * CTX_UNKNOWN on skip >= 1, so nothing before or after the word array is
 * ever read as an argument. A StepState remembers what to put back.
 */

struct StepState {
    int index;			/* Context's index before the step. */
    int skip;			/* Its skip count. */
    int unknownBit;		/* Its CTX_UNKNOWN bit. */
};

/*
 * BeginStep --
 *	Moves the context to the entry after the current one for a step with
 *	the given words, fitting the skip count to them as described above.
 *	A skip of 0 in an unknown-handler chain means that every word is an
 *	argument, the missing name first.
 *
 * Results:
 *	What EndStep needs to put the context back.
 */

static StepState
BeginStep(
    ObjectContext *ctxPtr,
    int objc,
    int skip)
{
    StepState saved = {ctxPtr->index, ctxPtr->skip,
	    ctxPtr->flags & CTX_UNKNOWN};

    if (skip < 0) {
	skip = 0;
    }
    if (saved.unknownBit) {
	if (skip < 1) {
	    skip = 1;
	}
	if (skip > objc) {
	    ctxPtr->flags &= ~CTX_UNKNOWN;	/* No name word to hand on. */
	    skip = objc;
	}
    } else if (skip > objc) {
	skip = objc;
    }
    ctxPtr->index = saved.index + 1;
    ctxPtr->skip = skip;
    return saved;
}

static inline void
EndStep(
    ObjectContext *ctxPtr,
    const StepState &saved)
{
    ctxPtr->index = saved.index;
    ctxPtr->skip = saved.skip;
    ctxPtr->flags = (ctxPtr->flags & ~CTX_UNKNOWN) | saved.unknownBit;
}

/*
 * Tcl_ObjectContextInvokeNext --
 *	Runs the entry after the current one, taking its arguments after the
 *	first skip words of objv (in an unknown-handler chain the word before
 *	them is the missing name, see BeginStep).
 *
 * Results:
 *	The next implementation's result code, passed through unchanged; at
 *	the end of the chain TCL_OK with the interpreter result untouched.
 *
 * Side effects:
 *	Whatever the next implementation does. The context's index, skip and
 *	unknown mode are back as they were when this returns. The chain's
 *	methods are not pinned again: the run that started the call holds
 *	them.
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

    if (ctxPtr->index + 1 >= ctxPtr->chainLength) {
	return TCL_OK;
    }
    if (objc < 0) {
	objc = 0;
    }
    StepState saved = BeginStep(ctxPtr, objc, skip);
    int result = RunObjectContext(interp, ctxPtr, objc, objv);
    EndStep(ctxPtr, saved);
    return result;
}

/*
 * NextSkip --
 *	How many words of a [next] command precede the next implementation's
 *	arguments: the word "next" itself. In an unknown-handler chain the
 *	word after it is the missing name that the next handler takes first,
 *	so a handler that passes on the arguments it received gives the next
 *	handler exactly those; a bare [next] there has no such word and gives
 *	the next handler no arguments at all (BeginStep).
 */

static inline int
NextSkip(
    const ObjectContext *ctxPtr)
{
    return (ctxPtr->flags & CTX_UNKNOWN) ? 2 : 1;
}

/*
 * FinishNextStep --
 *	Callback that ends a step of [next]: puts the context's position, skip
 *	and unknown mode and the method's frame back, whatever the step
 *	returned.
 */

static int
FinishNextStep(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(data[0]);
    int packed = PTR2INT(data[3]);
    StepState saved = {PTR2INT(data[2]), packed >> 1,
	    (packed & 1) ? CTX_UNKNOWN : 0};

    EndStep(ctxPtr, saved);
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

    if (ctxPtr->index + 1 >= ctxPtr->chainLength) {
	return TCL_OK;
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    bool plain = !(ctxPtr->flags & CTX_IN_FILTER)
	    && !ctxPtr->chain[ctxPtr->index].isFilter;
    StepState saved = BeginStep(ctxPtr, objc, NextSkip(ctxPtr));

    iPtr->varFramePtr = framePtr->callerVarPtr;
    if (plain) {
	/*
	 * From an entry that is no filter, in a chain not run inside a
	 * filter: the running entry has marked the object as outside any
	 * filter in this environment, the next entry is no filter either, so
	 * the bookkeeping of the step comes down to clearing the object's
	 * filter bit, and the step's finish runs in the method's own
	 * callback.
	 */

	PendingFinish finish = {FinishKind::NEXT_STEP, saved.index,
		saved.skip, saved.unknownBit, framePtr};

	ctxPtr->object->flags &= ~OBJ_IN_FILTER;
	return InvokeChainEntry(interp, ctxPtr, objc, objv, &finish);
    }
    AddCallback(interp, FinishNextStep, ctxPtr, framePtr,
	    INT2PTR(saved.index),
	    INT2PTR((saved.skip << 1) | (saved.unknownBit ? 1 : 0)));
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
 *	The name a chain entry's method is known by.
 *
 * Results:
 *	"<constructor>" or "<destructor>" in those chains, else the method's
 *	own name object (borrowed; a new empty value for a method made
 *	without a name).
 */

Tcl_Obj *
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
 * SelfCall --
 *	The list {chain index}: the running chain as [info object call]
 *	gives chains, and the position of the entry now running. In a filter
 *	the chain is that of the call it filters.
 */

static int
SelfCall(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr)
{
    Tcl_Obj *pair[2] = {
	NewCallChainList(interp, ctxPtr), Tcl_NewIntObj(ctxPtr->index)
    };

    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}

/*
 * IsCallerAbbreviation --
 *	"ca" and "cal" were unique abbreviations of "caller" before "call"
 *	was a subcommand, and still mean "caller".
 */

static bool
IsCallerAbbreviation(
    Tcl_Obj *wordObj)
{
    int length;
    const char *word = Tcl_GetStringFromObj(wordObj, &length);

    return (length == 2 || length == 3) && strncmp(word, "caller", length) == 0;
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
	"call", "caller", "class", "filter", "method", "namespace", "next",
	"object", "target", nullptr
    };
    enum SelfSubcommand {
	SELF_CALL, SELF_CALLER, SELF_CLASS, SELF_FILTER, SELF_METHOD,
	SELF_NAMESPACE, SELF_NEXT, SELF_OBJECT, SELF_TARGET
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
    if (objc == 2 && !IsCallerAbbreviation(objv[1])
	    && Tcl_GetIndexFromObj(interp, objv[1], subcommands, "subcommand",
		0, &index) != TCL_OK) {
	return TCL_ERROR;
    }
    if (objc == 2 && IsCallerAbbreviation(objv[1])) {
	index = SELF_CALLER;
    }

    switch (static_cast<SelfSubcommand>(index)) {
    case SELF_CALL:
	return SelfCall(interp, ctxPtr);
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

/*
 * objcmd.cpp --
 *
 *	The two commands of every object, its public command and "my", and the
 *	core they share: build or fetch the chain of the method name, run it
 *	from its head, and put the chain back into the object's cache and the
 *	name value. A warm call allocates nothing and looks nothing up in a
 *	table: the chain comes from the name value and stays in its cache.
 */

#include "kestrumInt.h"

static void FreeMethodNameRep(Tcl_Obj *objPtr);
static void DupMethodNameRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr);

/*
 * The "Kestrum method name" value type: a method name that remembers the
 * chain it was last used for. Not registered with Tcl. The context is held
 * in twoPtrValue.ptr1 (the word Tcl also calls otherValuePtr); ptr2 is the
 * class a chain it kept for its plain instances was found for (see
 * SharedChainForCall), else NULL. Only compared: it may be stale.
 */

const Tcl_ObjType methodNameType = {
    "Kestrum method name",
    FreeMethodNameRep,
    DupMethodNameRep,
    nullptr,
    nullptr
};

void
SetMethodNameRep(
    Tcl_Obj *objPtr,
    ObjectContext *ctxPtr)
{
    TclFreeIntRep(objPtr);
    objPtr->typePtr = &methodNameType;
    objPtr->internalRep.twoPtrValue.ptr1 = ctxPtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    ctxPtr->refCount++;
}

static void
DupMethodNameRep(
    Tcl_Obj *srcPtr,
    Tcl_Obj *dupPtr)
{
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(
	    srcPtr->internalRep.twoPtrValue.ptr1);

    dupPtr->typePtr = &methodNameType;
    dupPtr->internalRep.twoPtrValue.ptr1 = ctxPtr;
    dupPtr->internalRep.twoPtrValue.ptr2 =
	    srcPtr->internalRep.twoPtrValue.ptr2;
    ctxPtr->refCount++;
}

static void
FreeMethodNameRep(
    Tcl_Obj *objPtr)
{
    ReleaseObjectContext(static_cast<ObjectContext *>(
	    objPtr->internalRep.twoPtrValue.ptr1));
    objPtr->internalRep.twoPtrValue.ptr1 = nullptr;
    objPtr->typePtr = nullptr;
}

/* The object's cache table and the entry for the name, made for the first
 * chain put back (out of line: the warm call never gets here). */
static __attribute__((noinline)) Tcl_HashEntry *
FirstCacheEntry(
    Object *oPtr,
    ObjectContext *ctxPtr,
    Tcl_Obj *nameObj)
{
    int isNew;
    Tcl_HashTable *cachePtr = ChainCache((ctxPtr->flags & CTX_PUBLIC_ONLY)
	    ? oPtr->publicChainCache : oPtr->privateChainCache);
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(cachePtr,
	    reinterpret_cast<char *>(nameObj), &isNew);

    if (isNew) {
	Tcl_SetHashValue(hPtr, nullptr);
    }
    return hPtr;
}

/*
 * PutBackContext --
 *	After a call: the chain goes back into the cache entry when that entry
 *	is empty (and the name value remembers it), else the call's reference
 *	is dropped, as it always is for a chain made for a class to keep. A
 *	call made with the shared empty table (an object command whose object
 *	had no cache yet) makes the object's table and the entry now: the call
 *	may have destroyed the object, which then needs none.
 */

void
PutBackContext(
    Object *oPtr,
    ObjectContext *ctxPtr,
    Tcl_Obj *nameObj,
    Tcl_HashTable *cachePtr)
{
    if (!(ctxPtr->flags & (CTX_UNKNOWN | CTX_IN_FILTER))
	    && !ctxPtr->sharedChain && !(oPtr->flags & OBJ_DELETED)
	    && ctxPtr->cacheTable != cachePtr) {
	/*
	 * A context still stored in this table would find its entry full:
	 * the lookup is only needed for one that was taken out or never
	 * stored.
	 */

	Tcl_HashEntry *hPtr;

	if (ctxPtr->entryTable == cachePtr
		&& ctxPtr->entrySweep == oPtr->cacheSweeps) {
	    hPtr = ctxPtr->entry;
	} else if (!IsEmptyObjHashTable(cachePtr)) {
	    hPtr = Tcl_FindHashEntry(cachePtr,
		    reinterpret_cast<char *>(nameObj));
	} else {
	    hPtr = FirstCacheEntry(oPtr, ctxPtr, nameObj);
	    cachePtr = hPtr->tablePtr;
	}

	if (hPtr != nullptr && Tcl_GetHashValue(hPtr) == nullptr) {
	    Tcl_SetHashValue(hPtr, ctxPtr);
	    ctxPtr->cacheTable = cachePtr;
	    SetMethodNameRep(nameObj, ctxPtr);
	    return;
	}
    }
    ReleaseObjectContext(ctxPtr);
}

/*
 * NameValueContext --
 *	The context the name value holds when it was built for this object and
 *	request and is still current, without a reference; else NULL.
 */

__attribute__((always_inline)) static inline ObjectContext *
NameValueContext(
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags)
{
    if (nameObj->typePtr != &methodNameType) {
	return nullptr;
    }
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(
	    nameObj->internalRep.twoPtrValue.ptr1);

    if (ContextFitsRequest(ctxPtr, oPtr->fPtr, oPtr, flags)
	    && !(flags & (CTX_CONSTRUCTOR | CTX_DESTRUCTOR | CTX_IN_FILTER))
	    && !(oPtr->flags & OBJ_TORN_DOWN) && oPtr->selfClass != nullptr) {
	return ctxPtr;
    }
    return nullptr;
}

/*
 * IsCallerOf --
 *	Whether the caller is the holder with the key guard: the given
 *	declarer, or else the method running in the current variable frame
 *	on this object (CallerKey == guard, read in the order that settles
 *	the usual case, a class's method, soonest).
 */

__attribute__((always_inline)) static inline bool
IsCallerOf(
    Tcl_Interp *interp,
    Object *oPtr,
    uintptr_t guard,
    const Declarer *callerPtr)
{
    if (callerPtr != nullptr) {
	return KeyOfDeclarer(*callerPtr) == guard;
    }
    ObjectContext *ctxPtr = MethodFrameContext(
	    reinterpret_cast<Interp *>(interp)->varFramePtr);

    if (ctxPtr == nullptr || ctxPtr->object != oPtr) {
	return false;
    }
    Method *mPtr = ContextMethod(ctxPtr);

    return reinterpret_cast<uintptr_t>(mPtr->declaringClass) == guard
	    || (mPtr->declaringClass == nullptr
		    && reinterpret_cast<uintptr_t>(mPtr->declaringObject)
			    == guard);
}

/*
 * CallerContext --
 *	The rest of the fetch for a call through my, out of line: a chain in
 *	the name value that some private method shadows is taken when the
 *	caller is not that method's declarer, and the caller's own private
 *	chain when it is running already (a recursive call); anything else is
 *	built for the caller (BuildCallerContext). A private chain points
 *	*cachePtrPtr at the object's cache of private chains. The caller is
 *	*callerPtr when given, else the current frame's.
 */

static __attribute__((noinline)) ObjectContext *
CallerContext(
    Tcl_Interp *interp,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags,
    ObjectContext *warmPtr,
    Tcl_HashTable **cachePtrPtr,
    const Declarer *callerPtr)
{
    uintptr_t guard = (warmPtr != nullptr) ? warmPtr->callerGuard : 0;
    uintptr_t key = (callerPtr != nullptr) ? KeyOfDeclarer(*callerPtr)
	    : CallerKey(interp, oPtr);

    if ((guard & 1) && guard != SHADOWED_BY_SEVERAL
	    && guard != ShadowGuard(key)) {
	warmPtr->refCount++;
	return warmPtr;
    }
    if (guard != 0 && !(guard & 1) && guard == key) {
	/* The caller's private method, running: the call copies it. */
	warmPtr->refCount++;
	*cachePtrPtr = ObjectDeclarerChainCache(oPtr);
	return warmPtr;
    }
    return BuildCallerContext(interp, oPtr->fPtr, oPtr, nameObj, flags,
	    cachePtrPtr, callerPtr);
}

/* What every object call leaves to run once its chain entry has finished. */
static const PendingFinish objectCallFinish = {FinishKind::OBJECT_CALL, 0, 0,
	0, nullptr};

/*
 * StartObjectCall --
 *	Runs the head of a fetched chain (or the entry at the index a start
 *	class chose) as an object call, leaving the rest to FinishObjectCall.
 *	With single set the chain is known to be one private method called
 *	from outside any filter, which needs no walk of the chain and no
 *	filter bookkeeping.
 */

__attribute__((always_inline)) static inline int
StartObjectCall(
    Tcl_Interp *interp,
    Object *oPtr,
    ObjectContext *ctxPtr,
    Tcl_Obj *nameObj,
    Tcl_HashTable *cachePtr,
    int objc,
    Tcl_Obj *const *objv,
    bool single)
{
    ctxPtr->callDepth++;
    if (single) {
	PinMethod(ctxPtr->chain[0].method);
    } else {
	PinChain(ctxPtr);
    }

    ctxPtr->callNameObj = nameObj;
    ctxPtr->callCachePtr = cachePtr;
    if (single || (!(ctxPtr->flags & CTX_IN_FILTER)
	    && !ctxPtr->chain[ctxPtr->index].isFilter)) {
	oPtr->flags &= ~OBJ_IN_FILTER;
	ctxPtr->callFilterState = NO_FILTER_STATE;
    } else {
	ctxPtr->callFilterState = MarkFilterState(interp, ctxPtr);
    }
    return InvokeChainEntry(interp, ctxPtr, objc, objv, &objectCallFinish);
}

/*
 * ObjectCmdCoreNR --
 *	The object command core inside Tcl's non-recursive engine: builds or
 *	fetches the chain, starts it and leaves the rest to FinishObjectCall.
 *	Inlined into each object command, which passes constant flags, cache
 *	and no start class. A call that may see unexported methods (through
 *	my) may see private ones: its chain must also be one for the caller
 *	(see callerGuard), the current frame's unless callerPtr names it. A
 *	name that no declarer on the object's path has a private method of
 *	costs that the one test of the guard; the chain of a private method
 *	in the name value is recognised from the current frame without a
 *	lookup. nameValueStale tells a public call that the name value was
 *	found to hold no chain for this object.
 */

__attribute__((always_inline)) static inline int
ObjectCmdCoreNR(
    Object *oPtr,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    int flags,
    Tcl_HashTable *cachePtr,
    Class *startPtr,
    const Declarer *callerPtr,
    bool nameValueStale = false)
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "method ?arg ...?");
	return TCL_ERROR;
    }
    Tcl_Obj *nameObj = objv[1];
    Tcl_IncrRefCount(nameObj);

    int callFlags = flags | ObjectFilterState(interp, oPtr);
    ObjectContext *ctxPtr;

    if ((flags & CTX_PUBLIC_ONLY) && nameValueStale) {
	ctxPtr = BuildObjectContext(oPtr->fPtr, oPtr, nameObj, callFlags,
		cachePtr);
    } else if (flags & CTX_PUBLIC_ONLY) {
	ctxPtr = FetchObjectContext(oPtr->fPtr, oPtr, nameObj, callFlags,
		cachePtr);
    } else {
	ObjectContext *warmPtr = NameValueContext(oPtr, nameObj, callFlags);

	if (warmPtr != nullptr && warmPtr->callerGuard == 0) {
	    warmPtr->refCount++;
	    ctxPtr = warmPtr;
	} else if (warmPtr != nullptr && !(warmPtr->callerGuard & 1)
		&& warmPtr->callDepth == 0 && startPtr == nullptr
		&& IsCallerOf(interp, oPtr, warmPtr->callerGuard, callerPtr)) {
	    /* Not running anywhere, so its position is the head. */
	    assert(warmPtr->index == 0);
	    warmPtr->refCount++;
	    PinObject(oPtr);
	    return StartObjectCall(interp, oPtr, warmPtr, nameObj,
		    ObjectDeclarerChainCache(oPtr), objc, objv, true);
	} else {
	    Tcl_HashTable *buildCachePtr = cachePtr;

	    ctxPtr = CallerContext(interp, oPtr, nameObj, callFlags, warmPtr,
		    &buildCachePtr, callerPtr);
	    cachePtr = buildCachePtr;
	}
    }
    if (ctxPtr == nullptr) {
	Tcl_AppendResult(interp, "impossible to invoke method \"",
		TclGetString(nameObj),
		"\": no defined method or unknown method", NULL);
	Tcl_DecrRefCount(nameObj);
	return TCL_ERROR;
    }
    if (ctxPtr->callDepth > 0) {
	ObjectContext *copyPtr = CopyObjectContext(ctxPtr);

	ReleaseObjectContext(ctxPtr);
	ctxPtr = copyPtr;
    }

    PinObject(oPtr);
    ctxPtr->index = 0;
    if (startPtr != nullptr) {
	int i;

	for (i = 0; i < ctxPtr->chainLength; i++) {
	    if (!ctxPtr->chain[i].isFilter
		    && ctxPtr->chain[i].method->declaringClass == startPtr) {
		break;
	    }
	}
	if (i == ctxPtr->chainLength) {
	    Tcl_SetResult(interp, const_cast<char *>(
		    "no valid method implementation"), TCL_STATIC);
	    PutBackContext(oPtr, ctxPtr, nameObj, cachePtr);
	    UnpinObject(oPtr);
	    Tcl_DecrRefCount(nameObj);
	    return TCL_ERROR;
	}
	ctxPtr->index = i;
    }
    return StartObjectCall(interp, oPtr, ctxPtr, nameObj, cachePtr, objc,
	    objv, false);
}

/* The arguments of KestrumObjectCmdCore, carried through Tcl_NRCallObjProc. */
struct CoreCallArgs {
    Object *oPtr;
    int flags;
    Tcl_HashTable *cachePtr;
    Class *startPtr;
};

static int
CoreTrampoline(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    CoreCallArgs *argsPtr = static_cast<CoreCallArgs *>(clientData);

    return ObjectCmdCoreNR(argsPtr->oPtr, interp, objc, objv, argsPtr->flags,
	    argsPtr->cachePtr, argsPtr->startPtr, nullptr);
}

/*
 * KestrumObjectCmdCore --
 *	Calls a method on an object: objv[1] is the method name. Returns only
 *	when the call has finished.
 *
 * Results:
 *	The method's result code and result; TCL_ERROR with a message when
 *	there is no method word or nothing at all can run.
 *
 * Side effects:
 *	Whatever the method does. The chain is cached for the next call.
 */

extern "C" int
KestrumObjectCmdCore(
    Tcl_Object object,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    int flags,
    Tcl_HashTable *cachePtr,
    Tcl_Class startCls)
{
    CoreCallArgs args = {ToObject(object), flags, cachePtr, ToClass(startCls)};

    return CallNRProcSync(interp, CoreTrampoline, &args, objc, objv);
}

/*
 * The object commands. Each has a non-recursive implementation, which Tcl
 * uses when it evaluates the command, and a synchronous one for callers
 * that invoke the command procedure directly.
 */

/*
 * WarmContext --
 *	The context of a call that StartObjectCall would start with no filter
 *	bookkeeping and no copy: the name value holds a current chain for this
 *	object and request (flags), not running, headed by a method that is no
 *	filter, and no filter runs on the object. A call
 *	through my also needs a chain that no private method shadows (see
 *	callerGuard), or the one private method of its caller's declarer, whose
 *	cache *cachePtrPtr then becomes; the object must have that cache unless
 *	the chain is one its class keeps (SharedChainForCall). Else NULL, and
 *	the call takes the general path; *stalePtr is then set when the name
 *	value holds no chain current for the object (a name used on several
 *	objects in turn), which that path need not test again.
 */

__attribute__((always_inline)) static inline ObjectContext *
WarmContext(
    Tcl_Interp *interp,
    Object *oPtr,
    int objc,
    Tcl_Obj *const *objv,
    int flags,
    Tcl_HashTable **cachePtrPtr,
    bool *stalePtr)
{
    if (objc < 2 || objv[1]->typePtr != &methodNameType) {
	return nullptr;
    }
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(
	    objv[1]->internalRep.twoPtrValue.ptr1);

    if (ctxPtr->chain[0].isFilter) {
	return nullptr;
    }
    if (!ContextFitsRequest(ctxPtr, oPtr->fPtr, oPtr, flags)) {
	*stalePtr = true;
	return nullptr;
    }
    if (ctxPtr->callDepth != 0 || oPtr->filterEnvs.num != 0
	    || (oPtr->flags & (OBJ_IN_FILTER | OBJ_TORN_DOWN))
	    || oPtr->selfClass == nullptr) {
	return nullptr;
    }
    if (!(flags & CTX_PUBLIC_ONLY) && ctxPtr->callerGuard != 0) {
	if ((ctxPtr->callerGuard & 1)
		|| !IsCallerOf(interp, oPtr, ctxPtr->callerGuard, nullptr)) {
	    return nullptr;
	}
	*cachePtrPtr = ObjectDeclarerChainCache(oPtr);
    }
    /* A chain its class keeps puts nothing back: it needs no cache. */
    return (*cachePtrPtr != nullptr || ctxPtr->cacheTable == &sharedChainMark)
	    ? ctxPtr : nullptr;
}

/*
 * StartWarmCall --
 *	What ObjectCmdCoreNR and StartObjectCall do for a context WarmContext
 *	gave, with every test already made; the object's filter bit is known
 *	to be clear.
 */

__attribute__((always_inline)) static inline int
StartWarmCall(
    Object *oPtr,
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    int objc,
    Tcl_Obj *const *objv,
    Tcl_HashTable *cachePtr)
{
    Tcl_Obj *nameObj = objv[1];

    Tcl_IncrRefCount(nameObj);
    ctxPtr->refCount++;
    PinObject(oPtr);
    ctxPtr->index = 0;
    ctxPtr->callDepth++;
    PinChain(ctxPtr);
    ctxPtr->callNameObj = nameObj;
    ctxPtr->callCachePtr = cachePtr;
    ctxPtr->callFilterState = NO_FILTER_STATE;
    return InvokeChainEntry(interp, ctxPtr, objc, objv, &objectCallFinish);
}

/*
 * The general paths of the object commands, out of line so that the warm
 * ones save no registers.
 */

static __attribute__((noinline)) int
PublicObjectCallNR(
    Object *oPtr,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    bool nameValueStale)
{
    if (nameValueStale) {
	if (ObjectContext *ctxPtr = SharedChainForCall(oPtr, objv[1])) {
	    return StartWarmCall(oPtr, interp, ctxPtr, objc, objv,
		    &sharedChainMark);
	}
    }
    return ObjectCmdCoreNR(oPtr, interp, objc, objv, CTX_PUBLIC_ONLY,
	    CallCache(oPtr->publicChainCache), nullptr, nullptr, nameValueStale);
}

static __attribute__((noinline)) int
PrivateObjectCallNR(
    Object *oPtr,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return ObjectCmdCoreNR(oPtr, interp, objc, objv, 0,
	    CallCache(oPtr->privateChainCache), nullptr, nullptr);
}

int
PublicObjectNRCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = static_cast<Object *>(clientData);
    bool stale = false;
    Tcl_HashTable *cachePtr = oPtr->publicChainCache;
    ObjectContext *ctxPtr = WarmContext(interp, oPtr, objc, objv,
	    CTX_PUBLIC_ONLY, &cachePtr, &stale);

    if (ctxPtr == nullptr) {
	return PublicObjectCallNR(oPtr, interp, objc, objv, stale);
    }
    return StartWarmCall(oPtr, interp, ctxPtr, objc, objv, cachePtr);
}

int
PrivateObjectNRCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = static_cast<Object *>(clientData);
    bool stale = false;
    Tcl_HashTable *cachePtr = oPtr->privateChainCache;
    ObjectContext *ctxPtr = WarmContext(interp, oPtr, objc, objv, 0,
	    &cachePtr, &stale);

    if (ctxPtr == nullptr) {
	return PrivateObjectCallNR(oPtr, interp, objc, objv);
    }
    return StartWarmCall(oPtr, interp, ctxPtr, objc, objv, cachePtr);
}

/*
 * DeclarerObjectNRCmd --
 *	A call through my made for the code of the declarer *callerPtr
 *	wherever it is evaluated, not for the current frame's: the private
 *	method of the name that declarer's code would reach, else the
 *	ordinary chain. A declarer of neither kind reaches no private
 *	method.
 *
 * Results:
 *	As PrivateObjectNRCmd.
 *
 * Side effects:
 *	Whatever the method does. *callerPtr is read only before the method
 *	starts.
 */

int
DeclarerObjectNRCmd(
    Object *oPtr,
    const Declarer *callerPtr,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return ObjectCmdCoreNR(oPtr, interp, objc, objv, 0,
	    CallCache(oPtr->privateChainCache), nullptr, callerPtr);
}

/* DeclarerObjectNRCmd for code of no declarer, with the declarer folded
 * away: the ordinary prefixes of [my callback] call it. */
int
UndeclaredObjectNRCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    static constexpr Declarer nobody = {nullptr, nullptr};
    Object *oPtr = static_cast<Object *>(clientData);

    return ObjectCmdCoreNR(oPtr, interp, objc, objv, 0,
	    CallCache(oPtr->privateChainCache), nullptr, &nobody);
}

int
PublicObjectCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return CallNRProcSync(interp, PublicObjectNRCmd, clientData, objc, objv);
}

int
PrivateObjectCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return CallNRProcSync(interp, PrivateObjectNRCmd, clientData, objc, objv);
}

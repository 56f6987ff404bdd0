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
 * in twoPtrValue.ptr1 (the word Tcl also calls otherValuePtr).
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
 *	is dropped. A call made with the shared empty table (an object command
 *	whose object had no cache yet) makes the object's table and the entry
 *	now: the call may have destroyed the object, which then needs none.
 */

void
PutBackContext(
    Object *oPtr,
    ObjectContext *ctxPtr,
    Tcl_Obj *nameObj,
    Tcl_HashTable *cachePtr)
{
    if (!(ctxPtr->flags & (CTX_UNKNOWN | CTX_IN_FILTER))
	    && !(oPtr->flags & OBJ_DELETED)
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
 * ObjectCmdCoreNR --
 *	The object command core inside Tcl's non-recursive engine: builds or
 *	fetches the chain, starts it and leaves the rest to FinishObjectCall.
 *	Inlined into each object command, which passes constant flags, cache
 *	and no start class.
 */

__attribute__((always_inline)) static inline int
ObjectCmdCoreNR(
    Object *oPtr,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    int flags,
    Tcl_HashTable *cachePtr,
    Class *startPtr)
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "method ?arg ...?");
	return TCL_ERROR;
    }
    Tcl_Obj *nameObj = objv[1];
    Tcl_IncrRefCount(nameObj);

    ObjectContext *ctxPtr = FetchObjectContext(oPtr->fPtr, oPtr, nameObj,
	    flags | ObjectFilterState(interp, oPtr), cachePtr);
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

    ctxPtr->callDepth++;
    PinChain(ctxPtr);

    ctxPtr->callNameObj = nameObj;
    ctxPtr->callCachePtr = cachePtr;
    if (!(ctxPtr->flags & CTX_IN_FILTER)
	    && !ctxPtr->chain[ctxPtr->index].isFilter) {
	oPtr->flags &= ~OBJ_IN_FILTER;
	ctxPtr->callFilterState = NO_FILTER_STATE;
    } else {
	ctxPtr->callFilterState = MarkFilterState(interp, ctxPtr);
    }
    static const PendingFinish finish = {FinishKind::OBJECT_CALL, 0, 0, 0,
	    nullptr};
    return InvokeChainEntry(interp, ctxPtr, objc, objv, &finish);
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
	    argsPtr->cachePtr, argsPtr->startPtr);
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

int
PublicObjectNRCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = static_cast<Object *>(clientData);

    return ObjectCmdCoreNR(oPtr, interp, objc, objv, CTX_PUBLIC_ONLY,
	    CallCache(oPtr->publicChainCache), nullptr);
}

int
PrivateObjectNRCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = static_cast<Object *>(clientData);

    return ObjectCmdCoreNR(oPtr, interp, objc, objv, 0,
	    CallCache(oPtr->privateChainCache), nullptr);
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

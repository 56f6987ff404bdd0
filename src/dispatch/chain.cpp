/*
 * chain.cpp --
 *
 *	Call chains. BuildObjectContext gathers, for one object and one method
 *	name (or the constructors or destructors), the ordered implementations:
 *	filters first, then mixins, the object's own method and the class
 *	hierarchy, falling back to "unknown". A built chain is checked out of
 *	the name value or the object's chain cache when its epochs still match,
 *	so a warm call gathers nothing; an instance with nothing of its own
 *	copies, on its first call of a name, the chain its class keeps for
 *	such instances. RunObjectContext runs one entry.
 */

#include "kestrumInt.h"
#include <atomic>

/* Transient state of one build. */
struct ChainBuilder {
    ObjectContext *context;	/* The context being filled. */
    int filterLength;		/* Filter entries at the front; duplicates
				 * are looked for from here on. */
    bool noteShadows;		/* Gathering the called name for a call
				 * through my: private methods met are noted
				 * in shadow. */
    uintptr_t shadow;		/* The chain's callerGuard: 0, or the
				 * ShadowGuard of the one declarer whose
				 * private method of the name was met, or
				 * SHADOWED_BY_SEVERAL. */
};

/*
 * NoteCacheEntry --
 *	Remembers the entry of one of the object's own chain caches that a
 *	context going out on a call belongs in, for PutBackContext. Caches
 *	that a caller of the programming interface supplies are looked up
 *	again: their lifetime is the caller's.
 */

static void
NoteCacheEntry(
    Object *oPtr,
    ObjectContext *ctxPtr,
    Tcl_HashTable *cachePtr,
    Tcl_HashEntry *hPtr)
{
    bool own = cachePtr == oPtr->publicChainCache
	    || cachePtr == oPtr->privateChainCache
	    || cachePtr == ObjectDeclarerChainCache(oPtr);

    ctxPtr->entryTable = own ? cachePtr : nullptr;
    ctxPtr->entry = own ? hPtr : nullptr;
    ctxPtr->entrySweep = oPtr->cacheSweeps;
}

/* ---- Sweeping caches ------------------------------------------------------ */

/*
 * A chain goes stale when a definition advances an epoch, but its cache
 * entry would stay for as long as the cache: a program that keeps making,
 * calling and removing method names would grow without bound. So a cache
 * that reaches a power of two entries, 64 or more, as a new name goes in,
 * is swept of its stale chains and empty entries first: the sweeps cost
 * constant time per new entry, amortised, and a cache holds little more
 * than twice the names whose chains are fresh.
 */

static inline bool
SweepDue(
    const Tcl_HashTable *tablePtr)
{
    int n = tablePtr->numEntries + 1;

    return n >= 64 && (n & (n - 1)) == 0;
}

/*
 * SweepChainCache --
 *	Sweeps one of the object's own caches. A context that a running call
 *	or a name value still holds may have noted an entry deleted here: the
 *	object's sweep count tells it to look the name up again.
 */

static void
SweepChainCache(
    Foundation *fPtr,
    Object *oPtr,
    Tcl_HashTable *tablePtr)
{
    Tcl_HashSearch search;

    oPtr->cacheSweeps++;
    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	ObjectContext *ctxPtr = static_cast<ObjectContext *>(
		Tcl_GetHashValue(hPtr));

	if (ctxPtr != nullptr) {
	    if (ctxPtr->globalEpoch == fPtr->epoch
		    && ctxPtr->localEpoch == oPtr->epoch) {
		continue;
	    }
	    ctxPtr->cacheTable = nullptr;
	    ReleaseObjectContext(ctxPtr);
	}
	Tcl_DeleteHashEntry(hPtr);
    }
}

KS_INTERNAL Tcl_HashTable sharedChainMark;

/* Lets go of a chain a class kept: a name value or a running call that
 * still holds it sees that it is no longer kept. */
static void
DropSharedChain(
    ObjectContext *ctxPtr)
{
    ctxPtr->cacheTable = nullptr;
    ReleaseObjectContext(ctxPtr);
}

/* Sweeps a class's table of chains for plain instances. */
static void
SweepSharedChains(
    Foundation *fPtr,
    Tcl_HashTable *tablePtr)
{
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	ObjectContext *ctxPtr = static_cast<ObjectContext *>(
		Tcl_GetHashValue(hPtr));

	if (ctxPtr->globalEpoch != fPtr->epoch) {
	    DropSharedChain(ctxPtr);
	    Tcl_DeleteHashEntry(hPtr);
	}
    }
}

/* ---- Appending ------------------------------------------------------------ */

static void
GrowChain(
    ObjectContext *ctxPtr)
{
    int newLength = ctxPtr->chainLength + 1;

    if (newLength <= 4) {
	return;
    }
    if (ctxPtr->chain == ctxPtr->staticChain) {
	ChainEntry *heap = static_cast<ChainEntry *>(
		KsAlloc(sizeof(ChainEntry) * newLength));
	memcpy(heap, ctxPtr->staticChain, sizeof(ChainEntry) * 4);
	ctxPtr->chain = heap;
    } else {
	ctxPtr->chain = static_cast<ChainEntry *>(KsRealloc(ctxPtr->chain,
		sizeof(ChainEntry) * ctxPtr->chainLength,
		sizeof(ChainEntry) * newLength));
    }
}

/*
 * AppendChainEntry --
 *	Adds one implementation to the chain; one already present (in the same
 *	group) moves to the end and keeps its declarer.
 */

static void
AppendChainEntry(
    ChainBuilder *bPtr,
    Method *mPtr,
    int isFilter,
    Class *declarerPtr)
{
    ObjectContext *ctxPtr = bPtr->context;

    if (mPtr == nullptr || mPtr->type == nullptr) {
	return;
    }
    if ((mPtr->flags & METHOD_LOCAL_PRIVATE) && mPtr->declaringClass != nullptr
	    && mPtr->declaringClass != ctxPtr->object->selfClass
	    && !(ctxPtr->flags & CTX_PRIVATE_OK)) {
	return;
    }
    for (int i = bPtr->filterLength; i < ctxPtr->chainLength; i++) {
	if (ctxPtr->chain[i].method == mPtr
		&& ctxPtr->chain[i].isFilter == isFilter) {
	    ChainEntry moved = ctxPtr->chain[i];

	    memmove(&ctxPtr->chain[i], &ctxPtr->chain[i + 1],
		    sizeof(ChainEntry) * (ctxPtr->chainLength - i - 1));
	    ctxPtr->chain[ctxPtr->chainLength - 1] = moved;
	    return;
	}
    }
    GrowChain(ctxPtr);
    ChainEntry *entryPtr = &ctxPtr->chain[ctxPtr->chainLength++];
    entryPtr->method = mPtr;
    entryPtr->isFilter = isFilter;
    entryPtr->filterDeclarer = declarerPtr;
}

/* ---- Gathering ------------------------------------------------------------- */

static Method *
FindMethod(
    Tcl_HashTable *tablePtr,
    Tcl_Obj *nameObj)
{
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
	    reinterpret_cast<char *>(nameObj));

    return hPtr ? static_cast<Method *>(Tcl_GetHashValue(hPtr)) : nullptr;
}

/*
 * FindChainMethod --
 *	The method of a name in a table as every chain but a private call's
 *	sees it: a private method is not there. One met while a call through
 *	my gathers its name is noted, so that its declarer's code is sent to
 *	it instead of this chain.
 */

static Method *
FindChainMethod(
    ChainBuilder *bPtr,
    Tcl_HashTable *tablePtr,
    Tcl_Obj *nameObj)
{
    Method *mPtr = FindMethod(tablePtr, nameObj);

    if (mPtr == nullptr || !(mPtr->flags & METHOD_PRIVATE)) {
	return mPtr;
    }
    if (bPtr->noteShadows && mPtr->type != nullptr) {
	uintptr_t guard = ShadowGuard(DeclarerKey(mPtr));

	bPtr->shadow = (bPtr->shadow == 0 || bPtr->shadow == guard)
		? guard : SHADOWED_BY_SEVERAL;
    }
    return nullptr;
}

/*
 * FindPrivateMethod --
 *	The private method that a call of the name through my from the code
 *	of the declarer runs, if it has one.
 */

Method *
FindPrivateMethod(
    const Declarer &declarer,
    Tcl_Obj *nameObj)
{
    if (declarer.classPtr == nullptr && declarer.objectPtr == nullptr) {
	return nullptr;
    }
    Tcl_HashTable *tablePtr = (declarer.classPtr != nullptr)
	    ? &declarer.classPtr->classMethods
	    : ObjectMethodsToRead(declarer.objectPtr);
    Method *mPtr = FindMethod(tablePtr, nameObj);

    if (mPtr == nullptr || !(mPtr->flags & METHOD_PRIVATE)
	    || mPtr->type == nullptr) {
	return nullptr;
    }
    assert(MayHavePrivateMethods(declarer));
    return mPtr;
}

/*
 * CollectClassMethods --
 *	Searches the class path from clsPtr for one name (or for constructors
 *	or destructors). The lookup bits are passed by value: what one path
 *	settles about visibility does not reach its siblings.
 */

static void
CollectClassMethods(
    ChainBuilder *bPtr,
    Class *clsPtr,
    Tcl_Obj *nameObj,
    int lookup,
    int isFilter,
    Class *declarerPtr)
{
    for (;;) {
	if (lookup & (CTX_CONSTRUCTOR | CTX_DESTRUCTOR)) {
	    if (lookup & CTX_CONSTRUCTOR) {
		AppendChainEntry(bPtr, clsPtr->constructor, isFilter, declarerPtr);
	    }
	    if (lookup & CTX_DESTRUCTOR) {
		AppendChainEntry(bPtr, clsPtr->destructor, isFilter, declarerPtr);
	    }
	} else {
	    Method *mPtr = FindChainMethod(bPtr, &clsPtr->classMethods,
		    nameObj);

	    if (mPtr != nullptr) {
		if (!(lookup & CTX_TRANSIENT)) {
		    if (!(lookup & CTX_PUBLIC_ONLY)) {
			lookup |= CTX_DEFINITE_PRIVATE;
		    } else if (mPtr->flags & METHOD_PUBLIC) {
			lookup |= CTX_DEFINITE_PUBLIC;
		    } else {
			return;
		    }
		}
		AppendChainEntry(bPtr, mPtr, isFilter, declarerPtr);
	    }
	}

	/*
	 * Single inheritance is walked in this loop; several superclasses
	 * recurse for all but the last, which continues the loop.
	 */

	int n = clsPtr->superclasses.num;
	if (n == 0) {
	    return;
	}
	for (int i = 0; i < n - 1; i++) {
	    CollectClassMethods(bPtr, clsPtr->superclasses.list[i], nameObj,
		    lookup, isFilter, declarerPtr);
	}
	clsPtr = clsPtr->superclasses.list[n - 1];
    }
}

/*
 * CollectTypeMethods --
 *	For an object that is a class: the type methods of the name that the
 *	class and its superclass path declare, most specific first (mixins
 *	give none). The first one found settles visibility for what follows,
 *	as a class method does.
 *
 * Results:
 *	false when the first one found is unexported and the request is for
 *	exported methods only: nothing more is gathered for the name.
 */

static bool
CollectTypeMethods(
    ChainBuilder *bPtr,
    Class *clsPtr,
    Tcl_Obj *nameObj,
    int *lookupPtr,
    int isFilter,
    Class *declarerPtr)
{
    ComputeAncestry(clsPtr->thisObject->fPtr, clsPtr);
    for (int i = -1; i < clsPtr->ancestry.num; i++) {
	Class *fromPtr = (i < 0) ? clsPtr : clsPtr->ancestry.list[i];

	if (fromPtr->typeMethods == nullptr) {
	    continue;
	}
	Method *mPtr = FindMethod(fromPtr->typeMethods, nameObj);

	if (mPtr == nullptr) {
	    continue;
	}
	int &lookup = *lookupPtr;

	if (!(lookup & (CTX_TRANSIENT | CTX_DEFINITE_PUBLIC
		| CTX_DEFINITE_PRIVATE))) {
	    if (!(lookup & CTX_PUBLIC_ONLY)) {
		lookup |= CTX_DEFINITE_PRIVATE;
	    } else if (mPtr->flags & METHOD_PUBLIC) {
		lookup |= CTX_DEFINITE_PUBLIC;
	    } else {
		return false;
	    }
	}
	AppendChainEntry(bPtr, mPtr, isFilter, declarerPtr);
    }
    return true;
}

/*
 * GatherName --
 *	The five steps shared by methods, filters and the unknown fallback:
 *	object mixins, class mixins, mixins of the ancestry, the object's own
 *	method, then the class path.
 */

static void
GatherName(
    ChainBuilder *bPtr,
    Tcl_Obj *nameObj,
    int lookup,
    int isFilter,
    Class *declarerPtr)
{
    Object *oPtr = bPtr->context->object;
    Class *selfCls = oPtr->selfClass;

    for (int i = 0; i < oPtr->mixins.num; i++) {
	CollectClassMethods(bPtr, oPtr->mixins.list[i], nameObj, lookup,
		isFilter, declarerPtr);
    }
    for (int i = 0; i < selfCls->mixins.num; i++) {
	CollectClassMethods(bPtr, selfCls->mixins.list[i], nameObj, lookup,
		isFilter, declarerPtr);
    }
    for (int i = 0; i < selfCls->ancestry.num; i++) {
	Class *ancestor = selfCls->ancestry.list[i];

	for (int j = 0; j < ancestor->mixins.num; j++) {
	    CollectClassMethods(bPtr, ancestor->mixins.list[j], nameObj,
		    lookup, isFilter, declarerPtr);
	}
    }
    AppendChainEntry(bPtr, FindChainMethod(bPtr, ObjectMethodsToRead(oPtr),
	    nameObj), isFilter, declarerPtr);
    if (oPtr->classPtr != nullptr && oPtr->fPtr->typeMethodsDefined) {
	if (!CollectTypeMethods(bPtr, oPtr->classPtr, nameObj, &lookup,
		isFilter, declarerPtr)) {
	    return;
	}
    }
    CollectClassMethods(bPtr, selfCls, nameObj, lookup, isFilter, declarerPtr);
}

/*
 * CollectClassFilters --
 *	Gathers the filters declared by a class and its superclasses; a name
 *	is gathered once, at the first class that declares it.
 */

static void
CollectClassFilters(
    ChainBuilder *bPtr,
    Class *clsPtr,
    Tcl_HashTable *doneFilters)
{
    for (int i = 0; i < clsPtr->filters.num; i++) {
	Tcl_Obj *filterName = clsPtr->filters.list[i];
	int isNew;

	Tcl_CreateHashEntry(doneFilters, reinterpret_cast<char *>(filterName),
		&isNew);
	if (isNew) {
	    GatherName(bPtr, filterName, 0, 1, clsPtr);
	}
    }
    for (int i = 0; i < clsPtr->superclasses.num; i++) {
	CollectClassFilters(bPtr, clsPtr->superclasses.list[i], doneFilters);
    }
}

static void
GatherFilters(
    ChainBuilder *bPtr)
{
    Object *oPtr = bPtr->context->object;
    Tcl_HashTable doneFilters;

    Tcl_InitObjHashTable(&doneFilters);
    for (int i = 0; i < oPtr->mixins.num; i++) {
	CollectClassFilters(bPtr, oPtr->mixins.list[i], &doneFilters);
    }
    const CountedArray<Tcl_Obj *> &filters = ObjectFilters(oPtr);

    for (int i = 0; i < filters.num; i++) {
	GatherName(bPtr, filters.list[i], 0, 1, nullptr);
    }
    CollectClassFilters(bPtr, oPtr->selfClass, &doneFilters);
    Tcl_DeleteHashTable(&doneFilters);
}

/*
 * GatherMethods --
 *	Gathers the implementations of the name (or the constructors or
 *	destructors). The object's own method, when there is one, settles
 *	visibility for every path.
 */

static void
GatherMethods(
    ChainBuilder *bPtr,
    Tcl_Obj *nameObj,
    int requestFlags)
{
    Object *oPtr = bPtr->context->object;
    int lookup = requestFlags & (CTX_PUBLIC_ONLY | CTX_CONSTRUCTOR
	    | CTX_DESTRUCTOR);

    if (lookup & (CTX_CONSTRUCTOR | CTX_DESTRUCTOR)) {
	CollectClassMethods(bPtr, oPtr->selfClass, nullptr, lookup, 0, nullptr);
	return;
    }
    Method *ownPtr = FindChainMethod(bPtr, ObjectMethodsToRead(oPtr),
	    nameObj);
    if (ownPtr != nullptr) {
	if (!(lookup & CTX_PUBLIC_ONLY)) {
	    lookup |= CTX_DEFINITE_PRIVATE;
	} else if (ownPtr->flags & METHOD_PUBLIC) {
	    lookup |= CTX_DEFINITE_PUBLIC;
	} else {
	    return;
	}
    }
    bPtr->noteShadows = !(lookup & CTX_PUBLIC_ONLY);
    GatherName(bPtr, nameObj, lookup, 0, nullptr);
    bPtr->noteShadows = false;
}

/* ---- Ancestry ----------------------------------------------------------- */

/*
 * ComputeAncestry --
 *	Brings a class's flattened list of ancestors up to date: superclasses
 *	in declared order, each followed by its own ancestry, keeping only the
 *	last occurrence of a class reached more than once.
 */

void
ComputeAncestry(
    Foundation *fPtr,
    Class *clsPtr)
{
    if (clsPtr == fPtr->objectClass || clsPtr->ancestryEpoch == fPtr->epoch) {
	return;
    }
    clsPtr->ancestry.Free();

    int total = 0;
    for (int i = 0; i < clsPtr->superclasses.num; i++) {
	Class *superPtr = clsPtr->superclasses.list[i];

	ComputeAncestry(fPtr, superPtr);
	total += 1 + superPtr->ancestry.num;
    }
    if (total > 0) {
	Class **list = static_cast<Class **>(KsAlloc(sizeof(Class *) * total));
	int n = 0;

	for (int i = 0; i < clsPtr->superclasses.num; i++) {
	    Class *superPtr = clsPtr->superclasses.list[i];

	    list[n++] = superPtr;
	    for (int j = 0; j < superPtr->ancestry.num; j++) {
		list[n++] = superPtr->ancestry.list[j];
	    }
	}
	if (clsPtr->superclasses.num > 1) {
	    int kept = 0;

	    for (int i = 0; i < n; i++) {
		bool later = false;

		for (int j = i + 1; j < n; j++) {
		    if (list[j] == list[i]) {
			later = true;
			break;
		    }
		}
		if (!later) {
		    list[kept++] = list[i];
		}
	    }
	    n = kept;
	}
	clsPtr->ancestry.Adopt(list, n);
    }
    clsPtr->ancestryEpoch = fPtr->epoch;
}

/* ---- Chains shared by a class's plain instances -------------------------- */

/*
 * An instance with no methods, mixins or filters of its own gets, for one
 * name, the same chain as every other such instance of its class at the
 * same Foundation epoch: whatever else a chain depends on (the methods of
 * the class path and their visibility, the mixins and filters of its
 * classes, the superclasses) advances that epoch when it changes, and a
 * change of class takes the instance to the other class's chains. So the
 * class keeps the chain built for one of them, and the first call of that
 * name on another copies it instead of gathering it again.
 */

static inline bool
HasNothingOfItsOwn(
    const Object *oPtr)
{
    const Tcl_HashTable *methods = ObjectMethodTable(oPtr);

    return oPtr->mixins.num == 0 && ObjectFilters(oPtr).num == 0
	    && (methods == nullptr || methods->numEntries == 0)
	    && (oPtr->classPtr == nullptr || !oPtr->fPtr->typeMethodsDefined);
}

static inline Tcl_HashTable *&
SharedChainTable(
    Class *clsPtr,
    int flags)
{
    return clsPtr->instanceChains[(flags & CTX_PUBLIC_ONLY) ? 1 : 0];
}

/* The class's chain for the name, or NULL when the class keeps none valid
 * for this request. */
static ObjectContext *
FindSharedChain(
    Foundation *fPtr,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags)
{
    Tcl_HashTable *tablePtr = SharedChainTable(oPtr->selfClass, flags);

    if (tablePtr == nullptr) {
	return nullptr;
    }
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
	    reinterpret_cast<char *>(nameObj));
    if (hPtr == nullptr) {
	return nullptr;
    }
    ObjectContext *keptPtr = static_cast<ObjectContext *>(
	    Tcl_GetHashValue(hPtr));
    if (keptPtr->globalEpoch != fPtr->epoch
	    || keptPtr->flags != (flags & CTX_STORED_MASK)) {
	return nullptr;
    }
    return keptPtr;
}

/* A copy, aimed at the object, of the class's chain for the name, or NULL
 * when the class keeps none valid for this request. */
static ObjectContext *
CopySharedChain(
    Foundation *fPtr,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags)
{
    ObjectContext *keptPtr = FindSharedChain(fPtr, oPtr, nameObj, flags);

    return (keptPtr != nullptr) ? CopyObjectContextFor(keptPtr, oPtr)
	    : nullptr;
}

/*
 * SharedChainForCall --
 *	For a public call on an instance with nothing of its own whose name
 *	value holds no chain current for it: the chain its class keeps for
 *	the name, run as it is rather than copied, so that calls of one name
 *	on many such instances in turn find it in the name value each time
 *	(the name value holds it, and the instance of the class it was found
 *	for, from here on). Only a chain that nothing runs (not even a call
 *	suspended in a coroutine) is aimed at the object, and only when the
 *	call needs what a warm call does (WarmContext): no filter at its head
 *	or running on the object. The call runs with sharedChainMark as its
 *	cache, so that it puts nothing back.
 *
 * Results:
 *	The chain, aimed at the object (no reference added), or NULL when
 *	the call must take the general path.
 *
 * Side effects:
 *	May replace the name value's chain.
 */

ObjectContext *
SharedChainForCall(
    Object *oPtr,
    Tcl_Obj *nameObj)
{
    Foundation *fPtr = oPtr->fPtr;
    Class *clsPtr = oPtr->selfClass;

    if (clsPtr == nullptr || oPtr->filterEnvs.num != 0
	    || (oPtr->flags & (OBJ_IN_FILTER | OBJ_TORN_DOWN))
	    || !HasNothingOfItsOwn(oPtr)) {
	return nullptr;
    }
    assert(nameObj->typePtr == &methodNameType);
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(
	    nameObj->internalRep.twoPtrValue.ptr1);

    if (ctxPtr->cacheTable != &sharedChainMark
	    || nameObj->internalRep.twoPtrValue.ptr2 != clsPtr) {
	ctxPtr = FindSharedChain(fPtr, oPtr, nameObj, CTX_PUBLIC_ONLY);
	if (ctxPtr == nullptr || ctxPtr->callDepth != 0
		|| ctxPtr->chain[0].isFilter) {
	    return nullptr;
	}
	SetMethodNameRep(nameObj, ctxPtr);
	nameObj->internalRep.twoPtrValue.ptr2 = clsPtr;
    } else if (ctxPtr->globalEpoch != fPtr->epoch
	    || ctxPtr->flags != CTX_PUBLIC_ONLY || ctxPtr->callDepth != 0
	    || ctxPtr->chain[0].isFilter) {
	return nullptr;
    }
    ctxPtr->object = oPtr;
    ctxPtr->objectId = oPtr->uniqueId;
    ctxPtr->localEpoch = oPtr->epoch;
    return ctxPtr;
}

/* Lets the class keep a copy of a chain just built for the object. */
static void
KeepSharedChain(
    Object *oPtr,
    Tcl_Obj *nameObj,
    ObjectContext *ctxPtr)
{
    Class *clsPtr = oPtr->selfClass;

    if (clsPtr->flags & CLS_DELETED) {
	return;
    }
    Tcl_HashTable *&tablePtr = SharedChainTable(clsPtr, ctxPtr->flags);
    if (tablePtr == nullptr) {
	tablePtr = NewObjHashTable();
    } else if (SweepDue(tablePtr)) {
	SweepSharedChains(oPtr->fPtr, tablePtr);
    }
    int isNew;
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(tablePtr,
	    reinterpret_cast<char *>(nameObj), &isNew);
    if (!isNew) {
	DropSharedChain(static_cast<ObjectContext *>(Tcl_GetHashValue(hPtr)));
    }
    ObjectContext *keptPtr = CopyObjectContext(ctxPtr);

    keptPtr->sharedChain = true;
    keptPtr->cacheTable = &sharedChainMark;
    Tcl_SetHashValue(hPtr, keptPtr);
}

/*
 * ReleaseSharedChains --
 *	Drops the chains a class keeps for its instances and frees their
 *	tables; a dying class keeps none again.
 */

void
ReleaseSharedChains(
    Class *clsPtr)
{
    for (Tcl_HashTable *&tablePtr : clsPtr->instanceChains) {
	if (tablePtr == nullptr) {
	    continue;
	}
	Tcl_HashTable *oldPtr = tablePtr;
	Tcl_HashSearch search;

	tablePtr = nullptr;
	for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(oldPtr, &search);
		hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	    DropSharedChain(static_cast<ObjectContext *>(
		    Tcl_GetHashValue(hPtr)));
	}
	FreeObjHashTable(oldPtr);
    }
}

/* ---- Building ------------------------------------------------------------ */

/*
 * CheckOutEntry --
 *	Takes the context out of a cache entry of the object's, which is left
 *	empty for the call to put it back into.
 *
 * Results:
 *	The context, with the entry's reference, when it is still current;
 *	else NULL, the stale context (if any) released.
 */

static ObjectContext *
CheckOutEntry(
    Foundation *fPtr,
    Object *oPtr,
    Tcl_HashTable *tablePtr,
    Tcl_HashEntry *hPtr)
{
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(
	    Tcl_GetHashValue(hPtr));

    if (ctxPtr == nullptr) {
	return nullptr;
    }
    Tcl_SetHashValue(hPtr, nullptr);
    ctxPtr->cacheTable = nullptr;
    if (ctxPtr->globalEpoch == fPtr->epoch
	    && ctxPtr->localEpoch == oPtr->epoch) {
	NoteCacheEntry(oPtr, ctxPtr, tablePtr, hPtr);
	return ctxPtr;
    }
    ReleaseObjectContext(ctxPtr);
    return nullptr;
}

static ObjectContext *
NewContext(
    Foundation *fPtr,
    Object *oPtr,
    int flags)
{
    ObjectContext *ctxPtr = KsNew<ObjectContext>();

    ctxPtr->magic = CONTEXT_MAGIC;
    ctxPtr->object = oPtr;
    ctxPtr->objectId = oPtr->uniqueId;
    ctxPtr->globalEpoch = fPtr->epoch;
    ctxPtr->localEpoch = oPtr->epoch;
    ctxPtr->flags = flags & CTX_STORED_MASK;
    ctxPtr->refCount = 1;
    ctxPtr->skip = 2;
    ctxPtr->chain = ctxPtr->staticChain;
    return ctxPtr;
}

/* Leaves the empty cache entry that a new cacheable chain is put back
 * into after its call; hPtr is the entry when the lookup found one. */
static void
StoreNewChain(
    Object *oPtr,
    ObjectContext *ctxPtr,
    Tcl_Obj *nameObj,
    Tcl_HashTable *cachePtr,
    Tcl_HashEntry *hPtr)
{
    if (hPtr == nullptr) {
	if (IsEmptyObjHashTable(cachePtr)) {
	    /* The object has no table yet: PutBackContext makes it. */
	    NoteCacheEntry(oPtr, ctxPtr, nullptr, nullptr);
	    return;
	}
	int isNew;

	if (SweepDue(cachePtr) && (cachePtr == oPtr->publicChainCache
		|| cachePtr == oPtr->privateChainCache)) {
	    SweepChainCache(oPtr->fPtr, oPtr, cachePtr);
	}
	hPtr = Tcl_CreateHashEntry(cachePtr,
		reinterpret_cast<char *>(nameObj), &isNew);
    }
    Tcl_SetHashValue(hPtr, nullptr);
    NoteCacheEntry(oPtr, ctxPtr, cachePtr, hPtr);
}

/*
 * GatherChain --
 *	Gathers a new chain: the filters (when asked for), the methods, and
 *	failing those the unknown fallback. Touches no cache.
 *
 * Results:
 *	A new context with one reference, CTX_UNKNOWN set for an unknown-
 *	handler chain, or NULL when nothing can run.
 */

static ObjectContext *
GatherChain(
    Foundation *fPtr,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags,
    bool withFilters)
{
    ObjectContext *ctxPtr = NewContext(fPtr, oPtr, flags);
    ChainBuilder builder = {ctxPtr, 0, false, 0};

    ComputeAncestry(fPtr, oPtr->selfClass);
    if (withFilters) {
	GatherFilters(&builder);
    }
    builder.filterLength = ctxPtr->chainLength;
    int filterCount = ctxPtr->chainLength;

    GatherMethods(&builder, nameObj, flags);
    ctxPtr->callerGuard = builder.shadow;

    if (ctxPtr->chainLength > filterCount) {
	assert(ContextIsSane(ctxPtr));
	return ctxPtr;
    }
    if (flags & (CTX_CONSTRUCTOR | CTX_DESTRUCTOR)) {
	ReleaseObjectContext(ctxPtr);
	return nullptr;
    }
    GatherName(&builder, fPtr->unknownName, 0, 0, nullptr);
    ctxPtr->flags |= CTX_UNKNOWN;
    ctxPtr->globalEpoch = -1;
    if (ctxPtr->chainLength == filterCount) {
	ReleaseObjectContext(ctxPtr);
	return nullptr;
    }
    assert(ContextIsSane(ctxPtr));
    return ctxPtr;
}

/*
 * BuildObjectContext --
 *	Gets the call chain of a method name (NULL for constructor and
 *	destructor chains) on an object.
 *
 * Results:
 *	A context carrying one reference for the caller, or NULL when nothing
 *	can run (always for an object whose teardown has run). Cacheable
 *	requests leave an empty entry in the cache table for the caller to
 *	store the context into after the call.
 *
 * Side effects:
 *	Stale contexts met in the name value or the table are released.
 */

ObjectContext *
BuildObjectContext(
    Foundation *fPtr,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags,
    Tcl_HashTable *cachePtr)
{
    if ((oPtr->flags & OBJ_TORN_DOWN) || oPtr->selfClass == nullptr) {
	/*
	 * A caller that still holds a destroyed object (a method that
	 * destroyed its own object, or an extension keeping the handle) may
	 * ask again; the class link and the tables are gone, so nothing can
	 * run. The class link goes first in teardown: a release procedure
	 * called later in it may call the object while its command remains.
	 */

	return nullptr;
    }

    /* Callers pass the object's filter state in flags (CTX_IN_FILTER). */
    bool cacheable = !(flags & (CTX_CONSTRUCTOR | CTX_DESTRUCTOR
	    | CTX_IN_FILTER));
    Tcl_HashEntry *hPtr = nullptr;

    if (cacheable) {
	if (nameObj->typePtr == &methodNameType) {
	    ObjectContext *ctxPtr = static_cast<ObjectContext *>(
		    nameObj->internalRep.twoPtrValue.ptr1);

	    if (ContextFitsRequest(ctxPtr, fPtr, oPtr, flags)) {
		ctxPtr->refCount++;
		return ctxPtr;
	    }
	    nameObj->typePtr = nullptr;
	    nameObj->internalRep.twoPtrValue.ptr1 = nullptr;
	    ReleaseObjectContext(ctxPtr);
	}

	/* An object with no table yet calls with the shared empty one. */
	hPtr = IsEmptyObjHashTable(cachePtr) ? nullptr : Tcl_FindHashEntry(
		cachePtr, reinterpret_cast<char *>(nameObj));
	if (hPtr != nullptr) {
	    if (ObjectContext *ctxPtr = CheckOutEntry(fPtr, oPtr, cachePtr,
		    hPtr)) {
		return ctxPtr;
	    }
	}
    }

    bool shared = cacheable && HasNothingOfItsOwn(oPtr);

    if (shared) {
	if (ObjectContext *ctxPtr = CopySharedChain(fPtr, oPtr, nameObj,
		flags)) {
	    StoreNewChain(oPtr, ctxPtr, nameObj, cachePtr, hPtr);
	    return ctxPtr;
	}
    }

    ObjectContext *ctxPtr = GatherChain(fPtr, oPtr, nameObj, flags, cacheable);

    if (ctxPtr != nullptr && cacheable && !(ctxPtr->flags & CTX_UNKNOWN)) {
	if (shared) {
	    KeepSharedChain(oPtr, nameObj, ctxPtr);
	}
	StoreNewChain(oPtr, ctxPtr, nameObj, cachePtr, hPtr);
    }
    return ctxPtr;
}

/* ---- Chains of private methods ------------------------------------------ */

/*
 * A call through my from the code of a declarer that has a private method
 * of the name runs that method alone: no filter, no mixin, nothing after
 * it for next. Its chain depends on the object, the epochs and the method,
 * so the object caches it under the method, in declarerChainCache; the
 * chain's callerGuard names the declarer, the only caller it is for.
 */

static Tcl_HashTable *
DeclarerChainCache(
    Object *oPtr)
{
    ObjectExtras *xPtr = ObjectExtrasFor(oPtr);

    if (xPtr->declarerChainCache == nullptr) {
	Tcl_HashTable *tablePtr = static_cast<Tcl_HashTable *>(
		KsAllocExact(sizeof(Tcl_HashTable)));

	Tcl_InitHashTable(tablePtr, TCL_ONE_WORD_KEYS);
	xPtr->declarerChainCache = tablePtr;
    }
    return xPtr->declarerChainCache;
}

/*
 * PrivateMethodChain --
 *	The chain of one private method on the object, checked out of the
 *	object's cache or built; a request from inside a filter is built for
 *	the call alone, as every such request is.
 *
 * Results:
 *	A context with one reference for the caller.
 */

static ObjectContext *
PrivateMethodChain(
    Foundation *fPtr,
    Object *oPtr,
    Method *mPtr,
    int flags)
{
    Tcl_HashEntry *hPtr = nullptr;

    if (!(flags & CTX_IN_FILTER)) {
	Tcl_HashTable *tablePtr = DeclarerChainCache(oPtr);
	int isNew;

	hPtr = Tcl_CreateHashEntry(tablePtr, reinterpret_cast<char *>(mPtr),
		&isNew);
	if (isNew) {
	    Tcl_SetHashValue(hPtr, nullptr);
	} else if (ObjectContext *ctxPtr = CheckOutEntry(fPtr, oPtr, tablePtr,
		hPtr)) {
	    return ctxPtr;
	}
    }
    ObjectContext *ctxPtr = NewContext(fPtr, oPtr, flags);
    ChainBuilder builder = {ctxPtr, 0, false, 0};

    AppendChainEntry(&builder, mPtr, 0, nullptr);
    ctxPtr->callerGuard = DeclarerKey(mPtr);
    if (hPtr != nullptr) {
	NoteCacheEntry(oPtr, ctxPtr, ObjectDeclarerChainCache(oPtr), hPtr);
    }
    assert(ContextIsSane(ctxPtr));
    return ctxPtr;
}

/*
 * BuildCallerContext --
 *	The chain of a call through my (request without CTX_PUBLIC_ONLY), for
 *	the caller found in the current frame, or for the declarer *callerPtr
 *	when that is given: its declarer's private method of the name when
 *	the ordinary chain says a declarer on the object's path has one and
 *	it is the caller's, else the ordinary chain.
 *
 * Results:
 *	As BuildObjectContext. For a private method's chain, *cachePtrPtr is
 *	set to the table the call must put the chain back into.
 *
 * Side effects:
 *	As BuildObjectContext. A chain the name value holds for another caller
 *	is dropped from the value; its cache keeps it.
 */

ObjectContext *
BuildCallerContext(
    Tcl_Interp *interp,
    Foundation *fPtr,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags,
    Tcl_HashTable **cachePtrPtr,
    const Declarer *callerPtr)
{
    Declarer caller = {nullptr, nullptr};

    if (callerPtr != nullptr) {
	caller = *callerPtr;
    } else if (Method *mPtr = CallerMethod(interp, oPtr)) {
	caller = MethodDeclarer(mPtr);
    }
    uintptr_t key = KeyOfDeclarer(caller);

    if (nameObj->typePtr == &methodNameType) {
	ObjectContext *ctxPtr = static_cast<ObjectContext *>(
		nameObj->internalRep.twoPtrValue.ptr1);

	if (ContextFitsRequest(ctxPtr, fPtr, oPtr, flags)
		&& ctxPtr->callerGuard == SHADOWED_BY_SEVERAL
		&& FindPrivateMethod(caller, nameObj) == nullptr
		&& !(flags & (CTX_CONSTRUCTOR | CTX_DESTRUCTOR | CTX_IN_FILTER))
		&& !(oPtr->flags & OBJ_TORN_DOWN) && oPtr->selfClass != nullptr) {
	    ctxPtr->refCount++;
	    return ctxPtr;
	}
	if (ContextFitsRequest(ctxPtr, fPtr, oPtr, flags)
		&& ctxPtr->callerGuard != 0) {
	    nameObj->typePtr = nullptr;
	    nameObj->internalRep.twoPtrValue.ptr1 = nullptr;
	    ReleaseObjectContext(ctxPtr);
	}
    }

    ObjectContext *ctxPtr = BuildObjectContext(fPtr, oPtr, nameObj, flags,
	    *cachePtrPtr);
    Method *privatePtr = nullptr;

    if (key != 0 && !(oPtr->flags & OBJ_TORN_DOWN)
	    && (ctxPtr == nullptr || ctxPtr->callerGuard == ShadowGuard(key)
		    || ctxPtr->callerGuard == SHADOWED_BY_SEVERAL)) {
	privatePtr = FindPrivateMethod(caller, nameObj);
    }
    if (privatePtr == nullptr) {
	return ctxPtr;
    }
    if (ctxPtr != nullptr) {
	PutBackContext(oPtr, ctxPtr, nameObj, *cachePtrPtr);
    }
    ctxPtr = PrivateMethodChain(fPtr, oPtr, privatePtr, flags);
    *cachePtrPtr = CallCache(ObjectDeclarerChainCache(oPtr));
    return ctxPtr;
}

/*
 * BuildChainToRead --
 *	The chain that a call with these request flags would run on the
 *	object now, gathered afresh for a reader that only looks at it: no
 *	cache is consulted or filled (the name value, the object's tables,
 *	the class's shared chains), so nothing a later call finds differs.
 *	An object with no state of its own (a stack record whose selfClass is
 *	set) stands for a plain instance of its class.
 *
 * Results:
 *	A context with one reference for the caller, not to be run or
 *	stored, or NULL when nothing would run.
 *
 * Side effects:
 *	The class's ancestry may be brought up to date.
 */

ObjectContext *
BuildChainToRead(
    Foundation *fPtr,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags)
{
    if ((oPtr->flags & OBJ_TORN_DOWN) || oPtr->selfClass == nullptr) {
	return nullptr;
    }
    return GatherChain(fPtr, oPtr, nameObj, flags, !(flags
	    & (CTX_CONSTRUCTOR | CTX_DESTRUCTOR | CTX_IN_FILTER)));
}

/*
 * FreeObjectContext --
 *	Frees a context whose last reference ReleaseObjectContext dropped.
 */

void
FreeObjectContext(
    ObjectContext *ctxPtr)
{
    if (ctxPtr->chain != ctxPtr->staticChain) {
	KsFree(ctxPtr->chain);
    }
    KsFree(ctxPtr);
}

#ifndef NDEBUG
bool
ContextIsSane(
    const ObjectContext *ctxPtr)
{
    if (ctxPtr->refCount <= 0 || ctxPtr->chainLength <= 0) {
	return false;
    }
    if ((ctxPtr->chainLength <= 4) != (ctxPtr->chain == ctxPtr->staticChain)) {
	return false;
    }
    bool seenMethod = false;
    for (int i = 0; i < ctxPtr->chainLength; i++) {
	if (ctxPtr->chain[i].isFilter) {
	    if (seenMethod) {
		return false;
	    }
	} else {
	    seenMethod = true;
	}
    }
    return seenMethod;
}
#endif

/* ---- Running ------------------------------------------------------------- */

/*
 * PinFilterDeclarers, UnpinFilterDeclarers --
 *	Hold, for the duration of a call, the classes whose filter lists gave
 *	the chain's filter entries: [self filter] names that class, and a
 *	filter may destroy it while it runs. Filter entries come first, so
 *	the walk stops at the first entry that is no filter.
 */

void
PinFilterDeclarers(
    ObjectContext *ctxPtr)
{
    for (int i = 0; i < ctxPtr->chainLength && ctxPtr->chain[i].isFilter;
	    i++) {
	if (ctxPtr->chain[i].filterDeclarer != nullptr) {
	    PinClass(ctxPtr->chain[i].filterDeclarer);
	}
    }
}

void
UnpinFilterDeclarers(
    ObjectContext *ctxPtr)
{
    for (int i = 0; i < ctxPtr->chainLength && ctxPtr->chain[i].isFilter;
	    i++) {
	if (ctxPtr->chain[i].filterDeclarer != nullptr) {
	    UnpinClass(ctxPtr->chain[i].filterDeclarer);
	}
    }
}

/*
 * CopyObjectContext --
 *	A private copy of a chain, for a call that finds its context already
 *	running in another call: two calls never share a position, even when
 *	one of them is suspended in a coroutine.
 */

ObjectContext *
CopyObjectContext(
    ObjectContext *ctxPtr)
{
    ObjectContext *copyPtr = static_cast<ObjectContext *>(
	    KsAllocCopy(ctxPtr, sizeof(ObjectContext)));

    copyPtr->refCount = 1;
    copyPtr->index = 0;
    copyPtr->skip = 2;		/* The running call may be inside next. */
    copyPtr->callDepth = 0;
    copyPtr->cacheTable = nullptr;
    copyPtr->sharedChain = false;
    copyPtr->entryTable = nullptr;
    copyPtr->entry = nullptr;
    copyPtr->entrySweep = 0;
    if (ctxPtr->chain == ctxPtr->staticChain) {
	copyPtr->chain = copyPtr->staticChain;
    } else {
	copyPtr->chain = static_cast<ChainEntry *>(
		KsAlloc(sizeof(ChainEntry) * ctxPtr->chainLength));
	memcpy(copyPtr->chain, ctxPtr->chain,
		sizeof(ChainEntry) * ctxPtr->chainLength);
    }
    return copyPtr;
}

/*
 * CopyObjectContextFor --
 *	A copy, aimed at the object, of a chain that a class keeps for its
 *	instances (their constructors, or the calls of one name).
 */

ObjectContext *
CopyObjectContextFor(
    ObjectContext *keptPtr,
    Object *oPtr)
{
    ObjectContext *ctxPtr = CopyObjectContext(keptPtr);

    ctxPtr->object = oPtr;
    ctxPtr->objectId = oPtr->uniqueId;
    ctxPtr->localEpoch = oPtr->epoch;
    return ctxPtr;
}

/*
 * The filter state of an object. While a filter entry runs (or the whole
 * chain was requested from inside a filter) the object counts as inside a
 * filter, so calls made from there are not filtered again. Calls suspended
 * in coroutines may resume in any order, so the state is kept for each
 * execution environment: a filter suspended in one coroutine says nothing
 * about calls made elsewhere. Within one environment calls nest, so saving
 * and restoring around each entry is exact.
 */

static inline void *
CurrentEnv(
    Tcl_Interp *interp)
{
    return reinterpret_cast<Interp *>(interp)->execEnvPtr;
}

static bool
EnvInFilter(
    const Object *oPtr,
    void *envPtr)
{
    for (int i = 0; i < oPtr->filterEnvs.num; i++) {
	if (oPtr->filterEnvs.list[i] == envPtr) {
	    return true;
	}
    }
    return false;
}

/* Kept out of line: inlined, it gives its callers' common case, where no
 * filter runs, the cost of a full prologue. */
static __attribute__((noinline)) void
SetEnvFilterState(
    Object *oPtr,
    void *envPtr,
    bool was,
    bool now)
{
    if (now && !was) {
	oPtr->filterEnvs.Add(envPtr);
    } else if (was && !now) {
	oPtr->filterEnvs.Remove(envPtr);
    }
    oPtr->flags = (oPtr->flags & ~OBJ_IN_FILTER) | (now ? OBJ_IN_FILTER : 0);
}

/*
 * ObjectFilterStateInEnv --
 *	ObjectFilterState for an object that some filter runs on somewhere:
 *	the state in the current execution environment.
 */

int
ObjectFilterStateInEnv(
    Tcl_Interp *interp,
    Object *oPtr)
{
    return EnvInFilter(oPtr, CurrentEnv(interp)) ? OBJ_IN_FILTER : 0;
}

/*
 * MarkFilterState --
 *	Sets the object's filter state for the entry at the context's index.
 *
 * Results:
 *	The previous state (OBJ_IN_FILTER or 0), for RestoreFilterState.
 */

int
MarkFilterState(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr)
{
    Object *oPtr = ctxPtr->object;
    bool now = ctxPtr->chain[ctxPtr->index].isFilter
	    || (ctxPtr->flags & CTX_IN_FILTER);

    if (oPtr->filterEnvs.num == 0 && !now) {
	/* No filter runs anywhere on the object: the usual case. */
	oPtr->flags &= ~OBJ_IN_FILTER;
	return 0;
    }
    void *envPtr = CurrentEnv(interp);
    bool was = (oPtr->filterEnvs.num > 0) && EnvInFilter(oPtr, envPtr);

    SetEnvFilterState(oPtr, envPtr, was, now);
    return was ? OBJ_IN_FILTER : 0;
}

void
RestoreFilterState(
    Tcl_Interp *interp,
    Object *oPtr,
    int wasInFilter)
{
    if (oPtr->filterEnvs.num == 0 && !wasInFilter) {
	oPtr->flags &= ~OBJ_IN_FILTER;
	return;
    }
    void *envPtr = CurrentEnv(interp);
    bool in = (oPtr->filterEnvs.num > 0) && EnvInFilter(oPtr, envPtr);

    SetEnvFilterState(oPtr, envPtr, in, wasInFilter != 0);
}

/*
 * MethodNRCallProc --
 *	The non-recursive entry of the package's own method types, which run
 *	their bodies without nesting C frames. Method types from other
 *	extensions have none: their synchronous callProc runs instead.
 */

KsNRCallProc *
MethodNRCallProc(
    const Tcl_MethodType *typePtr)
{
    if (typePtr == &procMethodType) {
	return NRInvokeProcedureMethod;
    }
    if (typePtr == &coreMethodType) {
	return NRInvokeCoreMethod;
    }
    if (typePtr == &forwardMethodType) {
	return NRInvokeForwardMethod;
    }
    return nullptr;
}

/*
 * The pending finish of an entry, as a callback of its own: data[0] is the
 * context, and for a step of next the other words are the frame, position
 * and skip count (shifted left, the CTX_UNKNOWN bit below) it puts back.
 */

static int
FinishObjectCallback(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    return FinishObjectCall(interp, static_cast<ObjectContext *>(data[0]),
	    result);
}

static int
FinishNextStepCallback(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    int packed = PTR2INT(data[3]);
    PendingFinish finish = {FinishKind::NEXT_STEP, PTR2INT(data[2]),
	    packed >> 1, (packed & 1) ? CTX_UNKNOWN : 0,
	    static_cast<CallFrame *>(data[1])};

    return FinishPlainNextStep(interp, static_cast<ObjectContext *>(data[0]),
	    &finish, result);
}

/*
 * InvokeOtherChainEntry --
 *	InvokeChainEntry for a method that is not procedure-bodied: the
 *	pending finish becomes a callback of its own.
 */

int
InvokeOtherChainEntry(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    int objc,
    Tcl_Obj *const *objv,
    const PendingFinish *finishPtr)
{
    Method *mPtr = ctxPtr->chain[ctxPtr->index].method;

    if (finishPtr == nullptr) {
	/* Nothing to finish. */
    } else if (finishPtr->kind == FinishKind::OBJECT_CALL) {
	AddCallback(interp, FinishObjectCallback, ctxPtr, nullptr, nullptr,
		nullptr);
    } else {
	AddCallback(interp, FinishNextStepCallback, ctxPtr,
		finishPtr->framePtr, INT2PTR(finishPtr->index),
		INT2PTR((finishPtr->skip << 1)
			| (finishPtr->unknownBit ? 1 : 0)));
    }
    KsNRCallProc *nrProc = MethodNRCallProc(mPtr->type);

    if (nrProc != nullptr) {
	return nrProc(mPtr->clientData, interp, ToHandle(ctxPtr), objc, objv);
    }
    return mPtr->type->callProc(mPtr->clientData, interp, ToHandle(ctxPtr),
	    objc, objv);
}

static int
FinishChainEntry(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    RestoreFilterState(interp, static_cast<Object *>(data[0]),
	    PTR2INT(data[1]));
    return result;
}

/*
 * NRRunObjectContext --
 *	RunObjectContext inside Tcl's non-recursive engine: the filter state is
 *	put back by a callback once the entry has finished.
 */

int
NRRunObjectContext(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    int objc,
    Tcl_Obj *const *objv)
{
    int wasInFilter = MarkFilterState(interp, ctxPtr);

    AddCallback(interp, FinishChainEntry, ctxPtr->object,
	    INT2PTR(wasInFilter), nullptr, nullptr);
    return InvokeChainEntry(interp, ctxPtr, objc, objv);
}

/* ---- Command boundaries ------------------------------------------------- */

/*
 * A [tailcall] in a body is spliced, when the body's frame is popped, onto
 * the innermost pending command of Tcl's non-recursive engine, and runs
 * when that command finishes. A chain that runs as a command of its own
 * (an object command, [next]) has one. A chain started from C code does
 * not: constructors and destructors, and the synchronous entry points that
 * other extensions call. Without a boundary of their own a tailcall there
 * would run after some outer command, replacing its result, or make Tcl
 * panic when there is none. So those runs push the same callback that Tcl
 * pushes for every command it evaluates. Its procedure is Tcl's own and
 * not exported: start-up finds it by evaluating an empty command and
 * checks that it looks as expected; if not, no boundary is pushed.
 */

static std::atomic<Tcl_NRPostProc *> commandBoundaryProc{nullptr};

std::atomic<bool> callbacksFromObjCache{false};

static int
ProbeCallbackRecord(
    ClientData[],
    Tcl_Interp *,
    int result)
{
    return result;
}

/*
 * ProbeCallbackSource --
 *	Adds one callback through Tcl and looks where its record came from:
 *	the head of the interpreter's free-object cache, which then gives up
 *	exactly that record, means AddCallback may take records itself. The
 *	callback runs (doing nothing) when this procedure returns.
 */

static int
ProbeCallbackSource(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    AllocCache *cachePtr = iPtr->allocCache;

    if (cachePtr == nullptr) {
	return TCL_OK;
    }
    if (cachePtr->numObjects < 2) {
	/* Freed values go to the cache: make sure it holds two. */
	Tcl_Obj *objs[2] = {Tcl_NewObj(), Tcl_NewObj()};

	Tcl_IncrRefCount(objs[0]);
	Tcl_IncrRefCount(objs[1]);
	Tcl_DecrRefCount(objs[0]);
	Tcl_DecrRefCount(objs[1]);
	if (cachePtr->numObjects < 2) {
	    return TCL_OK;
	}
    }
    void *headPtr = cachePtr->firstObjPtr;
    void *secondPtr = cachePtr->firstObjPtr->internalRep.twoPtrValue.ptr1;
    int count = cachePtr->numObjects;

    Tcl_NRAddCallback(interp, ProbeCallbackRecord, nullptr, nullptr, nullptr,
	    nullptr);
    bool fromCache = static_cast<void *>(TOP_CB(interp)) == headPtr
	    && static_cast<void *>(cachePtr->firstObjPtr) == secondPtr
	    && cachePtr->numObjects == count - 1;

    callbacksFromObjCache.store(fromCache, std::memory_order_relaxed);
    return TCL_OK;
}

static int
ProbeCommandBoundary(
    ClientData clientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    NRE_callback *belowPtr = TOP_CB(interp);
    int levels = iPtr->numLevels;

    if (iPtr->deferredCallbacks != nullptr) {
	return TCL_OK;
    }
    (void) Tcl_NREvalObjv(interp, 0, nullptr, TCL_EVAL_NOERR);

    /* Expected: the command's evaluation on top, its boundary below. */
    NRE_callback *evalPtr = TOP_CB(interp);
    NRE_callback *boundaryPtr = (evalPtr != belowPtr) ? evalPtr->nextPtr
	    : nullptr;

    if (boundaryPtr != nullptr && boundaryPtr->nextPtr == belowPtr
	    && iPtr->numLevels == levels + 1
	    && boundaryPtr->data[0] == nullptr && boundaryPtr->data[1] == nullptr
	    && boundaryPtr->data[2] == nullptr
	    && boundaryPtr->data[3] == nullptr) {
	*static_cast<Tcl_NRPostProc **>(clientData) = boundaryPtr->procPtr;
    }
    return TCL_OK;
}

/*
 * FindCommandBoundary --
 *	Learns, once per process, the procedure PushCommandBoundary uses.
 *	The interpreter's result is reset.
 */

void
FindCommandBoundary(
    Tcl_Interp *interp)
{
    if (commandBoundaryProc.load(std::memory_order_relaxed) != nullptr) {
	return;
    }
    if (!callbacksFromObjCache.load(std::memory_order_relaxed)) {
	(void) Tcl_NRCallObjProc(interp, ProbeCallbackSource, nullptr, 0,
		nullptr);
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    int levels = iPtr->numLevels;
    Tcl_NRPostProc *procPtr = nullptr;

    (void) Tcl_NRCallObjProc(interp, ProbeCommandBoundary, &procPtr, 0,
	    nullptr);
    Tcl_ResetResult(interp);
    if (iPtr->numLevels != levels) {
	/* The callback does not undo the level count: not the one wanted. */
	iPtr->numLevels = levels;
	return;
    }
    commandBoundaryProc.store(procPtr, std::memory_order_relaxed);
}

/*
 * The boundary ends by taking one off the interpreter's nesting level, as
 * a command does; this callback, run just before it, adds that one, so a
 * boundary costs no nesting level while the body runs.
 */

static int
BalanceBoundaryLevel(
    ClientData[],
    Tcl_Interp *interp,
    int result)
{
    reinterpret_cast<Interp *>(interp)->numLevels++;
    return result;
}

/*
 * A tailcall names the namespace its command is looked up in for the next
 * command Tcl evaluates. When that evaluation fails on the recursion limit
 * before the lookup, Tcl leaves the namespace in place, and whatever
 * command runs next anywhere is looked up there. After a boundary the
 * namespace is often gone: it is the namespace of the object whose
 * constructor or destructor tailcalled, deleted by us right after the
 * body with no command in between. Once the boundary's tailcall is over,
 * nothing can still be waiting for that namespace, so this callback, run
 * after it, drops it.
 */

static int
DropTailcallNamespace(
    ClientData[],
    Tcl_Interp *interp,
    int result)
{
    reinterpret_cast<Interp *>(interp)->lookupNsPtr = nullptr;
    return result;
}

/*
 * PushCommandBoundary --
 *	Makes what runs above this point a command of its own for [tailcall]:
 *	a tailcall of a body run from here on ends there.
 */

void
PushCommandBoundary(
    Tcl_Interp *interp)
{
    Tcl_NRPostProc *procPtr =
	    commandBoundaryProc.load(std::memory_order_relaxed);

    if (procPtr != nullptr) {
	Tcl_NRAddCallback(interp, DropTailcallNamespace, nullptr, nullptr,
		nullptr, nullptr);
	Tcl_NRAddCallback(interp, procPtr, nullptr, nullptr, nullptr, nullptr);
	Tcl_NRAddCallback(interp, BalanceBoundaryLevel, nullptr, nullptr,
		nullptr, nullptr);
    }
}

/* What CallNRProcSync runs: the boundary first, then the procedure. */
struct SyncCall {
    Tcl_ObjCmdProc *nrProc;
    ClientData clientData;
};

static int
SyncCallTrampoline(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    SyncCall *callPtr = static_cast<SyncCall *>(clientData);

    PushCommandBoundary(interp);
    return callPtr->nrProc(callPtr->clientData, interp, objc, objv);
}

/*
 * CallNRProcSync --
 *	Tcl_NRCallObjProc for a non-recursive procedure run from C code: runs
 *	it to completion as a command of its own (see above).
 *
 * Results:
 *	The procedure's result code.
 */

int
CallNRProcSync(
    Tcl_Interp *interp,
    Tcl_ObjCmdProc *nrProc,
    ClientData clientData,
    int objc,
    Tcl_Obj *const *objv)
{
    SyncCall call = {nrProc, clientData};

    return Tcl_NRCallObjProc(interp, SyncCallTrampoline, &call, objc, objv);
}

static int
RunEntryTrampoline(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return NRRunObjectContext(interp, static_cast<ObjectContext *>(clientData),
	    objc, objv);
}

/*
 * RunObjectContext --
 *	Runs the entry at the context's index to completion.
 *
 * Results:
 *	The method's result code.
 */

int
RunObjectContext(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    int objc,
    Tcl_Obj *const *objv)
{
    return CallNRProcSync(interp, RunEntryTrampoline, ctxPtr, objc, objv);
}

/*
 * RunObjectContextCall --
 *	Starts a call on a chain: pins its methods and their declarers, runs
 *	the entry at the index, and lets go again.
 */

int
RunObjectContextCall(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    int objc,
    Tcl_Obj *const *objv)
{
    ctxPtr->refCount++;
    ctxPtr->callDepth++;
    PinChain(ctxPtr);
    int result = RunObjectContext(interp, ctxPtr, objc, objv);
    UnpinChain(ctxPtr);
    ctxPtr->callDepth--;
    ReleaseObjectContext(ctxPtr);
    return result;
}

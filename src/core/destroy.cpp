/*
 * destroy.cpp --
 *
 *	Object destruction. Deleting an object's public command runs its
 *	destructors, destroys what cannot outlive a class (mixin users,
 *	subclasses, instances), then deletes the namespace, whose deletion
 *	callback unhooks the object and releases its records. Deleting the
 *	namespace directly takes the same road the other way round: dependents
 *	are destroyed and the public command deleted too, so nothing is left
 *	pointing at a freed record.
 */

#include "kestrumInt.h"

/*
 * RunDestructors --
 *	Runs the destructor chain. Errors go to the background error handler;
 *	the interpreter's result and error state are put back afterwards.
 */

static void
RunDestructors(
    Tcl_Interp *interp,
    Object *oPtr)
{
    ObjectContext *ctxPtr = BuildObjectContext(oPtr->fPtr, oPtr, nullptr,
	    CTX_DESTRUCTOR, nullptr);

    if (ctxPtr == nullptr) {
	return;
    }
    ctxPtr->flags |= CTX_DESTRUCTOR;
    ctxPtr->skip = 0;
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    int result = RunObjectContextCall(interp, ctxPtr, 0, nullptr);
    if (result != TCL_OK) {
	Tcl_BackgroundException(interp, result);
    }
    (void) Tcl_RestoreInterpState(interp, state);
    ReleaseObjectContext(ctxPtr);
}

/*
 * RemoveCommandTrace --
 *	Takes this package's trace off an object's command that is being
 *	deleted, the way Tcl_UntraceCommand does but by token, so a hidden
 *	command is handled too. A rename trace that deleted the command may
 *	be walking the same trace list: moving its next-trace pointer past
 *	ours keeps Tcl from calling us again with a record that is freed by
 *	then. The name cached before that rename is dropped.
 */

static void
RemoveCommandTrace(
    Tcl_Interp *interp,
    Object *oPtr)
{
    Command *cmdPtr = reinterpret_cast<Command *>(oPtr->command);
    CommandTrace *prevPtr = nullptr;
    CommandTrace *tracePtr;
    bool skipped = false;

    if (cmdPtr == nullptr || !oPtr->commandTraced) {
	return;
    }
    for (tracePtr = cmdPtr->tracePtr; tracePtr != nullptr;
	    prevPtr = tracePtr, tracePtr = tracePtr->nextPtr) {
	if (tracePtr->traceProc == ObjectCommandTraced
		&& tracePtr->clientData == oPtr) {
	    break;
	}
    }
    if (tracePtr == nullptr) {
	return;
    }
    for (ActiveCommandTrace *activePtr =
	    reinterpret_cast<Interp *>(interp)->activeCmdTracePtr;
	    activePtr != nullptr; activePtr = activePtr->nextPtr) {
	if (activePtr->nextTracePtr == tracePtr) {
	    activePtr->nextTracePtr = activePtr->reverseScan ? prevPtr
		    : tracePtr->nextPtr;
	    skipped = true;
	}
    }
    if (skipped && oPtr->cachedNameObj != nullptr) {
	/* The skipped call may have been the rename that drops the name. */
	Tcl_DecrRefCount(oPtr->cachedNameObj);
	oPtr->cachedNameObj = nullptr;
    }
    if (prevPtr == nullptr) {
	cmdPtr->tracePtr = tracePtr->nextPtr;
    } else {
	prevPtr->nextPtr = tracePtr->nextPtr;
    }
    tracePtr->flags = 0;
    if (tracePtr->refCount-- <= 1) {
	Tcl_Free(reinterpret_cast<char *>(tracePtr));
    }
    oPtr->commandTraced = 0;
}

/*
 * ObjectCommandTraced --
 *	Trace on every object's public command: a rename drops the cached
 *	name; a deletion destroys the object.
 */

void
ObjectCommandTraced(
    ClientData clientData,
    Tcl_Interp *interp,
    const char *oldName,
    const char *newName,
    int flags)
{
    (void) oldName;
    (void) newName;
    Object *oPtr = static_cast<Object *>(clientData);

    if (flags & TCL_TRACE_RENAME) {
	if (oPtr->cachedNameObj != nullptr) {
	    Tcl_DecrRefCount(oPtr->cachedNameObj);
	    oPtr->cachedNameObj = nullptr;
	}
	return;
    }
    if (!(flags & TCL_TRACE_DESTROYED) && !(flags & TCL_TRACE_DELETE)) {
	return;
    }
    RemoveCommandTrace(interp, oPtr);
    if (oPtr->flags & OBJ_DELETED) {
	/*
	 * Teardown started elsewhere (the namespace was deleted directly) and
	 * is deleting the command as its last step.
	 */

	oPtr->command = nullptr;
	oPtr->commandTraced = 0;
	return;
    }

    /*
     * The class is held from the start: a destructor that deletes the
     * namespace tears the class down, and the record must outlive that.
     */

    ObjectHold hold(oPtr);
    Class *clsPtr = oPtr->classPtr;
    ClassHold classHold(clsPtr);
    oPtr->flags |= OBJ_DELETED;
    if (!Tcl_InterpDeleted(interp)) {
	RunDestructors(interp, oPtr);
    }
    if (clsPtr != nullptr && !(oPtr->flags & OBJ_TORN_DOWN)) {
	DestroyClassDependents(interp, oPtr);
    }

    /*
     * The command is gone once this trace returns; the namespace may live
     * on for a while if a call still runs in it.
     */

    if (oPtr->cachedNameObj == nullptr) {
	(void) GetObjectNameObj(interp, oPtr);
    }
    oPtr->command = nullptr;
    oPtr->commandTraced = 0;
    if (!(oPtr->flags & OBJ_TORN_DOWN)) {
	Tcl_DeleteNamespace(oPtr->namespacePtr);
    }
}

/*
 * DestroyDependentList --
 *	Detaches one membership list of a dying class and destroys each
 *	element that is not already being destroyed.
 */

static void
DestroyDependentClasses(
    Tcl_Interp *interp,
    GrowableList<Class *> &list)
{
    int n;
    Class **array = list.Detach(&n);

    for (int i = 0; i < n; i++) {
	PinClass(array[i]);
	PinObject(array[i]->thisObject);
    }
    for (int i = 0; i < n; i++) {
	Class *depPtr = array[i];
	Object *depObj = depPtr->thisObject;

	if (interp != nullptr && !(depPtr->flags & CLS_DELETED)
		&& !(depObj->flags & OBJ_DELETED) && depObj->command != nullptr) {
	    Tcl_DeleteCommandFromToken(interp, depObj->command);
	}
	UnpinObject(depObj);
	UnpinClass(depPtr);
    }
    KsFree(array);
}

static void
DestroyDependentObjects(
    Tcl_Interp *interp,
    GrowableList<Object *> &list)
{
    int n;
    Object **array = list.Detach(&n);

    for (int i = 0; i < n; i++) {
	PinObject(array[i]);
    }
    for (int i = 0; i < n; i++) {
	Object *depObj = array[i];

	if (interp != nullptr && !(depObj->flags & OBJ_DELETED)
		&& depObj->command != nullptr) {
	    Tcl_DeleteCommandFromToken(interp, depObj->command);
	}
	UnpinObject(depObj);
    }
    KsFree(array);
}

static void
ReleaseFilters(
    CountedArray<Tcl_Obj *> &filters)
{
    for (int i = 0; i < filters.num; i++) {
	Tcl_DecrRefCount(filters.list[i]);
    }
    filters.Free();
}

/*
 * DestroyClassDependents --
 *	Destroys (or, with a null interpreter, only detaches) every class that
 *	mixes the class in, every subclass and every instance; then drops the
 *	class's filters and metadata.
 */

void
DestroyClassDependents(
    Tcl_Interp *interp,
    Object *oPtr)
{
    Class *clsPtr = oPtr->classPtr;

    DestroyDependentClasses(interp, clsPtr->mixinUsers);
    DestroyDependentClasses(interp, clsPtr->subclasses);
    DestroyDependentObjects(interp, clsPtr->instances);
    ReleaseFilters(clsPtr->filters);
    if (clsPtr->metadata != nullptr) {
	Tcl_HashTable *tablePtr = clsPtr->metadata;

	clsPtr->metadata = nullptr;
	DeleteMetadataTable(tablePtr);
    }
}

static bool
HasDependents(
    const Class *clsPtr)
{
    return clsPtr->mixinUsers.num > 0 || clsPtr->subclasses.num > 0
	    || clsPtr->instances.num > 0;
}

/*
 * ReleaseMethodTable --
 *	Releases every method of a table and leaves the table empty but
 *	usable, so a call that still reaches the record finds nothing.
 */

static void
ReleaseMethodTable(
    Tcl_HashTable *tablePtr)
{
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	ReleaseMethod(static_cast<Method *>(Tcl_GetHashValue(hPtr)));
    }
    Tcl_DeleteHashTable(tablePtr);
    Tcl_InitObjHashTable(tablePtr);
}

static void
ReleaseChainCache(
    Tcl_HashTable *tablePtr)
{
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	ObjectContext *ctxPtr = static_cast<ObjectContext *>(
		Tcl_GetHashValue(hPtr));

	if (ctxPtr != nullptr) {
	    ReleaseObjectContext(ctxPtr);
	}
    }
    Tcl_DeleteHashTable(tablePtr);
    Tcl_InitObjHashTable(tablePtr);
}

/*
 * TearDownClass --
 *	Unhooks a dying class from its superclasses and mixins and releases
 *	its methods. The record is freed once no pin holds it.
 */

static void
TearDownClass(
    Class *clsPtr)
{
    /*
     * Chains cached anywhere may hold this class's methods: make them all
     * stale before the methods go.
     */

    clsPtr->thisObject->fPtr->epoch++;
    clsPtr->flags |= CLS_DELETED;	/* Before the metadata goes, so a
					 * value set meanwhile is not kept. */
    if (clsPtr->metadata != nullptr) {
	Tcl_HashTable *tablePtr = clsPtr->metadata;

	clsPtr->metadata = nullptr;
	DeleteMetadataTable(tablePtr);
    }
    ReleaseFilters(clsPtr->filters);
    SetDeclaredVariables(&clsPtr->declaredVars, nullptr);
    for (int i = 0; i < clsPtr->mixins.num; i++) {
	Class *mixinPtr = clsPtr->mixins.list[i];

	if (!(mixinPtr->flags & CLS_DELETED)) {
	    MixinUserListRemove(clsPtr, mixinPtr);
	}
    }
    UnpinClasses(clsPtr->mixins);
    clsPtr->mixins.Free();
    for (int i = 0; i < clsPtr->superclasses.num; i++) {
	Class *superPtr = clsPtr->superclasses.list[i];

	if (superPtr != nullptr && !(superPtr->flags & CLS_DELETED)) {
	    SubclassListRemove(clsPtr, superPtr);
	}
    }
    UnpinClasses(clsPtr->superclasses);
    clsPtr->superclasses.Free();
    clsPtr->subclasses.Free();
    clsPtr->instances.Free();
    clsPtr->mixinUsers.Free();
    clsPtr->ancestry.Free();
    ReleaseMethodTable(&clsPtr->classMethods);
    ReleaseMethod(clsPtr->constructor);
    clsPtr->constructor = nullptr;
    ReleaseMethod(clsPtr->destructor);
    clsPtr->destructor = nullptr;
    clsPtr->freePending = 1;
}

/*
 * ReleaseRootClass --
 *	The root class is never torn down with its object, because every
 *	class refers to it; this releases it when the interpreter goes.
 */

void
ReleaseRootClass(
    Class *clsPtr)
{
    if (clsPtr->freePending) {
	return;
    }
    TearDownClass(clsPtr);
    Tcl_DeleteHashTable(&clsPtr->classMethods);
    Tcl_InitObjHashTable(&clsPtr->classMethods);
}

/*
 * TearDownObject --
 *	Deletion callback of an object's namespace: unhooks the object from
 *	its class, mixins and dependents and releases its tables. The record
 *	is freed once no pin holds it.
 */

void
TearDownObject(
    ClientData clientData)
{
    Object *oPtr = static_cast<Object *>(clientData);
    Tcl_Interp *interp = oPtr->fPtr->interp;
    Class *clsPtr = oPtr->classPtr;

    ObjectHold hold(oPtr);
    ClassHold classHold(clsPtr);

    if (!(oPtr->flags & OBJ_DELETED)) {
	/*
	 * The namespace is being deleted directly. Nothing may be left that
	 * can still reach this object: its dependents are destroyed and its
	 * public command (with the trace) goes too.
	 */

	oPtr->flags |= OBJ_DELETED;
	(void) GetObjectNameObj(interp, oPtr);
	if (clsPtr != nullptr) {
	    DestroyClassDependents(interp, oPtr);
	}
	if (oPtr->command != nullptr) {
	    Tcl_DeleteCommandFromToken(interp, oPtr->command);
	    oPtr->command = nullptr;
	}
    } else if (clsPtr != nullptr && HasDependents(clsPtr)) {
	/*
	 * The command trace has not reached the dependents yet (a destructor
	 * deleted this namespace), or they joined after the trace had taken
	 * them: once the class is torn down they could not be reached any
	 * more, so they go now.
	 */

	DestroyClassDependents(interp, oPtr);
    }
    oPtr->epoch++;		/* Chains cached in values go stale. */

    if (oPtr->selfClass != nullptr) {
	InstanceListRemove(oPtr, oPtr->selfClass);
	SetObjectClass(oPtr, nullptr);
    }
    for (int i = 0; i < oPtr->mixins.num; i++) {
	InstanceListRemove(oPtr, oPtr->mixins.list[i]);
    }
    UnpinClasses(oPtr->mixins);
    oPtr->mixins.Free();
    ReleaseFilters(oPtr->filters);
    SetDeclaredVariables(&oPtr->declaredVars, nullptr);
    ReleaseMethodTable(&oPtr->methods);
    ReleaseChainCache(&oPtr->publicChainCache);
    ReleaseChainCache(&oPtr->privateChainCache);
    /*
     * The cached name stays until the record is freed, so a call still
     * running on the object reports it by the name it had.
     */

    if (oPtr->metadata != nullptr) {
	Tcl_HashTable *tablePtr = oPtr->metadata;

	oPtr->metadata = nullptr;
	DeleteMetadataTable(tablePtr);
    }
    if (clsPtr != nullptr && !(oPtr->flags & OBJ_ROOT)) {
	/*
	 * The class record goes with its last hold, which may be before the
	 * object's: the object no longer names it.
	 */

	TearDownClass(clsPtr);
	oPtr->classPtr = nullptr;
    }
    oPtr->flags |= OBJ_TORN_DOWN;
    oPtr->namespacePtr = nullptr;

    /* A my renamed out of the namespace survived it; it goes now. */
    if (oPtr->myCommand != nullptr) {
	Tcl_DeleteCommandFromToken(interp, oPtr->myCommand);
    }
}

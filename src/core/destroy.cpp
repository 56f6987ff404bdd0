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
 * InterpHold --
 *	Holds the interpreter, with Tcl_Preserve, from here to the end of the
 *	scope while teardown runs scripts that may delete it, where a hold is
 *	needed: only when no evaluation is active in the interpreter (teardown
 *	started from C). While one is, Tcl cannot free the interpreter before
 *	it ends: deleting an interpreter with an active evaluation and no hold
 *	on it makes Tcl panic, so whoever may delete it holds it already and
 *	a hold of ours would add nothing. Tcl_Preserve takes a lock that all
 *	threads share, which serialised destroying objects with destructors in
 *	different threads.
 */

class InterpHold {
public:
    /* NULL holds nothing. */
    explicit InterpHold(Tcl_Interp *interp) : interp_(nullptr) {
	if (interp != nullptr
		&& reinterpret_cast<Interp *>(interp)->numLevels == 0) {
	    interp_ = interp;
	    Tcl_Preserve(interp_);
	}
    }
    ~InterpHold() {
	if (interp_ != nullptr) {
	    Tcl_Release(interp_);
	}
    }
    InterpHold(const InterpHold &) = delete;
    InterpHold &operator=(const InterpHold &) = delete;
private:
    Tcl_Interp *interp_;	/* Held, or NULL. */
};

/*
 * RunDestructors --
 *	Runs the destructor chain. Errors go to the background error handler;
 *	the interpreter's result and error state are put back afterwards,
 *	except after a resource limit stopped the chain: its error is left in
 *	the result then.
 *	The chain comes from the superclass paths of the object's class only,
 *	and defining a destructor or changing superclasses advances the
 *	Foundation epoch, so a class whose path has none is remembered as such
 *	for that epoch and its instances skip building an empty chain.
 */

static void
RunDestructors(
    Tcl_Interp *interp,
    Object *oPtr)
{
    Foundation *fPtr = oPtr->fPtr;
    Class *clsPtr = oPtr->selfClass;

    if (clsPtr != nullptr && clsPtr->noDestructorEpoch == fPtr->epoch) {
	return;
    }
    ObjectContext *ctxPtr = BuildObjectContext(fPtr, oPtr, nullptr,
	    CTX_DESTRUCTOR, nullptr);

    if (ctxPtr == nullptr) {
	if (clsPtr != nullptr && clsPtr == oPtr->selfClass
		&& !(oPtr->flags & OBJ_TORN_DOWN)) {
	    clsPtr->noDestructorEpoch = fPtr->epoch;
	}
	return;
    }
    ctxPtr->flags |= CTX_DESTRUCTOR;
    ctxPtr->skip = 0;
    {
	InterpHold interpHold(interp);
	Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
	int result = RunObjectContextCall(interp, ctxPtr, 0, nullptr);

	if (result != TCL_OK && Tcl_LimitExceeded(interp)) {
	    /*
	     * Stopped by a resource limit: no background handler could run
	     * until the master raises it, so the error stays in the result
	     * for the command that destroyed the object to report.
	     */

	    Tcl_DiscardInterpState(state);
	} else {
	    if (result != TCL_OK) {
		Tcl_BackgroundException(interp, result);
	    }
	    (void) Tcl_RestoreInterpState(interp, state);
	}
    }
    ReleaseObjectContext(ctxPtr);
}

/*
 * TeardownMayRunScripts --
 *	Whether destroying the object, once its destructors have run, may run
 *	scripts or extension code that could change the interpreter's result
 *	or delete the interpreter: a class's dependents, metadata release,
 *	methods of its own, traced variables or arrays in its namespace,
 *	commands or namespaces there beside my, or traces on my. A plain
 *	object's teardown runs none.
 */

/* The walk goes along the buckets: cheaper than a search for the few
 * variables an object has. */
static bool
HasTracedVariables(
    Namespace *nsPtr)
{
    const Tcl_HashTable *tablePtr = &nsPtr->varTable.table;

    if (tablePtr->numEntries == 0) {
	return false;
    }
    for (int i = 0; i < tablePtr->numBuckets; i++) {
	for (Tcl_HashEntry *hPtr = tablePtr->buckets[i]; hPtr != nullptr;
		hPtr = hPtr->nextPtr) {
	    Var *varPtr = EntryVar(hPtr);

	    /* An array's elements carry traces of their own. */
	    if (TclIsVarTraced(varPtr) || TclIsVarArray(varPtr)) {
		return true;
	    }
	}
    }
    return false;
}

static bool
TeardownMayRunScripts(
    Object *oPtr)
{
    if (oPtr->classPtr != nullptr || ObjectMetadata(oPtr) != nullptr
	    || ObjectMethodTable(oPtr) != nullptr) {
	return true;
    }
    if (oPtr->flags & OBJ_TORN_DOWN) {
	return false;
    }
    Namespace *nsPtr = reinterpret_cast<Namespace *>(oPtr->namespacePtr);

    if (HasTracedVariables(nsPtr)) {
	return true;
    }

    Command *myPtr = reinterpret_cast<Command *>(oPtr->myCommand);

    if (myPtr != nullptr && (myPtr->nsPtr != nsPtr
	    || myPtr->tracePtr != nullptr)) {
	return true;
    }
    return nsPtr->cmdTable.numEntries > (myPtr != nullptr ? 1 : 0)
	    || nsPtr->childTable.numEntries > 0;
}

/*
 * ReleasePlainVariables --
 *	Frees, just before an object's namespace is deleted, the variables
 *	there that nothing can see go: scalars that are not links and that
 *	nothing references beyond the namespace itself, in a namespace with no
 *	traced variable or array at all (whose unset traces could look at the
 *	others). Tcl frees such a variable the same way, but first makes its
 *	full name for the traces it does not have: most of what deleting an
 *	object's namespace cost. A namespace that a call still runs in is left
 *	alone: it lives on, with its variables, until that call returns.
 */

static void
ReleasePlainVariables(
    Tcl_Namespace *namespacePtr)
{
    Namespace *nsPtr = reinterpret_cast<Namespace *>(namespacePtr);
    Tcl_HashTable *tablePtr = &nsPtr->varTable.table;

    if (tablePtr->numEntries == 0 || nsPtr->activationCount > 0
	    || (nsPtr->flags & (NS_DYING | NS_KILLED | NS_DEAD))
	    || HasTracedVariables(nsPtr)) {
	return;
    }
    for (int i = 0; i < tablePtr->numBuckets; i++) {
	Tcl_HashEntry *hPtr = tablePtr->buckets[i];

	while (hPtr != nullptr) {
	    Tcl_HashEntry *nextPtr = hPtr->nextPtr;
	    Var *varPtr = EntryVar(hPtr);
	    /* The table's own reference, and the namespace's if declared. */
	    int ownRefs = TclIsVarNamespaceVar(varPtr) ? 2 : 1;

	    if (!(varPtr->flags & (VAR_LINK | VAR_TRACE_ACTIVE | VAR_DEAD_HASH))
		    && VarHashRefCount(varPtr) == ownRefs) {
		Tcl_Obj *valuePtr = varPtr->value.objPtr;

		/* Undefined, with only the table's reference left: deleting
		 * the entry frees the record. */
		varPtr->flags &= ~VAR_NAMESPACE_VAR;
		VarHashRefCount(varPtr) = 1;
		varPtr->value.objPtr = nullptr;
		Tcl_DeleteHashEntry(hPtr);
		if (valuePtr != nullptr) {
		    Tcl_DecrRefCount(valuePtr);
		}
	    }
	    hPtr = nextPtr;
	}
    }
}

/*
 * StateGuard --
 *	Where teardown may run scripts, holds the interpreter and its state
 *	from here to the end of the scope and puts the state back then: the
 *	command that destroyed the object returns what it would have without
 *	them. Only a resource limit's error, once a limit stopped one of them,
 *	is kept.
 */

class StateGuard {
public:
    StateGuard(Tcl_Interp *interp, bool needed)
	    : interp_(interp), hold_(needed ? interp : nullptr) {
	if (needed) {
	    state_ = Tcl_SaveInterpState(interp_, TCL_OK);
	}
    }
    ~StateGuard() {
	if (state_ == nullptr) {
	    return;
	}
	if (Tcl_LimitExceeded(interp_)) {
	    /* A limit stopped a script: its error is what to report. */
	    Tcl_DiscardInterpState(state_);
	} else {
	    (void) Tcl_RestoreInterpState(interp_, state_);
	}
    }
    StateGuard(const StateGuard &) = delete;
    StateGuard &operator=(const StateGuard &) = delete;
private:
    Tcl_Interp *interp_;
    InterpHold hold_;		/* Released after the state is put back. */
    Tcl_InterpState state_ = nullptr;
};

static int
GoneObjectCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const objv[])
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid command name \"%s\"",
	    TclGetString(objv[0])));
    Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "COMMAND",
	    TclGetString(objv[0]), NULL);
    return TCL_ERROR;
}

/*
 * DisarmCommand --
 *	Once the object is destroyed, its command may still be called: by
 *	name until Tcl has finished deleting it (the scripts its traces run),
 *	and through the old name by a rename trace even after that (Tcl clears
 *	only objProc, and calls nreProc). The record may be freed by then, so
 *	the command is left calling nothing of the object's, and is no object
 *	to name lookup.
 */

static void
DisarmCommand(
    Tcl_Command token,
    Object *oPtr)
{
    Command *cmdPtr = reinterpret_cast<Command *>(token);

    if (cmdPtr != nullptr && cmdPtr->objProc == PublicObjectCmd
	    && cmdPtr->objClientData == oPtr) {
	cmdPtr->objProc = GoneObjectCmd;
	cmdPtr->objClientData = nullptr;
	cmdPtr->nreProc = GoneObjectCmd;
    }
}

static void DeleteObjectNamespace(Object *oPtr);

/*
 * BeginDestruction --
 *	The first step of destroying an object: marks it, notes its name
 *	while the command still has it (a destructor may delete the namespace
 *	that holds the command, which then loses its name, and calls still
 *	running report the one it had) and runs its destructors. The caller
 *	holds the object and its class record: a destructor that deletes the
 *	namespace tears the class down.
 */

static void
BeginDestruction(
    Tcl_Interp *interp,
    Object *oPtr)
{
    oPtr->flags |= OBJ_DELETED;
    (void) GetObjectNameObj(interp, oPtr);
    if (!Tcl_InterpDeleted(interp)) {
	RunDestructors(interp, oPtr);
    }
}

/*
 * ObjectCommandDeleted --
 *	Delete procedure of every object's public command: deleting the
 *	command destroys the object. Tcl calls it after the command's delete
 *	traces, while the command still has its name.
 *
 * Side effects:
 *	Runs the destructors, destroys a class's dependents and deletes the
 *	namespace. The interpreter's state is put back afterwards wherever a
 *	script may have run.
 */

void
ObjectCommandDeleted(
    ClientData clientData)
{
    Object *oPtr = static_cast<Object *>(clientData);
    Tcl_Interp *interp = oPtr->fPtr->interp;
    Command *cmdPtr = reinterpret_cast<Command *>(oPtr->command);

    /*
     * Tcl can call a command's delete procedure a second time, once the
     * record is gone (a command with execution traces deleted while a
     * namespace teardown runs): this one is taken off as it runs.
     */

    if (cmdPtr != nullptr && cmdPtr->deleteProc == ObjectCommandDeleted
	    && cmdPtr->deleteData == oPtr) {
	cmdPtr->deleteProc = nullptr;
    }
    if (oPtr->flags & OBJ_DELETED) {
	/*
	 * Teardown started elsewhere (the namespace was deleted directly, or
	 * a walk over a dying class's dependents reached this class) and is
	 * deleting the command as its last step.
	 */

	DisarmCommand(oPtr->command, oPtr);
	oPtr->command = nullptr;
	return;
    }

    /*
     * The class is held from the start: a destructor that deletes the
     * namespace tears the class down, and the record must outlive that.
     */

    ObjectHold hold(oPtr);
    Class *clsPtr = oPtr->classPtr;
    ClassHold classHold(clsPtr);

    BeginDestruction(interp, oPtr);
    StateGuard guard(interp, TeardownMayRunScripts(oPtr));

    if (clsPtr != nullptr && !(oPtr->flags & OBJ_TORN_DOWN)) {
	DestroyClassDependents(interp, oPtr);
    }

    /*
     * The command is gone once this returns; the namespace may live on for
     * a while if a call still runs in it, and that call reports the name
     * the command has now.
     */

    (void) GetObjectNameObj(interp, oPtr);
    Tcl_Command command = oPtr->command;
    oPtr->command = nullptr;
    DeleteObjectNamespace(oPtr);
    DisarmCommand(command, oPtr);
}

/* Deletes an object's namespace unless teardown has already run. */
static void
DeleteObjectNamespace(
    Object *oPtr)
{
    if (!(oPtr->flags & OBJ_TORN_DOWN)) {
	ReleasePlainVariables(oPtr->namespacePtr);
	Tcl_DeleteNamespace(oPtr->namespacePtr);
    }
}

/*
 * TakeDeleteProcOff --
 *	For a public command that is half way through its deletion (a trace
 *	of a script's on it is running): Tcl ignores a second delete and calls
 *	the delete procedure once the traces return, when the object may be
 *	gone. Taking it off leaves the object's destruction to the caller.
 *
 * Results:
 *	Whether the command's deletion had begun.
 */

static bool
TakeDeleteProcOff(
    Object *oPtr)
{
    Command *cmdPtr = reinterpret_cast<Command *>(oPtr->command);

    if (cmdPtr == nullptr || !(cmdPtr->flags & CMD_IS_DELETED)) {
	return false;
    }
    if (cmdPtr->deleteProc == ObjectCommandDeleted
	    && cmdPtr->deleteData == oPtr) {
	cmdPtr->deleteProc = nullptr;
    }
    return true;
}


/*
 * DestroyDependent --
 *	Destroys an object that cannot outlive a dying class by deleting its
 *	public command. When that command's deletion has already begun (a
 *	trace of a script's on it is running and destroyed the class), the
 *	object is destroyed here instead, while its class can still run its
 *	destructors (see TakeDeleteProcOff).
 */

static void
DestroyDependent(
    Tcl_Interp *interp,
    Object *depObj)
{
    Tcl_Command command = depObj->command;

    if (TakeDeleteProcOff(depObj)) {
	ObjectCommandDeleted(depObj);
	DisarmCommand(command, depObj);
    } else {
	Tcl_DeleteCommandFromToken(interp, depObj->command);
    }
}

/* ---- The walk over a dying class's dependents ---------------------------- */

/*
 * A dying class's dependents (mixin users, subclasses, instances) are
 * destroyed by a walk over a stack of frames. Each frame is a class object
 * whose destructors have run; it detaches its dependent lists one at a
 * time, in that order, and destroys each member in turn. A member is
 * destroyed by deleting its command, and one that is a class starts a
 * walk of its own from its command's delete procedure, as long as fewer
 * than MAX_NESTED_WALKS walks are under way. Past that depth a class
 * member is reached by the walk itself: its destructors run, it gets a
 * frame above, and when that frame is done its namespace and then its
 * command are deleted. So a class graph of any depth goes without
 * exhausting the C stack, destructors run in depth-first order either
 * way, and every dying class keeps its name until its dependents are
 * gone; only the delete traces of a class reached past that depth run
 * once it is torn down rather than before its destructors.
 */

constexpr int MAX_NESTED_WALKS = 200;

enum class DependentStage { MixinUsers, Subclasses, Instances, Done };

struct DependentFrame {
    Object *oPtr;		/* The dying class object; pinned by the
				 * frame. */
    Class *clsPtr;		/* Its class record; pinned by the frame. */
    DependentStage stage;	/* The list being destroyed. */
    void **members;		/* That list, detached: Class * for the two
				 * class lists, Object * for the instances.
				 * Owned by the frame; each member not yet
				 * reached is pinned (a class with its
				 * object). */
    int numMembers;
    int next;			/* Index of the next member to reach. */
    bool finishes;		/* The walk deletes the namespace and the
				 * command once the frame is done: the class
				 * was reached by the walk. The first
				 * frame's caller deletes its own. */
};

struct DependentWalk {
    DependentFrame *frames;	/* The stack, owned by the walk. */
    int numFrames;
    int size;
    DependentWalk *outer;	/* The walk this one interrupted, restored
				 * when it ends. */
    int depth;			/* Walks under way, this one included. */
};

/* Pushes a frame for a class object whose destructors have run. */
static void
PushDependentFrame(
    DependentWalk *walkPtr,
    Object *oPtr,
    bool finishes)
{
    if (walkPtr->numFrames == walkPtr->size) {
	int newSize = walkPtr->size ? 2 * walkPtr->size : 16;

	walkPtr->frames = static_cast<DependentFrame *>(KsRealloc(
		walkPtr->frames, sizeof(DependentFrame) * walkPtr->size,
		sizeof(DependentFrame) * newSize));
	walkPtr->size = newSize;
    }
    DependentFrame *framePtr = &walkPtr->frames[walkPtr->numFrames++];

    *framePtr = DependentFrame{oPtr, oPtr->classPtr,
	    DependentStage::MixinUsers, nullptr, 0, 0, finishes};
    PinObject(oPtr);
    PinClass(framePtr->clsPtr);
}

/* Detaches the list of the frame's stage and pins its members. */
static void
DetachStage(
    DependentFrame *framePtr)
{
    Class *clsPtr = framePtr->clsPtr;

    framePtr->next = 0;
    if (framePtr->stage == DependentStage::Instances) {
	Object **array = clsPtr->instances.Detach(&framePtr->numMembers);

	for (int i = 0; i < framePtr->numMembers; i++) {
	    PinObject(array[i]);
	}
	framePtr->members = reinterpret_cast<void **>(array);
	return;
    }
    MemberList<Class *> &list = framePtr->stage == DependentStage::MixinUsers
	    ? clsPtr->mixinUsers : clsPtr->subclasses;
    Class **array = list.Detach(&framePtr->numMembers);

    for (int i = 0; i < framePtr->numMembers; i++) {
	PinClass(array[i]);
	PinObject(array[i]->thisObject);
    }
    framePtr->members = reinterpret_cast<void **>(array);
}

/* Lets go of the pins the frame holds on one member. */
static void
UnpinMember(
    const DependentFrame *framePtr,
    void *member)
{
    if (framePtr->stage == DependentStage::Instances) {
	UnpinObject(static_cast<Object *>(member));
    } else {
	Class *depPtr = static_cast<Class *>(member);
	Object *depObj = depPtr->thisObject;

	UnpinObject(depObj);
	UnpinClass(depPtr);
    }
}

/*
 * NextDependent --
 *	The next member of the frame that is still to be destroyed, moving
 *	through the stages as each list runs out.
 *
 * Results:
 *	The member, whose pins pass to the caller; NULL once the frame's
 *	lists are all done.
 */

static void *
NextDependent(
    Tcl_Interp *interp,
    DependentFrame *framePtr)
{
    while (framePtr->stage != DependentStage::Done) {
	if (framePtr->members == nullptr) {
	    DetachStage(framePtr);
	}
	while (framePtr->next < framePtr->numMembers) {
	    void *member = framePtr->members[framePtr->next++];
	    bool isClass = framePtr->stage != DependentStage::Instances;
	    Object *depObj = isClass ? static_cast<Class *>(member)->thisObject
		    : static_cast<Object *>(member);

	    if (interp != nullptr && !(depObj->flags & OBJ_DELETED)
		    && depObj->command != nullptr && !(isClass
		    && (static_cast<Class *>(member)->flags & CLS_DELETED))) {
		return member;
	    }
	    UnpinMember(framePtr, member);
	}
	KsFree(framePtr->members);
	framePtr->members = nullptr;
	framePtr->stage = static_cast<DependentStage>(
		static_cast<int>(framePtr->stage) + 1);
    }
    return nullptr;
}

static void ReleaseFilters(CountedArray<Tcl_Obj *> &filters);

/*
 * FinishReachedClass --
 *	The last steps of destroying a class object that the walk reached
 *	itself: its namespace goes while the command still has its name, then
 *	the command, whose delete traces run now.
 */

static void
FinishReachedClass(
    Tcl_Interp *interp,
    Object *oPtr)
{
    (void) GetObjectNameObj(interp, oPtr);
    DeleteObjectNamespace(oPtr);
    if (oPtr->command != nullptr) {
	Tcl_DeleteCommandFromToken(interp, oPtr->command);
    }
}

/*
 * ReachDeepClass --
 *	Destroys a class member of a walk as deep as walks may nest without
 *	deleting its command yet: its destructors run and it gets a frame (or,
 *	when a destructor has torn it down already, is finished at once).
 *
 * Results:
 *	Whether the walk reached it; not when its command's deletion has
 *	begun, which then must finish it (see DestroyDependent).
 */

static bool
ReachDeepClass(
    Tcl_Interp *interp,
    DependentWalk *walkPtr,
    Object *depObj)
{
    Command *cmdPtr = reinterpret_cast<Command *>(depObj->command);

    if (walkPtr->depth < MAX_NESTED_WALKS || (cmdPtr->flags & CMD_IS_DELETED)) {
	return false;
    }
    BeginDestruction(interp, depObj);
    if (depObj->classPtr != nullptr && !(depObj->flags & OBJ_TORN_DOWN)) {
	PushDependentFrame(walkPtr, depObj, true);
    } else {
	FinishReachedClass(interp, depObj);
    }
    return true;
}

/*
 * FinishFrame --
 *	Pops the top frame, whose dependents are all destroyed: drops the
 *	class's filters and metadata and, for a class the walk reached,
 *	deletes its namespace.
 */

static void
FinishFrame(
    Tcl_Interp *interp,
    DependentWalk *walkPtr)
{
    DependentFrame frame = walkPtr->frames[--walkPtr->numFrames];
    Class *clsPtr = frame.clsPtr;

    ReleaseFilters(clsPtr->filters);
    if (clsPtr->metadata != nullptr) {
	Tcl_HashTable *tablePtr = clsPtr->metadata;

	clsPtr->metadata = nullptr;
	DeleteMetadataTable(tablePtr);
    }
    if (frame.finishes) {
	FinishReachedClass(interp, frame.oPtr);
    }
    UnpinClass(clsPtr);
    UnpinObject(frame.oPtr);
}

/*
 * DestroyClassDependents --
 *	Destroys (or, with a null interpreter, only detaches) every class that
 *	mixes the class in, every subclass and every instance, and theirs in
 *	turn; then drops the class's filters and metadata.
 */

void
DestroyClassDependents(
    Tcl_Interp *interp,
    Object *oPtr)
{
    Foundation *fPtr = oPtr->fPtr;
    DependentWalk *outerPtr = fPtr->dependentWalk;
    DependentWalk walk = {nullptr, 0, 0, outerPtr,
	    outerPtr != nullptr ? outerPtr->depth + 1 : 1};

    fPtr->dependentWalk = &walk;
    PushDependentFrame(&walk, oPtr, false);
    while (walk.numFrames > 0) {
	DependentFrame *topPtr = &walk.frames[walk.numFrames - 1];
	void *member = NextDependent(interp, topPtr);

	if (member == nullptr) {
	    FinishFrame(interp, &walk);
	    continue;
	}
	DependentStage stage = topPtr->stage;
	DependentFrame owner = *topPtr;	/* The pins' owner, for unpinning
					 * once frames above have moved the
					 * stack. */

	if (stage == DependentStage::Instances) {
	    DestroyDependent(interp, static_cast<Object *>(member));
	} else {
	    Object *depObj = static_cast<Class *>(member)->thisObject;

	    if (!ReachDeepClass(interp, &walk, depObj)) {
		DestroyDependent(interp, depObj);
	    }
	}
	UnpinMember(&owner, member);
    }
    fPtr->dependentWalk = walk.outer;
    KsFree(walk.frames);
}

/*
 * LeaveMemberLists --
 *	Takes a record that is being torn down out of every member list that
 *	still holds it. Teardown leaves the lists of dying classes alone; one
 *	that took the record in after it had let go of its members would
 *	otherwise keep a pointer to a freed record.
 */

template<typename T>
static void
LeaveMemberLists(
    T element)
{
    LeaveEveryList(element);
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

/* Releases the chains of a cache that has left its record; the caller
 * frees the table. */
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
}

/*
 * ReleaseObjectTables --
 *	Releases the methods and cached chains of an object and frees their
 *	tables. Each table leaves the record before its entries are released,
 *	so a delete procedure that reaches the object finds no method, and
 *	one that makes a table again leaves it to FreeObjectRecord.
 */

void
ReleaseObjectTables(
    Object *oPtr)
{
    ObjectExtras *xPtr = oPtr->extras;

    if (Tcl_HashTable *tablePtr = ObjectMethodTable(oPtr)) {
	xPtr->methods = nullptr;
	ReleaseMethodTable(tablePtr);
	FreeObjHashTable(tablePtr);
    }
    Tcl_HashTable *noCache = nullptr;
    Tcl_HashTable **caches[] = {&oPtr->publicChainCache,
	    &oPtr->privateChainCache,
	    xPtr ? &xPtr->declarerChainCache : &noCache};
    for (Tcl_HashTable **cachePtrPtr : caches) {
	if (Tcl_HashTable *tablePtr = *cachePtrPtr) {
	    *cachePtrPtr = nullptr;
	    ReleaseChainCache(tablePtr);
	    FreeObjHashTable(tablePtr);
	}
    }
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
    SetDeclaredVariables(&clsPtr->privateVars, nullptr);
    SetDeclaredVariables(&clsPtr->commonVars, nullptr);
    FreeDeclarations(&clsPtr->declarations);
    FreePropertySet(&clsPtr->instanceProperties);

    /*
     * Out of its mixins' lists of users and its superclasses' subclass
     * lists (and any other that took it in) in one pass, before the pins
     * that keep those classes readable go.
     */

    LeaveMemberLists(clsPtr);
    UnpinClasses(clsPtr->mixins);
    clsPtr->mixins.Free();
    UnpinClasses(clsPtr->superclasses);
    clsPtr->superclasses.Free();
    clsPtr->subclasses.Free();
    clsPtr->instances.Free();
    clsPtr->mixinUsers.Free();
    clsPtr->ancestry.Free();
    ReleaseMethodTable(&clsPtr->classMethods);
    if (Tcl_HashTable *typeMethods = clsPtr->typeMethods) {
	clsPtr->typeMethods = nullptr;
	ReleaseMethodTable(typeMethods);
	FreeObjHashTable(typeMethods);
    }
    if (Object *instPtr = clsPtr->singletonInstance) {
	clsPtr->singletonInstance = nullptr;
	UnpinObject(instPtr);
    }
    ReleaseMethod(clsPtr->constructor);
    clsPtr->constructor = nullptr;
    if (clsPtr->constructorChain != nullptr) {
	ReleaseObjectContext(clsPtr->constructorChain);
	clsPtr->constructorChain = nullptr;
    }
    ReleaseSharedChains(clsPtr);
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

    ForgetDyingLookupNamespace(interp);
    ObjectHold hold(oPtr);
    ClassHold classHold(clsPtr);
    StateGuard guard(interp, !(oPtr->flags & OBJ_DELETED)
	    && TeardownMayRunScripts(oPtr));

    if (!(oPtr->flags & OBJ_DELETED)) {
	/*
	 * The namespace is being deleted directly. Nothing may be left that
	 * can still reach this object: its dependents are destroyed and its
	 * public command goes too.
	 */

	oPtr->flags |= OBJ_DELETED;
	(void) GetObjectNameObj(interp, oPtr);
	if (clsPtr != nullptr) {
	    DestroyClassDependents(interp, oPtr);
	}
	if (oPtr->command != nullptr) {
	    /*
	     * The command may be half way through its own deletion (a trace
	     * of a script's deleted this namespace): Tcl then ignores the
	     * delete here and calls the delete procedure once this returns,
	     * when the record may be freed. It is taken off first.
	     */

	    if (TakeDeleteProcOff(oPtr)) {
		DisarmCommand(oPtr->command, oPtr);
	    }
	    Tcl_DeleteCommandFromToken(interp, oPtr->command);
	    oPtr->command = nullptr;
	}
    } else if (clsPtr != nullptr && HasDependents(clsPtr)) {
	/*
	 * The command's deletion has not reached the dependents yet (a
	 * destructor deleted this namespace), or they joined after it had
	 * taken them: once the class is torn down they could not be reached any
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
    LeaveMemberLists(oPtr);
    if (ObjectExtras *xPtr = oPtr->extras) {
	ReleaseFilters(xPtr->filters);
	SetDeclaredVariables(&xPtr->privateVars, nullptr);
	FreeDeclarations(&xPtr->declarations);
    }
    SetDeclaredVariables(&oPtr->declaredVars, nullptr);
    if (oPtr->flags & OBJ_CALLBACK_TARGET) {
	ForgetCallbackTarget(oPtr);
    }
    ReleaseObjectTables(oPtr);
    /*
     * The cached name stays until the record is freed, so a call still
     * running on the object reports it by the name it had.
     */

    if (Tcl_HashTable *tablePtr = ObjectMetadata(oPtr)) {
	oPtr->extras->metadata = nullptr;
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

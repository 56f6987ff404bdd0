/*
 * create.cpp --
 *
 *	Instance creation: Tcl_NewObjectInstance makes the object, gives it its
 *	class and final name, turns it into a class when its class is a class
 *	of classes, and runs the constructor chain. KestrumIsReachable is the
 *	inheritance test, through superclasses and class-level mixins.
 */

#include "kestrumInt.h"

/*
 * RequestedFullName --
 *	The fully qualified command name that a creation asking for nameStr
 *	gives its object: nameStr as it stands when qualified, else in the
 *	current namespace.
 *
 * Results:
 *	false, with nothing in the string, when nameStr names no namespace
 *	that exists (*unknownNsPtr, when given, is then set) or has an empty
 *	last part; the caller frees the string either way.
 */

static bool
RequestedFullName(
    Tcl_Interp *interp,
    const char *nameStr,
    Tcl_DString *wantedPtr,
    bool *unknownNsPtr = nullptr)
{
    Namespace *nsPtr, *dummy1Ptr, *dummy2Ptr;
    const char *simpleName;

    Tcl_DStringInit(wantedPtr);
    TclGetNamespaceForQualName(interp, nameStr, nullptr, TCL_NAMESPACE_ONLY,
	    &nsPtr, &dummy1Ptr, &dummy2Ptr, &simpleName);
    if (unknownNsPtr != nullptr) {
	*unknownNsPtr = (nsPtr == nullptr);
    }
    if (nsPtr == nullptr || simpleName == nullptr || simpleName[0] == '\0') {
	return false;
    }
    Tcl_DStringAppend(wantedPtr, nsPtr->fullName, -1);
    if (nsPtr->parentPtr != nullptr) {
	Tcl_DStringAppend(wantedPtr, "::", 2);
    }
    Tcl_DStringAppend(wantedPtr, simpleName, -1);
    return true;
}

/* Leaves "can't create object "NAME": unknown namespace" in the
 * interpreter. */
static void
SetUnknownNamespaceError(
    Tcl_Interp *interp,
    const char *nameStr)
{
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "can't create object \"", nameStr,
	    "\": unknown namespace", NULL);
    Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "NAMESPACE", nameStr, NULL);
}

/*
 * RefuseUnknownNamespace --
 *	A requested name whose namespace part names no namespace is refused
 *	before anything is made, so no constructor or destructor runs.
 *
 * Results:
 *	true, with the message in the interpreter, when it is refused.
 */

static bool
RefuseUnknownNamespace(
    Tcl_Interp *interp,
    const char *nameStr)
{
    Namespace *nsPtr, *dummy1Ptr, *dummy2Ptr;
    const char *simpleName;

    if (nameStr == nullptr) {
	return false;
    }
    TclGetNamespaceForQualName(interp, nameStr, nullptr, TCL_NAMESPACE_ONLY,
	    &nsPtr, &dummy1Ptr, &dummy2Ptr, &simpleName);
    if (nsPtr != nullptr) {
	return false;
    }
    SetUnknownNamespaceError(interp, nameStr);
    return true;
}

/*
 * RenameToRequestedName --
 *	Gives the object's command the name that was asked for.
 *
 * Results:
 *	false when the rename failed, or when the name's namespace has gone
 *	since RefuseUnknownNamespace looked (a delete trace of the command
 *	that the new one replaced may delete it); the object is then
 *	destroyed and the interpreter holds the message.
 */

static bool
RenameToRequestedName(
    Tcl_Interp *interp,
    Object *oPtr,
    const char *nameStr)
{
    Tcl_Obj *currentName = Tcl_NewObj();
    Tcl_IncrRefCount(currentName);
    Tcl_GetCommandFullName(interp, oPtr->command, currentName);

    bool ok = true;
    bool unknownNs;
    Tcl_DString wanted;

    if (RequestedFullName(interp, nameStr, &wanted, &unknownNs)
	    && strcmp(Tcl_DStringValue(&wanted), TclGetString(currentName)) != 0
	    && TclRenameCommand(interp, TclGetString(currentName),
		    nameStr) != TCL_OK) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "can't create object \"", nameStr,
		"\": command already exists with that name", NULL);
	ok = false;
    } else if (unknownNs) {
	SetUnknownNamespaceError(interp, nameStr);
	ok = false;
    }
    Tcl_DStringFree(&wanted);
    Tcl_DecrRefCount(currentName);
    if (!ok) {
	Tcl_DeleteCommandFromToken(interp, oPtr->command);
    }
    return ok;
}

/* ---- Abstract and singleton classes --------------------------------------- */

/* What a creation is to do, once a class's kind has been looked at. */
enum class Admission {
    MAKE,			/* Make an instance. */
    EXISTING,			/* Hand back the singleton's instance. */
    REFUSED			/* Fail; the message is in the interpreter. */
};

/*
 * IsSingletonClass --
 *	Whether instances of the class are singletons: the class or a class
 *	on its superclass path was made one (each subclass then has its own).
 *
 * Results:
 *	true or false; nothing is changed but the class's cached ancestry.
 */

bool
IsSingletonClass(
    Class *clsPtr)
{
    Foundation *fPtr = clsPtr->thisObject->fPtr;

    if (!fPtr->singletonsDefined) {
	return false;
    }
    if (clsPtr->flags & CLS_SINGLETON) {
	return true;
    }
    ComputeAncestry(fPtr, clsPtr);
    for (int i = 0; i < clsPtr->ancestry.num; i++) {
	if (clsPtr->ancestry.list[i]->flags & CLS_SINGLETON) {
	    return true;
	}
    }
    return false;
}

/*
 * LiveSingletonInstance --
 *	The instance a singleton class made, while its destruction has not
 *	begun and it is still of that class; one that is dead, or that has
 *	been given another class since, is forgotten here.
 */

static Object *
LiveSingletonInstance(
    Class *clsPtr)
{
    Object *instPtr = clsPtr->singletonInstance;

    if (instPtr != nullptr
	    && ((instPtr->flags & (OBJ_DELETED | OBJ_TORN_DOWN))
		|| instPtr->selfClass != clsPtr)) {
	clsPtr->singletonInstance = nullptr;
	UnpinObject(instPtr);
	instPtr = nullptr;
    }
    return instPtr;
}

/* Appends "class "NAME"" for a class's message. */
static void
AppendClassWords(
    Tcl_Interp *interp,
    Class *clsPtr)
{
    Tcl_AppendResult(interp, "class \"",
	    TclGetString(GetObjectNameObj(interp, clsPtr->thisObject)), "\"",
	    NULL);
}

/*
 * AdmitCreation --
 *	The checks of a class's kind that every creation passes: an abstract
 *	class makes no instances (a copy of one made before it was marked
 *	still may); a singleton class that has its instance hands it back to
 *	new, and to create when the name asked for is that instance's, and
 *	refuses any other name and every copy.
 *
 * Results:
 *	What to do; for EXISTING, *existingPtr is the instance.
 */

static Admission
AdmitCreation(
    Tcl_Interp *interp,
    Class *clsPtr,
    const char *nameStr,
    bool forCopy,
    Object **existingPtr)
{
    if ((clsPtr->flags & CLS_ABSTRACT) && !forCopy) {
	AppendClassWords(interp, clsPtr);
	Tcl_AppendResult(interp, " is abstract", NULL);
	Tcl_SetErrorCode(interp, "KESTRUM", "ABSTRACT", NULL);
	return Admission::REFUSED;
    }
    if (!IsSingletonClass(clsPtr)) {
	return Admission::MAKE;
    }
    if (forCopy) {
	Tcl_AppendResult(interp, "cannot copy the instance of singleton ",
		NULL);
	AppendClassWords(interp, clsPtr);
	Tcl_SetErrorCode(interp, "KESTRUM", "SINGLETON", NULL);
	return Admission::REFUSED;
    }
    Object *instPtr = LiveSingletonInstance(clsPtr);

    if (instPtr == nullptr) {
	return Admission::MAKE;
    }
    Tcl_Obj *instNameObj = GetObjectNameObj(interp, instPtr);
    if (nameStr != nullptr) {
	Tcl_DString wanted;
	bool same = RequestedFullName(interp, nameStr, &wanted)
		&& strcmp(Tcl_DStringValue(&wanted),
			TclGetString(instNameObj)) == 0;

	Tcl_DStringFree(&wanted);
	if (!same) {
	    AppendClassWords(interp, clsPtr);
	    Tcl_AppendResult(interp, " already has its instance \"",
		    TclGetString(instNameObj), "\"", NULL);
	    Tcl_SetErrorCode(interp, "KESTRUM", "SINGLETON", NULL);
	    return Admission::REFUSED;
	}
    }
    *existingPtr = instPtr;
    return Admission::EXISTING;
}

/* Notes a singleton class's new instance, before its constructors run, so
 * that a creation they make hands it back rather than making another. */
static void
NoteSingletonInstance(
    Class *clsPtr,
    Object *oPtr)
{
    if (!IsSingletonClass(clsPtr) || (clsPtr->flags & CLS_DELETED)) {
	return;
    }
    if (Object *oldPtr = clsPtr->singletonInstance) {
	UnpinObject(oldPtr);
    }
    PinObject(oPtr);
    clsPtr->singletonInstance = oPtr;
}

/*
 * RefuseDyingClass --
 *	A class whose destruction has begun takes no new instances: one made
 *	from a destructor while the class's instances are being destroyed
 *	would outlive the class, with a class link to a dead record.
 *
 * Results:
 *	true, with "class \"<name>\" is being deleted" appended, when the
 *	class is dying.
 */

static bool
RefuseDyingClass(
    Tcl_Interp *interp,
    Class *clsPtr)
{
    if (!(clsPtr->flags & CLS_DELETED) && !(clsPtr->thisObject->flags
	    & (OBJ_DELETED | OBJ_TORN_DOWN))) {
	return false;
    }
    Tcl_AppendResult(interp, "class \"",
	    TclGetString(GetObjectNameObj(interp, clsPtr->thisObject)),
	    "\" is being deleted", NULL);
    return true;
}

/*
 * RefuseDeletedInterp --
 *	An interpreter marked deleted makes no commands (Tcl hands back no
 *	token), so it can take no objects either. Only C code gets here: a
 *	script can no longer run once its interpreter is marked deleted, but
 *	a method written in C may step on to create after a script it ran
 *	deleted the interpreter, and a client holding a preserved interpreter
 *	may call Tcl_NewObjectInstance on it.
 *
 * Results:
 *	true, with the error in the interpreter, when it is marked deleted.
 */

static bool
RefuseDeletedInterp(
    Tcl_Interp *interp)
{
    if (!Tcl_InterpDeleted(interp)) {
	return false;
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp,
	    "attempt to create an object in a deleted interpreter", NULL);
    Tcl_SetErrorCode(interp, "TCL", "IDELETE", NULL);
    return true;
}

/*
 * MakeInstance --
 *	Steps shared by every way of creating an instance: the checks of the
 *	class's kind, the record, its class, its final name, and its class
 *	record when its class is a class of classes.
 *
 * Results:
 *	The object, or NULL with a message in the interpreter when the class
 *	is dying, abstract or a singleton that refuses, the interpreter is
 *	marked deleted or the requested name is in no namespace (nothing was
 *	made), or after a name clash (the object is gone again). *existingPtr tells whether the object is a singleton
 *	class's instance made before, whose constructors are not to run again.
 */

static Object *
MakeInstance(
    Tcl_Interp *interp,
    Class *clsPtr,
    const char *nameStr,
    const char *nsNameStr,
    bool forCopy,
    bool *existingPtr)
{
    *existingPtr = false;
    if (RefuseDeletedInterp(interp) || RefuseDyingClass(interp, clsPtr)) {
	return nullptr;
    }
    Object *existing = nullptr;

    switch (AdmitCreation(interp, clsPtr, nameStr, forCopy, &existing)) {
    case Admission::REFUSED:
	return nullptr;
    case Admission::EXISTING:
	*existingPtr = true;
	return existing;
    case Admission::MAKE:
	break;
    }
    if (RefuseUnknownNamespace(interp, nameStr)) {
	return nullptr;
    }
    Foundation *fPtr = clsPtr->thisObject->fPtr;
    Object *oPtr = CreateObjectRecordIn(interp, fPtr, nullptr, nsNameStr);

    SetObjectClass(oPtr, clsPtr);
    InstanceListAdd(oPtr, clsPtr);
    oPtr->flags |= OBJ_CREATING;

    if (nameStr != nullptr) {
	ObjectHold hold(oPtr);

	if (!RenameToRequestedName(interp, oPtr, nameStr)) {
	    return nullptr;
	}
    }
    if (KestrumIsReachable(ToHandle(fPtr->classClass), ToHandle(clsPtr))) {
	CreateClassRecord(interp, oPtr, fPtr);
	SetObjectClass(oPtr, clsPtr);
	SubclassListAdd(oPtr->classPtr, fPtr->objectClass);
    }
    NoteSingletonInstance(clsPtr, oPtr);
    return oPtr;
}

/*
 * ConstructorOutcome --
 *	What a finished constructor chain (and the check of the required
 *	properties after it) leaves: TCL_OK with the interpreter
 *	state as before the call (or, without a saved state, an empty result
 *	and no return options, as after any command), or an error with the
 *	object destroyed.
 */

static int
ConstructorOutcome(
    Tcl_Interp *interp,
    Object *oPtr,
    Tcl_InterpState state,
    int result)
{
    oPtr->flags &= ~OBJ_CREATING;
    if (result != TCL_OK) {
	if (state != nullptr) {
	    Tcl_DiscardInterpState(state);
	}
	if (!(oPtr->flags & OBJ_DELETED) && oPtr->command != nullptr) {
	    Tcl_DeleteCommandFromToken(interp, oPtr->command);
	}
	return result;
    }
    if (oPtr->flags & OBJ_DELETED) {
	/*
	 * The constructor destroyed its own object: there is nothing to hand
	 * back that a caller could use.
	 */

	if (state != nullptr) {
	    Tcl_DiscardInterpState(state);
	}
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "object deleted in constructor", NULL);
	Tcl_SetErrorCode(interp, "KESTRUM", "OBJECT", "DELETED", NULL);
	return TCL_ERROR;
    }
    if (state != nullptr) {
	(void) Tcl_RestoreInterpState(interp, state);
    } else {
	Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

/*
 * StartProperties --
 *	The first step of creation for a class path with properties: the
 *	defaults, stored before any constructor runs.
 *
 * Results:
 *	The instance's property set (borrowed), or NULL when it has none.
 */

static PropertySet *
StartProperties(
    Tcl_Interp *interp,
    Object *oPtr)
{
    PropertySet *setPtr = ClassInstanceProperties(oPtr->selfClass);

    if (setPtr != nullptr) {
	StartPropertyValues(interp, oPtr, setPtr);
    }
    return setPtr;
}

/*
 * CreatedWithoutConstructor --
 *	The end of a creation that runs no constructor: with properties, the
 *	creation words are option pairs and required properties are checked.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the object destroyed.
 */

static int
CreatedWithoutConstructor(
    Tcl_Interp *interp,
    Object *oPtr,
    PropertySet *setPtr,
    int objc,
    Tcl_Obj *const *objv,
    int skip)
{
    if (setPtr == nullptr) {
	oPtr->flags &= ~OBJ_CREATING;
	return TCL_OK;
    }
    ObjectHold hold(oPtr);
    int result = FinishPropertyCreation(interp, oPtr, setPtr, objc, objv,
	    (skip < 0) ? 0 : (skip > objc) ? objc : skip, false);

    if (result != TCL_OK || (oPtr->flags & OBJ_DELETED)) {
	return ConstructorOutcome(interp, oPtr, nullptr, result);
    }
    oPtr->flags &= ~OBJ_CREATING;
    return TCL_OK;
}

/*
 * ConstructorChain --
 *	The constructor chain for a new instance. The chain comes from the
 *	superclass paths of the instance's class alone, and every definition
 *	that could change it advances the Foundation epoch, so the class keeps
 *	the chain it built for one instance (or that there is none) for that
 *	epoch, and later instances get a copy aimed at themselves instead of a
 *	chain built again.
 *
 * Results:
 *	A context with one reference for the caller, or NULL when no
 *	constructor runs.
 */

static ObjectContext *
ConstructorChain(
    Object *oPtr)
{
    Foundation *fPtr = oPtr->fPtr;
    Class *clsPtr = oPtr->selfClass;

    if (clsPtr->constructorEpoch == fPtr->epoch) {
	if (clsPtr->constructorChain == nullptr) {
	    return nullptr;
	}
	return CopyObjectContextFor(clsPtr->constructorChain, oPtr);
    }
    ObjectContext *ctxPtr = BuildObjectContext(fPtr, oPtr, nullptr,
	    CTX_CONSTRUCTOR, nullptr);

    /* A class no longer the instance's, or torn down, keeps nothing. */
    if (clsPtr != oPtr->selfClass || (clsPtr->flags & CLS_DELETED)) {
	return ctxPtr;
    }
    if (clsPtr->constructorChain != nullptr) {
	ReleaseObjectContext(clsPtr->constructorChain);
	clsPtr->constructorChain = nullptr;
    }
    if (ctxPtr != nullptr) {
	clsPtr->constructorChain = CopyObjectContext(ctxPtr);
    }
    clsPtr->constructorEpoch = fPtr->epoch;
    return ctxPtr;
}

/*
 * CheckRequiredAfterConstructors --
 *	Once the constructor chain has returned normally on a live object,
 *	its required properties must have values.
 *
 * Results:
 *	The chain's code, or TCL_ERROR with the message of the first missing
 *	value.
 */

static int
CheckRequiredAfterConstructors(
    Tcl_Interp *interp,
    Object *oPtr,
    int result)
{
    if (result != TCL_OK || (oPtr->flags & (OBJ_DELETED | OBJ_TORN_DOWN))) {
	return result;
    }
    return CheckRequiredProperties(interp, oPtr);
}

/*
 * Tcl_NewObjectInstance --
 *	Creates an instance of a class. Returns only when the constructors
 *	have finished.
 *
 * Results:
 *	The new object, or NULL with a message in the interpreter (a dying or
 *	abstract class, a singleton class that already has another instance,
 *	a name in no existing namespace, a name clash, a constructor failure,
 *	or a constructor that destroyed its own object). A singleton class's instance made before is handed
 *	back without running its constructors again.
 *
 * Side effects:
 *	Creates the object's namespace and commands, registers it with its
 *	class, and runs constructors (negative objc: none).
 */

static Tcl_Object
NewObjectInstance(
    Tcl_Interp *interp,
    Tcl_Class cls,
    const char *nameStr,
    const char *nsNameStr,
    int objc,
    Tcl_Obj *const *objv,
    int skip,
    bool forCopy)
{
    bool existing;
    Object *oPtr = MakeInstance(interp, ToClass(cls), nameStr, nsNameStr,
	    forCopy, &existing);

    if (oPtr == nullptr) {
	return nullptr;
    }
    if (existing) {
	return ToHandle(oPtr);
    }
    PropertySet *setPtr = StartProperties(interp, oPtr);

    if (objc < 0) {
	oPtr->flags &= ~OBJ_CREATING;
	return ToHandle(oPtr);
    }
    ObjectContext *ctxPtr = ConstructorChain(oPtr);
    if (ctxPtr == nullptr) {
	if (setPtr == nullptr) {
	    oPtr->flags &= ~OBJ_CREATING;
	    return ToHandle(oPtr);
	}
	Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);

	if (CreatedWithoutConstructor(interp, oPtr, setPtr, objc, objv, skip)
		!= TCL_OK) {
	    Tcl_DiscardInterpState(state);
	    return nullptr;
	}
	(void) Tcl_RestoreInterpState(interp, state);
	return ToHandle(oPtr);
    }

    ObjectHold hold(oPtr);
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    ctxPtr->flags |= CTX_CONSTRUCTOR;
    /* The constructors take their arguments from within the words. */
    ctxPtr->skip = (skip < 0) ? 0 : (skip > objc) ? objc : skip;
    int result = RunObjectContextCall(interp, ctxPtr, objc, objv);
    ReleaseObjectContext(ctxPtr);
    result = CheckRequiredAfterConstructors(interp, oPtr, result);
    result = ConstructorOutcome(interp, oPtr, state, result);
    return (result == TCL_OK) ? ToHandle(oPtr) : nullptr;
}

extern "C" Tcl_Object
Tcl_NewObjectInstance(
    Tcl_Interp *interp,
    Tcl_Class cls,
    const char *nameStr,
    const char *nsNameStr,
    int objc,
    Tcl_Obj *const *objv,
    int skip)
{
    return HandOut(ToObject(NewObjectInstance(interp, cls, nameStr, nsNameStr,
	    objc, objv, skip, false)));
}

/*
 * NewInstanceForCopy --
 *	The instance that a copy fills in: made without constructors, from an
 *	abstract class too, and never from a singleton class.
 *
 * Results:
 *	As Tcl_NewObjectInstance.
 */

Tcl_Object
NewInstanceForCopy(
    Tcl_Interp *interp,
    Tcl_Class cls,
    const char *nameStr,
    const char *nsNameStr)
{
    return NewObjectInstance(interp, cls, nameStr, nsNameStr, -1, nullptr,
	    -1, true);
}

static int
FinishNRConstruction(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    Object *oPtr = static_cast<Object *>(data[0]);
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(data[1]);

    UnpinChain(ctxPtr);
    ReleaseObjectContext(ctxPtr);
    result = CheckRequiredAfterConstructors(interp, oPtr, result);
    result = ConstructorOutcome(interp, oPtr, nullptr, result);
    if (result == TCL_OK) {
	Tcl_SetObjResult(interp, GetObjectNameObj(interp, oPtr));
    }
    UnpinObject(oPtr);
    return result;
}

/*
 * NRNewObjectInstance --
 *	Tcl_NewObjectInstance for the class methods, inside Tcl's
 *	non-recursive engine, so constructors run without nesting C frames
 *	(and may yield in a coroutine).
 *
 * Results:
 *	A Tcl code; on success the interpreter result is the object's name.
 *	The constructor's result and return options are dropped; nothing
 *	else of the interpreter's state is put back, as after any command
 *	(the C interface, which promises the result as it was, saves it).
 */

int
NRNewObjectInstance(
    Tcl_Interp *interp,
    Class *clsPtr,
    const char *nameStr,
    const char *nsNameStr,
    int objc,
    Tcl_Obj *const *objv,
    int skip)
{
    bool existing;
    Object *oPtr = MakeInstance(interp, clsPtr, nameStr, nsNameStr, false,
	    &existing);

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    if (existing) {
	Tcl_SetObjResult(interp, GetObjectNameObj(interp, oPtr));
	return TCL_OK;
    }
    PropertySet *setPtr = StartProperties(interp, oPtr);
    ObjectContext *ctxPtr = ConstructorChain(oPtr);
    if (ctxPtr == nullptr) {
	if (CreatedWithoutConstructor(interp, oPtr, setPtr, objc, objv, skip)
		!= TCL_OK) {
	    return TCL_ERROR;
	}
	Tcl_SetObjResult(interp, GetObjectNameObj(interp, oPtr));
	return TCL_OK;
    }

    PinObject(oPtr);
    ctxPtr->flags |= CTX_CONSTRUCTOR;
    ctxPtr->skip = (skip < 0) ? 0 : (skip > objc) ? objc : skip;
    PinChain(ctxPtr);
    Tcl_NRAddCallback(interp, FinishNRConstruction, oPtr, ctxPtr, nullptr,
	    nullptr);
    PushCommandBoundary(interp);	/* A tailcall ends the constructor. */
    return NRRunObjectContext(interp, ctxPtr, objc, objv);
}

/*
 * KestrumIsReachable --
 *	Whether targetPtr is startPtr or can be reached from it through
 *	superclasses and class-level mixins.
 *
 * Results:
 *	1 or 0. Class-level mixins may form cycles, and stacked diamonds would
 *	make a plain walk take exponential time: every class where the walk
 *	branches is marked when first entered and never searched again, so
 *	the walk ends on any graph, in time polynomial in its size.
 */

struct ReachWalk {
    Class *target;
    Class **visited;		/* Classes entered so far. */
    int numVisited;
    int size;
};

static bool
Visited(
    ReachWalk *walkPtr,
    Class *clsPtr)
{
    for (int i = 0; i < walkPtr->numVisited; i++) {
	if (walkPtr->visited[i] == clsPtr) {
	    return true;
	}
    }
    if (walkPtr->numVisited == walkPtr->size) {
	int newSize = walkPtr->size ? 2 * walkPtr->size : 16;

	walkPtr->visited = static_cast<Class **>(KsRealloc(walkPtr->visited,
		sizeof(Class *) * walkPtr->size, sizeof(Class *) * newSize));
	walkPtr->size = newSize;
    }
    walkPtr->visited[walkPtr->numVisited++] = clsPtr;
    return false;
}

static bool
Reach(
    ReachWalk *walkPtr,
    Class *clsPtr)
{
    for (;;) {
	if (clsPtr == walkPtr->target) {
	    return true;
	}
	if (clsPtr->superclasses.num == 1 && clsPtr->mixins.num == 0) {
	    clsPtr = clsPtr->superclasses.list[0];
	    continue;
	}
	if (clsPtr->superclasses.num + clsPtr->mixins.num == 0
		|| Visited(walkPtr, clsPtr)) {
	    return false;
	}
	for (int i = 0; i < clsPtr->superclasses.num; i++) {
	    if (Reach(walkPtr, clsPtr->superclasses.list[i])) {
		return true;
	    }
	}
	for (int i = 0; i < clsPtr->mixins.num; i++) {
	    if (Reach(walkPtr, clsPtr->mixins.list[i])) {
		return true;
	    }
	}
	return false;
    }
}

/*
 * NothingLeadsTo --
 *	Whether no class names the class as a superclass or class-level mixin,
 *	read from its subclass and mixin-user lists: then no walk from another
 *	class reaches it, and giving a class without subclasses a first
 *	superclass needs no walk up the new superclass's ancestry. The root
 *	class's subclass list leaves out the class of classes, and a dying
 *	class may have detached its lists while others still name it.
 */

static bool
NothingLeadsTo(
    const Class *clsPtr)
{
    const Object *oPtr = clsPtr->thisObject;

    return clsPtr->subclasses.num == 0 && clsPtr->mixinUsers.num == 0
	    && clsPtr != oPtr->fPtr->objectClass
	    && !(oPtr->flags & OBJ_DELETED) && !(clsPtr->flags & CLS_DELETED);
}

extern "C" int
KestrumIsReachable(
    Tcl_Class targetPtr,
    Tcl_Class startPtr)
{
    if (targetPtr != startPtr && NothingLeadsTo(ToClass(targetPtr))) {
	return 0;
    }
    ReachWalk walk = {ToClass(targetPtr), nullptr, 0, 0};
    bool found = Reach(&walk, ToClass(startPtr));

    KsFree(walk.visited);
    return found ? 1 : 0;
}

/*
 * records.cpp --
 *
 *	Object and class records: making an object (record, namespace, public
 *	and private commands, command trace), turning it into a class, its
 *	fully qualified name, the six membership-list operations, and the
 *	release of records once their last internal hold is gone.
 */

#include "kestrumInt.h"

static void NoteNameEpoch(Object *oPtr, Command *cmdPtr);

Foundation *
LookupFoundation(
    Tcl_Interp *interp)
{
    return static_cast<Foundation *>(
	    Tcl_GetAssocData(interp, FOUNDATION_KEY, nullptr));
}

/* ---- Membership lists -------------------------------------------------- */

void InstanceListAdd(Object *oPtr, Class *clsPtr) { clsPtr->instances.Add(oPtr); }
void InstanceListRemove(Object *oPtr, Class *clsPtr) { clsPtr->instances.Remove(oPtr); }
void SubclassListAdd(Class *subPtr, Class *clsPtr) { clsPtr->subclasses.Add(subPtr); }
void SubclassListRemove(Class *subPtr, Class *clsPtr) { clsPtr->subclasses.Remove(subPtr); }
void MixinUserListAdd(Class *userPtr, Class *clsPtr) { clsPtr->mixinUsers.Add(userPtr); }
void MixinUserListRemove(Class *userPtr, Class *clsPtr) { clsPtr->mixinUsers.Remove(userPtr); }
/*
 * SubclassListsLeave --
 *	Takes a class out of the subclass lists of the given superclasses
 *	(but not exceptPtr's), however many there are, in one pass over its
 *	links.
 */

void
SubclassListsLeave(
    Class *subPtr,
    const CountedArray<Class *> &supers,
    const Class *exceptPtr)
{
    if (supers.num == 1) {
	if (supers.list[0] != nullptr && supers.list[0] != exceptPtr) {
	    SubclassListRemove(subPtr, supers.list[0]);
	}
	return;
    }
    Tcl_HashTable lists;

    Tcl_InitHashTable(&lists, TCL_ONE_WORD_KEYS);
    for (int i = 0; i < supers.num; i++) {
	Class *superPtr = supers.list[i];
	int isNew;

	if (superPtr != nullptr && superPtr != exceptPtr) {
	    Tcl_CreateHashEntry(&lists, reinterpret_cast<char *>(
		    &superPtr->subclasses), &isNew);
	}
    }
    LeaveLists(subPtr, [&lists](const void *listPtr) {
	return Tcl_FindHashEntry(&lists, static_cast<const char *>(listPtr))
		!= nullptr;
    });
    Tcl_DeleteHashTable(&lists);
}

void InstanceListRemoveCopies(Object *oPtr, Class *clsPtr, int count) { clsPtr->instances.RemoveCopies(oPtr, count); }
void MixinUserListRemoveCopies(Class *userPtr, Class *clsPtr, int count) { clsPtr->mixinUsers.RemoveCopies(userPtr, count); }

/* ---- Tables made on first use ------------------------------------------- */

Tcl_HashTable *
NewObjHashTable()
{
    Tcl_HashTable *tablePtr = static_cast<Tcl_HashTable *>(
	    KsAllocExact(sizeof(Tcl_HashTable)));

    Tcl_InitObjHashTable(tablePtr);
    return tablePtr;
}

void
FreeObjHashTable(
    Tcl_HashTable *tablePtr)
{
    Tcl_DeleteHashTable(tablePtr);
    KsFreeExact(tablePtr);
}

/*
 * EmptyObjHashTable --
 *	One empty table for every reader whose object has none of its own.
 *	Lookups and walks only read a table, so it may be shared by every
 *	interpreter and thread; it is made once, under the guard C++ puts
 *	on a local static. Its address is fixed, so a test of whether a
 *	table is this one needs no call (IsEmptyObjHashTable).
 */

Tcl_HashTable emptyObjHashTable;

Tcl_HashTable *
EmptyObjHashTable()
{
    static Tcl_HashTable *emptyPtr = [] {
	Tcl_InitObjHashTable(&emptyObjHashTable);
	return &emptyObjHashTable;
    }();

    return emptyPtr;
}

/*
 * MakeObjectExtras --
 *	Gives an object that has none its (empty) extras.
 *	Results: the extras. Side effects: allocates them; they are freed
 *	with the object's record.
 */

const CountedArray<Tcl_Obj *> noFilters{};

ObjectExtras *
MakeObjectExtras(
    Object *oPtr)
{
    assert(oPtr->extras == nullptr);
    oPtr->extras = static_cast<ObjectExtras *>(
	    KsAllocExact(sizeof(ObjectExtras)));
    return oPtr->extras;
}

/* ---- Deferred release --------------------------------------------------- */

/*
 * FreeObjectRecord --
 *	Tcl_FreeProc of a torn-down object. A name may have been computed
 *	again after teardown (by a call still running on the object).
 */

static void
FreeObjectRecord(
    char *blockPtr)
{
    Object *oPtr = reinterpret_cast<Object *>(blockPtr);

    if (oPtr->cachedNameObj != nullptr) {
	Tcl_DecrRefCount(oPtr->cachedNameObj);
    }
    ReleaseObjectTables(oPtr);
    if (ObjectExtras *xPtr = oPtr->extras) {
	/* Teardown released the rest; nothing stores it afterwards. */
	assert(xPtr->filters.num == 0 && xPtr->metadata == nullptr
		&& xPtr->privateVars == nullptr
		&& xPtr->declarations == nullptr);
	oPtr->extras = nullptr;
	KsFreeExact(xPtr);
    }
    oPtr->filterEnvs.Free();
    assert(oPtr->links.Empty());
    oPtr->links.Free();
    KsFreeExact(oPtr);
}

/*
 * ObjectFreeWhenUnpinned --
 *	Frees a torn-down object whose last pin is gone. Only a record whose
 *	handle outside code has had can be held with Tcl_Preserve; it goes
 *	through Tcl_EventuallyFree, which waits for such holds. Any other is
 *	freed at once: Tcl_EventuallyFree takes a lock that every thread of
 *	the process shares, which would serialise destroying objects in
 *	different threads.
 */

void
ObjectFreeWhenUnpinned(
    Object *oPtr)
{
    assert(oPtr->pinCount == 0);
    if (oPtr->flags & OBJ_HANDED_OUT) {
	Tcl_EventuallyFree(oPtr, FreeObjectRecord);
    } else {
	FreeObjectRecord(reinterpret_cast<char *>(oPtr));
    }
}

Tcl_Object
HandOut(
    Object *oPtr)
{
    if (oPtr != nullptr) {
	oPtr->flags |= OBJ_HANDED_OUT;
    }
    return ToHandle(oPtr);
}

void
SetObjectClass(
    Object *oPtr,
    Class *clsPtr)
{
    Class *oldPtr = oPtr->selfClass;

    if (clsPtr != nullptr) {
	PinClass(clsPtr);
    }
    oPtr->selfClass = clsPtr;
    if (oldPtr != nullptr) {
	UnpinClass(oldPtr);
    }
}

void
PinClasses(
    const CountedArray<Class *> &array)
{
    for (int i = 0; i < array.num; i++) {
	if (array.list[i] != nullptr) {
	    PinClass(array.list[i]);
	}
    }
}

void
UnpinClasses(
    const CountedArray<Class *> &array)
{
    for (int i = 0; i < array.num; i++) {
	if (array.list[i] != nullptr) {
	    UnpinClass(array.list[i]);
	}
    }
}

void
ClassFreeWhenUnpinned(
    Class *clsPtr)
{
    assert(clsPtr->pinCount == 0);
    Object *oPtr = clsPtr->thisObject;

    Tcl_EventuallyFree(clsPtr, KsFreeProc);
    UnpinObject(oPtr);
}

#ifndef NDEBUG
bool
ObjectIsSane(
    const Object *oPtr)
{
    if (oPtr == nullptr || oPtr->pinCount < 0) {
	return false;
    }
    if (oPtr->classPtr && oPtr->classPtr->thisObject != oPtr) {
	return false;
    }
    if ((oPtr->mixins.num == 0) != (oPtr->mixins.list == nullptr)) {
	return false;
    }
    const CountedArray<Tcl_Obj *> &filters = ObjectFilters(oPtr);

    if ((filters.num == 0) != (filters.list == nullptr)) {
	return false;
    }
    if (ObjectPrivateVars(oPtr) != nullptr && oPtr->declaredVars == nullptr) {
	return false;
    }
    if (DeclaredPropertyCount(ObjectDeclarations(oPtr)) > 0
	    && oPtr->declaredVars == nullptr) {
	return false;			/* Its properties are bound. */
    }
    return true;
}

bool
ClassIsSane(
    const Class *clsPtr)
{
    if (clsPtr == nullptr || clsPtr->pinCount < 0) {
	return false;
    }
    if (!(clsPtr->flags & CLS_DELETED)
	    && clsPtr->thisObject->classPtr != clsPtr) {
	return false;
    }
    if (clsPtr->subclasses.num > clsPtr->subclasses.size
	    || clsPtr->instances.num > clsPtr->instances.size
	    || clsPtr->mixinUsers.num > clsPtr->mixinUsers.size) {
	return false;
    }
    if (clsPtr->privateVars != nullptr && clsPtr->declaredVars == nullptr) {
	return false;
    }
    if (DeclaredPropertyCount(clsPtr->declarations) > 0
	    && clsPtr->declaredVars == nullptr) {
	return false;
    }
    return true;
}
#endif

/* ---- Object records ----------------------------------------------------- */

/*
 * NextObjectNumber --
 *	Advances the automatic numbering by one, its decimal form too (a
 *	carry along the digits instead of a conversion per object).
 */

static int
NextObjectNumber(
    Foundation *fPtr)
{
    char *digits = fPtr->objectNumber;
    int i = fPtr->objectNumberLength - 1;

    while (i >= 0 && digits[i] == '9') {
	digits[i--] = '0';
    }
    if (i >= 0) {
	digits[i]++;
    } else {
	memmove(digits + 1, digits, fPtr->objectNumberLength + 1);
	digits[0] = '1';
	fPtr->objectNumberLength++;
    }
    return ++fPtr->objectCounter;
}

/*
 * MakeObjectNamespace --
 *	Gives the object its namespace: the one named, when that can be made,
 *	else the next free automatic name. Failures are not reported.
 */

static Tcl_Namespace *
MakeObjectNamespace(
    Tcl_Interp *interp,
    Foundation *fPtr,
    Object *oPtr,
    const char *nsNameStr)
{
    if (nsNameStr != nullptr) {
	Tcl_Namespace *nsPtr = Tcl_CreateNamespace(interp, nsNameStr, oPtr,
		TearDownObject);
	if (nsPtr != nullptr) {
	    oPtr->creationEpoch = NextObjectNumber(fPtr);
	    return nsPtr;
	}
	Tcl_ResetResult(interp);
    }

    /*
     * Automatic names are made in ::kestrum. While that namespace lives,
     * it is made the current one and the name given by its last part,
     * which spares Tcl walking the qualified name; the stretch runs no
     * script. Once it is gone (or going), the qualified name makes it
     * anew, as it always did.
     */

    Namespace *packagePtr = reinterpret_cast<Namespace *>(fPtr->packageNs);
    bool relative = packagePtr != nullptr
	    && !(packagePtr->flags & (NS_DYING | NS_KILLED | NS_DEAD));
    static const char prefix[] = "::kestrum::Obj";
    const size_t tailAt = sizeof("::kestrum::") - 1;
    char nameBuf[sizeof(prefix) + TCL_INTEGER_SPACE];
    Tcl_CallFrame frame;

    memcpy(nameBuf, prefix, sizeof(prefix) - 1);
    if (relative) {
	(void) Tcl_PushCallFrame(interp, &frame, fPtr->packageNs, 0);
    }
    Tcl_Namespace *nsPtr;
    for (;;) {
	int number = NextObjectNumber(fPtr);

	memcpy(nameBuf + sizeof(prefix) - 1, fPtr->objectNumber,
		fPtr->objectNumberLength + 1);
	nsPtr = Tcl_CreateNamespace(interp, relative ? nameBuf + tailAt
		: nameBuf, oPtr, TearDownObject);
	if (nsPtr != nullptr) {
	    oPtr->creationEpoch = number;
	    break;
	}
	Tcl_ResetResult(interp);
    }
    if (relative) {
	Tcl_PopCallFrame(interp);
    }
    return nsPtr;
}

/*
 * MyCommandDeleted --
 *	Delete procedure of an object's my command. A script may rename my out
 *	of the namespace, where it outlives the object's teardown (which then
 *	deletes it): the command holds the record, so a call that gets in
 *	before that finds a torn-down object, never a freed one.
 */

static void
MyCommandDeleted(
    ClientData clientData)
{
    Object *oPtr = static_cast<Object *>(clientData);

    oPtr->myCommand = nullptr;
    UnpinObject(oPtr);
}

/*
 * CreateObjectRecord --
 *	Makes an object: record, namespace, public command, "my" command and
 *	the trace on the public command.
 *
 * Results:
 *	The new object; never NULL.
 *
 * Side effects:
 *	Advances the Foundation's object counter; an existing command with the
 *	chosen name is replaced.
 */

Object *
CreateObjectRecord(
    Tcl_Interp *interp,
    const char *nameStr,
    const char *nsNameStr)
{
    return CreateObjectRecordIn(interp, LookupFoundation(interp), nameStr,
	    nsNameStr);
}

/*
 * SetPackagePath --
 *	Gives an object's namespace the command path through the package's
 *	namespaces, leaving out any that a script has deleted (NULL).
 */

static void
SetPackagePath(
    Object *oPtr,
    Tcl_Namespace *first,
    Tcl_Namespace *second)
{
    Tcl_Namespace *path[2];
    int n = 0;

    if (first != nullptr) {
	path[n++] = first;
    }
    if (second != nullptr) {
	path[n++] = second;
    }
    TclSetNsPath(reinterpret_cast<Namespace *>(oPtr->namespacePtr), n, path);
    if (second != nullptr) {
	KeepClassPathBehindSentinel(oPtr->fPtr, oPtr->namespacePtr);
    }
}

/*
 * SetBodyUnknownHandler --
 *	Makes ::kestrum::BodyUnknown the unknown handler of an object's new
 *	namespace, so that commands its methods name are also sought where
 *	the methods were written. The namespace is fresh and has no handler;
 *	the field is set as Tcl_SetNamespaceUnknownHandler would set it, at a
 *	fraction of the cost, and Tcl lets the reference go with the namespace.
 */

static void
SetBodyUnknownHandler(
    Object *oPtr,
    Foundation *fPtr)
{
    Namespace *nsPtr = reinterpret_cast<Namespace *>(oPtr->namespacePtr);

    assert(nsPtr->unknownHandlerPtr == nullptr);
    nsPtr->unknownHandlerPtr = fPtr->bodyUnknownHandler;
    Tcl_IncrRefCount(fPtr->bodyUnknownHandler);
}

/*
 * CreateObjectRecordIn --
 *	CreateObjectRecord with the Foundation given, for callers that have it
 *	from a class: the association may already have been removed by outside
 *	code while the package's objects live on.
 */

Object *
CreateObjectRecordIn(
    Tcl_Interp *interp,
    Foundation *fPtr,
    const char *nameStr,
    const char *nsNameStr)
{
    Object *oPtr = static_cast<Object *>(KsAllocExact(sizeof(Object)));

    oPtr->fPtr = fPtr;
    oPtr->uniqueId = TakeUniqueId(fPtr);
    oPtr->namespacePtr = MakeObjectNamespace(interp, fPtr, oPtr, nsNameStr);

    SetPackagePath(oPtr, fPtr->helpersNs, nullptr);
    SetBodyUnknownHandler(oPtr, fPtr);

    SetObjectClass(oPtr, fPtr->objectClass);

    /*
     * The public command's name: as given when fully qualified, relative to
     * the current namespace otherwise, or the namespace's own name.
     */

    const char *nsName = oPtr->namespacePtr->fullName;
    size_t nsLength = strlen(nsName);

    if (nameStr == nullptr) {
	Namespace *nsPtr = reinterpret_cast<Namespace *>(oPtr->namespacePtr);
	NamespacePathEntry *beforePtr = nullptr;
	bool cut = nsPtr->parentPtr != nullptr
		&& nsPtr->parentPtr == reinterpret_cast<Namespace *>(
		fPtr->packageNs) && CutClassPaths(fPtr, nsPtr->name, &beforePtr);

	oPtr->command = Tcl_NRCreateCommand(interp, nsName, PublicObjectCmd,
		PublicObjectNRCmd, oPtr, ObjectCommandDeleted);
	if (cut) {
	    UncutClassPaths(fPtr, beforePtr);
	}

	/* The name is the namespace's: noted now, as the caller asks next. */
	if (oPtr->command != nullptr) {
	    oPtr->cachedNameObj = Tcl_NewStringObj(nsName,
		    static_cast<int>(nsLength));
	    Tcl_IncrRefCount(oPtr->cachedNameObj);
	    NoteNameEpoch(oPtr, reinterpret_cast<Command *>(oPtr->command));
	}
    } else {
	Tcl_DString cmdName;

	Tcl_DStringInit(&cmdName);
	if (nameStr[0] != ':' || nameStr[1] != ':') {
	    Tcl_DStringAppend(&cmdName,
		    Tcl_GetCurrentNamespace(interp)->fullName, -1);
	    Tcl_DStringAppend(&cmdName, "::", 2);
	}
	Tcl_DStringAppend(&cmdName, nameStr, -1);
	oPtr->command = Tcl_NRCreateCommand(interp, Tcl_DStringValue(&cmdName),
		PublicObjectCmd, PublicObjectNRCmd, oPtr, ObjectCommandDeleted);
	Tcl_DStringFree(&cmdName);
    }

    /* The name of my: on the stack unless the namespace's is very long. */
    static const char mySuffix[] = "::my";
    char myBuf[128];
    char *myName = nsLength + sizeof(mySuffix) <= sizeof(myBuf) ? myBuf
	    : Tcl_Alloc(static_cast<unsigned>(nsLength + sizeof(mySuffix)));

    memcpy(myName, nsName, nsLength);
    memcpy(myName + nsLength, mySuffix, sizeof(mySuffix));
    PinObject(oPtr);		/* Held by my until MyCommandDeleted. */
    oPtr->myCommand = Tcl_NRCreateCommand(interp, myName, PrivateObjectCmd,
	    PrivateObjectNRCmd, oPtr, MyCommandDeleted);
    if (myName != myBuf) {
	Tcl_Free(myName);
    }

    assert(ObjectIsSane(oPtr));
    return oPtr;
}

/*
 * CreateClassRecord --
 *	Attaches a fresh Class to an object.
 *
 * Results:
 *	The new class, whose single superclass is the root class.
 *
 * Side effects:
 *	The object's class becomes the class of classes (callers may change it
 *	again) and its namespace path gains ::kestrum.
 */

Class *
CreateClassRecord(
    Tcl_Interp *interp,
    Object *oPtr,
    Foundation *fPtr)
{
    (void) interp;
    Class *clsPtr = KsNew<Class>();

    clsPtr->thisObject = oPtr;
    PinObject(oPtr);		/* The class keeps its object's record. */
    oPtr->classPtr = clsPtr;
    SetObjectClass(oPtr, fPtr->classClass);

    SetPackagePath(oPtr, fPtr->helpersNs, fPtr->packageNs);

    Class *root = fPtr->objectClass;
    clsPtr->superclasses.SetCopy(&root, 1);
    PinClasses(clsPtr->superclasses);
    clsPtr->ancestryEpoch = fPtr->epoch - 1;
    clsPtr->noDestructorEpoch = fPtr->epoch - 1;
    clsPtr->constructorEpoch = fPtr->epoch - 1;
    Tcl_InitObjHashTable(&clsPtr->classMethods);

    assert(ClassIsSane(clsPtr));
    return clsPtr;
}

/*
 * CommandName --
 *	The parts of what Tcl_GetCommandFullName appends to an empty value:
 *	the namespace's name, "::" unless that is the global namespace, and
 *	the command's own name. All empty for a NULL token or a command
 *	that no namespace holds any more.
 */

struct CommandName {
    const char *nsName, *sep, *name;
    size_t nsLen, sepLen, nameLen;

    size_t Length() const { return nsLen + sepLen + nameLen; }
};

static CommandName
CommandNameOf(
    Tcl_Interp *interp,
    Tcl_Command token)
{
    Command *cmdPtr = reinterpret_cast<Command *>(token);
    CommandName n = {"", "", "", 0, 0, 0};

    /*
     * A command that has lost its hash entry (a second delete while its
     * deletion runs) is in no namespace any more, and the one it names
     * may already be freed.
     */

    if (cmdPtr != nullptr && cmdPtr->hPtr != nullptr) {
	if (cmdPtr->nsPtr != nullptr) {
	    n.nsName = cmdPtr->nsPtr->fullName;
	    if (cmdPtr->nsPtr != reinterpret_cast<Interp *>(interp)->globalNsPtr) {
		n.sep = "::";
	    }
	}
	n.name = static_cast<const char *>(
		Tcl_GetHashKey(cmdPtr->hPtr->tablePtr, cmdPtr->hPtr));
    }
    n.nsLen = strlen(n.nsName);
    n.sepLen = strlen(n.sep);
    n.nameLen = strlen(n.name);
    return n;
}

/*
 * CommandFullName --
 *	The command's full name as a new value with no reference, its string
 *	made with one allocation and no internal representation (which
 *	Tcl_GetCommandFullName and Tcl_SetObjLength would each add).
 */

static Tcl_Obj *
CommandFullName(
    Tcl_Interp *interp,
    Tcl_Command token)
{
    CommandName n = CommandNameOf(interp, token);
    size_t length = n.Length();
    Tcl_Obj *nameObj = Tcl_NewObj();

    if (length > 0) {
	char *bytes = Tcl_Alloc(static_cast<unsigned>(length + 1));

	memcpy(bytes, n.nsName, n.nsLen);
	memcpy(bytes + n.nsLen, n.sep, n.sepLen);
	memcpy(bytes + n.nsLen + n.sepLen, n.name, n.nameLen);
	bytes[length] = '\0';
	nameObj->bytes = bytes;		/* Replaces the shared empty string. */
	nameObj->length = static_cast<int>(length);
    }
    return nameObj;
}

/*
 * NoteNameEpoch --
 *	Notes the command's epoch beside a name that has just been found or
 *	made current; nothing for a hidden command, whose entry is not in its
 *	namespace's table.
 */

static void
NoteNameEpoch(
    Object *oPtr,
    Command *cmdPtr)
{
    if (cmdPtr == nullptr || cmdPtr->hPtr == nullptr || cmdPtr->nsPtr == nullptr
	    || cmdPtr->hPtr->tablePtr != &cmdPtr->nsPtr->cmdTable) {
	oPtr->flags &= ~OBJ_NAME_NOTED;
	return;
    }
    oPtr->flags |= OBJ_NAME_NOTED;
    oPtr->nameEpoch = cmdPtr->cmdEpoch;
}

/*
 * IsCommandFullName --
 *	Whether the value holds the command's current full name. Walks the
 *	value's bytes along the three parts without measuring them first:
 *	this runs on every use of a cached name.
 */

static inline bool
SkipPart(
    const char *&p,
    const char *part)
{
    while (*part != '\0') {
	if (*p++ != *part++) {
	    return false;
	}
    }
    return true;
}

static bool
IsCommandFullName(
    Tcl_Interp *interp,
    Tcl_Command token,
    Tcl_Obj *nameObj)
{
    Command *cmdPtr = reinterpret_cast<Command *>(token);
    const char *p = nameObj->bytes;

    if (p == nullptr || cmdPtr->nsPtr == nullptr || cmdPtr->hPtr == nullptr) {
	return false;
    }
    if (!SkipPart(p, cmdPtr->nsPtr->fullName)
	    || (cmdPtr->nsPtr != reinterpret_cast<Interp *>(interp)->globalNsPtr
		    && !SkipPart(p, "::"))
	    || !SkipPart(p, static_cast<const char *>(Tcl_GetHashKey(
		    cmdPtr->hPtr->tablePtr, cmdPtr->hPtr)))) {
	return false;
    }
    return p == nameObj->bytes + nameObj->length;
}

/*
 * GetObjectNameObj --
 *	The fully qualified name of the object's public command.
 *
 * Results:
 *	A borrowed Tcl_Obj, cached in the record. No notice reaches the
 *	package when the command is renamed, hidden or exposed, so the cache
 *	is checked on every use. Tcl moves a command's cmdEpoch on every
 *	rename and hiding, after the rename traces, which run with the
 *	command marked CMD_TRACE_ACTIVE: outside traces, while the epoch is
 *	the one noted when the name last matched, the name is current.
 *	Exposing a hidden command moves no epoch, so nothing is noted while
 *	the command is hidden; any other case compares the name itself. Once
 *	the command is gone, or has lost its name to a second delete while
 *	its deletion runs, the last name stays, so a call still running
 *	reports the name it had.
 */

Tcl_Obj *
GetObjectNameObj(
    Tcl_Interp *interp,
    Object *oPtr)
{
    Command *cmdPtr = reinterpret_cast<Command *>(oPtr->command);

    if (oPtr->cachedNameObj != nullptr) {
	if (cmdPtr == nullptr || cmdPtr->hPtr == nullptr
		|| ((oPtr->flags & OBJ_NAME_NOTED)
		&& cmdPtr->cmdEpoch == oPtr->nameEpoch
		&& !(cmdPtr->flags & CMD_TRACE_ACTIVE))) {
	    return oPtr->cachedNameObj;
	}
	if (!IsCommandFullName(interp, oPtr->command, oPtr->cachedNameObj)) {
	    Tcl_DecrRefCount(oPtr->cachedNameObj);
	    oPtr->cachedNameObj = nullptr;
	}
    }
    if (oPtr->cachedNameObj == nullptr) {
	oPtr->cachedNameObj = CommandFullName(interp, oPtr->command);
	Tcl_IncrRefCount(oPtr->cachedNameObj);
    }
    NoteNameEpoch(oPtr, cmdPtr);
    return oPtr->cachedNameObj;
}

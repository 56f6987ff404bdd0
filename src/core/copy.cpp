/*
 * copy.cpp --
 *
 *	Copying objects and classes: ::kestrum::copy and Tcl_CopyObjectInstance.
 *	The copy is made by NewInstanceForCopy without running constructors,
 *	then given the source's methods, mixins, filters, flags and metadata
 *	and, for a class, its relations and class-level definitions. Methods
 *	and metadata are duplicated by their types' clone procedures; since
 *	those are outside code, every table is snapshotted before it is walked
 *	and the copy is abandoned if the source or the copy starts dying.
 */

#include "kestrumInt.h"

/* Object flags that describe one object's state, not its definition. */
constexpr int OBJ_NOT_COPIED =
	OBJ_DELETED | OBJ_ROOT | OBJ_IN_FILTER | OBJ_TORN_DOWN | OBJ_HANDED_OUT
	| OBJ_CREATING | OBJ_CALLBACK_TARGET;

static Tcl_Object CopyObjectInstance(Tcl_Interp *interp,
	Tcl_Object sourceObject, const char *targetName,
	const char *targetNamespaceName);

static const char MSG_BEING_DELETED[] =
	"may not copy an object that is being deleted";
static const char MSG_DELETED_WHILE_COPYING[] =
	"object deleted while it was being copied";
static const char MSG_COPY_NOT_CLASS[] =
	"may not copy a class whose class is not a class of classes";

/* ------------------------------------------------------------------------
 * Liveness
 * ------------------------------------------------------------------------ */

static inline bool
ObjectIsDying(
    const Object *oPtr)
{
    return (oPtr->flags & (OBJ_DELETED | OBJ_TORN_DOWN)) != 0;
}

/*
 * A class is dying from the moment its object's destruction begins, well
 * before CLS_DELETED is set: by then its dependent lists may already be
 * detached, so anything linked to it afterwards would be left behind.
 */

static inline bool
ClassIsDying(
    const Class *clsPtr)
{
    return (clsPtr->flags & CLS_DELETED) || ObjectIsDying(clsPtr->thisObject);
}

static bool
AnyClassDying(
    const CountedArray<Class *> &array)
{
    for (int i = 0; i < array.num; i++) {
	if (ClassIsDying(array.list[i])) {
	    return true;
	}
    }
    return false;
}

/*
 * SourceIsDying --
 *	Whether the object, or a class it is linked to, is being destroyed.
 *	An object linked to a dying class is that class's dependent and is
 *	about to be destroyed too.
 */

static bool
SourceIsDying(
    const Object *oPtr)
{
    if (ObjectIsDying(oPtr) || oPtr->selfClass == nullptr
	    || ClassIsDying(oPtr->selfClass) || AnyClassDying(oPtr->mixins)) {
	return true;
    }
    const Class *clsPtr = oPtr->classPtr;
    return clsPtr != nullptr && (AnyClassDying(clsPtr->superclasses)
	    || AnyClassDying(clsPtr->mixins));
}

/* ------------------------------------------------------------------------
 * Snapshots
 *
 * Clone procedures may run scripts that change the very tables being
 * copied, which would invalidate a running hash search. The entries are
 * therefore taken out first, each method pinned and each name held, and
 * handed back when the snapshot goes out of scope.
 * ------------------------------------------------------------------------ */

class MethodSnapshot {
public:
    explicit MethodSnapshot(Tcl_HashTable *tablePtr);
    ~MethodSnapshot();
    MethodSnapshot(const MethodSnapshot &) = delete;
    MethodSnapshot &operator=(const MethodSnapshot &) = delete;

    int Count() const { return num_; }
    Tcl_Obj *Name(int i) const { return names_[i]; }
    Method *At(int i) const { return methods_[i]; }

private:
    int num_;			/* Entries taken. */
    Tcl_Obj **names_;		/* The table keys; one reference each. */
    Method **methods_;		/* The methods; one pin each. */
};

MethodSnapshot::MethodSnapshot(
    Tcl_HashTable *tablePtr)
    : num_(0), names_(nullptr), methods_(nullptr)
{
    int size = tablePtr->numEntries;

    if (size == 0) {
	return;
    }
    names_ = static_cast<Tcl_Obj **>(KsAlloc(sizeof(Tcl_Obj *) * size));
    methods_ = static_cast<Method **>(KsAlloc(sizeof(Method *) * size));

    Tcl_HashSearch search;
    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	Tcl_Obj *nameObj = reinterpret_cast<Tcl_Obj *>(
		Tcl_GetHashKey(tablePtr, hPtr));
	Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));

	Tcl_IncrRefCount(nameObj);
	PinMethod(mPtr);
	names_[num_] = nameObj;
	methods_[num_] = mPtr;
	num_++;
    }
}

MethodSnapshot::~MethodSnapshot()
{
    for (int i = 0; i < num_; i++) {
	Tcl_DecrRefCount(names_[i]);
	UnpinMethod(methods_[i]);
    }
    KsFree(names_);
    KsFree(methods_);
}

/*
 * Metadata types are static records, so only the keys are taken; each
 * value is looked up again when its turn comes, since it may have been
 * replaced or removed meanwhile.
 */

class MetadataSnapshot {
public:
    explicit MetadataSnapshot(Tcl_HashTable *tablePtr);
    ~MetadataSnapshot() { KsFree(types_); }
    MetadataSnapshot(const MetadataSnapshot &) = delete;
    MetadataSnapshot &operator=(const MetadataSnapshot &) = delete;

    int Count() const { return num_; }
    const Tcl_ObjectMetadataType *At(int i) const { return types_[i]; }

private:
    int num_;
    const Tcl_ObjectMetadataType **types_;
};

MetadataSnapshot::MetadataSnapshot(
    Tcl_HashTable *tablePtr)
    : num_(0), types_(nullptr)
{
    if (tablePtr == nullptr || tablePtr->numEntries == 0) {
	return;
    }
    types_ = static_cast<const Tcl_ObjectMetadataType **>(
	    KsAlloc(sizeof(Tcl_ObjectMetadataType *) * tablePtr->numEntries));

    Tcl_HashSearch search;
    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	types_[num_++] = reinterpret_cast<const Tcl_ObjectMetadataType *>(
		Tcl_GetHashKey(tablePtr, hPtr));
    }
}

/* ------------------------------------------------------------------------
 * Method clones
 * ------------------------------------------------------------------------ */

/*
 * CloneImplementation --
 *	The client data for a copy of a method. A type without a clone
 *	procedure shares the word only when it has no delete procedure either
 *	(static client data, as the core methods' rows of a constant table);
 *	with a delete procedure, sharing would release one value twice, so
 *	such a method is left out of the copy, as a refused clone is.
 *
 * Results:
 *	false when the method is left out of the copy.
 */

static bool
CloneImplementation(
    const Method *srcPtr,
    ClientData *newDataPtr)
{
    const Tcl_MethodType *typePtr = srcPtr->type;

    *newDataPtr = nullptr;
    if (typePtr == nullptr) {
	return true;
    }
    if (typePtr->cloneProc == nullptr) {
	if (typePtr->deleteProc != nullptr) {
	    return false;
	}
	*newDataPtr = srcPtr->clientData;
	return true;
    }
    return typePtr->cloneProc(srcPtr->clientData, newDataPtr) == TCL_OK;
}

/*
 * DiscardClone --
 *	Releases client data that was cloned for a target that died during
 *	the clone procedure. Shared data belongs to the source and stays.
 */

static void
DiscardClone(
    const Method *srcPtr,
    ClientData newData)
{
    const Tcl_MethodType *typePtr = srcPtr->type;

    if (typePtr != nullptr && typePtr->cloneProc != nullptr
	    && typePtr->deleteProc != nullptr) {
	typePtr->deleteProc(newData);
    }
}

/*
 * CopyDefinitionNamespace --
 *	A copied method finds the commands its code names where the original
 *	does.
 */

static void
CopyDefinitionNamespace(
    Method *newPtr,
    const Method *srcPtr)
{
    if (newPtr == nullptr || srcPtr->definitionNs == nullptr) {
	return;
    }
    newPtr->definitionNs = srcPtr->definitionNs;
    Tcl_IncrRefCount(newPtr->definitionNs);
}

/*
 * CloneObjectMethod --
 *	Gives the target object a copy of a method under the given name (or
 *	none: the method is then only returned).
 *
 * Results:
 *	The new method, or NULL when the type's clone procedure refused or the
 *	target began dying meanwhile; nothing is reported.
 *
 * Side effects:
 *	Only the public and private bits of the source's flags are carried
 *	over. The target's epoch advances.
 */

Method *
CloneObjectMethod(
    Tcl_Interp *interp,
    Object *targetPtr,
    Method *srcPtr,
    Tcl_Obj *nameObj)
{
    ObjectHold targetHold(targetPtr);
    PinMethod(srcPtr);
    Method *newPtr = nullptr;
    ClientData newData;

    if (CloneImplementation(srcPtr, &newData)) {
	if (ObjectIsDying(targetPtr)) {
	    DiscardClone(srcPtr, newData);
	} else {
	    newPtr = ToMethod(Tcl_NewMethod(interp, ToHandle(targetPtr),
		    nameObj, srcPtr->flags & METHOD_PUBLIC, srcPtr->type,
		    newData));
	    if (srcPtr->flags & METHOD_PRIVATE) {
		newPtr->flags |= METHOD_PRIVATE;
		NoteHasPrivateMethods(newPtr);
	    }
	    CopyDefinitionNamespace(newPtr, srcPtr);
	}
    }
    UnpinMethod(srcPtr);
    return newPtr;
}

/*
 * CloneClassMethod --
 *	CloneObjectMethod for a method that a class gives its instances, or
 *	a type method (which stays one).
 *
 * Results:
 *	As CloneObjectMethod.
 *
 * Side effects:
 *	As CloneObjectMethod, but the global epoch advances.
 */

Method *
CloneClassMethod(
    Tcl_Interp *interp,
    Class *targetPtr,
    Method *srcPtr,
    Tcl_Obj *nameObj)
{
    ClassHold targetHold(targetPtr);
    PinMethod(srcPtr);
    Method *newPtr = nullptr;
    ClientData newData;

    if (CloneImplementation(srcPtr, &newData)) {
	if (ClassIsDying(targetPtr)) {
	    DiscardClone(srcPtr, newData);
	} else {
	    newPtr = ToMethod(Tcl_NewClassMethod(interp, ToHandle(targetPtr),
		    nameObj, srcPtr->flags & (METHOD_PUBLIC | METHOD_TYPE),
		    srcPtr->type, newData));
	    if (srcPtr->flags & METHOD_PRIVATE) {
		newPtr->flags |= METHOD_PRIVATE;
		NoteHasPrivateMethods(newPtr);
	    }
	    CopyDefinitionNamespace(newPtr, srcPtr);
	}
    }
    UnpinMethod(srcPtr);
    return newPtr;
}

/* ------------------------------------------------------------------------
 * Copying, step by step
 * ------------------------------------------------------------------------ */

/* What every step needs; both objects are pinned by the caller. */
struct CopyJob {
    Tcl_Interp *interp;
    Object *srcPtr;		/* The source. */
    Object *copyPtr;		/* The copy, made by Tcl_NewObjectInstance. */
    const char *failure;	/* Why the copy was abandoned, or NULL. */
};

/*
 * StillGoing --
 *	Checked after anything that may have run outside code: a copy whose
 *	source or self is being destroyed is abandoned.
 */

static bool
StillGoing(
    CopyJob *jobPtr)
{
    if (jobPtr->failure == nullptr && (ObjectIsDying(jobPtr->srcPtr)
	    || ObjectIsDying(jobPtr->copyPtr))) {
	jobPtr->failure = MSG_DELETED_WHILE_COPYING;
    }
    return jobPtr->failure == nullptr;
}

static void
CopyFilterNames(
    CountedArray<Tcl_Obj *> &to,
    const CountedArray<Tcl_Obj *> &from)
{
    for (int i = 0; i < to.num; i++) {
	Tcl_DecrRefCount(to.list[i]);
    }
    to.SetCopy(from.list, from.num);
    for (int i = 0; i < to.num; i++) {
	Tcl_IncrRefCount(to.list[i]);
    }
}

static bool
CopyObjectMethods(
    CopyJob *jobPtr)
{
    MethodSnapshot methods(ObjectMethodsToRead(jobPtr->srcPtr));

    for (int i = 0; i < methods.Count() && StillGoing(jobPtr); i++) {
	(void) CloneObjectMethod(jobPtr->interp, jobPtr->copyPtr,
		methods.At(i), methods.Name(i));
    }
    return StillGoing(jobPtr);
}

/*
 * CopyObjectMixins --
 *	The copy mixes in the same classes in the same order, and becomes an
 *	instance of each that is not its own class.
 */

static bool
CopyObjectMixins(
    CopyJob *jobPtr)
{
    Object *srcPtr = jobPtr->srcPtr, *copyPtr = jobPtr->copyPtr;

    if (AnyClassDying(srcPtr->mixins)) {
	jobPtr->failure = MSG_BEING_DELETED;
	return false;
    }
    for (int i = 0; i < copyPtr->mixins.num; i++) {
	if (copyPtr->mixins.list[i] != copyPtr->selfClass) {
	    InstanceListRemove(copyPtr, copyPtr->mixins.list[i]);
	}
    }
    UnpinClasses(copyPtr->mixins);
    copyPtr->mixins.SetCopy(srcPtr->mixins.list, srcPtr->mixins.num);
    PinClasses(copyPtr->mixins);
    for (int i = 0; i < copyPtr->mixins.num; i++) {
	if (copyPtr->mixins.list[i] != copyPtr->selfClass) {
	    InstanceListAdd(copyPtr, copyPtr->mixins.list[i]);
	}
    }
    copyPtr->epoch++;
    return true;
}

static bool
CopyObjectMetadata(
    CopyJob *jobPtr)
{
    MetadataSnapshot types(ObjectMetadata(jobPtr->srcPtr));

    for (int i = 0; i < types.Count() && StillGoing(jobPtr); i++) {
	const Tcl_ObjectMetadataType *typePtr = types.At(i);
	ClientData value = Tcl_ObjectGetMetadata(ToHandle(jobPtr->srcPtr),
		typePtr);

	if (value == nullptr || typePtr->cloneProc == nullptr) {
	    continue;
	}
	ClientData newValue = typePtr->cloneProc(value);
	if (newValue == nullptr) {
	    continue;
	}
	if (ObjectIsDying(jobPtr->copyPtr)) {
	    typePtr->deleteProc(newValue);
	} else {
	    Tcl_ObjectSetMetadata(ToHandle(jobPtr->copyPtr), typePtr,
		    newValue);
	}
    }
    return StillGoing(jobPtr);
}

/*
 * CopyObjectParts --
 *	Per-object methods, mixins, filters, declared variables and
 *	properties, flags, the values of the properties, and metadata, in that
 *	order.
 */

static bool
CopyObjectParts(
    CopyJob *jobPtr)
{
    Object *srcPtr = jobPtr->srcPtr, *copyPtr = jobPtr->copyPtr;

    if (!CopyObjectMethods(jobPtr) || !CopyObjectMixins(jobPtr)) {
	return false;
    }
    /* From a source without extras nothing is stored in them, so the copy
     * is given none; the steps run all the same, for the bindings. */
    ObjectExtras noneFrom{}, noneTo{};
    const ObjectExtras &from = srcPtr->extras ? *srcPtr->extras : noneFrom;
    ObjectExtras &to = (srcPtr->extras || copyPtr->extras)
	    ? *ObjectExtrasFor(copyPtr) : noneTo;

    CopyFilterNames(to.filters, from.filters);
    SetPrivateVariables(&to.privateVars, &copyPtr->declaredVars,
	    RedeclaredPrivatePairs(jobPtr->interp, copyPtr, from.privateVars));
    CopyDeclarations(&to.declarations, &copyPtr->declaredVars,
	    from.declarations, copyPtr, to.privateVars);
    assert(noneTo.filters.num == 0 && noneTo.privateVars == nullptr
	    && noneTo.declarations == nullptr);
    copyPtr->flags = (copyPtr->flags & OBJ_NOT_COPIED)
	    | (srcPtr->flags & ~OBJ_NOT_COPIED);
    copyPtr->epoch++;
    CopyPropertyValues(jobPtr->interp, srcPtr, copyPtr);
    return CopyObjectMetadata(jobPtr);
}

/*
 * CopySuperclasses --
 *	The copied class takes the source's superclasses in the same order,
 *	in place of the root class it was made with.
 */

static bool
CopySuperclasses(
    CopyJob *jobPtr,
    Class *srcClsPtr,
    Class *copyClsPtr)
{
    if (AnyClassDying(srcClsPtr->superclasses)) {
	jobPtr->failure = MSG_BEING_DELETED;
	return false;
    }
    for (int i = 0; i < copyClsPtr->superclasses.num; i++) {
	SubclassListRemove(copyClsPtr, copyClsPtr->superclasses.list[i]);
    }
    UnpinClasses(copyClsPtr->superclasses);
    copyClsPtr->superclasses.SetCopy(srcClsPtr->superclasses.list,
	    srcClsPtr->superclasses.num);
    PinClasses(copyClsPtr->superclasses);
    for (int i = 0; i < copyClsPtr->superclasses.num; i++) {
	SubclassListAdd(copyClsPtr, copyClsPtr->superclasses.list[i]);
    }
    return true;
}

static bool
CopyClassMixins(
    CopyJob *jobPtr,
    Class *srcClsPtr,
    Class *copyClsPtr)
{
    if (AnyClassDying(srcClsPtr->mixins)) {
	jobPtr->failure = MSG_BEING_DELETED;
	return false;
    }
    for (int i = 0; i < copyClsPtr->mixins.num; i++) {
	MixinUserListRemove(copyClsPtr, copyClsPtr->mixins.list[i]);
    }
    UnpinClasses(copyClsPtr->mixins);
    copyClsPtr->mixins.SetCopy(srcClsPtr->mixins.list, srcClsPtr->mixins.num);
    PinClasses(copyClsPtr->mixins);
    for (int i = 0; i < copyClsPtr->mixins.num; i++) {
	MixinUserListAdd(copyClsPtr, copyClsPtr->mixins.list[i]);
    }
    return true;
}

static bool
CopyClassMethods(
    CopyJob *jobPtr,
    Class *srcClsPtr,
    Class *copyClsPtr)
{
    Tcl_HashTable *tables[] = {&srcClsPtr->classMethods,
	    srcClsPtr->typeMethods};

    for (Tcl_HashTable *tablePtr : tables) {
	if (tablePtr == nullptr) {
	    continue;
	}
	MethodSnapshot methods(tablePtr);

	for (int i = 0; i < methods.Count() && StillGoing(jobPtr); i++) {
	    (void) CloneClassMethod(jobPtr->interp, copyClsPtr, methods.At(i),
		    methods.Name(i));
	}
    }
    return StillGoing(jobPtr);
}

/*
 * CopyLifecycleMethod --
 *	Copies a constructor or destructor field; a refused clone leaves the
 *	field empty. The source's method is read only now, since an earlier
 *	clone procedure may have replaced it.
 */

static bool
CopyLifecycleMethod(
    CopyJob *jobPtr,
    Method *Class::*field,
    Class *srcClsPtr,
    Class *copyClsPtr)
{
    Method *srcPtr = srcClsPtr->*field;

    if (srcPtr == nullptr) {
	return true;
    }
    Method *newPtr = CloneClassMethod(jobPtr->interp, copyClsPtr, srcPtr,
	    nullptr);
    if (!StillGoing(jobPtr)) {
	ReleaseMethod(newPtr);
	return false;
    }
    ReleaseMethod(copyClsPtr->*field);
    copyClsPtr->*field = newPtr;
    return true;
}

static bool
CopyClassMetadata(
    CopyJob *jobPtr,
    Class *srcClsPtr,
    Class *copyClsPtr)
{
    MetadataSnapshot types(srcClsPtr->metadata);

    for (int i = 0; i < types.Count() && StillGoing(jobPtr); i++) {
	const Tcl_ObjectMetadataType *typePtr = types.At(i);
	ClientData value = Tcl_ClassGetMetadata(ToHandle(srcClsPtr), typePtr);

	if (value == nullptr || typePtr->cloneProc == nullptr) {
	    continue;
	}
	ClientData newValue = typePtr->cloneProc(value);
	if (newValue == nullptr) {
	    continue;
	}
	if (ClassIsDying(copyClsPtr)) {
	    typePtr->deleteProc(newValue);
	} else {
	    Tcl_ClassSetMetadata(ToHandle(copyClsPtr), typePtr, newValue);
	}
    }
    return StillGoing(jobPtr);
}

/*
 * CopyClassParts --
 *	Class flags, superclasses, filters, declared and common variables,
 *	mixins, class methods, type methods, constructor, destructor,
 *	metadata and the values of the common variables, in that order.
 */

static bool
CopyClassParts(
    CopyJob *jobPtr)
{
    Class *srcClsPtr = jobPtr->srcPtr->classPtr;
    Class *copyClsPtr = jobPtr->copyPtr->classPtr;

    if (copyClsPtr == nullptr) {
	/*
	 * The source's class stopped being a class of classes (its
	 * superclasses were changed), so its new instance is no class.
	 */

	jobPtr->failure = MSG_COPY_NOT_CLASS;
	return false;
    }
    ClassHold copyClsHold(copyClsPtr);

    copyClsPtr->flags = srcClsPtr->flags & ~CLS_DELETED;
    if (!CopySuperclasses(jobPtr, srcClsPtr, copyClsPtr)) {
	return false;
    }
    CopyFilterNames(copyClsPtr->filters, srcClsPtr->filters);
    SetDeclaredVariables(&copyClsPtr->commonVars, srcClsPtr->commonVars);
    SetPrivateVariables(&copyClsPtr->privateVars, &copyClsPtr->declaredVars,
	    RedeclaredPrivatePairs(jobPtr->interp, jobPtr->copyPtr, srcClsPtr->privateVars),
	    copyClsPtr->commonVars);
    CopyDeclarations(&copyClsPtr->declarations, &copyClsPtr->declaredVars,
	    srcClsPtr->declarations, jobPtr->copyPtr, copyClsPtr->privateVars,
	    copyClsPtr->commonVars);
    if (!CopyClassMixins(jobPtr, srcClsPtr, copyClsPtr)) {
	return false;
    }
    jobPtr->copyPtr->fPtr->epoch++;	/* Ancestries through the copy. */
    return CopyClassMethods(jobPtr, srcClsPtr, copyClsPtr)
	    && CopyLifecycleMethod(jobPtr, &Class::constructor, srcClsPtr,
		    copyClsPtr)
	    && CopyLifecycleMethod(jobPtr, &Class::destructor, srcClsPtr,
		    copyClsPtr)
	    && CopyClassMetadata(jobPtr, srcClsPtr, copyClsPtr)
	    && CopyCommonValues(jobPtr->interp, srcClsPtr, copyClsPtr)
	    && StillGoing(jobPtr);
}

/*
 * AbandonCopy --
 *	Destroys a half-made copy (unless it is already going) and leaves the
 *	reason in the interpreter.
 */

static void
AbandonCopy(
    CopyJob *jobPtr)
{
    Object *copyPtr = jobPtr->copyPtr;

    if (!ObjectIsDying(copyPtr) && copyPtr->command != nullptr) {
	Tcl_DeleteCommandFromToken(jobPtr->interp, copyPtr->command);
    }
    Tcl_SetObjResult(jobPtr->interp, Tcl_NewStringObj(jobPtr->failure, -1));
    Tcl_SetErrorCode(jobPtr->interp, "KESTRUM", "COPY", NULL);
}

/* ------------------------------------------------------------------------
 * Entry points
 * ------------------------------------------------------------------------ */

/*
 * Tcl_CopyObjectInstance --
 *	Duplicates an object or class. No constructor runs; variables, chain
 *	caches, epochs and a class's instances and subclasses are not copied.
 *
 * Results:
 *	The copy, or NULL with a message in the interpreter: the two checks
 *	on the source append to the result, later failures replace it.
 *
 * Side effects:
 *	Makes the copy's namespace and commands; runs the clone procedures of
 *	the source's method and metadata types.
 */

extern "C" Tcl_Object
Tcl_CopyObjectInstance(
    Tcl_Interp *interp,
    Tcl_Object sourceObject,
    const char *targetName,
    const char *targetNamespaceName)
{
    return HandOut(ToObject(CopyObjectInstance(interp, sourceObject,
	    targetName, targetNamespaceName)));
}

/* Tcl_CopyObjectInstance for the copy command: the copy is not handed out. */
static Tcl_Object
CopyObjectInstance(
    Tcl_Interp *interp,
    Tcl_Object sourceObject,
    const char *targetName,
    const char *targetNamespaceName)
{
    Object *srcPtr = ToObject(sourceObject);

    if (targetName == nullptr && srcPtr->classPtr != nullptr) {
	Tcl_AppendResult(interp, "must supply a name when copying a class",
		NULL);
	return nullptr;
    }
    if (srcPtr->classPtr != nullptr
	    && srcPtr->classPtr == srcPtr->fPtr->classClass) {
	Tcl_AppendResult(interp, "may not clone the class of classes", NULL);
	return nullptr;
    }
    if (SourceIsDying(srcPtr)) {
	Tcl_AppendResult(interp, MSG_BEING_DELETED, NULL);
	Tcl_SetErrorCode(interp, "KESTRUM", "COPY", NULL);
	return nullptr;
    }

    ObjectHold srcHold(srcPtr);
    ClassHold srcClassHold(srcPtr->classPtr);
    ClassHold classHold(srcPtr->selfClass);
    Tcl_Object copy = NewInstanceForCopy(interp,
	    ToHandle(srcPtr->selfClass), targetName, targetNamespaceName);
    if (copy == nullptr) {
	return nullptr;
    }

    CopyJob job = {interp, srcPtr, ToObject(copy), nullptr};
    ObjectHold copyHold(job.copyPtr);

    if (!StillGoing(&job) || !CopyObjectParts(&job)
	    || (srcPtr->classPtr != nullptr && !CopyClassParts(&job))) {
	AbandonCopy(&job);
	return nullptr;
    }
    return copy;
}

/*
 * CopyObjectCmd --
 *	::kestrum::copy sourceName ?targetName?
 *
 * Results:
 *	The copy's fully qualified name. A relative target name is taken in
 *	the current namespace; the copy's namespace always gets an automatic
 *	name.
 */

int
CopyObjectCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc < 2 || objc > 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "sourceName ?targetName?");
	return TCL_ERROR;
    }
    Tcl_Object source = ToHandle(GetObjectFromObjIn(interp, objv[1], nullptr));
    if (source == nullptr) {
	return TCL_ERROR;
    }

    /* A relative name is taken in the current namespace, as by create. */
    Tcl_Object copy = CopyObjectInstance(interp, source,
	    (objc == 3) ? TclGetString(objv[2]) : nullptr, nullptr);

    if (copy == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, GetObjectNameObj(interp, ToObject(copy)));
    return TCL_OK;
}

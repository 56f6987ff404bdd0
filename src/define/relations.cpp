/*
 * relations.cpp --
 *
 *	Definition subcommands that relate objects and classes: the list
 *	kinds of filter and self.filter, mixin and self.mixin and superclass
 *	(how each reads, checks and installs a whole list; EditRelationList
 *	works out the list from an edit), and self.class. Each validates every
 *	item before it changes anything, keeps the two-way link lists and the
 *	pins on linked classes consistent, and advances the one epoch that
 *	makes cached chains and ancestries stale. A relative class name
 *	resolves first where the code running the definition is.
 */

#include "kestrumInt.h"

/* ---- Shared steps ------------------------------------------------------- */

/*
 * DefinedObject --
 *	The object being defined. The lookup refuses an object whose
 *	destruction has begun, so no link made here can outlive its record.
 *
 * Results:
 *	The object, or NULL with a message in the interpreter.
 */

static inline Object *
DefinedObject(
    Tcl_Interp *interp)
{
    Object *oPtr = DefiningObject(interp);

    assert(oPtr == nullptr || !(oPtr->flags & OBJ_TORN_DOWN));
    return oPtr;
}

/* The target rule: the object itself, or the class that it is. */
static inline bool
TargetsObject(
    ClientData clientData,
    const Object *oPtr)
{
    return PTR2INT(clientData) != 0 || oPtr->classPtr == nullptr;
}

static inline void
AdvanceEpoch(
    Object *oPtr,
    bool objectTarget)
{
    if (objectTarget) {
	oPtr->epoch++;
    } else {
	oPtr->fPtr->epoch++;
    }
}

/*
 * RefuseDyingClass --
 *	A class whose destruction has begun has detached, or is about to
 *	detach, its lists of dependents: a link made to it now would survive
 *	it, leaving an object or class that points at a dead class and that
 *	its destruction never reached. Such a class is refused as a mixin, a
 *	class or a superclass.
 *
 * Results:
 *	true, with "class \"<word>\" is being deleted" appended, when the
 *	class is dying; a NULL word stands for the class's name.
 */

static bool
RefuseDyingClass(
    Tcl_Interp *interp,
    const Class *clsPtr,
    Tcl_Obj *word)
{
    if (!(clsPtr->flags & CLS_DELETED) && !(clsPtr->thisObject->flags
	    & (OBJ_DELETED | OBJ_TORN_DOWN))) {
	return false;
    }
    if (word == nullptr) {
	/* An item kept from the list being edited. */
	word = GetObjectNameObj(interp, clsPtr->thisObject);
    }
    Tcl_AppendResult(interp, "class \"", TclGetString(word),
	    "\" is being deleted", NULL);
    return true;
}

/*
 * RefuseDyingItems --
 *	The one refusal a class list that an edit leaves as it stands can
 *	meet: a class whose destruction has begun, every item checked as the
 *	stores check them.
 */

static bool
RefuseDyingItems(
    Tcl_Interp *interp,
    int n,
    const RelationItem *items)
{
    for (int i = 0; i < n; i++) {
	if (RefuseDyingClass(interp, items[i].cls, items[i].word)) {
	    return true;
	}
    }
    return false;
}

/*
 * ClassArray --
 *	A counted array of classes under construction, freed unless it is
 *	handed over with Release().
 */

class ClassArray {
public:
    explicit ClassArray(int n) : list_(nullptr) {
	if (n > 0) {
	    list_ = static_cast<Class **>(KsAlloc(sizeof(Class *) * n));
	}
    }
    ~ClassArray() { KsFree(list_); }
    ClassArray(const ClassArray &) = delete;
    ClassArray &operator=(const ClassArray &) = delete;
    Class *&operator[](int i) { return list_[i]; }
    Class **Data() const { return list_; }
    Class **Release() { Class **l = list_; list_ = nullptr; return l; }
private:
    Class **list_;
};

/*
 * InstallClassArray --
 *	Replaces a counted array of class links with a validated new one,
 *	moving the pins from the old classes to the new ones.
 */

static void
InstallClassArray(
    CountedArray<Class *> &array,
    ClassArray &fresh,
    int n)
{
    CountedArray<Class *> old = array;

    array.list = nullptr;
    array.num = 0;
    array.Adopt(fresh.Release(), n);
    PinClasses(array);
    UnpinClasses(old);
    old.Free();
}

/* ---- Instance links of an object ----------------------------------------- */

/*
 * An object is linked into the instances of the classes it depends on:
 * once into its selfClass, and once per occurrence of each per-object mixin
 * that is not its selfClass. RelinkObject moves the object from one state
 * of (selfClass, mixins) to the next by adding or removing only the
 * difference, so an object that changes class while it mixes in its old or
 * its new class keeps exactly the links that its teardown will remove. The
 * occurrences are tallied in one pass over both states, so lists of any
 * length cost linear time.
 */

/*
 * ClassTally --
 *	The distinct classes of one or two class lists in the order they are
 *	first met, each with its number of occurrences in the old list and in
 *	the new one.
 */

class ClassTally {
public:
    explicit ClassTally(int room) : num_(0) {
	Tcl_InitHashTable(&index_, TCL_ONE_WORD_KEYS);
	rows_ = static_cast<Row *>(KsAlloc(sizeof(Row) * (room > 0 ? room : 1)));
    }
    ~ClassTally() {
	Tcl_DeleteHashTable(&index_);
	KsFree(rows_);
    }
    ClassTally(const ClassTally &) = delete;
    ClassTally &operator=(const ClassTally &) = delete;

    struct Row {
	Class *cls;
	int oldCount;
	int newCount;
    };
    /* The class's row, made when first met; NULL for no class. */
    Row *Meet(Class *clsPtr) {
	if (clsPtr == nullptr) {
	    return nullptr;
	}
	int isNew;
	Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(&index_,
		reinterpret_cast<char *>(clsPtr), &isNew);

	if (isNew) {
	    rows_[num_] = Row{clsPtr, 0, 0};
	    Tcl_SetHashValue(hPtr, INT2PTR(num_));
	    num_++;
	}
	return &rows_[PTR2INT(Tcl_GetHashValue(hPtr))];
    }
    void CountOld(const CountedArray<Class *> &list) {
	for (int i = 0; i < list.num; i++) {
	    Meet(list.list[i])->oldCount++;
	}
    }
    void CountNew(const CountedArray<Class *> &list) {
	for (int i = 0; i < list.num; i++) {
	    Meet(list.list[i])->newCount++;
	}
    }
    int Size() const { return num_; }
    Row &operator[](int i) { return rows_[i]; }
private:
    Tcl_HashTable index_;
    Row *rows_;			/* Owned; room for every class met. */
    int num_;
};

/*
 * RelinkObject --
 *	Brings the object's instance links from the old (selfClass, mixins)
 *	state to the new one. Every class of either state is visited once, in
 *	the order the old state and then the new one first name it.
 */

static void
RelinkObject(
    Object *oPtr,
    Class *oldClass,
    const CountedArray<Class *> &oldMixins,
    Class *newClass,
    const CountedArray<Class *> &newMixins)
{
    ClassTally tally(oldMixins.num + newMixins.num + 2);

    tally.Meet(oldClass);
    tally.CountOld(oldMixins);
    tally.Meet(newClass);
    tally.CountNew(newMixins);
    for (int i = 0; i < tally.Size(); i++) {
	ClassTally::Row &row = tally[i];
	int oldLinks = row.cls == oldClass ? 1 : row.oldCount;
	int delta = (row.cls == newClass ? 1 : row.newCount) - oldLinks;

	for (; delta > 0; delta--) {
	    InstanceListAdd(oPtr, row.cls);
	}
	if (delta < 0) {
	    InstanceListRemoveCopies(oPtr, row.cls, -delta);
	}
    }
}

/* ---- filter, self.filter ---------------------------------------------------- */

/* The target's filter list, for storing into. */
static CountedArray<Tcl_Obj *> &
FilterList(
    Object *oPtr,
    bool objectTarget)
{
    return objectTarget ? ObjectExtrasFor(oPtr)->filters
	    : oPtr->classPtr->filters;
}

/* The target's filter list, for reading: an object without extras has an
 * empty one. */
static const CountedArray<Tcl_Obj *> &
FiltersToRead(
    Object *oPtr,
    bool objectTarget)
{
    return objectTarget ? ObjectFilters(oPtr) : oPtr->classPtr->filters;
}

static int
ReadFilters(
    Object *oPtr,
    bool objectTarget,
    RelationItem *items,
    int room)
{
    const CountedArray<Tcl_Obj *> &filters = FiltersToRead(oPtr, objectTarget);

    for (int i = 0; filters.num <= room && i < filters.num; i++) {
	items[i] = {nullptr, filters.list[i], nullptr};
    }
    return filters.num;
}

/*
 * StoreFilters --
 *	Replaces the target's filter list. Names are not checked; duplicates
 *	stay. When the new list begins with the old one's first names, kept
 *	in place (an edit adding at the end or taking from it), the array is
 *	resized in place and only the names after them change hands.
 *
 * Results:
 *	TCL_OK.
 *
 * Side effects:
 *	Advances the object's epoch or the Foundation's.
 */

static int
StoreFilters(
    Tcl_Interp *,
    Object *oPtr,
    bool objectTarget,
    int n,
    const RelationItem *items)
{
    if (n == 0 && objectTarget && oPtr->extras == nullptr) {
	/* No filters before or after: nothing to make room for. */
	AdvanceEpoch(oPtr, objectTarget);
	return TCL_OK;
    }
    CountedArray<Tcl_Obj *> &filters = FilterList(oPtr, objectTarget);
    int same = 0;

    while (same < n && same < filters.num && items[same].word == nullptr
	    && items[same].name == filters.list[same]) {
	same++;
    }
    if (same > 0) {
	/* Kept names past the shared start may be borrowed from the old
	 * tail, so the new names are held before the old tail goes. */
	for (int i = same; i < n; i++) {
	    Tcl_IncrRefCount(items[i].name);
	}
	for (int i = same; i < filters.num; i++) {
	    Tcl_DecrRefCount(filters.list[i]);
	}
	filters.list = static_cast<Tcl_Obj **>(KsRealloc(filters.list,
		sizeof(Tcl_Obj *) * filters.num, sizeof(Tcl_Obj *) * n));
	filters.num = n;
	for (int i = same; i < n; i++) {
	    filters.list[i] = items[i].name;
	}
	AdvanceEpoch(oPtr, objectTarget);
	return TCL_OK;
    }
    CountedArray<Tcl_Obj *> old = filters;

    /* References on the new names are taken before the old ones go: kept
     * names are borrowed from the old list. */
    filters.list = nullptr;
    filters.num = 0;
    if (n > 0) {
	filters.list = static_cast<Tcl_Obj **>(KsAlloc(sizeof(Tcl_Obj *) * n));
	filters.num = n;
    }
    for (int i = 0; i < n; i++) {
	filters.list[i] = items[i].name;
	Tcl_IncrRefCount(filters.list[i]);
    }
    for (int i = 0; i < old.num; i++) {
	Tcl_DecrRefCount(old.list[i]);
    }
    old.Free();
    AdvanceEpoch(oPtr, objectTarget);
    return TCL_OK;
}

const RelationKind filterKind = {
    "filter", false, 0, nullptr, ReadFilters, StoreFilters, nullptr, false,
    nullptr
};

/* ---- mixin, self.mixin ------------------------------------------------------ */

/*
 * ResolveMixins --
 *	Turns every new item into a class before anything changes; kept
 *	items are classes already. Every item, kept ones too, is refused
 *	while its class dies: the list is checked as a whole list would be.
 *
 * Results:
 *	false with a message when a word is not an object or not a class, or
 *	a class is being deleted.
 */

static bool
ResolveMixins(
    Tcl_Interp *interp,
    int n,
    const RelationItem *items,
    ClassArray &classes)
{
    Tcl_Namespace *nsPtr = nullptr;

    for (int i = 0; i < n; i++) {
	Tcl_Obj *word = items[i].word;

	classes[i] = items[i].cls;
	if (word != nullptr && classes[i] == nullptr) {
	    if (nsPtr == nullptr) {
		nsPtr = DefinitionCallerNamespace(interp);
	    }
	    Object *mixinObj = GetObjectFromObjIn(interp, word, nsPtr);

	    if (mixinObj == nullptr) {
		return false;
	    }
	    if (mixinObj->classPtr == nullptr) {
		Tcl_AppendResult(interp, "may only mix in classes; \"",
			TclGetString(word), "\" is not a class", NULL);
		return false;
	    }
	    classes[i] = mixinObj->classPtr;
	}
	if (RefuseDyingClass(interp, classes[i], word)) {
	    return false;
	}
    }
    return true;
}

static void
SetObjectMixins(
    Object *oPtr,
    ClassArray &fresh,
    int n)
{
    CountedArray<Class *> newMixins = {n, fresh.Data()};

    RelinkObject(oPtr, oPtr->selfClass, oPtr->mixins, oPtr->selfClass,
	    newMixins);
    InstallClassArray(oPtr->mixins, fresh, n);
}

static void
SetClassMixins(
    Class *clsPtr,
    ClassArray &fresh,
    int n)
{
    ClassTally tally(clsPtr->mixins.num);

    tally.CountOld(clsPtr->mixins);
    for (int i = 0; i < tally.Size(); i++) {
	MixinUserListRemoveCopies(clsPtr, tally[i].cls, tally[i].oldCount);
    }
    InstallClassArray(clsPtr->mixins, fresh, n);
    for (int i = 0; i < clsPtr->mixins.num; i++) {
	MixinUserListAdd(clsPtr, clsPtr->mixins.list[i]);
    }
}

/* Fills items with a list of classes, kept items all, when it fits. */
static int
ReadClasses(
    const CountedArray<Class *> &classes,
    RelationItem *items,
    int room)
{
    for (int i = 0; classes.num <= room && i < classes.num; i++) {
	items[i] = {nullptr, nullptr, classes.list[i]};
    }
    return classes.num;
}

static int
ReadMixins(
    Object *oPtr,
    bool objectTarget,
    RelationItem *items,
    int room)
{
    return ReadClasses(objectTarget ? oPtr->mixins : oPtr->classPtr->mixins,
	    items, room);
}

/*
 * StoreMixins --
 *	Replaces the target's mixins. A class may mix in itself or form a
 *	ring with other classes; every walk over mixin links guards against
 *	that.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with nothing changed.
 *
 * Side effects:
 *	Updates instance or mixin-user links and pins; advances the object's
 *	epoch or the Foundation's.
 */

static int
StoreMixins(
    Tcl_Interp *interp,
    Object *oPtr,
    bool objectTarget,
    int n,
    const RelationItem *items)
{
    ClassArray fresh(n);

    if (!ResolveMixins(interp, n, items, fresh)) {
	return TCL_ERROR;
    }
    if (objectTarget) {
	SetObjectMixins(oPtr, fresh, n);
    } else {
	SetClassMixins(oPtr->classPtr, fresh, n);
    }
    AdvanceEpoch(oPtr, objectTarget);
    return TCL_OK;
}

const RelationKind mixinKind = {
    "mixin", true, 0, nullptr, ReadMixins, StoreMixins, nullptr, false,
    RefuseDyingItems
};

/* ---- self.class ------------------------------------------------------------- */

/*
 * CheckClassChange --
 *	An object stays a class, or a non-class, when its class changes:
 *	whether it is one depends on its class reaching the class of classes.
 */

static bool
CheckClassChange(
    Tcl_Interp *interp,
    Foundation *fPtr,
    Object *oPtr,
    Class *newClass)
{
    bool isClass = oPtr->classPtr != nullptr;
    bool isMeta = KestrumIsReachable(ToHandle(fPtr->classClass),
	    ToHandle(newClass)) != 0;

    if (isClass == isMeta) {
	return true;
    }
    Tcl_AppendResult(interp, "may not change a ", isClass ? "" : "non-",
	    "class object into a ", isClass ? "non-" : "", "class object",
	    NULL);
    return false;
}

/*
 * DefineSelfClassCmd --
 *	self.class className: changes the class of the object being defined.
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with nothing changed.
 *
 * Side effects:
 *	Moves the object's instance links and the pin on its class; advances
 *	the Foundation's epoch for a class, the object's otherwise. Changing
 *	to the current class changes nothing.
 */

int
DefineSelfClassCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = DefinedObject(interp);

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    Foundation *fPtr = oPtr->fPtr;

    if (oPtr == fPtr->objectClass->thisObject) {
	Tcl_AppendResult(interp, "may not modify the class of the root object",
		NULL);
	return TCL_ERROR;
    }
    if (oPtr == fPtr->classClass->thisObject) {
	Tcl_AppendResult(interp,
		"may not modify the class of the class of classes", NULL);
	return TCL_ERROR;
    }
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "className");
	return TCL_ERROR;
    }
    Object *classObj = GetObjectFromObjIn(interp, objv[1],
	    DefinitionCallerNamespace(interp));

    if (classObj == nullptr) {
	return TCL_ERROR;
    }
    Class *newClass = classObj->classPtr;
    if (newClass == nullptr) {
	Tcl_AppendResult(interp, "the class of an object must be a class",
		NULL);
	return TCL_ERROR;
    }
    if (!CheckClassChange(interp, fPtr, oPtr, newClass)) {
	return TCL_ERROR;
    }
    if (newClass == oPtr->selfClass) {
	return TCL_OK;
    }
    if (RefuseDyingClass(interp, newClass, objv[1])) {
	return TCL_ERROR;
    }
    RelinkObject(oPtr, oPtr->selfClass, oPtr->mixins, newClass, oPtr->mixins);
    SetObjectClass(oPtr, newClass);
    AdvanceEpoch(oPtr, oPtr->classPtr == nullptr);
    return TCL_OK;
}

/* ---- superclass ------------------------------------------------------------- */

/*
 * ResolveSuperclasses --
 *	Validates the new superclasses of clsPtr item by item, stopping at
 *	the first refusal. A kept item is a superclass already: only its
 *	uniqueness is checked again.
 */

static bool
ResolveSuperclasses(
    Tcl_Interp *interp,
    Class *clsPtr,
    int n,
    const RelationItem *items,
    ClassArray &classes)
{
    Tcl_Namespace *nsPtr = nullptr;
    ClassTally tally(n);

    for (int i = 0; i < n; i++) {
	Tcl_Obj *word = items[i].word;
	Class *superPtr = items[i].cls;

	if (word != nullptr && superPtr == nullptr) {
	    if (nsPtr == nullptr) {
		nsPtr = DefinitionCallerNamespace(interp);
	    }
	    Object *superObj = GetObjectFromObjIn(interp, word, nsPtr);

	    if (superObj == nullptr) {
		return false;
	    }
	    superPtr = superObj->classPtr;
	    if (superPtr == nullptr) {
		Tcl_AppendResult(interp, "only a class can be a superclass",
			NULL);
		return false;
	    }
	}
	if (RefuseDyingClass(interp, superPtr, word)) {
	    return false;
	}
	if (tally.Meet(superPtr)->newCount++ > 0) {
	    Tcl_AppendResult(interp,
		    "class should only be a direct superclass once", NULL);
	    return false;
	}
	if (word != nullptr
		&& KestrumIsReachable(ToHandle(clsPtr), ToHandle(superPtr))) {
	    Tcl_AppendResult(interp,
		    "attempt to form circular dependency graph", NULL);
	    return false;
	}
	classes[i] = superPtr;
    }
    return true;
}

/*
 * SubclassLinked --
 *	Whether clsPtr is listed among superPtr's subclasses. The class of
 *	classes never is among the root class's, whatever its superclasses
 *	say, so that destroying the root object never reaches it that way.
 */

static inline bool
SubclassLinked(
    const Foundation *fPtr,
    const Class *clsPtr,
    const Class *superPtr)
{
    return !(clsPtr == fPtr->classClass && superPtr == fPtr->objectClass);
}

/* Only a class other than the root class has superclasses to change. */
static bool
RefuseSuperclassChange(
    Tcl_Interp *interp,
    Object *oPtr)
{
    if (oPtr->classPtr == nullptr) {
	Tcl_AppendResult(interp, "only classes may have superclasses defined",
		NULL);
	return true;
    }
    if (oPtr->classPtr == oPtr->fPtr->objectClass) {
	Tcl_AppendResult(interp,
		"may not modify the superclass of the root object", NULL);
	return true;
    }
    return false;
}

static int
ReadSuperclasses(
    Object *oPtr,
    bool,
    RelationItem *items,
    int room)
{
    return ReadClasses(oPtr->classPtr->superclasses, items, room);
}

/*
 * StoreSuperclasses --
 *	Replaces the superclasses of the class being defined; an empty list
 *	(what -clear or removing the last one leaves) is the root class.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with nothing changed.
 *
 * Side effects:
 *	Moves the subclass links and pins; advances the Foundation's epoch.
 */

static int
StoreSuperclasses(
    Tcl_Interp *interp,
    Object *oPtr,
    bool,
    int n,
    const RelationItem *items)
{
    Foundation *fPtr = oPtr->fPtr;
    Class *clsPtr = oPtr->classPtr;
    RelationItem root = {nullptr, nullptr, fPtr->objectClass};

    if (n == 0) {
	n = 1;
	items = &root;
    }
    ClassArray fresh(n);

    if (!ResolveSuperclasses(interp, clsPtr, n, items, fresh)) {
	return TCL_ERROR;
    }
    SubclassListsLeave(clsPtr, clsPtr->superclasses,
	    clsPtr == fPtr->classClass ? fPtr->objectClass : nullptr);
    InstallClassArray(clsPtr->superclasses, fresh, n);
    for (int i = 0; i < n; i++) {
	Class *superPtr = clsPtr->superclasses.list[i];

	if (SubclassLinked(fPtr, clsPtr, superPtr)) {
	    SubclassListAdd(clsPtr, superPtr);
	}
    }
    fPtr->epoch++;
    return TCL_OK;
}

const RelationKind superclassKind = {
    "superclass", true, 1, "className ?className ...?", ReadSuperclasses,
    StoreSuperclasses, RefuseSuperclassChange, true, RefuseDyingItems
};


/*
 * listnames.cpp --
 *
 *	Which method names a caller can use on an object: a walk over the
 *	object's own methods, its class hierarchy with every class's mixins,
 *	and the object's mixins, merged into one table of names whose
 *	visibility is settled by the first record met for each name. The
 *	answer is a sorted array of strings borrowed from the method tables.
 */

#include "kestrumInt.h"
#include <cstdlib>

/*
 * State word of one name in the names table. VISIBLE is decided when the
 * name is first met and never changes; NO_IMPLEMENTATION holds while only
 * placeholders (records without a type) have been met for the name.
 */

constexpr int NAME_VISIBLE = 0x1;
constexpr int NAME_NO_IMPLEMENTATION = 0x2;

/* Transient state of one listing. */
struct NameWalk {
    int request;		/* LIST_* bits of the request. */
    Tcl_HashTable names;	/* Method-name Tcl_Obj -> state word (in the
				 * value slot). Keys are shared with the
				 * method tables, which keep them alive. */
    Tcl_HashTable visited;	/* Class* -> unused: classes walked so far,
				 * so that a mixin cycle ends the walk. */
};

/* ---- Meeting records ------------------------------------------------------ */

/*
 * MeetName --
 *	Enters one record under its name. A name already present keeps its
 *	visibility; a record with a type only shows that something implements
 *	it. visibleWhenNew gives the visibility of a name met for the first
 *	time.
 */

static void
MeetName(
    NameWalk *walkPtr,
    Tcl_Obj *nameObj,
    Method *mPtr,
    bool visibleWhenNew)
{
    int isNew;
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(&walkPtr->names,
	    reinterpret_cast<char *>(nameObj), &isNew);

    if (isNew) {
	int state = visibleWhenNew ? NAME_VISIBLE : 0;

	if (mPtr->type == nullptr) {
	    state |= NAME_NO_IMPLEMENTATION;
	}
	Tcl_SetHashValue(hPtr, INT2PTR(state));
    } else if (mPtr->type != nullptr) {
	int state = PTR2INT(Tcl_GetHashValue(hPtr));

	Tcl_SetHashValue(hPtr, INT2PTR(state & ~NAME_NO_IMPLEMENTATION));
    }
}

/* A record met in the ordinary way: hidden from public requests unless
 * exported. A private method is no name of the object's for anyone: only
 * its declarer's code reaches it, by its own name. */
static void
MeetRecord(
    NameWalk *walkPtr,
    Tcl_Obj *nameObj,
    Method *mPtr)
{
    if (mPtr->flags & METHOD_PRIVATE) {
	return;
    }
    MeetName(walkPtr, nameObj, mPtr, !(walkPtr->request & LIST_PUBLIC_ONLY)
	    || (mPtr->flags & METHOD_PUBLIC));
}

static inline Tcl_Obj *
KeyOf(
    Tcl_HashTable *tablePtr,
    Tcl_HashEntry *hPtr)
{
    return reinterpret_cast<Tcl_Obj *>(Tcl_GetHashKey(tablePtr, hPtr));
}

/* ---- The walk ------------------------------------------------------------- */

/*
 * CollectClassMethodNames --
 *	Walks one class: its mixins first, then its own methods, then its
 *	superclasses in declared order. A class met again (a diamond, or a
 *	mixin cycle such as a class mixing in itself) is not walked twice;
 *	since a second meeting of the same records could change nothing, the
 *	answer is the same as for a walk that repeats, and the walk ends.
 */

static void
CollectClassMethodNames(
    NameWalk *walkPtr,
    Class *clsPtr)
{
    int isNew;

    Tcl_CreateHashEntry(&walkPtr->visited, reinterpret_cast<char *>(clsPtr),
	    &isNew);
    if (!isNew) {
	return;
    }
    for (int i = 0; i < clsPtr->mixins.num; i++) {
	CollectClassMethodNames(walkPtr, clsPtr->mixins.list[i]);
    }

    Tcl_HashSearch search;
    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(&clsPtr->classMethods,
	    &search); hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	MeetRecord(walkPtr, KeyOf(&clsPtr->classMethods, hPtr),
		static_cast<Method *>(Tcl_GetHashValue(hPtr)));
    }

    for (int i = 0; i < clsPtr->superclasses.num; i++) {
	if (clsPtr->superclasses.list[i] != nullptr) {
	    CollectClassMethodNames(walkPtr, clsPtr->superclasses.list[i]);
	}
    }
}

/* The object's own table; local-private records only when asked for. */
static void
CollectObjectMethodNames(
    NameWalk *walkPtr,
    Object *oPtr)
{
    Tcl_HashTable *tablePtr = ObjectMethodsToRead(oPtr);
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));

	if ((mPtr->flags & METHOD_LOCAL_PRIVATE)
		&& !(walkPtr->request & LIST_LOCAL_PRIVATE)) {
	    continue;
	}
	MeetRecord(walkPtr, KeyOf(tablePtr, hPtr), mPtr);
    }
}

/*
 * CollectTypeMethodNames --
 *	For an object that is a class: the type methods of the class and of
 *	its superclass path, which come after the object's own methods and
 *	before its metaclass's.
 */

static void
CollectTypeMethodNames(
    NameWalk *walkPtr,
    Class *clsPtr)
{
    ComputeAncestry(clsPtr->thisObject->fPtr, clsPtr);
    for (int i = -1; i < clsPtr->ancestry.num; i++) {
	Class *fromPtr = (i < 0) ? clsPtr : clsPtr->ancestry.list[i];
	Tcl_HashTable *tablePtr = fromPtr->typeMethods;
	Tcl_HashSearch search;

	if (tablePtr == nullptr) {
	    continue;
	}
	for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
		hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	    MeetRecord(walkPtr, KeyOf(tablePtr, hPtr),
		    static_cast<Method *>(Tcl_GetHashValue(hPtr)));
	}
    }
}

/*
 * CollectLocalPrivateNames --
 *	The local-private methods of the object's own class, visible to this
 *	request whether exported or not. The other records of that class are
 *	left to the class walk.
 */

static void
CollectLocalPrivateNames(
    NameWalk *walkPtr,
    Class *clsPtr)
{
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(&clsPtr->classMethods,
	    &search); hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));

	if (mPtr->flags & METHOD_LOCAL_PRIVATE) {
	    MeetName(walkPtr, KeyOf(&clsPtr->classMethods, hPtr), mPtr, true);
	}
    }
}

/* ---- Result --------------------------------------------------------------- */

/*
 * CompareMethodNames --
 *	qsort comparison of two name strings: by UTF-8 bytes, which is code
 *	point order, so upper case sorts before lower case and a prefix before
 *	the longer names it starts. Comparing the terminating NUL as well
 *	settles the prefix case.
 */

static int
CompareMethodNames(
    const void *a,
    const void *b)
{
    const char *left = *static_cast<const char *const *>(a);
    const char *right = *static_cast<const char *const *>(b);

    return TclpUtfNcmp2(left, right, strlen(left) + 1);
}

/*
 * SelectListedNames --
 *	Collects the strings of the names that are visible and implemented.
 *
 * Results:
 *	The count; *stringsPtr gets an array from KsAlloc when it is above 0.
 */

static int
SelectListedNames(
    NameWalk *walkPtr,
    const char ***stringsPtr)
{
    const char **strings = static_cast<const char **>(
	    KsAlloc(sizeof(const char *) * walkPtr->names.numEntries));
    int count = 0;
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(&walkPtr->names, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	int state = PTR2INT(Tcl_GetHashValue(hPtr));

	if ((state & NAME_VISIBLE) && !(state & NAME_NO_IMPLEMENTATION)) {
	    strings[count++] = TclGetString(KeyOf(&walkPtr->names, hPtr));
	}
    }
    if (count == 0) {
	KsFree(strings);
	return 0;
    }
    qsort(strings, count, sizeof(const char *), CompareMethodNames);
    *stringsPtr = strings;
    return count;
}

/*
 * ListMethodNames --
 *	Tells which method names can be called on an object.
 *
 * Results:
 *	The number of names. When it is above 0, *stringsPtr receives a
 *	sorted array of that many strings, allocated with KsAlloc: the caller
 *	frees the array with KsFree, never the strings, which are borrowed
 *	from the method tables and must be used before any script runs. When
 *	it is 0, *stringsPtr is left alone.
 *
 * Side effects:
 *	None; no error is reported and the interpreter is not touched. A
 *	destroyed object (no class any more) lists what is left of it.
 */

int
ListMethodNames(
    Object *oPtr,
    int flags,
    const char ***stringsPtr)
{
    NameWalk walk;

    walk.request = flags;
    Tcl_InitObjHashTable(&walk.names);
    Tcl_InitHashTable(&walk.visited, TCL_ONE_WORD_KEYS);

    CollectObjectMethodNames(&walk, oPtr);
    if (oPtr->classPtr != nullptr && oPtr->fPtr->typeMethodsDefined
	    && !(oPtr->classPtr->flags & CLS_DELETED)) {
	CollectTypeMethodNames(&walk, oPtr->classPtr);
    }
    if (oPtr->selfClass != nullptr) {
	if (flags & LIST_LOCAL_PRIVATE) {
	    CollectLocalPrivateNames(&walk, oPtr->selfClass);
	}
	CollectClassMethodNames(&walk, oPtr->selfClass);
    }
    for (int i = 0; i < oPtr->mixins.num; i++) {
	CollectClassMethodNames(&walk, oPtr->mixins.list[i]);
    }

    int count = 0;
    if (walk.names.numEntries > 0) {
	count = SelectListedNames(&walk, stringsPtr);
    }
    Tcl_DeleteHashTable(&walk.names);
    Tcl_DeleteHashTable(&walk.visited);
    return count;
}

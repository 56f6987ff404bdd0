/*
 * kestrumInt.h --
 *
 *	Records and internal interfaces shared by every subsystem: the
 *	per-interpreter Foundation, objects, classes, methods and call chains,
 *	the one allocation seam through which every record is made, and the
 *	counted and growable list templates that link classes and objects.
 */

#ifndef KESTRUM_INT_H_INCLUDED
#define KESTRUM_INT_H_INCLUDED

#include <tcl.h>
#include <tclInt.h>
#include <algorithm>
#include <functional>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "kestrum.h"

#define KS_INTERNAL __attribute__((visibility("hidden")))

struct Object;
struct Class;
struct Declarations;
struct PropertySet;
struct Method;
struct Declarer;
struct ObjectContext;
struct Foundation;

/* ------------------------------------------------------------------------
 * Allocation seam
 *
 * Every record and array that the package allocates itself comes from here,
 * zero-filled. Normally this is Tcl's allocator; the sanitizer build uses
 * the system allocator so that use-after-free is visible. In builds without
 * NDEBUG the seam counts live blocks, so tests can show nothing is leaked.
 * ------------------------------------------------------------------------ */

void *KsAlloc(size_t size);		/* Zero-filled; never NULL. */
void *KsAllocCopy(const void *srcPtr, size_t size);
					/* A new block holding a copy of size
					 * bytes (size > 0) at srcPtr. */
void *KsRealloc(void *ptr, size_t oldSize, size_t newSize);
					/* Grows or shrinks; new bytes zero. */
void KsFree(void *ptr);			/* NULL is ignored. */
void KsFreeProc(char *blockPtr);	/* Tcl_FreeProc matching KsAlloc, for
					 * Tcl_EventuallyFree. */
void *KsAllocExact(size_t size);	/* As KsAlloc, from the system
					 * allocator: no power-of-two
					 * rounding. */
void KsFreeExact(void *ptr);		/* Frees a KsAllocExact block. */
extern "C" KS_INTERNAL long KsLiveBlocks(void);
					/* Live blocks (-1 when not counted). */
extern "C" KS_INTERNAL long KsAllocCount(void);
					/* KsAlloc and KsRealloc calls so far
					 * (-1 when not counted). */

template<typename T>
inline T *KsNew()
{
    return static_cast<T *>(KsAlloc(sizeof(T)));
}

/* ------------------------------------------------------------------------
 * Lists
 *
 * A counted array is always sized exactly and set as a whole. A growable
 * list grows by 8 slots, never shrinks, keeps no order and allows
 * duplicates; removal takes out the first occurrence and moves the last
 * element into the hole.
 *
 * A member list (the instances, subclasses and mixin users of a class) is a
 * growable list whose elements are records that remember their own slots:
 * every slot an element holds in any member list is noted in the element's
 * ListLinks, so removal finds the first occurrence, and updates the element
 * moved into the hole, without searching the list. Its cost depends on how
 * many lists the element is in, never on how long the list is. The order
 * that results is exactly that of the plain growable list.
 * ------------------------------------------------------------------------ */

template<typename T>
struct CountedArray {
    int num;			/* Number of elements. */
    T *list;			/* Exactly num elements, NULL when num is 0.
				 * Owned by the record that embeds this. */

    void Free() {
	KsFree(list);
	list = nullptr;
	num = 0;
    }
    /* Replaces the contents with a copy of n elements (n may be 0). */
    void SetCopy(const T *src, int n) {
	KsFree(list);
	list = nullptr;
	num = n;
	if (n > 0) {
	    list = static_cast<T *>(KsAlloc(sizeof(T) * n));
	    memcpy(list, src, sizeof(T) * n);
	}
    }
    /* Takes over an array made with KsAlloc (or NULL when n is 0). */
    void Adopt(T *array, int n) {
	KsFree(list);
	list = (n > 0) ? array : nullptr;
	if (n == 0) {
	    KsFree(array);
	}
	num = n;
    }
};

/* Grows an array of elements by 8 slots when it is full. */
template<typename T>
inline void
GrowBy8(
    T *&list,
    int num,
    int &size)
{
    if (num >= size) {
	size += 8;
	if (size == 8) {
	    list = static_cast<T *>(KsAlloc(sizeof(T) * size));
	} else {
	    list = static_cast<T *>(
		    KsRealloc(list, sizeof(T) * (size - 8), sizeof(T) * size));
	}
    }
}

template<typename T>
struct GrowableList {
    int num;			/* Elements in use. */
    int size;			/* Slots allocated. */
    T *list;			/* The slots, owned by the embedding record. */

    void Add(T element) {
	GrowBy8(list, num, size);
	list[num++] = element;
    }
    void Remove(T element) {
	for (int i = 0; i < num; i++) {
	    if (list[i] == element) {
		num--;
		if (i < num) {
		    list[i] = list[num];
		}
		list[num] = nullptr;
		return;
	    }
	}
    }
    void Free() {
	KsFree(list);
	list = nullptr;
	num = size = 0;
    }
};

/*
 * ListLinks --
 *	The slots one record holds in member lists, as (list, index) pairs.
 *	Most records are in one list only (an object in its class's
 *	instances, a class in its superclass's subclasses): the first pair is
 *	kept inline, further ones in an array allocated when needed and freed
 *	when empty again. Unordered.
 */

struct ListLink {
    const void *list;		/* The member list. */
    int index;			/* The slot there. */
};

struct ListLinks {
    const void *firstList;	/* List of the inline pair; NULL when the
				 * record is in no list. */
    int firstIndex;		/* Slot of the inline pair. */
    int numMore;		/* Pairs in more. */
    ListLink *more;		/* Further pairs, NULL when numMore is 0;
				 * owned here. Capacity: numMore rounded up
				 * to a power of two, at least 2. */

    static int Capacity(int n) {
	int cap = 2;
	while (cap < n) {
	    cap *= 2;
	}
	return cap;
    }
    void Note(const void *listPtr, int index) {
	if (firstList == nullptr) {
	    firstList = listPtr;
	    firstIndex = index;
	    return;
	}
	if (numMore == 0) {
	    more = static_cast<ListLink *>(KsAlloc(sizeof(ListLink) * 2));
	} else if (numMore >= 2 && Capacity(numMore) == numMore) {
	    more = static_cast<ListLink *>(KsRealloc(more,
		    sizeof(ListLink) * numMore, sizeof(ListLink) * 2 * numMore));
	}
	more[numMore].list = listPtr;
	more[numMore].index = index;
	numMore++;
    }
    /* The lowest slot held in the list, or -1. */
    int FirstIndex(const void *listPtr) const {
	int best = (firstList == listPtr) ? firstIndex : -1;

	for (int i = 0; i < numMore; i++) {
	    if (more[i].list == listPtr
		    && (best < 0 || more[i].index < best)) {
		best = more[i].index;
	    }
	}
	return best;
    }
    /* The pair (listPtr, index) moves to slot newIndex. */
    void Move(const void *listPtr, int index, int newIndex) {
	if (firstList == listPtr && firstIndex == index) {
	    firstIndex = newIndex;
	    return;
	}
	for (int i = 0; i < numMore; i++) {
	    if (more[i].list == listPtr && more[i].index == index) {
		more[i].index = newIndex;
		return;
	    }
	}
	assert(!"member list slot not noted");
    }
    /* Drops the pair (listPtr, index). */
    void Forget(const void *listPtr, int index) {
	int at = -1;

	if (!(firstList == listPtr && firstIndex == index)) {
	    for (at = 0; at < numMore; at++) {
		if (more[at].list == listPtr && more[at].index == index) {
		    break;
		}
	    }
	    assert(at < numMore);
	    if (at == numMore) {
		return;
	    }
	}
	if (numMore == 0) {
	    firstList = nullptr;
	    firstIndex = 0;
	    return;
	}
	numMore--;
	if (at < 0) {
	    firstList = more[numMore].list;
	    firstIndex = more[numMore].index;
	} else {
	    more[at] = more[numMore];
	}
	if (numMore == 0) {
	    KsFree(more);
	    more = nullptr;
	}
    }
    bool Empty() const { return firstList == nullptr; }
    /* The number of slots held in the list. */
    int CountIn(const void *listPtr) const {
	int n = (firstList == listPtr) ? 1 : 0;

	for (int i = 0; i < numMore; i++) {
	    n += (more[i].list == listPtr);
	}
	return n;
    }
    /* Drops every pair of the list in one pass, writing their slots to
     * slots (room for CountIn of them); the pairs left keep their order. */
    void TakeAll(const void *listPtr, int *slots) {
	int n = 0, kept = 0;

	if (firstList == listPtr) {
	    slots[n++] = firstIndex;
	    firstList = nullptr;
	}
	for (int i = 0; i < numMore; i++) {
	    if (more[i].list == listPtr) {
		slots[n++] = more[i].index;
	    } else {
		more[kept++] = more[i];
	    }
	}
	int start = 0;

	if (firstList == nullptr && kept > 0) {
	    firstList = more[0].list;
	    firstIndex = more[0].index;
	    start = 1;
	}
	if (kept - start == 0) {
	    KsFree(more);
	    more = nullptr;
	} else if (kept - start < numMore) {
	    memmove(more, more + start, sizeof(ListLink) * (kept - start));
	    more = static_cast<ListLink *>(KsRealloc(more,
		    sizeof(ListLink) * Capacity(numMore),
		    sizeof(ListLink) * Capacity(kept - start)));
	}
	if (firstList == nullptr) {
	    firstIndex = 0;
	}
	numMore = kept - start;
    }
    /* Drops the pairs whose list satisfies taken, writing them to pairs
     * (room for 1 + numMore); the others stay. Returns how many went. */
    template<typename Pred>
    int TakeWhere(Pred taken, ListLink *pairs) {
	ListLink *all = static_cast<ListLink *>(
		KsAlloc(sizeof(ListLink) * (1 + numMore)));
	int n = 0, total = 0;

	if (firstList != nullptr) {
	    all[total++] = ListLink{firstList, firstIndex};
	}
	for (int i = 0; i < numMore; i++) {
	    all[total++] = more[i];
	}
	Free();
	for (int i = 0; i < total; i++) {
	    if (taken(all[i].list)) {
		pairs[n++] = all[i];
	    } else {
		Note(all[i].list, all[i].index);
	    }
	}
	KsFree(all);
	return n;
    }
    void Free() {
	KsFree(more);
	more = nullptr;
	numMore = 0;
	firstList = nullptr;
	firstIndex = 0;
    }
};

/* The slots of a record that can be a member; defined with the records. */
inline ListLinks &LinksOf(Object *oPtr);
inline ListLinks &LinksOf(Class *clsPtr);

template<typename T>
struct MemberList {
    int num;			/* Elements in use. */
    int size;			/* Slots allocated; grows by 8, never
				 * shrinks. */
    T *list;			/* The slots, owned by the embedding record.
				 * Each element notes its slots here in its
				 * ListLinks. */

    void Add(T element) {
	GrowBy8(list, num, size);
	list[num] = element;
	LinksOf(element).Note(this, num);
	num++;
    }
    /* Takes out the first occurrence; the last element fills the hole. */
    void Remove(T element) {
	ListLinks &links = LinksOf(element);
	int i = links.FirstIndex(this);

	if (i < 0) {
	    return;
	}
	assert(i < num && list[i] == element);
	links.Forget(this, i);
	num--;
	if (i < num) {
	    list[i] = list[num];
	    LinksOf(list[i]).Move(this, num, i);
	}
	list[num] = nullptr;
    }
    /*
     * Takes out count occurrences of the element, leaving the list as that
     * many calls of Remove would, in time linear in the list and the
     * element's slots: the occurrences are gathered once (see
     * RemoveAtSlots).
     */
    void RemoveCopies(T element, int count) {
	ListLinks &links = LinksOf(element);
	int k = links.CountIn(this);

	if (count > k) {
	    count = k;
	}
	if (count <= 0) {
	    return;
	}
	int *slots = static_cast<int *>(KsAlloc(sizeof(int) * k));

	links.TakeAll(this, slots);
	std::sort(slots, slots + k);
	int lo, hi;

	RemoveAtSlots(slots, k, count, &lo, &hi);
	for (int i = lo; i < hi; i++) {
	    links.Note(this, slots[i]);
	}
	KsFree(slots);
    }
    /*
     * The steps of count calls of Remove for an element whose k slots,
     * ascending, are given and no longer noted in its links: each step
     * either drops the last slot (the element fills its own lowest hole)
     * or moves the last member into the lowest occurrence left. The slots
     * still held are slots[*loPtr .. *hiPtr - 1].
     */
    void RemoveAtSlots(const int *slots, int k, int count, int *loPtr,
	    int *hiPtr) {
	int lo = 0, hi = k;

	for (int step = 0; step < count; step++) {
	    int last = num - 1;

	    if (slots[hi - 1] == last) {
		hi--;
	    } else {
		int hole = slots[lo++];

		list[hole] = list[last];
		LinksOf(list[hole]).Move(this, last, hole);
	    }
	    list[last] = nullptr;
	    num--;
	}
	*loPtr = lo;
	*hiPtr = hi;
    }
    /* Hands the array over to the caller and leaves the list empty; the
     * elements no longer count as members. */
    T *Detach(int *numPtr) {
	T *array = list;

	for (int i = 0; i < num; i++) {
	    LinksOf(array[i]).Forget(this, i);
	}
	*numPtr = num;
	list = nullptr;
	num = size = 0;
	return array;
    }
    void Free() {
	int n;

	KsFree(Detach(&n));
    }
};

/*
 * LeaveLists --
 *	Takes the element out of every member list that holds it and that
 *	taken accepts, leaving each list as calls of Remove would, in time
 *	linear in the element's slots and the members moved: the slots are
 *	taken out of its links at once and sorted by list.
 */

template<typename T, typename Pred>
void
LeaveLists(
    T element,
    Pred taken)
{
    ListLinks &links = LinksOf(element);

    if (links.Empty()) {
	return;
    }
    int size = 1 + links.numMore;
    ListLink *pairs = static_cast<ListLink *>(KsAlloc(sizeof(ListLink) * size));
    int *slots = static_cast<int *>(KsAlloc(sizeof(int) * size));
    int n = links.TakeWhere(taken, pairs);

    std::sort(pairs, pairs + n, [](const ListLink &a, const ListLink &b) {
	return a.list != b.list ? std::less<const void *>()(a.list, b.list)
		: a.index < b.index;
    });
    for (int start = 0; start < n;) {
	int end = start;

	while (end < n && pairs[end].list == pairs[start].list) {
	    slots[end - start] = pairs[end].index;
	    end++;
	}
	int lo, hi;

	static_cast<MemberList<T> *>(const_cast<void *>(pairs[start].list))
		->RemoveAtSlots(slots, end - start, end - start, &lo, &hi);
	start = end;
    }
    KsFree(slots);
    KsFree(pairs);
}

/* Takes the element out of every member list that holds it. */
template<typename T>
void
LeaveEveryList(
    T element)
{
    LeaveLists(element, [](const void *) { return true; });
}

/* ------------------------------------------------------------------------
 * Flags
 * ------------------------------------------------------------------------ */

constexpr int OBJ_DELETED = 0x1;	/* Destruction has begun; never
					 * cleared. */
constexpr int OBJ_ROOT = 0x1000;	/* The root object ::kestrum::object. */
constexpr int OBJ_IN_FILTER = 0x2000;	/* A filter runs on the object. */

constexpr int CLS_DELETED = 0x1;	/* The class is being destroyed. */
constexpr int CLS_ABSTRACT = 0x100;	/* Makes no instances of its own. */
constexpr int CLS_SINGLETON = 0x200;	/* It and each subclass make one
					 * instance each. */
constexpr int CLS_HAS_PRIVATE = 0x400;	/* Was given a private method
					 * (see NoteHasPrivateMethods); never
					 * cleared. */

constexpr int METHOD_PUBLIC = 0x1;	/* Exported. */
constexpr int METHOD_LOCAL_PRIVATE = 0x2;	/* Only for the declaring
					 * class's own instances. */
constexpr int METHOD_PRIVATE = 0x4;	/* Private to its declarer: reached
					 * only by [my] from the declarer's
					 * own code (see CallerKey). Never
					 * taken from the flags of the
					 * programming interface. */
constexpr int METHOD_TYPE = 0x100;	/* A type method: a method of the
					 * declaring class object itself that
					 * its subclasses have too; kept in
					 * the class's typeMethods. */

constexpr int CTX_PUBLIC_ONLY = 0x1;
constexpr int CTX_PRIVATE_OK = 0x2;
constexpr int CTX_UNKNOWN = 0x4;
constexpr int CTX_CONSTRUCTOR = 0x8;
constexpr int CTX_DESTRUCTOR = 0x10;
constexpr int CTX_IN_FILTER = 0x2000;
constexpr int CTX_DEFINITE_PRIVATE = 0x100000;
constexpr int CTX_DEFINITE_PUBLIC = 0x200000;
constexpr int CTX_STORED_MASK = 0x201b;
constexpr int CTX_TRANSIENT = CTX_DEFINITE_PRIVATE | CTX_DEFINITE_PUBLIC;

static_assert(OBJ_IN_FILTER == CTX_IN_FILTER, "object and context filter bits");

constexpr int PROCMETHOD_DECLARER_NS = KESTRUM_PROCMETHOD_DECLARER_NS;

/*
 * Kind words of the call frames this package pushes (Tcl's isProcCallFrame).
 * Tcl gives the low bits meanings of its own: 0x1 makes a procedure frame
 * (local variables, [info level], [tailcall]), and 0x2, 0x4 and 0x8 promise
 * that the frame's clientData is a record of Tcl's (a lambda, a call context
 * or a defined object of its built-in object system), which Tcl's own
 * commands then read; [info vars] follows 0x4 into the context. So our
 * frames set 0x1 where they are procedure frames and otherwise only bits
 * above Tcl's, and our code knows them by those bits alone.
 */
constexpr int FRAME_IS_KESTRUM_METHOD = 0x100;	/* clientData is the running
						 * ObjectContext. */
constexpr int FRAME_KIND_METHOD = FRAME_IS_PROC | FRAME_IS_KESTRUM_METHOD;
constexpr int FRAME_KIND_CONSTRUCTOR = FRAME_KIND_METHOD | 0x200;
constexpr int FRAME_KIND_DESTRUCTOR = FRAME_KIND_METHOD | 0x400;
constexpr int FRAME_KIND_DEFINE = 0x800;	/* Exactly this; clientData is
						 * the Object being defined. */
constexpr int TCL_OWN_FRAME_BITS = FRAME_IS_LAMBDA | FRAME_IS_METHOD
	| FRAME_IS_OO_DEFINE;
static_assert(((FRAME_KIND_CONSTRUCTOR | FRAME_KIND_DESTRUCTOR
	| FRAME_KIND_DEFINE) & TCL_OWN_FRAME_BITS) == 0,
	"no frame of ours makes Tcl read its clientData as a record of Tcl's");

/* ------------------------------------------------------------------------
 * Foundation: one per interpreter, owned by the interpreter's association
 * data under FOUNDATION_KEY and freed by DeleteFoundation.
 * ------------------------------------------------------------------------ */

#define FOUNDATION_KEY "tcl/dravik/foundation"

struct Foundation {
    Class *objectClass;		/* Class of ::kestrum::object. Never freed
				 * while the interpreter lives. */
    Class *classClass;		/* Class of ::kestrum::class. */
    Tcl_Namespace *packageNs;	/* ::kestrum; these three are owned by Tcl
				 * and set to NULL by their deletion
				 * callbacks once a script deletes them. */
    Tcl_Namespace *defineNs;	/* ::kestrum::define */
    Tcl_Namespace *helpersNs;	/* ::kestrum::Helpers */
    int epoch;			/* Global definition epoch. */
    int objectCounter;		/* Automatic namespace numbering. */
    char objectNumber[TCL_INTEGER_SPACE];	/* objectCounter in decimal,
					 * kept beside it for the names. */
    int objectNumberLength;	/* Its length. */
    Tcl_Obj *unknownName;	/* "unknown"; one reference held. */
    Tcl_Obj *constructorName;	/* "<constructor>"; one reference held. */
    Tcl_Obj *destructorName;	/* "<destructor>"; one reference held. */
    int typeMethodsDefined;	/* Set once any class has had a type method:
				 * until then a class object's chains are
				 * its metaclass's alone. */
    int singletonsDefined;	/* Set once any class has been made a
				 * singleton: until then no creation looks
				 * for one on the class path. */
    Tcl_Obj *bodyUnknownHandler;	/* "::kestrum::BodyUnknown", the unknown
					 * handler of every object's namespace;
					 * one reference held. */
    Tcl_Interp *interp;		/* The interpreter that owns this record. */
    int deleted;		/* Set once DeleteFoundation has run, so a
				 * re-entered callback does nothing. */
    struct DependentWalk *dependentWalk;
				/* The innermost walk destroying a dying
				 * class's dependents, or NULL; it lives on
				 * the C stack of DestroyClassDependents. */
    NamespacePathEntry pathSentinel;
				/* In the list of path entries that point at
				 * packageNs while sentinelLinked: the class
				 * namespaces' entries follow it (nspath.cpp).
				 * Tcl owns the list; this entry is never
				 * part of any namespace's path. */
    int sentinelLinked;		/* Whether pathSentinel is in that list. */
    uint64_t nextUniqueId;	/* Next object number of the block this
				 * interpreter holds (see TakeUniqueId). */
    uint64_t uniqueIdLimit;	/* End of that block; both 0 before the
				 * first. */
    Tcl_HashTable *callbackTargets;	/* Object uniqueId -> Object, for the
					 * objects that have handed out a
					 * callback and still live; owned,
					 * NULL until the first. */
};

/* ------------------------------------------------------------------------
 * What interpreters of different threads share (src/core/shared.cpp)
 * ------------------------------------------------------------------------ */

int InitTclStubsOnce(Tcl_Interp *interp);	/* Tcl_InitStubs, made once
						 * per process. */
constexpr uint64_t UNIQUE_ID_BLOCK = 4096;	/* Object numbers an
						 * interpreter takes at a
						 * time. */
void ReserveUniqueIds(Foundation *fPtr);	/* The next block. */

/* A process-wide unique object number, from the interpreter's block. */
inline uint64_t
TakeUniqueId(
    Foundation *fPtr)
{
    if (fPtr->nextUniqueId == fPtr->uniqueIdLimit) {
	ReserveUniqueIds(fPtr);
    }
    return fPtr->nextUniqueId++;
}

/* ------------------------------------------------------------------------
 * ObjectExtras: what an object holds only once it uses a feature that few
 * objects use (methods, filters or metadata of its own, private variables,
 * private methods called through my, declarations). A plain object has
 * none, so its record stays small. Made on first need (ObjectExtrasFor);
 * a reader that finds none treats every field as empty. Teardown releases
 * the fields; the record itself goes with the Object record, never before,
 * so a script that reaches the object while it dies finds it still there.
 * ------------------------------------------------------------------------ */

struct ObjectExtras {
    Tcl_HashTable *methods;	/* Per-object methods: name -> Method*, or
				 * NULL until the first is made (see
				 * ObjectMethods). Owns the table and the
				 * methods. */
    CountedArray<Tcl_Obj *> filters;	/* Per-object filter names; one
					 * reference each. */
    Tcl_HashTable *metadata;	/* Metadata type -> value, or NULL. */
    Tcl_Obj *privateVars;	/* The object's private variables, as a flat
				 * list of local name and storage name pairs
				 * (see PrivateStorageName); one reference,
				 * or NULL. */
    Tcl_HashTable *declarerChainCache;	/* Method* -> ObjectContext* (NULL
					 * while out on a call): the chains of
					 * private methods called through my,
					 * one per private method; one
					 * reference each. NULL until the
					 * first. Owns the table. */
    Declarations *declarations;	/* What the object declares for itself
				 * (self.variable, self.property) and the
				 * cache of its own property set; owned, or
				 * NULL. */
};

/* ------------------------------------------------------------------------
 * Object
 *
 * Invariants:
 *   classPtr == NULL || classPtr->thisObject == this
 *   The object is in selfClass->instances once (except the root object,
 *   entered by start-up) and in the instances of every per-object mixin
 *   that is not selfClass.
 *   pinCount counts internal holds; the record is freed (through
 *   Tcl_EventuallyFree under OBJ_HANDED_OUT) only once it is torn down
 *   (OBJ_TORN_DOWN) and pinCount is 0.
 *   The object pins its selfClass and every class in its mixins, so those
 *   records stay readable for as long as the object can reach them.
 *   extras, once made, stays until the record is freed; after teardown
 *   only its tables may hold anything (FreeObjectRecord releases them).
 * ------------------------------------------------------------------------ */

constexpr int OBJ_TORN_DOWN = 0x10000;	/* Teardown has run: the namespace
					 * and tables are gone; the record is
					 * freed when the last pin goes. */
constexpr int OBJ_NAME_NOTED = 0x20000;	/* nameEpoch was noted while the
					 * command was not hidden. */
constexpr int OBJ_HANDED_OUT = 0x40000;	/* A handle to the record went to
					 * code outside the package, which may
					 * hold it with Tcl_Preserve: the
					 * record is freed through
					 * Tcl_EventuallyFree (see
					 * ObjectFreeWhenUnpinned). */
constexpr int OBJ_CREATING = 0x80000;	/* Being created: the constructor
					 * chain has not returned, so
					 * read-only properties still take
					 * values. */
constexpr int OBJ_CALLBACK_TARGET = 0x100000;	/* Entered in the
					 * Foundation's callbackTargets. */
constexpr int OBJ_HAS_PRIVATE = 0x200000;	/* Was given a per-object
					 * private method (see
					 * NoteHasPrivateMethods); never
					 * cleared. */

struct Object {
    /* What every warm call reads, together at the front: the namespace, the
     * check of a chain taken from the name value, the pins, the filter
     * state (in the first 64 bytes) and the chain caches right after. */
    Tcl_Namespace *namespacePtr;	/* The object's namespace; its client
					 * data is this record and its delete
					 * proc TearDownObject. */
    Class *selfClass;		/* The object's class (not counted). */
    Foundation *fPtr;		/* The interpreter's Foundation (borrowed);
				 * saves an association lookup per call. */
    uint64_t uniqueId;		/* Process-wide unique number, so a context
				 * cached in a value can be checked without
				 * reading a record that may be freed. */
    int flags;			/* OBJ_* bits. */
    int epoch;			/* Per-object definition epoch. */
    int pinCount;		/* Internal holds (see invariants). */
    int creationEpoch;		/* Unique per object of an interpreter. */
    int nameEpoch;		/* The command's cmdEpoch when cachedNameObj
				 * was last found to match it; meaningful
				 * under OBJ_NAME_NOTED only. */
    GrowableList<void *> filterEnvs;	/* Execution environments (Tcl's
					 * ExecEnv: the interpreter's own and
					 * each coroutine's) in which a filter
					 * is the innermost running entry on
					 * the object. OBJ_IN_FILTER says the
					 * same for the environment that last
					 * ran an entry. */
    Tcl_HashTable *publicChainCache;	/* name -> ObjectContext* (NULL while
					 * out on a call); one reference each.
					 * NULL until the first call (see
					 * ChainCache). Owns the table. */
    Tcl_HashTable *privateChainCache;	/* The same for calls through my. */
    uint64_t cacheSweeps;	/* Sweeps of stale entries out of the two
				 * caches so far (SweepChainCache). */

    Tcl_Command command;	/* Public command (PublicObjectCmd); NULL
				 * once it has been deleted. */
    Tcl_Command myCommand;	/* Private "my" command, made in the
				 * namespace; NULL once deleted. It pins
				 * this record while it exists. */
    CountedArray<Class *> mixins;	/* Per-object mixins. */
    Class *classPtr;		/* The Class this object is, or NULL. Owned
				 * with the object. */
    ObjectExtras *extras;	/* What few objects have (see ObjectExtras),
				 * or NULL until the first of it is made.
				 * Owned; freed with this record, never
				 * before. */
    Tcl_Obj *cachedNameObj;	/* Fully qualified name; one reference, or
				 * NULL. Checked against the command before
				 * use (see GetObjectNameObj); kept as the
				 * last name once the command is gone. */
    ListLinks links;		/* Slots in the instances of classes. */
    Tcl_Obj *declaredVars;	/* The names that the object's own
				 * procedure-bodied methods see without [my
				 * variable]: a list of distinct simple names
				 * with one reference, never handed out, or
				 * NULL when there are none. Derived from
				 * declarations (see RebuildDeclaredBindings):
				 * its variable names, then its property
				 * names. Never NULL while the extras'
				 * privateVars is set (an empty list then),
				 * so that one test tells a call of
				 * either. */
};

static_assert(offsetof(Object, filterEnvs) + sizeof(int) <= 64,
	"the fields of a warm call fit one cache line");

/*
 * The fields of an object's extras, for readers: each is what the field
 * holds, or what an absent field means (NULL, no filters), when the object
 * has no extras.
 */

ObjectExtras *MakeObjectExtras(Object *oPtr);	/* Out of line: the first
						 * need of an object. */

/* The object's extras, made when absent: for callers that store. */
inline ObjectExtras *
ObjectExtrasFor(
    Object *oPtr)
{
    return oPtr->extras ? oPtr->extras : MakeObjectExtras(oPtr);
}

/* One field of the object's extras, or the field's zero value without. */
template<typename T>
inline T
ExtrasField(
    const Object *oPtr,
    T ObjectExtras::*field)
{
    return oPtr->extras ? oPtr->extras->*field : T();
}

inline Tcl_HashTable *ObjectMethodTable(const Object *oPtr) { return ExtrasField(oPtr, &ObjectExtras::methods); }
inline Tcl_HashTable *ObjectMetadata(const Object *oPtr) { return ExtrasField(oPtr, &ObjectExtras::metadata); }
inline Tcl_Obj *ObjectPrivateVars(const Object *oPtr) { return ExtrasField(oPtr, &ObjectExtras::privateVars); }
inline Tcl_HashTable *ObjectDeclarerChainCache(const Object *oPtr) { return ExtrasField(oPtr, &ObjectExtras::declarerChainCache); }
inline Declarations *ObjectDeclarations(const Object *oPtr) { return ExtrasField(oPtr, &ObjectExtras::declarations); }

extern const CountedArray<Tcl_Obj *> noFilters;	/* Always empty. */

/* The object's filters: an empty list without extras. */
inline const CountedArray<Tcl_Obj *> &
ObjectFilters(
    const Object *oPtr)
{
    return oPtr->extras ? oPtr->extras->filters : noFilters;
}

/* ------------------------------------------------------------------------
 * Class
 *
 * Invariants:
 *   thisObject->classPtr == this
 *   this is in S->subclasses for every S in superclasses (except
 *   ::kestrum::class in the root class), and in M->mixinUsers for every M in
 *   mixins.
 *   The class pins every class in its superclasses and mixins, and its
 *   own thisObject (so a live class record always has a readable object);
 *   the Foundation pins the root class and the class of classes.
 * ------------------------------------------------------------------------ */

struct Class {
    Object *thisObject;		/* The object that is this class. */
    int flags;			/* CLS_* bits. */
    Tcl_Obj *declaredVars;	/* The same as Object's, for the methods,
				 * constructor and destructor of the class;
				 * the one field a warm call of a class
				 * method reads, so near the front. */
    Tcl_Obj *privateVars;	/* The same as Object's. */
    Tcl_Obj *commonVars;	/* Names of the class's common variables,
				 * which live in the class object's own
				 * namespace and which the class's methods
				 * see as declared variables: a list of
				 * distinct simple names with one reference,
				 * or NULL. declaredVars is never NULL while
				 * this is set. */
    CountedArray<Class *> superclasses;	/* Declared order. */
    MemberList<Class *> subclasses;
    MemberList<Object *> instances;
    CountedArray<Tcl_Obj *> filters;	/* One reference each. */
    CountedArray<Class *> mixins;
    MemberList<Class *> mixinUsers;
    CountedArray<Class *> ancestry;	/* Cached by the chain builder. */
    int ancestryEpoch;		/* Foundation epoch ancestry is valid for. */
    Tcl_HashTable classMethods;	/* name -> Method*; owns the methods. */
    Method *constructor;	/* Owned; NULL when none. */
    Method *destructor;		/* Owned; NULL when none. */
    Tcl_HashTable *metadata;	/* Metadata type -> value, or NULL. */

    /* Fields beyond the specified record. */
    int pinCount;		/* Internal holds. */
    int freePending;		/* Torn down; freed when the last pin goes. */
    int noDestructorEpoch;	/* Foundation epoch at which no class on the
				 * superclass paths from here was found to
				 * have a destructor; any other value says
				 * nothing. */
    ListLinks links;		/* Slots in the subclasses and mixin users
				 * of other classes. */
    ObjectContext *constructorChain;	/* The constructor chain its
					 * instances run, built for one of
					 * them and copied for the others
					 * (see ConstructorChain); one
					 * reference, or NULL. Valid only at
					 * Foundation epoch constructorEpoch;
					 * its object is not to be read. */
    int constructorEpoch;	/* Epoch at which constructorChain (or, when
				 * NULL, that there is none) was found. */
    Declarations *declarations;	/* What the class declares for its
				 * methods (variable, property); owned, or
				 * NULL. */
    PropertySet *instanceProperties;	/* The properties of an instance
					 * with no mixins or properties of
					 * its own, or NULL; owned. Valid
					 * only at the Foundation epoch it
					 * carries. */
    Tcl_HashTable *typeMethods;	/* name -> Method* of the type methods the
				 * class declares (METHOD_TYPE), which the
				 * class object and every subclass object
				 * run; owns the methods. NULL until the
				 * first. */
    Object *singletonInstance;	/* The instance a singleton class made, or
				 * NULL; pinned while noted here, and no
				 * longer the instance once destruction of
				 * it has begun. */
    Tcl_HashTable *instanceChains[2];	/* Method name -> the chain that an
					 * instance with no methods, mixins
					 * or filters of its own runs for
					 * it, built for one such instance
					 * and copied for the others (see
					 * BuildObjectContext); [1] for
					 * public calls, [0] for calls
					 * through my. One reference on
					 * each context; NULL until the
					 * first. A context is valid only at
					 * the Foundation epoch it carries;
					 * a public one may also run as it
					 * is, aimed at each instance in
					 * turn (SharedChainForCall), and
					 * its object is only to be read
					 * while it runs. */
};

inline ListLinks &LinksOf(Object *oPtr) { return oPtr->links; }

/*
 * Tables an object makes on first use. Most objects never get methods of
 * their own, and one that is never called needs no chain cache: the record
 * holds a pointer, and a reader that finds none looks in one shared empty
 * table, which is never written.
 */

Tcl_HashTable *NewObjHashTable();	/* KsAllocExact'd, keyed by Tcl_Obj. */
void FreeObjHashTable(Tcl_HashTable *tablePtr);	/* Entries must be gone
						 * or need no release. */
Tcl_HashTable *EmptyObjHashTable();	/* Shared; lookups only. */
Tcl_HashTable *TypeMethodTable(Class *clsPtr);	/* Made on first use
						 * (method.cpp). */
extern Tcl_HashTable emptyObjHashTable;	/* Behind EmptyObjHashTable. */
inline bool
IsEmptyObjHashTable(
    const Tcl_HashTable *tablePtr)
{
    return tablePtr == &emptyObjHashTable;
}

/* The object's method table, made when absent: for callers that add. */
inline Tcl_HashTable *
ObjectMethods(
    Object *oPtr)
{
    ObjectExtras *xPtr = ObjectExtrasFor(oPtr);

    if (xPtr->methods == nullptr) {
	xPtr->methods = NewObjHashTable();
    }
    return xPtr->methods;
}

/* The object's method table for lookups and walks only. */
inline Tcl_HashTable *
ObjectMethodsToRead(
    const Object *oPtr)
{
    Tcl_HashTable *tablePtr = ObjectMethodTable(oPtr);

    return tablePtr ? tablePtr : EmptyObjHashTable();
}

/* A chain cache field of an object, its table made when absent. */
inline Tcl_HashTable *
ChainCache(
    Tcl_HashTable *&tablePtr)
{
    if (tablePtr == nullptr) {
	tablePtr = NewObjHashTable();
    }
    return tablePtr;
}

/* The cache an object command calls with: the object's own table, or the
 * shared empty one until a chain is first put back (see PutBackContext),
 * so that a call that destroys its object never makes one. */
inline Tcl_HashTable *
CallCache(
    Tcl_HashTable *tablePtr)
{
    return tablePtr != nullptr ? tablePtr : EmptyObjHashTable();
}
inline ListLinks &LinksOf(Class *clsPtr) { return clsPtr->links; }

/* ------------------------------------------------------------------------
 * Method
 *
 * A method lives in exactly one place (a methods table, a classMethods
 * table or a constructor/destructor field). ReleaseMethod marks it released;
 * it is freed once released and no running chain pins it.
 *
 * Invariant: holdsDeclarer == 1 exactly when the method was released while
 * pinned and is not yet freed; it then holds one pin on declaringClass (or
 * declaringObject).
 * ------------------------------------------------------------------------ */

struct Method {
    const Tcl_MethodType *type;	/* NULL for a visibility placeholder. */
    ClientData clientData;	/* Interpreted by type. */
    Tcl_Obj *name;		/* One reference, or NULL. */
    Object *declaringObject;	/* For a per-object method. */
    Class *declaringClass;	/* For a class method. */
    int flags;			/* METHOD_PUBLIC, METHOD_LOCAL_PRIVATE. */

    /* Fields beyond the specified record. */
    int pinCount;		/* Running chains that use it. */
    int released;		/* ReleaseMethod has run. */
    int holdsDeclarer;		/* Released while pinned: the method pins
				 * its declaring class or object until it is
				 * freed. */
    Tcl_Obj *definitionNs;	/* Fully qualified name of the namespace of
				 * the code that defined the method, where
				 * commands its body or forward names that
				 * resolve nowhere else are looked up; one
				 * reference, or NULL (defined from the
				 * global namespace, or through the C
				 * interface). */
    Tcl_Obj *retiredNames;	/* Names it had before renames made while a
				 * call ran it, which that call's frame may
				 * still show: a list with one reference, or
				 * NULL. Released by the next rename made
				 * while no call runs it, or with the
				 * record. */
};

/*
 * Built-in method row (static tables). proc has the callProc contract; a row
 * may also have nrProc, the same method run inside Tcl's non-recursive
 * engine, which the package's own dispatch prefers.
 */
typedef int (KsNRCallProc)(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv);
struct BuiltinMethodRow {
    const char *name;
    int isPublic;
    Tcl_MethodCallProc *proc;
    KsNRCallProc *nrProc = nullptr;	/* NULL when the method never
					 * nests. */
};

/* Runs a non-recursive method entry to completion, for synchronous
 * callers. */
int RunNRCallProcSync(KsNRCallProc *nrProc, ClientData clientData,
	Tcl_Interp *interp, Tcl_ObjectContext context, int objc,
	Tcl_Obj *const *objv);

/* The synchronous form of a non-recursive entry, usable as the proc of a
 * built-in row. */
template<KsNRCallProc *nrProc>
int
SyncCallProc(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    return RunNRCallProcSync(nrProc, clientData, interp, context, objc, objv);
}

/* ------------------------------------------------------------------------
 * Call chains
 * ------------------------------------------------------------------------ */

struct ChainEntry {
    Method *method;		/* Not counted; pinned while a call runs. */
    int isFilter;		/* 0 or 1. */
    Class *filterDeclarer;	/* Class whose filter list gave the entry. */
};

/*
 * Invariants: filter entries precede all others; within each group no two
 * entries share method and isFilter; a built chain has a non-filter entry;
 * chain == staticChain while chainLength <= 4.
 *
 * Layout: what every warm call reads (the validity check, the position,
 * the counts and the chain pointer) fills the first 64 bytes; what the call
 * notes for its finish and the inline entries follow.
 */
struct ObjectContext {
    uint64_t magic;		/* CONTEXT_MAGIC; first, so that the client
				 * data of a frame another extension marked
				 * as a method frame is told apart safely. */
    uint64_t objectId;		/* object->uniqueId at build; compared
				 * instead of reading object. */
    Object *object;		/* Object the chain was built for; not
				 * counted (see objectId). */
    int globalEpoch;		/* Foundation epoch at build; -1 for an
				 * unknown-handler chain. */
    int localEpoch;		/* Object epoch at build. */
    int flags;			/* CTX_* bits. */
    int index;			/* Running entry. */
    int refCount;		/* Holders. */
    int callDepth;		/* Calls currently running this context; a
				 * call that finds it non-zero runs on a
				 * private copy. */
    int skip;			/* Leading words before the arguments. */
    int chainLength;
    ChainEntry *chain;		/* staticChain or a heap array. */

    uintptr_t callerGuard;	/* Which callers through my may use the
				 * chain (see CallerKey): 0 for any; for the
				 * chain of a private method, the key of its
				 * declarer, the only caller; for any other
				 * chain of a name that a declarer on the
				 * object's path has a private method of, that
				 * declarer's key with bit 0 set (or 1 alone
				 * when several have), whose code is sent to
				 * the private method instead. Always 0 for
				 * public calls. */
    Tcl_HashTable *cacheTable;	/* The chain cache whose entry for the name
				 * holds this context as its value, or NULL
				 * (not stored, or taken out), or
				 * &sharedChainMark while a class keeps it.
				 * Lets a call that got the context from the
				 * name value skip the lookup that would find
				 * it there, or put nothing back. */

    /* The object call running this context (callDepth says there is at
     * most one), for FinishObjectCall. */
    Tcl_Obj *callNameObj;	/* The method name value; one reference
				 * held by the call. */
    Tcl_HashTable *callCachePtr;	/* The chain cache the call uses. */
    int callFilterState;	/* The filter state the call puts back
				 * (OBJ_IN_FILTER or 0), or NO_FILTER_STATE. */
    bool sharedChain;		/* Made to be kept by a class for its plain
				 * instances (KeepSharedChain), and so never
				 * put into an object's cache: its object is
				 * whichever instance last started it. */
    Tcl_HashTable *entryTable;	/* One of the object's own chain caches,
				 * whose entry for the name (entry) the
				 * context was last taken out of or made
				 * for, so that putting it back needs no
				 * lookup; NULL when there is none. The
				 * entry is used only while entrySweep
				 * equals the object's cacheSweeps: a sweep
				 * of stale entries may have deleted it. */
    Tcl_HashEntry *entry;
    uint64_t entrySweep;	/* The object's cacheSweeps when entry was
				 * noted. */

    ChainEntry staticChain[4];
};

static_assert(offsetof(ObjectContext, chain) + sizeof(ChainEntry *) <= 64,
	"the fields of a warm call's check fit one cache line");

/*
 * NO_FILTER_STATE marks a call that needs no filter bookkeeping: one made
 * while no filter runs on the object in this execution environment (its
 * chain lacks CTX_IN_FILTER) whose first entry is not a filter. No entry
 * of it is a filter, and every call nested in it in this environment puts
 * the state back before it ends, so setting the state and putting it back
 * both come down to clearing the object's bit.
 */
constexpr int NO_FILTER_STATE = -1;

/* Not a possible pointer value, so never the first word of another record. */
constexpr uint64_t CONTEXT_MAGIC = 0x4b53544d43545821ull;

/*
 * MethodFrameContext --
 *	The running chain of a method frame pushed by this package, or NULL
 *	for any other frame, including one that another extension marked with
 *	the same frame bit.
 */

inline ObjectContext *
MethodFrameContext(
    const CallFrame *framePtr)
{
    if (framePtr == nullptr
	    || !(framePtr->isProcCallFrame & FRAME_IS_KESTRUM_METHOD)
	    || framePtr->clientData == nullptr) {
	return nullptr;
    }
    ObjectContext *ctxPtr = static_cast<ObjectContext *>(framePtr->clientData);
    return (ctxPtr->magic == CONTEXT_MAGIC) ? ctxPtr : nullptr;
}

/* ------------------------------------------------------------------------
 * Handle conversions
 * ------------------------------------------------------------------------ */

inline Object *ToObject(Tcl_Object o) { return reinterpret_cast<Object *>(o); }
inline Tcl_Object ToHandle(Object *o) { return reinterpret_cast<Tcl_Object>(o); }

/*
 * HandOut --
 *	The handle of an object for the programming interface, which gives it
 *	to code outside the package. Internal code uses the record directly:
 *	an object never handed out cannot be held with Tcl_Preserve, and is
 *	freed without the process-wide lock of Tcl_EventuallyFree.
 */

Tcl_Object HandOut(Object *oPtr);	/* NULL stays NULL. */
inline Class *ToClass(Tcl_Class c) { return reinterpret_cast<Class *>(c); }
inline Tcl_Class ToHandle(Class *c) { return reinterpret_cast<Tcl_Class>(c); }
inline Method *ToMethod(Tcl_Method m) { return reinterpret_cast<Method *>(m); }
inline Tcl_Method ToHandle(Method *m) { return reinterpret_cast<Tcl_Method>(m); }
inline ObjectContext *ToContext(Tcl_ObjectContext c) {
    return reinterpret_cast<ObjectContext *>(c);
}
inline Tcl_ObjectContext ToHandle(ObjectContext *c) {
    return reinterpret_cast<Tcl_ObjectContext>(c);
}

/* ------------------------------------------------------------------------
 * Holds on records
 *
 * Pins are internal reference counts: cheaper than Tcl_Preserve on the hot
 * path, with the same guarantee. A torn-down record is handed to
 * Tcl_EventuallyFree when its last pin goes, so extensions may still hold
 * records with Tcl_Preserve; an object only when its handle was handed
 * out (see HandOut), which is the only way an extension gets one.
 * ------------------------------------------------------------------------ */

void ObjectFreeWhenUnpinned(Object *oPtr);
void ClassFreeWhenUnpinned(Class *clsPtr);
void MethodFreeWhenUnpinned(Method *mPtr);

inline void PinObject(Object *oPtr) { oPtr->pinCount++; }
inline void UnpinObject(Object *oPtr) {
    if (--oPtr->pinCount == 0 && (oPtr->flags & OBJ_TORN_DOWN)) {
	ObjectFreeWhenUnpinned(oPtr);
    }
}
/* The variable of an entry of a variable table (Tcl's VarInHash). */
inline Var *
EntryVar(
    Tcl_HashEntry *hPtr)
{
    return &reinterpret_cast<VarInHash *>(
	    reinterpret_cast<char *>(hPtr) - offsetof(VarInHash, entry))->var;
}

/*
 * ForgetDyingLookupNamespace --
 *	When Tcl refuses an evaluation on the recursion limit after a
 *	tailcall or an ensemble named the namespace the next command is looked
 *	up in, it leaves that namespace in place for whatever command runs
 *	next. Every delete procedure of a namespace of ours calls this: once
 *	the namespace is being deleted its tables are gone, so the name is
 *	dropped and the next lookup starts from the current namespace.
 */

inline void
ForgetDyingLookupNamespace(
    Tcl_Interp *interp)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);

    if (iPtr->lookupNsPtr != nullptr
	    && (iPtr->lookupNsPtr->flags & (NS_DYING | NS_DEAD))) {
	iPtr->lookupNsPtr = nullptr;
    }
}

inline void PinClass(Class *clsPtr) { clsPtr->pinCount++; }
inline void UnpinClass(Class *clsPtr) {
    if (--clsPtr->pinCount == 0 && clsPtr->freePending) {
	ClassFreeWhenUnpinned(clsPtr);
    }
}
inline void PinMethod(Method *mPtr) { mPtr->pinCount++; }
inline void UnpinMethod(Method *mPtr) {
    if (--mPtr->pinCount == 0 && mPtr->released) {
	MethodFreeWhenUnpinned(mPtr);
    }
}

/*
 * Links that keep records readable: whoever stores a Class pointer in an
 * object's selfClass or mixins, or in a class's superclasses or mixins,
 * pins that class, and unpins it when the pointer is dropped. Teardown
 * drops these pins.
 */

void SetObjectClass(Object *oPtr, Class *clsPtr);	/* Pins the new class,
						 * unpins the old; lists
						 * untouched. */
void PinClasses(const CountedArray<Class *> &array);
void UnpinClasses(const CountedArray<Class *> &array);

/* RAII holds for stretches that may run scripts. */
class ObjectHold {
public:
    explicit ObjectHold(Object *oPtr) : oPtr_(oPtr) { PinObject(oPtr_); }
    ~ObjectHold() { UnpinObject(oPtr_); }
    ObjectHold(const ObjectHold &) = delete;
    ObjectHold &operator=(const ObjectHold &) = delete;
private:
    Object *oPtr_;
};

class ClassHold {
public:
    explicit ClassHold(Class *clsPtr) : clsPtr_(clsPtr) {
	if (clsPtr_) PinClass(clsPtr_);
    }
    ~ClassHold() { if (clsPtr_) UnpinClass(clsPtr_); }
    ClassHold(const ClassHold &) = delete;
    ClassHold &operator=(const ClassHold &) = delete;
private:
    Class *clsPtr_;
};

/* A counted reference to a Tcl_Obj. */
class ObjRef {
public:
    ObjRef() : objPtr_(nullptr) {}
    explicit ObjRef(Tcl_Obj *objPtr) : objPtr_(objPtr) {
	if (objPtr_) Tcl_IncrRefCount(objPtr_);
    }
    ~ObjRef() { if (objPtr_) Tcl_DecrRefCount(objPtr_); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
    Tcl_Obj *get() const { return objPtr_; }
    operator Tcl_Obj *() const { return objPtr_; }
private:
    Tcl_Obj *objPtr_;
};

/* ------------------------------------------------------------------------
 * Debug sanity checks (compiled away with NDEBUG)
 * ------------------------------------------------------------------------ */

#ifndef NDEBUG
bool ObjectIsSane(const Object *oPtr);
bool ClassIsSane(const Class *clsPtr);
bool ContextIsSane(const ObjectContext *ctxPtr);
#endif

/* ------------------------------------------------------------------------
 * Core: records, start-up, creation, destruction (src/core)
 * ------------------------------------------------------------------------ */

Foundation *LookupFoundation(Tcl_Interp *interp);

void InstanceListAdd(Object *oPtr, Class *clsPtr);
void InstanceListRemove(Object *oPtr, Class *clsPtr);
void SubclassListAdd(Class *subPtr, Class *clsPtr);
void SubclassListRemove(Class *subPtr, Class *clsPtr);
void MixinUserListAdd(Class *userPtr, Class *clsPtr);
void MixinUserListRemove(Class *userPtr, Class *clsPtr);
void InstanceListRemoveCopies(Object *oPtr, Class *clsPtr, int count);
void MixinUserListRemoveCopies(Class *userPtr, Class *clsPtr, int count);
void SubclassListsLeave(Class *subPtr, const CountedArray<Class *> &supers,
	const Class *exceptPtr);

Object *CreateObjectRecord(Tcl_Interp *interp, const char *nameStr,
	const char *nsNameStr);
Object *CreateObjectRecordIn(Tcl_Interp *interp, Foundation *fPtr,
	const char *nameStr, const char *nsNameStr);
Class *CreateClassRecord(Tcl_Interp *interp, Object *oPtr, Foundation *fPtr);
Tcl_Obj *GetObjectNameObj(Tcl_Interp *interp, Object *oPtr);	/* Borrowed */

void InstallCoreMethod(Tcl_Interp *interp, Class *clsPtr,
	const BuiltinMethodRow *rowPtr);

constexpr int NOT_LOADED_YET = -1;
int CheckEarlierLoad(Tcl_Interp *interp, const void **stubsPtr);
void NoteLoadedLibrary(Tcl_Interp *interp, const void *stubs);

void InstallPathSentinel(Foundation *fPtr);
void RemovePathSentinel(Foundation *fPtr);
void KeepClassPathBehindSentinel(Foundation *fPtr, Tcl_Namespace *classNsPtr);
bool CutClassPaths(Foundation *fPtr, const char *tail,
	NamespacePathEntry **beforePtrPtr);
void UncutClassPaths(Foundation *fPtr, NamespacePathEntry *beforePtr);

void ObjectCommandDeleted(ClientData clientData);	/* Delete procedure of
						 * the public command. */
void DestroyClassDependents(Tcl_Interp *interp, Object *oPtr);
void TearDownObject(ClientData clientData);
void ReleaseObjectTables(Object *oPtr);	/* Methods and chain caches. */

void DeleteMetadataTable(Tcl_HashTable *tablePtr);
int NRNewObjectInstance(Tcl_Interp *interp, Class *clsPtr,
	const char *nameStr, const char *nsNameStr, int objc,
	Tcl_Obj *const *objv, int skip);	/* Tcl_NewObjectInstance inside
						 * the non-recursive engine; on
						 * success the result is the
						 * new object's name. */
void ReleaseRootClass(Class *clsPtr);	/* Tears down the root class when
					 * the interpreter goes. */

Tcl_ObjCmdProc CopyObjectCmd;
Method *CloneObjectMethod(Tcl_Interp *interp, Object *targetPtr,
	Method *srcPtr, Tcl_Obj *nameObj);	/* NULL when not copied. */
Method *CloneClassMethod(Tcl_Interp *interp, Class *targetPtr,
	Method *srcPtr, Tcl_Obj *nameObj);	/* NULL when not copied. */

/* ------------------------------------------------------------------------
 * Dispatch (src/dispatch)
 * ------------------------------------------------------------------------ */

Tcl_ObjCmdProc PublicObjectCmd;
Tcl_ObjCmdProc PrivateObjectCmd;
Tcl_ObjCmdProc PublicObjectNRCmd;	/* Non-recursive implementations. */
Tcl_ObjCmdProc PrivateObjectNRCmd;
int DeclarerObjectNRCmd(Object *oPtr, const Declarer *callerPtr,
	Tcl_Interp *interp, int objc, Tcl_Obj *const *objv);
				/* PrivateObjectNRCmd as if made from the
				 * code of *callerPtr. */
Tcl_ObjCmdProc UndeclaredObjectNRCmd;	/* The same from code of no
					 * declarer. */
Tcl_ObjCmdProc NextObjCmd;
Tcl_ObjCmdProc NRNextObjCmd;		/* Non-recursive [next]. */
Tcl_ObjCmdProc SelfObjCmd;

ObjectContext *BuildObjectContext(Foundation *fPtr, Object *oPtr,
	Tcl_Obj *nameObj, int flags, Tcl_HashTable *cachePtr);
ObjectContext *BuildChainToRead(Foundation *fPtr, Object *oPtr,
	Tcl_Obj *nameObj, int flags);	/* A fresh chain for readers; no
					 * cache is touched. */
Tcl_Obj *EntryMethodName(const ObjectContext *ctxPtr, const Method *mPtr);
					/* The name an entry's method is
					 * known by in its chain; borrowed
					 * (next.cpp). */
Tcl_Obj *NewCallChainList(Tcl_Interp *interp, const ObjectContext *ctxPtr);
					/* The chain as a list of {kind name
					 * declarer type}, no reference held
					 * (src/info/infocall.cpp). */
void FreeObjectContext(ObjectContext *ctxPtr);	/* The last release. */
void ComputeAncestry(Foundation *fPtr, Class *clsPtr);
int RunObjectContext(Tcl_Interp *interp, ObjectContext *ctxPtr, int objc,
	Tcl_Obj *const *objv);
int RunObjectContextCall(Tcl_Interp *interp, ObjectContext *ctxPtr,
	int objc, Tcl_Obj *const *objv);	/* Starts a call: pins the
						 * chain's methods, runs the
						 * entry at index. */

/*
 * Non-recursive dispatch. The package's own method types have an entry
 * that runs inside Tcl's non-recursive engine (adding callbacks instead of
 * nesting C frames); other types run their synchronous callProc.
 */
KsNRCallProc *MethodNRCallProc(const Tcl_MethodType *typePtr);

/*
 * Work that the starter of a chain entry (an object call, a step of next)
 * leaves to run once the entry has finished, with the entry's result. A
 * procedure-bodied method runs it from the one callback it has anyway;
 * for any other method it becomes a callback of its own. Either way it
 * runs exactly where a callback added before the entry would. The context
 * is the one the entry runs on; an object call keeps what it needs there
 * (callNameObj and the fields after it), a step keeps the position and
 * frame it puts back here.
 */
enum class FinishKind : int {
    OBJECT_CALL,		/* FinishObjectCall. */
    NEXT_STEP			/* FinishPlainNextStep. */
};

struct PendingFinish {
    FinishKind kind;
    int index;			/* NEXT_STEP: the context's position, */
    int skip;			/* skip count */
    int unknownBit;		/* and CTX_UNKNOWN bit before the step, */
    CallFrame *framePtr;	/* and the frame of the method that stepped. */
};

int InvokeOtherChainEntry(Tcl_Interp *interp, ObjectContext *ctxPtr,
	int objc, Tcl_Obj *const *objv, const PendingFinish *finishPtr);
					/* InvokeChainEntry for methods that
					 * are not procedure-bodied. */
void PutBackContext(Object *oPtr, ObjectContext *ctxPtr, Tcl_Obj *nameObj,
	Tcl_HashTable *cachePtr);	/* After a call: the chain goes back
					 * into its cache entry or is
					 * released. */
int NRRunObjectContext(Tcl_Interp *interp, ObjectContext *ctxPtr, int objc,
	Tcl_Obj *const *objv);		/* RunObjectContext, NR flavour. */
int ObjectFilterStateInEnv(Tcl_Interp *interp, Object *oPtr);
int MarkFilterState(Tcl_Interp *interp, ObjectContext *ctxPtr);
void RestoreFilterState(Tcl_Interp *interp, Object *oPtr, int wasInFilter);
ObjectContext *CopyObjectContext(ObjectContext *ctxPtr);
ObjectContext *CopyObjectContextFor(ObjectContext *keptPtr, Object *oPtr);
void ReleaseSharedChains(Class *clsPtr);
ObjectContext *SharedChainForCall(Object *oPtr, Tcl_Obj *nameObj);
					/* The class's own chain of the name,
					 * for a public call on a plain
					 * instance; the name value then
					 * holds it (chain.cpp). */
extern KS_INTERNAL Tcl_HashTable sharedChainMark;
					/* Only its address is used: the
					 * cacheTable of a chain its class
					 * keeps, and the cache of a call
					 * run on one. */
void FindCommandBoundary(Tcl_Interp *interp);	/* At start-up; also
						 * learns where callbacks
						 * come from (below). */
void PushCommandBoundary(Tcl_Interp *interp);	/* Ends tailcalls of what
						 * runs above it. */
int CallNRProcSync(Tcl_Interp *interp, Tcl_ObjCmdProc *nrProc,
	ClientData clientData, int objc, Tcl_Obj *const *objv);
						/* Runs an NR procedure from
						 * C, as a command. */
void SetMethodNameRep(Tcl_Obj *objPtr, ObjectContext *ctxPtr);
extern const Tcl_ObjType methodNameType;

/* Request bits of ListMethodNames; the array it hands over is freed with
 * KsFree. */
constexpr int LIST_PUBLIC_ONLY = 0x1;	/* Only names a public caller can
					 * call. */
constexpr int LIST_LOCAL_PRIVATE = 0x2;	/* Include local-private methods of
					 * the object and its class. */
int ListMethodNames(Object *oPtr, int flags, const char ***stringsPtr);
void AppendNameList(Tcl_Interp *interp, const char *const *names,
	int count);		/* "a", "a or b", "a, b or c" appended to
				 * the result (objectmethods.cpp). */

/* The current entry's method, and whether the context runs a filter. */
inline Method *ContextMethod(ObjectContext *ctxPtr) {
    return ctxPtr->chain[ctxPtr->index].method;
}

/*
 * Declarer --
 *	Whose code a call through my is made for, which decides the private
 *	method it may reach: a class, or an object for its own per-object
 *	methods; neither for code that is no declarer's, which reaches none.
 *	The my path reads it from the current frame; a prefix that [my
 *	callback] made for a private method names it (callback.cpp).
 */

struct Declarer {
    Class *classPtr;		/* The declaring class, or NULL. Borrowed
				 * for the length of one call's chain
				 * selection. */
    Object *objectPtr;		/* The declaring object while classPtr is
				 * NULL, else NULL. Borrowed the same. */
};

/* The declarer of a method's code, and the key that matches it. */
inline Declarer
MethodDeclarer(
    const Method *mPtr)
{
    return {mPtr->declaringClass,
	    mPtr->declaringClass != nullptr ? nullptr : mPtr->declaringObject};
}

inline uintptr_t
KeyOfDeclarer(
    const Declarer &declarer)
{
    return declarer.classPtr != nullptr
	    ? reinterpret_cast<uintptr_t>(declarer.classPtr)
	    : reinterpret_cast<uintptr_t>(declarer.objectPtr);
}

/*
 * DeclarerKey, CallerMethod, CallerKey --
 *	Who calls through my, for private methods. A private method is
 *	matched by the key of its declarer: its declaring class, or its
 *	declaring object for a per-object method. The caller is the method
 *	running in the current variable frame, when that frame runs a chain
 *	on the object called (so a body's own [my], an [uplevel] into it, a
 *	procedure it calls that asks with [uplevel]); any other caller has key
 *	0 and reaches no private method.
 */

inline uintptr_t
DeclarerKey(
    const Method *mPtr)
{
    return KeyOfDeclarer(MethodDeclarer(mPtr));
}

inline Method *
CallerMethod(
    Tcl_Interp *interp,
    const Object *oPtr)
{
    ObjectContext *ctxPtr = MethodFrameContext(
	    reinterpret_cast<Interp *>(interp)->varFramePtr);

    return (ctxPtr != nullptr && ctxPtr->object == oPtr)
	    ? ContextMethod(ctxPtr) : nullptr;
}

inline uintptr_t
CallerKey(
    Tcl_Interp *interp,
    const Object *oPtr)
{
    Method *mPtr = CallerMethod(interp, oPtr);

    return mPtr != nullptr ? DeclarerKey(mPtr) : 0;
}

/*
 * NoteHasPrivateMethods, MayHavePrivateMethods --
 *	A holder given a private method says so in its flags for good, so
 *	that a search for a private method in one that never had any (for
 *	[my callback]) costs one test. Whatever marks a method private calls
 *	the first.
 */

inline void
NoteHasPrivateMethods(
    const Method *mPtr)
{
    if (mPtr->declaringClass != nullptr) {
	mPtr->declaringClass->flags |= CLS_HAS_PRIVATE;
    } else {
	mPtr->declaringObject->flags |= OBJ_HAS_PRIVATE;
    }
}

inline bool
MayHavePrivateMethods(
    const Declarer &declarer)
{
    return declarer.classPtr != nullptr
	    ? (declarer.classPtr->flags & CLS_HAS_PRIVATE) != 0
	    : declarer.objectPtr != nullptr
		    && (declarer.objectPtr->flags & OBJ_HAS_PRIVATE) != 0;
}

/* The guard of a chain that a private method of the declarer with this key
 * shadows for its declarer's code, and of one shadowed by several. */
inline uintptr_t ShadowGuard(uintptr_t key) { return key | 1; }
constexpr uintptr_t SHADOWED_BY_SEVERAL = 1;

Method *FindPrivateMethod(const Declarer &declarer, Tcl_Obj *nameObj);
					/* The private method of that name
					 * of the declarer, or NULL. */
ObjectContext *BuildCallerContext(Tcl_Interp *interp, Foundation *fPtr,
	Object *oPtr, Tcl_Obj *nameObj, int flags, Tcl_HashTable **cachePtrPtr,
	const Declarer *callerPtr);
					/* BuildObjectContext for calls
					 * through my, where the caller (the
					 * current frame's, or *callerPtr)
					 * picks private methods; may point
					 * *cachePtrPtr at the object's
					 * declarerChainCache. */

/* ------------------------------------------------------------------------
 * Methods (src/methods)
 * ------------------------------------------------------------------------ */

void ReleaseMethod(Method *mPtr);
void RenameMethodRecord(Method *mPtr, Tcl_Obj *nameObj);
				/* Gives the record a new name (taking a
				 * reference); the old one lives on while a
				 * running call may show it. */
void FreeMethodRecord(char *blockPtr);
extern const Tcl_MethodType coreMethodType;
KsNRCallProc NRInvokeCoreMethod;
KsNRCallProc NRInvokeProcedureMethod;
int NRInvokeProcedureMethodThen(ClientData clientData, Tcl_Interp *interp,
	ObjectContext *ctxPtr, int objc, Tcl_Obj *const *objv,
	const PendingFinish *finishPtr);	/* The same, running the
						 * pending finish (or NULL)
						 * after the call. */
KsNRCallProc NRInvokeForwardMethod;
extern const Tcl_MethodType procMethodType;
extern const Tcl_MethodType forwardMethodType;

Proc *GetMethodProc(Method *mPtr);		/* NULL unless a proc method */
void SetBodyDefinitionNamespace(Method *mPtr, Tcl_Obj *nsNameObj);
					/* Where a procedure-bodied method's
					 * body was written. */
Tcl_Obj *RunningBodyDefinitionNamespace(const CallFrame *framePtr);
					/* The same, for the body that a
					 * method frame runs. */
Tcl_Obj *GetForwardPrefix(Method *mPtr);	/* Borrowed; NULL unless a
						 * forward */
Tcl_Method NewForwardMethod(Tcl_Interp *interp, Tcl_Object object,
	int isPublic, Tcl_Obj *nameObj, Tcl_Obj *prefixObj);
Tcl_Method NewForwardClassMethod(Tcl_Interp *interp, Tcl_Class cls,
	int isPublic, Tcl_Obj *nameObj, Tcl_Obj *prefixObj);
Tcl_Obj **InitEnsembleRewrite(Tcl_Interp *interp, int objc,
	Tcl_Obj *const *objv, int toRewrite, int rewriteLength,
	Tcl_Obj *const *rewriteObjs, int *lengthPtr);

/* ------------------------------------------------------------------------
 * Callbacks
 *
 * Tcl takes each callback record of its non-recursive engine from the
 * thread's cache of free Tcl_Obj records (they are the same size) and
 * puts it back there once the callback has run. The exported
 * Tcl_NRAddCallback does the same at the cost of a call through the stub
 * table and its own prologue, which a call pays once per entry it runs.
 * Start-up checks, by adding one callback through Tcl, that this Tcl build
 * takes callbacks from that cache; then AddCallback pops the record
 * itself, else (another allocator, an empty cache) it asks Tcl.
 * ------------------------------------------------------------------------ */

extern std::atomic<bool> callbacksFromObjCache;
					/* Set once per process by
					 * FindCommandBoundary. */

inline void
AddCallback(
    Tcl_Interp *interp,
    Tcl_NRPostProc *procPtr,
    ClientData data0,
    ClientData data1,
    ClientData data2,
    ClientData data3)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    AllocCache *cachePtr = iPtr->allocCache;

    if (!callbacksFromObjCache.load(std::memory_order_relaxed)
	    || cachePtr == nullptr
	    || cachePtr->numObjects == 0) {
	Tcl_NRAddCallback(interp, procPtr, data0, data1, data2, data3);
	return;
    }
    Tcl_Obj *objPtr = cachePtr->firstObjPtr;
    cachePtr->firstObjPtr = static_cast<Tcl_Obj *>(
	    objPtr->internalRep.twoPtrValue.ptr1);
    cachePtr->numObjects--;

    NRE_callback *cbPtr = reinterpret_cast<NRE_callback *>(objPtr);
    cbPtr->procPtr = procPtr;
    cbPtr->data[0] = data0;
    cbPtr->data[1] = data1;
    cbPtr->data[2] = data2;
    cbPtr->data[3] = data3;
    cbPtr->nextPtr = TOP_CB(iPtr);
    TOP_CB(iPtr) = cbPtr;
}

/* ------------------------------------------------------------------------
 * The warm call
 *
 * What every call does, inline, so that a call through the object command
 * costs no function calls beyond the ones that do real work.
 * ------------------------------------------------------------------------ */

/*
 * ReleaseObjectContext --
 *	Drops one reference; the last frees the chain. Neither the object nor
 *	the methods are touched: the context may outlive both.
 */

inline void
ReleaseObjectContext(
    ObjectContext *ctxPtr)
{
    if (--ctxPtr->refCount == 0) {
	FreeObjectContext(ctxPtr);
    }
}

/*
 * ContextFitsRequest --
 *	Whether a context a method-name value holds was built for this object
 *	and request and is still current.
 */

inline bool
ContextFitsRequest(
    const ObjectContext *ctxPtr,
    const Foundation *fPtr,
    const Object *oPtr,
    int flags)
{
    return ctxPtr->objectId == oPtr->uniqueId
	    && ctxPtr->globalEpoch == fPtr->epoch
	    && ctxPtr->localEpoch == oPtr->epoch
	    && ctxPtr->flags == flags;
}

/*
 * FetchObjectContext --
 *	BuildObjectContext, with its commonest case first: the name value
 *	holds a context still valid for this object and request.
 */

inline ObjectContext *
FetchObjectContext(
    Foundation *fPtr,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags,
    Tcl_HashTable *cachePtr)
{
    if (nameObj->typePtr == &methodNameType) {
	ObjectContext *ctxPtr = static_cast<ObjectContext *>(
		nameObj->internalRep.twoPtrValue.ptr1);

	if (ContextFitsRequest(ctxPtr, fPtr, oPtr, flags)
		&& !(flags & (CTX_CONSTRUCTOR | CTX_DESTRUCTOR | CTX_IN_FILTER))
		&& !(oPtr->flags & OBJ_TORN_DOWN) && oPtr->selfClass != nullptr) {
	    ctxPtr->refCount++;
	    return ctxPtr;
	}
    }
    return BuildObjectContext(fPtr, oPtr, nameObj, flags, cachePtr);
}

/*
 * ObjectFilterState --
 *	OBJ_IN_FILTER when a filter is the innermost running entry on the
 *	object in the current execution environment, else 0. With no filter
 *	running anywhere the object's bit answers alone.
 */

inline int
ObjectFilterState(
    Tcl_Interp *interp,
    Object *oPtr)
{
    if (oPtr->filterEnvs.num == 0) {
	return oPtr->flags & OBJ_IN_FILTER;
    }
    return ObjectFilterStateInEnv(interp, oPtr);
}

/*
 * PinChain, UnpinChain --
 *	Hold every method of a chain for the duration of a call, so that a
 *	deleted method is not freed under the running call. The declarers
 *	need no hold of the call's: a method released while a chain holds it
 *	holds its declarer (see ReleaseMethod). A chain that starts with a
 *	filter also holds the classes whose filter lists gave its filters.
 */

void PinFilterDeclarers(ObjectContext *ctxPtr);
void UnpinFilterDeclarers(ObjectContext *ctxPtr);

inline void
PinChain(
    ObjectContext *ctxPtr)
{
    for (int i = 0; i < ctxPtr->chainLength; i++) {
	PinMethod(ctxPtr->chain[i].method);
    }
    if (ctxPtr->chainLength > 0 && ctxPtr->chain[0].isFilter) {
	PinFilterDeclarers(ctxPtr);
    }
}

/* The methods go first: a class let go of here may be freed, and with it
 * the methods it declared, which no hold of the chain's must outlive. */
inline void
UnpinChain(
    ObjectContext *ctxPtr)
{
    for (int i = 0; i < ctxPtr->chainLength; i++) {
	UnpinMethod(ctxPtr->chain[i].method);
    }
    if (ctxPtr->chainLength > 0 && ctxPtr->chain[0].isFilter) {
	UnpinFilterDeclarers(ctxPtr);
    }
}

/*
 * FinishObjectCall --
 *	Runs once the chain of an object call has finished (possibly after the
 *	call was suspended in a coroutine): puts the filter state back, lets go
 *	of the chain's methods, caches the chain and unpins the object. A
 *	context still stored in the call's cache (the usual warm call, whose
 *	context came from the name value) or kept by a class is only
 *	released.
 */

inline int
FinishObjectCall(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    int result)
{
    Object *oPtr = ctxPtr->object;
    Tcl_Obj *nameObj = ctxPtr->callNameObj;
    Tcl_HashTable *cachePtr = ctxPtr->callCachePtr;

    if (ctxPtr->callFilterState == NO_FILTER_STATE) {
	oPtr->flags &= ~OBJ_IN_FILTER;
    } else {
	RestoreFilterState(interp, oPtr, ctxPtr->callFilterState);
    }
    UnpinChain(ctxPtr);
    ctxPtr->callDepth--;
    ctxPtr->index = 0;
    if (__builtin_expect(ctxPtr->cacheTable == cachePtr, 1)
	    || ctxPtr->cacheTable == &sharedChainMark) {
	ReleaseObjectContext(ctxPtr);
    } else {
	PutBackContext(oPtr, ctxPtr, nameObj, cachePtr);
    }
    UnpinObject(oPtr);
    Tcl_DecrRefCount(nameObj);
    return result;
}

/*
 * FinishPlainNextStep --
 *	Ends a step of next that needed no filter bookkeeping (see
 *	NRNextObjCmd): the object's filter bit is cleared, as putting the state
 *	back would do, and the context's position, skip count and unknown mode
 *	and the stepping method's frame are put back.
 */

inline int
FinishPlainNextStep(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    const PendingFinish *finishPtr,
    int result)
{
    ctxPtr->object->flags &= ~OBJ_IN_FILTER;
    ctxPtr->index = finishPtr->index;
    ctxPtr->skip = finishPtr->skip;
    ctxPtr->flags = (ctxPtr->flags & ~CTX_UNKNOWN) | finishPtr->unknownBit;
    reinterpret_cast<Interp *>(interp)->varFramePtr = finishPtr->framePtr;
    return result;
}

/* Runs the starter's pending work for an entry run on ctxPtr. */
inline int
RunPendingFinish(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    const PendingFinish *finishPtr,
    int result)
{
    if (finishPtr->kind == FinishKind::OBJECT_CALL) {
	return FinishObjectCall(interp, ctxPtr, result);
    }
    return FinishPlainNextStep(interp, ctxPtr, finishPtr, result);
}

/*
 * InvokeChainEntry --
 *	Calls the method at the context's index, through its non-recursive
 *	entry where it has one, and leaves the pending finish (or NULL) to run
 *	after it. Must run inside Tcl's non-recursive engine.
 */

__attribute__((always_inline)) inline int
InvokeChainEntry(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    int objc,
    Tcl_Obj *const *objv,
    const PendingFinish *finishPtr = nullptr)
{
    Method *mPtr = ctxPtr->chain[ctxPtr->index].method;

    if (mPtr->type == &procMethodType) {
	return NRInvokeProcedureMethodThen(mPtr->clientData, interp, ctxPtr,
		objc, objv, finishPtr);
    }
    return InvokeOtherChainEntry(interp, ctxPtr, objc, objv, finishPtr);
}

/* ------------------------------------------------------------------------
 * Built-in methods (src/builtins)
 * ------------------------------------------------------------------------ */

extern const BuiltinMethodRow objectMethodTable[];
extern const BuiltinMethodRow classMethodTable[];

/* ------------------------------------------------------------------------
 * Definition commands (src/define)
 * ------------------------------------------------------------------------ */

struct DefineSubcommandRow {
    const char *name;
    Tcl_ObjCmdProc *proc;
    int isSelf;
};
extern const DefineSubcommandRow defineSubcommands[];
Tcl_ObjCmdProc DefineObjCmd;

/*
 * Subcommand procedures; the client data is the row's self flag (0 or 1)
 * carried in the pointer word (PTR2INT).
 */
Tcl_ObjCmdProc DefineConstructorCmd;	/* methoddefs.cpp */
Tcl_ObjCmdProc DefineDestructorCmd;
Tcl_ObjCmdProc DefineExportCmd;
Tcl_ObjCmdProc DefineUnexportCmd;
Tcl_ObjCmdProc DefineForwardCmd;
Tcl_ObjCmdProc DefineMethodCmd;
Tcl_ObjCmdProc DefineRenameMethodCmd;
Tcl_ObjCmdProc DefineDeleteMethodCmd;
Tcl_ObjCmdProc DefineTypeMethodCmd;
Tcl_ObjCmdProc DefineAbstractCmd;	/* classlevel.cpp */
Tcl_ObjCmdProc DefineSingletonCmd;	/* classlevel.cpp */
/* The object being defined as a class, or NULL with notClassMsg (or the
 * message of an outside call) in the interpreter (methoddefs.cpp). */
Class *GetDefinedClass(Tcl_Interp *interp, const char *notClassMsg);
Tcl_ObjCmdProc DefineSelfClassCmd;	/* relations.cpp */
Tcl_ObjCmdProc DefinePropertyCmd;	/* properties.cpp */
Tcl_ObjCmdProc DefineUnknownCmd;	/* define.cpp; the unknown handler of
					 * the ::kestrum::define namespace. */

/* KestrumGetDefineCmdContext for the package's own subcommands. */
Object *DefiningObject(Tcl_Interp *interp);

/* The namespace that relative class names in the running definition
 * resolve in first (define.cpp). */
Tcl_Namespace *DefinitionCallerNamespace(Tcl_Interp *interp);

/* The instance a copy fills in: no constructors, abstract classes allowed,
 * singleton classes refused (create.cpp). */
bool IsSingletonClass(Class *clsPtr);	/* It, or a class on its
					 * superclass path, was made a
					 * singleton class. */
Tcl_Object NewInstanceForCopy(Tcl_Interp *interp, Tcl_Class cls,
	const char *nameStr, const char *nsNameStr);

/* Tcl_GetObjectFromObj resolving relative names in nsPtr (then as Tcl
 * resolves commands) rather than in the current namespace (api.cpp). */
Object *GetObjectFromObjIn(Tcl_Interp *interp, Tcl_Obj *objPtr,
	Tcl_Namespace *nsPtr);
Object *FindObjectIn(Tcl_Interp *interp, Tcl_Obj *objPtr,
	Tcl_Namespace *nsPtr);	/* The same, leaving no message. */

/* ------------------------------------------------------------------------
 * Editing relation lists (src/define/relationedit.cpp)
 *
 * superclass, mixin, filter and variable (and their self. forms) take an
 * optional first word, -set, -append, -prepend, -remove or -clear, saying
 * how the list changes. One routine, EditRelationList, works out the new
 * list from the old one and hands it to the list's kind, which checks it
 * as a whole list given with -set and installs it, or changes nothing.
 * ------------------------------------------------------------------------ */

/*
 * One item of a new list: a word to check (as written by the caller), or
 * an item kept from the current list, which needs no check again. Kept
 * items are distinct and never the same as an item given anew: an edit
 * takes the given items out of the current list before adding them.
 */
struct RelationItem {
    Tcl_Obj *word;		/* The word as written, borrowed from the
				 * caller's words; NULL for a kept item
				 * (one of the current list, or a single
				 * name given again that it holds). */
    Tcl_Obj *name;		/* Name lists: the name (the word, or the
				 * kept name, borrowed from the list being
				 * replaced). Class lists: NULL. */
    Class *cls;			/* Class lists: the class, or NULL when the
				 * word has still to be resolved (with the
				 * list's own message). */
};

struct RelationKind {
    const char *listName;	/* "superclass", "mixin", "filter" or
				 * "variable", as messages name it. */
    bool classItems;		/* Items are classes, told apart by record;
				 * otherwise names, told apart by string. */
    int minItems;		/* Fewest items a whole list may give. */
    const char *usage;		/* Usage text when fewer are given. */
    int (*read)(Object *oPtr, bool objectTarget, RelationItem *items,
	    int room);		/* The length of the current list; when it
				 * is at most room, items is filled with it,
				 * kept items all. */
    int (*store)(Tcl_Interp *interp, Object *oPtr, bool objectTarget,
	    int n, const RelationItem *items);
				/* Checks the new list as a whole and
				 * installs it with its invalidation; on
				 * TCL_ERROR nothing has changed. */
    bool (*refuse)(Tcl_Interp *interp, Object *oPtr);
				/* Refusals of the object itself, checked
				 * before anything else, or NULL: true with
				 * a message when the list may not change. */
    bool alwaysClass;		/* Works on the class the object is, never
				 * on the object (superclass). */
    bool (*refuseAgain)(Tcl_Interp *interp, int n,
	    const RelationItem *items);
				/* Refusals the list as it stands would
				 * meet if it were stored again, or NULL:
				 * an edit that leaves the list as it is
				 * stores nothing and checks only these
				 * (true with a message). */
};

extern const RelationKind superclassKind;	/* relations.cpp */
extern const RelationKind mixinKind;
extern const RelationKind filterKind;
extern const RelationKind variableKind;		/* variables.cpp */

int EditRelationList(const RelationKind &kind, ClientData clientData,
	Tcl_Interp *interp, int objc, Tcl_Obj *const *objv);
				/* The body of the seven subcommands. */

/*
 * EditRelationCmd --
 *	The command procedure of the subcommands of one kind of list
 *	(superclass, mixin and self.mixin, ...): [subcommand ?operation?
 *	?item ...?], edited by EditRelationList.
 */

template<const RelationKind &kind>
int
EditRelationCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return EditRelationList(kind, clientData, interp, objc, objv);
}

/* ------------------------------------------------------------------------
 * Commands found where their code was written (src/methods/defnamespace.cpp)
 * ------------------------------------------------------------------------ */

void NoteDefinitionNamespace(Tcl_Interp *interp, Tcl_Method method);
Tcl_Obj *ForwardTargetFallback(Tcl_Interp *interp, Object *oPtr,
	Method *mPtr, Tcl_Obj *wordObj);
int RunFoundCommand(Tcl_Interp *interp, Tcl_Command cmd, int objc,
	Tcl_Obj *const *objv);
int RunGlobalUnknownHandler(Tcl_Interp *interp, int objc,
	Tcl_Obj *const *objv, bool *ranPtr);
void InstallBodyUnknownHandler(Tcl_Interp *interp, Foundation *fPtr);
Tcl_Command LookupInDefinitionCaller(Tcl_Interp *interp, Tcl_Obj *wordObj);

/* ------------------------------------------------------------------------
 * Declared instance variables (src/define/variables.cpp)
 * ------------------------------------------------------------------------ */

int RunBodyWithDeclaredVariables(Tcl_Interp *interp, Tcl_Obj *nameObj,
	int skip, ProcErrorProc *errProc, Object *oPtr, Tcl_Obj *namesObj,
	const Method *mPtr);	/* TclNRInterpProcCore for a body whose
				 * holder declares the names, and the private
				 * and common variables of mPtr's holder; see
				 * DeclaredVariablesOf. */
Tcl_ObjCmdProc DefineCommonCmd;	/* common name ?value? ?name value ...? */
bool CopyCommonValues(Tcl_Interp *interp, Class *srcPtr, Class *copyPtr);
				/* The values of a copied class's commons. */
bool RefuseCommonClash(Tcl_Interp *interp, Class *clsPtr, Tcl_Obj *namesObj,
	bool againstCommons);	/* Whether names clash with the class's
				 * commons (or declared variables). */
const char *PlainNameProblem(const char *name, int length);
				/* Why a name cannot be an object's own
				 * variable (empty, a namespace separator),
				 * or NULL. */
Tcl_Obj *NewDeclarationList(Tcl_Interp *interp, int n, Tcl_Obj *const *words);
				/* The checked names of words, each once; no
				 * reference held; NULL for none, or with a
				 * message when one is refused. */

/* ------------------------------------------------------------------------
 * Private members (src/define/private.cpp)
 * ------------------------------------------------------------------------ */

Tcl_ObjCmdProc DefinePrivateCmd;	/* private definition ?arg ...? */
void SetPrivateVariables(Tcl_Obj **slotPtr, Tcl_Obj **declaredSlotPtr,
	Tcl_Obj *pairsObj, Tcl_Obj *commonObj = nullptr);
				/* Replaces a holder's private variables
				 * (NULL clears), keeping its declaredVars
				 * set while there are any, or any common
				 * variables (a class's commonVars). */
void SettleDeclaredVariables(Tcl_Obj **declaredSlotPtr,
	Tcl_Obj *privateObj, Tcl_Obj *commonObj = nullptr);
				/* After declaredVars changed: an empty list
				 * instead of NULL while privateObj or
				 * commonObj is set. */
Tcl_Obj *RedeclaredPrivatePairs(Tcl_Interp *interp, Object *holderPtr,
	Tcl_Obj *pairsObj);
				/* The same private variables declared by
				 * another holder (a class copy): storage
				 * names of its own; no reference held. NULL
				 * for NULL. */
Tcl_Obj *PrivateStorageName(const Method *callerPtr, Tcl_Obj *nameObj);
				/* For [my variable] and [my varname]: the
				 * storage of the caller's private variable
				 * (or its element) of that name, a new value
				 * with no reference; NULL when none. */
void SetDeclaredVariables(Tcl_Obj **slotPtr, Tcl_Obj *namesObj);
				/* Replaces a list (NULL clears); takes a
				 * reference to the new one. */
Tcl_Obj *NewDeclaredVariableList(Tcl_Obj *namesObj);
				/* A copy for scripts, no reference held. */

/*
 * A holder's declarations. Each kind of declaration keeps what it was
 * given here, and each contributes the names its holder's methods bind to
 * the holder's declaredVars, the one list a method reads when it starts:
 * RebuildDeclaredBindings makes that list again from every kind after any
 * of them changes, so a call still pays for one list whatever the kinds.
 * A new kind adds its field here and its names in RebuildDeclaredBindings.
 */

struct Property;

struct Declarations {
    Tcl_Obj *variables;		/* Names given to variable/self.variable, a
				 * list with one reference, or NULL. */
    CountedArray<Property *> properties;	/* property/self.property in
					 * declaration order; one hold each
					 * (see HoldProperty). */
    PropertySet *ownProperties;	/* An object's cache of its property set
				 * when it has mixins or properties of its
				 * own (unused in a class's record); owned,
				 * or NULL. */
};

void RebuildDeclaredBindings(Tcl_Obj **bindingsPtr, Declarations *declPtr,
	Tcl_Obj *privateObj, Tcl_Obj *commonObj = nullptr);
				/* Sets the binding list from declPtr (which
				 * may be NULL), kept set while the holder
				 * has private or common variables. */
Declarations *DeclarationsFor(Declarations **slotPtr);
				/* The record in the slot, made when
				 * missing. */
void FreeDeclarations(Declarations **slotPtr);	/* Slot left NULL. */

/* The names given to variable (borrowed), or NULL. */
inline Tcl_Obj *
DeclaredVariableNames(
    const Declarations *declPtr)
{
    return declPtr != nullptr ? declPtr->variables : nullptr;
}
void CopyDeclarations(Declarations **dstSlotPtr, Tcl_Obj **dstBindingsPtr,
	const Declarations *srcPtr, Object *declarerPtr,
	Tcl_Obj *privateObj, Tcl_Obj *commonObj = nullptr);
				/* Replaces the destination's declarations
				 * with copies of srcPtr's, declared by
				 * declarerPtr. */
void FreePropertySet(PropertySet **slotPtr);	/* Slot left NULL. */

/* ------------------------------------------------------------------------
 * Properties (src/define/properties.cpp, src/builtins/configure.cpp)
 * ------------------------------------------------------------------------ */

Tcl_ObjCmdProc DefinePropertyCmd;
bool NamespaceIsGone(Tcl_Interp *interp, Object *oPtr,
	const char *methodName);	/* true, with "cannot use ...", for a
					 * call on a torn-down object
					 * (objectmethods.cpp). */
Tcl_MethodCallProc ObjectConfigure;	/* The built-in methods. */
Tcl_MethodCallProc ObjectCget;
PropertySet *ObjectProperties(Object *oPtr);	/* Borrowed; NULL when the
						 * object has none. Runs
						 * no script. */
PropertySet *ClassInstanceProperties(Class *clsPtr);	/* Borrowed; the
						 * set an instance of the
						 * class starts with, NULL
						 * when none. */
int PropertyCount(const PropertySet *setPtr);
Property *PropertyAt(const PropertySet *setPtr, int i);	/* Sorted by name. */
Property *FindProperty(const PropertySet *setPtr, const char *name);
				/* By plain name; NULL when missing. */
Tcl_Obj *PropertyName(const Property *propPtr);	/* Borrowed, plain. */
Tcl_Obj *NewPropertyInfo(Tcl_Interp *interp, const Property *propPtr);
				/* The declaration as a dict, no reference
				 * held. */
const Property *DeclaredPropertyOf(const Declarations *declPtr, int i);
int DeclaredPropertyCount(const Declarations *declPtr);

int StartPropertyValues(Tcl_Interp *interp, Object *oPtr,
	PropertySet *setPtr);	/* Stores the defaults of a new object. */
int ApplyPropertyPairs(Tcl_Interp *interp, Object *oPtr, int n,
	Tcl_Obj *const *words);	/* The one routine behind configure, cget's
				 * siblings and creation: checks n words
				 * (an even count) as -name value pairs and
				 * stores them only when all pass. */
int CheckRequiredProperties(Tcl_Interp *interp, Object *oPtr);
void CopyPropertyValues(Tcl_Interp *interp, Object *srcPtr, Object *copyPtr);
				/* The source's values of the copy's
				 * properties; the only variables a copy
				 * gets. */
				/* TCL_ERROR with the message of the first
				 * required property without a value. */
int FinishPropertyCreation(Tcl_Interp *interp, Object *oPtr,
	PropertySet *setPtr, int objc, Tcl_Obj *const *objv, int skip,
	bool constructed);	/* After the constructors (or instead of
				 * them): option pairs and required
				 * properties. */

/* ------------------------------------------------------------------------
 * Callbacks (src/builtins/callback.cpp)
 * ------------------------------------------------------------------------ */

Tcl_MethodCallProc ObjectCallback;
void InstallCallbackCommand(Tcl_Interp *interp);
void ForgetCallbackTarget(Object *oPtr);	/* Teardown of a target. */
void DeleteCallbackTargets(Foundation *fPtr);

/*
 * DeclaredVariablesOf --
 *	The declarations that a procedure-bodied method links when it runs:
 *	those of its declaring class, or of its declaring object.
 *
 * Results:
 *	The list (borrowed), or NULL when there are none: then the call
 *	pays nothing more. Inlined even in unoptimised builds, since every
 *	call of a procedure-bodied method asks.
 */

__attribute__((always_inline)) inline Tcl_Obj *
DeclaredVariablesOf(
    const Method *mPtr)
{
    if (mPtr->declaringClass != nullptr) {
	return mPtr->declaringClass->declaredVars;
    }
    return mPtr->declaringObject != nullptr
	    ? mPtr->declaringObject->declaredVars : nullptr;
}

/* The common variables a method sees (its declaring class's), or NULL.
 * Asked only when DeclaredVariablesOf gives a list. */
inline Tcl_Obj *
CommonVariablesOf(
    const Method *mPtr)
{
    return mPtr->declaringClass != nullptr
	    ? mPtr->declaringClass->commonVars : nullptr;
}

/* The private variables of a method's holder (local and storage name
 * pairs), or NULL. Asked only when DeclaredVariablesOf gives a list. */
inline Tcl_Obj *
PrivateVariablesOf(
    const Method *mPtr)
{
    if (mPtr->declaringClass != nullptr) {
	return mPtr->declaringClass->privateVars;
    }
    return mPtr->declaringObject != nullptr
	    ? ObjectPrivateVars(mPtr->declaringObject) : nullptr;
}

/* ------------------------------------------------------------------------
 * Introspection (src/info)
 * ------------------------------------------------------------------------ */

void InstallInfoEnsembles(Tcl_Interp *interp);

/* ------------------------------------------------------------------------
 * Function tables (src/core/stubs.cpp)
 * ------------------------------------------------------------------------ */

extern const KestrumStubTablePair stubTablePair;

#endif /* KESTRUM_INT_H_INCLUDED */

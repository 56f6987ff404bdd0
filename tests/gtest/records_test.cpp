/*
 * records_test.cpp --
 *
 *	The membership lists, fresh object and class records, method records
 *	(creation, redefinition in place, deferred release) and the release of
 *	the Foundation.
 */

#include "fixture.h"
#include <functional>
#include <vector>

/* ---- Growable and member lists -------------------------------------------- */

namespace {

// Copies only the first num slots, so a comparison checks order and count together but not what
// lies beyond num; the test below reads list[2] itself for that reason. An empty list yields an
// empty vector.
template<typename List>
std::vector<Object *>
Contents(const List &list)
{
    return std::vector<Object *>(list.list, list.list + list.num);
}

}  // namespace

/*
 * The member lists (instances, subclasses, mixin users) find an element's
 * slot through the element instead of by searching, and must order their
 * contents exactly as the plain growable list does. The lists allocate
 * through the seam, which calls Tcl through its stubs: an initialised
 * interpreter must exist.
 */
template<typename List>
using ListTest = LoadedInterp;
using ListKinds = ::testing::Types<GrowableList<Object *>,
	MemberList<Object *>>;
TYPED_TEST_SUITE(ListTest, ListKinds);

// Removal keeps the array dense by moving the last element into the hole, so order isn't
// preserved: {x, y, z} without x becomes {z, y}. The vacated slot 2 is then null, and reading it
// is valid because the array keeps its capacity.
TYPED_TEST(ListTest, RemovalMovesLastIntoHoleAndIgnoresAbsent)
{
    Object x{}, y{}, z{}, absent{};
    TypeParam list{};

    list.Add(&x);
    list.Add(&y);
    list.Add(&z);
    list.Remove(&absent);
    EXPECT_EQ(Contents(list), (std::vector<Object *>{&x, &y, &z}));
    list.Remove(&x);
    EXPECT_EQ(Contents(list), (std::vector<Object *>{&z, &y}));
    EXPECT_EQ(list.list[2], nullptr);
    list.Free();
}

// Trace: {x, y, x} loses the x in slot 0 and the last x moves there, giving {x, y}. The second
// removal moves y into slot 0, and the third finds no x, so num stays 1.
TYPED_TEST(ListTest, DuplicatesNeedOneRemovalEachFirstOccurrenceFirst)
{
    Object x{}, y{};
    TypeParam list{};

    list.Add(&x);
    list.Add(&y);
    list.Add(&x);
    list.Remove(&x);
    EXPECT_EQ(Contents(list), (std::vector<Object *>{&x, &y}));
    list.Remove(&x);
    EXPECT_EQ(Contents(list), (std::vector<Object *>{&y}));
    list.Remove(&x);
    EXPECT_EQ(list.num, 1);
    list.Free();
}

// The ninth addition is the one that exceeds the first eight slots and takes size from 8 to 16.
// Emptying the list changes num alone; the array remains allocated until Free.
TYPED_TEST(ListTest, GrowsByEightAndNeverShrinks)
{
    Object objs[9]{};
    TypeParam list{};

    for (int i = 0; i < 8; i++) {
	list.Add(&objs[i]);
    }
    EXPECT_EQ(list.size, 8);
    list.Add(&objs[8]);
    EXPECT_EQ(list.size, 16);
    for (int i = 0; i < 9; i++) {
	list.Remove(&objs[i]);
    }
    EXPECT_EQ(list.num, 0);
    EXPECT_EQ(list.size, 16);
    list.Free();
}

using MemberListTest = LoadedInterp;

/*
 * Random additions and removals over a few elements shared by three lists,
 * with duplicates, each list checked against a plain growable list after
 * every step; each element's slots must be exactly those it holds, so no
 * record is left noting a slot it lost.
 */
TEST_F(MemberListTest, OrderMatchesTheGrowableListUnderAnySequence)
{
    constexpr int numElements = 6, numLists = 3;
    Object elements[numElements]{};
    MemberList<Object *> lists[numLists]{};
    GrowableList<Object *> models[numLists]{};
    unsigned seed = 12345;
    // The fixed seed makes each run replay the same sequence, so a reported step number can be
    // reproduced. The result comes from the bits above 16 because the low bits of such a generator
    // repeat after short periods; unsigned overflow wraps and is well defined.
    auto next = [&seed](unsigned n) {
	seed = seed * 1103515245u + 12345u;
	return (seed >> 16) % n;
    };

    for (int step = 0; step < 4000; step++) {
	int l = next(numLists);
	Object *e = &elements[next(numElements)];

	// Three draws in five add, so lists tend to grow and collect duplicates, while removals also
	// hit elements that are absent from the chosen list. Both lists must receive the same
	// operation or the comparison loses its meaning.
	if (next(5) < 3) {
	    lists[l].Add(e);
	    models[l].Add(e);
	} else {
	    lists[l].Remove(e);
	    models[l].Remove(e);
	}
	ASSERT_EQ(Contents(lists[l]), Contents(models[l])) << "step " << step;
	// Every element is checked against every list, not just the pair touched in this step, so a
	// change to one list that disturbs a slot noted for another shows up at once.
	for (Object &el : elements) {
	    for (int k = 0; k < numLists; k++) {
		int first = -1;
		// Scanning downwards leaves the lowest matching index in first, and -1 when the element is
		// absent; FirstIndex must report both in the same way.
		for (int i = lists[k].num - 1; i >= 0; i--) {
		    if (lists[k].list[i] == &el) {
			first = i;
		    }
		}
		ASSERT_EQ(el.links.FirstIndex(&lists[k]), first)
			<< "step " << step;
	    }
	}
    }
    for (int k = 0; k < numLists; k++) {
	lists[k].Free();
	models[k].Free();
    }
    // Freeing a list that still has members must also erase the slots noted in those members,
    // since the elements outlive the lists here.
    for (Object &el : elements) {
	EXPECT_TRUE(el.links.Empty());
	EXPECT_EQ(el.links.more, nullptr);
    }
}

TEST_F(MemberListTest, DetachedElementsAreMembersNoMore)
{
    Object x{}, y{};
    MemberList<Object *> list{}, other{};

    list.Add(&x);
    list.Add(&y);
    other.Add(&x);
    int n;
    // Detach hands the array to the caller, who must release it with KsFree, and stores the
    // element count in n. The elements' notes for this list have to go at the same time, or a
    // later Remove would look up a slot in an array the list no longer has.
    Object **array = list.Detach(&n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(array[0], &x);
    EXPECT_EQ(array[1], &y);
    KsFree(array);

    /* Removing from the emptied list finds nothing; the other list keeps
     * its slot, and the list takes members again. */
    list.Remove(&x);
    EXPECT_EQ(list.num, 0);
    EXPECT_EQ(x.links.FirstIndex(&other), 0);
    // y takes slot 0 and x slot 1, so removing y moves x down to slot 0. This works only if no
    // slot from before the detachment is still noted.
    list.Add(&y);
    list.Add(&x);
    list.Remove(&y);
    EXPECT_EQ(Contents(list), (std::vector<Object *>{&x}));
    list.Free();
    other.Free();
    EXPECT_TRUE(x.links.Empty());
    EXPECT_TRUE(y.links.Empty());
}

/* ---- Object and class records --------------------------------------------- */

using RecordTest = LoadedInterp;

// Resolves a command name to its record through the public API, holding a reference to the
// temporary name for the duration of the lookup. Callers use the result unchecked, so the name
// must belong to an existing object.
static Object *
ObjectNamed(Tcl_Interp *interp, const char *name)
{
    Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
    Tcl_IncrRefCount(nameObj);
    Tcl_Object object = Tcl_GetObjectFromObj(interp, nameObj);
    Tcl_DecrRefCount(nameObj);
    return ToObject(object);
}

TEST_F(RecordTest, FreshClassHasOnlyTheRootAsSuperclass)
{
    Eval("::kestrum::class create ::C");
    Class *clsPtr = ObjectNamed(interp, "::C")->classPtr;
    Foundation *fPtr = Found();

    ASSERT_NE(clsPtr, nullptr);
    ASSERT_EQ(clsPtr->superclasses.num, 1);
    EXPECT_EQ(clsPtr->superclasses.list[0], fPtr->objectClass);
    EXPECT_EQ(clsPtr->subclasses.num, 0);
    EXPECT_EQ(clsPtr->instances.num, 0);
    EXPECT_EQ(clsPtr->filters.num, 0);
    EXPECT_EQ(clsPtr->mixins.num, 0);
    EXPECT_EQ(clsPtr->mixinUsers.num, 0);
    EXPECT_EQ(clsPtr->constructor, nullptr);
    EXPECT_EQ(clsPtr->destructor, nullptr);
    // A new class starts one epoch behind the Foundation, so its ancestry can't pass for up to
    // date before it has been computed.
    EXPECT_EQ(clsPtr->ancestryEpoch, fPtr->epoch - 1);
    EXPECT_EQ(clsPtr->thisObject->classPtr, clsPtr);
}

TEST_F(RecordTest, RootObjectsAreWiredAsAtStartUp)
{
    Foundation *fPtr = Found();
    Object *rootObj = ObjectNamed(interp, "::kestrum::object");
    Object *classObj = ObjectNamed(interp, "::kestrum::class");

    EXPECT_EQ(rootObj->classPtr, fPtr->objectClass);
    EXPECT_EQ(classObj->classPtr, fPtr->classClass);
    EXPECT_EQ(rootObj->flags & OBJ_ROOT, OBJ_ROOT);
    EXPECT_EQ(classObj->flags & OBJ_ROOT, 0);
    EXPECT_EQ(rootObj->selfClass, fPtr->classClass);
    EXPECT_EQ(classObj->selfClass, fPtr->classClass);
    EXPECT_EQ(fPtr->objectClass->superclasses.num, 0);
    EXPECT_EQ(fPtr->objectClass->superclasses.list, nullptr);
    ASSERT_EQ(fPtr->classClass->instances.num, 2);
    EXPECT_EQ(fPtr->classClass->instances.list[0], rootObj);
    EXPECT_EQ(fPtr->classClass->instances.list[1], classObj);
    // The class of classes isn't listed among the root class's subclasses, hence zero.
    EXPECT_EQ(fPtr->objectClass->subclasses.num, 0);
    EXPECT_EQ(Eval("namespace eval ::kestrum::Obj1 {namespace path}"),
	    "::kestrum::Helpers ::kestrum");
}

TEST_F(RecordTest, AutomaticNamesSkipTakenNamespaces)
{
    Foundation *fPtr = Found();

    // Numbers 1 and 2 are used up at start-up, so the first object becomes Obj3. The plain
    // namespace occupies Obj4, and the next creation passes over it to Obj5. The skipped number
    // stays consumed: the counter ends at 5, which is also the creation epoch of the last object.
    Eval("namespace eval ::kestrum::Obj4 {}");
    EXPECT_EQ(Eval("::kestrum::object new"), "::kestrum::Obj3");
    EXPECT_EQ(Eval("::kestrum::object new"), "::kestrum::Obj5");
    EXPECT_EQ(fPtr->objectCounter, 5);
    EXPECT_EQ(ObjectNamed(interp, "::kestrum::Obj5")->creationEpoch, 5);
}

TEST_F(RecordTest, GivenNamespaceCountsOnceAndMyLivesThere)
{
    Foundation *fPtr = Found();
    // An argument count of -1 creates the object without running a constructor. The counter still
    // moves from 2 to 3, once, although the namespace name is supplied and no number is needed for
    // it.
    Tcl_Object object = Tcl_NewObjectInstance(interp,
	    ToHandle(fPtr->objectClass), "::thing", "::a::b", -1, nullptr, 0);

    ASSERT_NE(object, nullptr);
    EXPECT_EQ(ToObject(object)->creationEpoch, 3);
    EXPECT_EQ(fPtr->objectCounter, 3);
    EXPECT_EQ(Eval("info commands ::a::b::my"), "::a::b::my");
    EXPECT_EQ(Eval("namespace eval ::a::b {namespace path}"),
	    "::kestrum::Helpers");
}

TEST_F(RecordTest, RenameRecomputesTheCachedName)
{
    Eval("::kestrum::object create ::before");
    Object *oPtr = ObjectNamed(interp, "::before");

    // This first call fills the cached name; without it the check after the rename wouldn't show
    // that a stale name is dropped.
    EXPECT_STREQ(TclGetString(GetObjectNameObj(interp, oPtr)), "::before");
    Eval("rename ::before ::later");
    EXPECT_STREQ(TclGetString(GetObjectNameObj(interp, oPtr)), "::later");
    EXPECT_EQ(Eval("::later destroy; info commands ::later"), "");
}

/* ---- Method records ----------------------------------------------------------- */

namespace {

struct DeleteLog {
    std::vector<ClientData> deleted;
};
// A delete procedure receives nothing but its client data, so the log has to be reached through a
// global. It must be set before any method that uses LogDelete can be released.
DeleteLog *currentLog;

// Returns the client data as an integer, so a script-level call would reveal which definition ran.
int
ReturnClientData(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(
	    static_cast<Tcl_WideInt>(reinterpret_cast<intptr_t>(clientData))));
    return TCL_OK;
}

void
LogDelete(ClientData clientData)
{
    currentLog->deleted.push_back(clientData);
}

const Tcl_MethodType loggingType = {
    1, "test logging", ReturnClientData, LogDelete, nullptr
};

// Makes a recognisable client data value from a small integer. These values are compared, logged
// and converted back, never dereferenced.
ClientData
Data(intptr_t n)
{
    return reinterpret_cast<ClientData>(n);
}

}  // namespace

class MethodRecordTest : public LoadedInterp {
protected:
    void SetUp() override {
	LoadedInterp::SetUp();
	currentLog = &log;
	Eval("::kestrum::object create ::o");
	oPtr = ObjectNamed(interp, "::o");
	name = Tcl_NewStringObj("m", -1);
	Tcl_IncrRefCount(name);
    }
    // currentLog is cleared last because methods released during the base class's TearDown still
    // write to the log through it.
    void TearDown() override {
	Tcl_DecrRefCount(name);
	LoadedInterp::TearDown();
	currentLog = nullptr;
    }

    DeleteLog log;
    Object *oPtr = nullptr;
    Tcl_Obj *name = nullptr;
};

// The second definition passes a different Tcl_Obj with the same text, so the record must be found
// by string content. The record then keeps its first name object, while flags and client data are
// replaced: public 1 becomes 0, and Data(1) alone is deleted.
TEST_F(MethodRecordTest, RedefinitionReusesRecordAndDeletesOldDataOnce)
{
    Tcl_Method first = Tcl_NewMethod(interp, ToHandle(oPtr), name, 1,
	    &loggingType, Data(1));
    Tcl_Obj *storedName = Tcl_MethodName(first);
    Tcl_Obj *otherName = Tcl_NewStringObj("m", -1);
    Tcl_IncrRefCount(otherName);
    Tcl_Method second = Tcl_NewMethod(interp, ToHandle(oPtr), otherName, 0,
	    &loggingType, Data(2));

    EXPECT_EQ(first, second);
    EXPECT_EQ(log.deleted, std::vector<ClientData>{Data(1)});
    EXPECT_EQ(Tcl_MethodName(second), storedName);
    EXPECT_EQ(Tcl_MethodIsPublic(second), 0);
    Tcl_DecrRefCount(otherName);
}

TEST_F(MethodRecordTest, PlaceholderReplacedWithoutDeleteAndFlagsMasked)
{
    Tcl_Method placeholder = Tcl_NewMethod(interp, ToHandle(oPtr), name, 1,
	    nullptr, nullptr);
    // Only the two lowest flag bits are kept: 7 & 3 is 3. The placeholder has no type and
    // therefore no delete procedure to call, so the log stays empty.
    Tcl_Method method = Tcl_NewMethod(interp, ToHandle(oPtr), name, 7,
	    &loggingType, Data(3));

    EXPECT_EQ(placeholder, method);
    EXPECT_TRUE(log.deleted.empty());
    EXPECT_EQ(ToMethod(method)->flags, 3);
    ClientData cd = nullptr;
    EXPECT_EQ(Tcl_MethodIsType(method, &loggingType, nullptr), 1);
    // A type mismatch returns 0 and leaves cd null; the matching call below fills it in.
    EXPECT_EQ(Tcl_MethodIsType(method, &coreMethodType, &cd), 0);
    EXPECT_EQ(cd, nullptr);
    EXPECT_EQ(Tcl_MethodIsType(method, &loggingType, &cd), 1);
    EXPECT_EQ(cd, Data(3));
}

/* [export] records visibility for a name in a record that has no name of
 * its own; a later definition keeps the record and gives it the name. */
TEST_F(MethodRecordTest, ExportedNameKeepsItsRecordAndGainsTheName)
{
    Eval("::kestrum::define ::o self.export m");
    // The method table is keyed by Tcl_Obj, and the Tcl hash interface takes such a key cast to a
    // char pointer.
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(ObjectMethodsToRead(oPtr),
	    reinterpret_cast<char *>(name));
    ASSERT_NE(hPtr, nullptr);
    Method *placeholder = static_cast<Method *>(Tcl_GetHashValue(hPtr));

    Tcl_Method method = Tcl_NewMethod(interp, ToHandle(oPtr), name, 0,
	    &loggingType, Data(7));
    EXPECT_EQ(ToMethod(method), placeholder);
    ASSERT_NE(Tcl_MethodName(method), nullptr);
    EXPECT_STREQ(Tcl_GetString(Tcl_MethodName(method)), "m");
    EXPECT_EQ(Tcl_MethodIsPublic(method), 0);
    /* The new flags replace the export: the public call fails. */
    EXPECT_EQ(Tcl_EvalEx(interp, "::o m", -1, 0), TCL_ERROR);
}

TEST_F(MethodRecordTest, EachCreatorAdvancesOnlyItsOwnEpoch)
{
    Foundation *fPtr = Found();
    Class *rootCls = fPtr->objectClass;
    int global = fPtr->epoch, local = oPtr->epoch;

    // A method without a name isn't entered in the object's table, yet it still advances the
    // object's epoch. As no table refers to it, the test has to release it itself at the end.
    Tcl_Method unnamed = Tcl_NewMethod(interp, ToHandle(oPtr), nullptr, 0,
	    &loggingType, Data(4));
    EXPECT_EQ(oPtr->epoch, local + 1);
    EXPECT_EQ(fPtr->epoch, global);
    EXPECT_EQ(Tcl_MethodName(unnamed), nullptr);
    EXPECT_EQ(Tcl_MethodDeclarerObject(unnamed), ToHandle(oPtr));
    EXPECT_EQ(Tcl_MethodDeclarerClass(unnamed), nullptr);
    EXPECT_EQ(ObjectMethodsToRead(oPtr)->numEntries, 0);

    // A method declared by a class can affect many objects, so it advances the Foundation's epoch
    // and leaves the object's alone.
    Tcl_Method classMethod = Tcl_NewClassMethod(interp, ToHandle(rootCls),
	    nullptr, 0, &loggingType, Data(5));
    EXPECT_EQ(fPtr->epoch, global + 1);
    EXPECT_EQ(oPtr->epoch, local + 1);
    EXPECT_EQ(Tcl_MethodDeclarerClass(classMethod), ToHandle(rootCls));
    EXPECT_EQ(Tcl_MethodDeclarerObject(classMethod), nullptr);

    ReleaseMethod(ToMethod(unnamed));
    ReleaseMethod(ToMethod(classMethod));
    EXPECT_EQ(log.deleted, (std::vector<ClientData>{Data(4), Data(5)}));
}

/* A method that releases itself while it runs. */
static int
ReleaseSelfWhileRunning(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, int, Tcl_Obj *const *)
{
    Method *mPtr = ToMethod(Tcl_ObjectContextMethod(context));
    Object *oPtr = ToObject(Tcl_ObjectContextObject(context));
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(ObjectMethodsToRead(oPtr),
	    reinterpret_cast<char *>(mPtr->name));

    // The entry goes first so that the table never points at a released record. The name used for
    // the lookup is read from the record, so the lookup has to precede the release as well.
    Tcl_DeleteHashEntry(hPtr);
    ReleaseMethod(mPtr);
    // Changing the epoch by hand marks call chains cached for this object as outdated, since they
    // may still refer to the removed method.
    oPtr->epoch++;
    // Sampled while the method is still running: an empty log means the delete procedure has been
    // put off, and the script sees 1.
    bool deferred = currentLog->deleted.empty();
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(deferred));
    (void) clientData;
    return TCL_OK;
}

static const Tcl_MethodType selfReleasingType = {
    1, "test self-releasing", ReleaseSelfWhileRunning, LogDelete, nullptr
};

TEST_F(MethodRecordTest, ReleaseIsDeferredWhileTheMethodRuns)
{
    Tcl_NewMethod(interp, ToHandle(oPtr), name, 1, &selfReleasingType,
	    Data(6));
    EXPECT_EQ(Eval("::o m"), "1");
    // By the time the call has returned, the delayed deletion has happened, exactly once. The null
    // release that follows must do nothing.
    EXPECT_EQ(log.deleted, std::vector<ClientData>{Data(6)});
    ReleaseMethod(nullptr);
}

/* A delete procedure that runs scripts: the one given to a redefined method
 * destroys the method's holder. Each client data is deleted exactly once. */
std::string deleteScript;
Tcl_Interp *deleteInterp;

void
LogDeleteAndRun(ClientData clientData)
{
    currentLog->deleted.push_back(clientData);
    std::string script;
    // Swapping empties the global before the script runs, so the deletions this script causes find
    // nothing to run and don't recurse. Redefining logs Data(1), runs the script, and the
    // destroyed holder then logs Data(2).
    script.swap(deleteScript);
    if (!script.empty()) {
	(void) Tcl_EvalEx(deleteInterp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    }
}

const Tcl_MethodType scriptedDeleteType = {
    1, "test scripted delete", ReturnClientData, LogDeleteAndRun, nullptr
};

TEST_F(MethodRecordTest, RedefinitionWhoseDeleteDestroysTheHolder)
{
    deleteInterp = interp;
    Eval("::kestrum::class create ::K");
    Class *k = ObjectNamed(interp, "::K")->classPtr;
    // The lambdas capture by reference, so the class round uses the oPtr and k that were looked up
    // again after the first round destroyed both holders.
    const struct {
	const char *what;
	std::function<void(ClientData)> define;
    } holders[] = {
	{"object", [&](ClientData cd) { Tcl_NewMethod(interp, ToHandle(oPtr),
		name, 1, &scriptedDeleteType, cd); }},
	{"class", [&](ClientData cd) { Tcl_NewClassMethod(interp,
		ToHandle(k), name, 1, &scriptedDeleteType, cd); }},
    };

    for (const auto &h : holders) {
	SCOPED_TRACE(h.what);
	log.deleted.clear();
	h.define(Data(1));
	// Set only after the first definition, so that the script runs when the second one deletes
	// Data(1), in the middle of the redefinition.
	deleteScript = "::o destroy; ::K destroy";
	h.define(Data(2));
	// An empty string shows that the delete procedure took the script.
	EXPECT_TRUE(deleteScript.empty());
	EXPECT_EQ(log.deleted, (std::vector<ClientData>{Data(1), Data(2)}));
	EXPECT_EQ(Eval("info commands {::[oK]}"), "");
	Eval("::kestrum::object create ::o; ::kestrum::class create ::K");
	oPtr = ObjectNamed(interp, "::o");
	k = ObjectNamed(interp, "::K")->classPtr;
    }
}

/* Built-in methods get null client data although the record holds the row. */
TEST_F(MethodRecordTest, BuiltinRowsAreTheClientData)
{
    Foundation *fPtr = Found();
    Tcl_Obj *destroyName = Tcl_NewStringObj("destroy", -1);
    Tcl_IncrRefCount(destroyName);
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(&fPtr->objectClass->classMethods,
	    reinterpret_cast<char *>(destroyName));
    // The lookup name can be released before the entry is used, because the entry belongs to the
    // table and not to the key passed in.
    Tcl_DecrRefCount(destroyName);

    ASSERT_NE(hPtr, nullptr);
    Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));
    EXPECT_EQ(mPtr->type, &coreMethodType);
    EXPECT_EQ(mPtr->clientData, static_cast<const void *>(&objectMethodTable[0]));
    EXPECT_EQ(mPtr->flags, METHOD_PUBLIC);
}

/* ---- Foundation release ----------------------------------------------------- */

TEST(FoundationTest, RemovingTheAssociationFromALiveInterpIsSafe)
{
    // A negative count means that live blocks aren't being tracked; the comparison at the end is
    // then skipped.
    long before = KsLiveBlocks();
    Tcl_Interp *interp = NewLoadedInterp();

    // Removing the association runs its delete procedure while the interpreter and its objects are
    // still in use. What those objects need must therefore survive until the interpreter itself is
    // deleted.
    Tcl_DeleteAssocData(interp, FOUNDATION_KEY);
    EXPECT_EQ(LookupFoundation(interp), nullptr);
    /* Objects made before still work, and deleting the interpreter frees
     * everything once. */
    EXPECT_EQ(Tcl_EvalEx(interp, "::kestrum::object create ::o; ::o destroy",
	    -1, 0), TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    if (before >= 0) {
	EXPECT_EQ(KsLiveBlocks(), before);
    }
}

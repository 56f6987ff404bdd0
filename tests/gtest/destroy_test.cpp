/*
 * destroy_test.cpp --
 *
 *	Destruction: the order in which a dying class takes its dependents,
 *	destructors and their errors, renames, namespaces deleted directly, and
 *	destructors that destroy things themselves. Destructors here are C
 *	methods that log the object they run on and may run a script.
 */

#include "fixture.h"
#include <vector>

namespace {

struct DestroyLog {
    std::vector<std::string> order;
};
DestroyLog *currentLog;

/* Destructor: logs the object's name, then runs the script in its client
 * data (if any) and returns that script's code. */
int
LoggingDestructor(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, int, Tcl_Obj *const *)
{
    Object *oPtr = ToObject(Tcl_ObjectContextObject(context));

    currentLog->order.push_back(TclGetString(GetObjectNameObj(interp, oPtr)));
    if (clientData != nullptr) {
	return Tcl_EvalEx(interp, static_cast<const char *>(clientData), -1,
		TCL_EVAL_GLOBAL);
    }
    return TCL_OK;
}

const Tcl_MethodType destructorType = {
    1, "test destructor", LoggingDestructor, nullptr, nullptr
};

}  // namespace

class DestroyTest : public LoadedInterp {
protected:
    void SetUp() override {
	LoadedInterp::SetUp();
	currentLog = &log;
    }
    void TearDown() override {
	LoadedInterp::TearDown();
	currentLog = nullptr;
    }

    Object *Obj(const char *name) {
	Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
	Tcl_IncrRefCount(nameObj);
	Tcl_Object object = Tcl_GetObjectFromObj(interp, nameObj);
	Tcl_DecrRefCount(nameObj);
	Tcl_ResetResult(interp);
	return ToObject(object);
    }

    /* Makes a class whose instances log their destruction; script (static
     * text or null) runs inside the destructor. */
    Class *LoggingClass(const char *name, const char *script = nullptr) {
	Eval((std::string("::kestrum::class create ") + name).c_str());
	Class *clsPtr = Obj(name)->classPtr;
	Method *mPtr = ToMethod(Tcl_NewClassMethod(interp, ToHandle(clsPtr),
		nullptr, 0, &destructorType, const_cast<char *>(script)));
	ReleaseMethod(clsPtr->destructor);
	clsPtr->destructor = mPtr;
	return clsPtr;
    }

    void SetSuperclass(Class *subPtr, Class *superPtr) {
	for (int i = 0; i < subPtr->superclasses.num; i++) {
	    SubclassListRemove(subPtr, subPtr->superclasses.list[i]);
	}
	UnpinClasses(subPtr->superclasses);
	subPtr->superclasses.SetCopy(&superPtr, 1);
	PinClasses(subPtr->superclasses);
	SubclassListAdd(subPtr, superPtr);
	Found()->epoch++;
    }

    void AddClassMixin(Class *userPtr, Class *mixinPtr) {
	Class *mixins[1] = {mixinPtr};
	userPtr->mixins.SetCopy(mixins, 1);
	PinClasses(userPtr->mixins);
	MixinUserListAdd(userPtr, mixinPtr);
	Found()->epoch++;
    }

    void AddObjectMixin(Object *oPtr, Class *mixinPtr) {
	Class *mixins[1] = {mixinPtr};
	oPtr->mixins.SetCopy(mixins, 1);
	PinClasses(oPtr->mixins);
	InstanceListAdd(oPtr, mixinPtr);
	oPtr->epoch++;
    }

    bool Exists(const char *cmd) {
	return Tcl_FindCommand(interp, cmd, nullptr, TCL_GLOBAL_ONLY) != nullptr;
    }

    DestroyLog log;
};

TEST_F(DestroyTest, ClassTakesMixinUsersThenSubclassesThenInstances)
{
    Class *base = LoggingClass("::Base");
    Class *sub = LoggingClass("::Sub");
    Class *user = LoggingClass("::User");
    Class *plain = LoggingClass("::Plain");

    SetSuperclass(sub, base);
    AddClassMixin(user, base);
    Eval("::Base create ::b1; ::Sub create ::s1; ::User create ::u1;"
	    " ::Plain create ::p1");
    AddObjectMixin(Obj("::p1"), base);

    Eval("::Base destroy");
    /* A destructor belongs to the instances of its class (::Base itself
     * logs nothing), and a subclass's destructor stands first in the chain. */
    EXPECT_EQ(log.order, (std::vector<std::string>{
	    "::u1", "::s1", "::b1", "::p1"}));
    for (const char *name : {"::Base", "::Sub", "::User", "::b1", "::s1",
	    "::u1", "::p1"}) {
	EXPECT_FALSE(Exists(name)) << name;
    }
    EXPECT_TRUE(Exists("::Plain"));
    EXPECT_EQ(plain->instances.num, 0);
}

TEST_F(DestroyTest, DestroyingTheClassOfClassesDestroysEverything)
{
    LoggingClass("::A");
    Eval("::A create ::a1; ::kestrum::object create ::plain");
    Eval("::kestrum::class destroy");
    EXPECT_EQ(log.order, std::vector<std::string>{"::a1"});
    EXPECT_EQ(Eval("lsort [info commands {::kestrum::[a-z]*}]"),
	    "::kestrum::copy ::kestrum::define");
    EXPECT_FALSE(Exists("::plain"));
}

TEST_F(DestroyTest, DestroyingTheRootObjectKeepsTheClassOfClassesSound)
{
    Foundation *fPtr = Found();

    Eval("::kestrum::object destroy");
    for (int i = 0; i < fPtr->classClass->instances.num; i++) {
	EXPECT_NE(fPtr->classClass->instances.list[i]->flags & OBJ_TORN_DOWN,
		OBJ_TORN_DOWN);
    }
    EXPECT_EQ(Eval("::kestrum::class create ::Late; ::Late destroy;"
	    " ::kestrum::class destroy"), "");
}

TEST_F(DestroyTest, RenameKeepsTheObjectAndEmptyNameDestroysIt)
{
    LoggingClass("::C");
    Eval("::C create ::x; rename ::x ::y");
    EXPECT_TRUE(log.order.empty());
    EXPECT_STREQ(TclGetString(GetObjectNameObj(interp, Obj("::y"))), "::y");
    Eval("rename ::y {}");
    EXPECT_EQ(log.order, std::vector<std::string>{"::y"});
    EXPECT_FALSE(Exists("::y"));
}

TEST_F(DestroyTest, DestructorErrorGoesToBackgroundHandler)
{
    LoggingClass("::C", "set ::trace before; error oops");
    Eval("proc ::bgerror {msg} {lappend ::bg $msg}");
    Eval("set ::result [::C create ::x]; ::x destroy");
    EXPECT_EQ(Eval("set ::result"), "::x");
    Eval("update");
    EXPECT_EQ(Eval("set ::bg"), "oops");
}

TEST_F(DestroyTest, DestroyingReturnsNormallyAndClearsItsResult)
{
    LoggingClass("::C", "set ::z something");
    Eval("::C create ::x");
    EXPECT_EQ(Eval("::x destroy"), "");
}

TEST_F(DestroyTest, NoDestructorsWhileTheInterpreterIsDeleted)
{
    LoggingClass("::C");
    Eval("::C create ::x; ::C create ::y");
    Tcl_DeleteInterp(interp);
    EXPECT_TRUE(log.order.empty());
    interp = NewLoadedInterp();
}

/*
 * Deleting an object's namespace directly must leave nothing that reaches a
 * freed record: the public command, class lists, dependents.
 */
TEST_F(DestroyTest, DirectNamespaceDeletionDestroysCommandAndDependents)
{
    Class *base = LoggingClass("::Base");
    Class *sub = LoggingClass("::Sub");

    SetSuperclass(sub, base);
    Eval("::Base create ::b1; ::Sub create ::s1");
    Object *baseObj = Obj("::Base");
    Tcl_DeleteNamespace(baseObj->namespacePtr);

    for (const char *name : {"::Base", "::Sub", "::b1", "::s1"}) {
	EXPECT_FALSE(Exists(name)) << name;
    }
    /* Dependents' destructors ran; the class's own could not, since its
     * namespace was already gone. */
    EXPECT_EQ(log.order, (std::vector<std::string>{"::s1", "::b1"}));
}

TEST_F(DestroyTest, InstanceNamespaceDeletedThenClassDestroyed)
{
    LoggingClass("::C");
    Eval("::C create ::x");
    Tcl_DeleteNamespace(Obj("::x")->namespacePtr);
    EXPECT_FALSE(Exists("::x"));
    Eval("::C destroy");
    EXPECT_FALSE(Exists("::C"));
}

TEST_F(DestroyTest, ParentNamespaceDeletionTakesObjectsInside)
{
    LoggingClass("::C");
    Class *cls = Obj("::C")->classPtr;
    Tcl_Object inside = Tcl_NewObjectInstance(interp, ToHandle(cls),
	    "::outer::x", "::outer::xns", -1, nullptr, 0);
    ASSERT_NE(inside, nullptr);
    Eval("namespace delete ::outer");
    EXPECT_FALSE(Exists("::outer::x"));
    EXPECT_EQ(cls->instances.num, 0);
    Eval("::C destroy");
}

TEST_F(DestroyTest, DestructorThatDestroysItsObjectAgainAndItsClass)
{
    LoggingClass("::C", "::x destroy; ::C destroy");
    Eval("::C create ::x; ::C create ::y");
    Eval("::x destroy");
    EXPECT_FALSE(Exists("::x"));
    EXPECT_FALSE(Exists("::y"));
    EXPECT_FALSE(Exists("::C"));
    EXPECT_EQ(log.order, (std::vector<std::string>{"::x", "::y"}));
}

TEST_F(DestroyTest, AlreadyDyingObjectIsNotDeletedTwice)
{
    LoggingClass("::C", "if {[info commands ::C] ne {}} {::C destroy}");
    Eval("::C create ::x");
    Eval("::x destroy");
    EXPECT_EQ(log.order, std::vector<std::string>{"::x"});
    EXPECT_FALSE(Exists("::C"));
}

TEST_F(DestroyTest, ManyInterpretersLeaveNoRecords)
{
    long before = KsLiveBlocks();
    if (before < 0) {
	GTEST_SKIP() << "block counting needs a build without NDEBUG";
    }
    for (int i = 0; i < 50; i++) {
	Tcl_Interp *child = NewLoadedInterp();
	ASSERT_EQ(Tcl_EvalEx(child, "::kestrum::class create ::A;"
		" ::A create ::a; ::kestrum::object new; ::A new", -1, 0), TCL_OK)
		<< Tcl_GetStringResult(child);
	Tcl_DeleteInterp(child);
    }
    EXPECT_EQ(KsLiveBlocks(), before);
}

/*
 * destroy_test.cpp --
 *
 *	Destruction: the order in which a dying class takes its dependents,
 *	destructors and their errors, renames, namespaces deleted directly, and
 *	destructors that destroy things themselves. Destructors here are C
 *	methods that log the object they run on and may run a script.
 */

#include "fixture.h"
#include <cctype>
#include <vector>

namespace {

// Names go in when a destructor starts, so an object destroyed from within another's destructor
// comes after it.
struct DestroyLog {
    std::vector<std::string> order;
};
// A plain pointer reaches the log because a destructor's client data slot is already taken by its
// script. It is valid only between SetUp and TearDown of a DestroyTest.
DestroyLog *currentLog;

/* Destructor: logs the object's name, then runs the script in its client
 * data (if any) and returns that script's code. */
int
LoggingDestructor(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, int, Tcl_Obj *const *)
{
    Object *oPtr = ToObject(Tcl_ObjectContextObject(context));

    // The name is taken before the script runs, since the script may rename or destroy the object
    // or its class.
    currentLog->order.push_back(TclGetString(GetObjectNameObj(interp, oPtr)));
    // The script runs at global level, not in the object's namespace, so its unqualified names
    // resolve globally. Its return code becomes the destructor's, which is how a test makes a
    // destructor fail. The next destructor in the chain is not called, so an object logs once even
    // when several of its classes log.
    if (clientData != nullptr) {
	return Tcl_EvalEx(interp, static_cast<const char *>(clientData), -1,
		TCL_EVAL_GLOBAL);
    }
    return TCL_OK;
}

// There are no delete or clone callbacks: the client data is borrowed text that must outlive the
// method, which is why scripts are string literals or null.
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
	// The base teardown comes first so that a destructor it might trigger still finds a log to
	// write to.
	LoadedInterp::TearDown();
	currentLog = nullptr;
    }

    // Looks an object up by command name. The reference held on the name keeps it alive through
    // the lookup, and the result is reset so that a failed lookup leaves no message behind for a
    // later check.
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
	// The class is made by script, then a C method created without a name is put straight into its
	// destructor slot, after the reference to the former destructor is released. Nothing here
	// advances an epoch directly, so call this before making instances, as the tests do. The cast
	// only satisfies the client data type; the destructor reads the text as const.
	Eval((std::string("::kestrum::class create ") + name).c_str());
	Class *clsPtr = Obj(name)->classPtr;
	Method *mPtr = ToMethod(Tcl_NewClassMethod(interp, ToHandle(clsPtr),
		nullptr, 0, &destructorType, const_cast<char *>(script)));
	ReleaseMethod(clsPtr->destructor);
	clsPtr->destructor = mPtr;
	return clsPtr;
    }

    // Replaces the superclass list by hand and keeps both directions in step: the class names its
    // superclasses, and each superclass lists its subclasses.
    void SetSuperclass(Class *subPtr, Class *superPtr) {
	// The back links must go while the old list is still there to say which classes hold them.
	for (int i = 0; i < subPtr->superclasses.num; i++) {
	    SubclassListRemove(subPtr, subPtr->superclasses.list[i]);
	}
	UnpinClasses(subPtr->superclasses);
	subPtr->superclasses.SetCopy(&superPtr, 1);
	PinClasses(subPtr->superclasses);
	SubclassListAdd(subPtr, superPtr);
	// A change to a class can alter the call chains of many objects, so the epoch shared by the
	// whole interpreter advances, making cached chains stale.
	Found()->epoch++;
    }

    // Mixes one class into another and records the user on the mixin, which is how the mixin's
    // destruction finds it. Earlier mixins are overwritten without being unlinked or unpinned, so
    // userPtr must have none yet.
    void AddClassMixin(Class *userPtr, Class *mixinPtr) {
	Class *mixins[1] = {mixinPtr};
	userPtr->mixins.SetCopy(mixins, 1);
	PinClasses(userPtr->mixins);
	MixinUserListAdd(userPtr, mixinPtr);
	Found()->epoch++;
    }

    // Like AddClassMixin, but the object joins the mixin's ordinary instance list, so destroying
    // the mixin destroys the object too. The object must have no mixins yet. Only its own chains
    // change, so its own epoch is enough.
    void AddObjectMixin(Object *oPtr, Class *mixinPtr) {
	Class *mixins[1] = {mixinPtr};
	oPtr->mixins.SetCopy(mixins, 1);
	PinClasses(oPtr->mixins);
	InstanceListAdd(oPtr, mixinPtr);
	oPtr->epoch++;
    }

    // Tests for a command, not a record: a record may still be held after its command has gone.
    bool Exists(const char *cmd) {
	return Tcl_FindCommand(interp, cmd, nullptr, TCL_GLOBAL_ONLY) != nullptr;
    }

    DestroyLog log;
};

// ::Base reaches one object by each route: ::u1 through ::User, which mixes it in, ::s1 through
// the subclass ::Sub, ::b1 as a direct instance, and ::p1 through a mixin on the object itself.
// ::b1 precedes ::p1 because it joined the instance list first.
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
    // ::Plain does not depend on ::Base and survives, but the dead ::p1 must have been taken off
    // its instance list.
    EXPECT_TRUE(Exists("::Plain"));
    EXPECT_EQ(plain->instances.num, 0);
}

TEST_F(DestroyTest, DestroyingTheClassOfClassesDestroysEverything)
{
    LoggingClass("::A");
    Eval("::A create ::a1; ::kestrum::object create ::plain");
    Eval("::kestrum::class destroy");
    EXPECT_EQ(log.order, std::vector<std::string>{"::a1"});
    // The pattern matches lower-case commands directly in ::kestrum. The object and class commands
    // must be gone, while copy and define are not objects and stay.
    EXPECT_EQ(Eval("lsort [info commands {::kestrum::[a-z]*}]"),
	    "::kestrum::copy ::kestrum::define");
    EXPECT_FALSE(Exists("::plain"));
}

TEST_F(DestroyTest, DestroyingTheRootObjectKeepsTheClassOfClassesSound)
{
    Foundation *fPtr = Found();

    Eval("::kestrum::object destroy");
    // Destroying the class of classes later goes through this list, so a torn-down record left in
    // it would be reached again.
    for (int i = 0; i < fPtr->classClass->instances.num; i++) {
	EXPECT_NE(fPtr->classClass->instances.list[i]->flags & OBJ_TORN_DOWN,
		OBJ_TORN_DOWN);
    }
    // Classes can still be made and destroyed after the root object has gone, and the class of
    // classes can then go too.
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
    // Renaming to the empty string deletes the command, yet the destructor must still see the last
    // name, ::y, and not ::x or an empty one.
    EXPECT_EQ(log.order, std::vector<std::string>{"::y"});
    EXPECT_FALSE(Exists("::y"));
}

TEST_F(DestroyTest, DestructorErrorGoesToBackgroundHandler)
{
    LoggingClass("::C", "set ::trace before; error oops");
    Eval("proc ::bgerror {msg} {lappend ::bg $msg}");
    // The destructor fails, but the destroy call itself must succeed, so the error cannot be seen
    // here.
    Eval("set ::result [::C create ::x]; ::x destroy");
    EXPECT_EQ(Eval("set ::result"), "::x");
    // Background errors are delivered from the event loop, so nothing reaches bgerror before this.
    // The handler appends to a list, so a second report would show up as a second element.
    Eval("update");
    EXPECT_EQ(Eval("set ::bg"), "oops");
}

TEST_F(DestroyTest, DestroyingReturnsNormallyAndClearsItsResult)
{
    // The script leaves "something" as the interpreter's result, which must not show through as
    // the result of destroy.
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
    // The test has deleted the fixture's interpreter, so a new one takes its place for the
    // teardown that follows.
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
    // From here on the checks go by command name and log only, since the records behind baseObj,
    // base and sub may have been freed.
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
    // ::x must also leave its class's instance list here, or destroying ::C below would come upon
    // it a second time.
    Tcl_DeleteNamespace(Obj("::x")->namespacePtr);
    EXPECT_FALSE(Exists("::x"));
    Eval("::C destroy");
    EXPECT_FALSE(Exists("::C"));
}

TEST_F(DestroyTest, ParentNamespaceDeletionTakesObjectsInside)
{
    LoggingClass("::C");
    Class *cls = Obj("::C")->classPtr;
    Eval("namespace eval ::outer {}");
    // Both the command and the object's own namespace lie inside ::outer, so deleting ::outer
    // attacks the object from two sides at once.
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
    // Both instances share this script. Destroying ::x runs it, which asks for ::x again and then
    // destroys ::C; that takes ::y, whose destructor repeats both requests. Each name must still
    // be logged once.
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
    // ::C is destroyed while its instance ::x is in the middle of its destructor, so the class
    // meets a dying object in its own instance list and must pass over it.
    LoggingClass("::C", "if {[info commands ::C] ne {}} {::C destroy}");
    Eval("::C create ::x");
    Eval("::x destroy");
    EXPECT_EQ(log.order, std::vector<std::string>{"::x"});
    EXPECT_FALSE(Exists("::C"));
}

/*
 * Destroying an object lets go of each of its variables' values exactly
 * once, whether its teardown frees the variable itself or leaves it to
 * Tcl: held values keep one reference fewer, and a value nothing else
 * holds is freed.
 */
TEST_F(DestroyTest, VariablesLetGoOfTheirValuesOnce)
{
    static int freed;
    // The first hook runs when Tcl frees a value of this type, so the counter shows how many
    // values have really gone. It is static because a lambda without captures, as a C callback
    // needs, can still use it.
    static const Tcl_ObjType countedType = {
	"counted", [](Tcl_Obj *) { freed++; }, nullptr, nullptr, nullptr
    };
    // The value starts with no references and already has its string, so the type can do without
    // an update hook.
    auto counted = []() {
	Tcl_Obj *objPtr = Tcl_NewStringObj("v", 1);

	objPtr->typePtr = &countedType;
	return objPtr;
    };
    /* Plain variables only; then the same with a traced one beside. */
    for (const char *extra : {"", "trace add variable t write {apply {args {}}}; set t 1"}) {
	SCOPED_TRACE(*extra ? "a traced variable beside" : "plain variables");
	freed = 0;
	Eval("::kestrum::class create ::V {method ns {} {namespace current}}");
	Eval("::V create ::v");
	std::string ns = Eval("::v ns");
	Tcl_Obj *held = counted();
	// The extra reference lets held outlive the object: 1 here, 2 once the variable stores it, 1
	// again after the destroy. The other two values have the variable as their sole holder.
	Tcl_IncrRefCount(held);
	Tcl_Obj *alone = counted();
	Tcl_Obj *declared = counted();
	ASSERT_NE(Tcl_SetVar2Ex(interp, (ns + "::held").c_str(), nullptr, held,
		TCL_LEAVE_ERR_MSG), nullptr);
	ASSERT_NE(Tcl_SetVar2Ex(interp, (ns + "::alone").c_str(), nullptr, alone,
		TCL_LEAVE_ERR_MSG), nullptr);
	// Declaring the variable first makes it exist in the namespace before it has a value, a
	// different state from one created by being set.
	Eval(("namespace eval " + ns + " {variable declared}").c_str());
	ASSERT_NE(Tcl_SetVar2Ex(interp, (ns + "::declared").c_str(), nullptr,
		declared, TCL_LEAVE_ERR_MSG), nullptr);
	Eval(("namespace eval " + ns + " {" + extra + "}").c_str());
	EXPECT_EQ(held->refCount, 2);

	Eval("::v destroy");
	EXPECT_EQ(held->refCount, 1);
	EXPECT_EQ(freed, 2);		/* alone and declared */
	// Dropping the last reference frees held, taking the count from 2 to 3. Had the teardown
	// released it twice, the count would have been wrong before this line.
	Tcl_DecrRefCount(held);
	EXPECT_EQ(freed, 3);
	// The second pass creates the same names again, so the class must go too.
	Eval("::V destroy");
    }
}

TEST_F(DestroyTest, ManyInterpretersLeaveNoRecords)
{
    // The fixture's own interpreter exists already, so its blocks are in both counts. A negative
    // count means that counting is switched off.
    long before = KsLiveBlocks();
    if (before < 0) {
	GTEST_SKIP() << "block counting needs a build without NDEBUG";
    }
    // Each interpreter is deleted with named and unnamed objects still alive, so it is the
    // interpreter's deletion that must free them.
    for (int i = 0; i < 50; i++) {
	Tcl_Interp *child = NewLoadedInterp();
	ASSERT_EQ(Tcl_EvalEx(child, "::kestrum::class create ::A;"
		" ::A create ::a; ::kestrum::object new; ::A new", -1, 0), TCL_OK)
		<< Tcl_GetStringResult(child);
	Tcl_DeleteInterp(child);
    }
    EXPECT_EQ(KsLiveBlocks(), before);
}

/* ---- Records left behind ------------------------------------------------ */

namespace {

/*
 * A script that builds objects and classes (make) and one that destroys
 * all of them again (destroy), so the pair can run any number of times in
 * one interpreter.
 */
struct DestroyScenario {
    // Also the source of the test's name, so labels must stay different after punctuation and
    // spaces become underscores.
    const char *label;
    const char *make;
    const char *destroy;
};

// Run once in each interpreter, before the rounds; ::Log itself stays from round to round. The
// handler swallows background errors, so that failing destructors do not disturb a run. The ns and
// run methods give a scenario the object's namespace and a way to run code inside one of its
// methods.
const char scenarioClasses[] =
    "interp bgerror {} {apply {{msg opts} {}}}; set ::log {};"
    "::kestrum::class create ::Log {"
    "    method ns {} {namespace current};"
    "    method run {script} {eval $script};"
    "    destructor {lappend ::log [self]}"
    "};";

// Both scripts must end without an error, and destroy must free the names that make uses again.
// Methods are called in make so that cached chains exist when the destruction starts, and update
// delivers pending background errors within the round. In the trace scenario, renaming ::t1
// destroys it as ::t1b, and renaming ::t2 destroys ::T, which takes ::t3, whose delete trace asks
// for ::T's destruction again. In the last one, ::r destroy leaves a new ::r behind for ::R
// destroy to take.
const DestroyScenario destroyScenarios[] = {
    {"class tree with mixins and filters",
	"::kestrum::class create ::Base {superclass ::Log; filter f;"
	"    method f {} {next}};"
	"::kestrum::class create ::Sub {superclass ::Base};"
	"::kestrum::class create ::User {superclass ::Log; mixin ::Base};"
	"::Base create ::b; ::Sub create ::s; ::User create ::u;"
	"::Log create ::p; ::kestrum::define ::p self.mixin ::Base;"
	"::kestrum::define ::p self.method own {} {return own};"
	"::p own; ::s ns; ::u ns",
	"::Base destroy"},
    {"failing destructors",
	"::kestrum::class create ::E {superclass ::Log;"
	"    destructor {next; error oops}};"
	"::E create ::e1; ::E new",
	"::e1 destroy; ::E destroy; update"},
    {"class namespace deleted directly",
	"::kestrum::class create ::C {superclass ::Log};"
	"::kestrum::define ::C self.method ns {} {namespace current};"
	"::kestrum::class create ::S {superclass ::C};"
	"::C create ::c; ::S create ::s",
	"namespace delete [::C ns]"},
    {"class destructor deletes its own namespace",
	"::kestrum::class create ::Meta {superclass ::kestrum::class;"
	"    destructor {namespace delete [namespace current]}};"
	"::Meta create ::K {superclass ::Log}; ::K create ::k",
	"::K destroy; ::Meta destroy"},
    {"method deletes its object's namespace",
	"::Log create ::x",
	"::x run {namespace delete [namespace current]; set v 1}"},
    {"traces on the command destroy the object and its class",
	"::kestrum::class create ::T {superclass ::Log};"
	"::T create ::t1; ::T create ::t2; ::T create ::t3;"
	"trace add command ::t1 rename {apply {{o n op} {$n destroy}}};"
	"trace add command ::t2 rename {apply {{o n op} {::T destroy}}};"
	"trace add command ::t3 delete {apply {{o n op} {::T destroy}}}",
	"rename ::t1 ::t1b; rename ::t2 ::t2b"},
    {"unset traces in a dying namespace call, copy and destroy",
	"::kestrum::class create ::U {superclass ::Log;"
	"    method set {} {my variable v; set v 1;"
	"        trace add variable v unset {apply {args {"
	"            catch {::u ns}; catch {::kestrum::copy ::u ::u2};"
	"            catch {::U create ::u3}; catch {::U destroy}}}}}};"
	"::U create ::u; ::u set",
	"namespace delete [::u ns]; catch {::U destroy}"},
    {"private members called, copied and destroyed while running",
	"::kestrum::class create ::P {superclass ::Log; private variable v;"
	"    private method m {} {set v 1; self};"
	"    private method kill {} {my destroy; set v 2};"
	"    method call {} {my m}; method die {} {my kill; my m}};"
	"::kestrum::class create ::PS {superclass ::P;"
	"    method m {} {return sub}; method callSub {} {my m}};"
	"::PS create ::p1; ::p1 call; ::p1 callSub; ::p1 call;"
	"::PS create ::p2; ::p2 call; ::kestrum::copy ::p2 ::p3; ::p3 call;"
	"::kestrum::define ::p3 {private self.method own {} {self};"
	"    self.method useOwn {} {my own}}; ::p3 useOwn",
	"::p1 die; ::P destroy"},
    {"prefixes of private methods that destroy their object or declarer",
	"::kestrum::class create ::Q {superclass ::Log;"
	"    private method m {} {self};"
	"    private method kill {} {my destroy; return killed};"
	"    method cb {name} {my callback $name}};"
	"::kestrum::class create ::QM {"
	"    private method m {} {::QM destroy; return gone};"
	"    method qcb {} {my callback m}};"
	"::Q create ::q1; ::Q create ::q2; ::kestrum::define ::q2 self.mixin ::QM;"
	"set ::cbs [list [::q1 cb m] [::q1 cb kill] [::q2 qcb] [::q2 cb m]];"
	"{*}[lindex $::cbs 0]; {*}[lindex $::cbs 3]",
	"{*}[lindex $::cbs 1]; {*}[lindex $::cbs 2]; ::Q destroy;"
	"foreach c $::cbs {catch {{*}$c}}"},
    {"destructor re-creates under its own name",
	"::kestrum::class create ::R {"
	"    destructor {if {[self] eq {::r}} {rename [self] ::moved;"
	"        ::R create ::r}}};"
	"::R create ::r",
	"::r destroy; ::R destroy; update"},
};

// Not based on LoadedInterp, because these tests decide for themselves when an interpreter is made
// and deleted.
class DestroyRecords : public ::testing::TestWithParam<DestroyScenario> {};

// GoogleTest finds this overload by argument type and prints the label in place of the structure's
// raw bytes.
void
PrintTo(const DestroyScenario &scenario, std::ostream *os)
{
    *os << scenario.label;
}

/*
 * Run in a live interpreter, each round must free what it made: once two
 * rounds have filled the caches that stay (chains of the objects and
 * classes that remain), later rounds leave the count where it was.
 */
TEST_P(DestroyRecords, DestroyingFreesWhatWasMade)
{
    if (KsLiveBlocks() < 0) {
	GTEST_SKIP() << "block counting needs a build without NDEBUG";
    }
    Tcl_Interp *interp = NewLoadedInterp();
    // Failures are expectations, not assertions, so destroy still runs after a failed make.
    auto round = [&]() {
	for (const char *script : {GetParam().make, GetParam().destroy}) {
	    EXPECT_EQ(Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL), TCL_OK)
		    << script << ": " << Tcl_GetStringResult(interp);
	}
    };

    ASSERT_EQ(Tcl_EvalEx(interp, scenarioClasses, -1, TCL_EVAL_GLOBAL),
	    TCL_OK) << Tcl_GetStringResult(interp);
    round();
    round();
    // The baseline is taken after rounds 1 and 2, so the loop below reports rounds 3 to 5.
    // Comparing with one fixed number also catches a leak of a single block per round.
    const long settled = KsLiveBlocks();
    for (int i = 0; i < 3; i++) {
	round();
	EXPECT_EQ(KsLiveBlocks(), settled) << "round " << i + 3;
    }
    Tcl_DeleteInterp(interp);
}

/*
 * Deleting an interpreter whose objects are alive, or half destroyed,
 * frees every record the package made in it.
 */
TEST_P(DestroyRecords, DeletingTheInterpreterFreesEverything)
{
    if (KsLiveBlocks() < 0) {
	GTEST_SKIP() << "block counting needs a build without NDEBUG";
    }
    // One interpreter is made and thrown away first, so that anything the first load keeps for the
    // whole process is already in the baseline.
    Tcl_DeleteInterp(NewLoadedInterp());
    const long before = KsLiveBlocks();

    // The empty script leaves the objects of make alive for the interpreter's deletion to free;
    // the second pass deletes it after the scenario's own destruction. Both passes must come back
    // to the same count.
    for (const char *destroy : {"", GetParam().destroy}) {
	Tcl_Interp *interp = NewLoadedInterp();
	for (const char *script : {scenarioClasses, GetParam().make, destroy}) {
	    EXPECT_EQ(Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL), TCL_OK)
		    << script << ": " << Tcl_GetStringResult(interp);
	}
	Tcl_DeleteInterp(interp);
	EXPECT_EQ(KsLiveBlocks(), before) << "after \"" << destroy << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DestroyRecords,
	::testing::ValuesIn(destroyScenarios),
	[](const ::testing::TestParamInfo<DestroyScenario> &info) {
	    // Test names may hold only letters, digits and underscores, so "object's namespace"
	    // becomes "object_s_namespace". The cast matters because isalnum is undefined for negative
	    // character values.
	    std::string name;
	    for (const char *p = info.param.label; *p; p++) {
		name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	    }
	    return name;
	});

}  // namespace

/*
 * relations_test.cpp --
 *
 *	The records behind the relation subcommands (filter, mixin,
 *	self.class, superclass): the instance links an object keeps while its
 *	class and mixins change, the pins that keep linked classes readable,
 *	the one epoch each command advances, and walks over rings of mixins.
 */

#include <map>
#include "graph.h"

namespace {

using namespace graph;

class Relations : public Graph {
protected:
    /* How often oPtr is listed among the class's instances. */
    static int Links(Object *oPtr, Class *clsPtr) {
	int count = 0;
	for (int i = 0; i < clsPtr->instances.num; i++) {
	    count += clsPtr->instances.list[i] == oPtr;
	}
	return count;
    }
    Class *ClassOf(const char *name) {
	Tcl_Obj *nameObj = Name(name);
	Object *oPtr = ToObject(Tcl_GetObjectFromObj(interp, nameObj));
	EXPECT_NE(oPtr, nullptr) << name;
	return oPtr ? oPtr->classPtr : nullptr;
    }
    int Define(const std::string &args) {
	return Tcl_Eval(interp, ("::kestrum::define " + args).c_str());
    }
};

/*
 * One step of a sequence on the object o (class A at the start), and how
 * often o is then listed among the instances of A and of B.
 */
struct LinkStep {
    const char *command;	/* Words after "::kestrum::define o". */
    int inA, inB;
};

struct LinkCase {
    const char *label;
    std::vector<LinkStep> steps;
};

const LinkCase linkCases[] = {
    {"mixin_of_own_class", {
	{"self.mixin A", 1, 0},
	{"self.mixin", 1, 0}}},
    {"become_the_mixed_in_class_and_back", {
	{"self.mixin B", 1, 1},
	{"self.class B", 0, 1},
	{"self.mixin", 0, 1},
	{"self.class A", 1, 0}}},
    {"mix_in_the_old_class", {
	{"self.class B", 0, 1},
	{"self.mixin A", 1, 1},
	{"self.class A", 1, 0},
	{"self.mixin", 1, 0}}},
    {"keep_mixing_in_across_class_changes", {
	{"self.mixin A B", 1, 1},
	{"self.class B", 1, 1},
	{"self.class A", 1, 1},
	{"self.mixin", 1, 0}}},
    {"duplicates_link_per_occurrence", {
	{"self.mixin B B", 1, 2},
	{"self.class B", 0, 1},
	{"self.class A", 1, 2},
	{"self.mixin B", 1, 1}}},
};

void
PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.label;
}

class InstanceLinks : public Relations,
	public ::testing::WithParamInterface<LinkCase> {};

/*
 * After every step the links are what the object's state asks for, and
 * destroying either class afterwards reaches the object exactly when it
 * still depends on that class, with nothing left pointing at it.
 */
TEST_P(InstanceLinks, FollowTheObjectsClassAndMixins)
{
    for (const char *doomed : {"A", "B"}) {
	Fresh();
	Eval("::kestrum::class create A; ::kestrum::class create B; A create o");
	Class *a = ClassOf("A");
	Class *b = ClassOf("B");
	Object *o = ToObject(Tcl_GetObjectFromObj(interp, Name("o")));
	int inA = 1, inB = 0;

	for (const LinkStep &step : GetParam().steps) {
	    ASSERT_EQ(Define(std::string("o ") + step.command), TCL_OK)
		    << step.command << ": " << Result();
	    EXPECT_EQ(Links(o, a), step.inA) << "after " << step.command;
	    EXPECT_EQ(Links(o, b), step.inB) << "after " << step.command;
	    inA = step.inA;
	    inB = step.inB;
	}
	bool depends = std::string(doomed) == "A" ? inA > 0 : inB > 0;
	Eval((std::string("::") + doomed + " destroy").c_str());
	EXPECT_EQ(Eval("info commands ::o") == "", depends) << doomed;
	Eval("foreach c {::A ::B ::o} {catch {$c destroy}}");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InstanceLinks, ::testing::ValuesIn(linkCases),
	[](const ::testing::TestParamInfo<LinkCase> &info) {
	    return std::string(info.param.label);
	});

/*
 * Every class stored in a relation is pinned while it is stored there: the
 * pin count of the linked class M rises by one per stored occurrence and
 * falls back when the relation is cleared.
 */
struct PinCase {
    const char *label;
    const char *set;		/* Definition that stores M (twice for 2). */
    const char *clear;		/* Definition that drops it again. */
    int pins;
};

const PinCase pinCases[] = {
    {"object_mixin", "o self.mixin M M", "o self.mixin", 2},
    {"class_mixin", "C mixin M", "C mixin", 1},
    {"class_object_mixin", "C self.mixin M", "C self.mixin", 1},
    {"superclass", "C superclass M", "C superclass ::kestrum::object", 1},
    {"object_class", "o self.class M", "o self.class C", 1},
};

class Pins : public Relations, public ::testing::WithParamInterface<PinCase> {};

TEST_P(Pins, FollowWhatIsStored)
{
    const PinCase &c = GetParam();
    Eval("::kestrum::class create M; ::kestrum::class create C; C create o");
    Class *m = ClassOf("M");
    int before = m->pinCount;

    ASSERT_EQ(Define(c.set), TCL_OK) << Result();
    EXPECT_EQ(m->pinCount, before + c.pins);
    ASSERT_EQ(Define(c.clear), TCL_OK) << Result();
    EXPECT_EQ(m->pinCount, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pins, ::testing::ValuesIn(pinCases),
	[](const ::testing::TestParamInfo<PinCase> &info) {
	    return std::string(info.param.label);
	});

/* Each command advances exactly one epoch; refusals advance none. */
struct EpochCase {
    const char *label;
    const char *command;	/* Words after "::kestrum::define". */
    const char *object;		/* Whose epoch to watch. */
    int objectDelta, globalDelta;
};

const EpochCase epochCases[] = {
    {"object_filter", "o filter a b", "o", 1, 0},
    {"class_filter", "C filter a", "C", 0, 1},
    {"class_object_filter", "C self.filter a", "C", 1, 0},
    {"object_mixin", "o mixin M", "o", 1, 0},
    {"object_mixin_cleared", "o self.mixin", "o", 1, 0},
    {"class_mixin", "C mixin M", "C", 0, 1},
    {"class_mixin_cleared", "C mixin", "C", 0, 1},
    {"object_class", "o self.class M", "o", 1, 0},
    {"object_class_unchanged", "o self.class C", "o", 0, 0},
    {"class_class", "C self.class Meta", "C", 0, 1},
    {"superclass", "C superclass M", "C", 0, 1},
    {"refused_superclass", "C superclass C", "C", 0, 0},
    {"refused_mixin", "o mixin M o", "o", 0, 0},
    {"refused_class", "o self.class o", "o", 0, 0},
};

class Epochs : public Relations,
	public ::testing::WithParamInterface<EpochCase> {};

TEST_P(Epochs, OneEpochPerChange)
{
    const EpochCase &c = GetParam();
    Eval("::kestrum::class create M; ::kestrum::class create C; C create o;"
	    " ::kestrum::class create Meta;"
	    " ::kestrum::define Meta superclass ::kestrum::class");
    Object *watched = ToObject(Tcl_GetObjectFromObj(interp, Name(c.object)));
    int objectBefore = watched->epoch;
    int globalBefore = Found()->epoch;

    Define(c.command);
    EXPECT_EQ(watched->epoch - objectBefore, c.objectDelta) << Result();
    EXPECT_EQ(Found()->epoch - globalBefore, c.globalDelta) << Result();
}

INSTANTIATE_TEST_SUITE_P(Cases, Epochs, ::testing::ValuesIn(epochCases),
	[](const ::testing::TestParamInfo<EpochCase> &info) {
	    return std::string(info.param.label);
	});

/*
 * The class of classes keeps out of the root class's subclasses whatever
 * superclasses it is given, so destroying the root object never reaches it
 * that way; every other class is linked as usual.
 */
TEST_F(Relations, ClassOfClassesStaysOutOfTheRootsSubclasses)
{
    Foundation *fPtr = Found();
    auto listed = [](Class *sub, Class *super) {
	int n = 0;
	for (int i = 0; i < super->subclasses.num; i++) {
	    n += super->subclasses.list[i] == sub;
	}
	return n;
    };

    Eval("::kestrum::class create Extra");
    Class *extra = ClassOf("Extra");
    ASSERT_EQ(Define("::kestrum::class superclass ::kestrum::object Extra"),
	    TCL_OK) << Result();
    EXPECT_EQ(listed(fPtr->classClass, fPtr->objectClass), 0);
    EXPECT_EQ(listed(fPtr->classClass, extra), 1);
    ASSERT_EQ(Define("::kestrum::class superclass ::kestrum::object"), TCL_OK);
    EXPECT_EQ(listed(fPtr->classClass, extra), 0);
    EXPECT_EQ(fPtr->classClass->superclasses.num, 1);
}

/*
 * The two-way class links: after every step, each class X is listed among
 * the subclasses of each of its superclasses, and among the mixin users of
 * each of its mixins, exactly as often as it names them, and no list holds
 * a class that no longer names the class that lists it.
 */
TEST_F(Relations, ClassLinksStayTwoWayAcrossChanges)
{
    Eval("foreach c {A B C D} {::kestrum::class create $c}");
    std::map<std::string, Class *> classes;
    for (const char *name : {"A", "B", "C", "D"}) {
	classes[name] = ClassOf(name);
    }
    auto count = [](Class *const *list, int n, const Class *c) {
	int k = 0;
	for (int i = 0; i < n; i++) {
	    k += list[i] == c;
	}
	return k;
    };
    auto checkLinks = [&](const char *step) {
	for (auto &[xName, x] : classes) {
	    for (auto &[sName, s] : classes) {
		EXPECT_EQ(count(s->subclasses.list, s->subclasses.num, x),
			count(x->superclasses.list, x->superclasses.num, s))
			<< step << ": " << xName << " among subclasses of "
			<< sName;
		EXPECT_EQ(count(s->mixinUsers.list, s->mixinUsers.num, x),
			count(x->mixins.list, x->mixins.num, s))
			<< step << ": " << xName << " among mixin users of "
			<< sName;
	    }
	}
    };

    for (const char *step : {
	    "C superclass A", "C superclass B A", "D superclass C",
	    "C superclass B", "C mixin A A B", "C mixin B", "A mixin C D",
	    "C mixin", "A mixin", "D superclass A B"}) {
	ASSERT_EQ(Define(step), TCL_OK) << step << ": " << Result();
	checkLinks(step);
    }
    for (const char *refused : {"A superclass D", "C superclass B nosuch",
	    "C mixin A nosuch", "B superclass B"}) {
	ASSERT_EQ(Define(refused), TCL_ERROR) << refused;
	checkLinks(refused);
    }
    EXPECT_EQ(Eval("::B destroy; info commands ::?"), "::A");
}

/* ---- Rings of class-level mixins ---------------------------------------- */

struct RingCase {
    const char *label;
    const char *mixins;		/* Definitions that close the ring. */
    const char *chainOfA;	/* The chain of m on an instance of A. */
};

/*
 * A class's own mixins are searched along their superclasses only, never
 * along their mixins, so a ring adds each implementation once, at its last
 * position.
 */
const RingCase ringCases[] = {
    {"self_mixin", "::kestrum::define A mixin A", "A.m"},
    {"pair", "::kestrum::define A mixin B; ::kestrum::define B mixin A",
	    "B.m A.m"},
    {"triangle", "::kestrum::define A mixin B; ::kestrum::define B mixin C;"
	    " ::kestrum::define C mixin A", "B.m A.m"},
    {"through_superclass", "::kestrum::define B superclass A;"
	    " ::kestrum::define A mixin B", "B.m A.m"},
};

class MixinRings : public Relations,
	public ::testing::WithParamInterface<RingCase> {};

/*
 * On a ring the reachability test ends with the right answer, methods of
 * the ring's classes are called, instances made, and destroying the ring
 * takes every instance with it.
 */
TEST_P(MixinRings, WalksEndAndDestructionCompletes)
{
    Eval("foreach c {A B C Outside} {::kestrum::class create $c}");
    Eval(GetParam().mixins);
    Class *a = ClassOf("A");
    Class *outside = ClassOf("Outside");
    Foundation *fPtr = Found();

    EXPECT_EQ(KestrumIsReachable(ToHandle(outside), ToHandle(a)), 0);
    EXPECT_EQ(KestrumIsReachable(ToHandle(fPtr->objectClass), ToHandle(a)), 1);
    for (int i = 0; i < a->mixins.num; i++) {
	EXPECT_EQ(KestrumIsReachable(ToHandle(a->mixins.list[i]), ToHandle(a)),
		1);
    }
    EXPECT_EQ(Define("A superclass Outside"), TCL_OK) << Result();
    EXPECT_EQ(Define("Outside superclass A"), TCL_ERROR);
    EXPECT_EQ(Result(), "attempt to form circular dependency graph");

    for (const char *name : {"A", "B", "C"}) {
	Def(ClassOf(name), "m");
    }
    Eval("A create a; B create b; C create c");
    Object *oa = ToObject(Tcl_GetObjectFromObj(interp, Name("a")));
    std::string chain = GetParam().chainOfA;
    EXPECT_EQ(Chain(oa, "m", CTX_PUBLIC_ONLY), chain);
    /* The probes do not step on: only the head of the chain runs. */
    ASSERT_EQ(CallPublic(oa, Name("m")), TCL_OK) << Result();
    EXPECT_EQ(TakeLog(), chain.substr(0, chain.find(' ')));

    Eval("::A destroy");
    EXPECT_EQ(Eval("info commands ::a"), "");
    Eval("catch {::B destroy}; catch {::C destroy}");
    EXPECT_EQ(Eval("info commands ::?"), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, MixinRings, ::testing::ValuesIn(ringCases),
	[](const ::testing::TestParamInfo<RingCase> &info) {
	    return std::string(info.param.label);
	});

}  // namespace

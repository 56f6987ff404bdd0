/*
 * api_test.cpp --
 *
 *	The programming interface that other extensions see: finding an object
 *	by name, the accessors of objects, classes and methods, metadata on
 *	objects and classes, and the inheritance test, also on rings of
 *	class-level mixins.
 */

#include "graph.h"
#include <gmock/gmock.h>

namespace {

using Api = graph::Graph;

/* lookup WORD: the object WORD resolves to, by Tcl_GetObjectFromObj. */
int
LookupCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "word");
	return TCL_ERROR;
    }
    Tcl_Object object = Tcl_GetObjectFromObj(interp, objv[1]);
    if (object == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, GetObjectNameObj(interp, ToObject(object)));
    return TCL_OK;
}

/* ---- Finding objects ------------------------------------------------------- */

TEST_F(Api, APublicObjectCommandOrAnImportOfItNamesAnObject)
{
    Class *k = NewClass("K");
    Object *o = NewObject("o", k);
    Eval("namespace eval ::n {namespace export inner}");
    NewObject("::n::inner", k);
    Eval("namespace eval ::imp {namespace import ::n::inner}");
    Eval("namespace eval ::imp {namespace export inner}");
    Eval("namespace eval ::imp2 {namespace import ::imp::inner}");
    Eval("interp alias {} ::aliased {} ::o");
    Tcl_CreateObjCommand(interp, "lookup", LookupCmd, nullptr, nullptr);
    std::string my = Tcl_GetString(MyCmd(o));

    struct Case {
	std::string script;
	int code;
	std::string result;
    };
    const Case cases[] = {
	{"lookup ::o", TCL_OK, "::o"},
	{"lookup o", TCL_OK, "::o"},
	{"namespace eval ::n {lookup inner}", TCL_OK, "::n::inner"},
	{"namespace eval ::n {lookup o}", TCL_OK, "::o"},
	{"lookup inner", TCL_ERROR, "inner does not refer to an object"},
	{"lookup " + my, TCL_ERROR, my + " does not refer to an object"},
	{"lookup set", TCL_ERROR, "set does not refer to an object"},
	{"lookup ::imp::inner", TCL_OK, "::n::inner"},
	{"namespace eval ::imp2 {lookup inner}", TCL_OK, "::n::inner"},
	{"lookup ::aliased", TCL_ERROR, "::aliased does not refer to an object"},
	{"lookup ::nosuch", TCL_ERROR, "::nosuch does not refer to an object"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.script);
	EXPECT_EQ(Tcl_EvalEx(interp, c.script.c_str(), -1, TCL_EVAL_GLOBAL),
		c.code);
	EXPECT_EQ(Result(), c.result);
    }

    /* The message is added to what the result already holds. */
    Tcl_SetResult(interp, const_cast<char *>("earlier; "), TCL_STATIC);
    EXPECT_EQ(Tcl_GetObjectFromObj(interp, Name("nosuch")), nullptr);
    EXPECT_EQ(Result(), "earlier; nosuch does not refer to an object");
}

/* ---- Accessors -------------------------------------------------------------- */

TEST_F(Api, AccessorsReadTheRecords)
{
    Foundation *fPtr = Found();
    Object *root = fPtr->objectClass->thisObject;
    Class *k = NewClass("K");
    Object *o = NewObject("o", k);

    EXPECT_EQ(ToClass(Tcl_GetObjectAsClass(ToHandle(root))), fPtr->objectClass);
    EXPECT_EQ(ToObject(Tcl_GetClassAsObject(ToHandle(fPtr->objectClass))), root);
    EXPECT_EQ(Tcl_GetObjectAsClass(ToHandle(o)), nullptr);
    EXPECT_EQ(Tcl_GetObjectCommand(ToHandle(o)),
	    Tcl_FindCommand(interp, "::o", nullptr, 0));
    EXPECT_EQ(Tcl_GetObjectNamespace(ToHandle(o)), o->namespacePtr);

    Method *classMethod = Def(k, "cm", METHOD_PUBLIC | METHOD_LOCAL_PRIVATE);
    Method *ownMethod = DefOwn(o, "om", METHOD_LOCAL_PRIVATE);
    Method *ctor = DefCtor(k);
    EXPECT_EQ(ToClass(Tcl_MethodDeclarerClass(ToHandle(classMethod))), k);
    EXPECT_EQ(Tcl_MethodDeclarerObject(ToHandle(classMethod)), nullptr);
    EXPECT_EQ(ToObject(Tcl_MethodDeclarerObject(ToHandle(ownMethod))), o);
    EXPECT_EQ(Tcl_MethodDeclarerClass(ToHandle(ownMethod)), nullptr);
    EXPECT_EQ(Tcl_MethodIsPublic(ToHandle(classMethod)), 1);
    EXPECT_EQ(Tcl_MethodIsPublic(ToHandle(ownMethod)), 0);
    EXPECT_STREQ(Tcl_GetString(Tcl_MethodName(ToHandle(classMethod))), "cm");
    EXPECT_EQ(Tcl_MethodName(ToHandle(ctor)), nullptr);

    /* The type test answers, and hands out the client data only when
     * asked and only on a match. */
    ClientData cd = &cd;
    EXPECT_EQ(Tcl_MethodIsType(ToHandle(classMethod), &graph::probeType,
	    nullptr), 1);
    EXPECT_EQ(Tcl_MethodIsType(ToHandle(classMethod), &coreMethodType, &cd), 0);
    EXPECT_EQ(cd, &cd);
    EXPECT_EQ(Tcl_MethodIsType(ToHandle(classMethod), &graph::probeType, &cd),
	    1);
    EXPECT_EQ(cd, classMethod->clientData);

    EXPECT_EQ(Tcl_ObjectDeleted(ToHandle(o)), 0);
    int deletedInDestructor = -1;
    DefDtor(k, [&](Tcl_Interp *, Tcl_ObjectContext ctx, int, Tcl_Obj *const *) {
	deletedInDestructor = Tcl_ObjectDeleted(Tcl_ObjectContextObject(ctx));
	return TCL_OK;
    });
    Eval("::o destroy");
    EXPECT_EQ(deletedInDestructor, 1);
}

/* ---- Metadata ----------------------------------------------------------------- */

/* What the two metadata types' delete procedures were given, in order. */
std::vector<std::string> released;

void ReleaseA(ClientData value) { released.push_back(std::string("A:") + static_cast<const char *>(value)); }
void ReleaseB(ClientData value) { released.push_back(std::string("B:") + static_cast<const char *>(value)); }

const Tcl_ObjectMetadataType typeA = {1, "A", ReleaseA, nullptr};
const Tcl_ObjectMetadataType typeB = {1, "B", ReleaseB, nullptr};

ClientData V(const char *text) { return const_cast<char *>(text); }

/* Objects and classes hold metadata the same way, through their own pair
 * of functions. */
struct Holder {
    const char *label;
    std::function<void(const Tcl_ObjectMetadataType *, ClientData)> set;
    std::function<ClientData(const Tcl_ObjectMetadataType *)> get;
    std::function<Tcl_HashTable *()> table;
    std::function<void()> destroy;
};

TEST_F(Api, MetadataKeepsOneValuePerTypeAndReleasesWhatItDrops)
{
    Class *k = NewClass("K");
    Object *o = NewObject("o", k);
    const Holder holders[] = {
	{"object",
	    [o](auto *t, ClientData v) { Tcl_ObjectSetMetadata(ToHandle(o), t, v); },
	    [o](auto *t) { return Tcl_ObjectGetMetadata(ToHandle(o), t); },
	    [o] { return ObjectMetadata(o); },
	    [this] { Eval("::o destroy"); }},
	{"class",
	    [k](auto *t, ClientData v) { Tcl_ClassSetMetadata(ToHandle(k), t, v); },
	    [k](auto *t) { return Tcl_ClassGetMetadata(ToHandle(k), t); },
	    [k] { return k->metadata; },
	    [this] { Eval("::K destroy"); }},
    };

    for (const Holder &h : holders) {
	SCOPED_TRACE(h.label);
	released.clear();

	/* Removing what was never set does nothing and makes no table. */
	h.set(&typeA, nullptr);
	EXPECT_EQ(h.table(), nullptr);
	EXPECT_EQ(h.get(&typeA), nullptr);

	h.set(&typeA, V("a1"));
	h.set(&typeA, V("a2"));
	h.set(&typeB, V("b1"));
	EXPECT_EQ(released, (std::vector<std::string>{"A:a1"}));
	EXPECT_EQ(h.get(&typeA), V("a2"));
	EXPECT_EQ(h.get(&typeB), V("b1"));

	h.set(&typeA, nullptr);
	EXPECT_EQ(released, (std::vector<std::string>{"A:a1", "A:a2"}));
	EXPECT_EQ(h.get(&typeA), nullptr);
	EXPECT_NE(h.table(), nullptr);
	h.set(&typeA, nullptr);
	EXPECT_EQ(released.size(), 2u);

	/* What is still held goes with its holder. */
	h.destroy();
	EXPECT_EQ(released, (std::vector<std::string>{"A:a1", "A:a2", "B:b1"}));
    }
}

/*
 * A metadata type without a delete procedure could never release what it
 * keeps: handing one in is a panic that names the function and the type,
 * whether the value is set on an object or a class or removed, before
 * anything is stored for the holder's destruction to trip over.
 */
TEST_F(Api, MetadataTypeWithoutDeleteProcedureIsRefusedWithAPanic)
{
    static const Tcl_ObjectMetadataType noRelease = {
	KESTRUM_METADATA_TYPE_VERSION, "no release", nullptr, nullptr
    };
    static const Tcl_ObjectMetadataType unnamed = {
	KESTRUM_METADATA_TYPE_VERSION, nullptr, nullptr, nullptr
    };
    Class *k = NewClass("K");
    Object *o = NewObject("o", k);
    const struct {
	const char *what;
	std::function<void()> hand;
	const char *message;
    } cases[] = {
	{"object value", [o] { Tcl_ObjectSetMetadata(ToHandle(o), &noRelease,
		V("x")); },
	    "Tcl_ObjectSetMetadata: metadata type \"no release\" has no "
	    "delete procedure"},
	{"object removal", [o] { Tcl_ObjectSetMetadata(ToHandle(o),
		&noRelease, nullptr); },
	    "Tcl_ObjectSetMetadata: metadata type \"no release\" has no "
	    "delete procedure"},
	{"class value", [k] { Tcl_ClassSetMetadata(ToHandle(k), &unnamed,
		V("x")); },
	    "Tcl_ClassSetMetadata: metadata type \"(unnamed)\" has no "
	    "delete procedure"},
    };
    for (const auto &c : cases) {
	SCOPED_TRACE(c.what);
	EXPECT_DEATH(c.hand(), ::testing::HasSubstr(c.message));
    }
    EXPECT_EQ(ObjectMetadata(o), nullptr);
    EXPECT_EQ(k->metadata, nullptr);
}

/* ---- Inheritance test ------------------------------------------------------------ */

TEST_F(Api, ReachabilityFollowsSuperclassesAndClassMixinsAndEndsOnRings)
{
    Foundation *fPtr = Found();
    Class *root = fPtr->objectClass;
    Class *base = NewClass("Base");
    Class *left = NewClass("Left", {base});
    Class *right = NewClass("Right", {base});
    Class *leaf = NewClass("Leaf", {left, right});
    Class *mixBase = NewClass("MixBase");
    Class *mix = NewClass("Mix", {mixBase});
    Class *outsider = NewClass("Outsider");
    SetClassMixins(right, {mix});
    /* A ring of class mixins with a way out: A, B, C mix each other in
     * turn, C's superclass is Exit; Self mixes in itself. */
    Class *exit = NewClass("Exit");
    Class *a = NewClass("A");
    Class *b = NewClass("B");
    Class *c = NewClass("C", {exit});
    SetClassMixins(a, {b});
    SetClassMixins(b, {c});
    SetClassMixins(c, {a});
    Class *self = NewClass("Self");
    SetClassMixins(self, {self});
    Object *o = NewObject("o", outsider);
    SetObjectMixins(o, {leaf});

    struct Case {
	Class *target;
	Class *start;
	int reachable;
    };
    const Case cases[] = {
	{leaf, leaf, 1},
	{root, leaf, 1},
	{root, fPtr->classClass, 1},
	{base, leaf, 1},
	{right, leaf, 1},
	{mix, leaf, 1},		/* A mixin of an ancestor... */
	{mixBase, leaf, 1},	/* ...and that mixin's superclass. */
	{leaf, base, 0},	/* Not downwards. */
	{base, root, 0},
	{outsider, leaf, 0},
	{leaf, outsider, 0},	/* Per-object mixins play no part. */
	{c, a, 1},
	{exit, a, 1},
	{a, c, 1},
	{outsider, a, 0},
	{root, a, 1},
	{self, self, 1},
	{outsider, self, 0},
	{root, self, 1},
    };
    for (const Case &t : cases) {
	SCOPED_TRACE(ShortName(t.target->thisObject) + " from "
		+ ShortName(t.start->thisObject));
	EXPECT_EQ(KestrumIsReachable(ToHandle(t.target), ToHandle(t.start)),
		t.reachable);
    }
}

/*
 * Forty stacked diamonds: each level has two classes on the level below and
 * one class on both. A walk that searched every path would take 2^40 steps
 * to find that a class outside the stack is unreachable.
 */
TEST_F(Api, ReachabilityThroughStackedDiamondsVisitsEachLevelOnce)
{
    Class *bottom = NewClass("L0");
    Class *level = bottom;
    for (int i = 1; i <= 40; i++) {
	std::string n = std::to_string(i);
	Class *a = NewClass(("A" + n).c_str(), {level});
	Class *b = NewClass(("B" + n).c_str(), {level});
	level = NewClass(("L" + n).c_str(), {a, b});
    }
    Class *outsider = NewClass("Outsider");

    EXPECT_EQ(KestrumIsReachable(ToHandle(outsider), ToHandle(level)), 0);
    EXPECT_EQ(KestrumIsReachable(ToHandle(bottom), ToHandle(level)), 1);
    EXPECT_EQ(KestrumIsReachable(ToHandle(Found()->objectClass),
	    ToHandle(level)), 1);
}

}  // namespace

/* ---- Metadata whose release runs scripts ----------------------------------------- */

namespace {

/*
 * A metadata value that runs a script when it is released, the way a
 * client's value might call back into Tcl. Values are counted, so a value
 * that is stored but never released shows.
 */
struct Scripted {
    Tcl_Interp *interp;
    std::string label;
    std::string script;
};
int liveScripted;
std::vector<std::string> scriptedReleases;

void
ReleaseScripted(
    ClientData value)
{
    Scripted *s = static_cast<Scripted *>(value);

    scriptedReleases.push_back(s->label);
    if (!s->script.empty()) {
	(void) Tcl_EvalEx(s->interp, s->script.c_str(), -1, TCL_EVAL_GLOBAL);
    }
    delete s;
    liveScripted--;
}

const Tcl_ObjectMetadataType scriptedType = {1, "scripted", ReleaseScripted,
    nullptr};

/*
 * meta WORD ?LABEL ?SCRIPT??: on the object WORD, or with "class WORD" on
 * its class, stores a new value with that label and release script, or
 * removes the value when no label is given.
 */
int
MetaCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    int first = 1;
    bool onClass = false;

    if (objc > 1 && std::string(Tcl_GetString(objv[1])) == "class") {
	onClass = true;
	first = 2;
    }
    if (objc < first + 1 || objc > first + 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "?class? word ?label ?script??");
	return TCL_ERROR;
    }
    Tcl_Object object = Tcl_GetObjectFromObj(interp, objv[first]);
    if (object == nullptr) {
	return TCL_ERROR;
    }
    Scripted *value = nullptr;
    if (objc > first + 1) {
	value = new Scripted{interp, Tcl_GetString(objv[first + 1]),
		objc > first + 2 ? Tcl_GetString(objv[first + 2]) : ""};
	liveScripted++;
    }
    if (onClass) {
	Tcl_ClassSetMetadata(Tcl_GetObjectAsClass(object), &scriptedType,
		value);
    } else {
	Tcl_ObjectSetMetadata(object, &scriptedType, value);
    }
    return TCL_OK;
}

/*
 * In each case the release of a value runs a script that destroys the
 * holder, changes the value being replaced, or gives a dying holder a new
 * value. Every value stored must be released exactly once, either then or
 * when the interpreter goes, and no record of the package may be left.
 */
TEST(ScriptedMetadata, ReleaseScriptsThatDestroyOrStoreAgain)
{
    const struct {
	const char *what;
	const char *script;
	std::vector<std::string> released;	/* Before the interpreter
						 * is deleted. */
	const char *alive;	/* Of ::o and ::K, what is left. */
    } cases[] = {
	{"a replaced value destroys its holder",
	    "meta ::o first {::o destroy}; meta ::o second",
	    {"first", "second"}, "::K"},
	{"a replaced value removes the value replacing it",
	    "meta ::o first {meta ::o}; meta ::o second",
	    {"first", "second"}, "::K ::o"},
	{"a replaced value stores a third",
	    "meta ::o first {meta ::o third}; meta ::o second",
	    {"first", "second"}, "::K ::o"},
	{"a replaced class value destroys the class",
	    "meta class ::K first {::K destroy}; meta class ::K second",
	    {"first", "second"}, ""},
	{"a dying object's value calls the object",
	    "meta ::o first {::o ns; ::o destroy}; ::o destroy",
	    {"first"}, "::K"},
	{"a dying object's value stores another on it",
	    "meta ::o first {meta ::o late}; ::o destroy",
	    {"first", "late"}, "::K"},
	{"a value released as its holder's namespace goes destroys the class",
	    "meta ::o first {::K destroy}; namespace delete [::o ns]",
	    {"first"}, ""},
	{"a dying class's value stores another and makes an instance",
	    "meta class ::K first {meta class ::K late; catch {::K create ::z}}; "
	    "::K destroy",
	    {"first", "late"}, ""},
	{"a dying instance's value stores one on its dying class",
	    "meta ::o first {meta class ::K late}; ::K destroy",
	    {"first", "late"}, ""},
    };

    if (KsLiveBlocks() < 0) {
	GTEST_SKIP() << "block counting needs a build without NDEBUG";
    }
    Tcl_DeleteInterp(NewLoadedInterp());
    const long before = KsLiveBlocks();

    for (const auto &c : cases) {
	SCOPED_TRACE(c.what);
	scriptedReleases.clear();
	liveScripted = 0;
	Tcl_Interp *interp = NewLoadedInterp();
	Tcl_CreateObjCommand(interp, "meta", MetaCmd, nullptr, nullptr);
	for (const char *script : {"::kestrum::class create ::K "
		"{method ns {} {namespace current}}; ::K create ::o",
		c.script, "lsort [info commands {::[oKz]}]"}) {
	    ASSERT_EQ(Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL), TCL_OK)
		    << script << ": " << Tcl_GetStringResult(interp);
	}
	EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), c.alive);
	EXPECT_EQ(scriptedReleases, c.released);
	Tcl_DeleteInterp(interp);
	EXPECT_EQ(liveScripted, 0);
	EXPECT_EQ(KsLiveBlocks(), before);
    }
}

/*
 * A release script run while an object is destroyed leaves its result in
 * the interpreter, as Tcl_EvalEx does; the command that destroyed the
 * object must still return what it would without one.
 */
TEST(ScriptedMetadata, ReleaseScriptsLeaveTheDestroyingCommandsResult)
{
    const char *ways[] = {
	"::o destroy", "rename ::o {}", "namespace delete [::o ns]",
	"::K destroy",
    };

    for (const char *way : ways) {
	SCOPED_TRACE(way);
	liveScripted = 0;
	Tcl_Interp *interp = NewLoadedInterp();
	Tcl_CreateObjCommand(interp, "meta", MetaCmd, nullptr, nullptr);
	ASSERT_EQ(Tcl_EvalEx(interp, "::kestrum::class create ::K "
		"{method ns {} {namespace current}}; ::K create ::o; "
		"meta ::o first {set ::x leaked}; "
		"meta class ::K second {set ::y leaked}",
		-1, TCL_EVAL_GLOBAL), TCL_OK) << Tcl_GetStringResult(interp);
	ASSERT_EQ(Tcl_EvalEx(interp, way, -1, TCL_EVAL_GLOBAL), TCL_OK)
		<< Tcl_GetStringResult(interp);
	EXPECT_STREQ(Tcl_GetStringResult(interp), "");
	Tcl_DeleteInterp(interp);
	EXPECT_EQ(liveScripted, 0);
    }
}

/*
 * The interpreter deleted from inside a release procedure, a rename trace
 * or an unset trace in a dying object's namespace: once the last hold on
 * it goes, every value and every record is freed.
 */
TEST(ScriptedMetadata, InterpreterDeletedFromInsideTeardown)
{
    const char *scripts[] = {
	"meta ::o first {kill}; ::o destroy",
	"meta class ::K first {kill; ::o destroy}; meta ::o second; ::K destroy",
	"meta ::o first; trace add command ::o rename {apply {args kill}}; "
	"rename ::o ::p",
	"meta ::o first; ::o set; namespace delete [::o ns]",
	"meta ::o first {meta ::o late}; ::o set; ::K destroy",
    };

    if (KsLiveBlocks() < 0) {
	GTEST_SKIP() << "block counting needs a build without NDEBUG";
    }
    Tcl_DeleteInterp(NewLoadedInterp());
    const long before = KsLiveBlocks();

    for (const char *script : scripts) {
	SCOPED_TRACE(script);
	liveScripted = 0;
	Tcl_Interp *interp = NewLoadedInterp();
	Tcl_Preserve(interp);
	Tcl_CreateObjCommand(interp, "meta", MetaCmd, nullptr, nullptr);
	Tcl_CreateObjCommand(interp, "kill", [](ClientData, Tcl_Interp *ip,
		int, Tcl_Obj *const *) {
	    Tcl_DeleteInterp(ip);
	    return TCL_OK;
	}, nullptr, nullptr);
	ASSERT_EQ(Tcl_EvalEx(interp, "::kestrum::class create ::K {"
		"method ns {} {namespace current};"
		"method set {} {my variable v; set v 1;"
		"    trace add variable v unset {apply {args kill}}}};"
		"::K create ::o", -1, TCL_EVAL_GLOBAL), TCL_OK)
		<< Tcl_GetStringResult(interp);
	(void) Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
	EXPECT_TRUE(Tcl_InterpDeleted(interp));
	Tcl_DeleteInterp(interp);
	Tcl_Release(interp);
	EXPECT_EQ(liveScripted, 0);
	EXPECT_EQ(KsLiveBlocks(), before);
    }
}

}  // namespace

/*
 * builtins_test.cpp --
 *
 *	Method name listing and the built-in object methods eval, unknown,
 *	variable and varname, driven from C on class graphs built straight on
 *	the records: which names a caller is told about, the messages, and
 *	what happens when a script run by one of them destroys the object.
 */

#include <gmock/gmock.h>
#include "graph.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/* ------------------------------------------------------------------------
 * Fixture
 * ------------------------------------------------------------------------ */

class Builtins : public graph::Graph {
public:
    using Graph::Def;
    using Graph::DefOwn;
    using Graph::NewClass;
    using Graph::NewObject;
    using Graph::SetClassMixins;
    using Graph::SetObjectMixins;
    using Graph::SetSuperclasses;

    /* The names ListMethodNames gives, blank-separated. */
    std::string Names(Object *oPtr, int flags) {
	const char **strings = nullptr;
	int count = ListMethodNames(oPtr, flags, &strings);
	std::string text;

	for (int i = 0; i < count; i++) {
	    text += (i ? " " : "") + std::string(strings[i]);
	}
	KsFree(strings);
	return text;
    }

    /* A visibility-only record (no type), as export/unexport leave. */
    void Placeholder(Class *clsPtr, const char *name, int flags) {
	Tcl_NewClassMethod(interp, ToHandle(clsPtr), Name(name), flags,
		nullptr, nullptr);
    }
    void OwnPlaceholder(Object *oPtr, const char *name, int flags) {
	Tcl_NewMethod(interp, ToHandle(oPtr), Name(name), flags, nullptr,
		nullptr);
    }

    Object *Root() { return Found()->objectClass->thisObject; }
    Class *RootClass() { return Found()->objectClass; }

    /* Runs a script (and fails the test if it does not succeed). */
    std::string Run(const std::string &script) { return Eval(script.c_str()); }
    int Try(const std::string &script) {
	return Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    }
    std::string ErrorInfo() {
	const char *info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
	return info ? info : "";
    }
    std::string My(Object *oPtr) {
	return std::string(oPtr->namespacePtr->fullName) + "::my";
    }
};

const char *const allBuiltins =
    "callback cget configure destroy eval unknown variable varname";

/* ------------------------------------------------------------------------
 * Listing rules
 * ------------------------------------------------------------------------ */

/* One class graph, and what a public request (bit 0x1) and a request for
 * everything (0) list on its object. */
struct ListingCase {
    const char *label;
    Object *(*setup)(Builtins *t);
    const char *publicNames;
    const char *allNames;
};

Object *
FreshObject(Builtins *t)
{
    return t->NewObject("o", t->RootClass());
}

Object *
ExportedAndUnexportedClassMethods(Builtins *t)
{
    Class *k = t->NewClass("K");
    t->Def(k, "b");
    t->Def(k, "a");
    t->Def(k, "c", 0);
    return t->NewObject("o", k);
}

/* The object's own unexport placeholder is met first and settles
 * visibility; the class's typed record supplies the implementation. */
Object *
OwnUnexportHidesClassExport(Builtins *t)
{
    Class *k = t->NewClass("K");
    t->Def(k, "m");
    Object *o = t->NewObject("o", k);
    t->OwnPlaceholder(o, "m", 0);
    return o;
}

Object *
OwnExportRevealsClassUnexported(Builtins *t)
{
    Class *k = t->NewClass("K");
    t->Def(k, "m", 0);
    Object *o = t->NewObject("o", k);
    t->OwnPlaceholder(o, "m", METHOD_PUBLIC);
    return o;
}

Object *
ExportPlaceholderWithoutImplementation(Builtins *t)
{
    Class *s = t->NewClass("S");
    t->Placeholder(s, "ghost", METHOD_PUBLIC);
    Class *k = t->NewClass("K", {s});
    t->Placeholder(k, "ghost", METHOD_PUBLIC);
    Object *o = t->NewObject("o", k);
    t->OwnPlaceholder(o, "ghost", 0);
    return o;
}

Object *
MethodOnlyInMixinOfSuperclass(Builtins *t)
{
    Class *mix = t->NewClass("Mix");
    t->Def(mix, "mm");
    Class *s = t->NewClass("S");
    t->SetClassMixins(s, {mix});
    Class *k = t->NewClass("K", {s});
    return t->NewObject("o", k);
}

/* The class is walked before the object's mixins. */
Object *
ObjectMixinExportsClassUnexports(Builtins *t)
{
    Class *k = t->NewClass("K");
    t->Def(k, "x", 0);
    Class *mix = t->NewClass("Mix");
    t->Def(mix, "x");
    Object *o = t->NewObject("o", k);
    t->SetObjectMixins(o, {mix});
    return o;
}

/* A class's mixins are walked before the class itself. */
Object *
ClassMixinExportsClassUnexports(Builtins *t)
{
    Class *mix = t->NewClass("Mix");
    t->Def(mix, "x");
    Class *k = t->NewClass("K");
    t->Def(k, "x", 0);
    t->SetClassMixins(k, {mix});
    return t->NewObject("o", k);
}

/* A class is walked before its superclasses, and a placeholder there
 * decides as much as a method does. */
Object *
ClassUnexportsWhatSuperclassExports(Builtins *t)
{
    Class *s = t->NewClass("S");
    t->Def(s, "y");
    t->Def(s, "z");
    Class *k = t->NewClass("K", {s});
    t->Def(k, "y", 0);
    t->Placeholder(k, "z", 0);
    return t->NewObject("o", k);
}

Object *
EverythingUnexported(Builtins *t)
{
    Class *k = t->NewClass("K");
    for (const char *name : {"cget", "configure", "destroy"}) {
	t->Placeholder(k, name, 0);
    }
    return t->NewObject("o", k);
}

Object *
LetterCaseAndPrefixes(Builtins *t)
{
    Class *k = t->NewClass("K");
    for (const char *name : {"beta", "\xc3\xa9t\xc3\xa9", "Beta", "abc",
	    "alpha", "ALPHA", "ab", "Alpha"}) {
	t->Def(k, name);
    }
    return t->NewObject("o", k);
}

/* A class that mixes in itself, and two classes that mix in each other:
 * the walk ends and each name appears once. */
Object *
MixinCycles(Builtins *t)
{
    Class *self = t->NewClass("Self");
    t->Def(self, "s");
    t->SetClassMixins(self, {self});
    Class *a = t->NewClass("A");
    Class *b = t->NewClass("B");
    t->Def(a, "s");
    t->Def(b, "bm");
    t->SetClassMixins(a, {b});
    t->SetClassMixins(b, {a});
    Class *k = t->NewClass("K");
    t->SetClassMixins(k, {self, a});
    Object *o = t->NewObject("o", k);
    t->SetObjectMixins(o, {b, self});
    return o;
}

const ListingCase listingCases[] = {
    {"fresh object", FreshObject, "cget configure destroy", allBuiltins},
    {"exported and unexported class methods",
	ExportedAndUnexportedClassMethods, "a b cget configure destroy",
	"a b c callback cget configure destroy eval unknown variable varname"},
    {"own unexport hides class export", OwnUnexportHidesClassExport,
	"cget configure destroy",
	"callback cget configure destroy eval m unknown variable varname"},
    {"own export reveals class unexported", OwnExportRevealsClassUnexported,
	"cget configure destroy m",
	"callback cget configure destroy eval m unknown variable varname"},
    {"export placeholder without implementation",
	ExportPlaceholderWithoutImplementation, "cget configure destroy",
	allBuiltins},
    {"method only in mixin of superclass", MethodOnlyInMixinOfSuperclass,
	"cget configure destroy mm",
	"callback cget configure destroy eval mm unknown variable varname"},
    {"object mixin exports, class unexports",
	ObjectMixinExportsClassUnexports, "cget configure destroy",
	"callback cget configure destroy eval unknown variable varname x"},
    {"class mixin exports, class unexports", ClassMixinExportsClassUnexports,
	"cget configure destroy x",
	"callback cget configure destroy eval unknown variable varname x"},
    {"class unexports what superclass exports",
	ClassUnexportsWhatSuperclassExports, "cget configure destroy",
	"callback cget configure destroy eval unknown variable varname y z"},
    {"everything unexported", EverythingUnexported, "", allBuiltins},
    {"letter case and prefixes", LetterCaseAndPrefixes,
	"ALPHA Alpha Beta ab abc alpha beta cget configure destroy "
	"\xc3\xa9t\xc3\xa9",
	"ALPHA Alpha Beta ab abc alpha beta callback cget configure destroy "
	"eval unknown variable varname \xc3\xa9t\xc3\xa9"},
    {"mixin cycles", MixinCycles, "bm cget configure destroy s",
	"bm callback cget configure destroy eval s unknown variable varname"},
};

class Listing : public Builtins,
	public ::testing::WithParamInterface<ListingCase> {};

void
PrintTo(const ListingCase &c, std::ostream *os)
{
    *os << c.label;
}

TEST_P(Listing, GivesTheSortedNamesEachRequestMayCall)
{
    Object *o = GetParam().setup(this);

    EXPECT_EQ(Names(o, LIST_PUBLIC_ONLY), GetParam().publicNames);
    EXPECT_EQ(Names(o, 0), GetParam().allNames);
}

INSTANTIATE_TEST_SUITE_P(Graphs, Listing, ::testing::ValuesIn(listingCases),
	[](const ::testing::TestParamInfo<ListingCase> &info) {
	    std::string name;
	    for (const char *p = info.param.label; *p; p++) {
		name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	    }
	    return name;
	});

/*
 * Local-private methods: the object's own only with bit 0x2; those of the
 * object's class with bit 0x2 even when unexported (public request
 * included), else only as the class walk meets them; a superclass's never
 * through bit 0x2.
 */
TEST_F(Builtins, LocalPrivateMethodsJoinOnlyAtTheObjectAndItsClass)
{
    constexpr int lp = METHOD_LOCAL_PRIVATE;
    Class *s = NewClass("S");
    Def(s, "superLp", lp);
    Class *k = NewClass("K", {s});
    Def(k, "classLp", lp);
    Def(k, "classLpPub", lp | METHOD_PUBLIC);
    Object *o = NewObject("o", k);
    DefOwn(o, "ownLp", lp);
    DefOwn(o, "ownLpPub", lp | METHOD_PUBLIC);

    const struct {
	int flags;
	const char *names;
    } requests[] = {
	{LIST_PUBLIC_ONLY, "cget classLpPub configure destroy"},
	{0, "callback cget classLp classLpPub configure destroy eval superLp "
	    "unknown variable varname"},
	{LIST_PUBLIC_ONLY | LIST_LOCAL_PRIVATE,
	    "cget classLp classLpPub configure destroy ownLpPub"},
	{LIST_LOCAL_PRIVATE, "callback cget classLp classLpPub configure "
	    "destroy eval ownLp ownLpPub superLp unknown variable varname"},
    };
    for (const auto &r : requests) {
	EXPECT_EQ(Names(o, r.flags), r.names) << "request " << r.flags;
    }
}

TEST_F(Builtins, NothingListedHandsOverNoArray)
{
    Object *o = EverythingUnexported(this);
    const char *dummy = "untouched";
    const char **sentinel = &dummy;
    const char **strings = sentinel;
    long before = KsLiveBlocks();

    EXPECT_EQ(ListMethodNames(o, LIST_PUBLIC_ONLY, &strings), 0);
    EXPECT_EQ(strings, sentinel);
    EXPECT_EQ(KsLiveBlocks(), before);
}

/* A destroyed object still held by a caller has no class and no tables. */
TEST_F(Builtins, TornDownObjectListsNothing)
{
    Class *k = NewClass("K");
    Def(k, "m");
    Object *o = NewObject("o", k);
    DefOwn(o, "own");
    ObjectHold hold(o);

    Run("o destroy");
    ASSERT_TRUE(o->flags & OBJ_TORN_DOWN);
    EXPECT_EQ(Names(o, 0), "");
    EXPECT_EQ(Names(o, LIST_LOCAL_PRIVATE), "");
}

/* ------------------------------------------------------------------------
 * unknown
 * ------------------------------------------------------------------------ */

/* The list reads "a", "a or b", "a, b or c", in sorted order. */
TEST_F(Builtins, UnknownListsWhatThisCallerCouldCall)
{
    Object *one = NewObject("one", RootClass());
    Object *two = NewObject("two", RootClass());
    DefOwn(two, "alpha");
    Object *many = NewObject("many", RootClass());
    for (const char *name : {"gamma", "alpha", "beta"}) {
	DefOwn(many, name);
    }
    DefOwn(many, "hidden", 0);

    const struct {
	std::string script;
	std::string message;
    } calls[] = {
	{"one nosuch",
	    "unknown method \"nosuch\": must be cget, configure or destroy"},
	{"two nosuch", "unknown method \"nosuch\": must be alpha, cget, "
	    "configure or destroy"},
	{"many nosuch a b", "unknown method \"nosuch\": must be alpha, beta, "
	    "cget, configure, destroy or gamma"},
	{"many hidden", "unknown method \"hidden\": must be alpha, beta, "
	    "cget, configure, destroy or gamma"},
	{My(many) + " nosuch", "unknown method \"nosuch\": must be alpha, "
	    "beta, callback, cget, configure, destroy, eval, gamma, hidden, "
	    "unknown, variable or varname"},
	/* Called by name, the method name is its first argument. */
	{My(one) + " unknown foo bar", "unknown method \"foo\": must be "
	    "callback, cget, configure, destroy, eval, unknown, variable or "
	    "varname"},
	{My(one) + " unknown", "wrong # args: should be \"" + My(one)
	    + " unknown methodName ?arg ...?\""},
    };
    for (const auto &c : calls) {
	Tcl_ResetResult(interp);
	EXPECT_EQ(Try(c.script), TCL_ERROR) << c.script;
	EXPECT_EQ(Result(), c.message) << c.script;
    }
}

TEST_F(Builtins, UnknownWithNothingVisibleSaysSo)
{
    Object *o = EverythingUnexported(this);

    EXPECT_EQ(Try("o nosuch"), TCL_ERROR);
    EXPECT_EQ(Result(), "object \"::o\" has no visible methods");
    Tcl_ResetResult(interp);
    EXPECT_EQ(Try(My(o) + " nosuch"), TCL_ERROR);
    EXPECT_EQ(Result(), "unknown method \"nosuch\": must be callback, cget, "
	    "configure, destroy, eval, unknown, variable or varname");
}

/*
 * A user-defined unknown handler destroys the object and passes the call on
 * to the built-in one, which then lists the dead object's methods: nothing,
 * and the message says so instead of reaching freed tables.
 */
TEST_F(Builtins, UnknownOnObjectDestroyedByEarlierHandler)
{
    Class *k = NewClass("K");
    Def(k, "unknown", 0, [](Tcl_Interp *ip, Tcl_ObjectContext ctx, int objc,
	    Tcl_Obj *const *objv) {
	Object *self = ToObject(Tcl_ObjectContextObject(ctx));
	Tcl_DeleteCommandFromToken(ip, self->command);
	EXPECT_TRUE(self->flags & OBJ_TORN_DOWN);
	return graph::StepNext(ip, ctx, objc, objv);
    });

    const struct {
	bool viaMy;
	const char *ending;
    } calls[] = {
	{false, "\" has no visible methods"},
	{true, "\" has no methods"},
    };
    for (const auto &c : calls) {
	Object *o = NewObject("o", k);
	std::string script = (c.viaMy ? My(o) : std::string("o")) + " nosuch";

	Tcl_ResetResult(interp);
	EXPECT_EQ(Try(script), TCL_ERROR);
	EXPECT_THAT(Result(), StartsWith("object \""));
	EXPECT_THAT(Result(), EndsWith(c.ending));
	EXPECT_EQ(Try("info commands ::o"), TCL_OK);
	EXPECT_EQ(Result(), "");
    }
}

/* ------------------------------------------------------------------------
 * eval
 * ------------------------------------------------------------------------ */

TEST_F(Builtins, EvalRunsInTheObjectNamespace)
{
    Object *o = NewObject("o", RootClass());
    std::string ns = o->namespacePtr->fullName;

    EXPECT_EQ(Run(My(o) + " eval {set x 1; namespace current}"), ns);
    EXPECT_EQ(Run("set " + ns + "::x"), "1");
    /* Several words are joined as concat does. */
    EXPECT_EQ(Run(My(o) + " eval set y {{a b}} ; set " + ns + "::y"), "a b");
    EXPECT_EQ(Run(My(o) + " eval { set z } { 3 }"), "3");
    EXPECT_EQ(Try("info exists x"), TCL_OK);
    EXPECT_EQ(Result(), "0");
}

TEST_F(Builtins, EvalPassesEveryResultCodeThrough)
{
    Object *o = NewObject("o", RootClass());
    const struct {
	const char *script;
	const char *codeAndResult;
    } cases[] = {
	{"break", "3 {}"},
	{"continue", "4 {}"},
	{"return -level 0 -code 7 seven", "7 seven"},
	{"return r", "2 r"},
	{"error e", "1 e"},
    };
    for (const auto &c : cases) {
	EXPECT_EQ(Run("list [catch {" + My(o) + " eval {" + c.script
		+ "}} r] $r"), c.codeAndResult) << c.script;
    }
}

TEST_F(Builtins, EvalErrorNamesTheCallerAndTheScriptLine)
{
    Class *k = NewClass("K");
    Placeholder(k, "eval", METHOD_PUBLIC);
    Object *o = NewObject("o", k);

    const struct {
	std::string command;
	const char *traceLine;
    } cases[] = {
	{My(o) + " eval", "\n    (in \"my eval\" script line 3)"},
	{"o eval", "\n    (in \"::o eval\" script line 3)"},
    };
    for (const auto &c : cases) {
	EXPECT_EQ(Try(c.command + " {set a 1\nset b 2\nerror boom}"),
		TCL_ERROR);
	EXPECT_EQ(Result(), "boom");
	EXPECT_THAT(ErrorInfo(), HasSubstr(c.traceLine)) << ErrorInfo();
    }
    EXPECT_EQ(Try(My(o) + " eval"), TCL_ERROR);
    EXPECT_EQ(Result(), "wrong # args: should be \"" + My(o)
	    + " eval arg ?arg ...?\"");
}

/*
 * The script destroys (or renames) its own object. The frame it runs in
 * keeps the namespace until eval pops it; the record survives through the
 * caller's pin; the error line still names the object as it was called.
 */
TEST_F(Builtins, EvalScriptThatDestroysOrRenamesItsObject)
{
    Class *k = NewClass("K");
    Placeholder(k, "eval", METHOD_PUBLIC);

    Object *o = NewObject("o", k);
    ObjectHold hold(o);
    EXPECT_EQ(Try("o eval {o destroy; set x [namespace current]\nerror late}"),
	    TCL_ERROR);
    EXPECT_EQ(Result(), "late");
    EXPECT_THAT(ErrorInfo(), HasSubstr("(in \"::o eval\" script line 2)"));
    EXPECT_TRUE(o->flags & OBJ_TORN_DOWN);
    EXPECT_EQ(Run("info commands ::o"), "");

    Object *p = NewObject("p", k);
    ObjectHold holdP(p);
    EXPECT_EQ(Try("p eval {rename ::p ::q; p destroy}"), TCL_ERROR);
    EXPECT_THAT(ErrorInfo(), HasSubstr("(in \"::p eval\" script line 1)"));
    EXPECT_EQ(Run("catch {q eval {q destroy; break}}; info commands ::q"),
	    "");
    EXPECT_TRUE(p->flags & OBJ_TORN_DOWN);
}

/* ------------------------------------------------------------------------
 * variable and varname
 * ------------------------------------------------------------------------ */

/*
 * A method whose body is a script run (uncompiled) in a method frame on the
 * object's namespace, as a procedure-bodied method's would be: enough for
 * [my variable] to find a local scope to link into.
 */
graph::Probe::Action
MethodBody(std::string script)
{
    return [script](Tcl_Interp *ip, Tcl_ObjectContext ctx, int objc,
	    Tcl_Obj *const *objv) {
	Object *self = ToObject(Tcl_ObjectContextObject(ctx));
	Tcl_CallFrame *framePtr;

	if (TclPushStackFrame(ip, &framePtr, self->namespacePtr,
		FRAME_KIND_METHOD) != TCL_OK) {
	    return TCL_ERROR;
	}
	CallFrame *frame = reinterpret_cast<CallFrame *>(framePtr);
	frame->clientData = ctx;
	frame->objc = objc;
	frame->objv = objv;
	int code = Tcl_EvalEx(ip, script.c_str(), -1, TCL_EVAL_DIRECT);
	TclPopStackFrame(ip);
	return code;
    };
}

TEST_F(Builtins, VariableLinksLocalsToObjectVariablesThatSurviveUnset)
{
    Object *o = NewObject("o", RootClass());
    std::string ns = o->namespacePtr->fullName;
    DefOwn(o, "link", METHOD_PUBLIC, MethodBody(
	    "my variable a {b c} declared\n"
	    "set a 1; set c 2\n"
	    "unset a\n"
	    "set r [list [info exists a] [info exists c] [info exists b]]\n"
	    "set a 3\n"
	    "set r"));

    EXPECT_EQ(Run("o link"), "0 1 0");
    EXPECT_EQ(Run("list [set " + ns + "::a] [set " + ns + "::b]"), "3 2");

    /* Linked but never set, a variable is still declared in the object's
     * namespace once the method has returned. */
    EXPECT_EQ(Run("lsort [info vars " + ns + "::*]"),
	    Run("list " + ns + "::a " + ns + "::b " + ns + "::declared"));
    EXPECT_EQ(Run("info exists " + ns + "::declared"), "0");
}

/* The namespace-variable mark takes its reference once, however often the
 * same variable is linked. */
TEST_F(Builtins, VariableMarksANamespaceVariableOnce)
{
    Object *o = NewObject("o", RootClass());
    DefOwn(o, "m", METHOD_PUBLIC, MethodBody(
	    "my variable v; my variable v {v w}"));
    auto refCount = [&]() {
	Var *varPtr = reinterpret_cast<Var *>(Tcl_FindNamespaceVar(interp,
		"v", o->namespacePtr, TCL_NAMESPACE_ONLY));
	EXPECT_NE(varPtr, nullptr);
	return varPtr ? VarHashRefCount(varPtr) : -1;
    };

    Run("o m");
    int afterOne = refCount();
    Run("o m; o m");
    EXPECT_EQ(refCount(), afterOne);
    ASSERT_TRUE(TclIsVarNamespaceVar(reinterpret_cast<Var *>(
	    Tcl_FindNamespaceVar(interp, "v", o->namespacePtr,
		    TCL_NAMESPACE_ONLY))));
}

TEST_F(Builtins, VariableRejectsBadWordsAndKeepsEarlierLinks)
{
    Object *o = NewObject("o", RootClass());
    std::string ns = o->namespacePtr->fullName;
    const struct {
	const char *words;
	const char *message;
    } cases[] = {
	{"{}", "argument must be list of one or two variable names"},
	{"{a b c}", "argument must be list of one or two variable names"},
	{"{x ::y}", "variable name \"::y\" illegal: must not contain "
	    "namespace separator"},
	{"{x y::z}", "variable name \"y::z\" illegal: must not contain "
	    "namespace separator"},
	{"a(1)", "can't define \"a(1)\": name refers to an element in an "
	    "array"},
	{"\\{", "unmatched open brace in list"},
	{"taken", "variable \"taken\" already exists"},
    };
    for (const auto &c : cases) {
	std::string name = "m" + std::to_string(&c - cases);
	DefOwn(o, name.c_str(), METHOD_PUBLIC, MethodBody(
		std::string("set taken 1\n"
		"set code [catch {my variable early ") + c.words
		+ "} msg]\nset early ok\nlist $code $msg"));
	EXPECT_EQ(Run("o " + name), Run(std::string("list 1 {") + c.message
		+ "}")) << c.words;
	EXPECT_EQ(Run("set " + ns + "::early"), "ok") << c.words;
	Run("unset " + ns + "::early");
    }
    EXPECT_EQ(Run("info exists " + ns + "::x"), "0");
}

/* Outside a method body there is no scope to link into. */
TEST_F(Builtins, VariableOutsideAMethodBodyDoesNothing)
{
    Object *o = NewObject("o", RootClass());
    std::string ns = o->namespacePtr->fullName;

    EXPECT_EQ(Run(My(o) + " variable g"), "");
    EXPECT_EQ(Run(My(o) + " eval {my variable e; info exists e}"), "0");
    EXPECT_EQ(Run("list [info exists g] [info exists " + ns + "::g] "
	    "[info exists " + ns + "::e]"), "0 0 0");
    EXPECT_EQ(Try(My(o) + " variable"), TCL_ERROR);
    EXPECT_EQ(Result(), "wrong # args: should be \"" + My(o)
	    + " variable varName ?varName ...?\"");
}

TEST_F(Builtins, VarNameGivesQualifiedNamesAndCreatesTheVariable)
{
    Object *o = NewObject("o", RootClass());
    std::string ns = o->namespacePtr->fullName;

    EXPECT_EQ(Run(My(o) + " varname x"), ns + "::x");
    Var *xPtr = TclVarHashFindVar(
	    &reinterpret_cast<Namespace *>(o->namespacePtr)->varTable, "x");
    ASSERT_NE(xPtr, nullptr);
    EXPECT_TRUE(TclIsVarUndefined(xPtr));
    EXPECT_EQ(Run("set [" + My(o) + " varname x] 5; set " + ns + "::x"), "5");
    EXPECT_EQ(Run(My(o) + " varname {arr(k 1)}"), ns + "::arr(k 1)");
    EXPECT_EQ(Run("set [" + My(o) + " varname {arr(k 1)}] v; set {" + ns
	    + "::arr(k 1)}"), "v");
    EXPECT_EQ(Run(My(o) + " varname {fresh(e)}; array exists " + ns
	    + "::fresh"), "1");

    /* Called from inside a method body the answer is the same, and the
     * method's own scope is left alone. */
    DefOwn(o, "m", METHOD_PUBLIC, MethodBody(
	    "list [my varname y] [info exists y]"));
    EXPECT_EQ(Run("o m"), ns + "::y 0");

    EXPECT_EQ(Try(My(o) + " varname x(1)"), TCL_ERROR);
    EXPECT_EQ(Result(), "can't refer to \"x(1)\": variable isn't array");
    EXPECT_EQ(Try(My(o) + " varname a b"), TCL_ERROR);
    EXPECT_EQ(Result(), "wrong # args: should be \"" + My(o)
	    + " varname varName\"");
}

/*
 * A chain that outlives its object's teardown goes on to a built-in that
 * would need the namespace. It fails with a message (pushing a frame on the
 * dead namespace would bring Tcl down).
 */
TEST_F(Builtins, BuiltinsNeedingTheNamespaceFailOnATornDownObject)
{
    for (const char *name : {"eval", "variable", "varname"}) {
	Class *k = NewClass("K");
	Def(k, name, METHOD_PUBLIC, [](Tcl_Interp *ip, Tcl_ObjectContext ctx,
		int objc, Tcl_Obj *const *objv) {
	    Object *self = ToObject(Tcl_ObjectContextObject(ctx));
	    Tcl_DeleteCommandFromToken(ip, self->command);

	    /* variable only acts from a method body; give it one. */
	    Tcl_CallFrame *framePtr;
	    TclPushStackFrame(ip, &framePtr, nullptr, FRAME_KIND_METHOD);
	    reinterpret_cast<CallFrame *>(framePtr)->clientData = ctx;
	    int code = graph::StepNext(ip, ctx, objc, objv);
	    TclPopStackFrame(ip);
	    return code;
	});
	Object *o = NewObject("o", k);
	ObjectHold hold(o);

	EXPECT_EQ(Try(std::string("o ") + name + " x"), TCL_ERROR) << name;
	EXPECT_EQ(Result(), std::string("cannot use \"") + name
		+ "\": the object has been destroyed");
	EXPECT_TRUE(o->flags & OBJ_TORN_DOWN);
	Run("K destroy");
    }
}

}  // namespace

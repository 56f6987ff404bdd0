/*
 * stepping_test.cpp --
 *
 *	Stepping along a running chain from C: Tcl_ObjectContextInvokeNext
 *	runs the following entry with the words and skip count it is given,
 *	passes every result code through, does nothing at the end of a chain,
 *	and leaves the context where it found it; [next] inside an
 *	unknown-handler chain hands the next handler the arguments that the
 *	calling handler received.
 */

#include <gmock/gmock.h>
#include "graph.h"

namespace {

using namespace graph;

/* Where a probe found its context after the step it made returned. */
struct Position {
    int index = -1;
    int skip = -1;
};

/* An action that steps on with the words "step a b" and skip 1, and notes
 * the context's position once the step is back. */
Probe::Action
StepWithWords(Position *after)
{
    return [after](Tcl_Interp *interp, Tcl_ObjectContext context, int,
	    Tcl_Obj *const *) {
	Tcl_Obj *words[3] = {Tcl_NewStringObj("step", -1),
		Tcl_NewStringObj("a", -1), Tcl_NewStringObj("b", -1)};
	for (Tcl_Obj *w : words) {
	    Tcl_IncrRefCount(w);
	}
	int code = Tcl_ObjectContextInvokeNext(interp, context, 3, words, 1);
	for (Tcl_Obj *w : words) {
	    Tcl_DecrRefCount(w);
	}
	after->index = ToContext(context)->index;
	after->skip = ToContext(context)->skip;
	return code;
    };
}

class Stepping : public Graph {};

TEST_F(Stepping, EachLevelRunsTheFollowingEntryAndIsRestoredAfterwards)
{
    Class *base = NewClass("Base");
    Class *mid = NewClass("Mid", {base});
    Class *top = NewClass("Top", {mid});
    Position topAfter, midAfter;

    Def(base, "m");
    Def(mid, "m", METHOD_PUBLIC, StepWithWords(&midAfter));
    Def(top, "m", METHOD_PUBLIC, StepWithWords(&topAfter));
    Object *o = NewObject("o", top);

    ASSERT_EQ(CallPublic(o, Name("m"), {Tcl_NewStringObj("x", -1)}), TCL_OK)
	    << Result();
    EXPECT_EQ(Result(), "Base.m");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].words, (std::vector<std::string>{"::o", "m", "x"}));
    EXPECT_EQ(log[0].skip, 2);
    for (int level : {1, 2}) {
	EXPECT_EQ(log[level].index, level);
	EXPECT_EQ(log[level].skip, 1);
	EXPECT_EQ(log[level].words,
		(std::vector<std::string>{"step", "a", "b"}));
    }
    EXPECT_EQ(midAfter.index, 1);
    EXPECT_EQ(midAfter.skip, 1);
    EXPECT_EQ(topAfter.index, 0);
    EXPECT_EQ(topAfter.skip, 2);
}

TEST_F(Stepping, AtTheEndOfTheChainNothingRunsAndTheResultStays)
{
    Class *base = NewClass("Base");
    int code = -1;

    Def(base, "m", METHOD_PUBLIC, [&code](Tcl_Interp *interp,
	    Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("kept", -1));
	code = Tcl_ObjectContextInvokeNext(interp, context, objc, objv, 2);
	return TCL_OK;
    });
    Object *o = NewObject("o", base);

    ASSERT_EQ(CallPublic(o, Name("m")), TCL_OK) << Result();
    EXPECT_EQ(code, TCL_OK);
    EXPECT_EQ(Result(), "kept");
    EXPECT_EQ(TakeLog(), "Base.m");
}

/* Every code of the next implementation comes back through the step. */
class CodesPassThrough : public Graph,
	public ::testing::WithParamInterface<int> {};

TEST_P(CodesPassThrough, Unchanged)
{
    const int wanted = GetParam();
    Class *base = NewClass("Base");
    Class *leaf = NewClass("Leaf", {base});
    int seenCode = -1;
    std::string seenResult;

    Def(base, "m", METHOD_PUBLIC, [wanted](Tcl_Interp *interp,
	    Tcl_ObjectContext, int, Tcl_Obj *const *) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("from base", -1));
	return wanted;
    });
    Def(leaf, "m", METHOD_PUBLIC, [&](Tcl_Interp *interp,
	    Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv) {
	seenCode = Tcl_ObjectContextInvokeNext(interp, context, objc, objv, 2);
	seenResult = Tcl_GetStringResult(interp);
	return seenCode;
    });
    NewObject("o", leaf);

    EXPECT_EQ(Eval("catch {::o m}"), std::to_string(wanted));
    EXPECT_EQ(seenCode, wanted);
    EXPECT_EQ(seenResult, "from base");
}

INSTANTIATE_TEST_SUITE_P(Codes, CodesPassThrough,
	::testing::Values(TCL_ERROR, TCL_RETURN, TCL_BREAK, TCL_CONTINUE, 7));

/*
 * The current implementation destroys the class that declared the next one
 * (and with it its own class and object) before stepping: the step still
 * runs the next method, whose record the running call keeps alive.
 */
TEST_F(Stepping, StepsIntoAMethodWhoseClassWasDestroyedMeanwhile)
{
    Class *base = NewClass("Base");
    Class *leaf = NewClass("Leaf", {base});
    bool objectGone = false;

    Def(base, "m", METHOD_PUBLIC, [](Tcl_Interp *interp,
	    Tcl_ObjectContext context, int, Tcl_Obj *const *) {
	Tcl_SetObjResult(interp, Tcl_NewIntObj(
		Tcl_ObjectDeleted(Tcl_ObjectContextObject(context))));
	return TCL_OK;
    });
    Def(leaf, "m", METHOD_PUBLIC, [&](Tcl_Interp *interp,
	    Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv) {
	if (Tcl_Eval(interp, "::Base destroy") != TCL_OK) {
	    return TCL_ERROR;
	}
	objectGone = Tcl_FindCommand(interp, "::o", nullptr, 0) == nullptr;
	return Tcl_ObjectContextInvokeNext(interp, context, objc, objv, 2);
    });
    Object *o = NewObject("o", leaf);

    ASSERT_EQ(CallPublic(o, Name("m")), TCL_OK) << Result();
    EXPECT_TRUE(objectGone);
    EXPECT_EQ(TakeLog(), "Leaf.m Base.m");
    EXPECT_EQ(Result(), "1");
}

TEST_F(Stepping, TheFunctionTableCarriesIt)
{
    ClientData clientData = nullptr;

    ASSERT_NE(Tcl_PkgRequireEx(interp, "Kestrum", KESTRUM_PATCHLEVEL, 1,
	    &clientData), nullptr) << Result();
    auto *pair = static_cast<const KestrumStubTablePair *>(clientData);
    EXPECT_EQ(pair->publicStubs->tcl_ObjectContextInvokeNext,
	    &Tcl_ObjectContextInvokeNext);
}

/* ---- [next] in an unknown-handler chain --------------------------------- */

/*
 * An action that evaluates a script inside a method frame of its own call,
 * as a method body would, so that [next] and [self] find the context; the
 * context's position once the script is done is noted in *after.
 */
Probe::Action
RunScriptInMethodFrame(std::string script, Position *after = nullptr)
{
    return [script, after](Tcl_Interp *interp, Tcl_ObjectContext context,
	    int, Tcl_Obj *const *) {
	Object *oPtr = ToObject(Tcl_ObjectContextObject(context));
	Tcl_CallFrame *framePtr;

	if (TclPushStackFrame(interp, &framePtr, oPtr->namespacePtr,
		FRAME_IS_KESTRUM_METHOD) != TCL_OK) {
	    return TCL_ERROR;
	}
	reinterpret_cast<CallFrame *>(framePtr)->clientData = context;
	int code = Tcl_Eval(interp, script.c_str());
	TclPopStackFrame(interp);
	if (after != nullptr) {
	    after->index = ToContext(context)->index;
	    after->skip = ToContext(context)->skip;
	}
	return code;
    };
}

/* The words an unknown-chain implementation takes as its arguments. */
std::vector<std::string>
UnknownArguments(const CallRecord &record)
{
    return std::vector<std::string>(record.words.begin() + record.skip - 1,
	    record.words.end());
}

TEST_F(Stepping, UnknownHandlersThatPassTheirArgumentsOnCompose)
{
    Class *base = NewClass("Base");
    Class *leaf = NewClass("Leaf", {base});

    Def(base, "unknown", 0);
    Def(leaf, "unknown", 0, RunScriptInMethodFrame("next nosuch a {b c}"));
    Object *o = NewObject("o", leaf);

    ASSERT_EQ(CallPublic(o, Name("nosuch"), {Tcl_NewStringObj("a", -1),
	    Tcl_NewStringObj("b c", -1)}), TCL_OK) << Result();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].contextFlags & CTX_UNKNOWN);
    std::vector<std::string> received = {"nosuch", "a", "b c"};
    EXPECT_EQ(UnknownArguments(log[0]), received);
    EXPECT_EQ(UnknownArguments(log[1]), received);
}

TEST_F(Stepping, BareNextInAnUnknownChainKeepsTheWordCountAboveSkip)
{
    Class *base = NewClass("Base");
    Class *leaf = NewClass("Leaf", {base});

    Def(base, "unknown", 0);
    Def(leaf, "unknown", 0, RunScriptInMethodFrame("next"));
    Object *o = NewObject("o", leaf);

    ASSERT_EQ(CallPublic(o, Name("nosuch")), TCL_OK) << Result();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_LE(log[1].skip, static_cast<int>(log[1].words.size()));
}

/*
 * A handler written in C steps on with skip 0: every word it passes is an
 * argument, the missing name first. Each kind of handler that follows
 * receives exactly those words, and nothing before them is read.
 */
TEST_F(Stepping, AStepWithSkipZeroInAnUnknownChainPassesEveryWord)
{
    const struct {
	const char *label;
	const char *define;
	const char *expected;
    } cases[] = {
	{"procedure body", "method unknown args {return $args}",
	    "nosuch {a b}"},
	{"forward", "forward unknown ::list fwd", "fwd nosuch {a b}"},
	{"built-in handler", nullptr,
	    "unknown method \"nosuch\": must be cget, configure or destroy"},
    };

    for (const auto &c : cases) {
	SCOPED_TRACE(c.label);
	Fresh();
	Class *base = NewClass("Base");
	Class *leaf = NewClass("Leaf", {base});

	if (c.define != nullptr) {
	    Eval((std::string("::kestrum::define ::Base ") + c.define).c_str());
	}
	Def(leaf, "unknown", 0, [](Tcl_Interp *interp,
		Tcl_ObjectContext context, int, Tcl_Obj *const *) {
	    Tcl_Obj *words[2] = {Tcl_NewStringObj("nosuch", -1),
		    Tcl_NewStringObj("a b", -1)};
	    for (Tcl_Obj *w : words) {
		Tcl_IncrRefCount(w);
	    }
	    int code = Tcl_ObjectContextInvokeNext(interp, context, 2, words, 0);
	    for (Tcl_Obj *w : words) {
		Tcl_DecrRefCount(w);
	    }
	    return code;
	});
	Object *o = NewObject("o", leaf);

	CallPublic(o, Name("nosuch"));
	EXPECT_EQ(Result(), c.expected);
    }
}

/* Outside an unknown-handler chain the words after [next] are the
 * arguments: skip 1. Afterwards the context is where it was. */
TEST_F(Stepping, OrdinaryChainsStepWithSkipOneAndComeBack)
{
    Class *base = NewClass("Base");
    Class *leaf = NewClass("Leaf", {base});
    Position after;

    Def(base, "m");
    Def(leaf, "m", METHOD_PUBLIC, RunScriptInMethodFrame("next p q", &after));
    Object *o = NewObject("o", leaf);

    ASSERT_EQ(CallPublic(o, Name("m")), TCL_OK) << Result();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].skip, 1);
    EXPECT_EQ(log[1].words, (std::vector<std::string>{"next", "p", "q"}));
    EXPECT_EQ(Result(), "Base.m");
    EXPECT_EQ(after.index, 0);
    EXPECT_EQ(after.skip, 2);
}

/* ---- Answers of [self] that the records make impossible to give --------- */

/*
 * Takes a method's declarer away for as long as it lives. Chains built by
 * the package always have declarers; this stands for a record that an
 * extension made or tore down by hand.
 */
class WithoutDeclarer {
public:
    explicit WithoutDeclarer(Method *mPtr)
	: mPtr_(mPtr), cls_(mPtr->declaringClass),
	  obj_(mPtr->declaringObject) {
	mPtr->declaringClass = nullptr;
	mPtr->declaringObject = nullptr;
    }
    ~WithoutDeclarer() {
	mPtr_->declaringClass = cls_;
	mPtr_->declaringObject = obj_;
    }
    WithoutDeclarer(const WithoutDeclarer &) = delete;
    WithoutDeclarer &operator=(const WithoutDeclarer &) = delete;
private:
    Method *mPtr_;
    Class *cls_;
    Object *obj_;
};

/*
 * The filter f wraps m on o. While f runs, m has no declarer: every
 * answer that names m's declarer (the following entry, the target, the
 * method itself, the calling method of another object's method) fails
 * with the same message, and nothing else goes wrong.
 */
TEST_F(Stepping, AMethodWithoutDeclarerIsReportedNotNamed)
{
    Class *c = NewClass("C");
    Method *m = Def(c, "m", METHOD_PUBLIC, RunScriptInMethodFrame(
	    "list [catch {self class} a] $a [catch {::other who} b] $b"
	    " [self method]"));
    Def(c, "f", 0, [m](Tcl_Interp *interp, Tcl_ObjectContext context,
	    int objc, Tcl_Obj *const *objv) {
	WithoutDeclarer stripped(m);
	return RunScriptInMethodFrame("list [catch {self next} a] $a"
		" [catch {self target} b] $b [self filter] [next]")(
		interp, context, objc, objv);
    });
    SetClassFilters(c, {"f"});
    NewObject("o", c);
    Eval("::kestrum::class create Other {method who {} {self caller}};"
	    " Other create other");

    EXPECT_EQ(Eval("::o m"), "1 {method without declarer!}"
	    " 1 {method without declarer!} {::C class f}"
	    " {1 {method without declarer!} 1 {method without declarer!} m}");
}

/*
 * A chain whose filters have no method behind them cannot be built by the
 * package; asking such a chain for its target stops the process.
 */
TEST_F(Stepping, ATargetlessFilterChainPanics)
{
    Class *c = NewClass("C");
    Def(c, "m");
    Def(c, "f", 0, [](Tcl_Interp *interp, Tcl_ObjectContext context,
	    int objc, Tcl_Obj *const *objv) {
	ObjectContext *ctxPtr = ToContext(context);
	for (int i = 0; i < ctxPtr->chainLength; i++) {
	    ctxPtr->chain[i].isFilter = 1;
	}
	return RunScriptInMethodFrame("self target")(interp, context, objc,
		objv);
    });
    SetClassFilters(c, {"f"});
    Object *o = NewObject("o", c);

    EXPECT_DEATH(CallPublic(o, Name("m")), ::testing::HasSubstr(
	    "filtering call chain without terminal non-filter"));
}

}  // namespace

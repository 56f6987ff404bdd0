/*
 * handoff_test.cpp --
 *
 *	The words a method implementation is handed from C: a step made with
 *	Tcl_ObjectContextInvokeNext, in an ordinary and in an unknown-handler
 *	chain, and a constructor run by Tcl_NewObjectInstance, each with skip
 *	counts from below zero to past the last word. A procedure body at the
 *	end binds what a plain procedure with the same argument list binds
 *	from the same words, or fails with Tcl's wrong-number-of-arguments
 *	message; a method written in C sees a skip count within its words.
 *	Run under the sanitizer build, no case reads outside the word array.
 */

#include "graph.h"

namespace {

using namespace graph;

const char *const formalsCases[] = {"", "a", "a b", "args", "a args", "{a 1}"};
const std::vector<std::string> stepWords = {"w0", "w1", "w2"};

/* A body that returns what was bound to each formal argument. */
std::string
ReportBody(Tcl_Interp *interp, const char *formals)
{
    Tcl_Obj *list = Tcl_NewStringObj(formals, -1);
    Tcl_Obj **elems;
    int n;
    std::string body = "list";

    Tcl_IncrRefCount(list);
    (void) Tcl_ListObjGetElements(interp, list, &n, &elems);
    for (int i = 0; i < n; i++) {
	Tcl_Obj *nameObj;
	(void) Tcl_ListObjIndex(interp, elems[i], 0, &nameObj);
	std::string name = Tcl_GetString(nameObj);
	body += " " + name + "=$" + name;
    }
    Tcl_DecrRefCount(list);
    return body;
}

std::string
Join(const std::vector<std::string> &words, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; i++) {
	out += (i > from ? " " : "") + words[i];
    }
    return out;
}

/*
 * Where the arguments of a step start, by the rule a handler relies on:
 * the skip count fitted to the words; in an unknown-handler chain the
 * word before it is the missing name, unless there is no such word.
 */
size_t
ArgumentStart(bool unknownChain, int skip, size_t objc)
{
    long s = skip < 0 ? 0 : skip;
    if (unknownChain) {
	s = (s < 1) ? 1 : s;
	return (static_cast<size_t>(s) > objc) ? objc : s - 1;
    }
    return (static_cast<size_t>(s) > objc) ? objc : s;
}

class Handoff : public Graph {
protected:
    /*
     * What a plain procedure with these formals does with the arguments
     * from start on: {code, result}, its own name in a wrong-number-of-
     * arguments message replaced by the words before start (or, when
     * there are none, by the lent name).
     */
    std::pair<int, std::string> Expected(const char *formals,
	    const std::vector<std::string> &words, size_t start,
	    const std::string &lentName) {
	std::string script = std::string("proc ::plain {") + formals + "} {"
		+ ReportBody(interp, formals) + "}; ::plain";
	for (size_t i = start; i < words.size(); i++) {
	    script += " " + words[i];
	}
	int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
	std::string result = Result();
	std::string prefix = start > 0 ? Join(words, 0, start) : lentName;
	std::string plain = "should be \"::plain";
	size_t at = result.find(plain);
	if (code == TCL_ERROR && at != std::string::npos) {
	    result.replace(at, plain.size(), "should be \"" + prefix);
	}
	return {code, result};
    }

    /* A probe action that steps on with stepWords and the given skip, and
     * notes the context's flags once the step is back. */
    static Probe::Action StepWith(int skip, int *flagsAfter = nullptr) {
	return [skip, flagsAfter](Tcl_Interp *interp,
		Tcl_ObjectContext context, int,
		Tcl_Obj *const *) {
	    std::vector<Tcl_Obj *> objs;
	    for (const std::string &w : stepWords) {
		objs.push_back(Tcl_NewStringObj(w.c_str(), -1));
		Tcl_IncrRefCount(objs.back());
	    }
	    int code = Tcl_ObjectContextInvokeNext(interp, context,
		    (int) objs.size(), objs.data(), skip);
	    for (Tcl_Obj *w : objs) {
		Tcl_DecrRefCount(w);
	    }
	    if (flagsAfter != nullptr) {
		*flagsAfter = ToContext(context)->flags;
	    }
	    return code;
	};
    }
};

const int skipCases[] = {-1, 0, 1, 2, 3, 4};

TEST_F(Handoff, AStepFromCHandsAProcedureBodyTheWordsAfterItsSkip)
{
    for (bool unknownChain : {false, true}) {
	const char *name = unknownChain ? "unknown" : "m";
	for (const char *formals : formalsCases) {
	    for (int skip : skipCases) {
		SCOPED_TRACE(std::string(unknownChain ? "unknown chain" : "chain")
			+ ", formals {" + formals + "}, skip "
			+ std::to_string(skip));
		Fresh();
		Class *base = NewClass("Base");
		Class *leaf = NewClass("Leaf", {base});
		std::string define = std::string("::kestrum::define ::Base method ")
			+ name + " {" + formals + "} {"
			+ ReportBody(interp, formals) + "}";
		Eval(define.c_str());
		Def(leaf, name, METHOD_PUBLIC, StepWith(skip));
		Object *o = NewObject("o", leaf);

		int code = CallPublic(o, Name(unknownChain ? "nosuch" : "m"));
		std::string got = Result();
		auto want = Expected(formals, stepWords,
			ArgumentStart(unknownChain, skip, stepWords.size()), name);
		EXPECT_EQ(code, want.first);
		EXPECT_EQ(got, want.second);
	    }
	}
    }
}

/* A method written in C finds its arguments from skip on, and in an
 * unknown-handler chain the missing name just before: both within objv. */
TEST_F(Handoff, AStepFromCGivesAMethodInCASkipWithinItsWords)
{
    for (bool unknownChain : {false, true}) {
	const char *name = unknownChain ? "unknown" : "m";
	for (int skip : skipCases) {
	    SCOPED_TRACE(std::string(unknownChain ? "unknown chain" : "chain")
		    + ", skip " + std::to_string(skip));
	    Fresh();
	    log.clear();
	    Class *base = NewClass("Base");
	    Class *leaf = NewClass("Leaf", {base});
	    Def(base, name);
	    int flagsAfter = -1;
	    Def(leaf, name, METHOD_PUBLIC, StepWith(skip, &flagsAfter));
	    Object *o = NewObject("o", leaf);

	    ASSERT_EQ(CallPublic(o, Name(unknownChain ? "nosuch" : "m")),
		    TCL_OK) << Result();
	    ASSERT_EQ(log.size(), 2u);
	    const CallRecord &r = log[1];
	    bool unknownLayout = (r.contextFlags & CTX_UNKNOWN) != 0;
	    size_t start = r.skip - (unknownLayout ? 1 : 0);

	    EXPECT_GE(r.skip, unknownLayout ? 1 : 0);
	    EXPECT_LE(r.skip, (int) r.words.size());
	    EXPECT_EQ(start, ArgumentStart(unknownChain, skip, stepWords.size()));
	    /* The step leaves the chain's own mode as it found it. */
	    EXPECT_EQ((flagsAfter & CTX_UNKNOWN) != 0, unknownChain);
	}
    }
}

TEST_F(Handoff, AConstructorFromCTakesItsArgumentsWithinTheWords)
{
    for (const char *formals : formalsCases) {
	for (int skip : skipCases) {
	    SCOPED_TRACE(std::string("formals {") + formals + "}, skip "
		    + std::to_string(skip));
	    Fresh();
	    Class *cls = NewClass("C");
	    std::string define = std::string("::kestrum::define ::C constructor {")
		    + formals + "} {set ::got [" + ReportBody(interp, formals)
		    + "]}";
	    Eval(define.c_str());
	    std::vector<Tcl_Obj *> objs;
	    for (const std::string &w : stepWords) {
		objs.push_back(Tcl_NewStringObj(w.c_str(), -1));
		Tcl_IncrRefCount(objs.back());
	    }
	    Tcl_Object made = Tcl_NewObjectInstance(interp, ToHandle(cls), "o",
		    nullptr, (int) objs.size(), objs.data(), skip);
	    int code = made != nullptr ? TCL_OK : TCL_ERROR;
	    std::string got = made != nullptr
		    ? Eval("set ::got") : Result();
	    for (Tcl_Obj *w : objs) {
		Tcl_DecrRefCount(w);
	    }
	    size_t start = skip < 0 ? 0 : std::min<size_t>(skip, stepWords.size());
	    auto want = Expected(formals, stepWords, start, "<constructor>");
	    EXPECT_EQ(code, want.first);
	    EXPECT_EQ(got, want.second);
	}
    }
}

} // namespace

namespace {

using namespace graph;

/*
 * The roads a script takes to a method written in C on ::Base: the kind
 * of implementation at the end, the definitions (WORDS stands for the
 * words handed on), the call, and the words that come before WORDS among
 * the arguments the implementation should find.
 */
struct ScriptRoad {
    const char *label;
    const char *end;		/* "m", "unknown", "<ctor>" or "<dtor>". */
    const char *setup;
    const char *call;
    const char *leading;
};

const ScriptRoad scriptRoads[] = {
    {"direct call", "m",
	"::Base create o", "o m WORDS", ""},
    {"direct call of an unknown handler", "unknown",
	"::Base create o", "o nosuch WORDS", "nosuch"},
    {"next in an ordinary chain", "m",
	"::kestrum::class create Leaf {superclass Base; method m args {next WORDS}}\n"
	"Leaf create o", "o m", ""},
    {"next from a mixin", "m",
	"::kestrum::class create Mix {method m args {next WORDS}}\n"
	"Base create o; ::kestrum::define o self.mixin Mix", "o m", ""},
    {"after a filter", "m",
	"::kestrum::define Base {method f args {next WORDS}; filter f}\n"
	"Base create o", "o m", ""},
    {"after a filter, called with the words", "m",
	"::kestrum::define Base {method f args {next {*}$args}; filter f}\n"
	"Base create o", "o m WORDS", ""},
    {"next between unknown handlers", "unknown",
	"::kestrum::class create Leaf {superclass Base; method unknown args {next WORDS}}\n"
	"Leaf create o", "o nosuch", ""},
    {"next from a mixin's unknown handler", "unknown",
	"::kestrum::class create Mix {method unknown args {next WORDS}}\n"
	"Base create o; ::kestrum::define o self.mixin Mix", "o nosuch", ""},
    {"after a filter in an unknown-handler chain", "unknown",
	"::kestrum::define Base {method f args {next WORDS}; filter f}\n"
	"Base create o", "o nosuch", ""},
    {"next between constructors", "<ctor>",
	"::kestrum::class create Leaf {superclass Base; constructor {} {next WORDS}}",
	"Leaf create o", ""},
    {"a constructor called directly", "<ctor>",
	"", "Base create o WORDS", ""},
    {"next between destructors", "<dtor>",
	"::kestrum::class create Leaf {superclass Base; destructor {next WORDS}}\n"
	"Leaf create o", "o destroy", ""},
};

const char *const wordCases[] = {"", "x", "x y"};

std::vector<std::string>
SplitWords(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
	size_t end = text.find(' ', at);
	if (end == std::string::npos) {
	    end = text.size();
	}
	if (end > at) {
	    out.push_back(text.substr(at, end - at));
	}
	at = end + 1;
    }
    return out;
}

std::string
Fill(const char *text, const char *words)
{
    std::string out = text;
    for (size_t at; (at = out.find("WORDS")) != std::string::npos;) {
	out.replace(at, 5, words);
    }
    return out;
}

class ScriptHandoff : public Graph {};

/*
 * Whatever road a script takes, a method written in C finds a skip count
 * within its words (at least 1 when it is to take the missing name from
 * the word before), and from there exactly the words it was handed.
 */
TEST_F(ScriptHandoff, EveryRoadGivesAMethodInCItsWordsWithinObjv)
{
    for (const ScriptRoad &road : scriptRoads) {
	for (const char *words : wordCases) {
	    SCOPED_TRACE(std::string(road.label) + ", words {" + words + "}");
	    Fresh();
	    log.clear();
	    Class *base = NewClass("Base");
	    std::string end = road.end;
	    if (end == "<ctor>") {
		DefCtor(base);
	    } else if (end == "<dtor>") {
		DefDtor(base);
	    } else {
		Def(base, road.end);
	    }
	    Eval(Fill(road.setup, words).c_str());
	    log.clear();
	    Eval(Fill(road.call, words).c_str());

	    ASSERT_FALSE(log.empty());
	    const CallRecord &r = log.back();
	    bool unknownLayout = (r.contextFlags & CTX_UNKNOWN) != 0;
	    ASSERT_GE(r.skip, unknownLayout ? 1 : 0);
	    ASSERT_LE(r.skip, (int) r.words.size());
	    size_t start = r.skip - (unknownLayout ? 1 : 0);
	    std::vector<std::string> got(r.words.begin() + start, r.words.end());
	    std::vector<std::string> want = SplitWords(
		    std::string(road.leading) + " " + words);
	    EXPECT_EQ(got, want);
	}
    }
}

/*
 * Nothing in the context tells a method written in C whether it runs as the
 * unknown handler ("o nosuch a b" and "o unknown nosuch a b" both skip two
 * words), which is where its arguments start. Reached through an unknown
 * method written in Tcl that passes its arguments on with [my NAME], it
 * takes the missing name as its first ordinary argument on every road.
 */
TEST_F(ScriptHandoff, AnUnknownHandlerReachedThroughMyTakesTheMissingNameFirst)
{
    Class *k = NewClass("K");
    Def(k, "handle", 0);
    Eval("::kestrum::define K {\n"
	 "    method unknown {args} {my handle {*}$args}\n"
	 "    method call {args} {my {*}$args}\n"
	 "}\n"
	 "K create o");
    for (const char *call : {"o nosuch a b", "o unknown nosuch a b",
	    "o call nosuch a b"}) {
	SCOPED_TRACE(call);
	log.clear();
	Eval(call);
	ASSERT_FALSE(log.empty());
	const CallRecord &r = log.back();
	EXPECT_EQ(r.contextFlags & CTX_UNKNOWN, 0);
	EXPECT_EQ(std::vector<std::string>(r.words.begin() + r.skip,
		r.words.end()), (std::vector<std::string>{"nosuch", "a", "b"}));
    }
}

} // namespace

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

/*
 * procmethod_test.cpp --
 *
 *	Methods with Tcl bodies, made through the programming interface and
 *	called through object commands: argument binding measured against
 *	proc, where a body runs and what [info frame] and the error
 *	information say about it, the hooks of a ProcedureMethod, copies that
 *	share one body, and bodies that destroy or redefine what they run on.
 */

#include <functional>
#include <sstream>
#include <vector>
#include "graph.h"

namespace {

/* What a script did: its code and result. */
struct Outcome {
    int code;
    std::string result;
};

/*
 * The fixture: the class-graph fixture plus methods with Tcl bodies and a
 * test command ::redefine OBJECT NAME ARGS BODY that makes (or replaces) a
 * per-object method from inside a running body.
 */
class ProcMethods : public graph::Graph {
protected:
    void SetUp() override {
	graph::Graph::SetUp();
	AddCommands();
    }

    /* A fresh interpreter, with the test command. */
    void Fresh() {
	graph::Graph::Fresh();
	AddCommands();
    }

    void AddCommands() {
	Tcl_CreateObjCommand(interp, "::redefine", RedefineCmd, nullptr,
		nullptr);
	Tcl_CreateObjCommand(interp, "::forget", ForgetCmd, this, nullptr);
    }

    Outcome Run(const char *script) {
	int code = Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
	return {code, Tcl_GetStringResult(interp)};
    }

    std::string ErrorInfo() {
	const char *info = Tcl_GetVar(interp, "::errorInfo", TCL_GLOBAL_ONLY);
	return info ? info : "";
    }

    /* A per-object method with a Tcl body; public unless flags say not. */
    Method *Own(Object *oPtr, const char *name, const char *args,
	    const char *body, int flags = METHOD_PUBLIC,
	    ProcedureMethod **pmPtr = nullptr) {
	ObjRef argsObj(Tcl_NewStringObj(args, -1));
	ObjRef bodyObj(Tcl_NewStringObj(body, -1));
	Method *mPtr = ToMethod(KestrumNewProcMethod(interp, ToHandle(oPtr),
		flags, Name(name), argsObj, bodyObj, pmPtr));
	EXPECT_NE(mPtr, nullptr) << Tcl_GetStringResult(interp);
	return mPtr;
    }

    /* A class method with a Tcl body; a null name makes the constructor,
     * null arguments the destructor, each stored in its field. */
    Method *OfClass(Class *clsPtr, const char *name, const char *args,
	    const char *body, int flags = METHOD_PUBLIC,
	    ProcedureMethod **pmPtr = nullptr) {
	ObjRef argsObj(args ? Tcl_NewStringObj(args, -1) : nullptr);
	ObjRef bodyObj(Tcl_NewStringObj(body, -1));
	Method *mPtr = ToMethod(KestrumNewProcClassMethod(interp,
		ToHandle(clsPtr), flags, name ? Name(name) : nullptr,
		argsObj.get(), bodyObj, pmPtr));
	EXPECT_NE(mPtr, nullptr) << Tcl_GetStringResult(interp);
	if (name == nullptr && args == nullptr) {
	    ReleaseMethod(clsPtr->destructor);
	    clsPtr->destructor = mPtr;
	} else if (name == nullptr) {
	    ReleaseMethod(clsPtr->constructor);
	    clsPtr->constructor = mPtr;
	}
	return mPtr;
    }

    /* Creates an instance and runs its constructors with the words
     * "CLASS create NAME arg..." (skip 3). */
    Tcl_Object Construct(Class *clsPtr, const char *name,
	    std::vector<const char *> args = {}) {
	std::vector<Tcl_Obj *> words = {
	    GetObjectNameObj(interp, clsPtr->thisObject), Name("create"),
	    Name(name)};
	for (const char *arg : args) {
	    words.push_back(Name(arg));
	}
	return Tcl_NewObjectInstance(interp, ToHandle(clsPtr), name, nullptr,
		(int) words.size(), words.data(), 3);
    }

    bool CommandExists(const char *name) {
	return Tcl_FindCommand(interp, name, nullptr, TCL_GLOBAL_ONLY)
		!= nullptr;
    }

    static int RedefineCmd(ClientData, Tcl_Interp *interp, int objc,
	    Tcl_Obj *const *objv) {
	if (objc != 5) {
	    Tcl_WrongNumArgs(interp, 1, objv, "object name args body");
	    return TCL_ERROR;
	}
	Tcl_Object object = Tcl_GetObjectFromObj(interp, objv[1]);
	if (object == nullptr || KestrumNewProcMethod(interp, object,
		METHOD_PUBLIC, objv[2], objv[3], objv[4], nullptr) == nullptr) {
	    return TCL_ERROR;
	}
	return TCL_OK;
    }

    /* ::forget CLASS NAME: deletes a class method, as dropping a method
     * definition does. */
    static int ForgetCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	    Tcl_Obj *const *objv) {
	Object *oPtr = (objc == 3)
		? ToObject(Tcl_GetObjectFromObj(interp, objv[1])) : nullptr;
	if (oPtr == nullptr || oPtr->classPtr == nullptr) {
	    Tcl_SetObjResult(interp, Tcl_NewStringObj("usage: forget CLASS NAME",
		    -1));
	    return TCL_ERROR;
	}
	static_cast<ProcMethods *>(clientData)->DeleteMethod(
		&oPtr->classPtr->classMethods, Tcl_GetString(objv[2]));
	return TCL_OK;
    }
};

/* The lines of the error information that describe a body ("    (..."). */
std::vector<std::string>
TraceLines(const std::string &errorInfo)
{
    std::vector<std::string> lines;
    std::istringstream in(errorInfo);
    std::string line;

    while (std::getline(in, line)) {
	if (line.rfind("    (", 0) == 0) {
	    lines.push_back(line);
	}
    }
    return lines;
}

std::string
ReplaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t pos = text.find(from); pos != std::string::npos;
	    pos = text.find(from, pos + to.size())) {
	text.replace(pos, from.size(), to);
    }
    return text;
}

/* ---- Arguments ----------------------------------------------------------- */

/* Formal arguments, a body that shows what they were bound to, and the
 * words of a call. */
struct BindingCase {
    const char *formals;
    const char *body;
    const char *words;
};

const BindingCase bindingCases[] = {
    {"a {b 2}", "list $a $b", "1"},
    {"a {b 2}", "list $a $b", "1 3"},
    {"a {b 2}", "list $a $b", ""},
    {"a {b 2}", "list $a $b", "1 2 3"},
    {"{a 1} {b 2}", "list $a $b", ""},
    {"{a 1} {b 2}", "list $a $b", "x"},
    {"a args", "list $a $args", "1 2 3"},
    {"a args", "list $a $args", ""},
    {"args", "set args", ""},
    {"args", "set args", "{x y} z"},
    {"", "return none", ""},
    {"", "return none", "extra"},
};

/* Each call binds, defaults and complains exactly as the same proc does;
 * the complaint quotes the words that called the method. */
TEST_F(ProcMethods, ArgumentsBindExactlyAsProcDoes)
{
    Object *oPtr = NewObject("::o", Found()->objectClass);

    for (const BindingCase &c : bindingCases) {
	SCOPED_TRACE(std::string("{") + c.formals + "} called with {" +
		c.words + "}");
	Own(oPtr, "m", c.formals, c.body);
	Eval((std::string("proc p {") + c.formals + "} {" + c.body + "}")
		.c_str());

	Outcome viaProc = Run((std::string("p ") + c.words).c_str());
	Outcome viaMethod = Run((std::string("::o m ") + c.words).c_str());

	EXPECT_EQ(viaMethod.code, viaProc.code);
	EXPECT_EQ(viaMethod.result,
		ReplaceAll(viaProc.result, "\"p", "\"::o m"));
    }
}

TEST_F(ProcMethods, WrongArgumentsQuoteTheCallersWords)
{
    Object *oPtr = NewObject("::o", Found()->objectClass);
    Own(oPtr, "m", "a {b 2}", "list $a $b");
    Own(oPtr, "viaMy", "", "my m");

    Outcome direct = Run("::o m");
    EXPECT_EQ(direct.code, TCL_ERROR);
    EXPECT_EQ(direct.result, "wrong # args: should be \"::o m a ?b?\"");

    Outcome throughMy = Run("::o viaMy");
    EXPECT_EQ(throughMy.code, TCL_ERROR);
    EXPECT_EQ(throughMy.result, "wrong # args: should be \"my m a ?b?\"");
}

/* A refused argument list makes no method and leaves no record behind. */
TEST_F(ProcMethods, BadArgumentListsMakeNothing)
{
    Object *oPtr = NewObject("::o", Found()->objectClass);
    const char *lists[] = {"{a b c}", "{a", "{}"};

    for (const char *formals : lists) {
	SCOPED_TRACE(formals);
	Tcl_Obj *words[] = {Name("proc"), Name("p"), Name(formals), Name("")};
	ASSERT_EQ(Tcl_EvalObjv(interp, 4, words, TCL_EVAL_GLOBAL), TCL_ERROR);
	std::string procMessage = Tcl_GetStringResult(interp);

	long before = KsLiveBlocks();
	ObjRef argsObj(Tcl_NewStringObj(formals, -1));
	ObjRef bodyObj(Tcl_NewStringObj("return", -1));
	Tcl_ResetResult(interp);

	EXPECT_EQ(KestrumNewProcMethod(interp, ToHandle(oPtr), 1, Name("p"),
		argsObj, bodyObj, nullptr), nullptr);
	EXPECT_EQ(Tcl_GetStringResult(interp), procMessage);
	Tcl_ResetResult(interp);
	EXPECT_EQ(KestrumNewProcClassMethod(interp,
		ToHandle(Found()->objectClass), 1, Name("p"), argsObj, bodyObj,
		nullptr), nullptr);
	EXPECT_EQ(Tcl_GetStringResult(interp), procMessage);

	EXPECT_EQ(Find(Found()->objectClass, "p"), nullptr);
	EXPECT_EQ(Tcl_FindHashEntry(ObjectMethodsToRead(oPtr),
		reinterpret_cast<char *>(Name("p"))), nullptr);
	EXPECT_EQ(KsLiveBlocks(), before);
    }
}

/* In an unknown handler the missing method's name comes first. */
TEST_F(ProcMethods, UnknownHandlerReceivesTheMissingName)
{
    Object *oPtr = NewObject("::o", Found()->objectClass);
    Own(oPtr, "unknown", "name args", "list $name $args");

    Outcome outcome = Run("::o foo x y");
    EXPECT_EQ(outcome.code, TCL_OK) << outcome.result;
    EXPECT_EQ(outcome.result, "foo {x y}");
}

/* A destructor made without an argument list takes no arguments. */
TEST_F(ProcMethods, DestructorTakesNoArguments)
{
    Class *clsPtr = NewClass("::C");
    Method *mPtr = OfClass(clsPtr, nullptr, nullptr, "set ::ran yes");
    Proc *procPtr = GetMethodProc(mPtr);

    ASSERT_NE(procPtr, nullptr);
    EXPECT_EQ(procPtr->numArgs, 0);
    NewObject("::x", clsPtr);
    Eval("::x destroy");
    EXPECT_EQ(Eval("set ::ran"), "yes");
}

/* ---- Where bodies run ------------------------------------------------------ */

/* The namespace a class method runs in, and so which variables unqualified
 * names reach: the called object's, or the class's own when the method
 * asks for its declarer's namespace. */
TEST_F(ProcMethods, BodiesRunInTheCalledObjectsNamespace)
{
    struct Case {
	const char *label;
	int flags;
	bool inDeclarer;
    } cases[] = {
	{"object namespace", METHOD_PUBLIC, false},
	{"declarer namespace", METHOD_PUBLIC | PROCMETHOD_DECLARER_NS, true},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.label);
	Fresh();
	Class *clsPtr = NewClass("::C");
	Object *c1 = NewObject("::c1", clsPtr);
	Object *c2 = NewObject("::c2", clsPtr);
	OfClass(clsPtr, "count", "",
		"variable n; list [namespace current] [incr n]", c.flags);

	std::string clsNs = clsPtr->thisObject->namespacePtr->fullName;
	std::string ns1 = c.inDeclarer ? clsNs : c1->namespacePtr->fullName;
	std::string ns2 = c.inDeclarer ? clsNs : c2->namespacePtr->fullName;

	EXPECT_EQ(Eval("::c1 count"), ns1 + " 1");
	EXPECT_EQ(Eval("::c1 count"), ns1 + " 2");
	EXPECT_EQ(Eval("::c2 count"), ns2 + (c.inDeclarer ? " 3" : " 1"));
    }
}

/* What a body's variable frame is: its kind word, and the running chain as
 * its client data. */
struct FrameSeen {
    int kind = -1;
    Object *object = nullptr;
    Method *method = nullptr;
};

int
RecordFrameCmd(ClientData clientData, Tcl_Interp *interp, int,
	Tcl_Obj *const *)
{
    FrameSeen *seen = static_cast<FrameSeen *>(clientData);
    CallFrame *framePtr = reinterpret_cast<Interp *>(interp)->varFramePtr;

    seen->kind = framePtr->isProcCallFrame;
    if (framePtr->isProcCallFrame & FRAME_IS_KESTRUM_METHOD) {
	Tcl_ObjectContext context =
		static_cast<Tcl_ObjectContext>(framePtr->clientData);
	seen->object = ToObject(Tcl_ObjectContextObject(context));
	seen->method = ToMethod(Tcl_ObjectContextMethod(context));
    }
    return TCL_OK;
}

TEST_F(ProcMethods, FramesAreMarkedAndCarryTheirChain)
{
    FrameSeen seen;
    Tcl_CreateObjCommand(interp, "::recordFrame", RecordFrameCmd, &seen,
	    nullptr);
    Class *clsPtr = NewClass("::C");
    Method *method = OfClass(clsPtr, "m", "", "::recordFrame");
    Method *ctor = OfClass(clsPtr, nullptr, "", "::recordFrame");
    Method *dtor = OfClass(clsPtr, nullptr, nullptr, "::recordFrame");

    Object *oPtr = ToObject(Construct(clsPtr, "::x"));
    ASSERT_NE(oPtr, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_EQ(seen.kind, FRAME_KIND_CONSTRUCTOR);
    EXPECT_EQ(seen.kind & TCL_OWN_FRAME_BITS, 0);
    EXPECT_EQ(seen.object, oPtr);
    EXPECT_EQ(seen.method, ctor);

    Eval("::x m");
    EXPECT_EQ(seen.kind, FRAME_KIND_METHOD);
    EXPECT_EQ(seen.kind & TCL_OWN_FRAME_BITS, 0);
    EXPECT_EQ(seen.object, oPtr);
    EXPECT_EQ(seen.method, method);

    Eval("::x destroy");
    EXPECT_EQ(seen.kind, FRAME_KIND_DESTRUCTOR);
    EXPECT_EQ(seen.kind & TCL_OWN_FRAME_BITS, 0);
    EXPECT_EQ(seen.object, oPtr);
    EXPECT_EQ(seen.method, dtor);
}

/* ---- [info frame] -------------------------------------------------------- */

TEST_F(ProcMethods, InfoFrameNamesMethodAndDeclarer)
{
    Class *clsPtr = NewClass("::C");
    const char *grab = "set ::frame [info frame 0]";
    OfClass(clsPtr, "fromClass", "", grab);
    OfClass(clsPtr, nullptr, "", grab);
    OfClass(clsPtr, nullptr, nullptr, grab);
    ASSERT_NE(Construct(clsPtr, "::x"), nullptr);
    Object *xPtr = ToObject(Tcl_GetObjectFromObj(interp, Name("::x")));
    Own(xPtr, "fromObject", "", grab);

    struct Case {
	const char *script;	/* Sets ::frame. */
	const char *method;
	const char *label;	/* "class" or "object". */
	const char *declarer;
    } cases[] = {
	{"::x fromClass", "fromClass", "class", "::C"},
	{"::x fromObject", "fromObject", "object", "::x"},
	{"::C create ::y", "<constructor>", "class", "::C"},
	{"::x destroy", "<destructor>", "class", "::C"},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.script);
	Eval("unset -nocomplain ::frame");
	Eval(c.script);
	EXPECT_EQ(Eval("dict get $::frame method"), c.method);
	EXPECT_EQ(Eval((std::string("dict get $::frame ") + c.label).c_str()),
		c.declarer);
	const char *other = std::string(c.label) == "class" ? "object"
		: "class";
	EXPECT_EQ(Eval((std::string("dict exists $::frame ") + other)
		.c_str()), "0");
    }
}

/*
 * A body that calls a copy of its own method (one Proc between them) on
 * another object still reports itself afterwards, at every depth.
 */
TEST_F(ProcMethods, InfoFrameAfterANestedCallOfTheSameBody)
{
    Object *o1 = NewObject("::o1", Found()->objectClass);
    Object *o2 = NewObject("::o2", Found()->objectClass);
    Method *m1 = Own(o1, "m", "n",
	    "if {$n > 0} {::o2 m [expr {$n - 1}]}\n"
	    "lappend ::seen [dict get [info frame 0] object]");

    ClientData copy;
    ASSERT_EQ(procMethodType.cloneProc(m1->clientData, &copy), TCL_OK);
    Tcl_NewMethod(interp, ToHandle(o2), Name("m"), 1, &procMethodType, copy);

    Eval("set ::seen {}; ::o1 m 2");
    EXPECT_EQ(Eval("set ::seen"), "::o2 ::o2 ::o1");
}

/* ---- Error information ------------------------------------------------ */

enum class Subject { ObjectMethod, ClassMethod, Constructor, Destructor };

struct ErrorCase {
    std::string label;
    Subject subject;
    std::string declarer;	/* Fully qualified class or object name. */
    std::string method;		/* For methods. */
    std::string body;
    std::vector<std::string> expected;	/* Trace lines. */
};

std::vector<ErrorCase>
ErrorCases()
{
    const std::string name60 = "::" + std::string(58, 'N');
    const std::string name61 = name60 + "Z";
    const std::string method60(60, 'm');
    const std::string method61 = method60 + "Z";
    const std::string twoLines = "set x 1\nerror boom";
    /* As a failed definition script leaves it: its own trace, marked. */
    const std::string marker = "return -level 0 -code error "
	    "-errorinfo {boom\n    (own trace)} -errorline 0xdeadbeef boom";
    const std::string markerLine = std::to_string(static_cast<int>(0xdeadbeefu));

    return {
	{"class method, line 2", Subject::ClassMethod, "::C", "m", twoLines,
		{"    (class \"::C\" method \"m\" line 2)"}},
	{"object method", Subject::ObjectMethod, "::o", "m", "error boom",
		{"    (object \"::o\" method \"m\" line 1)"}},
	{"declarer of 60 bytes", Subject::ClassMethod, name60, "m", twoLines,
		{"    (class \"" + name60 + "\" method \"m\" line 2)"}},
	{"declarer of 61 bytes", Subject::ClassMethod, name61, "m", twoLines,
		{"    (class \"" + name60 + "...\" method \"m\" line 2)"}},
	{"method of 60 bytes", Subject::ObjectMethod, "::o", method60,
		"error boom",
		{"    (object \"::o\" method \"" + method60 + "\" line 1)"}},
	{"method of 61 bytes", Subject::ObjectMethod, "::o", method61,
		"error boom",
		{"    (object \"::o\" method \"" + method60 + "...\" line 1)"}},
	{"constructor", Subject::Constructor, "::C", "", twoLines,
		{"    (class \"::C\" constructor line 2)"}},
	{"constructor with the marker", Subject::Constructor, "::C", "",
		marker, {"    (own trace)"}},
	{"method with the marker", Subject::ClassMethod, "::C", "m", marker,
		{"    (own trace)",
		"    (class \"::C\" method \"m\" line " + markerLine + ")"}},
	{"destructor", Subject::Destructor, "::C", "", twoLines,
		{"    (class \"::C\" destructor line 2)"}},
	{"destructor of a long class", Subject::Destructor, name61, "",
		"error boom",
		{"    (class \"" + name60 + "...\" destructor line 1)"}},
    };
}

class ErrorLines : public ProcMethods,
	public ::testing::WithParamInterface<ErrorCase> {};

void
PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.label;
}

/* The error information a failing body leaves, up to the caller. */
TEST_P(ErrorLines, NameTheDeclarerAndTheBody)
{
    const ErrorCase &c = GetParam();
    const char *declarer = c.declarer.c_str();
    std::string errorInfo;

    switch (c.subject) {
    case Subject::ObjectMethod: {
	Object *oPtr = NewObject(declarer, Found()->objectClass);
	Own(oPtr, c.method.c_str(), "", c.body.c_str());
	ASSERT_EQ(Run((c.declarer + " " + c.method).c_str()).code, TCL_ERROR);
	errorInfo = ErrorInfo();
	break;
    }
    case Subject::ClassMethod: {
	Class *clsPtr = NewClass(declarer);
	OfClass(clsPtr, c.method.c_str(), "", c.body.c_str());
	NewObject("::instance", clsPtr);
	ASSERT_EQ(Run(("::instance " + c.method).c_str()).code, TCL_ERROR);
	errorInfo = ErrorInfo();
	break;
    }
    case Subject::Constructor: {
	Class *clsPtr = NewClass(declarer);
	OfClass(clsPtr, nullptr, "", c.body.c_str());
	ASSERT_EQ(Construct(clsPtr, "::instance"), nullptr);
	errorInfo = ErrorInfo();
	break;
    }
    case Subject::Destructor: {
	Class *clsPtr = NewClass(declarer);
	OfClass(clsPtr, nullptr, nullptr, c.body.c_str());
	NewObject("::instance", clsPtr);
	Eval("interp bgerror {} {apply {{msg opts} {"
		"set ::bgInfo [dict get $opts -errorinfo]}}}");
	Eval("::instance destroy; update");
	errorInfo = Eval("set ::bgInfo");
	break;
    }
    }
    EXPECT_EQ(TraceLines(errorInfo), c.expected) << errorInfo;
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorLines, ::testing::ValuesIn(ErrorCases()),
	[](const ::testing::TestParamInfo<ErrorCase> &info) {
	    std::string name;
	    for (char ch : info.param.label) {
		name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
	    }
	    return name;
	});

/* A compile error surfaces at the call that needs the body compiled. */
TEST_F(ProcMethods, CompileErrorsSurfaceAtTheCall)
{
    Object *oPtr = NewObject("::o", Found()->objectClass);
    Own(oPtr, "m", "", "expr {1 +}");
    Eval("proc p {} {expr {1 +}}");

    Outcome viaProc = Run("p");
    Outcome viaMethod = Run("::o m");
    EXPECT_EQ(viaMethod.code, TCL_ERROR);
    EXPECT_EQ(viaMethod.result, viaProc.result);
    Outcome again = Run("::o m");
    EXPECT_EQ(again.code, TCL_ERROR);
}

/* ---- Hooks ---------------------------------------------------------------- */

/* Everything the hooks of one method saw, in order. */
struct HookLog {
    std::vector<std::string> events;
    int preFinish = 0;		/* What the pre-call hook reports. */
    int preCode = TCL_OK;
    int postCode = -1;		/* Code the post-call hook returns; -1 keeps
				 * the body's. */
    int bodyCode = -1;		/* Code the post-call hook was handed. */
    Tcl_Namespace *postNs = nullptr;
    Tcl_CallFrame *preFrame = nullptr;
    bool preFrameIsCurrent = false;
    bool preFrameHasChain = false;
    int clientDataDeletions = 0;
    const char *preScript = nullptr;	/* Run by the pre-call hook. */
    const char *postScript = nullptr;	/* Run by the post-call hook. */
};

/* Runs a hook's script without disturbing the result or code of the call
 * around it; a failure of the script itself is a test failure. */
void
RunHookScript(Tcl_Interp *interp, HookLog *log, const char *script)
{
    if (script == nullptr) {
	return;
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    log->events.push_back(script);
    EXPECT_EQ(Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL), TCL_OK)
	    << Tcl_GetStringResult(interp);
    Tcl_RestoreInterpState(interp, state);
}

int
PreCall(ClientData clientData, Tcl_Interp *interp, Tcl_ObjectContext context,
	Tcl_CallFrame *framePtr, int *isFinished)
{
    HookLog *log = static_cast<HookLog *>(clientData);
    CallFrame *frame = reinterpret_cast<CallFrame *>(framePtr);

    log->events.push_back("pre");
    log->preFrame = framePtr;
    log->preFrameIsCurrent =
	    reinterpret_cast<Interp *>(interp)->varFramePtr == frame;
    log->preFrameHasChain = frame->clientData == context
	    && (frame->isProcCallFrame & FRAME_IS_KESTRUM_METHOD);
    RunHookScript(interp, log, log->preScript);
    *isFinished = log->preFinish;
    if (log->preFinish || log->preCode != TCL_OK) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("from pre", -1));
    }
    return log->preCode;
}

int
PostCall(ClientData clientData, Tcl_Interp *interp, Tcl_ObjectContext,
	Tcl_Namespace *nsPtr, int result)
{
    HookLog *log = static_cast<HookLog *>(clientData);

    log->events.push_back("post");
    RunHookScript(interp, log, log->postScript);
    log->bodyCode = result;
    log->postNs = nsPtr;
    return log->postCode < 0 ? result : log->postCode;
}

void
CustomErrProc(Tcl_Interp *interp, Tcl_Obj *nameObj)
{
    Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (custom %s)",
	    Tcl_GetString(nameObj)));
}

Tcl_Obj *
CustomFrameInfo(ClientData clientData)
{
    ProcedureMethod *pmPtr = static_cast<ProcedureMethod *>(clientData);
    return Tcl_ObjPrintf("hooked %d", pmPtr->flags);
}

void
DeleteLoggedClientData(ClientData clientData)
{
    HookLog *log = static_cast<HookLog *>(clientData);
    log->events.push_back("delete");
    log->clientDataDeletions++;
}

/* The pre-call hook can end the call before the body; its code and result
 * are the call's. */
TEST_F(ProcMethods, PreCallHookMayEndTheCall)
{
    struct Case {
	const char *label;
	int finish;
	int code;
	bool bodyRuns;
	const char *result;
    } cases[] = {
	{"goes on", 0, TCL_OK, true, "body"},
	{"finished", 1, TCL_OK, false, "from pre"},
	{"fails", 0, TCL_ERROR, false, "from pre"},
	{"finished with a break", 1, TCL_BREAK, false, "from pre"},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.label);
	Fresh();
	HookLog log;
	log.preFinish = c.finish;
	log.preCode = c.code;
	Object *oPtr = NewObject("::o", Found()->objectClass);
	ProcedureMethod *pmPtr;
	Own(oPtr, "m", "", "set ::ran 1; return body", METHOD_PUBLIC, &pmPtr);
	pmPtr->clientData = &log;
	pmPtr->preCallProc = PreCall;
	pmPtr->postCallProc = PostCall;

	Eval("unset -nocomplain ::ran");
	EXPECT_EQ(Eval("list [catch {::o m} r] $r"),
		Eval(("list " + std::to_string(c.bodyRuns ? TCL_OK : c.code)
		+ " {" + c.result + "}").c_str()));
	EXPECT_EQ(Eval("info exists ::ran"), c.bodyRuns ? "1" : "0");
	EXPECT_TRUE(log.preFrameIsCurrent);
	EXPECT_TRUE(log.preFrameHasChain);
	std::vector<std::string> expected = {"pre"};
	if (c.bodyRuns) {
	    expected.push_back("post");
	}
	EXPECT_EQ(log.events, expected);
	/* The call left no frame behind. */
	EXPECT_EQ(reinterpret_cast<Interp *>(interp)->framePtr,
		reinterpret_cast<Interp *>(interp)->rootFramePtr);
    }
}

/* The post-call hook sees the body's code and the called object's
 * namespace (even when the body ran in its declarer's), and its code
 * replaces the body's. */
TEST_F(ProcMethods, PostCallHookMayReplaceTheCode)
{
    struct Case {
	const char *body;
	int postCode;
	int bodyCode;
	int callCode;
    } cases[] = {
	{"error boom", TCL_OK, TCL_ERROR, TCL_OK},
	{"return fine", TCL_ERROR, TCL_OK, TCL_ERROR},
	{"return fine", -1, TCL_OK, TCL_OK},
	{"continue", -1, TCL_ERROR, TCL_ERROR},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.body);
	Fresh();
	HookLog log;
	log.postCode = c.postCode;
	Class *clsPtr = NewClass("::C");
	Object *oPtr = NewObject("::c1", clsPtr);
	ProcedureMethod *pmPtr;
	OfClass(clsPtr, "m", "", c.body,
		METHOD_PUBLIC | PROCMETHOD_DECLARER_NS, &pmPtr);
	pmPtr->clientData = &log;
	pmPtr->postCallProc = PostCall;

	EXPECT_EQ(Run("::c1 m").code, c.callCode);
	EXPECT_EQ(log.bodyCode, c.bodyCode);
	EXPECT_EQ(log.postNs, oPtr->namespacePtr);
    }
}

/* An error-trace hook replaces the line the package would add; a frame
 * hook replaces the declarer's name in [info frame]. Hooks set or cleared
 * between calls apply from the next call on, though the calls before have
 * run with other ones. */
TEST_F(ProcMethods, ErrorAndFrameHooksReplaceTheDefaults)
{
    Class *clsPtr = NewClass("::C");
    NewObject("::c1", clsPtr);
    ProcedureMethod *failing, *framing;
    OfClass(clsPtr, "fail", "", "error boom", METHOD_PUBLIC, &failing);
    OfClass(clsPtr, "frame", "", "dict get [info frame 0] class",
	    METHOD_PUBLIC | PROCMETHOD_DECLARER_NS, &framing);
    const std::vector<std::string> defaultLine{
	    "    (class \"::C\" method \"fail\" line 1)"};
    const std::vector<std::string> customLine{"    (custom fail)"};
    const std::string hooked = "hooked "
	    + std::to_string(PROCMETHOD_DECLARER_NS);

    for (bool hooks : {false, true, false}) {
	SCOPED_TRACE(hooks ? "hooks set" : "no hooks");
	failing->errProc = hooks ? CustomErrProc : nullptr;
	framing->frameInfoProc = hooks ? CustomFrameInfo : nullptr;

	EXPECT_EQ(Run("::c1 fail").code, TCL_ERROR);
	EXPECT_EQ(TraceLines(ErrorInfo()), hooks ? customLine : defaultLine);
	EXPECT_EQ(Eval("::c1 frame"), hooks ? hooked : "::C");
    }
}

/* ---- Copies ----------------------------------------------------------------- */

ClientData
CloneLoggedClientData(ClientData clientData)
{
    HookLog *log = static_cast<HookLog *>(clientData);
    log->events.push_back("clone");
    return log + 1;		/* The next log of the caller's pair. */
}

/* A copy shares the body's Proc, gets its own client data, outlives the
 * original and runs in its own object. */
TEST_F(ProcMethods, CopiesShareTheBody)
{
    HookLog logs[2];
    Object *o1 = NewObject("::o1", Found()->objectClass);
    Object *o2 = NewObject("::o2", Found()->objectClass);
    ProcedureMethod *pmPtr;
    Method *original = Own(o1, "m", "{suffix !}",
	    "return [namespace current]$suffix", METHOD_PUBLIC, &pmPtr);
    pmPtr->clientData = &logs[0];
    pmPtr->deleteClientdataProc = DeleteLoggedClientData;
    pmPtr->cloneClientdataProc = CloneLoggedClientData;
    Proc *procPtr = GetMethodProc(original);
    int refsBefore = procPtr->refCount;

    ClientData copyData;
    ASSERT_EQ(procMethodType.cloneProc(original->clientData, &copyData),
	    TCL_OK);
    Method *copy = ToMethod(Tcl_NewMethod(interp, ToHandle(o2), Name("m"), 1,
	    &procMethodType, copyData));

    EXPECT_EQ(GetMethodProc(copy), procPtr);
    EXPECT_EQ(procPtr->refCount, refsBefore + 1);
    EXPECT_EQ(static_cast<ProcedureMethod *>(copyData)->clientData, &logs[1]);
    EXPECT_EQ(logs[0].events, std::vector<std::string>{"clone"});

    Eval("::o1 destroy");
    EXPECT_EQ(logs[0].clientDataDeletions, 1);
    EXPECT_EQ(logs[1].clientDataDeletions, 0);
    EXPECT_EQ(Eval("::o2 m"), std::string(o2->namespacePtr->fullName) + "!");
    Eval("::o2 destroy");
    EXPECT_EQ(logs[1].clientDataDeletions, 1);
}

TEST_F(ProcMethods, OnlyProcedureMethodsHaveAProc)
{
    Object *oPtr = NewObject("::o", Found()->objectClass);
    Method *mPtr = Own(oPtr, "m", "a b", "list $b $a");

    Proc *procPtr = GetMethodProc(mPtr);
    ASSERT_NE(procPtr, nullptr);
    EXPECT_EQ(procPtr->numArgs, 2);
    EXPECT_STREQ(Tcl_GetString(procPtr->bodyPtr), "list $b $a");
    EXPECT_EQ(GetMethodProc(Find(Found()->objectClass, "destroy")), nullptr);
}

/* ---- Bodies that pull the ground from under themselves ------------------- */

/* A body that redefines its own method finishes the old body, with the old
 * record's hooks, and only then is the old record released. */
TEST_F(ProcMethods, RedefinitionWhileRunningFinishesTheOldBody)
{
    HookLog log;
    Object *oPtr = NewObject("::o", Found()->objectClass);
    ProcedureMethod *pmPtr;
    Own(oPtr, "m", "{x kept}",
	    "::redefine ::o m {} {return new}\n"
	    "return \"old $x [dict get [info frame 0] method]\"",
	    METHOD_PUBLIC, &pmPtr);
    pmPtr->clientData = &log;
    pmPtr->postCallProc = PostCall;
    pmPtr->deleteClientdataProc = DeleteLoggedClientData;

    EXPECT_EQ(Eval("::o m"), "old kept m");
    EXPECT_EQ(log.events, (std::vector<std::string>{"post", "delete"}));
    EXPECT_EQ(Eval("::o m"), "new");
}

TEST_F(ProcMethods, RedefinitionThenErrorStillNamesTheMethod)
{
    Object *oPtr = NewObject("::o", Found()->objectClass);
    Own(oPtr, "m", "", "::redefine ::o m {} {return new}\nerror boom");

    EXPECT_EQ(Run("::o m").code, TCL_ERROR);
    EXPECT_EQ(TraceLines(ErrorInfo()),
	    std::vector<std::string>{"    (object \"::o\" method \"m\" line 2)"});
    EXPECT_EQ(Eval("::o m"), "new");
}

/*
 * What the pre-call hook, the body or the post-call hook may do to the
 * ground the call stands on: destroy the called object or the declaring
 * class, redefine or delete the running method, each with the call going on
 * or (for the pre-call hook) ended there. The call ends with its own result,
 * its hooks see their own client data, and that data is released only once
 * the call is over, never before the post-call hook has run.
 */
TEST_F(ProcMethods, HooksAndBodiesThatPullTheGroundAway)
{
    const char *destroyObject = "::c1 destroy";
    const char *destroyClass = "::C destroy";
    const char *redefine = "::kestrum::define ::C method m {} {return new}";
    const char *forget = "::forget ::C m";

    enum Where { Pre, Body, Post };
    struct Case {
	Where where;
	const char *script;
	int preFinish;
	const char *result;	/* Of the call. */
	bool released;		/* The running method's data is let go. */
	const char *after;	/* [catch {::c2 m} r; set r] afterwards. */
    } cases[] = {
	{Pre, destroyObject, 0, "ran", false, "ran"},
	{Pre, destroyObject, 1, "from pre", false, "ran"},
	{Pre, destroyClass, 0, "ran", true, "invalid command name \"::c2\""},
	{Pre, destroyClass, 1, "from pre", true,
		"invalid command name \"::c2\""},
	{Pre, redefine, 0, "ran", true, "new"},
	{Pre, redefine, 1, "from pre", true, "new"},
	{Pre, forget, 0, "ran", true,
	    "unknown method \"m\": must be cget, configure or destroy"},
	{Body, destroyObject, 0, "ran", false, "ran"},
	{Body, destroyClass, 0, "ran", true, "invalid command name \"::c2\""},
	{Body, redefine, 0, "ran", true, "new"},
	{Body, forget, 0, "ran", true,
	    "unknown method \"m\": must be cget, configure or destroy"},
	{Post, destroyObject, 0, "ran", false, "ran"},
	{Post, destroyClass, 0, "ran", true, "invalid command name \"::c2\""},
	{Post, redefine, 0, "ran", true, "new"},
	{Post, forget, 0, "ran", true,
	    "unknown method \"m\": must be cget, configure or destroy"},
    };
    const char *whereNames[] = {"pre-call hook", "body", "post-call hook"};

    for (const Case &c : cases) {
	SCOPED_TRACE(std::string(whereNames[c.where]) + ": " + c.script
		+ (c.preFinish ? ", then finished" : ""));
	HookLog log;
	log.preFinish = c.preFinish;
	log.preScript = (c.where == Pre) ? c.script : nullptr;
	log.postScript = (c.where == Post) ? c.script : nullptr;
	Class *clsPtr = NewClass("::C");
	NewObject("::c1", clsPtr);
	NewObject("::c2", clsPtr);
	ProcedureMethod *pmPtr;
	std::string body = std::string("if {[self] eq {::c1}} {")
		+ (c.where == Body ? c.script : "") + "}\nset v ran\nreturn $v";
	OfClass(clsPtr, "m", "", body.c_str(), METHOD_PUBLIC, &pmPtr);
	pmPtr->clientData = &log;
	pmPtr->preCallProc = PreCall;
	pmPtr->postCallProc = PostCall;
	pmPtr->deleteClientdataProc = DeleteLoggedClientData;

	Outcome outcome = Run("::c1 m");
	EXPECT_EQ(outcome.code, TCL_OK) << outcome.result;
	EXPECT_EQ(outcome.result, c.result);

	std::vector<std::string> expected = {"pre"};
	if (c.where == Pre) {
	    expected.push_back(c.script);
	}
	if (!c.preFinish) {
	    expected.push_back("post");
	}
	if (c.where == Post) {
	    expected.push_back(c.script);
	}
	if (c.released) {
	    expected.push_back("delete");
	}
	EXPECT_EQ(log.events, expected);
	EXPECT_EQ(log.clientDataDeletions, c.released ? 1 : 0);
	EXPECT_EQ(reinterpret_cast<Interp *>(interp)->framePtr,
		reinterpret_cast<Interp *>(interp)->rootFramePtr);

	if (c.script == destroyObject) {
	    EXPECT_FALSE(CommandExists("::c1"));
	}
	/* Another instance, with hooks that do nothing more. */
	log.preFinish = 0;
	log.preScript = log.postScript = nullptr;
	EXPECT_EQ(Eval("catch {::c2 m} r; set r"), c.after);
	/* Its delete procedure runs while the log still exists. */
	Fresh();
    }
}

/* Unbounded recursion ends in Tcl's nesting limit, and the object still
 * works afterwards. */
TEST_F(ProcMethods, RecursionStopsAtTheNestingLimit)
{
    Object *oPtr = NewObject("::o", Found()->objectClass);
    Own(oPtr, "down", "", "my down");
    Own(oPtr, "up", "", "return fine");

    Outcome outcome = Run("::o down");
    EXPECT_EQ(outcome.code, TCL_ERROR);
    EXPECT_EQ(outcome.result, "too many nested evaluations (infinite loop?)");
    EXPECT_EQ(Eval("::o up"), "fine");
    EXPECT_EQ(reinterpret_cast<Interp *>(interp)->framePtr,
	    reinterpret_cast<Interp *>(interp)->rootFramePtr);
}

/* A body that destroys the object it runs on (or its class, or every
 * object there is) finishes and returns its value. */
TEST_F(ProcMethods, BodiesThatDestroyTheirOwnWorldStillReturn)
{
    struct Case {
	const char *label;
	int flags;
	const char *body;
	std::vector<const char *> gone;
    } cases[] = {
	{"own object", METHOD_PUBLIC,
		"set v kept; ::c1 destroy; return \"$v [info frame 0]\"",
		{"::c1"}},
	{"own object, in the class namespace",
		METHOD_PUBLIC | PROCMETHOD_DECLARER_NS,
		"set v kept; ::c1 destroy; return $v", {"::c1"}},
	{"own class", METHOD_PUBLIC,
		"set v kept; ::C destroy; return $v", {"::C", "::c1", "::c2"}},
	{"class of classes", METHOD_PUBLIC,
		"set v kept; ::kestrum::class destroy; return $v",
		{"::C", "::c1", "::c2", "::kestrum::class",
		"::kestrum::object"}},
	{"own object twice, then more calls", METHOD_PUBLIC,
		"::c1 destroy; catch {::c1 destroy}; my helper; return kept",
		{"::c1"}},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.label);
	Fresh();
	Class *clsPtr = NewClass("::C");
	NewObject("::c1", clsPtr);
	NewObject("::c2", clsPtr);
	OfClass(clsPtr, "m", "", c.body, c.flags);
	OfClass(clsPtr, "helper", "", "return [namespace current]", 0);
	OfClass(clsPtr, nullptr, nullptr,
		"lappend ::destroyed [namespace current]");

	Outcome outcome = Run("::c1 m");
	EXPECT_EQ(outcome.code, TCL_OK) << outcome.result;
	EXPECT_EQ(outcome.result.substr(0, 4), "kept");
	for (const char *name : c.gone) {
	    EXPECT_FALSE(CommandExists(name)) << name;
	}
    }
}

/*
 * A call that reaches a procedure body after the object was torn down (an
 * implementation that destroys the object and then goes on down the
 * chain) fails cleanly instead of pushing a frame on a dead namespace.
 */
TEST_F(ProcMethods, CallsOnATornDownObjectFail)
{
    Class *clsPtr = NewClass("::C");
    Object *oPtr = NewObject("::o", clsPtr);
    OfClass(clsPtr, "m", "", "return reached");
    DefOwn(oPtr, "m", METHOD_PUBLIC, [](Tcl_Interp *interp,
	    Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv) {
	Object *self = ToObject(Tcl_ObjectContextObject(context));
	Tcl_DeleteCommandFromToken(interp, self->command);
	EXPECT_TRUE(self->flags & OBJ_TORN_DOWN);
	return Tcl_ObjectContextInvokeNext(interp, context, objc, objv, 2);
    });

    Outcome outcome = Run("::o m");
    EXPECT_EQ(outcome.code, TCL_ERROR);
    EXPECT_EQ(outcome.result, "object has been deleted");
    ObjRef options(Tcl_GetReturnOptions(interp, outcome.code));
    Tcl_Obj *codeObj;
    ASSERT_EQ(Tcl_DictObjGet(nullptr, options, Name("-errorcode"), &codeObj),
	    TCL_OK);
    ASSERT_NE(codeObj, nullptr);
    EXPECT_STREQ(Tcl_GetString(codeObj), "KESTRUM OBJECT DELETED");
}

/* Constructors and destructors that destroy their object or its class. */
TEST_F(ProcMethods, ConstructorsAndDestructorsThatDestroy)
{
    struct Case {
	const char *label;
	const char *ctor;
	const char *dtor;
	bool created;
	bool classGone;
    } cases[] = {
	{"constructor destroys its object", "::x destroy; return", "", false,
		false},
	{"constructor destroys its class", "::C destroy", "", false, true},
	{"destructor destroys its object again", "", "::x destroy", true,
		false},
	{"destructor destroys its class", "", "::C destroy", true, true},
    };

    for (const Case &c : cases) {
	SCOPED_TRACE(c.label);
	Fresh();
	Class *clsPtr = NewClass("::C");
	OfClass(clsPtr, nullptr, "", c.ctor);
	OfClass(clsPtr, nullptr, nullptr,
		(std::string(c.dtor) + "; lappend ::dtors x").c_str());
	Eval("set ::dtors {}");

	Tcl_Object made = Construct(clsPtr, "::x");
	EXPECT_EQ(made != nullptr, c.created) << Tcl_GetStringResult(interp);
	if (made != nullptr) {
	    Eval("::x destroy");
	}
	EXPECT_FALSE(CommandExists("::x"));
	EXPECT_EQ(Eval("set ::dtors"), "x");
	EXPECT_EQ(CommandExists("::C"), !c.classGone);
    }
}

}  // namespace

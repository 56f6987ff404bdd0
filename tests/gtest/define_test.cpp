/*
 * define_test.cpp --
 *
 *	The definition frame as a C subcommand sees it, the context lookup
 *	outside a frame and on an object destroyed mid-definition, which epoch
 *	each definition subcommand advances, and forwarded methods at the C
 *	level: refused prefixes, the prefix introspection reads, a cloned
 *	forward outliving its source, and the rewrite record after a call.
 */

#include "fixture.h"

namespace {

using DefineCmd = LoadedInterp;

Object *
ObjectNamed(Tcl_Interp *interp, const char *name)
{
    Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);

    Tcl_IncrRefCount(nameObj);
    Object *oPtr = ToObject(Tcl_GetObjectFromObj(interp, nameObj));
    Tcl_DecrRefCount(nameObj);
    return oPtr;
}

Method *
OwnMethod(Object *oPtr, const char *name)
{
    Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);

    Tcl_IncrRefCount(nameObj);
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(ObjectMethodsToRead(oPtr),
	    reinterpret_cast<char *>(nameObj));
    Tcl_DecrRefCount(nameObj);
    return hPtr ? static_cast<Method *>(Tcl_GetHashValue(hPtr)) : nullptr;
}

/* ---- The definition frame ------------------------------------------------ */

/* What a subcommand written in C saw of the frame it ran in. */
struct FrameProbe {
    int kind = -1;
    void *clientData = nullptr;
    Tcl_Namespace *nsPtr = nullptr;
    int objc = -1;
    std::string word1;
    Tcl_Object context = nullptr;
    std::string message;
};

int
ProbeFrameCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *)
{
    FrameProbe *probe = static_cast<FrameProbe *>(clientData);
    CallFrame *framePtr = reinterpret_cast<Interp *>(interp)->framePtr;

    probe->kind = framePtr->isProcCallFrame;
    probe->clientData = framePtr->clientData;
    probe->nsPtr = reinterpret_cast<Tcl_Namespace *>(framePtr->nsPtr);
    probe->objc = framePtr->objc;
    probe->word1 = TclGetString(framePtr->objv[1]);
    Tcl_ResetResult(interp);
    probe->context = KestrumGetDefineCmdContext(interp);
    probe->message = Tcl_GetStringResult(interp);
    return TCL_OK;
}

/* Both forms push the same frame: kind 8, the object, the define words. */
TEST_F(DefineCmd, SubcommandsSeeTheDefinitionFrame)
{
    FrameProbe probe;

    Tcl_CreateObjCommand(interp, "::kestrum::define::probe", ProbeFrameCmd,
	    &probe, nullptr);
    Eval("::kestrum::object create o");
    Object *oPtr = ObjectNamed(interp, "o");

    struct { const char *script; int objc; } forms[] = {
	{"::kestrum::define o {probe}", 3},
	{"::kestrum::define o probe a b", 5},
    };
    for (const auto &form : forms) {
	probe = FrameProbe();
	Eval(form.script);
	EXPECT_EQ(probe.kind, FRAME_KIND_DEFINE) << form.script;
	EXPECT_EQ(probe.clientData, oPtr) << form.script;
	EXPECT_EQ(probe.nsPtr, Found()->defineNs) << form.script;
	EXPECT_EQ(probe.objc, form.objc) << form.script;
	EXPECT_EQ(probe.word1, "o") << form.script;
	EXPECT_EQ(probe.context, ToHandle(oPtr)) << form.script;
    }
}

TEST_F(DefineCmd, ContextOutsideAFrameAppendsToTheResult)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("before: ", -1));
    EXPECT_EQ(KestrumGetDefineCmdContext(interp), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "before: this command may only "
	    "be called from within the context of the ::kestrum::define "
	    "command");
}

/* A frame of the definition kind that this package did not push (Tcl's own
 * object system uses the same kind word) is no definition context. */
TEST_F(DefineCmd, ForeignFrameOfTheSameKindIsNoContext)
{
    Tcl_Namespace *otherNs = Tcl_CreateNamespace(interp, "::elsewhere",
	    nullptr, nullptr);
    int foreign = 0;
    Tcl_CallFrame *framePtr;

    ASSERT_EQ(TclPushStackFrame(interp, &framePtr, otherNs,
	    FRAME_KIND_DEFINE), TCL_OK);
    reinterpret_cast<CallFrame *>(framePtr)->clientData = &foreign;
    Tcl_ResetResult(interp);
    EXPECT_EQ(KestrumGetDefineCmdContext(interp), nullptr);
    EXPECT_EQ(Tcl_EvalEx(interp, "::kestrum::define::forward f list", -1, 0),
	    TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "this command may only be "
	    "called from within the context of the ::kestrum::define command");
    TclPopStackFrame(interp);
    EXPECT_EQ(foreign, 0);
}

/* What the record of an object looked like at one moment of a script. */
struct RecordPeek {
    Object *oPtr = nullptr;
    int flags = 0;
    int pinCount = 0;
};

int
PeekRecordCmd(
    ClientData clientData,
    Tcl_Interp *,
    int,
    Tcl_Obj *const *)
{
    RecordPeek *peek = static_cast<RecordPeek *>(clientData);

    peek->flags = peek->oPtr->flags;
    peek->pinCount = peek->oPtr->pinCount;
    return TCL_OK;
}

/* A script that destroys its object: the record stays readable (torn down,
 * held) for the rest of the frame, and the lookup refuses it. */
TEST_F(DefineCmd, DestroyedObjectIsHeldAndRefused)
{
    FrameProbe probe;
    RecordPeek peek;

    Eval("::kestrum::class create C");
    peek.oPtr = ObjectNamed(interp, "C");
    Tcl_CreateObjCommand(interp, "::kestrum::define::probe", ProbeFrameCmd,
	    &probe, nullptr);
    Tcl_CreateObjCommand(interp, "::peek", PeekRecordCmd, &peek, nullptr);

    Eval("::kestrum::define C {::C destroy; ::peek; probe}");
    EXPECT_TRUE(peek.flags & OBJ_DELETED);
    EXPECT_TRUE(peek.flags & OBJ_TORN_DOWN);
    EXPECT_GT(peek.pinCount, 0);
    EXPECT_EQ(probe.context, nullptr);
    EXPECT_EQ(probe.message, "the object being defined has been deleted");
}

/* ---- Epochs ------------------------------------------------------------- */

/* Which epoch each subcommand advances, and by how much. A class C with an
 * instance c (whose chain for m is cached) and a plain object o. */
struct EpochCase {
    const char *script;
    int globalDelta;
    int classObjectDelta;	/* Epoch of the object C. */
    int plainObjectDelta;	/* Epoch of o. */
};

const EpochCase epochCases[] = {
    {"::kestrum::define C method n {} {}", 0, 0, 0},
    {"::kestrum::define C method m {} {list again}", 1, 0, 0},
    {"::kestrum::define C method m {} {}", 1, 0, 0},
    {"::kestrum::define C self.method m {} {list}", 0, 1, 0},
    {"::kestrum::define C forward f list", 1, 0, 0},
    {"::kestrum::define C self.forward f list", 0, 1, 0},
    {"::kestrum::define C export a a b", 1, 0, 0},
    {"::kestrum::define C unexport a", 1, 0, 0},
    {"::kestrum::define C self.export a a", 0, 1, 0},
    {"::kestrum::define C self.unexport a b", 0, 1, 0},
    {"::kestrum::define C constructor {} {list}", 1, 0, 0},
    {"::kestrum::define C constructor {} {}", 0, 0, 0},
    {"::kestrum::define C destructor {list}", 1, 0, 0},
    {"::kestrum::define C destructor {}", 0, 0, 0},
    {"::kestrum::define C constructor {} {list}; "
	"::kestrum::define C constructor {} {}", 2, 0, 0},
    {"::kestrum::define C destructor {list}; "
	"::kestrum::define C destructor {}", 2, 0, 0},
    {"::kestrum::define o method m {} {list}", 0, 0, 1},
    {"::kestrum::define o method nosuch {} {}", 0, 0, 0},
    {"::kestrum::define o forward f list", 0, 0, 1},
    {"::kestrum::define o export a b c", 0, 0, 1},
    {"::kestrum::define o self.unexport a", 0, 0, 1},
};

class DefineEpochs : public LoadedInterp,
	public ::testing::WithParamInterface<EpochCase> {};

TEST_P(DefineEpochs, AdvanceOnceOnTheTarget)
{
    const EpochCase &c = GetParam();

    Eval("::kestrum::class create C {method m {} {list}}; C create c; c m;"
	    "::kestrum::object create o");
    Object *clsObj = ObjectNamed(interp, "C");
    Object *plain = ObjectNamed(interp, "o");
    int global = Found()->epoch, clsEpoch = clsObj->epoch;
    int plainEpoch = plain->epoch;

    Eval(c.script);
    EXPECT_EQ(Found()->epoch - global, c.globalDelta);
    EXPECT_EQ(clsObj->epoch - clsEpoch, c.classObjectDelta);
    EXPECT_EQ(plain->epoch - plainEpoch, c.plainObjectDelta);
}

INSTANTIATE_TEST_SUITE_P(Subcommands, DefineEpochs, ::testing::ValuesIn(epochCases),
	[](const ::testing::TestParamInfo<EpochCase> &info) {
	    return "case" + std::to_string(info.index);
	});

/* ---- Forwarded methods --------------------------------------------------- */

/* A refused prefix changes nothing, and the caller still owns it. */
TEST_F(DefineCmd, RefusedForwardPrefixes)
{
    struct { const char *prefix; const char *message; } cases[] = {
	{"", "method forward prefix must be non-empty"},
	{"a {b", "unmatched open brace in list"},
    };
    Object *oPtr = ToObject(Tcl_NewObjectInstance(interp,
	    ToHandle(Found()->objectClass), "::o", nullptr, -1, nullptr, 0));
    Tcl_Obj *nameObj = Tcl_NewStringObj("f", -1);

    Tcl_IncrRefCount(nameObj);
    for (const auto &c : cases) {
	Tcl_Obj *prefixObj = Tcl_NewStringObj(c.prefix, -1);
	int epoch = oPtr->epoch;

	Tcl_IncrRefCount(prefixObj);
	Tcl_ResetResult(interp);
	EXPECT_EQ(NewForwardMethod(interp, ToHandle(oPtr), 1, nameObj,
		prefixObj), nullptr);
	EXPECT_STREQ(Tcl_GetStringResult(interp), c.message);
	EXPECT_EQ(prefixObj->refCount, 1);
	EXPECT_EQ(OwnMethod(oPtr, "f"), nullptr);
	EXPECT_EQ(oPtr->epoch, epoch);
	Tcl_DecrRefCount(prefixObj);
    }
    Tcl_DecrRefCount(nameObj);
}

TEST_F(DefineCmd, ForwardPrefixIsTheListOfWords)
{
    Eval("::kestrum::object create o; ::kestrum::define o {"
	    "forward f puts stdout; forward g {a b}; method m {} {}}");
    Object *oPtr = ObjectNamed(interp, "o");
    Tcl_Obj *prefixObj = GetForwardPrefix(OwnMethod(oPtr, "f"));
    int length = -1;

    ASSERT_NE(prefixObj, nullptr);
    ASSERT_EQ(Tcl_ListObjLength(nullptr, prefixObj, &length), TCL_OK);
    EXPECT_EQ(length, 2);
    EXPECT_STREQ(TclGetString(prefixObj), "puts stdout");
    EXPECT_STREQ(TclGetString(GetForwardPrefix(OwnMethod(oPtr, "g"))),
	    "{a b}");
}

/* What object copying does with a forward: clone the client data and
 * install it on the copy. The copy keeps working once the source is gone. */
TEST_F(DefineCmd, ClonedForwardOutlivesItsSource)
{
    Eval("::kestrum::object create src; ::kestrum::object create dst;"
	    "::kestrum::define src forward f string cat [string repeat x 3]");
    Method *srcMethod = OwnMethod(ObjectNamed(interp, "src"), "f");
    Object *dst = ObjectNamed(interp, "dst");
    Tcl_Obj *prefixObj = GetForwardPrefix(srcMethod);
    int refsBefore = prefixObj->refCount;
    ClientData copy = nullptr;

    ASSERT_EQ(forwardMethodType.cloneProc(srcMethod->clientData, &copy),
	    TCL_OK);
    EXPECT_EQ(prefixObj->refCount, refsBefore + 1);
    Tcl_Obj *nameObj = Tcl_NewStringObj("f", -1);
    Tcl_IncrRefCount(nameObj);
    Tcl_NewMethod(interp, ToHandle(dst), nameObj, 1, &forwardMethodType,
	    copy);
    Tcl_DecrRefCount(nameObj);

    EXPECT_EQ(GetForwardPrefix(OwnMethod(dst, "f")), prefixObj);
    Eval("src destroy");
    EXPECT_EQ(Eval("dst f y"), "xxxy");
}

/* A caller that evaluates in TCL_EVAL_INVOKE mode keeps Tcl from resetting
 * the rewrite record: after the call it must be clear again, so a later
 * usage error quotes its own words. */
TEST_F(DefineCmd, RewriteRecordIsClearAfterTheCall)
{
    Eval("::kestrum::object create o; ::kestrum::define o forward len "
	    "string length");
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    const char *calls[][5] = {
	{"o", "len", "abc", nullptr},
	{"o", "len", nullptr},
	{"::kestrum::define", "o", "forward", "f", nullptr},
	{"::kestrum::define", "o", "method", nullptr},
    };

    for (const auto &call : calls) {
	Tcl_Obj *words[5];
	int n = 0;

	for (; call[n] != nullptr; n++) {
	    words[n] = Tcl_NewStringObj(call[n], -1);
	    Tcl_IncrRefCount(words[n]);
	}
	(void) Tcl_EvalObjv(interp, n, words, TCL_EVAL_INVOKE);
	EXPECT_EQ(iPtr->ensembleRewrite.sourceObjs, nullptr) << call[0];
	for (int i = 0; i < n; i++) {
	    Tcl_DecrRefCount(words[i]);
	}

	Tcl_Obj *own = Tcl_NewStringObj("mine", -1);
	Tcl_IncrRefCount(own);
	Tcl_ResetResult(interp);
	Tcl_WrongNumArgs(interp, 1, &own, "x");
	EXPECT_STREQ(Tcl_GetStringResult(interp),
		"wrong # args: should be \"mine x\"") << call[0];
	Tcl_DecrRefCount(own);
    }
}

}  // namespace

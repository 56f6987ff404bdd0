/*
 * nre_test.cpp --
 *
 *	Calls inside the non-recursive engine, seen from C: the exported entry
 *	points return only once the call has finished; a method type of
 *	another extension, which knows nothing of the engine, works in the
 *	middle of a chain whose other steps are Tcl bodies; and interpreters
 *	deleted while calls are suspended in coroutines leave no record behind.
 */

#include <cctype>
#include <string>
#include <vector>
#include "fixture.h"

namespace {

/*
 * A method type as another extension would write it: a plain synchronous
 * call procedure that steps on with Tcl_ObjectContextInvokeNext and wraps
 * what comes back.
 */
int
WrapNext(ClientData, Tcl_Interp *interp, Tcl_ObjectContext context, int objc,
	Tcl_Obj *const *objv)
{
    int code = Tcl_ObjectContextInvokeNext(interp, context, objc, objv,
	    Tcl_ObjectContextSkippedArgs(context));
    if (code != TCL_OK) {
	return code;
    }
    /* The call has finished here: its result is complete. */
    Tcl_Obj *resultObj = Tcl_ObjPrintf("foreign(%s)",
	    Tcl_GetString(Tcl_GetObjResult(interp)));
    Tcl_SetObjResult(interp, resultObj);
    return code;
}

const Tcl_MethodType foreignType = {1, "foreign", WrapNext, nullptr, nullptr};

class SyncContracts : public LoadedInterp {
protected:
    /* The object a name resolves to, or NULL. */
    Tcl_Object Lookup(const char *name) {
	Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
	Tcl_IncrRefCount(nameObj);
	Tcl_Object object = Tcl_GetObjectFromObj(interp, nameObj);
	Tcl_DecrRefCount(nameObj);
	return object;
    }

    /* Lets go of the chains a call left in a private cache, and the cache. */
    static void DeleteCache(Tcl_HashTable *cachePtr) {
	Tcl_HashSearch search;
	for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(cachePtr, &search);
		hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	    if (Tcl_GetHashValue(hPtr) != nullptr) {
		ReleaseObjectContext(
			static_cast<ObjectContext *>(Tcl_GetHashValue(hPtr)));
	    }
	}
	Tcl_DeleteHashTable(cachePtr);
    }

    /* Puts a method of the foreign type on class cls under name. */
    void AddForeign(const char *cls, const char *name) {
	Tcl_Object clsObj = Lookup(cls);
	ASSERT_NE(clsObj, nullptr);
	Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
	Tcl_IncrRefCount(nameObj);
	Tcl_NewClassMethod(interp, Tcl_GetObjectAsClass(clsObj), nameObj, 1,
		&foreignType, nullptr);
	Tcl_DecrRefCount(nameObj);
    }
};

TEST_F(SyncContracts, ForeignStepBetweenTclBodies)
{
    Eval("::kestrum::class create Base {method m {} {return base}}\n"
	 "::kestrum::class create Mid {superclass Base}\n"
	 "::kestrum::class create Top {superclass Mid\n"
	 "    method m {} {return top([next])}}\n"
	 "Top create o");
    AddForeign("::Mid", "m");
    EXPECT_EQ(Eval("o m"), "top(foreign(base))");

    /*
     * A yield below the foreign step's C frame cannot suspend; Tcl says so
     * and the call unwinds cleanly. Above it, yield still works.
     */
    Eval("::kestrum::define Base method m {} {yield inside}");
    int code = Tcl_EvalEx(interp,
	    "coroutine co o m", -1, TCL_EVAL_GLOBAL);
    EXPECT_EQ(code, TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "cannot yield: C stack busy");
    Eval("::kestrum::define Base method m {} {return base}\n"
	 "::kestrum::define Top method m {} {yield top; return top([next])}");
    EXPECT_EQ(Eval("coroutine co o m"), "top");
    EXPECT_EQ(Eval("co"), "top(foreign(base))");
}

TEST_F(SyncContracts, EntryPointsReturnWhenTheCallHasFinished)
{
    Eval("::kestrum::class create C {\n"
	 "    constructor {args} {set ::made $args}\n"
	 "    method m {x} {set ::seen $x; return done}\n"
	 "}\n"
	 "C create o");

    Tcl_Obj *words[] = {Tcl_NewStringObj("o", -1),
	    Tcl_NewStringObj("m", -1), Tcl_NewStringObj("arg", -1)};
    for (Tcl_Obj *w : words) {
	Tcl_IncrRefCount(w);
    }
    Tcl_Object o = Tcl_GetObjectFromObj(interp, words[0]);
    ASSERT_NE(o, nullptr);

    /* Called through a private cache, as an extension's own command would. */
    Tcl_HashTable cache;
    Tcl_InitObjHashTable(&cache);
    EXPECT_EQ(KestrumObjectCmdCore(o, interp, 3, words, 0, &cache, nullptr),
	    TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "done");
    EXPECT_STREQ(Tcl_GetVar(interp, "::seen", TCL_GLOBAL_ONLY), "arg");

    /* The chain went back into the cache; let go of it again. */
    DeleteCache(&cache);

    Tcl_Object clsObj = Lookup("C");
    ASSERT_NE(clsObj, nullptr);
    Tcl_Object made = Tcl_NewObjectInstance(interp,
	    Tcl_GetObjectAsClass(clsObj), "::made", nullptr, 3, words, 1);
    ASSERT_NE(made, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_STREQ(Tcl_GetVar(interp, "::made", TCL_GLOBAL_ONLY), "m arg");

    for (Tcl_Obj *w : words) {
	Tcl_DecrRefCount(w);
    }
}

/*
 * A tailcall ends the body it is called in even when C code runs that
 * body: the entry point's result is the tailcalled command's, and it has
 * run before the entry point returns. With no Tcl command around the call
 * (as here, called straight from C) there is nothing else it could end.
 */
TEST_F(SyncContracts, TailcallsEndTheCallThatCCodeMade)
{
    Eval("::kestrum::class create Base {method m {} {tailcall string cat base}}\n"
	 "::kestrum::class create Mid {superclass Base}\n"
	 "::kestrum::class create Top {superclass Mid\n"
	 "    constructor {} {tailcall set ::made [self]}\n"
	 "    method m {} {return top([next])}\n"
	 "    method t {} {tailcall set ::seen tail}\n"
	 "}\n"
	 "Top create o");
    AddForeign("::Mid", "m");
    /* The foreign step sees what the tailcall in the step after it gave. */
    EXPECT_EQ(Eval("o m"), "top(foreign(base))");

    Tcl_Obj *words[] = {Tcl_NewStringObj("o", -1), Tcl_NewStringObj("t", -1)};
    for (Tcl_Obj *w : words) {
	Tcl_IncrRefCount(w);
    }
    Tcl_CmdInfo info;
    ASSERT_TRUE(Tcl_GetCommandInfo(interp, "o", &info));
    Tcl_Object o = Tcl_GetObjectFromObj(interp, words[0]);
    ASSERT_NE(o, nullptr);
    Tcl_HashTable cache;
    Tcl_InitObjHashTable(&cache);

    const struct {
	const char *how;
	int (*call)(Tcl_Interp *, Tcl_CmdInfo &, Tcl_Object, Tcl_HashTable *,
		Tcl_Obj **);
    } calls[] = {
	{"command procedure", [](Tcl_Interp *ip, Tcl_CmdInfo &ci, Tcl_Object,
		Tcl_HashTable *, Tcl_Obj **w) {
	    return ci.objProc(ci.objClientData, ip, 2, w);
	}},
	{"object command core", [](Tcl_Interp *ip, Tcl_CmdInfo &, Tcl_Object obj,
		Tcl_HashTable *table, Tcl_Obj **w) {
	    return KestrumObjectCmdCore(obj, ip, 2, w, 0, table, nullptr);
	}},
    };
    for (const auto &c : calls) {
	Tcl_UnsetVar(interp, "::seen", TCL_GLOBAL_ONLY);
	EXPECT_EQ(c.call(interp, info, o, &cache, words), TCL_OK) << c.how;
	EXPECT_STREQ(Tcl_GetStringResult(interp), "tail") << c.how;
	EXPECT_STREQ(Tcl_GetVar(interp, "::seen", TCL_GLOBAL_ONLY), "tail")
		<< c.how;
    }
    DeleteCache(&cache);

    /* A constructor's tailcall runs before the object is handed back. */
    Tcl_Object clsObj = Lookup("Top");
    ASSERT_NE(clsObj, nullptr);
    Tcl_Object made = Tcl_NewObjectInstance(interp,
	    Tcl_GetObjectAsClass(clsObj), "::made", nullptr, 0, nullptr, 0);
    ASSERT_NE(made, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_STREQ(Tcl_GetVar(interp, "::made", TCL_GLOBAL_ONLY), "::made");

    for (Tcl_Obj *w : words) {
	Tcl_DecrRefCount(w);
    }
}

/*
 * Another extension may push frames with the same method-frame bit and
 * client data of its own; next, self and variable must not take that data
 * for a running chain.
 */
TEST_F(SyncContracts, ForeignMethodFramesAreNotTakenForChains)
{
    Eval("::kestrum::class create C {export variable}\nC create o");
    struct {
	void *first;
	void *second;
    } foreignData = {interp, nullptr};

    CallFrame frame;
    ASSERT_EQ(Tcl_PushCallFrame(interp, reinterpret_cast<Tcl_CallFrame *>(&frame),
	    Tcl_GetGlobalNamespace(interp), FRAME_KIND_METHOD), TCL_OK);
    frame.clientData = &foreignData;

    const struct {
	const char *script;
	const char *message;
    } cases[] = {
	{"::kestrum::Helpers::self",
	    "::kestrum::Helpers::self may only be called from inside a method"},
	{"::kestrum::Helpers::next",
	    "::kestrum::Helpers::next may only be called from inside a method"},
    };
    for (const auto &c : cases) {
	EXPECT_EQ(Tcl_EvalEx(interp, c.script, -1, 0), TCL_ERROR) << c.script;
	EXPECT_STREQ(Tcl_GetStringResult(interp), c.message);
    }
    /* Outside a method frame variable links nothing and succeeds. */
    EXPECT_EQ(Tcl_EvalEx(interp, "o variable x", -1, 0), TCL_OK)
	    << Tcl_GetStringResult(interp);
    EXPECT_EQ(frame.varTablePtr, nullptr);
    Tcl_PopCallFrame(interp);
}

/*
 * The built-in methods that run inside the non-recursive engine also have
 * a synchronous call procedure, for callers that invoke a method's type
 * directly: each must finish its work before it returns.
 */
TEST_F(SyncContracts, BuiltinsCalledThroughTheirTypeFinish)
{
    Eval("::kestrum::class create C {constructor {args} {set ::made $args}}\n"
	 "C create o");

    const struct {
	const char *object;
	const char *words;	/* Method name first. */
	int code;
	const char *result;
	const char *check;	/* Script whose result must be "1". */
    } cases[] = {
	{"o", "eval {set ::ran [namespace current]}", TCL_OK, nullptr,
	    "expr {$::ran ne {::} && [namespace exists $::ran]}"},
	{"o", "eval {error boom}", TCL_ERROR, "boom",
	    "string match {*(in \"my eval\" script line 1)*} $::errorInfo"},
	{"C", "create made1 a b", TCL_OK, "::made1",
	    "expr {$::made eq {a b} && [info object class made1] eq {::C}}"},
	{"C", "new x", TCL_OK, nullptr,
	    "expr {$::made eq {x}}"},
	{"C", "createWithNamespace made2 ::madeNs y", TCL_OK, "::made2",
	    "expr {$::made eq {y} && [namespace exists ::madeNs]}"},
	{"C", "create {}", TCL_ERROR, "object name must not be empty", "expr 1"},
    };
    for (const auto &c : cases) {
	Tcl_Obj *objName = Tcl_NewStringObj(c.object, -1);
	Tcl_Obj *words = Tcl_NewStringObj(c.words, -1);
	Tcl_IncrRefCount(objName);
	Tcl_IncrRefCount(words);
	Tcl_Object object = Tcl_GetObjectFromObj(interp, objName);
	ASSERT_NE(object, nullptr) << c.object;

	/* The call's words: the object, then the method and arguments. */
	Tcl_Obj *full = Tcl_NewListObj(1, &objName);
	Tcl_IncrRefCount(full);
	Tcl_ListObjAppendList(nullptr, full, words);
	int objc;
	Tcl_Obj **objv;
	Tcl_ListObjGetElements(nullptr, full, &objc, &objv);

	ObjectContext *ctxPtr = BuildObjectContext(LookupFoundation(interp),
		ToObject(object), objv[1], 0,
		ChainCache(ToObject(object)->privateChainCache));
	ASSERT_NE(ctxPtr, nullptr) << c.words;
	Method *mPtr = ctxPtr->chain[0].method;
	Tcl_ResetResult(interp);
	int code = mPtr->type->callProc(mPtr->clientData, interp,
		ToHandle(ctxPtr), objc, objv);
	ReleaseObjectContext(ctxPtr);

	EXPECT_EQ(code, c.code) << c.words << ": "
		<< Tcl_GetStringResult(interp);
	if (c.result != nullptr) {
	    EXPECT_STREQ(Tcl_GetStringResult(interp), c.result) << c.words;
	}
	EXPECT_EQ(Eval(c.check), "1") << c.words;
	Tcl_DecrRefCount(full);
	Tcl_DecrRefCount(words);
	Tcl_DecrRefCount(objName);
    }
}

/* What an interpreter has suspended in it when it is deleted. */
struct Suspension {
    const char *label;
    const char *script;
};

const char *const suspendFixture =
    "::kestrum::class create Base {method m {} {yield base; return b}}\n"
    "::kestrum::class create C {\n"
    "    superclass Base\n"
    "    constructor {} {if {[info coroutine] ne {}} {yield ctor}}\n"
    "    method m {} {set r [next]; return c$r}\n"
    "    method f {args} {yield filter; next {*}$args}\n"
    "    method ev {} {my eval {yield ev}}\n"
    "    forward fw ::target\n"
    "    destructor {lappend ::log destroyed}\n"
    "}\n"
    "proc target {} {yield target}\n"
    "C create o\n";

const Suspension suspensions[] = {
    {"next", "coroutine co o m"},
    {"my", "::kestrum::define C method viaMy {} {my m}\n"
	   "coroutine co o viaMy"},
    {"filter", "::kestrum::define C filter f\ncoroutine co o m"},
    {"constructor", "coroutine co C new"},
    {"eval", "coroutine co o ev"},
    {"forward", "coroutine co o fw"},
    {"many", "coroutine co1 o m\ncoroutine co2 o m\ncoroutine co3 o ev\n"
	     "C create p\ncoroutine co4 p fw"},
    {"object destroyed", "coroutine co o m\no destroy"},
    {"class destroyed", "coroutine co o m\nC destroy"},
    {"base destroyed", "coroutine co o m\nBase destroy"},
    {"class redefined", "coroutine co o m\n"
			"::kestrum::define C method m {} {return new}\n"
			"::kestrum::define C superclass ::kestrum::object"},
    {"resumed after destroy", "coroutine co o m\no destroy\nco"},
    {"deleted after destroy", "coroutine co o m\no destroy\nrename co {}"},
};

void
PrintTo(const Suspension &s, std::ostream *os)
{
    *os << s.label;
}

class SuspendedCalls : public ::testing::TestWithParam<Suspension> {};

TEST_P(SuspendedCalls, InterpDeletionLeavesNoRecord)
{
    if (KsLiveBlocks() < 0) {
	GTEST_SKIP() << "live blocks are not counted in this build (NDEBUG)";
    }
    Tcl_DeleteInterp(NewLoadedInterp());
    const long before = KsLiveBlocks();

    Tcl_Interp *interp = NewLoadedInterp();
    ASSERT_EQ(Tcl_EvalEx(interp, suspendFixture, -1, TCL_EVAL_GLOBAL), TCL_OK)
	    << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tcl_EvalEx(interp, GetParam().script, -1, TCL_EVAL_GLOBAL),
	    TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(KsLiveBlocks(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SuspendedCalls,
	::testing::ValuesIn(suspensions),
	[](const ::testing::TestParamInfo<Suspension> &info) {
	    std::string name;
	    for (const char *p = info.param.label; *p; p++) {
		name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	    }
	    return name;
	});

/* ---- Callbacks pushed inline ---------------------------------------------- */

/*
 * What AddCallback is asked to do from inside a procedure run by Tcl's
 * engine: push one callback, with the thread's cache of free values as
 * it was found or emptied first (then Tcl supplies the record).
 */
struct CallbackProbe {
    bool emptyCache;
    std::vector<Tcl_Obj *> held;	/* Values taken to empty the cache. */
    std::vector<std::string> log;
};

int
LogCallback(ClientData data[], Tcl_Interp *, int result)
{
    CallbackProbe *probePtr = static_cast<CallbackProbe *>(data[0]);
    probePtr->log.push_back("callback " + std::to_string(reinterpret_cast<intptr_t>(data[1]))
	    + " " + std::to_string(reinterpret_cast<intptr_t>(data[2]))
	    + " " + std::to_string(reinterpret_cast<intptr_t>(data[3]))
	    + " result " + std::to_string(result));
    return result;
}

int
PushCallbacks(ClientData clientData, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    CallbackProbe *probePtr = static_cast<CallbackProbe *>(clientData);
    AllocCache *cachePtr = reinterpret_cast<Interp *>(interp)->allocCache;

    while (probePtr->emptyCache && cachePtr != nullptr
	    && cachePtr->numObjects > 0) {
	Tcl_Obj *objPtr = Tcl_NewObj();
	Tcl_IncrRefCount(objPtr);
	probePtr->held.push_back(objPtr);
    }
    /* Run last-in first-out, after this procedure has returned. */
    AddCallback(interp, LogCallback, probePtr, INT2PTR(1), INT2PTR(2),
	    INT2PTR(3));
    AddCallback(interp, LogCallback, probePtr, INT2PTR(4), INT2PTR(5),
	    INT2PTR(6));
    probePtr->log.push_back("procedure");
    return TCL_ERROR;
}

class InlineCallbacks : public LoadedInterp {};

TEST_F(InlineCallbacks, RunOnceInOrderWhereverTheRecordComesFrom)
{
    for (bool emptyCache : {false, true}) {
	SCOPED_TRACE(emptyCache ? "cache emptied" : "cache as found");
	CallbackProbe probe{emptyCache, {}, {}};

	EXPECT_EQ(Tcl_NRCallObjProc(interp, PushCallbacks, &probe, 0,
		nullptr), TCL_ERROR);
	EXPECT_EQ(probe.log, (std::vector<std::string>{"procedure",
		"callback 4 5 6 result 1", "callback 1 2 3 result 1"}));
	for (Tcl_Obj *objPtr : probe.held) {
	    Tcl_DecrRefCount(objPtr);
	}
    }
    /* Calls go on working with records from either source. */
    EXPECT_EQ(Eval("::kestrum::class create C {method m {} {return ok}}\n"
	    "C create c\nlist [c m] [c m]"), "ok ok");
}


}  // namespace

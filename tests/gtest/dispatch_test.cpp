/*
 * dispatch_test.cpp --
 *
 *	Calling methods through an object's public command, its my command and
 *	KestrumObjectCmdCore: what an implementation is handed, how a chain is
 *	kept in the name value and the object's cache tables and when it goes
 *	stale, start classes and local-private admission, calls that destroy
 *	or redefine what they run on, and that a warm call allocates nothing.
 */

#include "graph.h"

namespace {

using graph::CallRecord;
using graph::CtxRef;
using graph::StepNext;
using Dispatch = graph::Graph;

/* A class Leaf on Base, each with an exported m, and a Leaf named o. */
struct Simple {
    Class *base, *leaf;
    Object *o;
};

Simple
MakeSimple(Dispatch &t)
{
    Simple s;
    s.base = t.NewClass("Base");
    s.leaf = t.NewClass("Leaf", {s.base});
    t.Def(s.base, "m");
    t.Def(s.leaf, "m");
    s.o = t.NewObject("o", s.leaf);
    return s;
}

/* ---- Words and results ------------------------------------------------------ */

TEST_F(Dispatch, BothCommandsWantAMethodWord)
{
    Simple s = MakeSimple(*this);

    EXPECT_EQ(Invoke({PublicCmd(s.o)}), TCL_ERROR);
    EXPECT_EQ(Result(), "wrong # args: should be \"::o method ?arg ...?\"");
    EXPECT_EQ(Invoke({MyCmd(s.o)}), TCL_ERROR);
    EXPECT_EQ(Result(), std::string("wrong # args: should be \"")
	    + s.o->namespacePtr->fullName + "::my method ?arg ...?\"");
    EXPECT_TRUE(log.empty());
}

TEST_F(Dispatch, AnImplementationGetsTheWholeCallAndTwoSkippedWords)
{
    Simple s = MakeSimple(*this);

    ASSERT_EQ(CallPublic(s.o, Name("m"), {Name("a"), Name("b")}), TCL_OK);
    EXPECT_EQ(Result(), "Leaf.m");
    ASSERT_EQ(log.size(), 1u);
    const CallRecord &r = log[0];
    EXPECT_EQ(r.object, s.o);
    EXPECT_EQ(r.method, Find(s.leaf, "m"));
    EXPECT_EQ(r.skip, 2);
    EXPECT_EQ(r.isFilter, 0);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.words, (std::vector<std::string>{"::o", "m", "a", "b"}));
    EXPECT_EQ(r.contextFlags, CTX_PUBLIC_ONLY);
}

TEST_F(Dispatch, TheObjectCountsAsInsideAFilterOnlyWhileTheFilterRuns)
{
    Simple s = MakeSimple(*this);
    Def(s.leaf, "f", 0, StepNext);
    SetClassFilters(s.leaf, {"f"});

    ASSERT_EQ(CallPublic(s.o, Name("m")), TCL_OK) << Result();
    EXPECT_EQ(Result(), "Leaf.m");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].label, "Leaf.f");
    EXPECT_EQ(log[0].isFilter, 1);
    EXPECT_TRUE(log[0].objectInFilter);
    EXPECT_EQ(log[1].label, "Leaf.m");
    EXPECT_EQ(log[1].isFilter, 0);
    EXPECT_FALSE(log[1].objectInFilter);
    EXPECT_EQ(log[1].index, 1);
    EXPECT_EQ(s.o->flags & OBJ_IN_FILTER, 0);
}

TEST_F(Dispatch, NothingToRunIsReportedAfterWhatTheResultHeld)
{
    Simple s = MakeSimple(*this);
    DeleteMethod(&Found()->objectClass->classMethods, "unknown");
    Tcl_Obj *words[] = {PublicCmd(s.o), Name("nosuch")};
    Tcl_IncrRefCount(words[0]);

    Tcl_SetResult(interp, const_cast<char *>("earlier; "), TCL_STATIC);
    EXPECT_EQ(KestrumObjectCmdCore(ToHandle(s.o), interp, 2, words,
	    CTX_PUBLIC_ONLY, ChainCache(s.o->publicChainCache), nullptr), TCL_ERROR);
    EXPECT_EQ(Result(), "earlier; impossible to invoke method \"nosuch\": "
	    "no defined method or unknown method");
    Tcl_DecrRefCount(words[0]);
}

/* ---- Caching ---------------------------------------------------------------- */

TEST_F(Dispatch, ARepeatedCallReusesTheContextWithoutGathering)
{
    REQUIRE_ALLOC_COUNTS();
    graph::WorkedExample w = MakeWorkedExample();
    Tcl_Obj *m = Name("m");

    ASSERT_EQ(CallPublic(w.o, m), TCL_OK) << Result();
    ObjectContext *first = log.back().context;
    EXPECT_EQ(Describe(first),
	    "Left.f<Leaf> Mix.m Leaf.m Left.m Right.m Base.m");
    EXPECT_EQ(HeldContext(m), first);
    EXPECT_EQ(CacheEntry(ChainCache(w.o->publicChainCache), "m"), first);

    /* From the name value, then from the table through another value. */
    for (Tcl_Obj *nameObj : {m, Name("m")}) {
	long before = KsAllocCount();
	ASSERT_EQ(CallPublic(w.o, nameObj), TCL_OK) << Result();
	EXPECT_EQ(KsAllocCount(), before);
	EXPECT_EQ(log.back().context, first);
	EXPECT_EQ(HeldContext(nameObj), first);
	EXPECT_EQ(CacheEntry(ChainCache(w.o->publicChainCache), "m"), first);
    }
}

/*
 * Instances with nothing of their own share what their class gathered: the
 * first call of a name on each copies the chain the class keeps, aimed at
 * that instance, and the kept chain stays. An instance with a method of its
 * own gathers its own chain and leaves nothing with the class.
 */
TEST_F(Dispatch, PlainInstancesCopyTheChainTheirClassKeeps)
{
    Simple s = MakeSimple(*this);
    Object *own = NewObject("own", s.leaf);
    Object *second = NewObject("second", s.leaf);
    DefOwn(own, "m");

    ASSERT_EQ(CallPublic(own, Name("m")), TCL_OK) << Result();
    EXPECT_EQ(Describe(log.back().context), "own.m Leaf.m Base.m");
    EXPECT_EQ(s.leaf->instanceChains[1], nullptr);

    ASSERT_EQ(CallPublic(s.o, Name("m")), TCL_OK) << Result();
    ObjectContext *first = log.back().context;
    ASSERT_NE(s.leaf->instanceChains[1], nullptr);
    ObjectContext *kept = CacheEntry(s.leaf->instanceChains[1], "m");
    ASSERT_NE(kept, noEntry);
    EXPECT_NE(kept, first);
    EXPECT_EQ(Describe(kept), "Leaf.m Base.m");
    EXPECT_EQ(s.leaf->instanceChains[0], nullptr);

    ASSERT_EQ(CallPublic(second, Name("m")), TCL_OK) << Result();
    ObjectContext *copied = log.back().context;
    EXPECT_NE(copied, kept);
    EXPECT_EQ(copied->object, second);
    EXPECT_EQ(copied->objectId, second->uniqueId);
    EXPECT_EQ(Describe(copied), "Leaf.m Base.m");
    EXPECT_EQ(CacheEntry(ChainCache(second->publicChainCache), "m"), copied);
    EXPECT_EQ(CacheEntry(s.leaf->instanceChains[1], "m"), kept);
    EXPECT_EQ(CacheEntry(ChainCache(s.o->publicChainCache), "m"), first);
}

TEST_F(Dispatch, ACopiedNameValueSharesItsContext)
{
    Simple s = MakeSimple(*this);
    Tcl_Obj *m = Name("m");
    ASSERT_EQ(CallPublic(s.o, m), TCL_OK);
    ObjectContext *held = HeldContext(m);
    ASSERT_NE(held, nullptr);
    int refs = held->refCount;
    /* The type is known by its name but cannot be found through Tcl. */
    EXPECT_STREQ(m->typePtr->name, "Kestrum method name");
    EXPECT_EQ(Tcl_GetObjType("Kestrum method name"), nullptr);

    Tcl_Obj *copy = Tcl_DuplicateObj(m);
    Tcl_IncrRefCount(copy);
    EXPECT_EQ(HeldContext(copy), held);
    EXPECT_EQ(held->refCount, refs + 1);
    ASSERT_EQ(CallPublic(s.o, copy), TCL_OK);
    EXPECT_EQ(log.back().context, held);
    Tcl_DecrRefCount(copy);
    EXPECT_EQ(held->refCount, refs);
}

/* Definition changes that must make a cached chain stale. */
struct Staleness {
    const char *label;
    std::function<void(Dispatch &, Simple &)> change;
};

TEST_F(Dispatch, EitherEpochMakesTheCachedChainStale)
{
    const Staleness changes[] = {
	{"a class-level definition anywhere",
	    [](Dispatch &t, Simple &) {
		t.Def(t.NewClass("Elsewhere"), "x");
	    }},
	{"a definition on the object itself",
	    [](Dispatch &t, Simple &s) { t.DefOwn(s.o, "x"); }},
    };

    for (const Staleness &c : changes) {
	SCOPED_TRACE(c.label);
	Fresh();
	Simple s = MakeSimple(*this);
	Tcl_Obj *m = Name("m");
	ASSERT_EQ(CallPublic(s.o, m), TCL_OK);
	ObjectContext *old = HeldContext(m);
	ASSERT_NE(old, nullptr);
	int oldEpochs[] = {old->globalEpoch, old->localEpoch};

	c.change(*this, s);
	long liveBefore = KsLiveBlocks();
	ASSERT_EQ(CallPublic(s.o, m), TCL_OK);
	ObjectContext *fresh = log.back().context;

	/* The old record may be freed and its memory reused, so addresses
	 * prove nothing here; the recorded epochs do. */
	EXPECT_TRUE(fresh->globalEpoch != oldEpochs[0]
		|| fresh->localEpoch != oldEpochs[1]);
	EXPECT_EQ(HeldContext(m), fresh);
	EXPECT_EQ(CacheEntry(ChainCache(s.o->publicChainCache), "m"), fresh);
	EXPECT_EQ(fresh->globalEpoch, Found()->epoch);
	EXPECT_EQ(fresh->localEpoch, s.o->epoch);
	if (liveBefore >= 0) {
	    /* The stale context is freed, not just dropped from view. */
	    EXPECT_EQ(KsLiveBlocks(), liveBefore);
	}
    }
}

TEST_F(Dispatch, AnotherObjectsDefinitionLeavesTheChainValid)
{
    Simple s = MakeSimple(*this);
    Object *other = NewObject("other", s.leaf);
    Tcl_Obj *m = Name("m");

    ASSERT_EQ(CallPublic(s.o, m), TCL_OK);
    ObjectContext *cached = HeldContext(m);
    DefOwn(other, "x");
    ASSERT_EQ(CallPublic(s.o, m), TCL_OK);
    EXPECT_EQ(log.back().context, cached);
}

/* Ways in which the context held by a name value does not fit a request. */
struct Mismatch {
    const char *label;
    std::function<ObjectContext *(Dispatch &, Simple &, Object *other,
	    Tcl_Obj *m)> build;
    const char *chain;
};

TEST_F(Dispatch, ANameValueWithAForeignContextLosesItsRepresentation)
{
    const Mismatch cases[] = {
	{"built for another object",
	    [](Dispatch &t, Simple &, Object *other, Tcl_Obj *m) {
		return t.Build(other, m, CTX_PUBLIC_ONLY);
	    },
	    "other.m Leaf.m Base.m"},
	{"built for other flags",
	    [](Dispatch &t, Simple &s, Object *, Tcl_Obj *m) {
		return t.Build(s.o, m, 0);
	    },
	    "Leaf.m Base.m"},
	{"built under an older epoch",
	    [](Dispatch &t, Simple &s, Object *, Tcl_Obj *m) {
		t.Found()->epoch++;
		return t.Build(s.o, m, CTX_PUBLIC_ONLY);
	    },
	    "Leaf.m Base.m"},
    };

    for (const Mismatch &c : cases) {
	SCOPED_TRACE(c.label);
	Fresh();
	Simple s = MakeSimple(*this);
	Object *other = NewObject("other", s.leaf);
	DefOwn(other, "m");
	Tcl_Obj *m = Name("m");
	ASSERT_EQ(CallPublic(s.o, m), TCL_OK);
	ObjectContext *held = HeldContext(m);
	ASSERT_NE(held, nullptr);

	CtxRef ctx(c.build(*this, s, other, m));
	EXPECT_EQ(m->typePtr, nullptr);
	EXPECT_EQ(Describe(ctx.get()), c.chain);
    }
}

/*
 * A name value keeps its context after the object it was built for is gone.
 * Checking it must not read that object's record (freed, and its memory
 * perhaps reused by the next object), and must not take an object of
 * another interpreter that has the same creation number and epochs for it.
 */
TEST_F(Dispatch, ANameValueOutlivingItsObjectIsNeverTakenForAnother)
{
    Class *p = NewClass("P");
    Class *q = NewClass("Q");
    Def(p, "m");
    Def(q, "m");
    Object *o = NewObject("o", p);
    Tcl_Obj *m = Name("m");
    ASSERT_EQ(CallPublic(o, m), TCL_OK) << Result();
    ASSERT_NE(HeldContext(m), nullptr);

    Eval("::o destroy");
    int epoch = Found()->epoch;
    Object *next = NewObject("o", q);
    ASSERT_EQ(Found()->epoch, epoch);
    ASSERT_EQ(next->epoch, 0);
    ASSERT_EQ(CallPublic(next, m), TCL_OK) << Result();
    EXPECT_EQ(Result(), "Q.m");
    ASSERT_NE(HeldContext(m), nullptr);
    EXPECT_EQ(HeldContext(m)->object, next);

    /* The same graph built in a second interpreter gives its object the same
     * creation number and both epochs the same values. */
    Tcl_Interp *mainInterp = interp;
    interp = NewLoadedInterp();
    Class *p2 = NewClass("P");
    Class *q2 = NewClass("Q");
    Def(p2, "m");
    Def(q2, "m");
    ProbeOf(Find(q2, "m"))->label = "other Q.m";
    NewObject("spare", p2);
    Object *other = NewObject("o", q2);
    ASSERT_EQ(other->creationEpoch, next->creationEpoch);
    ASSERT_EQ(Found()->epoch, LookupFoundation(mainInterp)->epoch);
    ASSERT_EQ(other->epoch, next->epoch);

    EXPECT_EQ(CallPublic(other, m), TCL_OK) << Result();
    EXPECT_EQ(Result(), "other Q.m");
    ASSERT_NE(HeldContext(m), nullptr);
    EXPECT_EQ(HeldContext(m)->object, other);
    Tcl_DeleteInterp(interp);
    interp = mainInterp;

    /* The value outlived that interpreter too, and is simply rebuilt. */
    EXPECT_EQ(CallPublic(next, m), TCL_OK) << Result();
    EXPECT_EQ(Result(), "Q.m");
}

TEST_F(Dispatch, PublicAndPrivateCallsNeverShareAChain)
{
    Simple s = MakeSimple(*this);
    Tcl_Obj *m = Name("m");

    ASSERT_EQ(CallPublic(s.o, m), TCL_OK);
    ASSERT_EQ(CallMy(s.o, m), TCL_OK);
    ASSERT_EQ(CallPublic(s.o, Name("m")), TCL_OK);
    ASSERT_EQ(CallMy(s.o, Name("m")), TCL_OK);
    ASSERT_EQ(log.size(), 4u);

    ObjectContext *pub = CacheEntry(ChainCache(s.o->publicChainCache), "m");
    ObjectContext *priv = CacheEntry(ChainCache(s.o->privateChainCache), "m");
    EXPECT_NE(pub, priv);
    EXPECT_EQ(log[0].context, pub);
    EXPECT_EQ(log[2].context, pub);
    EXPECT_EQ(log[1].context, priv);
    EXPECT_EQ(log[3].context, priv);
    EXPECT_EQ(pub->flags, CTX_PUBLIC_ONLY);
    EXPECT_EQ(priv->flags, 0);
}

TEST_F(Dispatch, OneNameValueAlternatingBetweenObjectsAndCommandsStaysRight)
{
    Class *p = NewClass("P");
    Class *q = NewClass("Q");
    Def(p, "m");
    Def(q, "m");
    Object *o1 = NewObject("o1", p);
    Object *o2 = NewObject("o2", q);
    Tcl_Obj *m = Name("m");

    struct Step {
	Object *object;
	bool viaMy;
	const char *result;
    };
    const Step steps[] = {{o1, false, "P.m"}, {o2, false, "Q.m"},
	    {o1, true, "P.m"}, {o1, false, "P.m"}, {o2, true, "Q.m"},
	    {o1, false, "P.m"}};

    for (int round = 0; round < 2; round++) {
	for (const Step &step : steps) {
	    SCOPED_TRACE(std::string(step.result) + (step.viaMy ? " via my" : ""));
	    int code = step.viaMy ? CallMy(step.object, m)
		    : CallPublic(step.object, m);
	    ASSERT_EQ(code, TCL_OK) << Result();
	    EXPECT_EQ(Result(), step.result);
	    ObjectContext *held = HeldContext(m);
	    ASSERT_NE(held, nullptr);
	    EXPECT_EQ(held->object, step.object);
	    EXPECT_EQ(held->flags, step.viaMy ? 0 : CTX_PUBLIC_ONLY);
	}
    }
}

/* ---- Start class and local-private admission ------------------------------- */

/* Releases the contexts a caller-owned cache table holds, and the table. */
void
DeleteCacheTable(
    Tcl_HashTable *tablePtr)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(tablePtr, &search); h;
	    h = Tcl_NextHashEntry(&search)) {
	if (Tcl_GetHashValue(h)) {
	    ReleaseObjectContext(static_cast<ObjectContext *>(
		    Tcl_GetHashValue(h)));
	}
    }
    Tcl_DeleteHashTable(tablePtr);
}

TEST_F(Dispatch, AStartClassRunsFromItsOwnImplementation)
{
    graph::WorkedExample w = MakeWorkedExample();
    Tcl_Obj *words[] = {PublicCmd(w.o), Name("m")};
    Tcl_IncrRefCount(words[0]);
    struct Start {
	Class *start;
	const char *ran;
	int index;
    };
    /* Left declares both the filter f and an m: the filter never counts. */
    const Start starts[] = {{w.left, "Left.m", 3}, {w.mix, "Mix.m", 1},
	    {w.base, "Base.m", 5}};

    for (const Start &s : starts) {
	SCOPED_TRACE(s.ran);
	ASSERT_EQ(KestrumObjectCmdCore(ToHandle(w.o), interp, 2, words,
		CTX_PUBLIC_ONLY, ChainCache(w.o->publicChainCache), ToHandle(s.start)),
		TCL_OK) << Result();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].label, s.ran);
	EXPECT_EQ(log[0].index, s.index);
	log.clear();
    }

    /* The position went back to the head: a plain call starts at f. */
    ASSERT_EQ(CallPublic(w.o, Name("m")), TCL_OK);
    EXPECT_EQ(TakeLog(), "Left.f");
    Tcl_DecrRefCount(words[0]);
}

TEST_F(Dispatch, AStartClassWithoutAnImplementationInTheChainFails)
{
    graph::WorkedExample w = MakeWorkedExample();
    Class *filterOnly = NewClass("FilterOnly");
    Def(filterOnly, "g", 0);
    SetClassFilters(w.leaf, {"f", "g"});
    SetObjectMixins(w.o, {w.mix, filterOnly});
    Class *outsider = NewClass("Outsider");
    Def(outsider, "m");
    Tcl_Obj *words[] = {PublicCmd(w.o), Name("m")};
    Tcl_IncrRefCount(words[0]);

    for (Class *start : {outsider, filterOnly}) {
	SCOPED_TRACE(ShortName(start->thisObject));
	Tcl_SetResult(interp, const_cast<char *>("earlier"), TCL_STATIC);
	EXPECT_EQ(KestrumObjectCmdCore(ToHandle(w.o), interp, 2, words,
		CTX_PUBLIC_ONLY, ChainCache(w.o->publicChainCache), ToHandle(start)),
		TCL_ERROR);
	EXPECT_EQ(Result(), "no valid method implementation");
	EXPECT_TRUE(log.empty());
	/* The chain was still kept for the next call. */
	ObjectContext *kept = CacheEntry(ChainCache(w.o->publicChainCache), "m");
	ASSERT_NE(kept, noEntry);
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->index, 0);
    }
    Tcl_DecrRefCount(words[0]);
}

TEST_F(Dispatch, OnlyAnOutsideCallerCanAdmitLocalPrivateMethods)
{
    Class *base = NewClass("Base");
    Class *leaf = NewClass("Leaf", {base});
    Def(base, "m", METHOD_PUBLIC | METHOD_LOCAL_PRIVATE);
    Def(leaf, "m");
    Object *o = NewObject("o", leaf);
    Tcl_HashTable cache;
    Tcl_InitObjHashTable(&cache);
    Tcl_Obj *words[] = {PublicCmd(o), Name("m")};
    Tcl_IncrRefCount(words[0]);

    /* Through the object's commands the superclass's method stays out. */
    EXPECT_EQ(Chain(o, "m", CTX_PUBLIC_ONLY), "Leaf.m");
    EXPECT_EQ(Chain(o, "m", 0), "Leaf.m");
    EXPECT_EQ(KestrumObjectCmdCore(ToHandle(o), interp, 2, words,
	    CTX_PUBLIC_ONLY, &cache, ToHandle(base)), TCL_ERROR);
    EXPECT_EQ(Result(), "no valid method implementation");

    for (int flags : {CTX_PUBLIC_ONLY | CTX_PRIVATE_OK, CTX_PRIVATE_OK}) {
	SCOPED_TRACE(flags);
	Tcl_HashTable ownCache;
	Tcl_InitObjHashTable(&ownCache);
	ASSERT_EQ(KestrumObjectCmdCore(ToHandle(o), interp, 2, words, flags,
		&ownCache, ToHandle(base)), TCL_OK) << Result();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].label, "Base.m");
	EXPECT_EQ(log[0].contextFlags, flags);
	EXPECT_EQ(Describe(log[0].context), "Leaf.m Base.m");
	log.clear();
	DeleteCacheTable(&ownCache);
    }
    DeleteCacheTable(&cache);
    Tcl_DecrRefCount(words[0]);
}

/* ---- Calls that change what they run on ------------------------------------ */

/* Ways for a method to destroy the object it runs on. */
struct Destruction {
    const char *label;
    std::function<void(Dispatch &, Object *)> destroy;
};

const Destruction destructions[] = {
    {"deleting its command",
	[](Dispatch &t, Object *o) {
	    Tcl_DeleteCommandFromToken(t.interp, o->command);
	}},
    {"calling its destroy method",
	[](Dispatch &t, Object *o) {
	    EXPECT_EQ(t.CallPublic(o, t.Name("destroy")), TCL_OK) << t.Result();
	}},
    {"deleting its namespace",
	[](Dispatch &, Object *o) { Tcl_DeleteNamespace(o->namespacePtr); }},
};

TEST_F(Dispatch, AMethodThatDestroysItsObjectReturnsNormally)
{
    for (const Destruction &d : destructions) {
	SCOPED_TRACE(d.label);
	Fresh();
	Simple s = MakeSimple(*this);
	Tcl_Obj *m = Name("m");
	bool checked = false;
	SetAction(Find(s.leaf, "m"), [&](Tcl_Interp *ip, Tcl_ObjectContext,
		int, Tcl_Obj *const *) {
	    d.destroy(*this, s.o);
	    EXPECT_EQ(Tcl_ObjectDeleted(ToHandle(s.o)), 1);
	    EXPECT_EQ(s.o->publicChainCache, nullptr);
	    EXPECT_EQ(s.o->privateChainCache, nullptr);
	    checked = true;
	    Tcl_SetObjResult(ip, Tcl_NewStringObj("still here", -1));
	    return TCL_OK;
	});

	ASSERT_EQ(CallPublic(s.o, m), TCL_OK) << Result();
	EXPECT_TRUE(checked);
	EXPECT_EQ(Result(), "still here");
	EXPECT_EQ(Tcl_FindCommand(interp, "::o", nullptr, 0), nullptr);
	/* A destroyed object's chain is kept nowhere. */
	EXPECT_EQ(HeldContext(m), nullptr);
    }
}

TEST_F(Dispatch, ADestroyedObjectStillRunningAMethodCanBeCalledAgainSafely)
{
    for (const Destruction &d : destructions) {
	SCOPED_TRACE(d.label);
	Fresh();
	Simple s = MakeSimple(*this);
	int again = -1;
	SetAction(Find(s.leaf, "m"), [&](Tcl_Interp *ip, Tcl_ObjectContext,
		int objc, Tcl_Obj *const *objv) {
	    d.destroy(*this, s.o);
	    again = KestrumObjectCmdCore(ToHandle(s.o), ip, objc, objv, 0,
		    ChainCache(s.o->privateChainCache), nullptr);
	    return TCL_OK;
	});

	ASSERT_EQ(CallPublic(s.o, Name("m")), TCL_OK) << Result();
	EXPECT_EQ(again, TCL_ERROR);
	EXPECT_EQ(TakeLog(), "Leaf.m");
    }
}

/* Ways for a running method to delete a method of its own chain. */
struct Deletion {
    const char *label;
    const char *victimOwner;	/* "Leaf" or "Base". */
};

TEST_F(Dispatch, AMethodDeletedWhileItsChainRunsIsFreedAfterTheCall)
{
    const Deletion deletions[] = {
	{"the running method deletes itself", "Leaf"},
	{"the running method deletes the next one", "Base"},
    };

    for (const Deletion &d : deletions) {
	SCOPED_TRACE(d.label);
	Fresh();
	Simple s = MakeSimple(*this);
	Class *owner = std::string(d.victimOwner) == "Leaf" ? s.leaf : s.base;
	graph::Probe *victim = ProbeOf(Find(owner, "m"));
	int deletionsDuringCall = -1;
	SetAction(Find(s.leaf, "m"), [&](Tcl_Interp *ip, Tcl_ObjectContext ctx,
		int objc, Tcl_Obj *const *objv) {
	    DeleteMethod(&owner->classMethods, "m");
	    int code = StepNext(ip, ctx, objc, objv);
	    deletionsDuringCall = victim->deletions;
	    return code;
	});

	ASSERT_EQ(CallPublic(s.o, Name("m")), TCL_OK) << Result();
	EXPECT_EQ(TakeLog(), "Leaf.m Base.m");
	EXPECT_EQ(deletionsDuringCall, 0);
	EXPECT_EQ(victim->deletions, 1);
	EXPECT_EQ(Find(owner, "m"), nullptr);
    }
}

/*
 * One name value for calls that alternate between two instances of a class.
 * Instances with something of their own each take their chain out of their
 * own cache and put it back there. Instances with nothing of their own run
 * the one chain their class keeps, aimed at each in turn, which the name
 * value holds from the second call on: neither instance's cache changes,
 * and one that had none gets none. Either way nothing is made, and a call
 * whose method destroys its own object meanwhile leaves the other object's
 * calls as they were.
 */
TEST_F(Dispatch, AlternatingObjectsKeepTheirOwnChains)
{
    for (bool plain : {false, true}) {
    for (bool destroyOne : {false, true}) {
	SCOPED_TRACE(std::string(plain ? "plain instances" : "own methods")
		+ (destroyOne ? ", one call destroys its object" : ""));
	Fresh();
	Simple s = MakeSimple(*this);
	Object *p = NewObject("p", s.leaf);
	Tcl_Obj *m = Name("m");
	bool destroyNext = false;
	if (!plain) {
	    DefOwn(s.o, "x");
	    DefOwn(p, "x");
	}
	SetAction(Find(s.leaf, "m"), [&](Tcl_Interp *ip, Tcl_ObjectContext ctx,
		int, Tcl_Obj *const *) {
	    if (destroyNext && ToContext(ctx)->object == p) {
		destroyNext = false;
		Tcl_DeleteCommandFromToken(ip, p->command);
	    }
	    Tcl_SetObjResult(ip, Tcl_NewStringObj("ok", -1));
	    return TCL_OK;
	});
	ASSERT_EQ(CallPublic(s.o, m), TCL_OK) << Result();
	ASSERT_EQ(CallPublic(p, m), TCL_OK) << Result();
	ObjectContext *ofO = CacheEntry(ChainCache(s.o->publicChainCache), "m");
	ObjectContext *ofP = nullptr;
	ASSERT_NE(ofO, nullptr);
	ASSERT_NE(ofO, noEntry);
	if (plain) {
	    ofP = CacheEntry(s.leaf->instanceChains[1], "m");
	    ASSERT_NE(ofP, noEntry);
	    EXPECT_EQ(p->publicChainCache, nullptr);
	} else {
	    ofP = CacheEntry(ChainCache(p->publicChainCache), "m");
	    ASSERT_NE(ofP, nullptr);
	    ASSERT_NE(ofP, noEntry);
	}
	/* The chain a call of o runs, and the cache holding it. */
	ObjectContext *runsO = plain ? ofP : ofO;
	long liveBefore = KsLiveBlocks();
	/* p's own cache holds its chain, or p never gets one. */
	auto checkP = [&]() {
	    if (plain) {
		EXPECT_EQ(p->publicChainCache, nullptr);
	    } else {
		EXPECT_EQ(CacheEntry(ChainCache(p->publicChainCache), "m"),
			ofP);
	    }
	};

	for (int round = 0; round < 3; round++) {
	    ASSERT_EQ(CallPublic(s.o, m), TCL_OK) << Result();
	    EXPECT_EQ(log.back().context, runsO);
	    EXPECT_EQ(log.back().object, s.o);
	    EXPECT_EQ(HeldContext(m), runsO);
	    EXPECT_EQ(CacheEntry(ChainCache(s.o->publicChainCache), "m"), ofO);
	    if (destroyOne && round == 1) {
		destroyNext = true;
		PinObject(p);	/* Keep the record readable for the checks. */
		ASSERT_EQ(CallPublic(p, m), TCL_OK) << Result();
		EXPECT_EQ(log.back().object, p);
		EXPECT_NE(p->flags & OBJ_DELETED, 0);
		EXPECT_EQ(p->publicChainCache, nullptr);
		UnpinObject(p);
		break;
	    }
	    ASSERT_EQ(CallPublic(p, m), TCL_OK) << Result();
	    EXPECT_EQ(log.back().context, ofP);
	    EXPECT_EQ(log.back().object, p);
	    EXPECT_EQ(HeldContext(m), ofP);
	    checkP();
	}
	if (!destroyOne) {
	    /* Called again at once, p runs the chain warm, cache or none. */
	    ASSERT_EQ(CallPublic(p, m), TCL_OK) << Result();
	    EXPECT_EQ(log.back().context, ofP);
	    EXPECT_EQ(log.back().object, p);
	    checkP();
	}
	ASSERT_EQ(CallPublic(s.o, m), TCL_OK) << Result();
	EXPECT_EQ(log.back().context, runsO);
	EXPECT_EQ(log.back().object, s.o);
	EXPECT_EQ(runsO->callDepth, 0);
	EXPECT_EQ(CacheEntry(ChainCache(s.o->publicChainCache), "m"), ofO);
	EXPECT_EQ(s.o->publicChainCache->numEntries, 1);
	if (liveBefore >= 0 && !destroyOne) {
	    /* Taking chains out and putting them back makes nothing. */
	    EXPECT_EQ(KsLiveBlocks(), liveBefore);
	}
    }
    }
}

/* A recursive call with the same name value, or with a value of its own. */
TEST_F(Dispatch, ARecursiveCallLeavesExactlyOneContextInTheCache)
{
    for (bool sameValue : {true, false}) {
	SCOPED_TRACE(sameValue ? "same name value" : "separate name values");
	Fresh();
	Simple s = MakeSimple(*this);
	Tcl_Obj *held = Name("m");
	int depth = 0;
	SetAction(Find(s.leaf, "m"), [&](Tcl_Interp *ip, Tcl_ObjectContext,
		int, Tcl_Obj *const *) {
	    if (depth++ == 0) {
		Tcl_Obj *inner = sameValue ? held : Tcl_NewStringObj("m", -1);
		EXPECT_EQ(CallPublic(s.o, inner), TCL_OK) << Result();
		EXPECT_EQ(Result(), "inner done");
	    }
	    Tcl_SetObjResult(ip, Tcl_NewStringObj(
		    depth == 2 ? "inner done" : "outer done", -1));
	    depth--;
	    return TCL_OK;
	});
	/*
	 * Warm the cache, so the outer call takes the chain out of it. The
	 * value that made the cache entry is its key, and may go on holding
	 * the chain it was given for as long as the entry lives: the second
	 * call lets that settle, and from then on a call must leave the
	 * count as it found it.
	 */
	for (int i = 0; i < 2; i++) {
	    ASSERT_EQ(CallPublic(s.o,
		    sameValue ? held : Tcl_NewStringObj("m", -1)), TCL_OK);
	    depth = 0;
	}
	log.clear();
	long liveBefore = KsLiveBlocks();

	ASSERT_EQ(CallPublic(s.o, sameValue ? held : Tcl_NewStringObj("m", -1)),
		TCL_OK) << Result();
	EXPECT_EQ(Result(), "outer done");
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[1].index, 0);

	ObjectContext *kept = CacheEntry(ChainCache(s.o->publicChainCache), "m");
	ASSERT_NE(kept, noEntry);
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->index, 0);
	ASSERT_NE(s.o->publicChainCache, nullptr);
	EXPECT_EQ(s.o->publicChainCache->numEntries, 1);
	if (liveBefore >= 0) {
	    /* Whatever the inner call built is kept or freed, not leaked. */
	    EXPECT_EQ(KsLiveBlocks(), liveBefore);
	}
    }
}

/*
 * A less specific implementation, reached by stepping along the chain, calls
 * the same method again with the same name value: the inner call runs the
 * whole chain from its head, filters included, and the outer call then goes
 * on after the entry it had reached.
 */
TEST_F(Dispatch, ACallFromDeepInTheChainRunsFromTheHeadAndTheOuterResumes)
{
    graph::WorkedExample w = MakeWorkedExample();
    Tcl_Obj *m = Name("m");
    int depth = 0;
    bool recurse = false;
    for (Class *clsPtr : {w.mix, w.leaf, w.left, w.right}) {
	SetAction(Find(clsPtr, "m"), StepNext);
    }
    SetAction(Find(w.left, "f"), StepNext);
    SetAction(Find(w.left, "m"), [&](Tcl_Interp *ip, Tcl_ObjectContext ctx,
	    int objc, Tcl_Obj *const *objv) {
	if (recurse && depth++ == 0) {
	    EXPECT_EQ(CallPublic(w.o, m), TCL_OK) << Result();
	    depth--;
	}
	return StepNext(ip, ctx, objc, objv);
    });

    /* Unnested, the chain runs once from head to end and is cached in m. */
    ASSERT_EQ(CallPublic(w.o, m), TCL_OK) << Result();
    EXPECT_EQ(Result(), "Base.m");
    EXPECT_EQ(TakeLog(), "Left.f Mix.m Leaf.m Left.m Right.m Base.m");
    ASSERT_NE(HeldContext(m), nullptr);

    recurse = true;
    ASSERT_EQ(CallPublic(w.o, m), TCL_OK) << Result();
    EXPECT_EQ(Result(), "Base.m");
    std::vector<int> positions;
    for (const CallRecord &r : log) {
	positions.push_back(r.index);
    }
    EXPECT_EQ(TakeLog(), "Left.f Mix.m Leaf.m Left.m "
	    "Left.f Mix.m Leaf.m Left.m Right.m Base.m Right.m Base.m");
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 4, 5}));
}

TEST_F(Dispatch, CallsFromInsideAFilterRunUnfilteredAndAreNeverKept)
{
    REQUIRE_ALLOC_COUNTS();
    Simple s = MakeSimple(*this);
    Tcl_Obj *m = Name("m");
    std::vector<long> innerAllocations;
    Def(s.leaf, "f", 0, [&](Tcl_Interp *ip, Tcl_ObjectContext ctx, int objc,
	    Tcl_Obj *const *objv) {
	for (int i = 0; i < 2; i++) {
	    long before = KsAllocCount();
	    EXPECT_EQ(CallPublic(s.o, m), TCL_OK) << Result();
	    innerAllocations.push_back(KsAllocCount() - before);
	}
	return StepNext(ip, ctx, objc, objv);
    });
    SetClassFilters(s.leaf, {"f"});

    ASSERT_EQ(CallPublic(s.o, m), TCL_OK) << Result();
    ASSERT_EQ(log.size(), 4u);
    for (int i : {1, 2}) {
	EXPECT_EQ(log[i].label, "Leaf.m");
	EXPECT_EQ(log[i].contextFlags, CTX_PUBLIC_ONLY | CTX_IN_FILTER);
	EXPECT_TRUE(log[i].objectInFilter);
    }
    EXPECT_NE(log[1].context, log[0].context);
    for (long n : innerAllocations) {
	EXPECT_GE(n, 1) << "each inner call builds its chain";
    }
    EXPECT_EQ(log[3].label, "Leaf.m");
    EXPECT_FALSE(log[3].objectInFilter);

    /* Only the filtered chain is kept. */
    ObjectContext *kept = CacheEntry(ChainCache(s.o->publicChainCache), "m");
    ASSERT_NE(kept, noEntry);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Describe(kept), "Leaf.f<Leaf> Leaf.m Base.m");
    EXPECT_EQ(HeldContext(m), kept);
    EXPECT_EQ(s.o->flags & OBJ_IN_FILTER, 0);
}

/* ---- Speed ---------------------------------------------------------------- */

/* A warm call allocates no record: not through either command, not with a
 * name value that must go through the table, not with a long chain. */
TEST_F(Dispatch, AWarmCallAllocatesNothing)
{
    REQUIRE_ALLOC_COUNTS();
    struct Route {
	const char *label;
	bool viaMy;
	bool freshValue;
    };
    const Route routes[] = {
	{"public command, same name value", false, false},
	{"my, same name value", true, false},
	{"public command, new name value each call", false, true},
	{"my, new name value each call", true, true},
    };
    for (bool longChain : {false, true}) {
	Fresh();
	Object *o = longChain ? MakeWorkedExample().o : MakeSimple(*this).o;
	Tcl_Obj *m = Name("m");
	for (const Route &r : routes) {
	    SCOPED_TRACE(std::string(longChain ? "six entries: " : "two entries: ")
		    + r.label);
	    for (int i = 0; i < 2; i++) {
		ASSERT_EQ(r.viaMy ? CallMy(o, m) : CallPublic(o, m), TCL_OK);
	    }
	    long before = KsAllocCount();
	    for (int i = 0; i < 50; i++) {
		Tcl_Obj *nameObj = r.freshValue ? Tcl_NewStringObj("m", -1) : m;
		ASSERT_EQ(r.viaMy ? CallMy(o, nameObj) : CallPublic(o, nameObj),
			TCL_OK);
	    }
	    EXPECT_EQ(KsAllocCount() - before, 0);
	}
    }
}

}  // namespace

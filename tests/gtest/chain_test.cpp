/*
 * chain_test.cpp --
 *
 *	What a call chain holds: the order in which mixins, the object's own
 *	method and the class hierarchy are gathered, which implementations a
 *	public caller may see, how filters are gathered and declared, the
 *	unknown fallback, constructor chains, and how the entry array grows.
 *	Chains are built straight on class graphs made through graph.h.
 */

#include "graph.h"

namespace {

using graph::CtxRef;
using Chains = graph::Graph;

/* ---- Order ---------------------------------------------------------------- */

TEST_F(Chains, WorkedExampleGivesItsChainInOrder)
{
    // Filter f is implemented by Left but declared by Leaf, and the classes form a diamond over
    // Base, so this one graph covers filters, a mixin and a shared superclass together.
    graph::WorkedExample w = MakeWorkedExample();
    CtxRef ctx(Build(w.o, Name("m"), CTX_PUBLIC_ONLY));

    ASSERT_TRUE(ctx);
    // Each entry reads as implementing class, dot, method name; a filter entry adds its declarer
    // in angle brackets. So Left.f<Leaf> is Left's method f running because Leaf declared the
    // filter, and it stands ahead of the implementations of m.
    EXPECT_EQ(Describe(ctx.get()),
	    "Left.f<Leaf> Mix.m Leaf.m Left.m Right.m Base.m");
    // The class itself is left out of its ancestry, and the root class comes last. The root has no
    // m, which is why it adds no entry to the chain above.
    EXPECT_EQ(Ancestry(w.leaf), "Left Right Base object");
    // The flags are exactly those requested: an ordinary build adds neither the in-filter nor the
    // unknown mark that later tests look for.
    EXPECT_EQ(ctx->flags, CTX_PUBLIC_ONLY);
    EXPECT_EQ(ctx->object, w.o);
    // The chain is stamped with both epochs as they stand at build time. An unknown-fallback chain
    // gets -1 as its global epoch instead.
    EXPECT_EQ(ctx->globalEpoch, Found()->epoch);
    EXPECT_EQ(ctx->localEpoch, w.o->epoch);
    EXPECT_EQ(ctx->index, 0);
    EXPECT_EQ(ctx->skip, 2);
    // The one reference is held by ctx, since a chain from Build has not been shared with a
    // running call.
    EXPECT_EQ(ctx->refCount, 1);
}

/*
 * Class graphs in which one implementation is reached more than once, or
 * mixins sit at different levels. Each case builds its graph in a fresh
 * interpreter and calls m on the object it returns, through my.
 */
struct OrderCase {
    const char *label;
    // The fixture comes in as an argument because the builder runs after Fresh has replaced the
    // interpreter. Each builder has to create every class it uses, and can reuse names such as A
    // or Leaf from case to case.
    std::function<Object *(Chains &)> build;
    const char *chain;
    const char *ancestry;	/* Of the object's class. */
};

TEST_F(Chains, ImplementationReachedTwiceKeepsItsLastPosition)
{
    const OrderCase cases[] = {
	{"diamond",
	    [](Chains &t) {
		// The depth-first walk meets D, B, A, C, A. The second meeting moves A behind C instead of
		// adding it again, so a shared superclass runs after all the classes that inherit from it.
		Class *a = t.NewClass("A");
		Class *b = t.NewClass("B", {a});
		Class *c = t.NewClass("C", {a});
		Class *d = t.NewClass("D", {b, c});
		for (Class *k : {a, b, c, d}) t.Def(k, "m");
		return t.NewObject("o", d);
	    },
	    "D.m B.m C.m A.m", "B C A object"},
	{"uneven diamond",
	    [](Chains &t) {
		// The two routes to A differ in length: the walk gives D, B, A, C, X, A. A must still end
		// up behind X, the deepest class on the longer route, and not merely behind C.
		Class *a = t.NewClass("A");
		Class *b = t.NewClass("B", {a});
		Class *x = t.NewClass("X", {a});
		Class *c = t.NewClass("C", {x});
		Class *d = t.NewClass("D", {b, c});
		for (Class *k : {a, b, c, d, x}) t.Def(k, "m");
		return t.NewObject("o", d);
	    },
	    "D.m B.m C.m X.m A.m", "B C X A object"},
	{"object mixin that is also the superclass",
	    [](Chains &t) {
		// Base is met first as a mixin and again as Leaf's superclass. The last position wins, so
		// mixing in a class that is already inherited does not bring it in front of Leaf.
		Class *base = t.NewClass("Base");
		Class *leaf = t.NewClass("Leaf", {base});
		t.Def(base, "m");
		t.Def(leaf, "m");
		Object *o = t.NewObject("o", leaf);
		t.SetObjectMixins(o, {base});
		return o;
	    },
	    "Leaf.m Base.m", "Base object"},
	{"class mixin before own method before class",
	    [](Chains &t) {
		Class *leaf = t.NewClass("Leaf");
		Class *mix = t.NewClass("Mix");
		t.Def(leaf, "m");
		t.Def(mix, "m");
		t.SetClassMixins(leaf, {mix});
		Object *o = t.NewObject("o", leaf);
		// The own method sits between the two class entries: mixins of the class come before it,
		// the class itself after it.
		t.DefOwn(o, "m");
		return o;
	    },
	    "Mix.m o.m Leaf.m", "object"},
	{"mixins of object, class and ancestor, with their superclasses",
	    [](Chains &t) {
		// All mixins come before the class path, whatever level they are attached to: first the
		// object's mixin with its superclass, then Leaf's mixin, then Base's. AM therefore
		// precedes Leaf although it is mixed into Leaf's superclass.
		Class *base = t.NewClass("Base");
		Class *leaf = t.NewClass("Leaf", {base});
		Class *omBase = t.NewClass("OMBase");
		Class *om = t.NewClass("OM", {omBase});
		Class *cm = t.NewClass("CM");
		Class *am = t.NewClass("AM");
		for (Class *k : {base, leaf, omBase, om, cm, am}) t.Def(k, "m");
		t.SetClassMixins(leaf, {cm});
		t.SetClassMixins(base, {am});
		Object *o = t.NewObject("o", leaf);
		t.SetObjectMixins(o, {om});
		return o;
	    },
	    "OM.m OMBase.m CM.m AM.m Leaf.m Base.m", "Base object"},
    };

    for (const OrderCase &c : cases) {
	SCOPED_TRACE(c.label);
	Fresh();
	Object *o = c.build(*this);
	// With flags 0 visibility plays no part, so the result depends on order alone.
	EXPECT_EQ(Chain(o, "m", 0), c.chain);
	EXPECT_EQ(Ancestry(o->selfClass), c.ancestry);
    }
}

/* ---- Visibility ------------------------------------------------------------ */

/*
 * Which implementations a public call and a call through my gather. Leaf's
 * superclass is Base; o is a Leaf. "object.unknown" is the fallback: the
 * public caller may not call m at all.
 */
struct VisibilityCase {
    const char *label;
    // Base and Leaf arrive already linked but without methods; the case adds the records that
    // decide visibility and returns the object to call.
    std::function<Object *(Chains &, Class *base, Class *leaf)> build;
    const char *publicChain;
    const char *privateChain;
};

TEST_F(Chains, PublicCallsSeeOnlyPathsWhoseMostSpecificMethodIsExported)
{
    const int PUB = METHOD_PUBLIC;
    // This bit does not export a method by itself: LOCAL alone is unexported, PUB | LOCAL is
    // exported.
    const int LOCAL = METHOD_LOCAL_PRIVATE;
    const VisibilityCase cases[] = {
	{"unexported override hides the exported base method",
	    [](Chains &t, Class *base, Class *leaf) {
		// The first record met on a path decides for the whole path. Leaf's unexported m comes
		// before Base's exported one, so a public call finds nothing and falls back to unknown.
		t.Def(leaf, "m", 0);
		t.Def(base, "m", PUB);
		return t.NewObject("o", leaf);
	    },
	    "object.unknown", "Leaf.m Base.m"},
	{"exported override admits an unexported base method",
	    [](Chains &t, Class *base, Class *leaf) {
		t.Def(leaf, "m", PUB);
		t.Def(base, "m", 0);
		return t.NewObject("o", leaf);
	    },
	    "Leaf.m Base.m", "Leaf.m Base.m"},
	{"own unexported method hides every class method",
	    [](Chains &t, Class *base, Class *leaf) {
		t.Def(leaf, "m", PUB);
		t.Def(base, "m", PUB);
		Object *o = t.NewObject("o", leaf);
		t.DefOwn(o, "m", 0);
		return o;
	    },
	    "object.unknown", "o.m Leaf.m Base.m"},
	{"own exported method settles every path",
	    [](Chains &t, Class *, Class *leaf) {
		// The object's own record is consulted before any path is gathered, so its export also
		// admits the unexported methods of Mix and Leaf. It does not change the order: Mix.m still
		// comes before o.m.
		Class *mix = t.NewClass("Mix");
		t.Def(mix, "m", 0);
		t.Def(leaf, "m", 0);
		Object *o = t.NewObject("o", leaf);
		t.SetObjectMixins(o, {mix});
		t.DefOwn(o, "m", PUB);
		return o;
	    },
	    "Mix.m o.m Leaf.m", "Mix.m o.m Leaf.m"},
	{"export placeholder on the object never runs",
	    [](Chains &t, Class *, Class *leaf) {
		t.Def(leaf, "m", 0);
		Object *o = t.NewObject("o", leaf);
		// A null method type makes a record that carries visibility but no implementation. It
		// exports m for the object, yet contributes no entry of its own.
		Tcl_NewMethod(t.interp, ToHandle(o), t.Name("m"), PUB, nullptr,
			nullptr);
		return o;
	    },
	    "Leaf.m", "Leaf.m"},
	{"exported placeholder on the class decides but never runs",
	    [](Chains &t, Class *base, Class *leaf) {
		// Leaf's placeholder is the first record on the path and exports it, so Base.m is admitted
		// despite being unexported itself.
		Tcl_NewClassMethod(t.interp, ToHandle(leaf), t.Name("m"), PUB,
			nullptr, nullptr);
		t.Def(base, "m", 0);
		return t.NewObject("o", leaf);
	    },
	    "Base.m", "Base.m"},
	{"unexported placeholder on the class hides the base method",
	    [](Chains &t, Class *base, Class *leaf) {
		Tcl_NewClassMethod(t.interp, ToHandle(leaf), t.Name("m"), 0,
			nullptr, nullptr);
		t.Def(base, "m", PUB);
		return t.NewObject("o", leaf);
	    },
	    "object.unknown", "Base.m"},
	{"each mixin path decides for itself",
	    [](Chains &t, Class *, Class *leaf) {
		// Mix's unexported m closes its own path, including the exported MixBase.m behind it.
		// Other and Leaf start undecided and are judged by their own records.
		Class *mixBase = t.NewClass("MixBase");
		Class *mix = t.NewClass("Mix", {mixBase});
		Class *other = t.NewClass("Other");
		t.Def(mix, "m", 0);
		t.Def(mixBase, "m", PUB);
		t.Def(other, "m", PUB);
		t.Def(leaf, "m", PUB);
		Object *o = t.NewObject("o", leaf);
		t.SetObjectMixins(o, {mix, other});
		return o;
	    },
	    "Other.m Leaf.m", "Mix.m MixBase.m Other.m Leaf.m"},
	{"sibling superclass paths decide separately",
	    [](Chains &t, Class *base, Class *) {
		// Both has no m, so nothing is decided before the walk splits. The route through Left is
		// hidden, the one through Right is exported, and Base.m is admitted by the second although
		// the first rejected it.
		Class *left = t.NewClass("Left", {base});
		Class *right = t.NewClass("Right", {base});
		Class *both = t.NewClass("Both", {left, right});
		t.Def(left, "m", 0);
		t.Def(right, "m", PUB);
		t.Def(base, "m", 0);
		return t.NewObject("o", both);
	    },
	    "Right.m Base.m", "Left.m Right.m Base.m"},
	{"local-private method of the object's own class is taken",
	    [](Chains &t, Class *base, Class *leaf) {
		t.Def(leaf, "m", PUB | LOCAL);
		t.Def(base, "m", 0);
		return t.NewObject("o", leaf);
	    },
	    "Leaf.m Base.m", "Leaf.m Base.m"},
	{"local-private method of a superclass is left out",
	    [](Chains &t, Class *base, Class *leaf) {
		t.Def(leaf, "m", PUB);
		// Base is not the object's own class, so its local-private method is skipped even for a
		// call through my, where visibility would not stop it.
		t.Def(base, "m", PUB | LOCAL);
		return t.NewObject("o", leaf);
	    },
	    "Leaf.m", "Leaf.m"},
	{"left-out local-private method still decides visibility",
	    [](Chains &t, Class *base, Class *leaf) {
		t.Def(leaf, "m", LOCAL);
		t.Def(base, "m", PUB);
		// The object belongs to Sub, which makes Leaf a superclass and its local-private m
		// ineligible. The record still marks the path unexported, so the public call loses Base.m
		// as well, while the private one keeps it.
		Object *o = t.NewObject("o", t.NewClass("Sub", {leaf}));
		return o;
	    },
	    "object.unknown", "Base.m"},
	{"local-private per-object method is always taken",
	    [](Chains &t, Class *, Class *leaf) {
		t.Def(leaf, "m", PUB);
		Object *o = t.NewObject("o", leaf);
		t.DefOwn(o, "m", PUB | LOCAL);
		return o;
	    },
	    "o.m Leaf.m", "o.m Leaf.m"},
    };

    for (const VisibilityCase &c : cases) {
	SCOPED_TRACE(c.label);
	Fresh();
	Class *base = NewClass("Base");
	Class *leaf = NewClass("Leaf", {base});
	Object *o = c.build(*this, base, leaf);
	EXPECT_EQ(Chain(o, "m", CTX_PUBLIC_ONLY), c.publicChain);
	EXPECT_EQ(Chain(o, "m", 0), c.privateChain);
    }
}

/* ---- Filters ---------------------------------------------------------------- */

struct FilterCase {
    const char *label;
    // Leaf already has an exported m when the builder runs, so each expected chain ends in Leaf.m
    // and what stands before it is the filters' contribution.
    std::function<Object *(Chains &, Class *base, Class *leaf)> build;
    const char *chain;		/* Of a public call of m. */
};

TEST_F(Chains, FiltersAreGatheredOncePerSourceWithTheirDeclarer)
{
    const FilterCase cases[] = {
	{"a name declared by two classes counts once, for the first",
	    [](Chains &t, Class *base, Class *leaf) {
		// The filters here are unexported, yet they appear in a public call's chain: visibility is
		// not applied when filter implementations are gathered. Base.f also carries <Leaf>,
		// because the declarer belongs to the name being gathered, not to the implementing class.
		t.Def(leaf, "f", 0);
		t.Def(base, "f", 0);
		t.SetClassFilters(leaf, {"f"});
		t.SetClassFilters(base, {"f"});
		return t.NewObject("o", leaf);
	    },
	    "Leaf.f<Leaf> Base.f<Leaf> Leaf.m"},
	{"a name met again further up is not gathered again",
	    [](Chains &t, Class *base, Class *leaf) {
		// Leaf's list is read before Base's, so f is already done when Base names it again. Only g
		// is new there, and it is recorded as declared by Base.
		t.Def(leaf, "f", 0);
		t.Def(leaf, "g", 0);
		t.SetClassFilters(leaf, {"f"});
		t.SetClassFilters(base, {"g", "f"});
		return t.NewObject("o", leaf);
	    },
	    "Leaf.f<Leaf> Leaf.g<Base> Leaf.m"},
	{"object list and class list: once each, first declarer kept",
	    [](Chains &t, Class *, Class *leaf) {
		t.Def(leaf, "f", 0);
		t.Def(leaf, "g", 0);
		t.SetClassFilters(leaf, {"f"});
		Object *o = t.NewObject("o", leaf);
		// The object's list first gives f, g. The class list then gathers f once more, which moves
		// its entry behind g but keeps the first declarer. Empty brackets stand for a filter
		// declared by the object.
		t.SetObjectFilters(o, {"f", "g"});
		return o;
	    },
	    "Leaf.g<> Leaf.f<> Leaf.m"},
	{"a filter that is also the called method stands twice",
	    [](Chains &t, Class *, Class *leaf) {
		// Entries count as repeats only if they agree on being a filter. The filter entry for m
		// and the ordinary one are therefore kept apart, and neither moves the other.
		t.SetClassFilters(leaf, {"m"});
		return t.NewObject("o", leaf);
	    },
	    "Leaf.m<Leaf> Leaf.m"},
	{"filters of an object mixin and its superclass count",
	    [](Chains &t, Class *, Class *leaf) {
		Class *omBase = t.NewClass("OMBase");
		Class *om = t.NewClass("OM", {omBase});
		t.Def(leaf, "f", 0);
		t.Def(leaf, "g", 0);
		t.SetClassFilters(omBase, {"f"});
		t.SetClassFilters(om, {"g"});
		Object *o = t.NewObject("o", leaf);
		t.SetObjectMixins(o, {om});
		return o;
	    },
	    "Leaf.g<OM> Leaf.f<OMBase> Leaf.m"},
	{"filters of a class mixed into the class do not",
	    [](Chains &t, Class *, Class *leaf) {
		Class *cm = t.NewClass("CM");
		t.Def(leaf, "f", 0);
		t.SetClassFilters(cm, {"f"});
		t.SetClassMixins(leaf, {cm});
		return t.NewObject("o", leaf);
	    },
	    "Leaf.m"},
	{"a filter name nothing implements adds nothing",
	    [](Chains &t, Class *, Class *leaf) {
		// The unknown fallback applies to the called method only; a filter name without an
		// implementation is passed over silently.
		t.SetClassFilters(leaf, {"nothing"});
		return t.NewObject("o", leaf);
	    },
	    "Leaf.m"},
	{"filters are gathered through mixins and the own method too",
	    [](Chains &t, Class *base, Class *leaf) {
		// Only Base declares f, but its name is looked up like a method call on the object: mixin,
		// own method, then class path. All three entries therefore carry Base as declarer.
		Class *mix = t.NewClass("Mix");
		t.Def(mix, "f", 0);
		t.Def(base, "f", 0);
		t.SetClassFilters(base, {"f"});
		Object *o = t.NewObject("o", leaf);
		t.SetObjectMixins(o, {mix});
		t.DefOwn(o, "f", 0);
		return o;
	    },
	    "Mix.f<Base> o.f<Base> Base.f<Base> Leaf.m"},
    };

    for (const FilterCase &c : cases) {
	SCOPED_TRACE(c.label);
	Fresh();
	Class *base = NewClass("Base");
	Class *leaf = NewClass("Leaf", {base});
	Def(leaf, "m");
	Object *o = c.build(*this, base, leaf);
	EXPECT_EQ(Chain(o, "m", CTX_PUBLIC_ONLY), c.chain);
    }
}

TEST_F(Chains, InsideItsFilterAnObjectGetsUncachedChainsWithoutFilters)
{
    graph::WorkedExample w = MakeWorkedExample();
    Tcl_Obj *m = Name("m");

    // This call leaves its chain in two places, held by the name m and stored in the object's
    // public cache. Using the same m again below gives the build every chance to pick up the old
    // chain.
    ASSERT_EQ(CallPublic(w.o, m), TCL_OK) << Result();
    ObjectContext *cached = HeldContext(m);
    ASSERT_NE(cached, nullptr);
    ASSERT_EQ(CacheEntry(ChainCache(w.o->publicChainCache), "m"), cached);

    // Setting the flag by hand stands in for a running filter. It is cleared again below, after
    // inner has been released at the end of its scope, so the cache checks also cover that
    // release.
    w.o->flags |= OBJ_IN_FILTER;
    {
	CtxRef inner(Build(w.o, m, CTX_PUBLIC_ONLY));
	EXPECT_EQ(Describe(inner.get()), "Mix.m Leaf.m Left.m Right.m Base.m");
	EXPECT_EQ(inner->flags, CTX_PUBLIC_ONLY | CTX_IN_FILTER);
	EXPECT_NE(inner.get(), cached);
    }
    w.o->flags &= ~OBJ_IN_FILTER;

    /* Neither cache was looked at or changed. */
    EXPECT_EQ(HeldContext(m), cached);
    EXPECT_EQ(CacheEntry(ChainCache(w.o->publicChainCache), "m"), cached);
}

/* ---- Unknown fallback ------------------------------------------------------- */

TEST_F(Chains, UnimplementedNameFallsBackToUnknownBehindTheFilters)
{
    graph::WorkedExample w = MakeWorkedExample();
    // Base's unknown is unexported but is still reached by a public call, since the fallback is
    // gathered without regard to visibility. The root class supplies the last entry.
    Def(w.base, "unknown", 0);

    CtxRef first(Build(w.o, Name("nosuch"), CTX_PUBLIC_ONLY));
    ASSERT_TRUE(first);
    EXPECT_EQ(Describe(first.get()), "Left.f<Leaf> Base.unknown object.unknown");
    EXPECT_EQ(first->flags, CTX_PUBLIC_ONLY | CTX_UNKNOWN);
    EXPECT_EQ(first->globalEpoch, -1);
    EXPECT_EQ(CacheEntry(ChainCache(w.o->publicChainCache), "nosuch"), noEntry);

    /* Never stored, never matched: the same request builds again. */
    CtxRef second(Build(w.o, Name("nosuch"), CTX_PUBLIC_ONLY));
    // The first chain is still held, so its memory cannot have been reused and different addresses
    // do prove a second build.
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(Describe(second.get()), Describe(first.get()));
}

TEST_F(Chains, WithoutAnyUnknownMethodNothingCanRun)
{
    Class *leaf = NewClass("Leaf");
    Def(leaf, "f", 0);
    SetClassFilters(leaf, {"f"});
    Object *o = NewObject("o", leaf);
    // The root class supplies the last-resort unknown, so its record has to be removed to get a
    // name with no fallback at all.
    DeleteMethod(&Found()->objectClass->classMethods, "unknown");

    // The filter f does have an implementation, but filters alone do not make a chain: with no
    // method behind them the result is null. The interpreter result also stays empty, leaving the
    // message to the caller.
    EXPECT_EQ(Build(o, Name("nosuch"), CTX_PUBLIC_ONLY), nullptr);
    EXPECT_EQ(Build(o, Name("nosuch"), 0), nullptr);
    EXPECT_EQ(Result(), "");
}

/* ---- Constructors and destructors ------------------------------------------ */

TEST_F(Chains, ConstructorChainsHoldOnlyTheClassPathMostSpecificFirst)
{
    struct Request {
	int flags;
	const char *chain;
    };
    const Request requests[] = {
	{CTX_CONSTRUCTOR, "Leaf.<ctor> Base.<ctor>"},
	{CTX_DESTRUCTOR, "Leaf.<dtor> Base.<dtor>"},
    };
    Class *base = NewClass("Base");
    Class *leaf = NewClass("Leaf", {base});
    Class *mix = NewClass("Mix");
    Object *o = NewObject("o", leaf);
    Object *bare = NewObject("bare", NewClass("Bare"));
    // Mix gets a constructor and destructor, and f an implementation in each class, so that mixins
    // and filters would show up in the chains if they were gathered.
    for (Class *clsPtr : {base, leaf, mix}) {
	DefCtor(clsPtr);
	DefDtor(clsPtr);
	Def(clsPtr, "f", 0);
    }
    SetClassFilters(leaf, {"f"});
    SetObjectFilters(o, {"f"});
    SetObjectMixins(o, {mix});
    SetClassMixins(leaf, {mix});

    for (const Request &r : requests) {
	SCOPED_TRACE(r.chain);
	// The method name is null because constructors and destructors are selected by the flag alone.
	// Both kinds are listed from the most specific class upwards.
	CtxRef ctx(BuildObjectContext(Found(), o, nullptr, r.flags, nullptr));
	EXPECT_EQ(Describe(ctx.get()), r.chain);
	EXPECT_EQ(ctx->flags, r.flags);

	/* No constructor anywhere: nothing, and no unknown fallback. */
	EXPECT_EQ(BuildObjectContext(Found(), bare, nullptr, r.flags, nullptr),
		nullptr);
    }
}

/* ---- Growth -------------------------------------------------------------------- */

/*
 * A chain of n entries from a single-inheritance path of n classes that each
 * have a constructor, built after the ancestry is up to date, so that the
 * only allocations are the chain's own.
 */
TEST_F(Chains, FourEntriesStayInPlaceLongerChainsGrowOneEntryAtATime)
{
    REQUIRE_ALLOC_COUNTS();
    struct Growth {
	int entries;
	long allocations;	/* Record, then array, then one growth. */
	bool inPlace;
    };
    // The record has room for four entries, so up to there it is the only allocation. The fifth
    // entry moves the chain to a heap array, and the sixth enlarges that array by one, giving 1, 2
    // and 3 allocations.
    const Growth cases[] = {{3, 1, true}, {4, 1, true}, {5, 2, false},
	    {6, 3, false}};

    for (const Growth &g : cases) {
	SCOPED_TRACE(g.entries);
	Fresh();
	Class *clsPtr = nullptr;
	std::string expected;
	for (int i = 1; i <= g.entries; i++) {
	    std::string name = "C" + std::to_string(i);
	    clsPtr = clsPtr ? NewClass(name.c_str(), {clsPtr})
		    : NewClass(name.c_str());
	    DefCtor(clsPtr);
	    // Each new class inherits from the previous one, so its constructor goes in front: three
	    // classes give C3, C2, C1.
	    expected = name + ".<ctor>" + (expected.empty() ? "" : " ") + expected;
	}
	Object *o = NewObject("o", clsPtr);
	ComputeAncestry(Found(), clsPtr);

	long before = KsAllocCount();
	CtxRef ctx(BuildObjectContext(Found(), o, nullptr, CTX_CONSTRUCTOR,
		nullptr));
	EXPECT_EQ(KsAllocCount() - before, g.allocations);
	EXPECT_EQ(ctx->chainLength, g.entries);
	// The chain pointer refers to the array inside the record until the chain outgrows it.
	EXPECT_EQ(ctx->chain == ctx->staticChain, g.inPlace);
	EXPECT_EQ(Describe(ctx.get()), expected);
    }
}

/* Moving an entry to the end works the same in the heap array. */
TEST_F(Chains, LongChainsStillMoveRepeatedImplementationsToTheEnd)
{
    Class *a = NewClass("A");
    Class *b = NewClass("B", {a});
    Class *c = NewClass("C", {a});
    Class *d = NewClass("D", {b, c});
    // Giving Mix the superclass A puts A.m in the chain early, as the third entry behind D.f and
    // Mix.m, so it has to be moved later on.
    Class *mix = NewClass("Mix", {a});
    for (Class *k : {a, b, c, d, mix}) {
	Def(k, "m");
    }
    Def(d, "f", 0);
    SetClassFilters(d, {"f"});
    Object *o = NewObject("o", d);
    SetObjectMixins(o, {mix});
    DefOwn(o, "m");

    CtxRef ctx(Build(o, Name("m"), CTX_PUBLIC_ONLY));
    // D.m is the fifth entry and forces the move to the heap. A.m is met again after B.m and once
    // more after C.m, so both moves to the end happen there, closing the gap each time and leaving
    // seven entries.
    EXPECT_EQ(Describe(ctx.get()), "D.f<D> Mix.m o.m D.m B.m C.m A.m");
    EXPECT_NE(ctx->chain, ctx->staticChain);
}

}  // namespace

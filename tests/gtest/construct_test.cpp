/*
 * construct_test.cpp --
 *
 *	Tcl_NewObjectInstance seen from C: the constructor chain and what it is
 *	handed, the interpreter result around it, what a failing constructor,
 *	a constructor that destroys its own object and a name clash leave
 *	behind, and which new objects become classes.
 */

#include "graph.h"

namespace {

using graph::StepNext;
using Construction = graph::Graph;

/* Leaf on Base, each with a constructor and a destructor. */
struct Family {
    Class *base, *leaf;
    Method *leafCtor, *baseCtor;
};

// Leaf's constructor is built with StepNext, so it passes control on to Base's, which ends the
// chain. Tests swap only Base's action, so whatever they inject happens at the innermost step,
// with Leaf's constructor still active around it.
Family
MakeFamily(Construction &t)
{
    Family f;
    f.base = t.NewClass("Base");
    f.leaf = t.NewClass("Leaf", {f.base});
    f.leafCtor = t.DefCtor(f.leaf, StepNext);
    f.baseCtor = t.DefCtor(f.base);
    t.DefDtor(f.leaf);
    return f;
}

/* The words of "::Leaf create o x y": skip 3 leaves x and y. */
struct Words {
    std::vector<Tcl_Obj *> objs;
    // Takes one reference on each word and holds it until the destructor, so the array from objv()
    // stays valid for the whole call and the tests can pass it without further counting.
    explicit Words(std::initializer_list<const char *> words) {
	for (const char *w : words) {
	    objs.push_back(Tcl_NewStringObj(w, -1));
	    Tcl_IncrRefCount(objs.back());
	}
    }
    ~Words() {
	for (Tcl_Obj *o : objs) {
	    Tcl_DecrRefCount(o);
	}
    }
    int objc() const { return (int) objs.size(); }
    Tcl_Obj *const *objv() const { return objs.data(); }
};

// Sorted names of the namespaces under ::kestrum. Taking this before and after a call and
// comparing the two shows whether the call left a namespace behind; sorting keeps the comparison
// independent of hash order.
std::vector<std::string>
Kids(Construction &t)
{
    std::vector<std::string> kids;
    Tcl_Obj *list = Tcl_NewStringObj(
	    t.Eval("lsort [namespace children ::kestrum]").c_str(), -1);
    // The element array belongs to the list value, so a reference is held while it is read. The
    // names are copied into std::string before the release.
    Tcl_IncrRefCount(list);
    int n;
    Tcl_Obj **elems;
    Tcl_ListObjGetElements(nullptr, list, &n, &elems);
    for (int i = 0; i < n; i++) {
	kids.push_back(Tcl_GetString(elems[i]));
    }
    Tcl_DecrRefCount(list);
    return kids;
}

TEST_F(Construction, ConstructorsRunMostSpecificFirstAndLeaveTheResultAlone)
{
    Family f = MakeFamily(*this);
    Words words({"::Leaf", "create", "o", "x", "y"});
    // Overwrites the interpreter result from inside the chain. Without this, finding "before"
    // afterwards would not show that the creating call puts the caller's result back.
    SetAction(f.baseCtor, [](Tcl_Interp *ip, Tcl_ObjectContext, int,
	    Tcl_Obj *const *) {
	Tcl_SetObjResult(ip, Tcl_NewStringObj("constructor result", -1));
	return TCL_OK;
    });

    Tcl_SetResult(interp, const_cast<char *>("before"), TCL_STATIC);
    Tcl_Object made = Tcl_NewObjectInstance(interp, ToHandle(f.leaf), "o",
	    nullptr, words.objc(), words.objv(), 3);
    ASSERT_NE(made, nullptr) << Result();
    EXPECT_EQ(Result(), "before");

    // Read before the object is destroyed, or Leaf's destructor would appear in the log as well.
    EXPECT_EQ(TakeLog(), "Leaf.<ctor> Base.<ctor>");
    Eval("::o destroy");
}

TEST_F(Construction, AConstructorIsHandedTheCreatingWordsAndTheirSkipCount)
{
    Family f = MakeFamily(*this);
    Words words({"::Leaf", "create", "o", "x", "y"});
    Tcl_Object made = Tcl_NewObjectInstance(interp, ToHandle(f.leaf), "o",
	    nullptr, words.objc(), words.objv(), 3);
    ASSERT_NE(made, nullptr) << Result();

    // Stops the test here on a wrong count, since log[0] and log[1] are indexed below.
    ASSERT_EQ(log.size(), 2u);
    for (const graph::CallRecord &r : log) {
	SCOPED_TRACE(r.label);
	EXPECT_EQ(r.object, ToObject(made));
	EXPECT_EQ(r.skip, 3);
	EXPECT_EQ(r.words, (std::vector<std::string>{"::Leaf", "create", "o",
		"x", "y"}));
	EXPECT_NE(r.contextFlags & CTX_CONSTRUCTOR, 0);
	EXPECT_EQ(r.isFilter, 0);
    }
    EXPECT_EQ(log[0].method, f.leafCtor);
    EXPECT_EQ(log[1].method, f.baseCtor);
}

// With a count of -1 the word array may be null. The object and its command are still made; only
// the constructor chain is skipped.
TEST_F(Construction, ANegativeWordCountRunsNoConstructor)
{
    Family f = MakeFamily(*this);
    Tcl_Object made = Tcl_NewObjectInstance(interp, ToHandle(f.leaf), "o",
	    nullptr, -1, nullptr, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(Eval("info commands ::o"), "::o");
}

/*
 * The class's kind is checked by the C entry too: an abstract class makes
 * no instance, with or without constructors, and a singleton class hands
 * back the instance it has without running its constructors again.
 */
TEST_F(Construction, AbstractAndSingletonClassesHoldFromC)
{
    Family f = MakeFamily(*this);
    Words words({"::Leaf", "new"});

    Eval("::kestrum::define ::Base abstract");
    for (int objc : {-1, 2}) {
	Tcl_ResetResult(interp);
	EXPECT_EQ(Tcl_NewObjectInstance(interp, ToHandle(f.base), nullptr,
		nullptr, objc, words.objv(), 2), nullptr);
	EXPECT_EQ(Result(), "class \"::Base\" is abstract");
    }
    EXPECT_EQ(f.base->instances.num, 0);

    Eval("::kestrum::define ::Leaf singleton");
    Tcl_Object first = Tcl_NewObjectInstance(interp, ToHandle(f.leaf),
	    nullptr, nullptr, words.objc(), words.objv(), 2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TakeLog(), "Leaf.<ctor> Base.<ctor>");
    EXPECT_EQ(Tcl_NewObjectInstance(interp, ToHandle(f.leaf), nullptr,
	    nullptr, words.objc(), words.objv(), 2), first);
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(Tcl_NewObjectInstance(interp, ToHandle(f.leaf), "other",
	    nullptr, -1, nullptr, 0), nullptr);
    Tcl_ResetResult(interp);
    EXPECT_EQ(Tcl_CopyObjectInstance(interp, first, "copied", nullptr),
	    nullptr);
    EXPECT_EQ(Result(),
	    "cannot copy the instance of singleton class \"::Leaf\"");
    EXPECT_EQ(f.leaf->instances.num, 1);
}

TEST_F(Construction, AFailingConstructorLeavesItsErrorAndNoObject)
{
    Family f = MakeFamily(*this);
    // The namespace name is copied out while the constructor runs, because after the failure there
    // is no object left to ask.
    std::string nsName;
    SetAction(f.baseCtor, [&](Tcl_Interp *ip, Tcl_ObjectContext ctx, int,
	    Tcl_Obj *const *) {
	nsName = ToObject(Tcl_ObjectContextObject(ctx))->namespacePtr->fullName;
	Tcl_SetObjResult(ip, Tcl_NewStringObj("boom", -1));
	Tcl_SetErrorCode(ip, "TEST", "BOOM", nullptr);
	Tcl_AddErrorInfo(ip, "\n    (in the base constructor)");
	return TCL_ERROR;
    });
    Words words({"::Leaf", "create", "o"});

    Tcl_SetResult(interp, const_cast<char *>("before"), TCL_STATIC);
    EXPECT_EQ(Tcl_NewObjectInstance(interp, ToHandle(f.leaf), "o", nullptr,
	    words.objc(), words.objv(), 3), nullptr);
    // Checked before any Eval, since evaluating a script replaces the interpreter result. The
    // constructor's message has displaced "before", unlike in the successful case, where the old
    // result comes back.
    EXPECT_EQ(Result(), "boom");
    EXPECT_EQ(Eval("set ::errorCode"), "TEST BOOM");
    EXPECT_NE(Eval("set ::errorInfo").find("(in the base constructor)"),
	    std::string::npos);
    // Leaf's destructor runs even though construction never completed, so a destructor must cope
    // with a half-built object.
    EXPECT_EQ(TakeLog(), "Leaf.<ctor> Base.<ctor> Leaf.<dtor>");
    EXPECT_EQ(Eval("info commands ::o"), "");
    EXPECT_EQ(Eval(("namespace exists " + nsName).c_str()), "0");
    EXPECT_EQ(f.leaf->instances.num, 0);
}

/*
 * A constructor that destroys its own object: no freed record is handed
 * back, whether the constructor then succeeds or fails.
 */
TEST_F(Construction, AConstructorThatDestroysItsObjectYieldsNoObject)
{
    struct Outcome {
	int code;
	const char *message;
    };
    const Outcome outcomes[] = {
	{TCL_OK, "object deleted in constructor"},
	{TCL_ERROR, "gave up"},
    };
    for (const Outcome &out : outcomes) {
	SCOPED_TRACE(out.message);
	// Each outcome rebuilds the same class names and counts instances and log entries from
	// nothing, so nothing may carry over from the previous round.
	Fresh();
	Family f = MakeFamily(*this);
	SetAction(f.baseCtor, [&](Tcl_Interp *ip, Tcl_ObjectContext ctx, int,
		Tcl_Obj *const *) {
	    Object *self = ToObject(Tcl_ObjectContextObject(ctx));
	    // Deleting the command destroys the object while two of its constructors are still active.
	    // The record must stay readable until they return, which the next line relies on.
	    Tcl_DeleteCommandFromToken(ip, self->command);
	    EXPECT_EQ(Tcl_ObjectDeleted(ToHandle(self)), 1);
	    // Only the failing case sets a message. For TCL_OK the expected text therefore has to come
	    // from Tcl_NewObjectInstance itself, while for TCL_ERROR the constructor's "gave up" must
	    // survive.
	    if (out.code == TCL_ERROR) {
		Tcl_SetObjResult(ip, Tcl_NewStringObj("gave up", -1));
	    }
	    return out.code;
	});
	Words words({"::Leaf", "create", "o"});

	EXPECT_EQ(Tcl_NewObjectInstance(interp, ToHandle(f.leaf), "o",
		nullptr, words.objc(), words.objv(), 3), nullptr);
	EXPECT_EQ(Result(), out.message);
	EXPECT_EQ(Eval("info commands ::o"), "");
	/* The destructor ran once, when the constructor destroyed it. */
	EXPECT_EQ(TakeLog(), "Leaf.<ctor> Base.<ctor> Leaf.<dtor>");
	EXPECT_EQ(f.leaf->instances.num, 0);
    }
}

TEST_F(Construction, ANameClashLeavesTheOldCommandAndNoNamespace)
{
    Family f = MakeFamily(*this);
    Eval("proc ::taken {} {return original}");
    // Snapshot taken after the classes exist, so that their own namespaces are not mistaken for
    // leftovers of the failed creation.
    std::vector<std::string> before = Kids(*this);
    Words words({"::Leaf", "create", "taken"});

    Tcl_SetResult(interp, const_cast<char *>("before"), TCL_STATIC);
    EXPECT_EQ(Tcl_NewObjectInstance(interp, ToHandle(f.leaf), "taken",
	    nullptr, words.objc(), words.objv(), 3), nullptr);
    EXPECT_EQ(Result(), "can't create object \"taken\": command already "
	    "exists with that name");
    EXPECT_EQ(Eval("taken"), "original");
    EXPECT_EQ(Kids(*this), before);
    /* Destroyed before any constructor ran; its destructor still runs. */
    EXPECT_EQ(TakeLog(), "Leaf.<dtor>");
    EXPECT_EQ(f.leaf->instances.num, 0);
}

/*
 * A name whose namespace part names no namespace, relative or qualified,
 * for a new instance and for a copy: nothing is made, no constructor or
 * destructor runs, no namespace appears and the result is the refusal.
 */
TEST_F(Construction, ANameInNoNamespaceIsRefusedBeforeAnythingIsMade)
{
    Family f = MakeFamily(*this);
    Words words({"::Leaf", "create", "x"});
    Object *source = ToObject(Tcl_NewObjectInstance(interp, ToHandle(f.leaf),
	    "::src", nullptr, -1, nullptr, -1));
    ASSERT_NE(source, nullptr);
    Eval("namespace eval ::n {}");
    std::vector<std::string> before = Kids(*this);
    TakeLog();

    for (const char *name : {"nosuch::o", "::nosuch::o", "n::nosuch::o"}) {
	Tcl_SetResult(interp, const_cast<char *>("before"), TCL_STATIC);
	EXPECT_EQ(Tcl_NewObjectInstance(interp, ToHandle(f.leaf), name,
		"::freshNs", words.objc(), words.objv(), 3), nullptr);
	EXPECT_EQ(Result(), std::string("can't create object \"") + name
		+ "\": unknown namespace");

	Tcl_ResetResult(interp);
	EXPECT_EQ(Tcl_CopyObjectInstance(interp, ToHandle(source), name,
		"::freshNs"), nullptr);
	EXPECT_EQ(Result(), std::string("can't create object \"") + name
		+ "\": unknown namespace");
    }
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(f.leaf->instances.num, 1);
    EXPECT_EQ(Kids(*this), before);
    EXPECT_EQ(Eval("lmap ns {::nosuch ::freshNs ::n::nosuch} "
	    "{namespace exists $ns}"), "0 0 0");
}

/* ---- Classes ------------------------------------------------------------------ */

TEST_F(Construction, InstancesOfAClassOfClassesAreClasses)
{
    Foundation *fPtr = Found();
    Class *meta = NewClass("Meta", {fPtr->classClass});
    Class *mixesMeta = NewClass("MixesMeta");
    // Reaches the class of classes through a mixin alone, without inheriting from it, so both
    // routes are covered.
    SetClassMixins(mixesMeta, {fPtr->classClass});
    Class *plain = NewClass("Plain");

    struct Case {
	const char *label;
	Class *cls;
	bool isClass;
    };
    const Case cases[] = {
	{"class of classes", fPtr->classClass, true},
	{"its subclass", meta, true},
	{"a class mixing it in", mixesMeta, true},
	{"an ordinary class", plain, false},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.label);
	// No name is passed, so the cases need no distinct ones, and -1 keeps constructors out of the
	// picture.
	Object *o = ToObject(Tcl_NewObjectInstance(interp, ToHandle(c.cls),
		nullptr, nullptr, -1, nullptr, 0));
	ASSERT_NE(o, nullptr);
	EXPECT_EQ(o->selfClass, c.cls);
	EXPECT_EQ(o->classPtr != nullptr, c.isClass);
	bool listed = false;
	for (int i = 0; i < c.cls->instances.num; i++) {
	    listed |= c.cls->instances.list[i] == o;
	}
	EXPECT_TRUE(listed);
	if (c.isClass) {
	    // A new class starts with one superclass, the root object class. The assertion also guards
	    // the read of list[0].
	    ASSERT_EQ(o->classPtr->superclasses.num, 1);
	    EXPECT_EQ(o->classPtr->superclasses.list[0], fPtr->objectClass);
	    // Counts matches instead of stopping at the first: a class linked twice would give 2 and
	    // fail, where a plain found flag would pass.
	    int asSubclass = 0;
	    for (int i = 0; i < fPtr->objectClass->subclasses.num; i++) {
		asSubclass += fPtr->objectClass->subclasses.list[i] == o->classPtr;
	    }
	    EXPECT_EQ(asSubclass, 1);
	}
    }
}

/*
 * A class with properties and no constructor: the C interface takes the
 * words after the skip count as option pairs, as create does, keeps the
 * interpreter result when they pass, and destroys the object with the
 * pair's error when one fails. Without constructors (negative objc) only
 * the defaults are stored.
 */
TEST_F(Construction, PropertyOptionsThroughTheCInterface)
{
    Eval("::kestrum::class create Opt {"
	    "property size -default 1 -type integer; property tag}");
    Class *opt = ToObject(Tcl_GetObjectFromObj(interp,
	    Tcl_NewStringObj("::Opt", -1)))->classPtr;
    ASSERT_NE(opt, nullptr);

    Words good({"::Opt", "create", "o", "-tag", "t", "-size", "5"});
    Tcl_SetResult(interp, const_cast<char *>("before"), TCL_STATIC);
    ASSERT_NE(Tcl_NewObjectInstance(interp, ToHandle(opt), "o", nullptr,
	    good.objc(), good.objv(), 3), nullptr) << Result();
    EXPECT_EQ(Result(), "before");
    EXPECT_EQ(Eval("::o configure"), "-size 5 -tag t");

    Words bad({"::Opt", "create", "p", "-size", "big"});
    EXPECT_EQ(Tcl_NewObjectInstance(interp, ToHandle(opt), "p", nullptr,
	    bad.objc(), bad.objv(), 3), nullptr);
    EXPECT_EQ(Result(), "expected integer but got \"big\" for property "
	    "\"-size\"");
    EXPECT_EQ(Eval("info commands ::p"), "");

    ASSERT_NE(Tcl_NewObjectInstance(interp, ToHandle(opt), "q", nullptr, -1,
	    nullptr, -1), nullptr);
    EXPECT_EQ(Eval("::q configure"), "-size 1");
    Eval("::o destroy; ::q destroy");
}

}  // namespace

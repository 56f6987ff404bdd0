/*
 * graph.h --
 *
 *	Test-only interface for building class graphs straight on the records
 *	(superclasses, mixins and filters set the way the definition commands
 *	will, pins and membership lists included) and a method type that
 *	records every call it receives, so that tests can compare the chain a
 *	call gathered, and what each implementation was handed, with the rules.
 */

#ifndef KESTRUM_TEST_GRAPH_H
#define KESTRUM_TEST_GRAPH_H

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>
#include "fixture.h"

namespace graph {

/* What one implementation saw when it was called. */
struct CallRecord {
    std::string label;		/* The probe's label ("Leaf.m"). */
    ObjectContext *context;	/* The context handed to the call. */
    Object *object;		/* Tcl_ObjectContextObject. */
    Method *method;		/* Tcl_ObjectContextMethod. */
    int skip;			/* Tcl_ObjectContextSkippedArgs. */
    int isFilter;		/* Tcl_ObjectContextIsFiltering. */
    int index;			/* Position in the chain. */
    int contextFlags;		/* CTX_* bits of the context. */
    bool objectInFilter;	/* OBJ_IN_FILTER while the call ran. */
    std::vector<std::string> words;	/* The whole objv. */
};

class Graph;

/*
 * The client data of a probe method. The action, when set, replaces the
 * default behaviour (set the result to the label and return TCL_OK).
 */
struct Probe {
    using Action = std::function<int(Tcl_Interp *, Tcl_ObjectContext, int,
	    Tcl_Obj *const *)>;

    std::string label;
    std::vector<CallRecord> *log;
    Action action;
    int deletions = 0;		/* Calls of the type's deleteProc. */
};

int ProbeCall(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv);
void ProbeDelete(ClientData clientData);

inline const Tcl_MethodType probeType = {
    1, "test probe", ProbeCall, ProbeDelete, nullptr
};

inline int
ProbeCall(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Probe *probe = static_cast<Probe *>(clientData);
    ObjectContext *ctxPtr = ToContext(context);
    CallRecord record;

    record.label = probe->label;
    record.context = ctxPtr;
    record.object = ToObject(Tcl_ObjectContextObject(context));
    record.method = ToMethod(Tcl_ObjectContextMethod(context));
    record.skip = Tcl_ObjectContextSkippedArgs(context);
    record.isFilter = Tcl_ObjectContextIsFiltering(context);
    record.index = ctxPtr->index;
    record.contextFlags = ctxPtr->flags;
    record.objectInFilter = (record.object->flags & OBJ_IN_FILTER) != 0;
    for (int i = 0; i < objc; i++) {
	record.words.push_back(Tcl_GetString(objv[i]));
    }
    probe->log->push_back(record);
    if (probe->action) {
	return probe->action(interp, context, objc, objv);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(probe->label.c_str(), -1));
    return TCL_OK;
}

inline void
ProbeDelete(
    ClientData clientData)
{
    static_cast<Probe *>(clientData)->deletions++;
}

/*
 * Runs the next entry of a running chain the way [next] does, and puts the
 * position back afterwards.
 */
inline int
StepNext(
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    ObjectContext *ctxPtr = ToContext(context);
    int saved = ctxPtr->index;

    if (saved + 1 >= ctxPtr->chainLength) {
	return TCL_OK;
    }
    ctxPtr->index = saved + 1;
    int result = RunObjectContext(interp, ctxPtr, objc, objv);
    ctxPtr->index = saved;
    return result;
}

/* A context reference that is released when it goes out of scope. */
class CtxRef {
public:
    explicit CtxRef(ObjectContext *ctxPtr) : ctxPtr_(ctxPtr) {}
    ~CtxRef() { if (ctxPtr_) ReleaseObjectContext(ctxPtr_); }
    CtxRef(const CtxRef &) = delete;
    CtxRef &operator=(const CtxRef &) = delete;
    ObjectContext *get() const { return ctxPtr_; }
    ObjectContext *operator->() const { return ctxPtr_; }
    explicit operator bool() const { return ctxPtr_ != nullptr; }
private:
    ObjectContext *ctxPtr_;
};

/*
 * The worked example of call-chain gathering: Base; Left and Right on Base;
 * Leaf on Left and Right; Mix alone. All five define an exported m; Leaf
 * declares the filter f, which only Left implements (unexported, since
 * export plays no part in filters). o is a Leaf with Mix mixed in.
 */
struct WorkedExample {
    Class *base, *left, *right, *leaf, *mix;
    Object *o;
};

/*
 * The fixture: an interpreter with the package, plus the means to make
 * classes, objects and probe methods and to describe chains.
 */
class Graph : public LoadedInterp {
public:
    /* Public, so that tables of cases can build graphs in lambdas. */
    using LoadedInterp::interp;
    using LoadedInterp::Eval;
    using LoadedInterp::Found;

    void TearDown() override {
	names.clear();
	LoadedInterp::TearDown();
	/* probes outlive the interpreter: its teardown calls ProbeDelete. */
    }

    /* Replaces the interpreter with a fresh one, for tables of cases that
     * each want the same class names. */
    void Fresh() {
	names.clear();
	Tcl_DeleteInterp(interp);
	interp = NewLoadedInterp();
    }

    /* A class named ::NAME with the given superclasses (the root class when
     * none are given). */
    Class *NewClass(const char *name, std::initializer_list<Class *> supers = {}) {
	Tcl_Object o = Tcl_NewObjectInstance(interp,
		ToHandle(Found()->classClass), name, nullptr, -1, nullptr, 0);
	EXPECT_NE(o, nullptr) << Tcl_GetStringResult(interp);
	Class *clsPtr = ToObject(o)->classPtr;
	if (supers.size() > 0) {
	    SetSuperclasses(clsPtr, supers);
	}
	return clsPtr;
    }

    Object *NewObject(const char *name, Class *clsPtr) {
	Tcl_Object o = Tcl_NewObjectInstance(interp, ToHandle(clsPtr), name,
		nullptr, -1, nullptr, 0);
	EXPECT_NE(o, nullptr) << Tcl_GetStringResult(interp);
	return ToObject(o);
    }

    /* Replaces a class's superclasses, keeping subclass lists and pins. */
    void SetSuperclasses(Class *clsPtr, std::vector<Class *> supers) {
	for (int i = 0; i < clsPtr->superclasses.num; i++) {
	    SubclassListRemove(clsPtr, clsPtr->superclasses.list[i]);
	}
	UnpinClasses(clsPtr->superclasses);
	clsPtr->superclasses.SetCopy(supers.data(), (int) supers.size());
	PinClasses(clsPtr->superclasses);
	for (Class *superPtr : supers) {
	    SubclassListAdd(clsPtr, superPtr);
	}
	Found()->epoch++;
    }

    /* Replaces a class's class-level mixins, keeping mixin users and pins. */
    void SetClassMixins(Class *clsPtr, std::vector<Class *> mixins) {
	for (int i = 0; i < clsPtr->mixins.num; i++) {
	    MixinUserListRemove(clsPtr, clsPtr->mixins.list[i]);
	}
	UnpinClasses(clsPtr->mixins);
	clsPtr->mixins.SetCopy(mixins.data(), (int) mixins.size());
	PinClasses(clsPtr->mixins);
	for (Class *mixinPtr : mixins) {
	    MixinUserListAdd(clsPtr, mixinPtr);
	}
	Found()->epoch++;
    }

    /* Replaces an object's own mixins, keeping instance lists and pins. */
    void SetObjectMixins(Object *oPtr, std::vector<Class *> mixins) {
	for (int i = 0; i < oPtr->mixins.num; i++) {
	    if (oPtr->mixins.list[i] != oPtr->selfClass) {
		InstanceListRemove(oPtr, oPtr->mixins.list[i]);
	    }
	}
	UnpinClasses(oPtr->mixins);
	oPtr->mixins.SetCopy(mixins.data(), (int) mixins.size());
	PinClasses(oPtr->mixins);
	for (Class *mixinPtr : mixins) {
	    if (mixinPtr != oPtr->selfClass) {
		InstanceListAdd(oPtr, mixinPtr);
	    }
	}
	oPtr->epoch++;
    }

    static void SetFilterList(CountedArray<Tcl_Obj *> &filters,
	    std::initializer_list<const char *> names) {
	for (int i = 0; i < filters.num; i++) {
	    Tcl_DecrRefCount(filters.list[i]);
	}
	std::vector<Tcl_Obj *> objs;
	for (const char *name : names) {
	    Tcl_Obj *objPtr = Tcl_NewStringObj(name, -1);
	    Tcl_IncrRefCount(objPtr);
	    objs.push_back(objPtr);
	}
	filters.SetCopy(objs.data(), (int) objs.size());
    }
    void SetClassFilters(Class *clsPtr, std::initializer_list<const char *> names) {
	SetFilterList(clsPtr->filters, names);
	Found()->epoch++;
    }
    void SetObjectFilters(Object *oPtr, std::initializer_list<const char *> names) {
	SetFilterList(ObjectExtrasFor(oPtr)->filters, names);
	oPtr->epoch++;
    }

    Probe *NewProbe(const std::string &label, Probe::Action action) {
	probes.push_back(std::make_unique<Probe>());
	Probe *probe = probes.back().get();
	probe->label = label;
	probe->log = &log;
	probe->action = std::move(action);
	return probe;
    }

    /* A class method of probe type, labelled "Class.name". */
    Method *Def(Class *clsPtr, const char *name, int flags = METHOD_PUBLIC,
	    Probe::Action action = nullptr) {
	Probe *probe = NewProbe(ShortName(clsPtr->thisObject) + "." + name,
		std::move(action));
	return ToMethod(Tcl_NewClassMethod(interp, ToHandle(clsPtr), Name(name),
		flags, &probeType, probe));
    }

    /* A per-object method of probe type, labelled "object.name". */
    Method *DefOwn(Object *oPtr, const char *name, int flags = METHOD_PUBLIC,
	    Probe::Action action = nullptr) {
	Probe *probe = NewProbe(ShortName(oPtr) + "." + name,
		std::move(action));
	return ToMethod(Tcl_NewMethod(interp, ToHandle(oPtr), Name(name), flags,
		&probeType, probe));
    }

    /* A constructor (or destructor) of probe type, labelled "Class.<ctor>". */
    Method *DefCtor(Class *clsPtr, Probe::Action action = nullptr) {
	Probe *probe = NewProbe(ShortName(clsPtr->thisObject) + ".<ctor>",
		std::move(action));
	Method *mPtr = ToMethod(Tcl_NewClassMethod(interp, ToHandle(clsPtr),
		nullptr, 0, &probeType, probe));
	ReleaseMethod(clsPtr->constructor);
	clsPtr->constructor = mPtr;
	return mPtr;
    }
    Method *DefDtor(Class *clsPtr, Probe::Action action = nullptr) {
	Probe *probe = NewProbe(ShortName(clsPtr->thisObject) + ".<dtor>",
		std::move(action));
	Method *mPtr = ToMethod(Tcl_NewClassMethod(interp, ToHandle(clsPtr),
		nullptr, 0, &probeType, probe));
	ReleaseMethod(clsPtr->destructor);
	clsPtr->destructor = mPtr;
	return mPtr;
    }

    /* The method a class gives its instances under a name, or null. */
    Method *Find(Class *clsPtr, const char *name) {
	Tcl_HashEntry *hPtr = Tcl_FindHashEntry(&clsPtr->classMethods,
		reinterpret_cast<char *>(Name(name)));
	return hPtr ? static_cast<Method *>(Tcl_GetHashValue(hPtr)) : nullptr;
    }

    /* Gives a probe method another behaviour. */
    static void SetAction(Method *mPtr, Probe::Action action) {
	static_cast<Probe *>(mPtr->clientData)->action = std::move(action);
    }
    static Probe *ProbeOf(Method *mPtr) {
	return static_cast<Probe *>(mPtr->clientData);
    }

    /* Takes a method out of its table and releases it, as deleting a
     * method definition does. */
    void DeleteMethod(Tcl_HashTable *tablePtr, const char *name) {
	Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
		reinterpret_cast<char *>(Name(name)));
	ASSERT_NE(hPtr, nullptr) << name;
	Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));
	Tcl_DeleteHashEntry(hPtr);
	ReleaseMethod(mPtr);
	Found()->epoch++;
    }

    /* A fresh name value, held by the fixture until the test ends. */
    Tcl_Obj *Name(const char *text) {
	names.push_back(std::make_unique<ObjRef>(Tcl_NewStringObj(text, -1)));
	return names.back()->get();
    }

    /* The last component of an object's command name ("Leaf", "object"). */
    std::string ShortName(Object *oPtr) {
	std::string full = Tcl_GetString(GetObjectNameObj(interp, oPtr));
	size_t pos = full.rfind("::");
	return pos == std::string::npos ? full : full.substr(pos + 2);
    }

    /* How an entry's method is shown: the probe's label, else
     * "Declarer.name" for the package's own methods. */
    std::string MethodLabel(Method *mPtr) {
	ClientData cd;
	if (Tcl_MethodIsType(ToHandle(mPtr), &probeType, &cd)) {
	    return static_cast<Probe *>(cd)->label;
	}
	std::string owner = mPtr->declaringClass
		? ShortName(mPtr->declaringClass->thisObject)
		: mPtr->declaringObject ? ShortName(mPtr->declaringObject) : "?";
	return owner + "." + (mPtr->name ? Tcl_GetString(mPtr->name) : "?");
    }

    /*
     * A chain as text, entries separated by blanks. A filter entry shows its
     * declarer in angle brackets (empty for the object's own filter list);
     * a non-filter entry that carries a declarer is shown with "!" and it,
     * so a wrong declarer can never pass unnoticed.
     */
    std::string Describe(const ObjectContext *ctxPtr) {
	if (ctxPtr == nullptr) {
	    return "(none)";
	}
	std::string text;
	for (int i = 0; i < ctxPtr->chainLength; i++) {
	    const ChainEntry &entry = ctxPtr->chain[i];
	    if (i > 0) {
		text += " ";
	    }
	    text += MethodLabel(entry.method);
	    std::string declarer = entry.filterDeclarer
		    ? ShortName(entry.filterDeclarer->thisObject) : "";
	    if (entry.isFilter) {
		text += "<" + declarer + ">";
	    } else if (entry.filterDeclarer) {
		text += "!" + declarer;
	    }
	}
	return text;
    }

    /* Builds a chain as the public command (CTX_PUBLIC_ONLY) or my (0)
     * would, with the matching cache table. */
    ObjectContext *Build(Object *oPtr, Tcl_Obj *nameObj, int flags) {
	Tcl_HashTable *cachePtr = (flags & CTX_PUBLIC_ONLY)
		? ChainCache(oPtr->publicChainCache) : ChainCache(oPtr->privateChainCache);
	return BuildObjectContext(Found(), oPtr, nameObj,
		flags | (oPtr->flags & OBJ_IN_FILTER), cachePtr);
    }
    std::string Chain(Object *oPtr, const char *name, int flags) {
	CtxRef ctx(Build(oPtr, Name(name), flags));
	return Describe(ctx.get());
    }

    /* The value of a chain cache entry, or a marker when there is none. */
    static ObjectContext *const noEntry;
    ObjectContext *CacheEntry(Tcl_HashTable *tablePtr, const char *name) {
	Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
		reinterpret_cast<char *>(Name(name)));
	return hPtr ? static_cast<ObjectContext *>(Tcl_GetHashValue(hPtr))
		: noEntry;
    }

    /* The context a method-name value holds, or null. */
    static ObjectContext *HeldContext(Tcl_Obj *nameObj) {
	return nameObj->typePtr == &methodNameType
		? static_cast<ObjectContext *>(
			nameObj->internalRep.twoPtrValue.ptr1)
		: nullptr;
    }

    /* Evaluates the words as a command; every word is held for the call. */
    int Invoke(std::vector<Tcl_Obj *> words) {
	for (Tcl_Obj *w : words) {
	    Tcl_IncrRefCount(w);
	}
	int code = Tcl_EvalObjv(interp, (int) words.size(), words.data(), 0);
	for (Tcl_Obj *w : words) {
	    Tcl_DecrRefCount(w);
	}
	return code;
    }
    Tcl_Obj *PublicCmd(Object *oPtr) {
	return Tcl_DuplicateObj(GetObjectNameObj(interp, oPtr));
    }
    Tcl_Obj *MyCmd(Object *oPtr) {
	return Tcl_ObjPrintf("%s::my", oPtr->namespacePtr->fullName);
    }
    int CallPublic(Object *oPtr, Tcl_Obj *nameObj, std::vector<Tcl_Obj *> args = {}) {
	args.insert(args.begin(), {PublicCmd(oPtr), nameObj});
	return Invoke(args);
    }
    int CallMy(Object *oPtr, Tcl_Obj *nameObj, std::vector<Tcl_Obj *> args = {}) {
	args.insert(args.begin(), {MyCmd(oPtr), nameObj});
	return Invoke(args);
    }

    /* The labels of the calls logged so far, blank-separated; clears the
     * log. */
    std::string TakeLog() {
	std::string text;
	for (const CallRecord &r : log) {
	    text += (text.empty() ? "" : " ") + r.label;
	}
	log.clear();
	return text;
    }

    std::string Result() { return Tcl_GetStringResult(interp); }

    WorkedExample MakeWorkedExample() {
	WorkedExample w;
	w.base = NewClass("Base");
	w.left = NewClass("Left", {w.base});
	w.right = NewClass("Right", {w.base});
	w.leaf = NewClass("Leaf", {w.left, w.right});
	w.mix = NewClass("Mix");
	for (Class *clsPtr : {w.base, w.left, w.right, w.leaf, w.mix}) {
	    Def(clsPtr, "m");
	}
	Def(w.left, "f", 0);
	SetClassFilters(w.leaf, {"f"});
	w.o = NewObject("o", w.leaf);
	SetObjectMixins(w.o, {w.mix});
	return w;
    }

    /* A class's ancestry as short names. */
    std::string Ancestry(Class *clsPtr) {
	std::string text;
	for (int i = 0; i < clsPtr->ancestry.num; i++) {
	    text += (i ? " " : "") + ShortName(clsPtr->ancestry.list[i]->thisObject);
	}
	return text;
    }

    std::vector<CallRecord> log;
    std::deque<std::unique_ptr<Probe>> probes;
    std::vector<std::unique_ptr<ObjRef>> names;
};

inline ObjectContext *const Graph::noEntry =
	reinterpret_cast<ObjectContext *>(static_cast<uintptr_t>(1));

/* Skips a test in builds that do not count allocations (NDEBUG). */
#define REQUIRE_ALLOC_COUNTS() \
    do { \
	if (KsAllocCount() < 0) { \
	    GTEST_SKIP() << "allocations are not counted in this build"; \
	} \
    } while (0)

}  // namespace graph

#endif /* KESTRUM_TEST_GRAPH_H */

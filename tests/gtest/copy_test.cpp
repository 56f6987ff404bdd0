/*
 * copy_test.cpp --
 *
 *	Tcl_CopyObjectInstance driven from C: methods and metadata duplicated
 *	(or left out) by their types' clone procedures, the two refusals that
 *	append to the result, and clone procedures that run scripts which
 *	destroy or change the source, the copy or a class they hang on. Every
 *	value the test types make is counted, so a value deleted twice or
 *	never shows up when the interpreters are gone.
 */

#include <algorithm>
#include "graph.h"

namespace {

/* ------------------------------------------------------------------------
 * Method and metadata types with clone procedures
 * ------------------------------------------------------------------------ */

/* Client data of the test methods, and the test metadata values. */
struct Impl {
    std::string label;
};

int liveImpls = 0;		/* Impls made and not yet deleted. */
Impl sharedImpl = {"shared"};	/* Static; never counted or deleted. */

Impl *
NewImpl(const std::string &label)
{
    liveImpls++;
    return new Impl{label};
}

void
DeleteImpl(
    ClientData clientData)
{
    liveImpls--;
    delete static_cast<Impl *>(clientData);
}

/*
 * A script that the next clone procedure of one kind runs (once) before it
 * answers, as outside code may.
 */
Tcl_Interp *hookInterp = nullptr;
std::string methodHook;
std::string metadataHook;

void
RunHook(
    std::string &hook)
{
    if (hook.empty()) {
	return;
    }
    std::string script;
    script.swap(hook);
    (void) Tcl_EvalEx(hookInterp, script.c_str(), -1, TCL_EVAL_GLOBAL);
}

int
ReturnLabel(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext,
    int,
    Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(
	    static_cast<Impl *>(clientData)->label.c_str(), -1));
    return TCL_OK;
}

/* The copy's data is labelled like the source's with a prime. */
int
CloneMethodData(
    ClientData oldData,
    ClientData *newDataPtr)
{
    std::string label = static_cast<Impl *>(oldData)->label + "'";

    RunHook(methodHook);
    *newDataPtr = NewImpl(label);
    return TCL_OK;
}

int
RefuseMethodData(
    ClientData,
    ClientData *)
{
    RunHook(methodHook);
    return TCL_ERROR;
}

ClientData
CloneValue(
    ClientData value)
{
    std::string label = static_cast<Impl *>(value)->label + "'";

    RunHook(metadataHook);
    return NewImpl(label);
}

ClientData
RefuseValue(
    ClientData)
{
    RunHook(metadataHook);
    return nullptr;
}

const Tcl_MethodType clonedType = {
    1, "cloned", ReturnLabel, DeleteImpl, CloneMethodData
};
const Tcl_MethodType refusingType = {
    1, "refusing", ReturnLabel, DeleteImpl, RefuseMethodData
};
const Tcl_MethodType sharingType = {
    1, "sharing", ReturnLabel, nullptr, nullptr
};
/* Data of its own to release and no way to duplicate it. */
const Tcl_MethodType uncloneableType = {
    KESTRUM_METHOD_TYPE_VERSION, "uncloneable", ReturnLabel, DeleteImpl,
    nullptr
};

const Tcl_ObjectMetadataType clonedMeta = {1, "cloned", DeleteImpl, CloneValue};
const Tcl_ObjectMetadataType refusedMeta = {1, "refused", DeleteImpl, RefuseValue};
const Tcl_ObjectMetadataType uncopiedMeta = {1, "uncopied", DeleteImpl, nullptr};

/* ------------------------------------------------------------------------
 * Fixture
 * ------------------------------------------------------------------------ */

class Copying : public graph::Graph {
protected:
    void SetUp() override {
	Graph::SetUp();
	liveImpls = 0;
	methodHook.clear();
	metadataHook.clear();
    }

    /* Once every interpreter is gone, every value made was deleted once. */
    void TearDown() override {
	Graph::TearDown();
	EXPECT_EQ(liveImpls, 0);
    }

    static ClientData DataFor(const Tcl_MethodType *typePtr,
	    const std::string &label) {
	if (typePtr == nullptr) {
	    return nullptr;
	}
	return (typePtr == &sharingType) ? &sharedImpl : NewImpl(label);
    }
    Method *Own(Object *oPtr, const char *name, int flags,
	    const Tcl_MethodType *typePtr) {
	return ToMethod(Tcl_NewMethod(interp, ToHandle(oPtr), Name(name),
		flags, typePtr, DataFor(typePtr, name)));
    }
    Method *ClassDef(Class *clsPtr, const char *name, int flags,
	    const Tcl_MethodType *typePtr) {
	return ToMethod(Tcl_NewClassMethod(interp, ToHandle(clsPtr),
		name ? Name(name) : nullptr, flags, typePtr,
		DataFor(typePtr, name ? name : "lifecycle")));
    }

    Object *Copy(Object *srcPtr, const char *target,
	    const char *nsName = nullptr) {
	return ToObject(Tcl_CopyObjectInstance(interp, ToHandle(srcPtr),
		target, nsName));
    }

    static Method *Lookup(Tcl_HashTable *tablePtr, const char *name) {
	Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
	Tcl_IncrRefCount(nameObj);
	Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
		reinterpret_cast<char *>(nameObj));
	Tcl_DecrRefCount(nameObj);
	return hPtr ? static_cast<Method *>(Tcl_GetHashValue(hPtr)) : nullptr;
    }
    static std::vector<std::string> Keys(Tcl_HashTable *tablePtr) {
	std::vector<std::string> keys;
	Tcl_HashSearch search;
	for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
		hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	    keys.push_back(Tcl_GetString(reinterpret_cast<Tcl_Obj *>(
		    Tcl_GetHashKey(tablePtr, hPtr))));
	}
	std::sort(keys.begin(), keys.end());
	return keys;
    }
    static std::string LabelOf(ClientData data) {
	return data ? static_cast<Impl *>(data)->label : "<none>";
    }
};

/* ------------------------------------------------------------------------
 * What a copy gets
 * ------------------------------------------------------------------------ */

/*
 * A refusing clone procedure drops its method without failing the copy; a
 * type without one shares the very client data when it has no delete
 * procedure, and is left out when it has one (sharing would release the
 * value twice, which the count in TearDown and the sanitizer build catch);
 * only the public bit is carried over; a placeholder stays a placeholder.
 */
TEST_F(Copying, PerObjectMethodsGoThroughTheirTypes)
{
    Object *o = NewObject("o", Found()->objectClass);
    Method *cloned = Own(o, "cloned", METHOD_PUBLIC, &clonedType);
    Own(o, "refused", METHOD_PUBLIC, &refusingType);
    Method *shared = Own(o, "shared", 0, &sharingType);
    Own(o, "uncloneable", METHOD_PUBLIC, &uncloneableType);
    Own(o, "private", METHOD_PUBLIC | METHOD_LOCAL_PRIVATE, &clonedType);
    Own(o, "placeholder", METHOD_PUBLIC, nullptr);

    Object *c = Copy(o, "::c");
    ASSERT_NE(c, nullptr) << Result();
    EXPECT_EQ(Keys(ObjectMethodsToRead(c)), (std::vector<std::string>{
	    "cloned", "placeholder", "private", "shared"}));

    const struct {
	const char *name;
	const Tcl_MethodType *type;
	int flags;
	std::string label;
    } expected[] = {
	{"cloned", &clonedType, METHOD_PUBLIC, "cloned'"},
	{"shared", &sharingType, 0, "shared"},
	{"private", &clonedType, METHOD_PUBLIC, "private'"},
	{"placeholder", nullptr, METHOD_PUBLIC, "<none>"},
    };
    for (const auto &e : expected) {
	SCOPED_TRACE(e.name);
	Method *mPtr = Lookup(ObjectMethodsToRead(c), e.name);
	ASSERT_NE(mPtr, nullptr);
	EXPECT_EQ(mPtr->type, e.type);
	EXPECT_EQ(mPtr->flags, e.flags);
	EXPECT_EQ(mPtr->declaringObject, c);
	EXPECT_EQ(LabelOf(mPtr->clientData), e.label);
    }
    EXPECT_NE(Lookup(ObjectMethodsToRead(c), "cloned")->clientData, cloned->clientData);
    EXPECT_EQ(Lookup(ObjectMethodsToRead(c), "shared")->clientData, shared->clientData);

    /* Each answers with its own data, also once the source is gone. */
    EXPECT_EQ(Eval("list [::o cloned] [::c cloned]"), "cloned cloned'");
    Eval("::o destroy");
    EXPECT_EQ(Eval("::c cloned"), "cloned'");
    EXPECT_EQ(Eval((std::string(c->namespacePtr->fullName)
	    + "::my shared").c_str()), "shared");
}

TEST_F(Copying, ClassMethodsConstructorAndDestructorGoThroughTheirTypes)
{
    Class *k = NewClass("K");
    ClassDef(k, "cloned", METHOD_PUBLIC, &clonedType);
    ClassDef(k, "refused", METHOD_PUBLIC, &refusingType);
    ClassDef(k, "shared", 0, &sharingType);
    ClassDef(k, "uncloneable", METHOD_PUBLIC, &uncloneableType);
    k->constructor = ClassDef(k, nullptr, 0, &refusingType);
    k->destructor = ClassDef(k, nullptr, 0, &clonedType);

    Object *copy = Copy(k->thisObject, "::K2");
    ASSERT_NE(copy, nullptr) << Result();
    Class *k2 = copy->classPtr;
    ASSERT_NE(k2, nullptr);

    EXPECT_EQ(Keys(&k2->classMethods),
	    (std::vector<std::string>{"cloned", "shared"}));
    EXPECT_EQ(Lookup(&k2->classMethods, "cloned")->declaringClass, k2);
    EXPECT_EQ(LabelOf(Lookup(&k2->classMethods, "cloned")->clientData),
	    "cloned'");
    EXPECT_EQ(k2->constructor, nullptr);
    ASSERT_NE(k2->destructor, nullptr);
    EXPECT_NE(k2->destructor, k->destructor);
    EXPECT_EQ(LabelOf(k2->destructor->clientData), "lifecycle'");

    /* Instances of the copy run without the refused constructor. */
    EXPECT_EQ(Eval("K2 create i; list [i cloned] [i destroy]"), "cloned' {}");
}

/* Values whose type has no clone procedure, or whose clone procedure
 * answers null, are left out; the source keeps its own. */
TEST_F(Copying, MetadataOfTheObjectAndOfTheClassGoesThroughCloneProcedures)
{
    Class *k = NewClass("K");
    Tcl_Object kObj = ToHandle(k->thisObject);
    Tcl_ObjectSetMetadata(kObj, &clonedMeta, NewImpl("object"));
    Tcl_ObjectSetMetadata(kObj, &refusedMeta, NewImpl("object"));
    Tcl_ObjectSetMetadata(kObj, &uncopiedMeta, NewImpl("object"));
    Tcl_ClassSetMetadata(ToHandle(k), &clonedMeta, NewImpl("class"));
    Tcl_ClassSetMetadata(ToHandle(k), &refusedMeta, NewImpl("class"));
    Tcl_ClassSetMetadata(ToHandle(k), &uncopiedMeta, NewImpl("class"));

    Object *copy = Copy(k->thisObject, "::K2");
    ASSERT_NE(copy, nullptr) << Result();
    Tcl_Object cObj = ToHandle(copy);
    Tcl_Class cCls = ToHandle(copy->classPtr);

    EXPECT_EQ(LabelOf(Tcl_ObjectGetMetadata(cObj, &clonedMeta)), "object'");
    EXPECT_EQ(LabelOf(Tcl_ClassGetMetadata(cCls, &clonedMeta)), "class'");
    for (const Tcl_ObjectMetadataType *typePtr : {&refusedMeta, &uncopiedMeta}) {
	SCOPED_TRACE(typePtr->name);
	EXPECT_EQ(Tcl_ObjectGetMetadata(cObj, typePtr), nullptr);
	EXPECT_EQ(Tcl_ClassGetMetadata(cCls, typePtr), nullptr);
	EXPECT_EQ(LabelOf(Tcl_ObjectGetMetadata(kObj, typePtr)), "object");
	EXPECT_EQ(LabelOf(Tcl_ClassGetMetadata(ToHandle(k), typePtr)), "class");
    }
    EXPECT_EQ(liveImpls, 8);
}

/*
 * The two refusals come before anything is made and append to whatever
 * the result held; a namespace name is handed on to the copy.
 */
TEST_F(Copying, RefusalsAppendAndANamespaceNameIsUsed)
{
    Class *k = NewClass("K");
    Object *classClass = Found()->classClass->thisObject;
    const struct {
	Object *source;
	const char *target;
	const char *message;
    } refusals[] = {
	{k->thisObject, nullptr, "must supply a name when copying a class"},
	{classClass, nullptr, "must supply a name when copying a class"},
	{classClass, "::Meta", "may not clone the class of classes"},
    };
    for (const auto &r : refusals) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("earlier; ", -1));
	EXPECT_EQ(Copy(r.source, r.target), nullptr);
	EXPECT_EQ(Result(), std::string("earlier; ") + r.message);
    }
    EXPECT_EQ(Eval("info commands ::Meta"), "");

    Object *o = NewObject("o", k);
    Object *c = Copy(o, nullptr, "::place");
    ASSERT_NE(c, nullptr) << Result();
    EXPECT_STREQ(c->namespacePtr->fullName, "::place");
    EXPECT_EQ(Eval("info commands ::place"), "::place");
}

/* ------------------------------------------------------------------------
 * Clone procedures that run scripts
 * ------------------------------------------------------------------------ */

enum class Hook { Method, Metadata };

/*
 * In each case the first clone procedure of one kind runs a script. A copy
 * whose source or self dies meanwhile is abandoned with a message and
 * leaves no command or namespace behind; a change to the tables being
 * copied does not disturb the copy.
 */
TEST_F(Copying, CloneProceduresThatDestroyOrChangeWhatIsCopied)
{
    const struct {
	const char *what;
	const char *source;
	const char *target;
	Hook hook;
	const char *script;
	bool copied;
	bool sourceLives;
    } cases[] = {
	{"method clone destroys the source", "::o", "::c", Hook::Method,
	    "::o destroy", false, false},
	{"method clone destroys the copy", "::o", "::c", Hook::Method,
	    "::c destroy", false, true},
	{"method clone destroys the class of both", "::o", "::c",
	    Hook::Method, "::K destroy", false, false},
	{"metadata clone destroys the source", "::o", "::c", Hook::Metadata,
	    "::o destroy", false, false},
	{"metadata clone destroys the copy", "::o", "::c", Hook::Metadata,
	    "::c destroy", false, true},
	{"class method clone destroys the source class", "::C", "::C2",
	    Hook::Method, "::C destroy", false, false},
	{"class metadata clone destroys a superclass of both", "::C", "::C2",
	    Hook::Metadata, "::A destroy", false, false},
	{"method clone grows the table being copied", "::o", "::c",
	    Hook::Method, "for {set i 0} {$i < 64} {incr i} "
	    "{::kestrum::define ::o method m$i {} {}}", true, true},
	{"metadata clone replaces the value not yet copied", "::o", "::c",
	    Hook::Metadata, "replace", true, true},
    };

    for (const auto &c : cases) {
	SCOPED_TRACE(c.what);
	Fresh();
	hookInterp = interp;

	/* K with an instance o; C on A. Each has one value of each kind. */
	Class *k = NewClass("K");
	Object *o = NewObject("o", k);
	Own(o, "m", METHOD_PUBLIC, &clonedType);
	Tcl_ObjectSetMetadata(ToHandle(o), &clonedMeta, NewImpl("first"));
	Tcl_ObjectSetMetadata(ToHandle(o), &refusedMeta, NewImpl("second"));
	Class *a = NewClass("A");
	Class *cls = NewClass("C", {a});
	ClassDef(cls, "m", METHOD_PUBLIC, &clonedType);
	Tcl_ClassSetMetadata(ToHandle(cls), &clonedMeta, NewImpl("first"));

	Object *source = (std::string(c.source) == "::o") ? o : cls->thisObject;
	std::string before = Eval("lsort [namespace children ::kestrum]");
	std::string script = c.script;
	if (script == "replace") {
	    /* Runs from the first metadata clone, whichever type that is. */
	    script.clear();
	    Tcl_CreateObjCommand(interp, "replace", [](ClientData cd,
		    Tcl_Interp *, int, Tcl_Obj *const *) {
		Object *oPtr = static_cast<Object *>(cd);
		Tcl_ObjectSetMetadata(ToHandle(oPtr), &clonedMeta,
			NewImpl("replaced"));
		Tcl_ObjectSetMetadata(ToHandle(oPtr), &refusedMeta,
			NewImpl("replaced"));
		return TCL_OK;
	    }, o, nullptr);
	    script = "replace";
	}
	(c.hook == Hook::Method ? methodHook : metadataHook) = script;

	Tcl_ResetResult(interp);
	Object *copy = Copy(source, c.target);

	EXPECT_TRUE(methodHook.empty() && metadataHook.empty());
	if (!c.copied) {
	    EXPECT_EQ(copy, nullptr);
	    EXPECT_EQ(Result(), "object deleted while it was being copied");
	    EXPECT_EQ(Eval((std::string("info commands ") + c.target).c_str()),
		    "");
	    EXPECT_EQ(Eval(("lmap n [namespace children ::kestrum] "
		    "{if {$n in {" + before + "}} continue; set n}").c_str()), "");
	} else {
	    ASSERT_NE(copy, nullptr) << Result();
	    EXPECT_EQ(Keys(ObjectMethodsToRead(copy)), (std::vector<std::string>{"m"}));
	    EXPECT_EQ(Eval("::c m"), "m'");
	    std::string label = LabelOf(Tcl_ObjectGetMetadata(ToHandle(copy),
		    &clonedMeta));
	    EXPECT_TRUE(label == "first'" || label == "replaced'") << label;
	}
	EXPECT_EQ(Eval((std::string("info commands ") + c.source).c_str()),
		c.sourceLives ? c.source : "");
    }
}

}  // namespace

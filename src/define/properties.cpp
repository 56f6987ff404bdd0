/*
 * properties.cpp --
 *
 *	Declared properties: the definition subcommands property and
 *	self.property, the Declarations record they share with variable, and
 *	the property set of an object (its own declarations, then those of its
 *	mixins and classes, the closest winning for a name), sorted by name.
 *	A property's value is the holder's declared variable of that name, so
 *	it reaches methods through the one binding list. Property records
 *	never change once made: a new declaration replaces the record, and
 *	whoever reads one while scripts run holds it.
 */

#include <algorithm>

#include "kestrumInt.h"
#include "define/propertyInt.h"

/* ---- Property records ---------------------------------------------------- */

/*
 * HoldProperty, ReleaseProperty --
 *	Take and drop a hold on a declaration.
 *
 * Side effects:
 *	The last release frees the record and unpins its declarer.
 */

void
HoldProperty(
    Property *propPtr)
{
    propPtr->refCount++;
}

void
ReleaseProperty(
    Property *propPtr)
{
    if (--propPtr->refCount > 0) {
	return;
    }
    Tcl_Obj *objs[] = {propPtr->nameObj, propPtr->optionObj,
	    propPtr->defaultObj, propPtr->typeObj, propPtr->checkObj};

    for (Tcl_Obj *objPtr : objs) {
	if (objPtr != nullptr) {
	    Tcl_DecrRefCount(objPtr);
	}
    }
    UnpinObject(propPtr->declarer);
    KsFree(propPtr);
}

/* Takes a reference to a value for a record's field (NULL stays NULL). */
static Tcl_Obj *
Keep(
    Tcl_Obj *objPtr)
{
    if (objPtr != nullptr) {
	Tcl_IncrRefCount(objPtr);
    }
    return objPtr;
}

/*
 * CopyProperty --
 *	The same declaration made by another declarer (for a copy).
 *
 * Results:
 *	A new record with one hold for the caller.
 */

static Property *
CopyProperty(
    const Property *srcPtr,
    Object *declarerPtr)
{
    Property *propPtr = KsNew<Property>();

    *propPtr = *srcPtr;
    propPtr->refCount = 1;
    propPtr->declarer = declarerPtr;
    PinObject(declarerPtr);
    Keep(propPtr->nameObj);
    Keep(propPtr->optionObj);
    Keep(propPtr->defaultObj);
    Keep(propPtr->typeObj);
    Keep(propPtr->checkObj);
    return propPtr;
}

/* The plain name (borrowed). */
Tcl_Obj *
PropertyName(
    const Property *propPtr)
{
    return propPtr->nameObj;
}

/* ---- Declarations -------------------------------------------------------- */

/*
 * DeclarationsFor --
 *	The declarations record of a class or object.
 *
 * Results:
 *	The record in the slot (borrowed).
 *
 * Side effects:
 *	Makes an empty one when the slot has none.
 */

Declarations *
DeclarationsFor(
    Declarations **slotPtr)
{
    if (*slotPtr == nullptr) {
	*slotPtr = KsNew<Declarations>();
    }
    return *slotPtr;
}

static void
ReleaseProperties(
    CountedArray<Property *> &properties)
{
    for (int i = 0; i < properties.num; i++) {
	ReleaseProperty(properties.list[i]);
    }
    properties.Free();
}

/*
 * FreeDeclarations --
 *	Drops a holder's declarations at its teardown.
 *
 * Side effects:
 *	Releases every list, declaration and cached set; the slot is NULL.
 */

void
FreeDeclarations(
    Declarations **slotPtr)
{
    Declarations *declPtr = *slotPtr;

    if (declPtr == nullptr) {
	return;
    }
    *slotPtr = nullptr;
    SetDeclaredVariables(&declPtr->variables, nullptr);
    ReleaseProperties(declPtr->properties);
    FreePropertySet(&declPtr->ownProperties);
    KsFree(declPtr);
}

/*
 * RebuildDeclaredBindings --
 *	The binding list of a holder: its declared variables in order, then
 *	the names of its properties that are not among them.
 *
 * Side effects:
 *	Replaces *bindingsPtr (NULL when nothing is bound, unless the holder
 *	has private variables: an empty list then).
 */

void
RebuildDeclaredBindings(
    Tcl_Obj **bindingsPtr,
    Declarations *declPtr,
    Tcl_Obj *privateObj,
    Tcl_Obj *commonObj)
{
    if (declPtr == nullptr || declPtr->properties.num == 0) {
	SetDeclaredVariables(bindingsPtr,
		declPtr != nullptr ? declPtr->variables : nullptr);
	SettleDeclaredVariables(bindingsPtr, privateObj, commonObj);
	return;
    }
    Tcl_Obj *listObj = NewDeclaredVariableList(declPtr->variables);
    int numVars;
    Tcl_Obj **vars;

    Tcl_ListObjGetElements(nullptr, listObj, &numVars, &vars);
    for (int i = 0; i < declPtr->properties.num; i++) {
	Tcl_Obj *nameObj = declPtr->properties.list[i]->nameObj;
	bool seen = false;

	for (int j = 0; j < numVars && !seen; j++) {
	    seen = strcmp(TclGetString(vars[j]), TclGetString(nameObj)) == 0;
	}
	if (!seen) {
	    Tcl_ListObjAppendElement(nullptr, listObj, nameObj);
	}
    }
    SetDeclaredVariables(bindingsPtr, listObj);
}

/*
 * CopyDeclarations --
 *	Gives a copy the declarations of its source: the same variable list
 *	and a declaration of its own for each property.
 *
 * Side effects:
 *	Replaces the destination's declarations and binding list.
 */

void
CopyDeclarations(
    Declarations **dstSlotPtr,
    Tcl_Obj **dstBindingsPtr,
    const Declarations *srcPtr,
    Object *declarerPtr,
    Tcl_Obj *privateObj,
    Tcl_Obj *commonObj)
{
    FreeDeclarations(dstSlotPtr);
    if (srcPtr != nullptr) {
	Declarations *declPtr = DeclarationsFor(dstSlotPtr);
	int n = srcPtr->properties.num;

	SetDeclaredVariables(&declPtr->variables, srcPtr->variables);
	if (n > 0) {
	    Property **list = static_cast<Property **>(
		    KsAlloc(sizeof(Property *) * n));

	    for (int i = 0; i < n; i++) {
		list[i] = CopyProperty(srcPtr->properties.list[i],
			declarerPtr);
	    }
	    declPtr->properties.Adopt(list, n);
	}
    }
    RebuildDeclaredBindings(dstBindingsPtr, *dstSlotPtr, privateObj,
	    commonObj);
}

/* The properties a holder declares itself, in order (NULL: none). */
int
DeclaredPropertyCount(
    const Declarations *declPtr)
{
    return declPtr != nullptr ? declPtr->properties.num : 0;
}

const Property *
DeclaredPropertyOf(
    const Declarations *declPtr,
    int i)
{
    return declPtr->properties.list[i];
}

/* ---- Property sets -------------------------------------------------------- */

/*
 * FreePropertySet --
 *	Drops a cached set.
 *
 * Side effects:
 *	Releases the set's holds; the slot is NULL.
 */

void
FreePropertySet(
    PropertySet **slotPtr)
{
    PropertySet *setPtr = *slotPtr;

    if (setPtr == nullptr) {
	return;
    }
    *slotPtr = nullptr;
    ReleaseProperties(setPtr->sorted);
    KsFree(setPtr);
}

/* The members of a set (NULL: none), sorted by name. */
int
PropertyCount(
    const PropertySet *setPtr)
{
    return setPtr != nullptr ? setPtr->sorted.num : 0;
}

Property *
PropertyAt(
    const PropertySet *setPtr,
    int i)
{
    return setPtr->sorted.list[i];
}

/*
 * FindProperty --
 *	A member of a set by its plain name, by binary search.
 *
 * Results:
 *	The property (borrowed from the set), or NULL.
 */

Property *
FindProperty(
    const PropertySet *setPtr,
    const char *name)
{
    if (setPtr == nullptr) {
	return nullptr;
    }
    int low = 0, high = setPtr->sorted.num - 1;

    while (low <= high) {
	int mid = (low + high) / 2;
	int cmp = strcmp(name, TclGetString(setPtr->sorted.list[mid]->nameObj));

	if (cmp == 0) {
	    return setPtr->sorted.list[mid];
	}
	if (cmp < 0) {
	    high = mid - 1;
	} else {
	    low = mid + 1;
	}
    }
    return nullptr;
}

/*
 * The walk that gathers a set: the declarers in the order a call chain
 * meets them, each taken once, the first declaration of a name kept.
 */

struct PropertyWalk {
    GrowableList<Class *> visited;	/* Classes taken so far. */
    GrowableList<Property *> found;	/* First declaration of each name. */
};

static void
TakeDeclarations(
    PropertyWalk *walkPtr,
    const Declarations *declPtr)
{
    for (int i = 0; i < DeclaredPropertyCount(declPtr); i++) {
	Property *propPtr = declPtr->properties.list[i];
	bool seen = false;

	for (int j = 0; j < walkPtr->found.num && !seen; j++) {
	    seen = strcmp(TclGetString(walkPtr->found.list[j]->nameObj),
		    TclGetString(propPtr->nameObj)) == 0;
	}
	if (!seen) {
	    walkPtr->found.Add(propPtr);
	}
    }
}

static void TakeClassPath(Foundation *fPtr, PropertyWalk *walkPtr,
	Class *clsPtr);

/* One class: its mixins (with theirs) before it, as a chain has them. */
static void
TakeClass(
    Foundation *fPtr,
    PropertyWalk *walkPtr,
    Class *clsPtr)
{
    for (int i = 0; i < walkPtr->visited.num; i++) {
	if (walkPtr->visited.list[i] == clsPtr) {
	    return;
	}
    }
    walkPtr->visited.Add(clsPtr);
    for (int i = 0; i < clsPtr->mixins.num; i++) {
	TakeClassPath(fPtr, walkPtr, clsPtr->mixins.list[i]);
    }
    TakeDeclarations(walkPtr, clsPtr->declarations);
}

/* A class and then its ancestors. */
static void
TakeClassPath(
    Foundation *fPtr,
    PropertyWalk *walkPtr,
    Class *clsPtr)
{
    TakeClass(fPtr, walkPtr, clsPtr);
    ComputeAncestry(fPtr, clsPtr);
    for (int i = 0; i < clsPtr->ancestry.num; i++) {
	TakeClass(fPtr, walkPtr, clsPtr->ancestry.list[i]);
    }
}

/*
 * NewPropertySet --
 *	The set of an object with the given own declarations and per-object
 *	mixins, and class.
 *
 * Results:
 *	A new set sorted by name, or NULL when it would be empty.
 */

static PropertySet *
NewPropertySet(
    Foundation *fPtr,
    const Declarations *ownPtr,
    const CountedArray<Class *> &mixins,
    Class *clsPtr)
{
    PropertyWalk walk = {};

    TakeDeclarations(&walk, ownPtr);
    for (int i = 0; i < mixins.num; i++) {
	TakeClassPath(fPtr, &walk, mixins.list[i]);
    }
    if (clsPtr != nullptr) {
	TakeClassPath(fPtr, &walk, clsPtr);
    }
    walk.visited.Free();
    if (walk.found.num == 0) {
	walk.found.Free();
	return nullptr;
    }

    PropertySet *setPtr = KsNew<PropertySet>();
    int n = walk.found.num;
    Property **list = static_cast<Property **>(
	    KsAllocCopy(walk.found.list, sizeof(Property *) * n));

    walk.found.Free();
    std::sort(list, list + n, [](const Property *a, const Property *b) {
	return strcmp(TclGetString(a->nameObj), TclGetString(b->nameObj)) < 0;
    });
    for (int i = 0; i < n; i++) {
	HoldProperty(list[i]);
	if (list[i]->flags & PROP_REQUIRED) {
	    setPtr->flags |= PROP_REQUIRED;
	}
	if (list[i]->defaultObj != nullptr) {
	    setPtr->flags |= PROP_HAS_DEFAULT;
	}
    }
    setPtr->sorted.Adopt(list, n);
    return setPtr;
}

/*
 * CachedSet --
 *	A set kept in a slot and valid at the recorded epochs; made again
 *	when either has moved. An empty set is remembered as a set with no
 *	elements, so the next lookup costs two comparisons.
 */

static PropertySet *
CachedSet(
    PropertySet **slotPtr,
    Foundation *fPtr,
    int objectEpoch,
    const Declarations *ownPtr,
    const CountedArray<Class *> &mixins,
    Class *clsPtr)
{
    PropertySet *setPtr = *slotPtr;

    if (setPtr == nullptr || setPtr->epoch != fPtr->epoch
	    || setPtr->objectEpoch != objectEpoch) {
	FreePropertySet(slotPtr);
	setPtr = NewPropertySet(fPtr, ownPtr, mixins, clsPtr);
	if (setPtr == nullptr) {
	    setPtr = KsNew<PropertySet>();
	}
	setPtr->epoch = fPtr->epoch;
	setPtr->objectEpoch = objectEpoch;
	*slotPtr = setPtr;
    }
    return (setPtr->sorted.num > 0) ? setPtr : nullptr;
}

/*
 * ClassInstanceProperties, ObjectProperties --
 *	The property set of a class's plain instances, and of one object
 *	(its class's, unless it has mixins or properties of its own). Both
 *	are cached and checked against the epochs, so a warm lookup costs two
 *	comparisons. Run no script.
 *
 * Results:
 *	The set (borrowed: valid until the next definition change), or NULL
 *	when there are no properties.
 */

PropertySet *
ClassInstanceProperties(
    Class *clsPtr)
{
    static const CountedArray<Class *> none = {0, nullptr};

    if (clsPtr->flags & CLS_DELETED) {
	return nullptr;
    }
    return CachedSet(&clsPtr->instanceProperties, clsPtr->thisObject->fPtr,
	    0, nullptr, none, clsPtr);
}

PropertySet *
ObjectProperties(
    Object *oPtr)
{
    if (oPtr->flags & OBJ_TORN_DOWN) {
	return nullptr;
    }
    if (oPtr->mixins.num == 0
	    && DeclaredPropertyCount(ObjectDeclarations(oPtr)) == 0) {
	return ClassInstanceProperties(oPtr->selfClass);
    }
    Declarations *declPtr = DeclarationsFor(
	    &ObjectExtrasFor(oPtr)->declarations);

    return CachedSet(&declPtr->ownProperties, oPtr->fPtr, oPtr->epoch,
	    declPtr, oPtr->mixins, oPtr->selfClass);
}

/* ---- property, self.property ------------------------------------------------ */

/*
 * CheckPropertyName --
 *	A property's name is a plain word: it names the declared variable and,
 *	after a "-", the option.
 *
 * Results:
 *	true, or false with a message that quotes the name.
 */

static bool
CheckPropertyName(
    Tcl_Interp *interp,
    Tcl_Obj *nameObj)
{
    int length;
    const char *name = Tcl_GetStringFromObj(nameObj, &length);
    const char *problem = PlainNameProblem(name, length);

    if (problem == nullptr && name[0] == '-') {
	problem = "must not begin with \"-\"";
    } else if (problem == nullptr && strpbrk(name, "()") != nullptr) {
	problem = "must not contain parentheses";
    }
    if (problem == nullptr) {
	return true;
    }
    Tcl_AppendResult(interp, "property name \"", name, "\" illegal: ",
	    problem, NULL);
    return false;
}

/* The classes of [string is], in its own order. */
static const char *const stringClasses[] = {
    "alnum", "alpha", "ascii", "control", "boolean", "digit", "double",
    "entier", "false", "graph", "integer", "list", "lower", "print",
    "punct", "space", "true", "upper", "wideinteger", "wordchar", "xdigit",
    nullptr
};

/*
 * ParseType --
 *	Reads the word of -type into the record: a class of [string is],
 *	"object", or a class name resolved as the definition resolves class
 *	names (kept fully qualified).
 *
 * Results:
 *	true, or false with a message.
 */

static bool
ParseType(
    Tcl_Interp *interp,
    Property *propPtr,
    Tcl_Obj *typeObj)
{
    const char *type = TclGetString(typeObj);

    for (int i = 0; stringClasses[i] != nullptr; i++) {
	if (strcmp(type, stringClasses[i]) == 0) {
	    propPtr->typeKind = PropertyType::STRING_CLASS;
	    propPtr->typeObj = Keep(typeObj);
	    return true;
	}
    }
    if (strcmp(type, "object") == 0) {
	propPtr->typeKind = PropertyType::OBJECT;
	propPtr->typeObj = Keep(typeObj);
	return true;
    }
    Object *classObj = GetObjectFromObjIn(interp, typeObj,
	    DefinitionCallerNamespace(interp));

    Tcl_ResetResult(interp);
    if (classObj == nullptr || classObj->classPtr == nullptr) {
	Tcl_AppendResult(interp, "bad type \"", type, "\": must be a class "
		"of string is, object, or the name of a class", NULL);
	return false;
    }
    propPtr->typeKind = PropertyType::CLASS;
    propPtr->typeObj = Keep(GetObjectNameObj(interp, classObj));
    return true;
}

enum PropertyOption {
    OPT_DEFAULT, OPT_TYPE, OPT_READONLY, OPT_REQUIRED, OPT_CHECK
};
static const char *const propertyOptions[] = {
    "-default", "-type", "-readonly", "-required", "-check", nullptr
};

/*
 * ParseOptions --
 *	Fills a new record from the words after the name.
 *
 * Results:
 *	true, or false with the message of the first bad word.
 */

static bool
ParseOptions(
    Tcl_Interp *interp,
    Property *propPtr,
    int objc,
    Tcl_Obj *const *objv)
{
    for (int i = 0; i < objc; i++) {
	int index;

	if (Tcl_GetIndexFromObj(interp, objv[i], propertyOptions, "option", 0,
		&index) != TCL_OK) {
	    return false;
	}
	if (index == OPT_READONLY || index == OPT_REQUIRED) {
	    propPtr->flags |= (index == OPT_READONLY) ? PROP_READONLY
		    : PROP_REQUIRED;
	    continue;
	}
	if (i + 1 == objc) {
	    Tcl_AppendResult(interp, "missing value for option \"",
		    propertyOptions[index], "\"", NULL);
	    return false;
	}
	Tcl_Obj *valueObj = objv[++i];

	switch (index) {
	case OPT_DEFAULT:
	    if (propPtr->defaultObj != nullptr) {
		Tcl_DecrRefCount(propPtr->defaultObj);
	    }
	    propPtr->defaultObj = Keep(valueObj);
	    break;
	case OPT_TYPE:
	    if (propPtr->typeObj != nullptr) {
		Tcl_DecrRefCount(propPtr->typeObj);
		propPtr->typeObj = nullptr;
	    }
	    if (!ParseType(interp, propPtr, valueObj)) {
		return false;
	    }
	    break;
	case OPT_CHECK:
	    if (propPtr->checkObj != nullptr) {
		Tcl_DecrRefCount(propPtr->checkObj);
	    }
	    propPtr->checkObj = Keep(valueObj);
	    break;
	}
    }
    return true;
}

/*
 * NewProperty --
 *	A declaration from the words of property: name, then options.
 *
 * Results:
 *	A record with one hold, or NULL with a message.
 */

static Property *
NewProperty(
    Tcl_Interp *interp,
    Object *declarerPtr,
    int objc,
    Tcl_Obj *const *objv)
{
    if (!CheckPropertyName(interp, objv[0])) {
	return nullptr;
    }
    Property *propPtr = KsNew<Property>();

    propPtr->refCount = 1;
    propPtr->declarer = declarerPtr;
    PinObject(declarerPtr);
    propPtr->nameObj = Keep(objv[0]);
    propPtr->optionObj = Keep(Tcl_ObjPrintf("-%s", TclGetString(objv[0])));
    if (!ParseOptions(interp, propPtr, objc - 1, objv + 1)
	    || (propPtr->defaultObj != nullptr && CheckPropertyType(interp,
		    propPtr, propPtr->defaultObj) != TCL_OK)) {
	ReleaseProperty(propPtr);
	return nullptr;
    }
    return propPtr;
}

/*
 * SetDeclaredProperty --
 *	Puts a declaration in a holder's list: in place of one of the same
 *	name, else at the end.
 *
 * Side effects:
 *	Takes over the caller's hold on propPtr.
 */

static void
SetDeclaredProperty(
    Declarations *declPtr,
    Property *propPtr)
{
    CountedArray<Property *> &props = declPtr->properties;

    for (int i = 0; i < props.num; i++) {
	if (strcmp(TclGetString(props.list[i]->nameObj),
		TclGetString(propPtr->nameObj)) == 0) {
	    ReleaseProperty(props.list[i]);
	    props.list[i] = propPtr;
	    return;
	}
    }
    Property **list = static_cast<Property **>(
	    KsAlloc(sizeof(Property *) * (props.num + 1)));

    if (props.num > 0) {
	memcpy(list, props.list, sizeof(Property *) * props.num);
    }
    list[props.num] = propPtr;
    props.Adopt(list, props.num + 1);
}

/*
 * DefinePropertyCmd --
 *	property name ?option ...? / self.property name ?option ...?: declares
 *	or redeclares one property of the target (the target rule of the
 *	other paired subcommands).
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with nothing changed.
 *
 * Side effects:
 *	Binds the name in the target's methods; the property sets of the
 *	target's instances (or of the object) are made again on next use. An
 *	object's own property with a default takes it now unless its variable
 *	has a value; a class's new default is for instances made from now on.
 */

int
DefinePropertyCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToObject(KestrumGetDefineCmdContext(interp));

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "name ?option ...?");
	return TCL_ERROR;
    }
    bool objectTarget = PTR2INT(clientData) != 0 || oPtr->classPtr == nullptr;
    Property *propPtr = NewProperty(interp, oPtr, objc - 1, objv + 1);

    if (propPtr == nullptr) {
	return TCL_ERROR;
    }
    if (objectTarget) {
	ObjectExtras *xPtr = ObjectExtrasFor(oPtr);

	HoldProperty(propPtr);
	SetDeclaredProperty(DeclarationsFor(&xPtr->declarations), propPtr);
	RebuildDeclaredBindings(&oPtr->declaredVars, xPtr->declarations,
		xPtr->privateVars);
	oPtr->epoch++;
	assert(ObjectIsSane(oPtr));

	/* The one object it concerns exists already: it starts now. */
	int result = StartPropertyValue(interp, oPtr, propPtr);

	ReleaseProperty(propPtr);
	return result;
    } else {
	Class *clsPtr = oPtr->classPtr;
	ObjRef nameList(Tcl_NewListObj(1, &propPtr->nameObj));

	if (!RefuseCommonClash(interp, clsPtr, nameList, true)) {
	    ReleaseProperty(propPtr);
	    return TCL_ERROR;
	}
	SetDeclaredProperty(DeclarationsFor(&clsPtr->declarations), propPtr);
	RebuildDeclaredBindings(&clsPtr->declaredVars, clsPtr->declarations,
		clsPtr->privateVars, clsPtr->commonVars);
	oPtr->fPtr->epoch++;
	assert(ClassIsSane(clsPtr));
    }
    return TCL_OK;
}

/* ---- Introspection ---------------------------------------------------------- */

/*
 * NewPropertyInfo --
 *	A declaration's options as info reports them.
 *
 * Results:
 *	A new dict with no reference held.
 */

Tcl_Obj *
NewPropertyInfo(
    Tcl_Interp *interp,
    const Property *propPtr)
{
    Tcl_Obj *dictObj = Tcl_NewObj();
    Tcl_Obj *emptyObj = Tcl_NewObj();
    auto put = [&](const char *key, Tcl_Obj *valueObj) {
	Tcl_DictObjPut(nullptr, dictObj, Tcl_NewStringObj(key, -1),
		valueObj != nullptr ? valueObj : emptyObj);
    };

    if (propPtr->defaultObj != nullptr) {
	put("-default", propPtr->defaultObj);
    }
    put("-type", propPtr->typeObj);
    put("-readonly", Tcl_NewBooleanObj(propPtr->flags & PROP_READONLY));
    put("-required", Tcl_NewBooleanObj(propPtr->flags & PROP_REQUIRED));
    put("-check", propPtr->checkObj);
    put("-declarer", GetObjectNameObj(interp, propPtr->declarer));
    return dictObj;
}

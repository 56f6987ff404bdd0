/*
 * configure.cpp --
 *
 *	Property values: the built-in methods configure and cget, and the
 *	steps of creation that give a new object its defaults, its option
 *	pairs and the check of its required properties. Every value that is
 *	set goes through ApplyPropertyPairs, which checks all pairs (name,
 *	read-only, type, check method) before it stores any. Values live in
 *	the object's namespace variables and are read and written there
 *	directly, except where a trace or a link asks for Tcl's own path.
 */

#include "kestrumInt.h"
#include "define/propertyInt.h"

/* ---- The variables ---------------------------------------------------------- */

static inline Var *
VarOfEntry(
    Tcl_HashEntry *hPtr)
{
    return reinterpret_cast<Var *>(
	    reinterpret_cast<char *>(hPtr) - offsetof(VarInHash, entry));
}

/*
 * ObjectVar --
 *	The object's namespace variable of a property, made when missing and
 *	asked for; links followed.
 *
 * Results:
 *	The variable, or NULL when it is missing and not to be made.
 */

static Var *
ObjectVar(
    Object *oPtr,
    Tcl_Obj *nameObj,
    bool create)
{
    Namespace *nsPtr = reinterpret_cast<Namespace *>(oPtr->namespacePtr);
    Tcl_HashTable *tablePtr = &nsPtr->varTable.table;
    Tcl_HashEntry *hPtr;

    if (create) {
	int isNew;

	hPtr = Tcl_CreateHashEntry(tablePtr, reinterpret_cast<char *>(nameObj),
		&isNew);
    } else {
	hPtr = Tcl_FindHashEntry(tablePtr, reinterpret_cast<char *>(nameObj));
    }
    if (hPtr == nullptr) {
	return nullptr;
    }
    Var *varPtr = VarOfEntry(hPtr);

    /* Declared as [my variable] declares it, so it is kept while unset. */
    TclSetVarNamespaceVar(varPtr);
    while (TclIsVarLink(varPtr)) {
	varPtr = varPtr->value.linkPtr;
    }
    return varPtr;
}

static void
NoValueError(
    Tcl_Interp *interp,
    const Property *propPtr)
{
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "property \"", TclGetString(propPtr->optionObj),
	    "\" has no value", NULL);
}

/*
 * ReadProperty --
 *	The value of a property of the object.
 *
 * Results:
 *	The value (borrowed; it may be the only reference of a variable that
 *	a trace can change, so a caller that runs scripts takes one), or NULL
 *	with "has no value" or the message of a failed read.
 *
 * Side effects:
 *	Runs the variable's read traces, if any.
 */

static Tcl_Obj *
ReadProperty(
    Tcl_Interp *interp,
    Object *oPtr,
    const Property *propPtr,
    bool reportMissing)
{
    Var *varPtr = ObjectVar(oPtr, propPtr->nameObj, false);

    if (varPtr != nullptr && TclIsVarDirectReadable(varPtr)) {
	return varPtr->value.objPtr;
    }
    if (varPtr == nullptr || (TclIsVarUndefined(varPtr)
	    && !(varPtr->flags & VAR_TRACED_READ))) {
	if (reportMissing) {
	    NoValueError(interp, propPtr);
	}
	return nullptr;
    }
    Tcl_Obj *valueObj = TclPtrGetVar(interp, reinterpret_cast<Tcl_Var>(varPtr),
	    nullptr, propPtr->nameObj, nullptr,
	    reportMissing ? TCL_LEAVE_ERR_MSG : 0);

    if (valueObj == nullptr && reportMissing && TclIsVarUndefined(varPtr)) {
	NoValueError(interp, propPtr);
    }
    return valueObj;
}

/*
 * WriteProperty --
 *	Stores a value in the property's variable.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the message of a refusing trace or of a
 *	variable that is an array.
 *
 * Side effects:
 *	Runs the variable's write traces, if any.
 */

static int
WriteProperty(
    Tcl_Interp *interp,
    Object *oPtr,
    const Property *propPtr,
    Tcl_Obj *valueObj)
{
    Var *varPtr = ObjectVar(oPtr, propPtr->nameObj, true);

    if (TclIsVarDirectWritable(varPtr)) {
	Tcl_Obj *oldObj = varPtr->value.objPtr;

	Tcl_IncrRefCount(valueObj);
	varPtr->value.objPtr = valueObj;
	if (oldObj != nullptr) {
	    Tcl_DecrRefCount(oldObj);
	}
	return TCL_OK;
    }
    return TclPtrSetVar(interp, reinterpret_cast<Tcl_Var>(varPtr), nullptr,
	    propPtr->nameObj, nullptr, valueObj, TCL_LEAVE_ERR_MSG) != nullptr
	    ? TCL_OK : TCL_ERROR;
}

/* ---- Checking a value -------------------------------------------------------- */

static bool
StringClassAccepts(
    Tcl_Interp *interp,
    Tcl_Obj *typeObj,
    Tcl_Obj *valueObj)
{
    Tcl_Obj *words[] = {Tcl_NewStringObj("::tcl::string::is", -1), typeObj,
	    Tcl_NewStringObj("-strict", -1), valueObj};
    int accepted = 0;

    for (Tcl_Obj *wordObj : words) {
	Tcl_IncrRefCount(wordObj);
    }
    if (Tcl_EvalObjv(interp, 4, words, 0) == TCL_OK) {
	Tcl_GetBooleanFromObj(nullptr, Tcl_GetObjResult(interp), &accepted);
    }
    Tcl_ResetResult(interp);
    for (Tcl_Obj *wordObj : words) {
	Tcl_DecrRefCount(wordObj);
    }
    return accepted != 0;
}

/* The object a value names, or NULL (no message). */
static Object *
ValueObject(
    Tcl_Interp *interp,
    Tcl_Obj *valueObj)
{
    Object *oPtr = GetObjectFromObjIn(interp, valueObj, nullptr);

    if (oPtr == nullptr) {
	Tcl_ResetResult(interp);
    }
    return oPtr;
}

/*
 * CheckPropertyType --
 *	Whether a value passes the property's -type.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with "expected TYPE but got ...".
 */

int
CheckPropertyType(
    Tcl_Interp *interp,
    const Property *propPtr,
    Tcl_Obj *valueObj)
{
    bool accepted = true;

    switch (propPtr->typeKind) {
    case PropertyType::NONE:
	return TCL_OK;
    case PropertyType::STRING_CLASS:
	accepted = StringClassAccepts(interp, propPtr->typeObj, valueObj);
	break;
    case PropertyType::OBJECT:
	accepted = ValueObject(interp, valueObj) != nullptr;
	break;
    case PropertyType::CLASS: {
	Object *classObj = ValueObject(interp, propPtr->typeObj);
	Object *valuePtr = ValueObject(interp, valueObj);

	accepted = classObj != nullptr && classObj->classPtr != nullptr
		&& valuePtr != nullptr && valuePtr->selfClass != nullptr
		&& KestrumIsReachable(ToHandle(classObj->classPtr),
			ToHandle(valuePtr->selfClass));
	break;
    }
    }
    if (accepted) {
	return TCL_OK;
    }
    Tcl_AppendResult(interp, "expected ", TclGetString(propPtr->typeObj),
	    " but got \"", TclGetString(valueObj), "\" for property \"",
	    TclGetString(propPtr->optionObj), "\"", NULL);
    return TCL_ERROR;
}

/*
 * CheckedValue --
 *	A value after the type check and the check method, which gets it as
 *	[my METHOD VALUE] and whose result is what is kept.
 *
 * Results:
 *	TCL_OK with *resultPtr holding one reference to the value to store,
 *	or the refusing code with its message.
 *
 * Side effects:
 *	Runs the check method, which may do anything.
 */

static int
CheckedValue(
    Tcl_Interp *interp,
    Object *oPtr,
    const Property *propPtr,
    Tcl_Obj *valueObj,
    Tcl_Obj **resultPtr)
{
    if (CheckPropertyType(interp, propPtr, valueObj) != TCL_OK) {
	return TCL_ERROR;
    }
    if (propPtr->checkObj == nullptr) {
	Tcl_IncrRefCount(valueObj);
	*resultPtr = valueObj;
	return TCL_OK;
    }
    Tcl_Obj *words[] = {Tcl_NewStringObj("my", 2), propPtr->checkObj,
	    valueObj};

    Tcl_IncrRefCount(words[0]);
    int result = PrivateObjectCmd(oPtr, interp, 3, words);
    Tcl_DecrRefCount(words[0]);
    if (result != TCL_OK) {
	return result;
    }
    *resultPtr = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(*resultPtr);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* ---- Finding a property by its option ---------------------------------------- */

/* Appends "-a", "-a or -b", "-a, -b, or -c": Tcl's form of a choice. */
static void
AppendOptionChoice(
    Tcl_Interp *interp,
    const PropertySet *setPtr)
{
    int n = PropertyCount(setPtr);

    for (int i = 0; i < n; i++) {
	if (i > 0) {
	    Tcl_AppendResult(interp, (n > 2) ? ", " : " ",
		    (i == n - 1) ? "or " : "", NULL);
	}
	Tcl_AppendResult(interp,
		TclGetString(PropertyAt(setPtr, i)->optionObj), NULL);
    }
}

/*
 * LookupOption --
 *	The property that an option word ("-name") names.
 *
 * Results:
 *	The property (borrowed from the set), or NULL with the unknown
 *	property message.
 */

static Property *
LookupOption(
    Tcl_Interp *interp,
    const PropertySet *setPtr,
    Tcl_Obj *wordObj)
{
    const char *word = TclGetString(wordObj);
    Property *propPtr = (word[0] == '-')
	    ? FindProperty(setPtr, word + 1) : nullptr;

    if (propPtr != nullptr) {
	return propPtr;
    }
    Tcl_AppendResult(interp, "unknown property \"", word, "\": ", NULL);
    if (PropertyCount(setPtr) == 0) {
	Tcl_AppendResult(interp, "this object has no properties", NULL);
    } else {
	Tcl_AppendResult(interp, "must be ", NULL);
	AppendOptionChoice(interp, setPtr);
    }
    return nullptr;
}

/*
 * ObjectIsGone --
 *	A script run while checking or storing may destroy the object; what
 *	is left to do then fails. An object already being destroyed when the
 *	call began (a destructor configuring it) goes on until its namespace
 *	is gone.
 */

static bool
ObjectIsGone(
    Tcl_Interp *interp,
    Object *oPtr,
    bool wasDying)
{
    int gone = wasDying ? OBJ_TORN_DOWN : (OBJ_DELETED | OBJ_TORN_DOWN);

    if (!(oPtr->flags & gone)) {
	return false;
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp,
	    "cannot use \"configure\": the object has been destroyed", NULL);
    Tcl_SetErrorCode(interp, "KESTRUM", "OBJECT", "DELETED", NULL);
    return true;
}

/* ---- The shared routine ------------------------------------------------------ */

/* What one pair is to store: the declaration and the checked value. */
struct CheckedPair {
    Property *property;		/* Held. */
    Tcl_Obj *value;		/* One reference. */
};

/*
 * CheckPair --
 *	Steps 1 to 4 of one pair: name, read-only, type, check method.
 *
 * Results:
 *	TCL_OK with *pairPtr filled (hold and reference for the caller), or
 *	the refusing code with its message.
 */

static int
CheckPair(
    Tcl_Interp *interp,
    Object *oPtr,
    Tcl_Obj *nameObj,
    Tcl_Obj *valueObj,
    bool wasDying,
    CheckedPair *pairPtr)
{
    if (ObjectIsGone(interp, oPtr, wasDying)) {
	return TCL_ERROR;
    }
    Property *propPtr = LookupOption(interp, ObjectProperties(oPtr), nameObj);

    if (propPtr == nullptr) {
	return TCL_ERROR;
    }
    if ((propPtr->flags & PROP_READONLY) && !(oPtr->flags & OBJ_CREATING)) {
	Tcl_AppendResult(interp, "property \"",
		TclGetString(propPtr->optionObj), "\" is read-only", NULL);
	return TCL_ERROR;
    }
    HoldProperty(propPtr);

    int result = CheckedValue(interp, oPtr, propPtr, valueObj,
	    &pairPtr->value);

    if (result != TCL_OK) {
	ReleaseProperty(propPtr);
	return result;
    }
    pairPtr->property = propPtr;
    return TCL_OK;
}

/* Stores checked pairs in order; stops at the first that fails. */
static int
StorePairs(
    Tcl_Interp *interp,
    Object *oPtr,
    const CheckedPair *pairs,
    int count,
    bool wasDying)
{
    for (int i = 0; i < count; i++) {
	if (ObjectIsGone(interp, oPtr, wasDying)
		|| WriteProperty(interp, oPtr, pairs[i].property,
			pairs[i].value) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/*
 * ApplyPropertyPairs --
 *	Checks n words (an even count) as -name value pairs, in order, and
 *	stores them in order only when every pair has passed. A check method
 *	may redefine properties: each pair is looked up when its turn comes,
 *	and keeps the declaration it was checked against.
 *
 * Results:
 *	TCL_OK with an empty result, or the code and message of the first
 *	pair refused (no value changed), or of a store that failed (a write
 *	trace refused it; the pairs before it are stored).
 *
 * Side effects:
 *	Runs check methods and variable traces.
 */

int
ApplyPropertyPairs(
    Tcl_Interp *interp,
    Object *oPtr,
    int n,
    Tcl_Obj *const *words)
{
    constexpr int ON_STACK = 4;
    CheckedPair stackPairs[ON_STACK];
    int count = n / 2;
    CheckedPair *pairs = (count <= ON_STACK) ? stackPairs
	    : static_cast<CheckedPair *>(KsAlloc(sizeof(CheckedPair) * count));
    ObjectHold hold(oPtr);
    bool wasDying = (oPtr->flags & OBJ_DELETED) != 0;
    int checked = 0, result = TCL_OK;

    while (checked < count) {
	result = CheckPair(interp, oPtr, words[2 * checked],
		words[2 * checked + 1], wasDying, &pairs[checked]);
	if (result != TCL_OK) {
	    break;
	}
	checked++;
    }
    if (result == TCL_OK) {
	result = StorePairs(interp, oPtr, pairs, count, wasDying);
    }
    for (int i = 0; i < checked; i++) {
	ReleaseProperty(pairs[i].property);
	Tcl_DecrRefCount(pairs[i].value);
    }
    if (pairs != stackPairs) {
	KsFree(pairs);
    }
    return result;
}

/* ---- configure, cget ----------------------------------------------------------- */

/*
 * SetConfigurationList --
 *	-name value for every property that has a value, sorted by name.
 *
 * Results:
 *	TCL_OK with the list as the result, or TCL_ERROR when a read fails
 *	(a read trace refused it, or destroyed the object).
 */

static int
SetConfigurationList(
    Tcl_Interp *interp,
    Object *oPtr)
{
    PropertySet *setPtr = ObjectProperties(oPtr);
    int n = PropertyCount(setPtr);
    ObjectHold hold(oPtr);
    CountedArray<Property *> props = {0, nullptr};
    Tcl_Obj *listObj = Tcl_NewObj();
    bool wasDying = (oPtr->flags & OBJ_DELETED) != 0;
    int result = TCL_OK;

    props.SetCopy(n > 0 ? &setPtr->sorted.list[0] : nullptr, n);
    for (int i = 0; i < n; i++) {
	HoldProperty(props.list[i]);
    }
    Tcl_IncrRefCount(listObj);
    for (int i = 0; i < n && result == TCL_OK; i++) {
	if (ObjectIsGone(interp, oPtr, wasDying)) {
	    result = TCL_ERROR;
	    break;
	}
	Tcl_Obj *valueObj = ReadProperty(interp, oPtr, props.list[i], false);

	if (valueObj != nullptr) {
	    Tcl_ListObjAppendElement(nullptr, listObj, props.list[i]->optionObj);
	    Tcl_ListObjAppendElement(nullptr, listObj, valueObj);
	}
    }
    for (int i = 0; i < n; i++) {
	ReleaseProperty(props.list[i]);
    }
    props.Free();
    if (result == TCL_OK) {
	Tcl_SetObjResult(interp, listObj);
    }
    Tcl_DecrRefCount(listObj);
    return result;
}

/* The value of the property an option word names, as the result. */
static int
GetOptionValue(
    Tcl_Interp *interp,
    Object *oPtr,
    Tcl_Obj *optionObj)
{
    Property *propPtr = LookupOption(interp, ObjectProperties(oPtr),
	    optionObj);

    if (propPtr == nullptr) {
	return TCL_ERROR;
    }
    HoldProperty(propPtr);
    Tcl_Obj *valueObj = ReadProperty(interp, oPtr, propPtr, true);

    ReleaseProperty(propPtr);
    if (valueObj == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, valueObj);
    return TCL_OK;
}

/*
 * ObjectCget, ObjectConfigure --
 *	The built-in methods cget -name and configure ?-name? ?value ...?.
 *
 * Results:
 *	A value, the list of values, or an empty result; TCL_ERROR with the
 *	message of the refused word or pair.
 *
 * Side effects:
 *	configure with pairs: those of ApplyPropertyPairs.
 */

int
ObjectCget(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToContext(context)->object;
    int skip = Tcl_ObjectContextSkippedArgs(context);

    if (objc != skip + 1) {
	Tcl_WrongNumArgs(interp, skip, objv, "-property");
	return TCL_ERROR;
    }
    if (NamespaceIsGone(interp, oPtr, "cget")) {
	return TCL_ERROR;
    }
    return GetOptionValue(interp, oPtr, objv[skip]);
}

int
ObjectConfigure(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToContext(context)->object;
    int skip = Tcl_ObjectContextSkippedArgs(context);
    int n = objc - skip;

    if (n > 1 && (n % 2) != 0) {
	Tcl_WrongNumArgs(interp, skip, objv, "?-property value ...?");
	return TCL_ERROR;
    }
    if (NamespaceIsGone(interp, oPtr, "configure")) {
	return TCL_ERROR;
    }
    if (n == 0) {
	return SetConfigurationList(interp, oPtr);
    }
    if (n == 1) {
	return GetOptionValue(interp, oPtr, objv[skip]);
    }
    return ApplyPropertyPairs(interp, oPtr, n, objv + skip);
}

/* ---- Creation ------------------------------------------------------------------ */

/*
 * StartPropertyValues --
 *	Gives a new object the defaults of its class's properties. The
 *	namespace is brand new, so no trace can be on the variables yet.
 *
 * Results:
 *	TCL_OK.
 *
 * Side effects:
 *	Sets the object's variables.
 */

int
StartPropertyValues(
    Tcl_Interp *interp,
    Object *oPtr,
    PropertySet *setPtr)
{
    if (!(setPtr->flags & PROP_HAS_DEFAULT)) {
	return TCL_OK;
    }
    for (int i = 0; i < setPtr->sorted.num; i++) {
	Property *propPtr = setPtr->sorted.list[i];

	if (propPtr->defaultObj != nullptr && WriteProperty(interp, oPtr,
		propPtr, propPtr->defaultObj) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/*
 * CopyPropertyValues --
 *	Gives a copy the source's values of its properties: a property is the
 *	object's configuration, so it goes with the copy, while other
 *	variables do not. Values are taken as they are, without traces.
 *
 * Side effects:
 *	Sets the copy's variables; a write trace on one (put there by a clone
 *	procedure) may refuse, which leaves that one as it was.
 */

void
CopyPropertyValues(
    Tcl_Interp *interp,
    Object *srcPtr,
    Object *copyPtr)
{
    PropertySet *setPtr = ObjectProperties(copyPtr);
    int n = PropertyCount(setPtr);

    for (int i = 0; i < n && !(srcPtr->flags & OBJ_TORN_DOWN)
	    && !(copyPtr->flags & OBJ_TORN_DOWN); i++) {
	Property *propPtr = PropertyAt(setPtr, i);
	Var *varPtr = ObjectVar(srcPtr, propPtr->nameObj, false);

	if (varPtr == nullptr || TclIsVarArray(varPtr)
		|| varPtr->value.objPtr == nullptr) {
	    continue;
	}
	HoldProperty(propPtr);
	if (WriteProperty(interp, copyPtr, propPtr, varPtr->value.objPtr)
		!= TCL_OK) {
	    Tcl_ResetResult(interp);
	}
	ReleaseProperty(propPtr);
	if (ObjectProperties(copyPtr) != setPtr) {
	    break;
	}
    }
}

/*
 * StartPropertyValue --
 *	Gives an existing object the default of a property it has just been
 *	given, unless the variable already has a value.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when a write trace refuses it.
 */

int
StartPropertyValue(
    Tcl_Interp *interp,
    Object *oPtr,
    const Property *propPtr)
{
    if (propPtr->defaultObj == nullptr || (oPtr->flags & OBJ_TORN_DOWN)) {
	return TCL_OK;
    }
    Var *varPtr = ObjectVar(oPtr, propPtr->nameObj, false);

    if (varPtr != nullptr && !TclIsVarUndefined(varPtr)) {
	return TCL_OK;
    }
    return WriteProperty(interp, oPtr, propPtr, propPtr->defaultObj);
}

/*
 * CheckRequiredProperties --
 *	Whether every required property of the object has a value.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the message of the first one (by name)
 *	without a value.
 */

int
CheckRequiredProperties(
    Tcl_Interp *interp,
    Object *oPtr)
{
    PropertySet *setPtr = ObjectProperties(oPtr);

    if (setPtr == nullptr || !(setPtr->flags & PROP_REQUIRED)) {
	return TCL_OK;
    }
    for (int i = 0; i < setPtr->sorted.num; i++) {
	Property *propPtr = setPtr->sorted.list[i];

	if (!(propPtr->flags & PROP_REQUIRED)) {
	    continue;
	}
	Var *varPtr = ObjectVar(oPtr, propPtr->nameObj, false);

	if (varPtr == nullptr || TclIsVarUndefined(varPtr)) {
	    Tcl_ResetResult(interp);
	    Tcl_AppendResult(interp, "missing value for required property \"",
		    TclGetString(propPtr->optionObj), "\"", NULL);
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/*
 * FinishPropertyCreation --
 *	The last steps of creating an object whose class path has
 *	properties: without a constructor the creation words are option
 *	pairs; then the required properties must have values.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the message; the caller destroys the
 *	object.
 */

int
FinishPropertyCreation(
    Tcl_Interp *interp,
    Object *oPtr,
    PropertySet *setPtr,
    int objc,
    Tcl_Obj *const *objv,
    int skip,
    bool constructed)
{
    if (!constructed && setPtr != nullptr && objc > skip) {
	if ((objc - skip) % 2 != 0) {
	    Tcl_WrongNumArgs(interp, skip, objv, "?-property value ...?");
	    return TCL_ERROR;
	}
	if (ApplyPropertyPairs(interp, oPtr, objc - skip, objv + skip)
		!= TCL_OK) {
	    return TCL_ERROR;
	}
    }
    if (oPtr->flags & (OBJ_DELETED | OBJ_TORN_DOWN)) {
	return TCL_OK;
    }
    return CheckRequiredProperties(interp, oPtr);
}

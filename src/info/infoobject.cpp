/*
 * infoobject.cpp --
 *
 *	The subcommands of [info object]: class, definition, filters, forward,
 *	isa, methods, mixins, namespace, variables and vars (call is in
 *	infocall.cpp). Each reads the object's own record (and
 *	what its classes record of inheritance) and changes nothing; none runs
 *	a script, so no record can change under a subcommand while it reads.
 */

#include "infoInt.h"
#include <cstddef>

static Tcl_ObjCmdProc InfoObjectClassCmd;
static Tcl_ObjCmdProc InfoObjectDefinitionCmd;
static Tcl_ObjCmdProc InfoObjectFiltersCmd;
static Tcl_ObjCmdProc InfoObjectForwardCmd;
static Tcl_ObjCmdProc InfoObjectIsACmd;
static Tcl_ObjCmdProc InfoObjectMethodsCmd;
static Tcl_ObjCmdProc InfoObjectMixinsCmd;
static Tcl_ObjCmdProc InfoObjectNamespaceCmd;
static Tcl_ObjCmdProc InfoObjectPropertiesCmd;
static Tcl_ObjCmdProc InfoObjectPropertyCmd;
static Tcl_ObjCmdProc InfoObjectVariablesCmd;
static Tcl_ObjCmdProc InfoObjectVarsCmd;

const InfoCommandRow infoObjectCommands[] = {
    {"::kestrum::InfoObject::call", InfoObjectCallCmd},
    {"::kestrum::InfoObject::class", InfoObjectClassCmd},
    {"::kestrum::InfoObject::definition", InfoObjectDefinitionCmd},
    {"::kestrum::InfoObject::filters", InfoObjectFiltersCmd},
    {"::kestrum::InfoObject::forward", InfoObjectForwardCmd},
    {"::kestrum::InfoObject::isa", InfoObjectIsACmd},
    {"::kestrum::InfoObject::methods", InfoObjectMethodsCmd},
    {"::kestrum::InfoObject::mixins", InfoObjectMixinsCmd},
    {"::kestrum::InfoObject::namespace", InfoObjectNamespaceCmd},
    {"::kestrum::InfoObject::properties", InfoObjectPropertiesCmd},
    {"::kestrum::InfoObject::property", InfoObjectPropertyCmd},
    {"::kestrum::InfoObject::variables", InfoObjectVariablesCmd},
    {"::kestrum::InfoObject::vars", InfoObjectVarsCmd},
    {nullptr, nullptr}
};

/* The object a word names, or NULL with the lookup's message. */
static inline Object *
GetObjectArg(
    Tcl_Interp *interp,
    Tcl_Obj *wordObj)
{
    return GetInfoObject(interp, wordObj);
}

/* ---- class ------------------------------------------------------------ */

/*
 * ObjectHasClass --
 *	Whether an object counts as an instance of a class: its own class, or
 *	one of its per-object mixins, is the class or inherits from it.
 */

static bool
ObjectHasClass(
    Object *oPtr,
    Class *clsPtr)
{
    for (int i = 0; i < oPtr->mixins.num; i++) {
	if (KestrumIsReachable(ToHandle(clsPtr),
		ToHandle(oPtr->mixins.list[i]))) {
	    return true;
	}
    }
    return KestrumIsReachable(ToHandle(clsPtr), ToHandle(oPtr->selfClass));
}

static int
InfoObjectClassCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 2, 3,
	    "objName ?className?");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    assert(oPtr->selfClass != nullptr);
    if (objc == 2) {
	Tcl_SetObjResult(interp,
		GetObjectNameObj(interp, oPtr->selfClass->thisObject));
	return TCL_OK;
    }

    Object *clsObj = GetObjectArg(interp, objv[2]);
    if (clsObj == nullptr) {
	return TCL_ERROR;
    }
    if (clsObj->classPtr == nullptr) {
	Tcl_AppendResult(interp, "object \"", TclGetString(objv[2]),
		"\" is not a class", NULL);
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp,
	    Tcl_NewIntObj(ObjectHasClass(oPtr, clsObj->classPtr)));
    return TCL_OK;
}

/* ---- definition, forward ---------------------------------------------- */

/*
 * The method that the object named by word 1 itself declares under the name
 * of word 2, or NULL with the error of the first check that failed.
 */

static Method *
ObjectMethodArg(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 3, 3,
	    "objName methodName");

    if (oPtr == nullptr) {
	return nullptr;
    }
    return FindOwnMethod(interp, ObjectMethodsToRead(oPtr), objv[2]);
}

static int
InfoObjectDefinitionCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Method *mPtr = ObjectMethodArg(interp, objc, objv);

    return (mPtr == nullptr) ? TCL_ERROR : AppendDefinition(interp, mPtr);
}

static int
InfoObjectForwardCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Method *mPtr = ObjectMethodArg(interp, objc, objv);

    return (mPtr == nullptr) ? TCL_ERROR : SetForwardResult(interp, mPtr);
}

/* ---- filters, mixins -------------------------------------------------- */

static int
InfoObjectFiltersCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 2, 2, "objName");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    AppendFilterNames(interp, ObjectFilters(oPtr));
    return TCL_OK;
}

static int
InfoObjectMixinsCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 2, 2, "objName");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    AppendClassNames(interp, oPtr->mixins.list, oPtr->mixins.num, nullptr);
    return TCL_OK;
}

/* ---- isa -------------------------------------------------------------- */

/* Categories of [info object isa], in index order. */
static const char *const isaCategories[] = {
    "class", "metaclass", "mixin", "object", "typeof", nullptr
};
enum IsACategory {
    ISA_CLASS, ISA_METACLASS, ISA_MIXIN, ISA_OBJECT, ISA_TYPEOF
};

/*
 * IsAClassArg --
 *	Word 3 of the mixin and typeof categories: it must name a class.
 *
 * Results:
 *	The class, or NULL with an error (the lookup's, or notClassMsg).
 */

static Class *
IsAClassArg(
    Tcl_Interp *interp,
    Tcl_Obj *wordObj,
    const char *notClassMsg)
{
    Object *clsObj = GetObjectArg(interp, wordObj);

    if (clsObj == nullptr) {
	return nullptr;
    }
    if (clsObj->classPtr == nullptr) {
	Tcl_AppendResult(interp, notClassMsg, NULL);
    }
    return clsObj->classPtr;
}

/* Whether a class is among an object's own per-object mixins. */
static bool
HasObjectMixin(
    Object *oPtr,
    Class *clsPtr)
{
    for (int i = 0; i < oPtr->mixins.num; i++) {
	if (oPtr->mixins.list[i] == clsPtr) {
	    return true;
	}
    }
    return false;
}

/*
 * IsACategoryResult --
 *	Answers one category other than "object" for a resolved object,
 *	checking the word count that category needs.
 *
 * Results:
 *	TCL_OK with 1 or 0 as the result, or TCL_ERROR.
 */

static int
IsACategoryResult(
    Tcl_Interp *interp,
    int category,
    Object *oPtr,
    int objc,
    Tcl_Obj *const objv[])
{
    bool answer = false;

    switch (category) {
    case ISA_CLASS:
    case ISA_METACLASS:
	if (objc != 3) {
	    Tcl_WrongNumArgs(interp, 2, objv, "objName");
	    return TCL_ERROR;
	}
	if (category == ISA_CLASS) {
	    answer = (oPtr->classPtr != nullptr);
	} else {
	    answer = oPtr->classPtr != nullptr && KestrumIsReachable(
		    ToHandle(oPtr->fPtr->classClass), ToHandle(oPtr->classPtr));
	}
	break;
    case ISA_MIXIN:
    case ISA_TYPEOF: {
	if (objc != 4) {
	    Tcl_WrongNumArgs(interp, 2, objv, "objName className");
	    return TCL_ERROR;
	}
	Class *clsPtr = IsAClassArg(interp, objv[3], category == ISA_MIXIN
		? "non-classes cannot be mixins"
		: "non-classes cannot be types");
	if (clsPtr == nullptr) {
	    return TCL_ERROR;
	}
	if (category == ISA_MIXIN) {
	    answer = HasObjectMixin(oPtr, clsPtr);
	} else {
	    answer = KestrumIsReachable(ToHandle(clsPtr),
		    ToHandle(oPtr->selfClass));
	}
	break;
    }
    default:
	Tcl_Panic("unexpected fallthrough");
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(answer));
    return TCL_OK;
}

static int
InfoObjectIsACmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    int category;

    if (objc < 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "category objName ?arg ...?");
	return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObj(interp, objv[1], isaCategories, "category", 0,
	    &category) != TCL_OK) {
	return TCL_ERROR;
    }

    /* Asking whether something is an object is never an error. */
    Object *oPtr = GetObjectArg(interp, objv[2]);
    if (category == ISA_OBJECT) {
	if (oPtr == nullptr) {
	    Tcl_ResetResult(interp);
	}
	Tcl_SetObjResult(interp, Tcl_NewIntObj(oPtr != nullptr));
	return TCL_OK;
    }
    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    return IsACategoryResult(interp, category, oPtr, objc, objv);
}

/* ---- methods ---------------------------------------------------------- */

/* Options of [info object methods], in index order. */
static const char *const methodsOptions[] = {
    "-all", "-private", "-recurse", "-scope", nullptr
};
enum MethodsOption {
    OPT_ALL, OPT_PRIVATE, OPT_RECURSE, OPT_SCOPE
};

/*
 * SetRecursiveMethodNames --
 *	Everything the object can call under the mask, inherited names
 *	included, sorted. The walk behind it visits each class once, so a
 *	cycle of class mixins still ends.
 */

static void
SetRecursiveMethodNames(
    Tcl_Interp *interp,
    Object *oPtr,
    int mask)
{
    const char **names = nullptr;
    int count = ListMethodNames(oPtr, mask, &names);
    Tcl_Obj *listObj = Tcl_NewObj();

    /* The strings are borrowed from the method tables: copy them now. */
    for (int i = 0; i < count; i++) {
	Tcl_ListObjAppendElement(nullptr, listObj,
		Tcl_NewStringObj(names[i], -1));
    }
    if (count > 0) {
	KsFree(names);
    }
    Tcl_SetObjResult(interp, listObj);
}

static int
InfoObjectMethodsCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 2, 7,
	    "objName ?options...?");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }

    int mask = MASK_EXPORTED;
    bool recurse = false;
    for (int i = 2; i < objc; i++) {
	int option;

	if (Tcl_GetIndexFromObj(interp, objv[i], methodsOptions, "option", 0,
		&option) != TCL_OK) {
	    return TCL_ERROR;
	}
	switch (option) {
	case OPT_ALL:
	    mask = MASK_ANY;
	    break;
	case OPT_PRIVATE:
	    mask = MASK_LOCAL_PRIVATE;
	    break;
	case OPT_RECURSE:
	    recurse = true;
	    break;
	case OPT_SCOPE:
	    if (i + 1 == objc) {
		Tcl_AppendResult(interp, "missing scope after -scope", NULL);
		return TCL_ERROR;
	    }
	    if (GetScopeArg(interp, objv[++i]) != TCL_OK) {
		return TCL_ERROR;
	    }
	    mask = MASK_PRIVATE;
	    break;
	}
    }

    if (recurse) {
	SetRecursiveMethodNames(interp, oPtr, mask);
    } else {
	AppendMethodNames(interp, ObjectMethodsToRead(oPtr), mask);
    }
    return TCL_OK;
}

/* ---- vars ------------------------------------------------------------- */

/* The variable record that a namespace's variable table entry holds. */
static inline Var *
VarOfEntry(
    Tcl_HashEntry *hPtr)
{
    return reinterpret_cast<Var *>(
	    reinterpret_cast<char *>(hPtr) - offsetof(VarInHash, entry));
}

/*
 * NewObjectVarList --
 *	The names of the object's namespace variables that hold something (a
 *	value, an array or a link); declared but unset ones are left out.
 *
 * Results:
 *	A new list with no reference held.
 */

static Tcl_Obj *
NewObjectVarList(
    Object *oPtr,
    const char *pattern)
{
    Tcl_Obj *listObj = Tcl_NewObj();
    Namespace *nsPtr = reinterpret_cast<Namespace *>(oPtr->namespacePtr);

    /* A torn-down object has no namespace left to read. */
    if (nsPtr == nullptr) {
	return listObj;
    }
    Tcl_HashTable *tablePtr = &nsPtr->varTable.table;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	Var *varPtr = VarOfEntry(hPtr);

	if (!(varPtr->flags & VAR_NAMESPACE_VAR)
		|| varPtr->value.objPtr == nullptr) {
	    continue;
	}
	Tcl_Obj *nameObj = hPtr->key.objPtr;
	if (pattern != nullptr
		&& !Tcl_StringMatch(TclGetString(nameObj), pattern)) {
	    continue;
	}
	Tcl_ListObjAppendElement(nullptr, listObj, nameObj);
    }
    return listObj;
}

static int
InfoObjectVarsCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 2, 3,
	    "objName ?pattern?");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, NewObjectVarList(oPtr, PatternArg(objc, objv)));
    return TCL_OK;
}

/* ---- namespace --------------------------------------------------------- */

/* The fully qualified name of the object's namespace, as [self namespace]
 * gives it from inside. */
static int
InfoObjectNamespaceCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 2, 2, "objName");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    if (oPtr->namespacePtr == nullptr) {
	Tcl_AppendResult(interp, TclGetString(objv[1]),
		" does not refer to an object", NULL);
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp,
	    Tcl_NewStringObj(oPtr->namespacePtr->fullName, -1));
    return TCL_OK;
}

/* ---- variables --------------------------------------------------------- */

/* The object's own declared variables, in order. */
static int
InfoObjectVariablesCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 2, 4,
	    "objName ?-private|-scope private?");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    Tcl_Obj *listObj = NewVariableListIn(interp, objc, objv,
	    DeclaredVariableNames(ObjectDeclarations(oPtr)),
	    ObjectPrivateVars(oPtr));

    if (listObj == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

/* ---- properties, property -------------------------------------------- */

/* Every property the object has, sorted. */
static int
InfoObjectPropertiesCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 2, 2, "objName");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, NewPropertyNameList(ObjectProperties(oPtr)));
    return TCL_OK;
}

/* One property of the object, as a dict of its options. */
static int
InfoObjectPropertyCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 3, 3,
	    "objName propertyName");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    return SetPropertyInfoResult(interp, ObjectProperties(oPtr), "object",
	    objv[1], objv[2]);
}

/*
 * infoclass.cpp --
 *
 *	The subcommands of [info class]: constructor, definition, destructor,
 *	filters, forward, instances, methods, mixins, subclasses and
 *	superclasses (call is in infocall.cpp). Each answers from the named class's own record only;
 *	nothing is inherited, and nothing is changed.
 */

#include "infoInt.h"

static Tcl_ObjCmdProc InfoClassConstructorCmd;
static Tcl_ObjCmdProc InfoClassDefinitionCmd;
static Tcl_ObjCmdProc InfoClassDestructorCmd;
static Tcl_ObjCmdProc InfoClassFiltersCmd;
static Tcl_ObjCmdProc InfoClassForwardCmd;
static Tcl_ObjCmdProc InfoClassInstancesCmd;
static Tcl_ObjCmdProc InfoClassMethodsCmd;
static Tcl_ObjCmdProc InfoClassMixinsCmd;
static Tcl_ObjCmdProc InfoClassPropertiesCmd;
static Tcl_ObjCmdProc InfoClassPropertyCmd;
static Tcl_ObjCmdProc InfoClassSubclassesCmd;
static Tcl_ObjCmdProc InfoClassSuperclassesCmd;
static Tcl_ObjCmdProc InfoClassVariablesCmd;

const InfoCommandRow infoClassCommands[] = {
    {"::kestrum::InfoClass::abstract", InfoClassAbstractCmd},
    {"::kestrum::InfoClass::call", InfoClassCallCmd},
    {"::kestrum::InfoClass::commons", InfoClassCommonsCmd},
    {"::kestrum::InfoClass::constructor", InfoClassConstructorCmd},
    {"::kestrum::InfoClass::definition", InfoClassDefinitionCmd},
    {"::kestrum::InfoClass::destructor", InfoClassDestructorCmd},
    {"::kestrum::InfoClass::filters", InfoClassFiltersCmd},
    {"::kestrum::InfoClass::forward", InfoClassForwardCmd},
    {"::kestrum::InfoClass::instances", InfoClassInstancesCmd},
    {"::kestrum::InfoClass::methods", InfoClassMethodsCmd},
    {"::kestrum::InfoClass::mixins", InfoClassMixinsCmd},
    {"::kestrum::InfoClass::properties", InfoClassPropertiesCmd},
    {"::kestrum::InfoClass::property", InfoClassPropertyCmd},
    {"::kestrum::InfoClass::singleton", InfoClassSingletonCmd},
    {"::kestrum::InfoClass::subclasses", InfoClassSubclassesCmd},
    {"::kestrum::InfoClass::superclasses", InfoClassSuperclassesCmd},
    {"::kestrum::InfoClass::typemethods", InfoClassTypemethodsCmd},
    {"::kestrum::InfoClass::variables", InfoClassVariablesCmd},
    {nullptr, nullptr}
};

/*
 * GetClassArgs --
 *	The steps every subcommand starts with, in this order: the word count
 *	(minWords to maxWords words), then word 1 must name an object, and
 *	that object must be a class.
 *
 * Results:
 *	The class, or NULL with the usage, lookup or not-a-class error.
 */

Class *
GetClassArgs(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[],
    int minWords,
    int maxWords,
    const char *usage)
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, minWords, maxWords,
	    usage);

    if (oPtr == nullptr) {
	return nullptr;
    }
    Class *clsPtr = oPtr->classPtr;
    if (clsPtr == nullptr) {
	Tcl_AppendResult(interp, "\"", TclGetString(objv[1]),
		"\" is not a class", NULL);
    }
    return clsPtr;
}

/*
 * The method that the class named by word 1 itself declares under the name
 * of word 2, or NULL with the error of the first check that failed.
 */

static Method *
ClassMethodArg(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 3, 3,
	    "className methodName");

    if (clsPtr == nullptr) {
	return nullptr;
    }
    return FindOwnMethod(interp, &clsPtr->classMethods, objv[2]);
}

/* ---- constructor, destructor, definition, forward --------------------- */

static int
InfoClassConstructorCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 2, "className");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    if (clsPtr->constructor == nullptr) {
	return TCL_OK;
    }
    return AppendDefinition(interp, clsPtr->constructor);
}

/*
 * A destructor takes no arguments, so only its body is given: as the one
 * element of a list, which quotes the body as a list element.
 */

static int
InfoClassDestructorCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 2, "className");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    if (clsPtr->destructor == nullptr) {
	return TCL_OK;
    }
    Proc *procPtr = GetDefinedProc(interp, clsPtr->destructor);
    if (procPtr == nullptr) {
	return TCL_ERROR;
    }
    Tcl_ListObjAppendElement(nullptr, Tcl_GetObjResult(interp),
	    NewBodyCopy(procPtr));
    return TCL_OK;
}

static int
InfoClassDefinitionCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Method *mPtr = ClassMethodArg(interp, objc, objv);

    return (mPtr == nullptr) ? TCL_ERROR : AppendDefinition(interp, mPtr);
}

static int
InfoClassForwardCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Method *mPtr = ClassMethodArg(interp, objc, objv);

    return (mPtr == nullptr) ? TCL_ERROR : SetForwardResult(interp, mPtr);
}

/* ---- filters, methods ------------------------------------------------- */

static int
InfoClassFiltersCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 2, "className");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    AppendFilterNames(interp, clsPtr->filters);
    return TCL_OK;
}

/*
 * MethodsSwitchMask --
 *	The mask that the switch word of [info class methods] selects: "-p",
 *	"-pr", ... up to "-private" (a prefix of "-private" that keeps at
 *	least one letter) lists every method with an implementation, and
 *	"-localprivate", written out in full, lists the local-private ones.
 *
 * Results:
 *	TCL_OK with *maskPtr set, or TCL_ERROR with the unknown-switch error.
 */

static int
MethodsSwitchMask(
    Tcl_Interp *interp,
    Tcl_Obj *switchObj,
    int *maskPtr)
{
    int length;
    const char *word = Tcl_GetStringFromObj(switchObj, &length);

    if (length == 13 && strcmp(word, "-localprivate") == 0) {
	*maskPtr = MASK_LOCAL_PRIVATE;
	return TCL_OK;
    }

    /*
     * Comparing over the word's length lets the terminating NUL of
     * "-private" take part, so a longer word never matches.
     */

    if (length >= 2 && strncmp("-private", word, length) == 0) {
	*maskPtr = MASK_ANY;
	return TCL_OK;
    }
    Tcl_AppendResult(interp, "unknown switch \"", word,
	    "\": must be -private or -localprivate", NULL);
    return TCL_ERROR;
}

static int
InfoClassMethodsCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 4,
	    "className ?-private|-scope private?");
    int mask = MASK_EXPORTED;

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    if (objc == 3 && MethodsSwitchMask(interp, objv[2], &mask) != TCL_OK) {
	return TCL_ERROR;
    }
    if (objc == 4) {
	if (strcmp(TclGetString(objv[2]), "-scope") != 0) {
	    Tcl_AppendResult(interp, "unknown switch \"",
		    TclGetString(objv[2]), "\": must be -scope", NULL);
	    return TCL_ERROR;
	}
	if (GetScopeArg(interp, objv[3]) != TCL_OK) {
	    return TCL_ERROR;
	}
	mask = MASK_PRIVATE;
    }
    AppendMethodNames(interp, &clsPtr->classMethods, mask);
    return TCL_OK;
}

/* ---- Relations -------------------------------------------------------- */

static int
InfoClassInstancesCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 3,
	    "className ?pattern?");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    const char *pattern = PatternArg(objc, objv);
    for (int i = 0; i < clsPtr->instances.num; i++) {
	AppendObjectName(interp, clsPtr->instances.list[i], pattern);
    }
    return TCL_OK;
}

static int
InfoClassSubclassesCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 3,
	    "className ?pattern?");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    AppendClassNames(interp, clsPtr->subclasses.list, clsPtr->subclasses.num,
	    PatternArg(objc, objv));
    return TCL_OK;
}

static int
InfoClassMixinsCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 2, "className");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    AppendClassNames(interp, clsPtr->mixins.list, clsPtr->mixins.num, nullptr);
    return TCL_OK;
}

static int
InfoClassSuperclassesCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 2, "className");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    AppendClassNames(interp, clsPtr->superclasses.list,
	    clsPtr->superclasses.num, nullptr);
    return TCL_OK;
}

/* ---- variables --------------------------------------------------------- */

/* The variables that the class declares for its own methods, in order. */
static int
InfoClassVariablesCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 4,
	    "className ?-private|-scope private?");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    Tcl_Obj *listObj = NewVariableListIn(interp, objc, objv,
	    DeclaredVariableNames(clsPtr->declarations), clsPtr->privateVars);

    if (listObj == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

/* ---- properties, property -------------------------------------------- */

/*
 * InfoClassPropertiesCmd --
 *	The names the class declares, in declaration order; with -all, those
 *	of every property its instances have, sorted.
 */

static int
InfoClassPropertiesCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-all", nullptr};
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 3,
	    "className ?-all?");
    int index;

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    if (objc == 3) {
	if (Tcl_GetIndexFromObj(interp, objv[2], options, "option", 0,
		&index) != TCL_OK) {
	    return TCL_ERROR;
	}
	Tcl_SetObjResult(interp,
		NewPropertyNameList(ClassInstanceProperties(clsPtr)));
	return TCL_OK;
    }
    Tcl_Obj *listObj = Tcl_NewObj();

    for (int i = 0; i < DeclaredPropertyCount(clsPtr->declarations); i++) {
	Tcl_ListObjAppendElement(nullptr, listObj, PropertyName(
		DeclaredPropertyOf(clsPtr->declarations, i)));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

/* One property of the class's instances, as a dict of its options. */
static int
InfoClassPropertyCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 3, 3,
	    "className propertyName");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    return SetPropertyInfoResult(interp, ClassInstanceProperties(clsPtr),
	    "class", objv[1], objv[2]);
}

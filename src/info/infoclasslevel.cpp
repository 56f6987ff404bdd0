/*
 * infoclasslevel.cpp --
 *
 *	The subcommands of [info class] about a class as a whole: abstract,
 *	commons, singleton and typemethods. They only read the class's record (and, for
 *	typemethods -all, its superclass path).
 */

#include "infoInt.h"

/*
 * info class abstract className, info class singleton className: whether
 * the class was marked abstract (subclasses are not), and whether it is a
 * singleton class (marked, or a subclass of one, which has its own
 * instance).
 */

static bool IsAbstract(Class *clsPtr) { return clsPtr->flags & CLS_ABSTRACT; }

static int
ClassKindResult(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[],
    bool (*isKind)(Class *clsPtr))
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 2, "className");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(isKind(clsPtr)));
    return TCL_OK;
}

int
InfoClassAbstractCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    return ClassKindResult(interp, objc, objv, IsAbstract);
}

int
InfoClassSingletonCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    return ClassKindResult(interp, objc, objv, IsSingletonClass);
}

/* Orders name values by their strings, for qsort. */
static int
CompareNameObjs(
    const void *a,
    const void *b)
{
    return strcmp(TclGetString(*static_cast<Tcl_Obj *const *>(a)),
	    TclGetString(*static_cast<Tcl_Obj *const *>(b)));
}

/* Adds the names of one class's type methods to a set. */
static void
AddTypeMethodNames(
    Class *clsPtr,
    Tcl_HashTable *namesPtr)
{
    if (clsPtr->typeMethods == nullptr) {
	return;
    }
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(clsPtr->typeMethods,
	    &search); hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	int isNew;

	Tcl_CreateHashEntry(namesPtr,
		Tcl_GetHashKey(clsPtr->typeMethods, hPtr), &isNew);
    }
}

/*
 * InfoClassTypemethodsCmd --
 *	info class typemethods className ?-all?: the type methods the class
 *	declares or, with -all, every type method the class object has
 *	(its own and those of its superclass path), sorted.
 */

int
InfoClassTypemethodsCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 3, "className ?-all?");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    bool all = false;
    if (objc == 3) {
	if (strcmp(TclGetString(objv[2]), "-all") != 0) {
	    Tcl_AppendResult(interp, "unknown switch \"",
		    TclGetString(objv[2]), "\": must be -all", NULL);
	    return TCL_ERROR;
	}
	all = true;
    }
    Tcl_HashTable names;

    Tcl_InitObjHashTable(&names);
    AddTypeMethodNames(clsPtr, &names);
    if (all) {
	ComputeAncestry(clsPtr->thisObject->fPtr, clsPtr);
	for (int i = 0; i < clsPtr->ancestry.num; i++) {
	    AddTypeMethodNames(clsPtr->ancestry.list[i], &names);
	}
    }
    int count = names.numEntries;
    Tcl_Obj **keys = static_cast<Tcl_Obj **>(
	    KsAlloc(sizeof(Tcl_Obj *) * (count > 0 ? count : 1)));
    Tcl_HashSearch search;
    int n = 0;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(&names, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	keys[n++] = static_cast<Tcl_Obj *>(Tcl_GetHashKey(&names, hPtr));
    }
    qsort(keys, n, sizeof(Tcl_Obj *), CompareNameObjs);
    Tcl_SetObjResult(interp, Tcl_NewListObj(n, keys));
    KsFree(keys);
    Tcl_DeleteHashTable(&names);
    return TCL_OK;
}

/*
 * InfoClassCommonsCmd --
 *	info class commons className: the class's common variables, in the
 *	order of their first declaration.
 */

int
InfoClassCommonsCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 2, 2, "className");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, NewDeclaredVariableList(clsPtr->commonVars));
    return TCL_OK;
}

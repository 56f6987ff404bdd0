/*
 * variables.cpp --
 *
 *	Declared instance variables: the list kind of the definition
 *	subcommands variable and self.variable, which give a class (or an
 *	object) a list of names (edited by EditRelationList), and
 *	the linking that makes each name a local variable of every procedure-
 *	bodied method, constructor and destructor the holder declares, tied to
 *	the calling object's namespace variable. The list is read afresh at
 *	each call, so a change reaches bodies compiled before it; a holder
 *	without declarations costs its calls one test.
 */

#include "kestrumInt.h"

/* ---- The lists --------------------------------------------------------- */

/*
 * SetDeclaredVariables --
 *	Stores a new declaration list in a class's or an object's slot. Lists
 *	are never changed in place, so a copied holder shares its source's.
 *
 * Side effects:
 *	Takes a reference to the new list (NULL clears the slot), then
 *	releases the old one.
 */

void
SetDeclaredVariables(
    Tcl_Obj **slotPtr,
    Tcl_Obj *namesObj)
{
    Tcl_Obj *oldObj = *slotPtr;

    if (namesObj != nullptr) {
	Tcl_IncrRefCount(namesObj);
    }
    *slotPtr = namesObj;
    if (oldObj != nullptr) {
	Tcl_DecrRefCount(oldObj);
    }
}

/*
 * NewDeclaredVariableList --
 *	The declarations as a value of their own, so that nothing a script
 *	does with it can change the list that calls read.
 *
 * Results:
 *	A new list (empty for NULL) with no reference held.
 */

Tcl_Obj *
NewDeclaredVariableList(
    Tcl_Obj *namesObj)
{
    int objc = 0;
    Tcl_Obj **objv = nullptr;

    if (namesObj != nullptr) {
	Tcl_ListObjGetElements(nullptr, namesObj, &objc, &objv);
    }
    return Tcl_NewListObj(objc, objv);
}

/* ---- variable, self.variable --------------------------------------------- */

/*
 * CheckDeclaredName --
 *	A declared name must name a plain variable of the object's own
 *	namespace: not empty, without a namespace separator, and not an array
 *	element (a name ending in ")" with a "(" before it).
 *
 * Results:
 *	true, or false with a message that quotes the name.
 */

static bool
CheckDeclaredName(
    Tcl_Interp *interp,
    Tcl_Obj *nameObj)
{
    int length;
    const char *name = Tcl_GetStringFromObj(nameObj, &length);
    const char *problem = nullptr;

    if (length == 0) {
	problem = "must not be empty";
    } else if (strstr(name, "::") != nullptr) {
	problem = "must not contain namespace separator";
    } else if (name[length - 1] == ')' && strchr(name, '(') != nullptr) {
	problem = "must not refer to an array element";
    }
    if (problem == nullptr) {
	return true;
    }
    Tcl_AppendResult(interp, "variable name \"", name, "\" illegal: ",
	    problem, NULL);
    return false;
}

/*
 * DeclarationListOf --
 *	The names nameAt(0) .. nameAt(n-1) in order, each kept at its first
 *	place.
 *
 * Results:
 *	A new list with no reference held, NULL when n is 0, or NULL with a
 *	message when a name is refused.
 */

template<typename NameAt>
static Tcl_Obj *
DeclarationListOf(
    Tcl_Interp *interp,
    int n,
    NameAt nameAt)
{
    for (int i = 0; i < n; i++) {
	if (!CheckDeclaredName(interp, nameAt(i))) {
	    return nullptr;
	}
    }
    if (n == 0) {
	return nullptr;
    }

    Tcl_HashTable seen;
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);

    Tcl_InitHashTable(&seen, TCL_STRING_KEYS);
    for (int i = 0; i < n; i++) {
	int isNew;

	Tcl_CreateHashEntry(&seen, TclGetString(nameAt(i)), &isNew);
	if (isNew) {
	    Tcl_ListObjAppendElement(nullptr, listObj, nameAt(i));
	}
    }
    Tcl_DeleteHashTable(&seen);
    return listObj;
}

/*
 * NewDeclarationList --
 *	The names of words[0..n-1] in order, each kept at its first place.
 *
 * Results:
 *	As DeclarationListOf.
 */

Tcl_Obj *
NewDeclarationList(
    Tcl_Interp *interp,
    int n,
    Tcl_Obj *const *words)
{
    return DeclarationListOf(interp, n, [words](int i) { return words[i]; });
}

static Tcl_Obj **
DeclarationSlot(
    Object *oPtr,
    bool objectTarget)
{
    return objectTarget ? &oPtr->declaredVars : &oPtr->classPtr->declaredVars;
}

static int
ReadDeclarations(
    Object *oPtr,
    bool objectTarget,
    RelationItem *items)
{
    Tcl_Obj *listObj = *DeclarationSlot(oPtr, objectTarget);
    int objc = 0;
    Tcl_Obj **objv = nullptr;

    if (listObj != nullptr) {
	Tcl_ListObjGetElements(nullptr, listObj, &objc, &objv);
    }
    for (int i = 0; items != nullptr && i < objc; i++) {
	items[i] = {nullptr, objv[i], nullptr};
    }
    return objc;
}

/*
 * StoreDeclarations --
 *	Replaces the target's declared variables; no names clears them.
 *	Chains are unaffected, so no epoch moves.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the old list kept.
 *
 * Side effects:
 *	The next call of each procedure-bodied method of the target links
 *	the new names.
 */

static int
StoreDeclarations(
    Tcl_Interp *interp,
    Object *oPtr,
    bool objectTarget,
    int n,
    const RelationItem *items)
{
    Tcl_Obj *listObj = DeclarationListOf(interp, n,
	    [items](int i) { return items[i].name; });

    if (listObj == nullptr && n > 0) {
	return TCL_ERROR;
    }
    Tcl_Obj **slotPtr = DeclarationSlot(oPtr, objectTarget);

    SetDeclaredVariables(slotPtr, listObj);
    SettleDeclaredVariables(slotPtr, objectTarget ? oPtr->privateVars
	    : oPtr->classPtr->privateVars);
    return TCL_OK;
}

const RelationKind variableKind = {
    "variable", false, 0, nullptr, ReadDeclarations, StoreDeclarations,
    nullptr, false
};

/* ---- Linking at call time ------------------------------------------------ */

/* Whether a name is one of the procedure's formal arguments. */
static bool
IsFormalArgument(
    const Proc *procPtr,
    Tcl_Obj *nameObj)
{
    int length;
    const char *name = Tcl_GetStringFromObj(nameObj, &length);
    const CompiledLocal *localPtr = procPtr->firstLocalPtr;

    for (int i = 0; i < procPtr->numArgs && localPtr != nullptr;
	    i++, localPtr = localPtr->nextPtr) {
	if (localPtr->nameLength == length
		&& memcmp(localPtr->name, name, length) == 0) {
	    return true;
	}
    }
    return false;
}

/*
 * LinkVariable --
 *	Makes localObj a local variable of the running body linked to the
 *	object's namespace variable storageObj, which is made (with no value)
 *	when missing, as [my variable] does. A formal argument named localObj
 *	keeps its value. Every kind of declared binding (plain declarations,
 *	private variables) comes down to this one step.
 *
 * Results:
 *	None. With simple names in a frame whose only defined locals are the
 *	arguments no step can fail; a name that still cannot be linked is
 *	left as an ordinary local.
 *
 * Side effects:
 *	May create a namespace variable of the object. Runs no script.
 */

static void
LinkVariable(
    Tcl_Interp *interp,
    CallFrame *framePtr,
    Namespace *objNs,
    Tcl_Obj *localObj,
    Tcl_Obj *storageObj)
{
    if (IsFormalArgument(framePtr->procPtr, localObj)) {
	return;
    }

    /* Looked up as a namespace variable of the object, not the frame. */
    Namespace *savedNs = framePtr->nsPtr;
    Var *arrayPtr = nullptr;

    framePtr->nsPtr = objNs;
    Var *varPtr = TclObjLookupVar(interp, storageObj, nullptr,
	    TCL_NAMESPACE_ONLY, "define", 1, 0, &arrayPtr);
    framePtr->nsPtr = savedNs;
    if (varPtr == nullptr || arrayPtr != nullptr) {
	return;
    }
    TclSetVarNamespaceVar(varPtr);
    if (TclPtrObjMakeUpvar(interp,
	    reinterpret_cast<Tcl_Var>(varPtr), localObj, 0) != TCL_OK) {
	Tcl_ResetResult(interp);
    }
}

/*
 * LinkDeclaredVariables --
 *	Links the bindings of the running body's holder: each declared name
 *	to the object's variable of that name, then each private variable to
 *	its storage (pairsObj: local and storage names, or NULL). Called once
 *	the body's frame holds its arguments and before the first command of
 *	the body runs.
 *
 * Side effects:
 *	Those of LinkVariable.
 */

static void
LinkDeclaredVariables(
    Tcl_Interp *interp,
    Object *oPtr,
    Tcl_Obj *namesObj,
    Tcl_Obj *pairsObj)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    CallFrame *framePtr = iPtr->varFramePtr;
    Namespace *objNs = reinterpret_cast<Namespace *>(oPtr->namespacePtr);

    if (objNs == nullptr || framePtr == nullptr || framePtr->procPtr == nullptr) {
	return;
    }

    int objc;
    Tcl_Obj **objv;

    Tcl_ListObjGetElements(nullptr, namesObj, &objc, &objv);
    for (int i = 0; i < objc; i++) {
	LinkVariable(interp, framePtr, objNs, objv[i], objv[i]);
    }
    if (pairsObj == nullptr) {
	return;
    }
    Tcl_ListObjGetElements(nullptr, pairsObj, &objc, &objv);
    for (int i = 0; i + 1 < objc; i += 2) {
	LinkVariable(interp, framePtr, objNs, objv[i], objv[i + 1]);
    }
}

/*
 * RunBodyWithDeclaredVariables --
 *	Hands a method body to Tcl's procedure runner and links the declared
 *	names. The runner binds the arguments and only queues the body's code
 *	on the non-recursive engine, so when it succeeds the frame holds the
 *	arguments and no command of the body has run yet.
 *
 * Results:
 *	The runner's code.
 *
 * Side effects:
 *	Those of the runner and of LinkDeclaredVariables.
 */

int
RunBodyWithDeclaredVariables(
    Tcl_Interp *interp,
    Tcl_Obj *nameObj,
    int skip,
    ProcErrorProc *errProc,
    Object *oPtr,
    Tcl_Obj *namesObj,
    Tcl_Obj *pairsObj)
{
    ObjRef hold(namesObj);
    ObjRef holdPairs(pairsObj);
    int result = TclNRInterpProcCore(interp, nameObj, skip, errProc);

    if (result == TCL_OK) {
	LinkDeclaredVariables(interp, oPtr, namesObj, pairsObj);
    }
    return result;
}

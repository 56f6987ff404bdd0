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
 * PlainNameProblem --
 *	What every name of an object's own variable must be, declared or a
 *	property: not empty and without a namespace separator.
 *
 * Results:
 *	The problem, for a message, or NULL.
 */

const char *
PlainNameProblem(
    const char *name,
    int length)
{
    if (length == 0) {
	return "must not be empty";
    }
    if (strstr(name, "::") != nullptr) {
	return "must not contain namespace separator";
    }
    return nullptr;
}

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
    const char *problem = PlainNameProblem(name, length);

    if (problem == nullptr && name[length - 1] == ')'
	    && strchr(name, '(') != nullptr) {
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

static int
ReadDeclarations(
    Object *oPtr,
    bool objectTarget,
    RelationItem *items,
    int room)
{
    Tcl_Obj *listObj = DeclaredVariableNames(objectTarget
	    ? ObjectDeclarations(oPtr) : oPtr->classPtr->declarations);
    int objc = 0;
    Tcl_Obj **objv = nullptr;

    if (listObj != nullptr) {
	Tcl_ListObjGetElements(nullptr, listObj, &objc, &objv);
    }
    for (int i = 0; objc <= room && i < objc; i++) {
	items[i] = {nullptr, objv[i], nullptr};
    }
    return objc;
}

/*
 * EditedDeclarationList --
 *	The list of a store: DeclarationListOf, except for an edit whose
 *	items given anew are few and distinct. Items kept from the current
 *	list were checked when it was made, are distinct, and never repeat an
 *	item given anew (the edit took those out), so only the new names need
 *	checking and nothing needs a hash table: a one-item -append costs
 *	less than a -set of the same list.
 *
 * Results:
 *	As DeclarationListOf.
 */

static Tcl_Obj *
EditedDeclarationList(
    Tcl_Interp *interp,
    int n,
    const RelationItem *items)
{
    constexpr int FEW = 8;
    const RelationItem *fresh[FEW];
    int numFresh = 0;

    for (int i = 0; i < n; i++) {
	if (items[i].word == nullptr) {
	    continue;
	}
	if (numFresh == FEW) {
	    numFresh = -1;
	    break;
	}
	fresh[numFresh++] = &items[i];
    }
    if (numFresh < 0 || numFresh == n) {
	return DeclarationListOf(interp, n,
		[items](int i) { return items[i].name; });
    }
    for (int i = 0; i < numFresh; i++) {
	if (!CheckDeclaredName(interp, fresh[i]->name)) {
	    return nullptr;
	}
	for (int j = 0; j < i; j++) {
	    if (strcmp(TclGetString(fresh[i]->name),
		    TclGetString(fresh[j]->name)) == 0) {
		return DeclarationListOf(interp, n,
			[items](int k) { return items[k].name; });
	    }
	}
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);

    for (int i = 0; i < n; i++) {
	Tcl_ListObjAppendElement(nullptr, listObj, items[i].name);
    }
    return listObj;
}

/*
 * StoreDeclarations --
 *	Replaces the target's declared variables; no names clears them. A
 *	class's may not name one of its common variables. Chains are
 *	unaffected, so no epoch moves.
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
    Tcl_Obj *listObj = EditedDeclarationList(interp, n, items);

    if (listObj == nullptr && n > 0) {
	return TCL_ERROR;
    }
    ObjRef hold(listObj);	/* Frees a refused list. */

    if (objectTarget && n == 0 && oPtr->extras == nullptr) {
	/* An object with no extras declares nothing: it stays so. */
	assert(oPtr->declaredVars == nullptr);
	return TCL_OK;
    }
    if (objectTarget) {
	ObjectExtras *xPtr = ObjectExtrasFor(oPtr);

	SetDeclaredVariables(&DeclarationsFor(&xPtr->declarations)->variables,
		listObj);
	RebuildDeclaredBindings(&oPtr->declaredVars, xPtr->declarations,
		xPtr->privateVars);
    } else {
	Class *clsPtr = oPtr->classPtr;

	if (!RefuseCommonClash(interp, clsPtr, listObj, true)) {
	    return TCL_ERROR;
	}
	SetDeclaredVariables(&DeclarationsFor(&clsPtr->declarations)->variables,
		listObj);
	RebuildDeclaredBindings(&clsPtr->declaredVars, clsPtr->declarations,
		clsPtr->privateVars, clsPtr->commonVars);
    }
    return TCL_OK;
}

const RelationKind variableKind = {
    "variable", false, 0, nullptr, ReadDeclarations, StoreDeclarations,
    nullptr, false, nullptr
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
    Tcl_Obj *pairsObj,
    Tcl_Obj *commonsObj,
    Namespace *classNs)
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
    if (pairsObj != nullptr) {
	Tcl_ListObjGetElements(nullptr, pairsObj, &objc, &objv);
	for (int i = 0; i + 1 < objc; i += 2) {
	    LinkVariable(interp, framePtr, objNs, objv[i], objv[i + 1]);
	}
    }
    if (commonsObj != nullptr && classNs != nullptr) {
	Tcl_ListObjGetElements(nullptr, commonsObj, &objc, &objv);
	for (int i = 0; i < objc; i++) {
	    LinkVariable(interp, framePtr, classNs, objv[i], objv[i]);
	}
    }
}

/* ---- Unlinking before the frame goes -------------------------------------- */

/*
 * Tcl frees a procedure frame's table of local variables by taking its
 * first entry again and again, each time searching from the first bucket:
 * time quadratic in the size of the table. Declared names that the body
 * does not name itself are linked in that table, so when there are many of
 * them their links are undone here, in one pass, once the body has run and
 * before Tcl pops the frame: a callback is put right under the one that
 * runs the body's code, above the procedure runner's own. Only plain links
 * that nothing else refers to go, each as Tcl would free it; whatever else
 * is left Tcl frees as usual.
 */

constexpr int MANY_DECLARED = 32;

static int
UnlinkDeclaredVariables(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    CallFrame *framePtr = static_cast<CallFrame *>(data[0]);

    if (iPtr->framePtr != framePtr || framePtr->varTablePtr == nullptr) {
	return result;
    }
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(
	    &framePtr->varTablePtr->table, &search); hPtr != nullptr;
	    hPtr = Tcl_NextHashEntry(&search)) {
	Var *varPtr = EntryVar(hPtr);

	if ((varPtr->flags & ~VAR_IN_HASHTABLE) != VAR_LINK
		|| VarHashRefCount(varPtr) != 1) {
	    continue;
	}
	Var *targetPtr = varPtr->value.linkPtr;

	/* A target that would go with its last reference is left to Tcl. */
	if (!TclIsVarInHash(targetPtr) || TclIsVarTraced(targetPtr)
		|| VarHashRefCount(targetPtr) - 1
		== (TclIsVarDeadHash(targetPtr) ? 0 : 1)) {
	    continue;
	}
	VarHashRefCount(targetPtr)--;
	TclSetVarUndefined(varPtr);
	Tcl_DeleteHashEntry(hPtr);
    }
    return result;
}

/* How many links a call makes at most: names, name pairs and commons. */
static int
CountLinks(
    Tcl_Obj *namesObj,
    Tcl_Obj *pairsObj,
    Tcl_Obj *commonsObj)
{
    int names = 0, pairs = 0, commons = 0;

    (void) Tcl_ListObjLength(nullptr, namesObj, &names);
    if (pairsObj != nullptr) {
	(void) Tcl_ListObjLength(nullptr, pairsObj, &pairs);
    }
    if (commonsObj != nullptr) {
	(void) Tcl_ListObjLength(nullptr, commonsObj, &commons);
    }
    return names + pairs / 2 + commons;
}

/*
 * PutUnlinkUnderBody --
 *	Puts UnlinkDeclaredVariables right under the callback that runs the
 *	body's code. before is the top callback from before the procedure
 *	runner added its own (the last one above before) and the body's.
 */

static void
PutUnlinkUnderBody(
    Tcl_Interp *interp,
    NRE_callback *before,
    CallFrame *framePtr)
{
    NRE_callback *runnerPtr = TOP_CB(interp);
    NRE_callback *bodyPtr = nullptr;

    while (runnerPtr != nullptr && runnerPtr->nextPtr != before) {
	bodyPtr = runnerPtr;
	runnerPtr = runnerPtr->nextPtr;
    }
    if (runnerPtr == nullptr || bodyPtr == nullptr) {
	return;
    }
    Tcl_NRAddCallback(interp, UnlinkDeclaredVariables, framePtr, nullptr,
	    nullptr, nullptr);
    NRE_callback *unlinkPtr = TOP_CB(interp);

    TOP_CB(interp) = unlinkPtr->nextPtr;
    unlinkPtr->nextPtr = runnerPtr;
    bodyPtr->nextPtr = unlinkPtr;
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
    const Method *mPtr)
{
    Tcl_Obj *pairsObj = PrivateVariablesOf(mPtr);
    Tcl_Obj *commonsObj = CommonVariablesOf(mPtr);
    ObjRef hold(namesObj);
    ObjRef holdPairs(pairsObj);
    ObjRef holdCommons(commonsObj);
    NRE_callback *before = TOP_CB(interp);
    int result = TclNRInterpProcCore(interp, nameObj, skip, errProc);

    if (result == TCL_OK) {
	/* A class whose object's namespace is gone keeps no commons. */
	Object *classObj = (commonsObj != nullptr)
		? mPtr->declaringClass->thisObject : nullptr;
	Namespace *classNs = (classObj != nullptr
		&& !(classObj->flags & OBJ_TORN_DOWN))
		? reinterpret_cast<Namespace *>(classObj->namespacePtr) : nullptr;

	LinkDeclaredVariables(interp, oPtr, namesObj, pairsObj, commonsObj,
		classNs);
	if (CountLinks(namesObj, pairsObj, commonsObj) >= MANY_DECLARED) {
	    PutUnlinkUnderBody(interp, before,
		    reinterpret_cast<Interp *>(interp)->framePtr);
	}
    }
    return result;
}

/* ---- common -------------------------------------------------------------- */

/*
 * RefuseCommonClash --
 *	A name may not be both a declared variable and a common variable of
 *	one class: checks the names of a new declaration (asCommon false:
 *	variable; true: common) against the other kind.
 *
 * Results:
 *	true, or false with a message naming the first clash.
 */

bool
RefuseCommonClash(
    Tcl_Interp *interp,
    Class *clsPtr,
    Tcl_Obj *namesObj,
    bool againstCommons)
{
    Tcl_Obj *otherObj = againstCommons ? clsPtr->commonVars
	    : clsPtr->declaredVars;
    int n, m;
    Tcl_Obj **names, **others;

    if (namesObj == nullptr || otherObj == nullptr) {
	return true;
    }
    Tcl_ListObjGetElements(nullptr, namesObj, &n, &names);
    Tcl_ListObjGetElements(nullptr, otherObj, &m, &others);
    for (int i = 0; i < n; i++) {
	const char *name = TclGetString(names[i]);

	for (int j = 0; j < m; j++) {
	    if (strcmp(name, TclGetString(others[j])) == 0) {
		Tcl_AppendResult(interp, againstCommons ? "variable" : "common",
			" \"", name, "\" is already declared as ",
			againstCommons ? "a common" : "an instance",
			" variable of class \"",
			TclGetString(GetObjectNameObj(interp, clsPtr->thisObject)),
			"\"", NULL);
		return false;
	    }
	}
    }
    return true;
}

/*
 * DefineCommonCmd --
 *	common name ?value? ?name value ...?: declares variables of the class
 *	object's own namespace that every method, constructor and destructor
 *	the class declares sees as a declared variable, whichever instance
 *	runs it. A value given is stored now; a variable already set is
 *	otherwise left alone. Declarations add to the class's list.
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message: the list is then
 *	unchanged, though values stored before the failing one stay.
 */

int
DefineCommonCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "name ?value? ?name value ...?");
	return TCL_ERROR;
    }
    Class *clsPtr = GetDefinedClass(interp,
	    "only classes may have common variables");
    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }

    /* Every name is checked before anything is stored. */
    Tcl_Obj *newNames = Tcl_NewListObj(0, nullptr);
    ObjRef holdNew(newNames);
    for (int i = 1; i < objc; i += 2) {
	Tcl_ListObjAppendElement(nullptr, newNames, objv[i]);
    }
    int numNew;
    Tcl_Obj **newWords;
    Tcl_ListObjGetElements(nullptr, newNames, &numNew, &newWords);
    Tcl_Obj *checkedObj = NewDeclarationList(interp, numNew, newWords);
    if (checkedObj == nullptr) {
	return TCL_ERROR;
    }
    ObjRef holdChecked(checkedObj);
    if (!RefuseCommonClash(interp, clsPtr, checkedObj, false)) {
	return TCL_ERROR;
    }

    /* The list: the old names, then the new ones not already there. */
    int numOld = 0;
    Tcl_Obj **oldWords = nullptr;
    if (clsPtr->commonVars != nullptr) {
	Tcl_ListObjGetElements(nullptr, clsPtr->commonVars, &numOld,
		&oldWords);
    }
    Tcl_Obj *allObj = Tcl_NewListObj(numOld, oldWords);
    ObjRef holdAll(allObj);
    Tcl_ListObjAppendList(nullptr, allObj, checkedObj);
    int numAll;
    Tcl_Obj **allWords;
    Tcl_ListObjGetElements(nullptr, allObj, &numAll, &allWords);
    Tcl_Obj *listObj = NewDeclarationList(interp, numAll, allWords);

    SetDeclaredVariables(&clsPtr->commonVars, listObj);
    SettleDeclaredVariables(&clsPtr->declaredVars, clsPtr->privateVars,
	    clsPtr->commonVars);

    /* The values, in the order given; traces on them may run scripts. */
    Object *classObj = clsPtr->thisObject;
    ObjectHold hold(classObj);
    Tcl_Obj *nsNameObj = Tcl_NewStringObj(
	    classObj->namespacePtr->fullName, -1);
    ObjRef holdNs(nsNameObj);
    for (int i = 1; i + 1 < objc; i += 2) {
	if (classObj->flags & OBJ_TORN_DOWN) {
	    break;
	}
	Tcl_Obj *varName = Tcl_DuplicateObj(nsNameObj);
	ObjRef holdVar(varName);

	Tcl_AppendToObj(varName, "::", 2);
	Tcl_AppendObjToObj(varName, objv[i]);
	if (Tcl_ObjSetVar2(interp, varName, nullptr, objv[i + 1],
		TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/*
 * CopyCommonValues --
 *	Gives a copied class's common variables the source's current values:
 *	scalars, and arrays element by element. Elements are read into a list
 *	first, since setting them may run traces that change the source.
 *
 * Results:
 *	true, or false with Tcl's message when a value could not be set.
 */

bool
CopyCommonValues(
    Tcl_Interp *interp,
    Class *srcPtr,
    Class *copyPtr)
{
    if (srcPtr->commonVars == nullptr) {
	return true;
    }
    ObjRef namesObj(srcPtr->commonVars);
    ObjRef fromNs(Tcl_NewStringObj(
	    srcPtr->thisObject->namespacePtr->fullName, -1));
    ObjRef toNs(Tcl_NewStringObj(
	    copyPtr->thisObject->namespacePtr->fullName, -1));
    int n;
    Tcl_Obj **names;

    Tcl_ListObjGetElements(nullptr, namesObj, &n, &names);
    for (int i = 0; i < n; i++) {
	if ((srcPtr->thisObject->flags | copyPtr->thisObject->flags)
		& OBJ_TORN_DOWN) {
	    return true;
	}
	ObjRef fromName(Tcl_DuplicateObj(fromNs));
	ObjRef toName(Tcl_DuplicateObj(toNs));
	Tcl_AppendToObj(fromName, "::", 2);
	Tcl_AppendObjToObj(fromName, names[i]);
	Tcl_AppendToObj(toName, "::", 2);
	Tcl_AppendObjToObj(toName, names[i]);

	Var *arrayPtr = nullptr;
	Var *varPtr = TclObjLookupVar(interp, fromName, nullptr,
		TCL_GLOBAL_ONLY, "read", 0, 0, &arrayPtr);
	if (varPtr == nullptr || TclIsVarUndefined(varPtr)) {
	    Tcl_ResetResult(interp);
	    continue;
	}
	if (!TclIsVarArray(varPtr)) {
	    ObjRef valueObj(varPtr->value.objPtr);

	    if (Tcl_ObjSetVar2(interp, toName, nullptr, valueObj,
		    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
		return false;
	    }
	    continue;
	}

	/* Key and value pairs of the elements that have values. */
	ObjRef pairsObj(Tcl_NewListObj(0, nullptr));
	Tcl_HashTable *tablePtr = &varPtr->value.tablePtr->table;
	Tcl_HashSearch search;
	for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
		hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	    Var *elemPtr = reinterpret_cast<Var *>(reinterpret_cast<char *>(hPtr)
		    - offsetof(VarInHash, entry));

	    if (TclIsVarUndefined(elemPtr) || TclIsVarArray(elemPtr)) {
		continue;
	    }
	    /* A variable table keeps its key values in the entries. */
	    Tcl_ListObjAppendElement(nullptr, pairsObj, hPtr->key.objPtr);
	    Tcl_ListObjAppendElement(nullptr, pairsObj, elemPtr->value.objPtr);
	}
	int m;
	Tcl_Obj **pairs;
	Tcl_ListObjGetElements(nullptr, pairsObj, &m, &pairs);
	if (m == 0 && Tcl_ObjSetVar2(interp, toName, Tcl_NewObj(), Tcl_NewObj(),
		TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) != nullptr) {
	    /* An empty array stays an array. */
	    Tcl_UnsetVar2(interp, TclGetString(toName.get()), "", TCL_GLOBAL_ONLY);
	}
	for (int j = 0; j + 1 < m; j += 2) {
	    if (Tcl_ObjSetVar2(interp, toName, pairs[j], pairs[j + 1],
		    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
		return false;
	    }
	}
    }
    return true;
}

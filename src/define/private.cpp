/*
 * private.cpp --
 *
 *	Members private to their declarer: the definition subcommand private,
 *	which runs method, forward or variable (or their self. forms) and
 *	marks what they made as the declarer's own, and the storage names of
 *	private variables. The chain builder keeps private methods out of
 *	every chain and the my path picks them for their declarer's code
 *	(chain.cpp); private variables are linked with the declared ones
 *	(variables.cpp), each to a storage of its own per declarer.
 */

#include "kestrumInt.h"

/* ---- Storage names ------------------------------------------------------- */

/*
 * NewStorageName --
 *	The variable of the object's namespace that holds the declarer's
 *	private variable: "private", the declarer's fully qualified name with
 *	each "::" written "/", a "/" and the variable's name. So ::app::Counter's
 *	private "count" is "private/app/Counter/count" in each instance. The
 *	name is fixed when the variable is declared; renaming the declarer
 *	later does not move the storage.
 *
 * Results:
 *	A new value with no reference.
 */

static Tcl_Obj *
NewStorageName(
    Tcl_Obj *declarerNameObj,
    Tcl_Obj *varNameObj)
{
    Tcl_Obj *storageObj = Tcl_NewStringObj("private", -1);
    const char *p = TclGetString(declarerNameObj);

    while (*p != '\0') {
	const char *sep = strstr(p, "::");

	if (sep == nullptr) {
	    Tcl_AppendToObj(storageObj, p, -1);
	    break;
	}
	Tcl_AppendToObj(storageObj, p, sep - p);
	Tcl_AppendToObj(storageObj, "/", 1);
	p = sep + 2;
    }
    Tcl_AppendToObj(storageObj, "/", 1);
    Tcl_AppendObjToObj(storageObj, varNameObj);
    return storageObj;
}

/* Whether Tcl would read a name as an element of an array. */
static bool
NamesArrayElement(
    Tcl_Obj *nameObj)
{
    int length;
    const char *name = Tcl_GetStringFromObj(nameObj, &length);

    return length > 0 && name[length - 1] == ')'
	    && strchr(name, '(') != nullptr;
}

/*
 * NewPrivatePairs --
 *	The local and storage names of the checked, distinct names in
 *	namesObj, for the declarer named declarerNameObj.
 *
 * Results:
 *	A new list with no reference, or NULL with a message when a storage
 *	name would denote an array element (a declarer name with a
 *	parenthesis).
 */

static Tcl_Obj *
NewPrivatePairs(
    Tcl_Interp *interp,
    Tcl_Obj *declarerNameObj,
    Tcl_Obj *namesObj)
{
    int objc;
    Tcl_Obj **objv;
    Tcl_Obj *pairsObj = Tcl_NewListObj(0, nullptr);

    Tcl_ListObjGetElements(nullptr, namesObj, &objc, &objv);
    for (int i = 0; i < objc; i++) {
	Tcl_Obj *storageObj = NewStorageName(declarerNameObj, objv[i]);

	if (NamesArrayElement(storageObj)) {
	    Tcl_AppendResult(interp, "variable name \"", TclGetString(objv[i]),
		    "\" illegal: its storage \"", TclGetString(storageObj),
		    "\" would refer to an array element", NULL);
	    Tcl_DecrRefCount(storageObj);
	    Tcl_DecrRefCount(pairsObj);
	    return nullptr;
	}
	Tcl_ListObjAppendElement(nullptr, pairsObj, objv[i]);
	Tcl_ListObjAppendElement(nullptr, pairsObj, storageObj);
    }
    return pairsObj;
}

void
SettleDeclaredVariables(
    Tcl_Obj **declaredSlotPtr,
    Tcl_Obj *privateObj,
    Tcl_Obj *commonObj)
{
    bool others = privateObj != nullptr || commonObj != nullptr;

    if (others && *declaredSlotPtr == nullptr) {
	SetDeclaredVariables(declaredSlotPtr, Tcl_NewObj());
    } else if (!others && *declaredSlotPtr != nullptr) {
	int length = 0;

	Tcl_ListObjLength(nullptr, *declaredSlotPtr, &length);
	if (length == 0) {
	    SetDeclaredVariables(declaredSlotPtr, nullptr);
	}
    }
}

/*
 * SetPrivateVariables --
 *	Stores a holder's new private variable pairs (NULL clears) and keeps
 *	the invariant that its declaredVars is set while there are any.
 *
 * Side effects:
 *	Takes a reference to the new list, releases the old one.
 */

void
SetPrivateVariables(
    Tcl_Obj **slotPtr,
    Tcl_Obj **declaredSlotPtr,
    Tcl_Obj *pairsObj,
    Tcl_Obj *commonObj)
{
    SetDeclaredVariables(slotPtr, pairsObj);
    SettleDeclaredVariables(declaredSlotPtr, pairsObj, commonObj);
    assert(pairsObj == nullptr || *declaredSlotPtr != nullptr);
}

/*
 * RedeclaredPrivatePairs --
 *	The private variables of a class or object, as a copy of it declares
 *	them: the same local names, stored under the copy's own name, so that
 *	an object that has a class and its copy on its path keeps two
 *	storages (values are not copied anyway). A name whose storage
 *	would read as an array element keeps the source's storage.
 */

Tcl_Obj *
RedeclaredPrivatePairs(
    Tcl_Interp *interp,
    Object *holderPtr,
    Tcl_Obj *pairsObj)
{
    if (pairsObj == nullptr) {
	return nullptr;
    }
    Tcl_Obj *holderNameObj = GetObjectNameObj(interp, holderPtr);
    Tcl_Obj *newObj = Tcl_NewListObj(0, nullptr);
    int objc;
    Tcl_Obj **objv;

    Tcl_ListObjGetElements(nullptr, pairsObj, &objc, &objv);
    for (int i = 0; i + 1 < objc; i += 2) {
	Tcl_Obj *storageObj = NewStorageName(holderNameObj, objv[i]);

	if (NamesArrayElement(storageObj)) {
	    Tcl_DecrRefCount(storageObj);
	    storageObj = objv[i + 1];
	}
	Tcl_ListObjAppendElement(nullptr, newObj, objv[i]);
	Tcl_ListObjAppendElement(nullptr, newObj, storageObj);
    }
    return newObj;
}

/*
 * PrivateStorageName --
 *	Maps a variable name given to [my variable] or [my varname] from the
 *	code of a declarer with private variables to the storage of the one
 *	it names; an element "name(key)" maps to the storage's element.
 */

Tcl_Obj *
PrivateStorageName(
    const Method *callerPtr,
    Tcl_Obj *nameObj)
{
    Tcl_Obj *pairsObj = (callerPtr != nullptr)
	    ? PrivateVariablesOf(callerPtr) : nullptr;

    if (pairsObj == nullptr) {
	return nullptr;
    }
    int length;
    const char *name = Tcl_GetStringFromObj(nameObj, &length);
    const char *open = NamesArrayElement(nameObj) ? strchr(name, '(') : nullptr;
    int baseLength = (open != nullptr) ? static_cast<int>(open - name) : length;
    int objc;
    Tcl_Obj **objv;

    Tcl_ListObjGetElements(nullptr, pairsObj, &objc, &objv);
    for (int i = 0; i + 1 < objc; i += 2) {
	int localLength;
	const char *local = Tcl_GetStringFromObj(objv[i], &localLength);

	if (localLength == baseLength && memcmp(local, name, baseLength) == 0) {
	    Tcl_Obj *storageObj = Tcl_DuplicateObj(objv[i + 1]);

	    if (open != nullptr) {
		Tcl_AppendToObj(storageObj, open, -1);
	    }
	    return storageObj;
	}
    }
    return nullptr;
}

/* ---- The subcommand ------------------------------------------------------ */

/* What private accepts, in the order of its error message. */
static const char *const privateKinds[] = {
    "deletemethod", "forward", "method", "renamemethod",
    "self.deletemethod", "self.forward", "self.method", "self.renamemethod",
    "self.variable", "variable", nullptr
};
enum PrivateKind {
    PRIVATE_DELETEMETHOD, PRIVATE_FORWARD, PRIVATE_METHOD,
    PRIVATE_RENAMEMETHOD, PRIVATE_SELF_DELETEMETHOD, PRIVATE_SELF_FORWARD,
    PRIVATE_SELF_METHOD, PRIVATE_SELF_RENAMEMETHOD, PRIVATE_SELF_VARIABLE,
    PRIVATE_VARIABLE
};

/*
 * The words of the inner definition are objv + 1: for its argument errors
 * Tcl_WrongNumArgs must print "private" too. The rewrite record of the
 * interpreter says how many words of the original command word 0 stands
 * for; this adds "private" to it for the length of the inner call.
 */

class PrivateRewrite {
public:
    PrivateRewrite(Tcl_Interp *interp, Tcl_Obj *const *objv)
	    : iPtr_(reinterpret_cast<Interp *>(interp)),
	      saved_(iPtr_->ensembleRewrite) {
	if (iPtr_->ensembleRewrite.sourceObjs == nullptr) {
	    iPtr_->ensembleRewrite.sourceObjs = objv;
	    iPtr_->ensembleRewrite.numRemovedObjs = 2;
	    iPtr_->ensembleRewrite.numInsertedObjs = 1;
	} else if (iPtr_->ensembleRewrite.numInsertedObjs <= 1) {
	    iPtr_->ensembleRewrite.numRemovedObjs++;
	} else {
	    iPtr_->ensembleRewrite.numInsertedObjs--;
	}
    }
    ~PrivateRewrite() { iPtr_->ensembleRewrite = saved_; }
    PrivateRewrite(const PrivateRewrite &) = delete;
    PrivateRewrite &operator=(const PrivateRewrite &) = delete;
private:
    Interp *iPtr_;
    decltype(Interp::ensembleRewrite) saved_;
};

/*
 * MarkPrivate --
 *	Makes the method just defined under the name private to the target
 *	(the object's own table for the self forms or an object that is not
 *	a class, else the class's), and not exported: Tcl_MethodIsPublic
 *	answers 0 for it.
 */

static void
MarkPrivate(
    Object *oPtr,
    bool isSelf,
    Tcl_Obj *nameObj)
{
    Class *clsPtr = (isSelf || oPtr->classPtr == nullptr) ? nullptr
	    : oPtr->classPtr;
    Tcl_HashTable *tablePtr = clsPtr ? &clsPtr->classMethods
	    : ObjectMethodsToRead(oPtr);
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
	    reinterpret_cast<char *>(nameObj));

    if (hPtr == nullptr) {
	return;
    }
    Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));

    /* No caller outside can call it, so it is not exported either. */
    mPtr->flags = (mPtr->flags | METHOD_PRIVATE) & ~METHOD_PUBLIC;
    NoteHasPrivateMethods(mPtr);
    if (clsPtr != nullptr) {
	oPtr->fPtr->epoch++;
    } else {
	oPtr->epoch++;
    }
}

/*
 * DefinePrivateVariables --
 *	private variable ?name ...? / private self.variable: replaces the
 *	target's private variables; no names clears them.
 */

static int
DefinePrivateVariables(
    Tcl_Interp *interp,
    bool isSelf,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = DefiningObject(interp);

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    bool objectTarget = isSelf || oPtr->classPtr == nullptr;
    Tcl_Obj *namesObj = NewDeclarationList(interp, objc, objv);

    if (namesObj == nullptr && objc > 0) {
	return TCL_ERROR;
    }
    Tcl_Obj *pairsObj = nullptr;

    if (namesObj != nullptr) {
	ObjRef holdNames(namesObj);

	pairsObj = NewPrivatePairs(interp, GetObjectNameObj(interp, oPtr),
		namesObj);
	if (pairsObj == nullptr) {
	    return TCL_ERROR;
	}
    }
    if (objectTarget) {
	SetPrivateVariables(&ObjectExtrasFor(oPtr)->privateVars,
		&oPtr->declaredVars, pairsObj);
	assert(ObjectIsSane(oPtr));
    } else {
	Class *clsPtr = oPtr->classPtr;

	SetPrivateVariables(&clsPtr->privateVars, &clsPtr->declaredVars,
		pairsObj, clsPtr->commonVars);
	assert(ClassIsSane(clsPtr));
    }
    return TCL_OK;
}

/*
 * EditPrivateMethods --
 *	private deletemethod name ?name ...?, private renamemethod from to,
 *	and their self. forms: deletemethod and renamemethod on the target's
 *	private methods only. A name that is no private method of the target
 *	is, to them, no method at all: the same refusal as deletemethod's or
 *	renamemethod's, with nothing changed. A renamed method stays private.
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message.
 */

static int
EditPrivateMethods(
    Tcl_Interp *interp,
    bool isSelf,
    bool isDelete,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = DefiningObject(interp);

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    Class *clsPtr = (isSelf || oPtr->classPtr == nullptr) ? nullptr
	    : oPtr->classPtr;
    Tcl_HashTable *tablePtr = clsPtr ? &clsPtr->classMethods
	    : ObjectMethodsToRead(oPtr);

    /* Only the names a delete or a rename reads as existing methods. */
    int last = isDelete ? objc : (objc >= 3 ? 3 : 0);
    for (int i = 2; i < last; i++) {
	Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
		reinterpret_cast<char *>(objv[i]));
	Method *mPtr = hPtr ? static_cast<Method *>(Tcl_GetHashValue(hPtr))
		: nullptr;

	if (mPtr == nullptr || mPtr->type == nullptr
		|| !(mPtr->flags & METHOD_PRIVATE)) {
	    Tcl_AppendResult(interp, "method \"", TclGetString(objv[i]),
		    "\" does not exist", NULL);
	    return TCL_ERROR;
	}
    }
    PrivateRewrite rewrite(interp, objv);

    return (isDelete ? DefineDeleteMethodCmd : DefineRenameMethodCmd)(
	    INT2PTR(isSelf ? 1 : 0), interp, objc - 1, objv + 1);
}

/*
 * DefinePrivateCmd --
 *	private method name args body, private forward name cmdName ?arg ...?,
 *	private variable ?name ...?, and their self. forms.
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message; an error of the
 *	inner definition is its own.
 *
 * Side effects:
 *	Defines what the inner definition defines, private to the target.
 */

int
DefinePrivateCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    int kind;

    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "definition ?arg ...?");
	return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObj(interp, objv[1], privateKinds, "definition", 0,
	    &kind) != TCL_OK) {
	return TCL_ERROR;
    }
    bool isSelf = kind == PRIVATE_SELF_FORWARD || kind == PRIVATE_SELF_METHOD
	    || kind == PRIVATE_SELF_VARIABLE || kind == PRIVATE_SELF_DELETEMETHOD
	    || kind == PRIVATE_SELF_RENAMEMETHOD;

    if (kind == PRIVATE_VARIABLE || kind == PRIVATE_SELF_VARIABLE) {
	return DefinePrivateVariables(interp, isSelf, objc - 2, objv + 2);
    }
    if (kind == PRIVATE_DELETEMETHOD || kind == PRIVATE_SELF_DELETEMETHOD
	    || kind == PRIVATE_RENAMEMETHOD
	    || kind == PRIVATE_SELF_RENAMEMETHOD) {
	return EditPrivateMethods(interp, isSelf, kind == PRIVATE_DELETEMETHOD
		|| kind == PRIVATE_SELF_DELETEMETHOD, objc, objv);
    }
    Tcl_ObjCmdProc *defineProc = (kind == PRIVATE_METHOD
	    || kind == PRIVATE_SELF_METHOD) ? DefineMethodCmd : DefineForwardCmd;
    int result;
    {
	PrivateRewrite rewrite(interp, objv);

	result = defineProc(INT2PTR(isSelf ? 1 : 0), interp, objc - 1,
		objv + 1);
    }
    if (result != TCL_OK) {
	return result;
    }
    Object *oPtr = DefiningObject(interp);

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    MarkPrivate(oPtr, isSelf, objv[2]);
    return TCL_OK;
}

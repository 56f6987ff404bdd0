/*
 * methoddefs.cpp --
 *
 *	The definition subcommands that make, replace and remove methods,
 *	constructors and destructors, and that set which method names are
 *	exported. Each checks its words, then finds the object being defined,
 *	then works on the object itself or on the class that the object is.
 *	No failure leaves a partial change; every change advances the epoch
 *	that cached call chains of the target compare.
 */

#include "kestrumInt.h"

#include <vector>

/* ---- Targets ------------------------------------------------------------ */

/*
 * DefineTarget: where a paired subcommand (plain and self. form) works.
 * The object's own records when the self flag is set or the object is not
 * a class; otherwise the records of the class that the object is.
 */

struct DefineTarget {
    Object *object;		/* The object being defined. */
    Class *cls;			/* Its class record for the class target, or
				 * NULL for the object target. */
    bool typeMethods;		/* The class's type methods rather than the
				 * methods it gives its instances (cls is
				 * set). */
};

static DefineTarget
ChooseTarget(
    ClientData clientData,
    Object *oPtr)
{
    bool isSelf = PTR2INT(clientData) != 0;

    if (isSelf || oPtr->classPtr == nullptr) {
	return {oPtr, nullptr, false};
    }
    return {oPtr, oPtr->classPtr, false};
}

/* The target's method table; for type methods, NULL while the class has
 * never had one. */
static Tcl_HashTable *
TargetTable(
    const DefineTarget &target)
{
    if (target.typeMethods) {
	return target.cls->typeMethods;
    }
    return target.cls ? &target.cls->classMethods : ObjectMethods(target.object);
}

static Tcl_HashEntry *
FindInTarget(
    const DefineTarget &target,
    Tcl_Obj *nameObj)
{
    Tcl_HashTable *tablePtr = TargetTable(target);

    return (tablePtr == nullptr) ? nullptr
	    : Tcl_FindHashEntry(tablePtr, reinterpret_cast<char *>(nameObj));
}

/* Makes the target's cached call chains stale. */
static void
AdvanceTargetEpoch(
    const DefineTarget &target)
{
    if (target.cls != nullptr) {
	target.object->fPtr->epoch++;
    } else {
	target.object->epoch++;
    }
}

/* Exported exactly when the name begins with a lower-case ASCII letter. */
static int
DefaultVisibility(
    Tcl_Obj *nameObj)
{
    return Tcl_StringMatch(TclGetString(nameObj), "[a-z]*") ? 1 : 0;
}

static bool
IsEmptyBody(
    Tcl_Obj *bodyObj)
{
    int length;

    (void) Tcl_GetStringFromObj(bodyObj, &length);
    return length == 0;
}

/*
 * GetDefinedClass --
 *	The object being defined, which must be a class.
 *
 * Results:
 *	Its class record, or NULL with a message (outside a definition, or
 *	notClassMsg when the object is not a class).
 */

Class *
GetDefinedClass(
    Tcl_Interp *interp,
    const char *notClassMsg)
{
    Object *oPtr = DefiningObject(interp);

    if (oPtr == nullptr) {
	return nullptr;
    }
    if (oPtr->classPtr == nullptr) {
	Tcl_AppendResult(interp, notClassMsg, NULL);
	return nullptr;
    }
    return oPtr->classPtr;
}

/* ---- constructor, destructor -------------------------------------------- */

/*
 * SetLifecycleMethod --
 *	Replaces a class's constructor or destructor (argsObj NULL) with a
 *	new procedure-bodied one, or removes it when the body is empty. Either
 *	advances the Foundation epoch once (making the method does, and so
 *	does taking one away): classes keep the constructor chain of their
 *	instances for an epoch.
 */

static int
SetLifecycleMethod(
    Tcl_Interp *interp,
    Class *clsPtr,
    Method **slotPtr,
    Tcl_Obj *argsObj,
    Tcl_Obj *bodyObj)
{
    Method *newPtr = nullptr;

    if (!IsEmptyBody(bodyObj)) {
	newPtr = ToMethod(KestrumNewProcClassMethod(interp, ToHandle(clsPtr),
		1, nullptr, argsObj, bodyObj, nullptr));
	if (newPtr == nullptr) {
	    return TCL_ERROR;
	}
	NoteDefinitionNamespace(interp, ToHandle(newPtr));
    }
    Method *oldPtr = *slotPtr;

    *slotPtr = newPtr;
    if (newPtr == nullptr && oldPtr != nullptr) {
	clsPtr->thisObject->fPtr->epoch++;
    }
    ReleaseMethod(oldPtr);
    return TCL_OK;
}

/*
 * DefineConstructorCmd --
 *	constructor arguments body
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message.
 *
 * Side effects:
 *	Sets or (empty body) removes the class's constructor.
 */

int
DefineConstructorCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "arguments body");
	return TCL_ERROR;
    }
    Class *clsPtr = GetDefinedClass(interp,
	    "only classes may have constructors defined");
    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    return SetLifecycleMethod(interp, clsPtr, &clsPtr->constructor, objv[1],
	    objv[2]);
}

/*
 * DefineDestructorCmd --
 *	destructor body
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message.
 *
 * Side effects:
 *	Sets or (empty body) removes the class's destructor.
 */

int
DefineDestructorCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "body");
	return TCL_ERROR;
    }
    Class *clsPtr = GetDefinedClass(interp,
	    "only classes may have destructors defined");
    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    return SetLifecycleMethod(interp, clsPtr, &clsPtr->destructor, nullptr,
	    objv[1]);
}

/* ---- method, forward ------------------------------------------------------ */

/*
 * RemoveMethod --
 *	Takes a name (a method or a visibility placeholder) out of the target
 *	table; a name that is not there is no error.
 */

static void
RemoveMethod(
    const DefineTarget &target,
    Tcl_Obj *nameObj)
{
    Tcl_HashEntry *hPtr = FindInTarget(target, nameObj);

    if (hPtr == nullptr) {
	return;
    }
    Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));

    Tcl_DeleteHashEntry(hPtr);
    ReleaseMethod(mPtr);
    AdvanceTargetEpoch(target);
}

/*
 * DefineMethodCmd --
 *	method name args body, and self.method (client data: the self flag).
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message; a rejected
 *	argument list or body leaves the old method in place.
 *
 * Side effects:
 *	Defines, replaces or (empty body) removes a procedure-bodied method.
 */

int
DefineMethodCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc != 4) {
	Tcl_WrongNumArgs(interp, 1, objv, "name args body");
	return TCL_ERROR;
    }
    Object *oPtr = DefiningObject(interp);
    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    DefineTarget target = ChooseTarget(clientData, oPtr);

    if (IsEmptyBody(objv[3])) {
	RemoveMethod(target, objv[1]);
	return TCL_OK;
    }

    int isPublic = DefaultVisibility(objv[1]);
    Tcl_Method method;

    if (target.cls != nullptr) {
	method = KestrumNewProcClassMethod(interp, ToHandle(target.cls),
		isPublic, objv[1], objv[2], objv[3], nullptr);
    } else {
	method = KestrumNewProcMethod(interp, ToHandle(oPtr), isPublic,
		objv[1], objv[2], objv[3], nullptr);
    }
    NoteDefinitionNamespace(interp, method);
    return (method != nullptr) ? TCL_OK : TCL_ERROR;
}

/*
 * DefineTypeMethodCmd --
 *	typemethod name args body: a method of the class object itself that
 *	the class's subclasses have too, with self naming the class it was
 *	called on.
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message; a rejected
 *	argument list or body leaves the old type method in place.
 *
 * Side effects:
 *	Defines, replaces or (empty body) removes the type method; either
 *	advances the global epoch, since every subclass's chains may change.
 */

int
DefineTypeMethodCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc != 4) {
	Tcl_WrongNumArgs(interp, 1, objv, "name args body");
	return TCL_ERROR;
    }
    Class *clsPtr = GetDefinedClass(interp,
	    "only classes may have type methods defined");
    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }
    if (IsEmptyBody(objv[3])) {
	RemoveMethod({clsPtr->thisObject, clsPtr, true}, objv[1]);
	return TCL_OK;
    }
    Tcl_Method method = KestrumNewProcClassMethod(interp, ToHandle(clsPtr),
	    DefaultVisibility(objv[1]) | METHOD_TYPE, objv[1], objv[2],
	    objv[3], nullptr);

    NoteDefinitionNamespace(interp, method);
    return (method != nullptr) ? TCL_OK : TCL_ERROR;
}

/*
 * DefineForwardCmd --
 *	forward name cmdName ?arg ...?, and self.forward.
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message.
 *
 * Side effects:
 *	Defines or replaces a forwarded method whose prefix is cmdName and
 *	the fixed arguments.
 */

int
DefineForwardCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc < 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "name cmdName ?arg ...?");
	return TCL_ERROR;
    }
    Object *oPtr = DefiningObject(interp);
    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    DefineTarget target = ChooseTarget(clientData, oPtr);
    int isPublic = DefaultVisibility(objv[1]);
    Tcl_Obj *prefixObj = Tcl_NewListObj(objc - 2, objv + 2);
    Tcl_Method method;

    /* On success the method holds its own reference; else this frees it. */
    Tcl_IncrRefCount(prefixObj);
    if (target.cls != nullptr) {
	method = NewForwardClassMethod(interp, ToHandle(target.cls), isPublic,
		objv[1], prefixObj);
    } else {
	method = NewForwardMethod(interp, ToHandle(oPtr), isPublic, objv[1],
		prefixObj);
    }
    Tcl_DecrRefCount(prefixObj);
    NoteDefinitionNamespace(interp, method);
    return (method != nullptr) ? TCL_OK : TCL_ERROR;
}

/* ---- renamemethod, deletemethod ------------------------------------------- */

/*
 * FindDefinedMethod --
 *	The entry of a method (not a visibility placeholder) of the target.
 *
 * Results:
 *	The entry, or NULL.
 */

static Tcl_HashEntry *
FindDefinedMethod(
    const DefineTarget &target,
    Tcl_Obj *nameObj)
{
    Tcl_HashEntry *hPtr = FindInTarget(target, nameObj);

    if (hPtr == nullptr
	    || static_cast<Method *>(Tcl_GetHashValue(hPtr))->type == nullptr) {
	return nullptr;
    }
    return hPtr;
}

/*
 * EditedTarget --
 *	Where renamemethod or deletemethod finds the method named: on a class,
 *	the methods it gives its instances, and when none has the name, its
 *	type methods.
 */

static DefineTarget
EditedTarget(
    const DefineTarget &target,
    Tcl_Obj *nameObj)
{
    DefineTarget typeTarget = {target.object, target.cls, true};

    if (target.cls == nullptr || FindDefinedMethod(target, nameObj) != nullptr
	    || FindDefinedMethod(typeTarget, nameObj) == nullptr) {
	return target;
    }
    return typeTarget;
}

/*
 * GetMethodEditTarget --
 *	The start of renamemethod and deletemethod: the word count (at least
 *	minWords; exactly, when exact), then the object being defined.
 *
 * Results:
 *	true with the target, or false with the usage or context message.
 */

static bool
GetMethodEditTarget(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    int minWords,
    bool exact,
    const char *usage,
    DefineTarget *targetPtr)
{
    if (objc < minWords || (exact && objc != minWords)) {
	Tcl_WrongNumArgs(interp, 1, objv, usage);
	return false;
    }
    Object *oPtr = DefiningObject(interp);

    if (oPtr == nullptr) {
	return false;
    }
    *targetPtr = ChooseTarget(clientData, oPtr);
    return true;
}

static void
AppendMethodError(
    Tcl_Interp *interp,
    Tcl_Obj *nameObj,
    const char *problem)
{
    Tcl_AppendResult(interp, "method \"", TclGetString(nameObj), "\" ",
	    problem, NULL);
}

/*
 * RenameTargetMethod --
 *	Moves the target's method fromObj to the name toObj: the same record,
 *	with its implementation, visibility and declarer. A visibility
 *	placeholder under toObj gives way. A type method, whose name decides
 *	its visibility, takes the visibility of its new name.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message and nothing changed.
 *
 * Side effects:
 *	Advances the target's epoch.
 */

static int
RenameTargetMethod(
    Tcl_Interp *interp,
    const DefineTarget &given,
    Tcl_Obj *fromObj,
    Tcl_Obj *toObj)
{
    const DefineTarget target = EditedTarget(given, fromObj);
    Tcl_HashEntry *fromPtr = FindDefinedMethod(target, fromObj);

    if (fromPtr == nullptr) {
	AppendMethodError(interp, fromObj, "does not exist");
	return TCL_ERROR;
    }
    if (FindDefinedMethod(target, toObj) != nullptr) {
	AppendMethodError(interp, toObj, "already exists");
	return TCL_ERROR;
    }
    Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(fromPtr));
    int isNew;

    Tcl_DeleteHashEntry(fromPtr);
    Tcl_HashEntry *toPtr = Tcl_CreateHashEntry(TargetTable(target),
	    reinterpret_cast<char *>(toObj), &isNew);
    Method *placeholder = isNew ? nullptr
	    : static_cast<Method *>(Tcl_GetHashValue(toPtr));

    Tcl_SetHashValue(toPtr, mPtr);
    RenameMethodRecord(mPtr, toObj);
    if (target.typeMethods) {
	mPtr->flags = (mPtr->flags & ~METHOD_PUBLIC) | DefaultVisibility(toObj);
    }
    ReleaseMethod(placeholder);
    AdvanceTargetEpoch(target);
    return TCL_OK;
}

/*
 * DefineRenameMethodCmd --
 *	renamemethod fromName toName, and self.renamemethod.
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message.
 *
 * Side effects:
 *	The method answers to its new name only; calls running it finish.
 */

int
DefineRenameMethodCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    DefineTarget target;

    if (!GetMethodEditTarget(clientData, interp, objc, objv, 3, true,
	    "fromName toName", &target)) {
	return TCL_ERROR;
    }
    return RenameTargetMethod(interp, target, objv[1], objv[2]);
}

/*
 * DefineDeleteMethodCmd --
 *	deletemethod name ?name ...?, and self.deletemethod: every name must
 *	be a method of the target before any is deleted.
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message and nothing
 *	deleted.
 *
 * Side effects:
 *	Deletes the methods as an empty body does; calls running them finish.
 *	Should a delete procedure destroy the object, the rest go with it.
 */

int
DefineDeleteMethodCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    DefineTarget target;

    if (!GetMethodEditTarget(clientData, interp, objc, objv, 2, false,
	    "name ?name ...?", &target)) {
	return TCL_ERROR;
    }
    Object *oPtr = target.object;
    std::vector<DefineTarget> where;

    /* Each name's table is chosen before any method goes, so a name given
     * twice never reaches a type method after its method. */
    where.reserve(objc - 1);
    for (int i = 1; i < objc; i++) {
	where.push_back(EditedTarget(target, objv[i]));
	if (FindDefinedMethod(where.back(), objv[i]) == nullptr) {
	    AppendMethodError(interp, objv[i], "does not exist");
	    return TCL_ERROR;
	}
    }
    /* A C method's delete procedure may run a script that destroys the
     * object being defined, and with it the table. */
    for (int i = 1; i < objc && !(oPtr->flags & (OBJ_DELETED | OBJ_TORN_DOWN));
	    i++) {
	RemoveMethod(where[i - 1], objv[i]);
    }
    return TCL_OK;
}

/* ---- export, unexport ----------------------------------------------------- */

/*
 * SetVisibility --
 *	The body of export and unexport: sets or clears METHOD_PUBLIC on each
 *	named record of the target table, putting a placeholder (a record with
 *	no implementation) at this level for names defined elsewhere or not
 *	at all, then advances the target's epoch once.
 */

static int
SetVisibility(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    bool exported)
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "name ?name ...?");
	return TCL_ERROR;
    }
    Object *oPtr = DefiningObject(interp);
    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    DefineTarget target = ChooseTarget(clientData, oPtr);
    Tcl_HashTable *tablePtr = TargetTable(target);

    for (int i = 1; i < objc; i++) {
	int isNew;
	Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(tablePtr,
		reinterpret_cast<char *>(objv[i]), &isNew);

	if (isNew) {
	    Tcl_SetHashValue(hPtr, KsNew<Method>());
	}
	Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));

	if (exported) {
	    mPtr->flags |= METHOD_PUBLIC;
	} else {
	    mPtr->flags &= ~METHOD_PUBLIC;
	}
    }
    AdvanceTargetEpoch(target);
    return TCL_OK;
}

/*
 * DefineExportCmd, DefineUnexportCmd --
 *	export name ?name ...? and unexport (and their self. forms).
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message.
 *
 * Side effects:
 *	Marks the named methods of the target exported or not.
 */

int
DefineExportCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return SetVisibility(clientData, interp, objc, objv, true);
}

int
DefineUnexportCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return SetVisibility(clientData, interp, objc, objv, false);
}

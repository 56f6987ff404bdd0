/*
 * callback.cpp --
 *
 *	The built-in method callback and the command its prefixes call. A
 *	prefix names its object by the object's process-wide unique number,
 *	not by a command name: it keeps working after the object's command is
 *	renamed or moved, and it can never reach another object that later
 *	takes the same name or namespace. The Foundation maps the numbers of
 *	the objects that handed out a prefix to their records; an object
 *	leaves the map when it is torn down. A prefix that a declarer's code
 *	makes for its own private method begins with a second command and
 *	names the declarer too (its class's number, or "self" for the
 *	object's own methods), so that the call reaches what a [my] from that
 *	code would, wherever the prefix is evaluated.
 */

#include "kestrumInt.h"

#define CALLBACK_COMMAND "::kestrum::Callbacks::call"
#define PRIVATE_CALLBACK_COMMAND "::kestrum::Callbacks::private"
#define OWN_DECLARER "self"

/* ---- The map of targets ------------------------------------------------------ */

static inline char *
TargetKey(
    uint64_t id)
{
    return reinterpret_cast<char *>(static_cast<uintptr_t>(id));
}

static void
EnterCallbackTarget(
    Object *oPtr)
{
    Foundation *fPtr = oPtr->fPtr;
    int isNew;

    if (oPtr->flags & OBJ_CALLBACK_TARGET) {
	return;
    }
    if (fPtr->callbackTargets == nullptr) {
	fPtr->callbackTargets = KsNew<Tcl_HashTable>();
	Tcl_InitHashTable(fPtr->callbackTargets, TCL_ONE_WORD_KEYS);
    }
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(fPtr->callbackTargets,
	    TargetKey(oPtr->uniqueId), &isNew);

    Tcl_SetHashValue(hPtr, oPtr);
    oPtr->flags |= OBJ_CALLBACK_TARGET;
}

/*
 * ForgetCallbackTarget --
 *	Takes a torn-down object out of the map, so its prefixes fail.
 */

void
ForgetCallbackTarget(
    Object *oPtr)
{
    Tcl_HashTable *tablePtr = oPtr->fPtr->callbackTargets;

    oPtr->flags &= ~OBJ_CALLBACK_TARGET;
    if (tablePtr == nullptr) {
	return;
    }
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
	    TargetKey(oPtr->uniqueId));

    if (hPtr != nullptr) {
	Tcl_DeleteHashEntry(hPtr);
    }
}

/*
 * DeleteCallbackTargets --
 *	Frees the map when the interpreter's Foundation goes.
 */

void
DeleteCallbackTargets(
    Foundation *fPtr)
{
    if (fPtr->callbackTargets != nullptr) {
	Tcl_DeleteHashTable(fPtr->callbackTargets);
	KsFree(fPtr->callbackTargets);
	fPtr->callbackTargets = nullptr;
    }
}

/* ---- The command of the prefixes ---------------------------------------------- */

/* The object in the map under the number a word holds, or NULL. */
static Object *
MappedTarget(
    Foundation *fPtr,
    Tcl_Obj *idObj)
{
    Tcl_WideInt id;
    Tcl_HashEntry *hPtr = nullptr;

    if (fPtr->callbackTargets != nullptr
	    && Tcl_GetWideIntFromObj(nullptr, idObj, &id) == TCL_OK) {
	hPtr = Tcl_FindHashEntry(fPtr->callbackTargets,
		TargetKey(static_cast<uint64_t>(id)));
    }
    return (hPtr != nullptr)
	    ? static_cast<Object *>(Tcl_GetHashValue(hPtr)) : nullptr;
}

/*
 * CallbackTarget --
 *	The live object a prefix's number word names.
 *
 * Results:
 *	The object, or NULL with "object of callback no longer exists".
 */

static Object *
CallbackTarget(
    Tcl_Interp *interp,
    Foundation *fPtr,
    Tcl_Obj *idObj)
{
    Object *oPtr = MappedTarget(fPtr, idObj);

    if (oPtr == nullptr || (oPtr->flags & (OBJ_DELETED | OBJ_TORN_DOWN))) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "object of callback no longer exists", NULL);
	Tcl_SetErrorCode(interp, "KESTRUM", "CALLBACK", "GONE", NULL);
	return nullptr;
    }
    return oPtr;
}

/*
 * CallbackDeclarer --
 *	The declarer a private prefix's declarer word names: "self", the
 *	object's own methods; else a class, by the number of its object. A
 *	class that is gone, or a word that names none, gives no declarer: the
 *	call then reaches what a [my] from code with no private methods
 *	would.
 */

static Declarer
CallbackDeclarer(
    Foundation *fPtr,
    Object *oPtr,
    Tcl_Obj *wordObj)
{
    if (strcmp(TclGetString(wordObj), OWN_DECLARER) == 0) {
	return {nullptr, oPtr};
    }
    Object *declarerPtr = MappedTarget(fPtr, wordObj);

    if (declarerPtr == nullptr || declarerPtr->classPtr == nullptr
	    || (declarerPtr->flags & OBJ_TORN_DOWN)) {
	return {nullptr, nullptr};
    }
    return {declarerPtr->classPtr, nullptr};
}

/*
 * CallbackNRCmd --
 *	::kestrum::Callbacks::call number method ?arg ...?: calls the method
 *	on the object as [my] from code that has no private methods would,
 *	so unexported methods are reached and private ones are not, wherever
 *	the prefix is evaluated.
 */

static int
CallbackNRCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc < 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "objectNumber method ?arg ...?");
	return TCL_ERROR;
    }
    Object *oPtr = CallbackTarget(interp, static_cast<Foundation *>(
	    clientData), objv[1]);

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    return UndeclaredObjectNRCmd(oPtr, interp, objc - 1, objv + 1);
}

/*
 * PrivateCallbackNRCmd --
 *	::kestrum::Callbacks::private declarer number method ?arg ...?: calls
 *	the method on the object as [my] from the declarer's code would at
 *	the time of the call, so its private method of the name as it is
 *	defined then, or what the name reaches from code that has none once
 *	the declarer or its method is gone. The words from the number on are
 *	those of an ordinary prefix, so the method's own messages read alike.
 */

static int
PrivateCallbackNRCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    if (objc < 4) {
	Tcl_WrongNumArgs(interp, 1, objv,
		"declarer objectNumber method ?arg ...?");
	return TCL_ERROR;
    }
    Foundation *fPtr = static_cast<Foundation *>(clientData);
    Object *oPtr = CallbackTarget(interp, fPtr, objv[2]);

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    Declarer declarer = CallbackDeclarer(fPtr, oPtr, objv[1]);

    return DeclarerObjectNRCmd(oPtr, &declarer, interp, objc - 2, objv + 2);
}

static int
CallbackCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return Tcl_NRCallObjProc(interp, CallbackNRCmd, clientData, objc, objv);
}

static int
PrivateCallbackCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    return Tcl_NRCallObjProc(interp, PrivateCallbackNRCmd, clientData, objc,
	    objv);
}

/*
 * InstallCallbackCommand --
 *	Makes the commands that callback prefixes begin with.
 */

void
InstallCallbackCommand(
    Tcl_Interp *interp)
{
    Foundation *fPtr = LookupFoundation(interp);

    Tcl_NRCreateCommand(interp, CALLBACK_COMMAND, CallbackCmd, CallbackNRCmd,
	    fPtr, nullptr);
    Tcl_NRCreateCommand(interp, PRIVATE_CALLBACK_COMMAND, PrivateCallbackCmd,
	    PrivateCallbackNRCmd, fPtr, nullptr);
}

/* ---- callback ------------------------------------------------------------------ */

/*
 * CallersPrivateMethod --
 *	The private method of the name that [my] from the caller of callback
 *	would pick: its declarer's, found by the rule of the my path (the
 *	method running in the current frame on the object). A public call of
 *	callback picks none, as a public call of the name would.
 */

static Method *
CallersPrivateMethod(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    Tcl_Obj *nameObj)
{
    if (ctxPtr->flags & CTX_PUBLIC_ONLY) {
	return nullptr;
    }
    Method *callerPtr = CallerMethod(interp, ctxPtr->object);

    if (callerPtr == nullptr) {
	return nullptr;
    }
    Declarer declarer = MethodDeclarer(callerPtr);

    return MayHavePrivateMethods(declarer)
	    ? FindPrivateMethod(declarer, nameObj) : nullptr;
}

/*
 * ObjectCallback --
 *	my callback method ?arg ...?: a command prefix that calls the method
 *	of this object with the args and whatever words are added; for the
 *	caller's own private method, one that calls it as the caller's [my]
 *	would.
 *
 * Results:
 *	The prefix, a list.
 *
 * Side effects:
 *	Enters the object, and a declaring class, in the map of targets.
 */

int
ObjectCallback(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Object *oPtr = ToContext(context)->object;
    int skip = Tcl_ObjectContextSkippedArgs(context);

    if (objc - skip < 1) {
	Tcl_WrongNumArgs(interp, skip, objv, "method ?arg ...?");
	return TCL_ERROR;
    }
    if (NamespaceIsGone(interp, oPtr, "callback")) {
	return TCL_ERROR;
    }
    EnterCallbackTarget(oPtr);

    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Method *privatePtr = CallersPrivateMethod(interp, ToContext(context),
	    objv[skip]);

    if (privatePtr == nullptr) {
	Tcl_ListObjAppendElement(nullptr, listObj,
		Tcl_NewStringObj(CALLBACK_COMMAND, -1));
    } else {
	Tcl_ListObjAppendElement(nullptr, listObj,
		Tcl_NewStringObj(PRIVATE_CALLBACK_COMMAND, -1));
	Class *clsPtr = privatePtr->declaringClass;

	if (clsPtr != nullptr) {
	    EnterCallbackTarget(clsPtr->thisObject);
	    Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewWideIntObj(
		    static_cast<Tcl_WideInt>(clsPtr->thisObject->uniqueId)));
	} else {
	    Tcl_ListObjAppendElement(nullptr, listObj,
		    Tcl_NewStringObj(OWN_DECLARER, -1));
	}
    }
    Tcl_ListObjAppendElement(nullptr, listObj,
	    Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(oPtr->uniqueId)));
    Tcl_ListObjReplace(nullptr, listObj, (privatePtr != nullptr) ? 3 : 2, 0,
	    objc - skip, objv + skip);
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

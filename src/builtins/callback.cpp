/*
 * callback.cpp --
 *
 *	The built-in method callback and the command its prefixes call. A
 *	prefix names its object by the object's process-wide unique number,
 *	not by a command name: it keeps working after the object's command is
 *	renamed or moved, and it can never reach another object that later
 *	takes the same name or namespace. The Foundation maps the numbers of
 *	the objects that handed out a prefix to their records; an object
 *	leaves the map when it is torn down.
 */

#include "kestrumInt.h"

#define CALLBACK_COMMAND "::kestrum::Callbacks::call"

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
    Tcl_WideInt id;
    Tcl_HashEntry *hPtr = nullptr;

    if (fPtr->callbackTargets != nullptr
	    && Tcl_GetWideIntFromObj(nullptr, idObj, &id) == TCL_OK) {
	hPtr = Tcl_FindHashEntry(fPtr->callbackTargets,
		TargetKey(static_cast<uint64_t>(id)));
    }
    Object *oPtr = (hPtr != nullptr)
	    ? static_cast<Object *>(Tcl_GetHashValue(hPtr)) : nullptr;

    if (oPtr == nullptr || (oPtr->flags & (OBJ_DELETED | OBJ_TORN_DOWN))) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "object of callback no longer exists", NULL);
	Tcl_SetErrorCode(interp, "KESTRUM", "CALLBACK", "GONE", NULL);
	return nullptr;
    }
    return oPtr;
}

/*
 * CallbackNRCmd --
 *	::kestrum::Callbacks::call number method ?arg ...?: calls the method
 *	on the object as [my] would, so unexported methods are reached.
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
    return PrivateObjectNRCmd(oPtr, interp, objc - 1, objv + 1);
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

/*
 * InstallCallbackCommand --
 *	Makes the command that callback prefixes begin with.
 */

void
InstallCallbackCommand(
    Tcl_Interp *interp)
{
    Tcl_NRCreateCommand(interp, CALLBACK_COMMAND, CallbackCmd, CallbackNRCmd,
	    LookupFoundation(interp), nullptr);
}

/* ---- callback ------------------------------------------------------------------ */

/*
 * ObjectCallback --
 *	my callback method ?arg ...?: a command prefix that calls the method
 *	of this object with the args and whatever words are added.
 *
 * Results:
 *	The prefix, a list.
 *
 * Side effects:
 *	Enters the object in the map of targets.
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

    Tcl_ListObjAppendElement(nullptr, listObj,
	    Tcl_NewStringObj(CALLBACK_COMMAND, -1));
    Tcl_ListObjAppendElement(nullptr, listObj,
	    Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(oPtr->uniqueId)));
    Tcl_ListObjReplace(nullptr, listObj, 2, 0, objc - skip, objv + skip);
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

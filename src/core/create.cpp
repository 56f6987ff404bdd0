/*
 * create.cpp --
 *
 *	Instance creation: Tcl_NewObjectInstance makes the object, gives it its
 *	class and final name, turns it into a class when its class is a class
 *	of classes, and runs the constructor chain. KestrumIsReachable is the
 *	inheritance test, through superclasses and class-level mixins.
 */

#include "kestrumInt.h"

/*
 * RenameToRequestedName --
 *	Gives the object's command the name that was asked for.
 *
 * Results:
 *	false when the rename failed; the object is then destroyed and the
 *	interpreter holds the clash message.
 */

static bool
RenameToRequestedName(
    Tcl_Interp *interp,
    Object *oPtr,
    const char *nameStr)
{
    Tcl_Obj *currentName = Tcl_NewObj();
    Tcl_IncrRefCount(currentName);
    Tcl_GetCommandFullName(interp, oPtr->command, currentName);

    Namespace *nsPtr, *dummy1Ptr, *dummy2Ptr;
    const char *simpleName;
    TclGetNamespaceForQualName(interp, nameStr, nullptr, TCL_NAMESPACE_ONLY,
	    &nsPtr, &dummy1Ptr, &dummy2Ptr, &simpleName);

    bool ok = true;
    if (nsPtr != nullptr && simpleName != nullptr && simpleName[0] != '\0') {
	Tcl_DString wanted;

	Tcl_DStringInit(&wanted);
	Tcl_DStringAppend(&wanted, nsPtr->fullName, -1);
	if (nsPtr->parentPtr != nullptr) {
	    Tcl_DStringAppend(&wanted, "::", 2);
	}
	Tcl_DStringAppend(&wanted, simpleName, -1);
	if (strcmp(Tcl_DStringValue(&wanted), TclGetString(currentName)) != 0
		&& TclRenameCommand(interp, TclGetString(currentName),
			nameStr) != TCL_OK) {
	    Tcl_ResetResult(interp);
	    Tcl_AppendResult(interp, "can't create object \"", nameStr,
		    "\": command already exists with that name", NULL);
	    ok = false;
	}
	Tcl_DStringFree(&wanted);
    }
    Tcl_DecrRefCount(currentName);
    if (!ok) {
	Tcl_DeleteCommandFromToken(interp, oPtr->command);
    }
    return ok;
}

/*
 * RunConstructors --
 *	Runs the constructor chain of a new object, if it has one.
 *
 * Results:
 *	TCL_OK (with the interpreter result as before the call) or the
 *	constructor's error, left in the interpreter.
 */

static int
RunConstructors(
    Tcl_Interp *interp,
    Object *oPtr,
    int objc,
    Tcl_Obj *const *objv,
    int skip)
{
    ObjectContext *ctxPtr = BuildObjectContext(oPtr->fPtr, oPtr, nullptr,
	    CTX_CONSTRUCTOR, nullptr);

    if (ctxPtr == nullptr) {
	return TCL_OK;
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);

    ctxPtr->flags |= CTX_CONSTRUCTOR;
    ctxPtr->skip = skip;
    int result = RunObjectContextCall(interp, ctxPtr, objc, objv);
    ReleaseObjectContext(ctxPtr);

    if (result != TCL_OK) {
	Tcl_DiscardInterpState(state);
	return result;
    }
    (void) Tcl_RestoreInterpState(interp, state);
    return TCL_OK;
}

/*
 * Tcl_NewObjectInstance --
 *	Creates an instance of a class.
 *
 * Results:
 *	The new object, or NULL with a message in the interpreter (name clash,
 *	constructor failure, or a constructor that destroyed its own object).
 *
 * Side effects:
 *	Creates the object's namespace and commands, registers it with its
 *	class, and runs constructors (negative objc: none).
 */

extern "C" Tcl_Object
Tcl_NewObjectInstance(
    Tcl_Interp *interp,
    Tcl_Class cls,
    const char *nameStr,
    const char *nsNameStr,
    int objc,
    Tcl_Obj *const *objv,
    int skip)
{
    Class *clsPtr = ToClass(cls);
    Foundation *fPtr = clsPtr->thisObject->fPtr;
    Object *oPtr = CreateObjectRecordIn(interp, fPtr, nullptr, nsNameStr);

    SetObjectClass(oPtr, clsPtr);
    InstanceListAdd(oPtr, clsPtr);

    if (nameStr != nullptr) {
	ObjectHold hold(oPtr);

	if (!RenameToRequestedName(interp, oPtr, nameStr)) {
	    return nullptr;
	}
    }

    if (KestrumIsReachable(ToHandle(fPtr->classClass), cls)) {
	CreateClassRecord(interp, oPtr, fPtr);
	SetObjectClass(oPtr, clsPtr);
	SubclassListAdd(oPtr->classPtr, fPtr->objectClass);
    }

    if (objc < 0) {
	return ToHandle(oPtr);
    }

    ObjectHold hold(oPtr);
    int result = RunConstructors(interp, oPtr, objc, objv, skip);

    if (result != TCL_OK) {
	if (!(oPtr->flags & OBJ_DELETED) && oPtr->command != nullptr) {
	    Tcl_DeleteCommandFromToken(interp, oPtr->command);
	}
	return nullptr;
    }
    if (oPtr->flags & OBJ_DELETED) {
	/*
	 * The constructor destroyed its own object: there is nothing to hand
	 * back that a caller could use.
	 */

	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "object deleted in constructor", NULL);
	Tcl_SetErrorCode(interp, "KESTRUM", "OBJECT", "DELETED", NULL);
	return nullptr;
    }
    return ToHandle(oPtr);
}

/*
 * KestrumIsReachable --
 *	Whether targetPtr is startPtr or can be reached from it through
 *	superclasses and class-level mixins.
 *
 * Results:
 *	1 or 0. Class-level mixins may form cycles: a walk marks the classes it
 *	has entered, so it ends on any graph.
 */

struct ReachWalk {
    Class *target;
    Class **visited;		/* Classes entered so far. */
    int numVisited;
    int size;
};

static bool
Visited(
    ReachWalk *walkPtr,
    Class *clsPtr)
{
    for (int i = 0; i < walkPtr->numVisited; i++) {
	if (walkPtr->visited[i] == clsPtr) {
	    return true;
	}
    }
    if (walkPtr->numVisited == walkPtr->size) {
	int newSize = walkPtr->size ? 2 * walkPtr->size : 16;

	walkPtr->visited = static_cast<Class **>(KsRealloc(walkPtr->visited,
		sizeof(Class *) * walkPtr->size, sizeof(Class *) * newSize));
	walkPtr->size = newSize;
    }
    walkPtr->visited[walkPtr->numVisited++] = clsPtr;
    return false;
}

static bool
Reach(
    ReachWalk *walkPtr,
    Class *clsPtr)
{
    for (;;) {
	if (clsPtr == walkPtr->target) {
	    return true;
	}
	if (clsPtr->superclasses.num == 1 && clsPtr->mixins.num == 0) {
	    clsPtr = clsPtr->superclasses.list[0];
	    continue;
	}
	if (clsPtr->mixins.num > 0 && Visited(walkPtr, clsPtr)) {
	    return false;
	}
	for (int i = 0; i < clsPtr->superclasses.num; i++) {
	    if (Reach(walkPtr, clsPtr->superclasses.list[i])) {
		return true;
	    }
	}
	for (int i = 0; i < clsPtr->mixins.num; i++) {
	    if (Reach(walkPtr, clsPtr->mixins.list[i])) {
		return true;
	    }
	}
	return false;
    }
}

extern "C" int
KestrumIsReachable(
    Tcl_Class targetPtr,
    Tcl_Class startPtr)
{
    ReachWalk walk = {ToClass(targetPtr), nullptr, 0, 0};
    bool found = Reach(&walk, ToClass(startPtr));

    KsFree(walk.visited);
    return found ? 1 : 0;
}

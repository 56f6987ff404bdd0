/*
 * infocall.cpp --
 *
 *	What a call will run, and where a running call stands: [info object
 *	call], [info class call] and the list that they and [self call]
 *	give. The readers ask the chain builder for the chain a call would
 *	run (BuildChainToRead, which fills no cache) and format what it
 *	built: one {kind name declarer type} element per entry, in running
 *	order.
 */

#include "infoInt.h"

/* ---- Formatting ------------------------------------------------------------ */

/* "filter", "method", or "unknown" for what a call of a name that nothing
 * implements reaches instead. */
static const char *
EntryKind(
    const ObjectContext *ctxPtr,
    const ChainEntry &entry)
{
    if (entry.isFilter) {
	return "filter";
    }
    return (ctxPtr->flags & CTX_UNKNOWN) ? "unknown" : "method";
}

/* The declaring class's name, or "object" for a per-object method. */
static Tcl_Obj *
EntryDeclarer(
    Tcl_Interp *interp,
    const Method *mPtr)
{
    if (mPtr->declaringClass != nullptr) {
	return GetObjectNameObj(interp, mPtr->declaringClass->thisObject);
    }
    return Tcl_NewStringObj("object", -1);
}

/* "method" for a procedure body, "forward", or the type's own name. */
static Tcl_Obj *
EntryType(
    const Method *mPtr)
{
    const char *name = mPtr->type->name;

    if (mPtr->type == &procMethodType) {
	name = "method";
    } else if (mPtr->type == &forwardMethodType) {
	name = "forward";
    }
    return Tcl_NewStringObj(name != nullptr ? name : "", -1);
}

/*
 * NewCallChainList --
 *	A chain as a list with one {kind name declarer type} element per
 *	entry, in running order.
 *
 * Results:
 *	A new list with no reference held.
 */

Tcl_Obj *
NewCallChainList(
    Tcl_Interp *interp,
    const ObjectContext *ctxPtr)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);

    for (int i = 0; i < ctxPtr->chainLength; i++) {
	const ChainEntry &entry = ctxPtr->chain[i];
	Tcl_Obj *fields[4] = {
	    Tcl_NewStringObj(EntryKind(ctxPtr, entry), -1),
	    EntryMethodName(ctxPtr, entry.method),
	    EntryDeclarer(interp, entry.method),
	    EntryType(entry.method)
	};

	Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewListObj(4, fields));
    }
    return listObj;
}

/*
 * SetReadChainResult --
 *	Sets the result to the chain that a public call of nameObj on the
 *	object would run now (empty when nothing would), and releases it.
 */

static int
SetReadChainResult(
    Tcl_Interp *interp,
    Object *oPtr,
    Tcl_Obj *nameObj,
    int flags)
{
    ObjectContext *ctxPtr = BuildChainToRead(oPtr->fPtr, oPtr, nameObj,
	    flags);

    if (ctxPtr != nullptr) {
	Tcl_SetObjResult(interp, NewCallChainList(interp, ctxPtr));
	ReleaseObjectContext(ctxPtr);
    }
    return TCL_OK;
}

/* ---- info object call, info class call ---------------------------------- */

/*
 * InfoObjectCallCmd --
 *	info object call objName methodName: the chain that [objName
 *	methodName] would run now, as the object's public command would
 *	build it from where it is asked (inside one of the object's filters,
 *	without the filters).
 *
 * Results:
 *	TCL_OK with the list, or TCL_ERROR with the usage or lookup error.
 */

int
InfoObjectCallCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Object *oPtr = GetInfoObjectArgs(interp, objc, objv, 3, 3,
	    "objName methodName");

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    return SetReadChainResult(interp, oPtr, objv[2],
	    CTX_PUBLIC_ONLY | ObjectFilterState(interp, oPtr));
}

/*
 * InfoClassCallCmd --
 *	info class call className methodName: the chain that a public call
 *	would run on an instance of the class with no methods, mixins or
 *	filters of its own.
 *
 * Results:
 *	TCL_OK with the list, or TCL_ERROR with the usage, lookup or
 *	not-a-class error.
 */

int
InfoClassCallCmd(
    ClientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Class *clsPtr = GetClassArgs(interp, objc, objv, 3, 3,
	    "className methodName");

    if (clsPtr == nullptr) {
	return TCL_ERROR;
    }

    /* Nothing but its class: the instance the question is about. */
    Object plain{};

    plain.selfClass = clsPtr;
    plain.fPtr = clsPtr->thisObject->fPtr;
    return SetReadChainResult(interp, &plain, objv[2], CTX_PUBLIC_ONLY);
}

/*
 * method.cpp --
 *
 *	Method records: creation of per-object and class methods (a name that
 *	exists already reuses its record in place), deferred release, the
 *	"core method" type that runs a built-in table row, and the read-only
 *	accessors of a Tcl_Method.
 */

#include "kestrumInt.h"

static int InvokeCoreMethod(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv);

const Tcl_MethodType coreMethodType = {
    1, "core method", InvokeCoreMethod, nullptr, nullptr
};

/*
 * InstallMethodRecord --
 *	The common part of Tcl_NewMethod and Tcl_NewClassMethod: finds or
 *	makes the record for the name in the table and sets its
 *	implementation. A record reused in place hands back its old
 *	implementation in *oldPtr for the caller to delete with
 *	DeleteOldImplementation once the record is complete.
 */

struct OldImplementation {
    const Tcl_MethodType *type;	/* NULL when there is nothing to delete. */
    ClientData clientData;
};

static Method *
InstallMethodRecord(
    Tcl_HashTable *tablePtr,
    Tcl_Obj *nameObj,
    int flags,
    const Tcl_MethodType *typePtr,
    ClientData clientData,
    OldImplementation *oldPtr)
{
    Method *mPtr;

    oldPtr->type = nullptr;

    if (nameObj == nullptr) {
	mPtr = KsNew<Method>();
    } else {
	int isNew;
	Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(tablePtr,
		reinterpret_cast<char *>(nameObj), &isNew);

	if (isNew) {
	    mPtr = KsNew<Method>();
	    mPtr->name = nameObj;
	    Tcl_IncrRefCount(nameObj);
	    Tcl_SetHashValue(hPtr, mPtr);
	} else {
	    mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));
	    if (mPtr->type != nullptr && mPtr->type->deleteProc != nullptr) {
		oldPtr->type = mPtr->type;
		oldPtr->clientData = mPtr->clientData;
	    }
	    if (mPtr->name == nullptr) {
		/* A placeholder made by export/unexport carries no name. */
		mPtr->name = nameObj;
		Tcl_IncrRefCount(nameObj);
	    }
	}
    }
    mPtr->type = typePtr;
    mPtr->clientData = clientData;
    mPtr->flags = flags & (METHOD_PUBLIC | METHOD_LOCAL_PRIVATE | METHOD_TYPE);

    /* A new implementation was defined afresh, wherever that was. */
    if (mPtr->definitionNs != nullptr) {
	Tcl_DecrRefCount(mPtr->definitionNs);
	mPtr->definitionNs = nullptr;
    }
    return mPtr;
}

/*
 * DeleteOldImplementation --
 *	Deletes what a reused record held before. The record already holds
 *	its new implementation, and is pinned meanwhile: a delete procedure
 *	that runs scripts may destroy the method's holder, which then
 *	releases the record and, through it, the new implementation once.
 */

static void
DeleteOldImplementation(
    Method *mPtr,
    const OldImplementation &old)
{
    if (old.type == nullptr) {
	return;
    }
    PinMethod(mPtr);
    old.type->deleteProc(old.clientData);
    UnpinMethod(mPtr);
}

/*
 * Tcl_NewMethod --
 *	Creates or redefines a per-object method.
 *
 * Results:
 *	The method; the same record as before when the name existed.
 *
 * Side effects:
 *	The previous implementation's client data is released at once; the
 *	object's epoch advances, so its cached chains go stale.
 */

extern "C" Tcl_Method
Tcl_NewMethod(
    Tcl_Interp *interp,
    Tcl_Object object,
    Tcl_Obj *nameObj,
    int flags,
    const Tcl_MethodType *typePtr,
    ClientData clientData)
{
    (void) interp;
    Object *oPtr = ToObject(object);
    OldImplementation old;
    Method *mPtr = InstallMethodRecord(
	    nameObj ? ObjectMethods(oPtr) : nullptr, nameObj, flags,
	    typePtr, clientData, &old);

    mPtr->declaringObject = oPtr;
    mPtr->declaringClass = nullptr;
    oPtr->epoch++;
    DeleteOldImplementation(mPtr, old);
    return ToHandle(mPtr);
}

/*
 * TypeMethodTable --
 *	The class's table of type methods, made on first use; making one
 *	tells the chain builder that class objects may now differ in chains.
 */

Tcl_HashTable *
TypeMethodTable(
    Class *clsPtr)
{
    if (clsPtr->typeMethods == nullptr) {
	clsPtr->typeMethods = NewObjHashTable();
	clsPtr->thisObject->fPtr->typeMethodsDefined = 1;
    }
    return clsPtr->typeMethods;
}

/*
 * Tcl_NewClassMethod --
 *	Creates or redefines a method that a class gives its instances, or
 *	(METHOD_TYPE in flags, used only inside the package) a type method.
 *
 * Results:
 *	The method; the same record as before when the name existed.
 *
 * Side effects:
 *	As Tcl_NewMethod, but the global epoch advances.
 */

extern "C" Tcl_Method
Tcl_NewClassMethod(
    Tcl_Interp *interp,
    Tcl_Class cls,
    Tcl_Obj *nameObj,
    int flags,
    const Tcl_MethodType *typePtr,
    ClientData clientData)
{
    (void) interp;
    Class *clsPtr = ToClass(cls);
    OldImplementation old;
    Method *mPtr = InstallMethodRecord((flags & METHOD_TYPE)
	    ? TypeMethodTable(clsPtr) : &clsPtr->classMethods, nameObj, flags,
	    typePtr, clientData, &old);

    mPtr->declaringClass = clsPtr;
    mPtr->declaringObject = nullptr;
    clsPtr->thisObject->fPtr->epoch++;
    DeleteOldImplementation(mPtr, old);
    return ToHandle(mPtr);
}

/*
 * PinDeclarer, UnpinDeclarer --
 *	The hold of a released method on the class or object that declared
 *	it (a class holds its own object).
 */

static void
PinDeclarer(
    Method *mPtr)
{
    if (mPtr->declaringClass != nullptr) {
	PinClass(mPtr->declaringClass);
    } else if (mPtr->declaringObject != nullptr) {
	PinObject(mPtr->declaringObject);
    }
}

static void
UnpinDeclarer(
    Method *mPtr)
{
    if (mPtr->declaringClass != nullptr) {
	UnpinClass(mPtr->declaringClass);
    } else if (mPtr->declaringObject != nullptr) {
	UnpinObject(mPtr->declaringObject);
    }
}

/*
 * ReleaseMethod --
 *	Schedules a method for destruction once no running chain holds it.
 *	A method that a running chain still holds holds its declarer in turn
 *	until it is freed: a declarer releases its methods when it is torn
 *	down, so the declarer of any method a running chain holds stays
 *	readable without the chain holding it.
 */

void
ReleaseMethod(
    Method *mPtr)
{
    if (mPtr == nullptr) {
	return;
    }
    assert(!mPtr->released);
    mPtr->released = 1;
    if (mPtr->pinCount == 0) {
	MethodFreeWhenUnpinned(mPtr);
	return;
    }
    PinDeclarer(mPtr);
    mPtr->holdsDeclarer = 1;
}

/*
 * RenameMethodRecord --
 *	Changes the name a method record carries. A running call's frame
 *	borrows the name it started with, for its error information and
 *	[info frame]; while any call runs the method (it is pinned) the old
 *	name is kept with the record rather than released.
 *
 * Side effects:
 *	Takes a reference to nameObj; releases the old name and, when no call
 *	runs the method, the names kept by earlier renames.
 */

void
RenameMethodRecord(
    Method *mPtr,
    Tcl_Obj *nameObj)
{
    Tcl_Obj *oldName = mPtr->name;

    Tcl_IncrRefCount(nameObj);
    mPtr->name = nameObj;
    if (mPtr->pinCount == 0) {
	if (mPtr->retiredNames != nullptr) {
	    Tcl_DecrRefCount(mPtr->retiredNames);
	    mPtr->retiredNames = nullptr;
	}
    } else if (oldName != nullptr) {
	if (mPtr->retiredNames == nullptr) {
	    mPtr->retiredNames = Tcl_NewListObj(0, nullptr);
	    Tcl_IncrRefCount(mPtr->retiredNames);
	}
	Tcl_ListObjAppendElement(nullptr, mPtr->retiredNames, oldName);
    }
    if (oldName != nullptr) {
	Tcl_DecrRefCount(oldName);
    }
}

void
MethodFreeWhenUnpinned(
    Method *mPtr)
{
    Tcl_EventuallyFree(mPtr, FreeMethodRecord);
}

/*
 * FreeMethodRecord --
 *	Tcl_FreeProc of a method record: releases the implementation, the
 *	name and the record.
 */

void
FreeMethodRecord(
    char *blockPtr)
{
    Method *mPtr = reinterpret_cast<Method *>(blockPtr);

    if (mPtr->type != nullptr && mPtr->type->deleteProc != nullptr) {
	mPtr->type->deleteProc(mPtr->clientData);
    }
    if (mPtr->name != nullptr) {
	Tcl_DecrRefCount(mPtr->name);
    }
    if (mPtr->definitionNs != nullptr) {
	Tcl_DecrRefCount(mPtr->definitionNs);
    }
    if (mPtr->retiredNames != nullptr) {
	Tcl_DecrRefCount(mPtr->retiredNames);
    }
    if (mPtr->holdsDeclarer) {
	UnpinDeclarer(mPtr);
    }
    KsFree(mPtr);
}

/*
 * InvokeCoreMethod --
 *	Runs the function of a built-in table row, with null client data.
 */

static int
InvokeCoreMethod(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    const BuiltinMethodRow *rowPtr =
	    static_cast<const BuiltinMethodRow *>(clientData);

    return rowPtr->proc(nullptr, interp, context, objc, objv);
}

/*
 * NRInvokeCoreMethod --
 *	The non-recursive entry of "core method": the row's nrProc when it has
 *	one.
 */

int
NRInvokeCoreMethod(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    const BuiltinMethodRow *rowPtr =
	    static_cast<const BuiltinMethodRow *>(clientData);

    if (rowPtr->nrProc != nullptr) {
	return rowPtr->nrProc(nullptr, interp, context, objc, objv);
    }
    return rowPtr->proc(nullptr, interp, context, objc, objv);
}

/* The arguments of a non-recursive entry run synchronously. */
struct NRCallArgs {
    KsNRCallProc *nrProc;
    ClientData clientData;
    Tcl_ObjectContext context;
};

static int
NRCallTrampoline(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    NRCallArgs *argsPtr = static_cast<NRCallArgs *>(clientData);

    return argsPtr->nrProc(argsPtr->clientData, interp, argsPtr->context,
	    objc, objv);
}

int
RunNRCallProcSync(
    KsNRCallProc *nrProc,
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    NRCallArgs args = {nrProc, clientData, context};

    return CallNRProcSync(interp, NRCallTrampoline, &args, objc, objv);
}

/* ---- Accessors ------------------------------------------------------------ */

extern "C" Tcl_Obj *
Tcl_MethodName(Tcl_Method method)
{
    return ToMethod(method)->name;
}

extern "C" Tcl_Object
Tcl_MethodDeclarerObject(Tcl_Method method)
{
    return HandOut(ToMethod(method)->declaringObject);
}

extern "C" Tcl_Class
Tcl_MethodDeclarerClass(Tcl_Method method)
{
    return ToHandle(ToMethod(method)->declaringClass);
}

extern "C" int
Tcl_MethodIsPublic(Tcl_Method method)
{
    return ToMethod(method)->flags & METHOD_PUBLIC;
}

extern "C" int
Tcl_MethodIsType(
    Tcl_Method method,
    const Tcl_MethodType *typePtr,
    ClientData *clientDataPtr)
{
    Method *mPtr = ToMethod(method);

    if (mPtr->type == typePtr) {
	if (clientDataPtr != nullptr) {
	    *clientDataPtr = mPtr->clientData;
	}
	return 1;
    }
    return 0;
}

/*
 * api.cpp --
 *
 *	The accessors of the programming interface, object lookup by name, and
 *	metadata attached to objects and classes (one value per metadata type,
 *	keyed by the type record's address).
 */

#include "kestrumInt.h"

extern "C" Tcl_Object Tcl_GetClassAsObject(Tcl_Class clazz)
{
    return HandOut(ToClass(clazz)->thisObject);
}

extern "C" Tcl_Class Tcl_GetObjectAsClass(Tcl_Object object)
{
    return ToHandle(ToObject(object)->classPtr);
}

extern "C" Tcl_Command Tcl_GetObjectCommand(Tcl_Object object)
{
    return ToObject(object)->command;
}

extern "C" Tcl_Namespace *Tcl_GetObjectNamespace(Tcl_Object object)
{
    return ToObject(object)->namespacePtr;
}

extern "C" int Tcl_ObjectDeleted(Tcl_Object object)
{
    return (ToObject(object)->flags & OBJ_DELETED) ? 1 : 0;
}

extern "C" int Tcl_ObjectContextIsFiltering(Tcl_ObjectContext context)
{
    ObjectContext *ctxPtr = ToContext(context);

    return ctxPtr->chain[ctxPtr->index].isFilter;
}

extern "C" Tcl_Method Tcl_ObjectContextMethod(Tcl_ObjectContext context)
{
    return ToHandle(ContextMethod(ToContext(context)));
}

extern "C" Tcl_Object Tcl_ObjectContextObject(Tcl_ObjectContext context)
{
    return HandOut(ToContext(context)->object);
}

extern "C" int Tcl_ObjectContextSkippedArgs(Tcl_ObjectContext context)
{
    return ToContext(context)->skip;
}

/*
 * ObjectOfCommand --
 *	The object whose public command a command is, following a command
 *	made by [namespace import] (or a chain of them) to the command it
 *	imports. The object's my command does not count, nor does an alias,
 *	whose procedure is Tcl's. Nor does an object whose teardown has run:
 *	its command can still be found by name while Tcl finishes deleting it
 *	(a trace on it, or on the object's my, runs a script meanwhile), but
 *	the object has no class, tables or namespace left.
 *
 * Results:
 *	The object, or NULL.
 */

static Object *
ObjectOfCommand(
    Tcl_Command cmd)
{
    if (cmd == nullptr) {
	return nullptr;
    }
    Command *cmdPtr = reinterpret_cast<Command *>(cmd);

    if (cmdPtr->objProc != PublicObjectCmd) {
	cmdPtr = reinterpret_cast<Command *>(TclGetOriginalCommand(cmd));
	if (cmdPtr == nullptr || cmdPtr->objProc != PublicObjectCmd) {
	    return nullptr;
	}
    }
    Object *oPtr = static_cast<Object *>(cmdPtr->objClientData);

    return (oPtr->flags & OBJ_TORN_DOWN) ? nullptr : oPtr;
}

/*
 * FindObjectIn --
 *	GetObjectFromObjIn without the message: for a caller that only asks
 *	whether a word names an object.
 *
 * Results:
 *	The object, or NULL; the interpreter is untouched.
 */

Object *
FindObjectIn(
    Tcl_Interp *interp,
    Tcl_Obj *objPtr,
    Tcl_Namespace *nsPtr)
{
    Tcl_Command cmd;

    if (nsPtr == nullptr) {
	cmd = Tcl_GetCommandFromObj(interp, objPtr);
    } else {
	if (reinterpret_cast<Namespace *>(nsPtr)->flags
		& (NS_DYING | NS_DEAD)) {
	    nsPtr = Tcl_GetGlobalNamespace(interp);
	}
	cmd = Tcl_FindCommand(interp, TclGetString(objPtr), nsPtr, 0);
    }
    return ObjectOfCommand(cmd);
}

/*
 * GetObjectFromObjIn --
 *	Resolves a word to an object as Tcl resolves a command name from the
 *	namespace nsPtr: a relative name there, then along its path, then in
 *	the global namespace. With nsPtr NULL the current namespace is used,
 *	with the word's cached command. A namespace that is being deleted
 *	offers nothing of its own: only the global namespace is searched.
 *
 * Results:
 *	The object, or NULL with " does not refer to an object" appended.
 */

Object *
GetObjectFromObjIn(
    Tcl_Interp *interp,
    Tcl_Obj *objPtr,
    Tcl_Namespace *nsPtr)
{
    Object *oPtr = FindObjectIn(interp, objPtr, nsPtr);

    if (oPtr == nullptr) {
	Tcl_AppendResult(interp, TclGetString(objPtr),
		" does not refer to an object", NULL);
    }
    return oPtr;
}

/*
 * Tcl_GetObjectFromObj --
 *	Resolves a word to an object by ordinary command lookup from the
 *	current namespace; an imported command names the object it imports.
 *
 * Results:
 *	The object, or NULL with " does not refer to an object" appended.
 */

extern "C" Tcl_Object
Tcl_GetObjectFromObj(
    Tcl_Interp *interp,
    Tcl_Obj *objPtr)
{
    return HandOut(GetObjectFromObjIn(interp, objPtr, nullptr));
}

/* ---- Metadata -------------------------------------------------------------- */

static ClientData
GetMetadata(
    Tcl_HashTable *tablePtr,
    const Tcl_ObjectMetadataType *typePtr)
{
    if (tablePtr == nullptr) {
	return nullptr;
    }
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
	    reinterpret_cast<const char *>(typePtr));
    return hPtr ? Tcl_GetHashValue(hPtr) : nullptr;
}

/*
 * SetMetadata --
 *	Stores, replaces or removes one value of a holder's table. Once the
 *	holder's teardown has released its metadata (closed), a value given
 *	is released at once rather than kept in a table nothing would free.
 *	A type without a delete procedure could never release what it keeps:
 *	that programming error of the caller's is a panic here, where the
 *	type is handed in, rather than a crash when the holder dies.
 */

static void
SetMetadata(
    const char *caller,
    Tcl_HashTable **tablePtrPtr,
    const Tcl_ObjectMetadataType *typePtr,
    ClientData value,
    bool closed)
{
    if (typePtr->deleteProc == nullptr) {
	Tcl_Panic("%s: metadata type \"%s\" has no delete procedure",
		caller, typePtr->name ? typePtr->name : "(unnamed)");
    }
    if (closed && value != nullptr) {
	typePtr->deleteProc(value);
	return;
    }
    if (*tablePtrPtr == nullptr) {
	if (value == nullptr) {
	    return;
	}
	*tablePtrPtr = KsNew<Tcl_HashTable>();
	Tcl_InitHashTable(*tablePtrPtr, TCL_ONE_WORD_KEYS);
    }
    Tcl_HashTable *tablePtr = *tablePtrPtr;

    if (value == nullptr) {
	Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
		reinterpret_cast<const char *>(typePtr));
	if (hPtr != nullptr) {
	    ClientData old = Tcl_GetHashValue(hPtr);

	    Tcl_DeleteHashEntry(hPtr);
	    typePtr->deleteProc(old);
	}
	return;
    }

    /*
     * The new value is in place before the old one is released: a release
     * procedure that runs scripts may remove or replace the entry, or
     * destroy its holder and with it the table.
     */

    int isNew;
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(tablePtr,
	    reinterpret_cast<const char *>(typePtr), &isNew);
    ClientData old = isNew ? nullptr : Tcl_GetHashValue(hPtr);

    Tcl_SetHashValue(hPtr, value);
    if (old != nullptr) {
	typePtr->deleteProc(old);
    }
}

/*
 * DeleteMetadataTable --
 *	Releases every value of a metadata table through its type, then the
 *	table itself.
 */

void
DeleteMetadataTable(
    Tcl_HashTable *tablePtr)
{
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	const Tcl_ObjectMetadataType *typePtr =
		reinterpret_cast<const Tcl_ObjectMetadataType *>(
		Tcl_GetHashKey(tablePtr, hPtr));

	typePtr->deleteProc(Tcl_GetHashValue(hPtr));
    }
    Tcl_DeleteHashTable(tablePtr);
    KsFree(tablePtr);
}

extern "C" ClientData
Tcl_ObjectGetMetadata(
    Tcl_Object object,
    const Tcl_ObjectMetadataType *typePtr)
{
    return GetMetadata(ObjectMetadata(ToObject(object)), typePtr);
}

extern "C" void
Tcl_ObjectSetMetadata(
    Tcl_Object object,
    const Tcl_ObjectMetadataType *typePtr,
    ClientData metadata)
{
    Object *oPtr = ToObject(object);
    /* Teardown drops the class link just before it releases metadata. */
    bool closed = (oPtr->selfClass == nullptr);
    /* What is not stored needs no extras: it stands in for their table. */
    Tcl_HashTable *noTable = nullptr;
    Tcl_HashTable **tablePtrPtr = (oPtr->extras != nullptr
	    || (metadata != nullptr && !closed))
	    ? &ObjectExtrasFor(oPtr)->metadata : &noTable;

    SetMetadata("Tcl_ObjectSetMetadata", tablePtrPtr, typePtr, metadata,
	    closed);
    assert(noTable == nullptr);
}

extern "C" ClientData
Tcl_ClassGetMetadata(
    Tcl_Class clazz,
    const Tcl_ObjectMetadataType *typePtr)
{
    return GetMetadata(ToClass(clazz)->metadata, typePtr);
}

extern "C" void
Tcl_ClassSetMetadata(
    Tcl_Class clazz,
    const Tcl_ObjectMetadataType *typePtr,
    ClientData metadata)
{
    Class *clsPtr = ToClass(clazz);

    SetMetadata("Tcl_ClassSetMetadata", &clsPtr->metadata, typePtr, metadata,
	    (clsPtr->flags & CLS_DELETED) != 0);
}

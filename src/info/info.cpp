/*
 * info.cpp --
 *
 *	The introspection ensembles ::kestrum::InfoObject and
 *	::kestrum::InfoClass, plugged into Tcl's own [info] ensemble as its
 *	subcommands [info object] and [info class], and the helpers both use
 *	to turn method records back into Tcl values.
 */

#include "infoInt.h"
#include <cstddef>

/* ---- Installation ----------------------------------------------------- */

/* The ensemble's namespace may be the one Tcl keeps for the next lookup. */
static void
InfoNsDeleted(
    ClientData clientData)
{
    ForgetDyingLookupNamespace(static_cast<Tcl_Interp *>(clientData));
}

/*
 * MakeInfoEnsemble --
 *	Makes one ensemble: a namespace whose exported commands are the
 *	subcommands, with unambiguous prefixes accepted. A namespace of that
 *	name that a script made before the package was loaded is taken over.
 */

static void
MakeInfoEnsemble(
    Tcl_Interp *interp,
    const char *nsName,
    const InfoCommandRow *rows)
{
    Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp, nsName, nullptr,
	    TCL_GLOBAL_ONLY);

    if (nsPtr == nullptr) {
	nsPtr = Tcl_CreateNamespace(interp, nsName, interp,
		InfoNsDeleted);
	if (nsPtr == nullptr) {
	    return;
	}
    } else if (reinterpret_cast<Namespace *>(nsPtr)->deleteProc == nullptr) {
	nsPtr->clientData = interp;
	reinterpret_cast<Namespace *>(nsPtr)->deleteProc = InfoNsDeleted;
    }
    Tcl_CreateEnsemble(interp, nsPtr->fullName, nsPtr, TCL_ENSEMBLE_PREFIX);
    Tcl_Export(interp, nsPtr, "[a-z]*", 1);
    for (const InfoCommandRow *rowPtr = rows; rowPtr->name != nullptr;
	    rowPtr++) {
	Tcl_CreateObjCommand(interp, rowPtr->name, rowPtr->proc, nullptr,
		nullptr);
    }
}

/*
 * HookIntoInfo --
 *	Points the entries "object" and "class" of [info]'s mapping
 *	dictionary at our ensembles, replacing whatever they named. Where
 *	[info] is not an ensemble with a mapping dictionary nothing changes.
 */

static void
HookIntoInfo(
    Tcl_Interp *interp)
{
    Tcl_Command infoCmd = Tcl_FindCommand(interp, "info", nullptr,
	    TCL_GLOBAL_ONLY);
    Tcl_Obj *mapDict = nullptr;

    if (infoCmd == nullptr || !Tcl_IsEnsemble(infoCmd)
	    || Tcl_GetEnsembleMappingDict(interp, infoCmd, &mapDict) != TCL_OK
	    || mapDict == nullptr) {
	return;
    }

    /* Tcl does not let a shared dictionary change. */
    if (Tcl_IsShared(mapDict)) {
	mapDict = Tcl_DuplicateObj(mapDict);
    }
    {
	ObjRef objectKey(Tcl_NewStringObj("object", -1));
	ObjRef classKey(Tcl_NewStringObj("class", -1));

	Tcl_DictObjPut(nullptr, mapDict, objectKey,
		Tcl_NewStringObj("::kestrum::InfoObject", -1));
	Tcl_DictObjPut(nullptr, mapDict, classKey,
		Tcl_NewStringObj("::kestrum::InfoClass", -1));
    }

    /* The hold frees a duplicate that [info] did not take. */
    ObjRef hold(mapDict);
    if (Tcl_SetEnsembleMappingDict(interp, infoCmd, mapDict) != TCL_OK) {
	Tcl_ResetResult(interp);
    }
}

/*
 * InstallInfoEnsembles --
 *	Creates ::kestrum::InfoObject and ::kestrum::InfoClass with their
 *	subcommands and makes them reachable as [info object] and
 *	[info class].
 *
 * Results:
 *	None; nothing is reported. The ensembles exist even when [info]
 *	could not be hooked, and can then be called by their full names.
 *
 * Side effects:
 *	Replaces the "object" and "class" entries of [info]'s mapping
 *	dictionary.
 */

void
InstallInfoEnsembles(
    Tcl_Interp *interp)
{
    MakeInfoEnsemble(interp, "::kestrum::InfoObject", infoObjectCommands);
    MakeInfoEnsemble(interp, "::kestrum::InfoClass", infoClassCommands);
    HookIntoInfo(interp);
}

/* ---- Subcommand words ------------------------------------------------- */

/*
 * GetInfoObjectArgs --
 *	The steps every subcommand that takes an object starts with, in this
 *	order: the word count (minWords to maxWords words), then word 1 must
 *	name an object.
 *
 * Results:
 *	The object, or NULL with the usage or lookup error.
 */

Object *
GetInfoObjectArgs(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[],
    int minWords,
    int maxWords,
    const char *usage)
{
    if (objc < minWords || objc > maxWords) {
	Tcl_WrongNumArgs(interp, 1, objv, usage);
	return nullptr;
    }
    return GetInfoObject(interp, objv[1]);
}

/*
 * GetInfoObject --
 *	The object a word names, for introspection. A script that a callback
 *	runs during an object's teardown (a metadata release, a trace) can
 *	still reach the object by its name after the teardown has dropped its
 *	class; such an object has nothing left to describe and counts as gone.
 *
 * Results:
 *	The object, or NULL with " does not refer to an object" appended.
 */

Object *
GetInfoObject(
    Tcl_Interp *interp,
    Tcl_Obj *wordObj)
{
    Object *oPtr = GetObjectFromObjIn(interp, wordObj, nullptr);

    if (oPtr != nullptr && oPtr->selfClass == nullptr) {
	Tcl_AppendResult(interp, TclGetString(wordObj),
		" does not refer to an object", NULL);
	return nullptr;
    }
    return oPtr;
}

/* ---- Method records as values ----------------------------------------- */

/*
 * AppendMethodNames --
 *	Lists the names of one method table that pass a visibility mask, in
 *	the table's own order. Placeholders (records without a type) never
 *	appear.
 *
 * Side effects:
 *	Appends the table's key objects to the interpreter result, which the
 *	caller has been handed empty.
 */

void
AppendMethodNames(
    Tcl_Interp *interp,
    Tcl_HashTable *tablePtr,
    int mask)
{
    Tcl_Obj *resultPtr = Tcl_GetObjResult(interp);
    Tcl_HashSearch search;

    for (Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(tablePtr, &search);
	    hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
	Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));

	if (mPtr->type != nullptr && (mPtr->flags & mask) == mask
		&& (!(mPtr->flags & METHOD_PRIVATE) || mask == MASK_ANY
			|| (mask & MASK_PRIVATE))) {
	    Tcl_ListObjAppendElement(nullptr, resultPtr,
		    static_cast<Tcl_Obj *>(Tcl_GetHashKey(tablePtr, hPtr)));
	}
    }
}

/*
 * GetScopeArg --
 *	Checks the word that follows -scope in the listings; "private" is
 *	the one scope there is.
 */

int
GetScopeArg(
    Tcl_Interp *interp,
    Tcl_Obj *wordObj)
{
    static const char *const scopes[] = {"private", nullptr};
    int index;

    return Tcl_GetIndexFromObj(interp, wordObj, scopes, "scope", 0, &index);
}

/*
 * NewVariableListIn --
 *	[info class variables] and [info object variables] after the holder's
 *	name: nothing lists the declared names, -private adds the local names
 *	of the private variables, -scope private lists those alone.
 */

Tcl_Obj *
NewVariableListIn(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[],
    Tcl_Obj *declaredObj,
    Tcl_Obj *privateObj)
{
    bool plain = true, priv = false;

    if (objc == 3) {
	int length;
	const char *word = Tcl_GetStringFromObj(objv[2], &length);

	if (length < 2 || strncmp("-private", word, length) != 0) {
	    Tcl_AppendResult(interp, "unknown switch \"", word,
		    "\": must be -private or -scope", NULL);
	    return nullptr;
	}
	priv = true;
    } else if (objc == 4) {
	if (strcmp(TclGetString(objv[2]), "-scope") != 0) {
	    Tcl_AppendResult(interp, "unknown switch \"",
		    TclGetString(objv[2]), "\": must be -private or -scope",
		    NULL);
	    return nullptr;
	}
	if (GetScopeArg(interp, objv[3]) != TCL_OK) {
	    return nullptr;
	}
	plain = false;
	priv = true;
    }
    Tcl_Obj *listObj = NewDeclaredVariableList(plain ? declaredObj : nullptr);

    if (priv && privateObj != nullptr) {
	int n;
	Tcl_Obj **words;

	Tcl_ListObjGetElements(nullptr, privateObj, &n, &words);
	for (int i = 0; i + 1 < n; i += 2) {
	    Tcl_ListObjAppendElement(nullptr, listObj, words[i]);
	}
    }
    return listObj;
}

/*
 * FindOwnMethod --
 *	Looks a name up in one method table only; nothing is inherited.
 *
 * Results:
 *	The method (placeholders included), or NULL with the unknown-method
 *	error appended to the interpreter result.
 */

Method *
FindOwnMethod(
    Tcl_Interp *interp,
    Tcl_HashTable *tablePtr,
    Tcl_Obj *nameObj)
{
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr,
	    reinterpret_cast<char *>(nameObj));

    if (hPtr == nullptr) {
	Tcl_AppendResult(interp, "unknown method \"", TclGetString(nameObj),
		"\"", NULL);
	return nullptr;
    }
    return static_cast<Method *>(Tcl_GetHashValue(hPtr));
}

/*
 * GetDefinedProc --
 *	The Tcl procedure behind a procedure-bodied method.
 *
 * Results:
 *	The procedure record (borrowed), or NULL with an error appended when
 *	the method is of any other kind, a placeholder included.
 */

Proc *
GetDefinedProc(
    Tcl_Interp *interp,
    Method *mPtr)
{
    Proc *procPtr = GetMethodProc(mPtr);

    if (procPtr == nullptr) {
	Tcl_AppendResult(interp,
		"definition not available for this kind of method", NULL);
    }
    return procPtr;
}

/*
 * NewArgumentList --
 *	The formal arguments of a procedure as they were declared: one
 *	element per argument, a list of its name and, where it has one, its
 *	default. Compiled locals that are not arguments (the body's own
 *	variables, added when the body is compiled) are left out.
 *
 * Results:
 *	A new list with no reference held.
 */

Tcl_Obj *
NewArgumentList(
    Proc *procPtr)
{
    Tcl_Obj *argsObj = Tcl_NewObj();

    for (CompiledLocal *localPtr = procPtr->firstLocalPtr;
	    localPtr != nullptr; localPtr = localPtr->nextPtr) {
	if (!(localPtr->flags & VAR_ARGUMENT)) {
	    continue;
	}
	Tcl_Obj *words[2];
	int numWords = 1;

	words[0] = Tcl_NewStringObj(localPtr->name, localPtr->nameLength);
	if (localPtr->defValuePtr != nullptr) {
	    words[numWords++] = localPtr->defValuePtr;
	}
	Tcl_ListObjAppendElement(nullptr, argsObj,
		Tcl_NewListObj(numWords, words));
    }
    return argsObj;
}

/*
 * NewBodyCopy --
 *	The text of a procedure's body, in a value of its own so that what a
 *	script does with it cannot disturb the compiled body.
 *
 * Results:
 *	A new string value with no reference held.
 */

Tcl_Obj *
NewBodyCopy(
    Proc *procPtr)
{
    int length;
    const char *text = Tcl_GetStringFromObj(procPtr->bodyPtr, &length);

    return Tcl_NewStringObj(text, length);
}

/*
 * AppendDefinition --
 *	The definition of a procedure-bodied method.
 *
 * Results:
 *	TCL_OK with the argument list and the body appended to the (empty)
 *	interpreter result, or TCL_ERROR when the method has no procedure.
 */

int
AppendDefinition(
    Tcl_Interp *interp,
    Method *mPtr)
{
    Proc *procPtr = GetDefinedProc(interp, mPtr);

    if (procPtr == nullptr) {
	return TCL_ERROR;
    }
    Tcl_Obj *resultPtr = Tcl_GetObjResult(interp);
    Tcl_ListObjAppendElement(nullptr, resultPtr, NewArgumentList(procPtr));
    Tcl_ListObjAppendElement(nullptr, resultPtr, NewBodyCopy(procPtr));
    return TCL_OK;
}

/*
 * SetForwardResult --
 *	The command prefix of a forwarded method.
 *
 * Results:
 *	TCL_OK with the method's own prefix list (not a copy) as the result,
 *	or TCL_ERROR when the method does not forward.
 */

int
SetForwardResult(
    Tcl_Interp *interp,
    Method *mPtr)
{
    Tcl_Obj *prefixObj = GetForwardPrefix(mPtr);

    if (prefixObj == nullptr) {
	Tcl_AppendResult(interp,
		"prefix argument list not available for this kind of method",
		NULL);
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, prefixObj);
    return TCL_OK;
}

/*
 * AppendObjectName --
 *	Appends the fully qualified name of an object (or class) to the
 *	interpreter result, when it matches the glob pattern (NULL matches
 *	everything).
 *
 *	An object whose command is already gone stays in its classes' lists
 *	until a call still running in its namespace returns; its name no
 *	longer leads anywhere, so it is not listed.
 */

void
AppendObjectName(
    Tcl_Interp *interp,
    Object *oPtr,
    const char *pattern)
{
    if (oPtr->command == nullptr) {
	return;
    }
    Tcl_Obj *nameObj = GetObjectNameObj(interp, oPtr);

    if (pattern != nullptr
	    && !Tcl_StringMatch(TclGetString(nameObj), pattern)) {
	return;
    }
    Tcl_ListObjAppendElement(nullptr, Tcl_GetObjResult(interp), nameObj);
}

/*
 * AppendClassNames --
 *	AppendObjectName for each class of a link list, in the list's order.
 */

void
AppendClassNames(
    Tcl_Interp *interp,
    Class *const *list,
    int num,
    const char *pattern)
{
    for (int i = 0; i < num; i++) {
	AppendObjectName(interp, list[i]->thisObject, pattern);
    }
}

/*
 * AppendFilterNames --
 *	Appends the filter names of an object or class, as declared, to the
 *	interpreter result.
 */

void
AppendFilterNames(
    Tcl_Interp *interp,
    const CountedArray<Tcl_Obj *> &filters)
{
    Tcl_Obj *resultPtr = Tcl_GetObjResult(interp);

    for (int i = 0; i < filters.num; i++) {
	Tcl_ListObjAppendElement(nullptr, resultPtr, filters.list[i]);
    }
}

/*
 * init.cpp --
 *
 *	Package start-up and shut-down: Kestrum_Init builds the per-interpreter
 *	Foundation, the ::kestrum namespaces, the root objects ::kestrum::object
 *	and ::kestrum::class with their built-in methods, and the package's
 *	commands, then provides the package with its function tables.
 */

#include "kestrumInt.h"

static void DeleteFoundation(ClientData clientData, Tcl_Interp *interp);
static void FreeFoundation(ClientData clientData, Tcl_Interp *interp);
static void InitFoundation(Tcl_Interp *interp);
static int ProvidePackage(Tcl_Interp *interp, const void *stubs);

/*
 * The body of the constructor of ::kestrum::class. Only an error is trimmed
 * and marked: the options of a script that ends with return, break or
 * continue carry no error information, and are passed on as they are.
 */
static const char classConstructorBody[] =
	"if {[catch {define [self] $definitionScript} msg opt] == 1} {\n"
	"set ei [split [dict get $opt -errorinfo] \\n]\n"
	"dict set opt -errorinfo [join [lrange $ei 0 end-2] \\n]\n"
	"dict set opt -errorline 0xdeadbeef\n"
	"}\n"
	"return -options $opt $msg";

/*
 * Kestrum_Init --
 *	The package entry point, called by [load].
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message in the interpreter.
 *
 * Side effects:
 *	Creates the Foundation, namespaces, root objects and commands; in an
 *	interpreter that has the package already, touches none of it (see
 *	CheckEarlierLoad).
 */

extern "C" int
Kestrum_Init(
    Tcl_Interp *interp)
{
    if (InitTclStubsOnce(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    if (Tcl_InterpDeleted(interp)) {
	/* Tcl makes no commands there: nothing could be set up. */
	Tcl_AppendResult(interp,
		"attempt to load Kestrum into a deleted interpreter", NULL);
	Tcl_SetErrorCode(interp, "TCL", "IDELETE", NULL);
	return TCL_ERROR;
    }

    /*
     * A second initialisation, from this library or another copy, leaves
     * the system it finds as it is.
     */

    const void *stubs = &stubTablePair;
    int earlier = CheckEarlierLoad(interp, &stubs);

    if (earlier != NOT_LOADED_YET) {
	if (earlier != TCL_OK || Tcl_PkgPresentEx(interp, "Kestrum", nullptr,
		0, nullptr) != nullptr) {
	    return earlier;
	}
	Tcl_ResetResult(interp);
	return ProvidePackage(interp, stubs);
    }
    FindCommandBoundary(interp);

    InitFoundation(interp);
    NoteLoadedLibrary(interp, stubs);

    Tcl_NRCreateCommand(interp, "::kestrum::Helpers::next", NextObjCmd,
	    NRNextObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::kestrum::Helpers::self", SelfObjCmd,
	    nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::kestrum::define", DefineObjCmd,
	    nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::kestrum::copy", CopyObjectCmd,
	    nullptr, nullptr);
    InstallCallbackCommand(interp);

    InstallInfoEnsembles(interp);
    return ProvidePackage(interp, stubs);
}

/*
 * ProvidePackage --
 *	The last step of initialisation: the version variables and the
 *	package itself, with the given stub tables.
 */

static int
ProvidePackage(
    Tcl_Interp *interp,
    const void *stubs)
{
    if (Tcl_Eval(interp,
	    "namespace eval ::kestrum { variable version " KESTRUM_PATCHLEVEL
	    " };"
	    "namespace eval ::kestrum { variable patchlevel "
	    KESTRUM_PATCHLEVEL " };") != TCL_OK) {
	return TCL_ERROR;
    }

    return Tcl_PkgProvideEx(interp, "Kestrum", KESTRUM_PATCHLEVEL,
	    const_cast<void *>(stubs));
}

/*
 * The Foundation's pointers to its namespaces are cleared when a script
 * deletes one: Tcl frees a deleted namespace, and every later object would
 * otherwise be given a command path through freed memory. Each callback
 * runs once the namespace is torn down, before the Foundation goes, and
 * also drops Tcl's lookup namespace if that is dying.
 */

template<Tcl_Namespace *Foundation::*field>
static void
PackageNamespaceDeleted(
    ClientData cd)
{
    Foundation *fPtr = static_cast<Foundation *>(cd);

    ForgetDyingLookupNamespace(fPtr->interp);
    if (field == &Foundation::packageNs) {
	RemovePathSentinel(fPtr);
    }
    fPtr->*field = nullptr;
}

/*
 * MakeNamespace --
 *	Creates one of the package's namespaces, or takes the one a script
 *	made before the package was loaded (its variables stay), with the
 *	Foundation as client data and a callback that forgets it on deletion.
 */

static Tcl_Namespace *
MakeNamespace(
    Tcl_Interp *interp,
    const char *name,
    Foundation *fPtr,
    Tcl_NamespaceDeleteProc *deleteProc)
{
    Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp, name, nullptr,
	    TCL_GLOBAL_ONLY);

    if (nsPtr == nullptr) {
	return Tcl_CreateNamespace(interp, name, fPtr, deleteProc);
    }
    nsPtr->clientData = fPtr;
    reinterpret_cast<Namespace *>(nsPtr)->deleteProc = deleteProc;
    return nsPtr;
}

/*
 * InitFoundation --
 *	Builds the Foundation, the package namespaces, the definition
 *	subcommands and the two root objects.
 */

static void
InitFoundation(
    Tcl_Interp *interp)
{
    Foundation *fPtr = KsNew<Foundation>();

    fPtr->interp = interp;
    Tcl_SetAssocData(interp, FOUNDATION_KEY, DeleteFoundation, fPtr);

    fPtr->packageNs = MakeNamespace(interp, "::kestrum", fPtr,
	    PackageNamespaceDeleted<&Foundation::packageNs>);
    Tcl_Export(interp, fPtr->packageNs, "[a-z]*", 1);
    InstallPathSentinel(fPtr);
    fPtr->defineNs = MakeNamespace(interp, "::kestrum::define", fPtr,
	    PackageNamespaceDeleted<&Foundation::defineNs>);
    fPtr->helpersNs = MakeNamespace(interp, "::kestrum::Helpers", fPtr,
	    PackageNamespaceDeleted<&Foundation::helpersNs>);

    fPtr->epoch = 0;
    fPtr->objectCounter = 0;
    fPtr->objectNumber[0] = '0';
    fPtr->objectNumber[1] = '\0';
    fPtr->objectNumberLength = 1;

    fPtr->unknownName = Tcl_NewStringObj("unknown", -1);
    fPtr->constructorName = Tcl_NewStringObj("<constructor>", -1);
    fPtr->destructorName = Tcl_NewStringObj("<destructor>", -1);
    Tcl_IncrRefCount(fPtr->unknownName);
    Tcl_IncrRefCount(fPtr->constructorName);
    Tcl_IncrRefCount(fPtr->destructorName);

    for (const DefineSubcommandRow *rowPtr = defineSubcommands;
	    rowPtr->name != nullptr; rowPtr++) {
	Tcl_DString name;

	Tcl_DStringInit(&name);
	Tcl_DStringAppend(&name, "::kestrum::define::", -1);
	Tcl_DStringAppend(&name, rowPtr->name, -1);
	Tcl_CreateObjCommand(interp, Tcl_DStringValue(&name), rowPtr->proc,
		INT2PTR(rowPtr->isSelf), nullptr);
	Tcl_DStringFree(&name);
    }

    /* A word of a definition that is no command is reported as such. */
    Tcl_CreateObjCommand(interp, "::kestrum::DefineUnknown", DefineUnknownCmd,
	    nullptr, nullptr);
    {
	ObjRef handlerObj(Tcl_NewStringObj("::kestrum::DefineUnknown", -1));

	Tcl_SetNamespaceUnknownHandler(interp, fPtr->defineNs, handlerObj);
    }

    /* Commands a method names are also sought where it was defined. */
    InstallBodyUnknownHandler(interp, fPtr);

    /*
     * The root objects. While the first is made, neither root class exists,
     * so its class and its class's superclass start out null; both are
     * patched below.
     */

    Object *rootObj = CreateObjectRecord(interp, "::kestrum::object", nullptr);
    fPtr->objectClass = CreateClassRecord(interp, rootObj, fPtr);
    Object *classObj = CreateObjectRecord(interp, "::kestrum::class", nullptr);
    fPtr->classClass = CreateClassRecord(interp, classObj, fPtr);

    PinClass(fPtr->objectClass);
    PinClass(fPtr->classClass);
    SetObjectClass(rootObj, fPtr->classClass);
    rootObj->flags |= OBJ_ROOT;
    fPtr->objectClass->superclasses.Free();
    SetObjectClass(classObj, fPtr->classClass);
    InstanceListAdd(rootObj, fPtr->classClass);
    InstanceListAdd(classObj, fPtr->classClass);

    for (const BuiltinMethodRow *rowPtr = objectMethodTable;
	    rowPtr->name != nullptr; rowPtr++) {
	InstallCoreMethod(interp, fPtr->objectClass, rowPtr);
    }
    for (const BuiltinMethodRow *rowPtr = classMethodTable;
	    rowPtr->name != nullptr; rowPtr++) {
	InstallCoreMethod(interp, fPtr->classClass, rowPtr);
    }

    /*
     * A non-public placeholder "new" on ::kestrum::class itself, so a public
     * call of [::kestrum::class new] ends in unknown-method handling while
     * every class still inherits the class method "new".
     */

    Tcl_Obj *newName = Tcl_NewStringObj("new", -1);
    Tcl_IncrRefCount(newName);
    Tcl_NewMethod(interp, ToHandle(classObj), newName, 0, nullptr, nullptr);
    Tcl_DecrRefCount(newName);

    Tcl_Obj *argsObj = Tcl_NewStringObj("{definitionScript {}}", -1);
    Tcl_Obj *bodyObj = Tcl_NewStringObj(classConstructorBody, -1);
    Tcl_IncrRefCount(argsObj);
    Tcl_IncrRefCount(bodyObj);
    Method *ctorPtr = ToMethod(KestrumNewProcClassMethod(interp,
	    ToHandle(fPtr->classClass), 0, nullptr, argsObj, bodyObj, nullptr));
    Tcl_DecrRefCount(argsObj);
    Tcl_DecrRefCount(bodyObj);
    if (ctorPtr == nullptr) {
	Tcl_ResetResult(interp);
    }
    fPtr->classClass->constructor = ctorPtr;
}

/*
 * InstallCoreMethod --
 *	Makes one row of a built-in method table a class method of clsPtr.
 */

void
InstallCoreMethod(
    Tcl_Interp *interp,
    Class *clsPtr,
    const BuiltinMethodRow *rowPtr)
{
    Tcl_Obj *nameObj = Tcl_NewStringObj(rowPtr->name, -1);

    Tcl_IncrRefCount(nameObj);
    Tcl_NewClassMethod(interp, ToHandle(clsPtr), nameObj,
	    rowPtr->isPublic ? METHOD_PUBLIC : 0, &coreMethodType,
	    const_cast<BuiltinMethodRow *>(rowPtr));
    Tcl_DecrRefCount(nameObj);
}

/*
 * DeleteFoundation --
 *	Association-data callback for FOUNDATION_KEY.
 *
 * Side effects:
 *	While the interpreter is being deleted (all objects are gone by now),
 *	frees the Foundation. When outside code removes the association from a
 *	live interpreter, objects still point at the record, so it is only
 *	marked and freed when the interpreter goes; the association is not
 *	touched again, since Tcl removes it after this callback returns.
 */

static void
DeleteFoundation(
    ClientData clientData,
    Tcl_Interp *interp)
{
    Foundation *fPtr = static_cast<Foundation *>(clientData);

    if (fPtr->deleted) {
	return;
    }
    fPtr->deleted = 1;
    if (!Tcl_InterpDeleted(interp)) {
	Tcl_CallWhenDeleted(interp, FreeFoundation, fPtr);
	return;
    }
    FreeFoundation(fPtr, interp);
}

static void
FreeFoundation(
    ClientData clientData,
    Tcl_Interp *interp)
{
    (void) interp;
    Foundation *fPtr = static_cast<Foundation *>(clientData);

    /*
     * The root class outlives its object: it is torn down only here, once
     * every object is gone.
     */

    RemovePathSentinel(fPtr);
    ReleaseRootClass(fPtr->objectClass);
    UnpinClass(fPtr->objectClass);
    UnpinClass(fPtr->classClass);
    DeleteCallbackTargets(fPtr);
    Tcl_DecrRefCount(fPtr->unknownName);
    Tcl_DecrRefCount(fPtr->constructorName);
    Tcl_DecrRefCount(fPtr->destructorName);
    Tcl_DecrRefCount(fPtr->bodyUnknownHandler);
    KsFree(fPtr);
}

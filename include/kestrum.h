/*
 * kestrum.h --
 *
 *	Public programming interface of Kestrum, a class-based object system
 *	for Tcl. Extensions create objects and methods, read the context of a
 *	running call and attach metadata through the functions declared here,
 *	either by linking against the shared library or through the function
 *	tables that the package hands to Tcl when it is provided. A client
 *	that defines USE_KESTRUM_STUBS, links the stub library and calls
 *	Kestrum_InitStubs reaches every function through those tables and so
 *	works with any build of the package.
 */

#ifndef KESTRUM_H_INCLUDED
#define KESTRUM_H_INCLUDED

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The version of this header, as Tcl's own header gives its version: the
 * major and minor numbers, KESTRUM_VERSION made of them (what a client asks
 * Kestrum_InitStubs for) and the full version, KESTRUM_PATCHLEVEL, which is
 * what the package provides. The build checks that they agree with it.
 */

#define KESTRUM_MAJOR_VERSION 0
#define KESTRUM_MINOR_VERSION 1
#define KESTRUM_VERSION "0.1"
#define KESTRUM_PATCHLEVEL "0.1.1"

#if defined(__GNUC__) && !defined(KESTRUM_NO_VISIBILITY)
#define KESTRUM_API __attribute__((visibility("default")))
#else
#define KESTRUM_API
#endif

/*
 * Opaque handles of the records behind objects, classes, methods and running
 * call chains. A Tcl_ObjectContext is valid only during the call that was
 * handed it.
 */

typedef struct Tcl_Object_ *Tcl_Object;
typedef struct Tcl_Class_ *Tcl_Class;
typedef struct Tcl_Method_ *Tcl_Method;
typedef struct Tcl_ObjectContext_ *Tcl_ObjectContext;

/*
 * A method type: a static record of the procedures that run a method, release
 * its client data and duplicate it for a copied object. Compared by address.
 * A copy of an object or class (Tcl_CopyObjectInstance) gives each method the
 * client data its cloneProc makes. A type without a cloneProc has the copy
 * share the client data when it has no deleteProc either (static data), and
 * is left out of the copy when it has a deleteProc, which would otherwise
 * release one value twice.
 */

typedef int (Tcl_MethodCallProc)(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext objectContext, int objc, Tcl_Obj *const *objv);
typedef void (Tcl_MethodDeleteProc)(ClientData clientData);
typedef int (Tcl_MethodCloneProc)(ClientData oldClientData,
	ClientData *newClientData);

typedef struct Tcl_MethodType {
    int version;		/* KESTRUM_METHOD_TYPE_VERSION; not read. */
    const char *name;		/* Human-readable name of the kind. */
    Tcl_MethodCallProc *callProc;	/* Runs the method. */
    Tcl_MethodDeleteProc *deleteProc;	/* Releases client data, or NULL. */
    Tcl_MethodCloneProc *cloneProc;	/* Duplicates client data, or NULL. */
} Tcl_MethodType;

/*
 * What to put in the version field of a Tcl_MethodType and of a
 * Tcl_ObjectMetadataType: the layout of the records this header declares.
 */

#define KESTRUM_METHOD_TYPE_VERSION	1
#define KESTRUM_METADATA_TYPE_VERSION	1

/*
 * Metadata attached to objects and classes. The address of the type record is
 * the key; one value per type and object or class. A type whose deleteProc is
 * NULL is a programming error that Tcl_ObjectSetMetadata and
 * Tcl_ClassSetMetadata report with Tcl_Panic.
 */

typedef void (Tcl_ObjectMetadataDeleteProc)(ClientData value);
typedef ClientData (Tcl_ObjectMetadataCloneProc)(ClientData value);

typedef struct Tcl_ObjectMetadataType {
    int version;		/* KESTRUM_METADATA_TYPE_VERSION; not
				 * read by the package. */
    const char *name;		/* Named in the panic message of a type
				 * without deleteProc; otherwise not read. */
    Tcl_ObjectMetadataDeleteProc *deleteProc;
				/* Releases a value; must not be NULL. */
    Tcl_ObjectMetadataCloneProc *cloneProc;
				/* Value for a copy, or NULL for none. */
} Tcl_ObjectMetadataType;

/*
 * Method flags that the creation functions accept (the two low bits).
 */

#define TCL_METHOD_PUBLIC		0x1
#define TCL_METHOD_LOCAL_PRIVATE	0x2

/*
 * Flags of a procedure-bodied method beyond the two method bits: run the body
 * in the namespace of the declaring object or class.
 */

#define KESTRUM_PROCMETHOD_DECLARER_NS	0x80

/*
 * Context request flags an outside caller of KestrumObjectCmdCore may pass.
 */

#define KESTRUM_CTX_PUBLIC_ONLY		0x1
#define KESTRUM_CTX_PRIVATE_OK		0x2

/*
 * The client data of a procedure-bodied method. Extensions that create one
 * through KestrumNewProcMethod or KestrumNewProcClassMethod receive the record
 * and may fill in the client data and the hooks; everything else belongs to
 * the package.
 */

typedef struct ProcedureMethod ProcedureMethod;

typedef void (KestrumProcDeleteClientdataProc)(ClientData clientData);
typedef ClientData (KestrumProcCloneClientdataProc)(ClientData clientData);
typedef void (KestrumProcErrorProc)(Tcl_Interp *interp, Tcl_Obj *nameObj);
typedef int (KestrumProcPreCallProc)(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, Tcl_CallFrame *framePtr, int *isFinished);
typedef int (KestrumProcPostCallProc)(ClientData clientData,
	Tcl_Interp *interp, Tcl_ObjectContext context,
	Tcl_Namespace *namespacePtr, int result);
typedef Tcl_Obj *(KestrumProcFrameInfoProc)(ClientData procedureMethod);

struct ProcedureMethod {
    int version;		/* Always 0. */
    void *procPtr;		/* Tcl's Proc record of the body; one
				 * reference held (the Proc's own count). */
    int flags;			/* KESTRUM_PROCMETHOD_DECLARER_NS or 0. */
    ClientData clientData;	/* Data for the hooks; NULL by default. */
    KestrumProcDeleteClientdataProc *deleteClientdataProc;
    KestrumProcCloneClientdataProc *cloneClientdataProc;
    KestrumProcErrorProc *errProc;	/* Replaces the per-call error
					 * reporter when set. */
    KestrumProcPreCallProc *preCallProc;
    KestrumProcPostCallProc *postCallProc;
    KestrumProcFrameInfoProc *frameInfoProc;
};

/*
 * Package entry point, called by [load]: creates the package's commands and
 * root classes in interp and provides the package with the function tables
 * as its client data. Returns TCL_OK, or TCL_ERROR with the message in the
 * interpreter result. Runs the package's own set-up script.
 */

KESTRUM_API int		Kestrum_Init(Tcl_Interp *interp);

/*
 * The entry point [load] calls for a safe interpreter: the same set-up, since
 * nothing the package adds reaches a hidden command or anything outside the
 * interpreter.
 */

KESTRUM_API int		Kestrum_SafeInit(Tcl_Interp *interp);

/*
 * The programming interface, declared from the list in kestrumDecls.h. A
 * client that defines USE_KESTRUM_STUBS gets no declarations here: every
 * name becomes a macro through the function tables instead (below), so a
 * name that lacked its macro would fail to compile rather than bind to the
 * shared library by name.
 */

#define KESTRUM_DECLARE_FUNCTION(result, name, field, params) \
	KESTRUM_API result name params;

#ifndef USE_KESTRUM_STUBS
#define KESTRUM_PUBLIC_FUNCTION KESTRUM_DECLARE_FUNCTION
#define KESTRUM_INTERNAL_FUNCTION KESTRUM_DECLARE_FUNCTION
#include "kestrumDecls.h"
#undef KESTRUM_PUBLIC_FUNCTION
#undef KESTRUM_INTERNAL_FUNCTION
#endif
#undef KESTRUM_DECLARE_FUNCTION

/*
 * Layout of the two function tables and of the record that points at them,
 * which is the client data that Tcl_PkgRequireEx returns for the package.
 * The fields follow the list in kestrumDecls.h, in its order.
 */

#define KESTRUM_STUB_MAGIC 0xFCA3BACFu

typedef struct KestrumStubHeader {
    unsigned int magic;		/* KESTRUM_STUB_MAGIC. */
    unsigned int reserved0;	/* 0 */
    unsigned int epochWord;	/* Number of functions in the two tables
				 * together (KESTRUM_STUB_SLOTS, 31). */
    unsigned int reserved1;	/* 0 */
} KestrumStubHeader;

#define KESTRUM_TABLE_FIELD(result, name, field, params) \
	result (*field) params;
#define KESTRUM_NO_FIELD(result, name, field, params)

typedef struct KestrumPublicStubs {
    KestrumStubHeader header;
#define KESTRUM_PUBLIC_FUNCTION KESTRUM_TABLE_FIELD
#define KESTRUM_INTERNAL_FUNCTION KESTRUM_NO_FIELD
#include "kestrumDecls.h"
#undef KESTRUM_PUBLIC_FUNCTION
#undef KESTRUM_INTERNAL_FUNCTION
} KestrumPublicStubs;

typedef struct KestrumInternalStubs {
    KestrumStubHeader header;
#define KESTRUM_PUBLIC_FUNCTION KESTRUM_NO_FIELD
#define KESTRUM_INTERNAL_FUNCTION KESTRUM_TABLE_FIELD
#include "kestrumDecls.h"
#undef KESTRUM_PUBLIC_FUNCTION
#undef KESTRUM_INTERNAL_FUNCTION
} KestrumInternalStubs;

#undef KESTRUM_TABLE_FIELD
#undef KESTRUM_NO_FIELD

/* The number of function pointers in the two tables together. */
#define KESTRUM_STUB_SLOTS \
	((sizeof(KestrumPublicStubs) + sizeof(KestrumInternalStubs) \
	- 2 * sizeof(KestrumStubHeader)) / sizeof(void (*)(void)))

typedef struct KestrumStubTablePair {
    const KestrumPublicStubs *publicStubs;
    const KestrumInternalStubs *internalStubs;
} KestrumStubTablePair;

/*
 * Kestrum_InitStubs --
 *	For a client extension, from its own initialisation procedure:
 *	requires the package ("Kestrum"; version NULL takes any), which may
 *	load it and so run scripts, then checks the function tables it
 *	provides and stores them for the macros below. exact has the meaning
 *	that Tcl_InitStubs gives it: a version of two numbers ("0.1") then
 *	takes any patch level of that version (0.1, 0.1.1, ...), a longer one
 *	that version only; without exact a later version of the same major
 *	number will do, as for [package require]. Defined in the stub library
 *	(libkestrumstub0.1.1.a), which is compiled into every client, hidden
 *	from other libraries like Tcl's own stub library. It reaches Tcl
 *	through the interpreter's own stub table, so it works whether or not
 *	the client itself was built with Tcl's stubs.
 *
 * Results:
 *	The version provided, or NULL with a message in the interpreter
 *	result: Tcl's when the package cannot be found, loaded or has no
 *	acceptable version; the stub library's own when the package carries
 *	no function tables or tables of another layout (wrong magic number,
 *	fewer functions than this header declares). Nothing is stored then.
 *
 * Without USE_KESTRUM_STUBS the same call only requires the package, with
 *	the same meaning of exact, so a client's source builds either way.
 */

/*
 * KestrumRequireVersion --
 *	The package requirement of Kestrum_InitStubs, in both builds.
 *	Tcl_PkgRequireEx alone would refuse 0.1.1 for an exact "0.1"; like
 *	Tcl_InitStubs, this requires without exact and then checks that the
 *	version provided begins with the two numbers asked for; any other
 *	exact request is Tcl's own, which also gives the message.
 *
 * Results:
 *	The version provided, or NULL with Tcl's message in the interpreter.
 */

static inline const char *
KestrumRequireVersion(
    Tcl_Interp *interp,
    const char *version,
    int exact,
    ClientData *clientDataPtr)
{
    const char *actual = Tcl_PkgRequireEx(interp, "Kestrum", version, 0,
	    clientDataPtr);
    const char *p, *q;
    int separators = 0;

    if (actual == NULL || !exact || version == NULL) {
	return actual;
    }
    for (p = version; *p != '\0'; p++) {
	separators += (*p < '0' || *p > '9');
    }
    if (separators == 1) {
	for (p = version, q = actual; *p != '\0' && *p == *q; p++, q++) {
	}
	if (*p == '\0' && (*q < '0' || *q > '9')) {
	    return actual;
	}
    }
    return Tcl_PkgRequireEx(interp, "Kestrum", version, 1, clientDataPtr);
}

#if defined(__GNUC__)
#define KESTRUM_STUB_SCOPE __attribute__((visibility("hidden")))
#else
#define KESTRUM_STUB_SCOPE
#endif

#ifdef USE_KESTRUM_STUBS

extern KESTRUM_STUB_SCOPE const char *Kestrum_InitStubs(Tcl_Interp *interp,
	const char *version, int exact);

/* The tables that Kestrum_InitStubs stored; NULL before it succeeds. */
extern KESTRUM_STUB_SCOPE const KestrumPublicStubs *kestrumStubsPtr;
extern KESTRUM_STUB_SCOPE const KestrumInternalStubs *kestrumIntStubsPtr;

/*
 * Every function of kestrumDecls.h as a call through its slot. The C
 * preprocessor cannot write these lines from the list; the test suite
 * checks that the list, these macros, the linker version script and the
 * library's exported names agree.
 */

#define Tcl_CopyObjectInstance (kestrumStubsPtr->tcl_CopyObjectInstance)
#define Tcl_GetClassAsObject (kestrumStubsPtr->tcl_GetClassAsObject)
#define Tcl_GetObjectAsClass (kestrumStubsPtr->tcl_GetObjectAsClass)
#define Tcl_GetObjectCommand (kestrumStubsPtr->tcl_GetObjectCommand)
#define Tcl_GetObjectFromObj (kestrumStubsPtr->tcl_GetObjectFromObj)
#define Tcl_GetObjectNamespace (kestrumStubsPtr->tcl_GetObjectNamespace)
#define Tcl_MethodDeclarerClass (kestrumStubsPtr->tcl_MethodDeclarerClass)
#define Tcl_MethodDeclarerObject (kestrumStubsPtr->tcl_MethodDeclarerObject)
#define Tcl_MethodIsPublic (kestrumStubsPtr->tcl_MethodIsPublic)
#define Tcl_MethodIsType (kestrumStubsPtr->tcl_MethodIsType)
#define Tcl_MethodName (kestrumStubsPtr->tcl_MethodName)
#define Tcl_NewMethod (kestrumStubsPtr->tcl_NewMethod)
#define Tcl_NewClassMethod (kestrumStubsPtr->tcl_NewClassMethod)
#define Tcl_NewObjectInstance (kestrumStubsPtr->tcl_NewObjectInstance)
#define Tcl_ObjectDeleted (kestrumStubsPtr->tcl_ObjectDeleted)
#define Tcl_ObjectContextIsFiltering \
	(kestrumStubsPtr->tcl_ObjectContextIsFiltering)
#define Tcl_ObjectContextMethod (kestrumStubsPtr->tcl_ObjectContextMethod)
#define Tcl_ObjectContextObject (kestrumStubsPtr->tcl_ObjectContextObject)
#define Tcl_ObjectContextSkippedArgs \
	(kestrumStubsPtr->tcl_ObjectContextSkippedArgs)
#define Tcl_ClassGetMetadata (kestrumStubsPtr->tcl_ClassGetMetadata)
#define Tcl_ClassSetMetadata (kestrumStubsPtr->tcl_ClassSetMetadata)
#define Tcl_ObjectGetMetadata (kestrumStubsPtr->tcl_ObjectGetMetadata)
#define Tcl_ObjectSetMetadata (kestrumStubsPtr->tcl_ObjectSetMetadata)
#define Tcl_ObjectContextInvokeNext \
	(kestrumStubsPtr->tcl_ObjectContextInvokeNext)

#define KestrumGetDefineCmdContext \
	(kestrumIntStubsPtr->kestrumGetDefineCmdContext)
#define KestrumMakeProcObjectMethod \
	(kestrumIntStubsPtr->kestrumMakeProcObjectMethod)
#define KestrumMakeProcClassMethod \
	(kestrumIntStubsPtr->kestrumMakeProcClassMethod)
#define KestrumNewProcMethod (kestrumIntStubsPtr->kestrumNewProcMethod)
#define KestrumNewProcClassMethod \
	(kestrumIntStubsPtr->kestrumNewProcClassMethod)
#define KestrumObjectCmdCore (kestrumIntStubsPtr->kestrumObjectCmdCore)
#define KestrumIsReachable (kestrumIntStubsPtr->kestrumIsReachable)

#else /* !USE_KESTRUM_STUBS */

#define Kestrum_InitStubs(interp, version, exact) \
	KestrumRequireVersion((interp), (version), (exact), NULL)

#endif /* USE_KESTRUM_STUBS */

#ifdef __cplusplus
}
#endif

#endif /* KESTRUM_H_INCLUDED */

/*
 * kestrum.h --
 *
 *	Public programming interface of Kestrum, a class-based object system
 *	for Tcl. Extensions create objects and methods, read the context of a
 *	running call and attach metadata through the functions declared here,
 *	either by linking against the shared library or through the function
 *	tables that the package hands to Tcl when it is provided.
 */

#ifndef KESTRUM_H_INCLUDED
#define KESTRUM_H_INCLUDED

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KESTRUM_VERSION "0.1.1"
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
 */

typedef int (Tcl_MethodCallProc)(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext objectContext, int objc, Tcl_Obj *const *objv);
typedef void (Tcl_MethodDeleteProc)(ClientData clientData);
typedef int (Tcl_MethodCloneProc)(ClientData oldClientData,
	ClientData *newClientData);

typedef struct Tcl_MethodType {
    int version;		/* Record version; not read. */
    const char *name;		/* Human-readable name of the kind. */
    Tcl_MethodCallProc *callProc;	/* Runs the method. */
    Tcl_MethodDeleteProc *deleteProc;	/* Releases client data, or NULL. */
    Tcl_MethodCloneProc *cloneProc;	/* Duplicates client data, or NULL. */
} Tcl_MethodType;

/*
 * Metadata attached to objects and classes. The address of the type record is
 * the key; one value per type and object or class.
 */

typedef void (Tcl_ObjectMetadataDeleteProc)(ClientData value);
typedef ClientData (Tcl_ObjectMetadataCloneProc)(ClientData value);

typedef struct Tcl_ObjectMetadataType {
    int version;		/* Not read by the package. */
    const char *name;		/* Not read by the package. */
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
 * Package entry point.
 */

KESTRUM_API int		Kestrum_Init(Tcl_Interp *interp);

/*
 * Public functions (the public function table, in slot order).
 */

KESTRUM_API Tcl_Object	Tcl_CopyObjectInstance(Tcl_Interp *interp,
			    Tcl_Object sourceObject, const char *targetName,
			    const char *targetNamespaceName);
KESTRUM_API Tcl_Object	Tcl_GetClassAsObject(Tcl_Class clazz);
KESTRUM_API Tcl_Class	Tcl_GetObjectAsClass(Tcl_Object object);
KESTRUM_API Tcl_Command	Tcl_GetObjectCommand(Tcl_Object object);
KESTRUM_API Tcl_Object	Tcl_GetObjectFromObj(Tcl_Interp *interp,
			    Tcl_Obj *objPtr);
KESTRUM_API Tcl_Namespace *Tcl_GetObjectNamespace(Tcl_Object object);
KESTRUM_API Tcl_Class	Tcl_MethodDeclarerClass(Tcl_Method method);
KESTRUM_API Tcl_Object	Tcl_MethodDeclarerObject(Tcl_Method method);
KESTRUM_API int		Tcl_MethodIsPublic(Tcl_Method method);
KESTRUM_API int		Tcl_MethodIsType(Tcl_Method method,
			    const Tcl_MethodType *typePtr,
			    ClientData *clientDataPtr);
KESTRUM_API Tcl_Obj *	Tcl_MethodName(Tcl_Method method);
KESTRUM_API Tcl_Method	Tcl_NewMethod(Tcl_Interp *interp, Tcl_Object object,
			    Tcl_Obj *nameObj, int flags,
			    const Tcl_MethodType *typePtr,
			    ClientData clientData);
KESTRUM_API Tcl_Method	Tcl_NewClassMethod(Tcl_Interp *interp, Tcl_Class cls,
			    Tcl_Obj *nameObj, int flags,
			    const Tcl_MethodType *typePtr,
			    ClientData clientData);
KESTRUM_API Tcl_Object	Tcl_NewObjectInstance(Tcl_Interp *interp,
			    Tcl_Class cls, const char *nameStr,
			    const char *nsNameStr, int objc,
			    Tcl_Obj *const *objv, int skip);
KESTRUM_API int		Tcl_ObjectDeleted(Tcl_Object object);
KESTRUM_API int		Tcl_ObjectContextIsFiltering(
			    Tcl_ObjectContext context);
KESTRUM_API Tcl_Method	Tcl_ObjectContextMethod(Tcl_ObjectContext context);
KESTRUM_API Tcl_Object	Tcl_ObjectContextObject(Tcl_ObjectContext context);
KESTRUM_API int		Tcl_ObjectContextSkippedArgs(
			    Tcl_ObjectContext context);
KESTRUM_API ClientData	Tcl_ClassGetMetadata(Tcl_Class clazz,
			    const Tcl_ObjectMetadataType *typePtr);
KESTRUM_API void	Tcl_ClassSetMetadata(Tcl_Class clazz,
			    const Tcl_ObjectMetadataType *typePtr,
			    ClientData metadata);
KESTRUM_API ClientData	Tcl_ObjectGetMetadata(Tcl_Object object,
			    const Tcl_ObjectMetadataType *typePtr);
KESTRUM_API void	Tcl_ObjectSetMetadata(Tcl_Object object,
			    const Tcl_ObjectMetadataType *typePtr,
			    ClientData metadata);
KESTRUM_API int		Tcl_ObjectContextInvokeNext(Tcl_Interp *interp,
			    Tcl_ObjectContext context, int objc,
			    Tcl_Obj *const *objv, int skip);

/*
 * Internal functions for extensions that build on the package's own
 * machinery (the internal function table, in slot order).
 */

KESTRUM_API Tcl_Object	KestrumGetDefineCmdContext(Tcl_Interp *interp);
KESTRUM_API Tcl_Method	KestrumMakeProcObjectMethod(Tcl_Interp *interp,
			    Tcl_Object object, int flags, Tcl_Obj *nameObj,
			    Tcl_Obj *argsObj, Tcl_Obj *bodyObj,
			    const Tcl_MethodType *typePtr,
			    ClientData clientData, void **procPtrPtr);
KESTRUM_API Tcl_Method	KestrumMakeProcClassMethod(Tcl_Interp *interp,
			    Tcl_Class cls, int flags, Tcl_Obj *nameObj,
			    const char *procName, Tcl_Obj *argsObj,
			    Tcl_Obj *bodyObj, const Tcl_MethodType *typePtr,
			    ClientData clientData, void **procPtrPtr);
KESTRUM_API Tcl_Method	KestrumNewProcMethod(Tcl_Interp *interp,
			    Tcl_Object object, int flags, Tcl_Obj *nameObj,
			    Tcl_Obj *argsObj, Tcl_Obj *bodyObj,
			    ProcedureMethod **pmPtrPtr);
KESTRUM_API Tcl_Method	KestrumNewProcClassMethod(Tcl_Interp *interp,
			    Tcl_Class cls, int flags, Tcl_Obj *nameObj,
			    Tcl_Obj *argsObj, Tcl_Obj *bodyObj,
			    ProcedureMethod **pmPtrPtr);
KESTRUM_API int		KestrumObjectCmdCore(Tcl_Object object,
			    Tcl_Interp *interp, int objc,
			    Tcl_Obj *const *objv, int flags,
			    Tcl_HashTable *cachePtr, Tcl_Class startCls);
KESTRUM_API int		KestrumIsReachable(Tcl_Class targetPtr,
			    Tcl_Class startPtr);

/*
 * Layout of the two function tables and of the record that points at them,
 * which is the client data that Tcl_PkgRequireEx returns for the package.
 */

#define KESTRUM_STUB_MAGIC 0xFCA3BACFu

typedef struct KestrumStubHeader {
    unsigned int magic;		/* KESTRUM_STUB_MAGIC. */
    unsigned int reserved0;	/* 0 */
    unsigned int epochWord;	/* 31 */
    unsigned int reserved1;	/* 0 */
} KestrumStubHeader;

typedef struct KestrumPublicStubs {
    KestrumStubHeader header;
    Tcl_Object (*tcl_CopyObjectInstance)(Tcl_Interp *, Tcl_Object,
	    const char *, const char *);
    Tcl_Object (*tcl_GetClassAsObject)(Tcl_Class);
    Tcl_Class (*tcl_GetObjectAsClass)(Tcl_Object);
    Tcl_Command (*tcl_GetObjectCommand)(Tcl_Object);
    Tcl_Object (*tcl_GetObjectFromObj)(Tcl_Interp *, Tcl_Obj *);
    Tcl_Namespace *(*tcl_GetObjectNamespace)(Tcl_Object);
    Tcl_Class (*tcl_MethodDeclarerClass)(Tcl_Method);
    Tcl_Object (*tcl_MethodDeclarerObject)(Tcl_Method);
    int (*tcl_MethodIsPublic)(Tcl_Method);
    int (*tcl_MethodIsType)(Tcl_Method, const Tcl_MethodType *, ClientData *);
    Tcl_Obj *(*tcl_MethodName)(Tcl_Method);
    Tcl_Method (*tcl_NewMethod)(Tcl_Interp *, Tcl_Object, Tcl_Obj *, int,
	    const Tcl_MethodType *, ClientData);
    Tcl_Method (*tcl_NewClassMethod)(Tcl_Interp *, Tcl_Class, Tcl_Obj *, int,
	    const Tcl_MethodType *, ClientData);
    Tcl_Object (*tcl_NewObjectInstance)(Tcl_Interp *, Tcl_Class,
	    const char *, const char *, int, Tcl_Obj *const *, int);
    int (*tcl_ObjectDeleted)(Tcl_Object);
    int (*tcl_ObjectContextIsFiltering)(Tcl_ObjectContext);
    Tcl_Method (*tcl_ObjectContextMethod)(Tcl_ObjectContext);
    Tcl_Object (*tcl_ObjectContextObject)(Tcl_ObjectContext);
    int (*tcl_ObjectContextSkippedArgs)(Tcl_ObjectContext);
    ClientData (*tcl_ClassGetMetadata)(Tcl_Class,
	    const Tcl_ObjectMetadataType *);
    void (*tcl_ClassSetMetadata)(Tcl_Class, const Tcl_ObjectMetadataType *,
	    ClientData);
    ClientData (*tcl_ObjectGetMetadata)(Tcl_Object,
	    const Tcl_ObjectMetadataType *);
    void (*tcl_ObjectSetMetadata)(Tcl_Object, const Tcl_ObjectMetadataType *,
	    ClientData);
    int (*tcl_ObjectContextInvokeNext)(Tcl_Interp *, Tcl_ObjectContext, int,
	    Tcl_Obj *const *, int);
} KestrumPublicStubs;

typedef struct KestrumInternalStubs {
    KestrumStubHeader header;
    Tcl_Object (*kestrumGetDefineCmdContext)(Tcl_Interp *);
    Tcl_Method (*kestrumMakeProcObjectMethod)(Tcl_Interp *, Tcl_Object, int,
	    Tcl_Obj *, Tcl_Obj *, Tcl_Obj *, const Tcl_MethodType *,
	    ClientData, void **);
    Tcl_Method (*kestrumMakeProcClassMethod)(Tcl_Interp *, Tcl_Class, int,
	    Tcl_Obj *, const char *, Tcl_Obj *, Tcl_Obj *,
	    const Tcl_MethodType *, ClientData, void **);
    Tcl_Method (*kestrumNewProcMethod)(Tcl_Interp *, Tcl_Object, int,
	    Tcl_Obj *, Tcl_Obj *, Tcl_Obj *, ProcedureMethod **);
    Tcl_Method (*kestrumNewProcClassMethod)(Tcl_Interp *, Tcl_Class, int,
	    Tcl_Obj *, Tcl_Obj *, Tcl_Obj *, ProcedureMethod **);
    int (*kestrumObjectCmdCore)(Tcl_Object, Tcl_Interp *, int,
	    Tcl_Obj *const *, int, Tcl_HashTable *, Tcl_Class);
    int (*kestrumIsReachable)(Tcl_Class, Tcl_Class);
} KestrumInternalStubs;

typedef struct KestrumStubTablePair {
    const KestrumPublicStubs *publicStubs;
    const KestrumInternalStubs *internalStubs;
} KestrumStubTablePair;

#ifdef __cplusplus
}
#endif

#endif /* KESTRUM_H_INCLUDED */

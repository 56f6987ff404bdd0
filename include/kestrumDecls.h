/*
 * kestrumDecls.h --
 *
 *	The one list of Kestrum's programming interface: every function of the
 *	public function table, then every function of the internal table, each
 *	in slot order. kestrum.h includes this file several times, each time
 *	with KESTRUM_PUBLIC_FUNCTION and KESTRUM_INTERNAL_FUNCTION defined to
 *	make one thing of every entry: a declaration, a field of a table, a
 *	slot of the table the package hands out. Adding, removing or moving an
 *	entry changes all of them at once. Include kestrum.h, not this file.
 *
 *	An entry is (result type, function name, table field, parameters).
 *
 *	Conventions that hold for every function below unless its comment says
 *	otherwise:
 *	- Handles (Tcl_Object, Tcl_Class, Tcl_Method, Tcl_ObjectContext) must
 *	  not be NULL and are not checked. A handle that is returned is
 *	  borrowed: nothing is preserved for the caller. A caller that runs
 *	  anything that may run a script, and still needs a record afterwards,
 *	  holds it with Tcl_Preserve (a Tcl_Object or Tcl_Method) first.
 *	- A Tcl_Obj that is passed in is neither consumed nor released; where
 *	  the package keeps it, it takes a reference of its own. A Tcl_Obj
 *	  that is returned is borrowed (no reference is added for the caller).
 *	- Strings are NUL-terminated; no function takes a length.
 *	- Functions that take no interpreter leave no message anywhere and run
 *	  no script. Functions that take one and fail return NULL (or
 *	  TCL_ERROR) with a message in the interpreter result and leave no
 *	  partial change unless their comment says so.
 *	- "May run scripts" means that constructors, destructors, method
 *	  bodies, traces or release procedures can run from inside the call:
 *	  any object, class or method the caller holds without Tcl_Preserve may
 *	  be gone when the call returns, the interpreter included if a script
 *	  deletes it.
 */

#if !defined(KESTRUM_PUBLIC_FUNCTION) || !defined(KESTRUM_INTERNAL_FUNCTION)
#error "kestrumDecls.h is included by kestrum.h; include that instead"
#endif

/* ---- Public table ---------------------------------------------------------- */

/*
 * Slot 0. Duplicates an object or class under targetName (NULL: an automatic
 * name, allowed only when the source is no class) in the namespace named by
 * targetNamespaceName (NULL: an automatic one). No constructor runs; the
 * clone procedures of the source's method and metadata types do.
 * Returns the copy, or NULL with a message: the checks on the source append
 * to the interpreter result, later failures replace it. May run scripts.
 */
KESTRUM_PUBLIC_FUNCTION(Tcl_Object, Tcl_CopyObjectInstance,
	tcl_CopyObjectInstance,
	(Tcl_Interp *interp, Tcl_Object sourceObject, const char *targetName,
	const char *targetNamespaceName))

/* Slot 1. The object that is the class. */
KESTRUM_PUBLIC_FUNCTION(Tcl_Object, Tcl_GetClassAsObject,
	tcl_GetClassAsObject, (Tcl_Class clazz))

/* Slot 2. The class that the object is, or NULL when it is no class. */
KESTRUM_PUBLIC_FUNCTION(Tcl_Class, Tcl_GetObjectAsClass,
	tcl_GetObjectAsClass, (Tcl_Object object))

/*
 * Slot 3. The token of the object's public command; its current name comes
 * from Tcl_GetCommandFullName, since scripts may rename it.
 */
KESTRUM_PUBLIC_FUNCTION(Tcl_Command, Tcl_GetObjectCommand,
	tcl_GetObjectCommand, (Tcl_Object object))

/*
 * Slot 4. Resolves objPtr (not NULL; no reference taken) as a command name,
 * from the current namespace, to the object whose command it names.
 * Returns the object, or NULL with "NAME does not refer to an object"
 * appended to the interpreter result. Runs no script.
 */
KESTRUM_PUBLIC_FUNCTION(Tcl_Object, Tcl_GetObjectFromObj,
	tcl_GetObjectFromObj, (Tcl_Interp *interp, Tcl_Obj *objPtr))

/* Slot 5. The object's namespace, which lives as long as the object. */
KESTRUM_PUBLIC_FUNCTION(Tcl_Namespace *, Tcl_GetObjectNamespace,
	tcl_GetObjectNamespace, (Tcl_Object object))

/* Slot 6. The class that declares the method; NULL for a per-object one. */
KESTRUM_PUBLIC_FUNCTION(Tcl_Class, Tcl_MethodDeclarerClass,
	tcl_MethodDeclarerClass, (Tcl_Method method))

/* Slot 7. The object that declares the method; NULL for a class method. */
KESTRUM_PUBLIC_FUNCTION(Tcl_Object, Tcl_MethodDeclarerObject,
	tcl_MethodDeclarerObject, (Tcl_Method method))

/* Slot 8. 1 when the method is exported (TCL_METHOD_PUBLIC), else 0. */
KESTRUM_PUBLIC_FUNCTION(int, Tcl_MethodIsPublic, tcl_MethodIsPublic,
	(Tcl_Method method))

/*
 * Slot 9. 1 when the method's type is the record at typePtr (compared by
 * address), and then its client data is stored through clientDataPtr unless
 * that is NULL; otherwise 0 and nothing is stored.
 */
KESTRUM_PUBLIC_FUNCTION(int, Tcl_MethodIsType, tcl_MethodIsType,
	(Tcl_Method method, const Tcl_MethodType *typePtr,
	ClientData *clientDataPtr))

/*
 * Slot 10. The method's name, borrowed: add a reference to keep it. NULL for
 * a constructor, a destructor or a method made without a name.
 */
KESTRUM_PUBLIC_FUNCTION(Tcl_Obj *, Tcl_MethodName, tcl_MethodName,
	(Tcl_Method method))

/*
 * Slot 11. Creates, or redefines in place, the per-object method nameObj of
 * object. nameObj NULL makes an unnamed method that no table holds (the
 * caller keeps it); otherwise the method takes a reference to nameObj.
 * flags: TCL_METHOD_PUBLIC and TCL_METHOD_LOCAL_PRIVATE, other bits ignored.
 * typePtr (a static record, compared by address) and clientData are the
 * implementation; the type's deleteProc releases clientData when the method
 * is deleted or redefined, its cloneProc duplicates it for a copy. Returns
 * the method; cannot fail, and interp is not used. May run scripts: the
 * previous implementation's deleteProc runs before this returns.
 */
KESTRUM_PUBLIC_FUNCTION(Tcl_Method, Tcl_NewMethod, tcl_NewMethod,
	(Tcl_Interp *interp, Tcl_Object object, Tcl_Obj *nameObj, int flags,
	const Tcl_MethodType *typePtr, ClientData clientData))

/*
 * Slot 12. As Tcl_NewMethod, for a method that the class cls gives its
 * instances and subclasses.
 */
KESTRUM_PUBLIC_FUNCTION(Tcl_Method, Tcl_NewClassMethod, tcl_NewClassMethod,
	(Tcl_Interp *interp, Tcl_Class cls, Tcl_Obj *nameObj, int flags,
	const Tcl_MethodType *typePtr, ClientData clientData))

/*
 * Slot 13. Creates an instance of cls named nameStr (NULL: named after its
 * namespace; relative names are taken in the current namespace) with the
 * namespace nsNameStr (NULL: an automatic one). objc and objv are the words
 * of the whole command that asked for the object (no references taken);
 * skip of them precede the constructor's arguments. objc -1 (any negative
 * count) runs no constructor and objv may then be NULL. Returns the object
 * once the constructors have finished, or NULL with the message in the
 * interpreter result (name in use, a dying class, a constructor error, or a
 * constructor that destroyed the object). May run scripts.
 */
KESTRUM_PUBLIC_FUNCTION(Tcl_Object, Tcl_NewObjectInstance,
	tcl_NewObjectInstance,
	(Tcl_Interp *interp, Tcl_Class cls, const char *nameStr,
	const char *nsNameStr, int objc, Tcl_Obj *const *objv, int skip))

/*
 * Slot 14. 1 once the object's destruction has begun, else 0. The record of
 * an object held with Tcl_Preserve stays readable after its destruction.
 */
KESTRUM_PUBLIC_FUNCTION(int, Tcl_ObjectDeleted, tcl_ObjectDeleted,
	(Tcl_Object object))

/*
 * Slots 15 to 18: the context handed to a method's callProc, valid only
 * until that call returns. 15: 1 when the running implementation runs as a
 * filter. 16: the running method. 17: the object the call runs on. 18: how
 * many leading words of the call's objv precede the method's own arguments.
 */
KESTRUM_PUBLIC_FUNCTION(int, Tcl_ObjectContextIsFiltering,
	tcl_ObjectContextIsFiltering, (Tcl_ObjectContext context))
KESTRUM_PUBLIC_FUNCTION(Tcl_Method, Tcl_ObjectContextMethod,
	tcl_ObjectContextMethod, (Tcl_ObjectContext context))
KESTRUM_PUBLIC_FUNCTION(Tcl_Object, Tcl_ObjectContextObject,
	tcl_ObjectContextObject, (Tcl_ObjectContext context))
KESTRUM_PUBLIC_FUNCTION(int, Tcl_ObjectContextSkippedArgs,
	tcl_ObjectContextSkippedArgs, (Tcl_ObjectContext context))

/*
 * Slots 19 to 22: metadata, one value per type record (typePtr, compared by
 * address, not NULL) and class or object. Get returns the stored value or
 * NULL. Set stores metadata (NULL removes the value); a value it replaces or
 * removes is released through typePtr->deleteProc, after the new one is in
 * place. On a holder whose teardown has already released its metadata, a
 * non-NULL value is released at once instead of kept. Set may run scripts
 * only through the caller's own deleteProc.
 */
KESTRUM_PUBLIC_FUNCTION(ClientData, Tcl_ClassGetMetadata,
	tcl_ClassGetMetadata,
	(Tcl_Class clazz, const Tcl_ObjectMetadataType *typePtr))
KESTRUM_PUBLIC_FUNCTION(void, Tcl_ClassSetMetadata, tcl_ClassSetMetadata,
	(Tcl_Class clazz, const Tcl_ObjectMetadataType *typePtr,
	ClientData metadata))
KESTRUM_PUBLIC_FUNCTION(ClientData, Tcl_ObjectGetMetadata,
	tcl_ObjectGetMetadata,
	(Tcl_Object object, const Tcl_ObjectMetadataType *typePtr))
KESTRUM_PUBLIC_FUNCTION(void, Tcl_ObjectSetMetadata, tcl_ObjectSetMetadata,
	(Tcl_Object object, const Tcl_ObjectMetadataType *typePtr,
	ClientData metadata))

/*
 * Slot 23. From inside a method's callProc: runs the next implementation in
 * the chain with the words objv[skip..objc-1] as its arguments (no
 * references taken; the array must stay valid during the call). Returns its
 * result code and leaves its result; at the end of the chain TCL_OK with
 * the interpreter result untouched. The context's position is back as it
 * was afterwards. May run scripts.
 */
KESTRUM_PUBLIC_FUNCTION(int, Tcl_ObjectContextInvokeNext,
	tcl_ObjectContextInvokeNext,
	(Tcl_Interp *interp, Tcl_ObjectContext context, int objc,
	Tcl_Obj *const *objv, int skip))

/* ---- Internal table ------------------------------------------------------- */

/*
 * Slot 0. Inside a definition subcommand run by ::kestrum::define: the
 * object being defined. Otherwise, or when that object is being destroyed,
 * NULL with a message appended to the interpreter result. Runs no script.
 */
KESTRUM_INTERNAL_FUNCTION(Tcl_Object, KestrumGetDefineCmdContext,
	kestrumGetDefineCmdContext, (Tcl_Interp *interp))

/*
 * Slot 1. Makes a Tcl procedure record of argsObj and bodyObj (not NULL;
 * the record keeps its own references; the body is compiled when first
 * run), stores it through procPtrPtr (one reference, owned by the caller's
 * clientData from then on) and makes the per-object method nameObj (not
 * NULL) with typePtr and clientData, as Tcl_NewMethod does. Returns the
 * method, or NULL with Tcl's message when the argument list is not a valid
 * one; nothing is created then. May run scripts, as Tcl_NewMethod.
 */
KESTRUM_INTERNAL_FUNCTION(Tcl_Method, KestrumMakeProcObjectMethod,
	kestrumMakeProcObjectMethod,
	(Tcl_Interp *interp, Tcl_Object object, int flags, Tcl_Obj *nameObj,
	Tcl_Obj *argsObj, Tcl_Obj *bodyObj, const Tcl_MethodType *typePtr,
	ClientData clientData, void **procPtrPtr))

/*
 * Slot 2. As slot 1 for a class method; procName (not NULL) names the
 * procedure in error traces, and nameObj may be NULL for a constructor or
 * destructor, which the caller then stores itself.
 */
KESTRUM_INTERNAL_FUNCTION(Tcl_Method, KestrumMakeProcClassMethod,
	kestrumMakeProcClassMethod,
	(Tcl_Interp *interp, Tcl_Class cls, int flags, Tcl_Obj *nameObj,
	const char *procName, Tcl_Obj *argsObj, Tcl_Obj *bodyObj,
	const Tcl_MethodType *typePtr, ClientData clientData,
	void **procPtrPtr))

/*
 * Slot 3. Creates or redefines the per-object method nameObj with a Tcl
 * argument list and body, run like a procedure in the object's namespace
 * (flags may add KESTRUM_PROCMETHOD_DECLARER_NS). Stores the method's
 * ProcedureMethod record through pmPtrPtr unless that is NULL; the caller
 * may set its clientData and hooks. Returns the method, or NULL with Tcl's
 * message when argsObj is not a valid argument list. May run scripts, as
 * Tcl_NewMethod.
 */
KESTRUM_INTERNAL_FUNCTION(Tcl_Method, KestrumNewProcMethod,
	kestrumNewProcMethod,
	(Tcl_Interp *interp, Tcl_Object object, int flags, Tcl_Obj *nameObj,
	Tcl_Obj *argsObj, Tcl_Obj *bodyObj, ProcedureMethod **pmPtrPtr))

/*
 * Slot 4. As slot 3 for a class method. nameObj NULL makes a constructor
 * (argsObj given) or a destructor (argsObj NULL: no arguments), which the
 * caller stores itself.
 */
KESTRUM_INTERNAL_FUNCTION(Tcl_Method, KestrumNewProcClassMethod,
	kestrumNewProcClassMethod,
	(Tcl_Interp *interp, Tcl_Class cls, int flags, Tcl_Obj *nameObj,
	Tcl_Obj *argsObj, Tcl_Obj *bodyObj, ProcedureMethod **pmPtrPtr))

/*
 * Slot 5. Calls the method named by objv[1] on object, objv[0] being the
 * command word (no references taken). flags: 0 for the private view (as
 * my), KESTRUM_CTX_PUBLIC_ONLY for the public one, KESTRUM_CTX_PRIVATE_OK to
 * admit local-private methods. cachePtr (not NULL): a table made with
 * Tcl_InitObjHashTable in which the chain built for the method name is kept
 * for the next call; a kept chain holds a reference that only the package
 * releases, so a table of the caller's own must outlive the interpreter.
 * startCls, unless NULL, starts the call at that class's implementation.
 * Returns the method's result code and result; TCL_ERROR with a message
 * when objc is below 2 or nothing can run. May run scripts.
 */
KESTRUM_INTERNAL_FUNCTION(int, KestrumObjectCmdCore, kestrumObjectCmdCore,
	(Tcl_Object object, Tcl_Interp *interp, int objc,
	Tcl_Obj *const *objv, int flags, Tcl_HashTable *cachePtr,
	Tcl_Class startCls))

/*
 * Slot 6. 1 when targetPtr is startPtr or can be reached from it through
 * superclasses and mixins, else 0.
 */
KESTRUM_INTERNAL_FUNCTION(int, KestrumIsReachable, kestrumIsReachable,
	(Tcl_Class targetPtr, Tcl_Class startPtr))

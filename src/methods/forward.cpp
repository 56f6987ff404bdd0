/*
 * forward.cpp --
 *
 *	Forwarded methods: a method that holds a command prefix and, when
 *	called, evaluates the prefix words followed by the method's own
 *	arguments. The call registers itself as a rewrite with the interpreter
 *	so that usage errors of the target quote the words of the method call,
 *	not the prefix the forward inserted.
 */

#include "kestrumInt.h"

/*
 * ForwardMethod: the client data of a method of type forwardMethodType.
 * Owned by its Method; freed by DeleteForwardMethod when the method is
 * freed or redefined.
 */

struct ForwardMethod {
    Tcl_Obj *prefixObj;		/* The command prefix: a list of at least one
				 * word. One reference held; a copied method
				 * shares the value and holds its own. */
};

static int InvokeForwardMethod(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv);
static void DeleteForwardMethod(ClientData clientData);
static int CloneForwardMethod(ClientData oldClientData,
	ClientData *newClientDataPtr);

const Tcl_MethodType forwardMethodType = {
    1, "forward", InvokeForwardMethod, DeleteForwardMethod,
    CloneForwardMethod
};

/* ---- Creation ----------------------------------------------------------- */

/*
 * NewForwardRecord --
 *	Checks a prefix and wraps it in a ForwardMethod.
 *
 * Results:
 *	The record (holding a reference on the prefix), or NULL with a message
 *	in the interpreter when the prefix is not a list or is empty; the
 *	caller's reference is then untouched.
 */

static ForwardMethod *
NewForwardRecord(
    Tcl_Interp *interp,
    Tcl_Obj *prefixObj)
{
    int numWords;

    if (Tcl_ListObjLength(interp, prefixObj, &numWords) != TCL_OK) {
	return nullptr;
    }
    if (numWords < 1) {
	Tcl_AppendResult(interp, "method forward prefix must be non-empty",
		NULL);
	return nullptr;
    }

    ForwardMethod *fmPtr = KsNew<ForwardMethod>();

    fmPtr->prefixObj = prefixObj;
    Tcl_IncrRefCount(prefixObj);
    return fmPtr;
}

/*
 * NewForwardMethod --
 *	Creates or redefines a per-object forwarded method.
 *
 * Results:
 *	The method, or NULL with a message in the interpreter when the prefix
 *	is not a non-empty list.
 *
 * Side effects:
 *	On success the method holds a reference on the prefix and the object's
 *	epoch advances (Tcl_NewMethod). On failure nothing changes.
 */

Tcl_Method
NewForwardMethod(
    Tcl_Interp *interp,
    Tcl_Object object,
    int isPublic,
    Tcl_Obj *nameObj,
    Tcl_Obj *prefixObj)
{
    ForwardMethod *fmPtr = NewForwardRecord(interp, prefixObj);

    if (fmPtr == nullptr) {
	return nullptr;
    }
    return Tcl_NewMethod(interp, object, nameObj, isPublic,
	    &forwardMethodType, fmPtr);
}

/*
 * NewForwardClassMethod --
 *	Creates or redefines a forwarded method that a class gives its
 *	instances.
 *
 * Results:
 *	As NewForwardMethod.
 *
 * Side effects:
 *	As NewForwardMethod, but the global epoch advances.
 */

Tcl_Method
NewForwardClassMethod(
    Tcl_Interp *interp,
    Tcl_Class cls,
    int isPublic,
    Tcl_Obj *nameObj,
    Tcl_Obj *prefixObj)
{
    ForwardMethod *fmPtr = NewForwardRecord(interp, prefixObj);

    if (fmPtr == nullptr) {
	return nullptr;
    }
    return Tcl_NewClassMethod(interp, cls, nameObj, isPublic,
	    &forwardMethodType, fmPtr);
}

/*
 * GetForwardPrefix --
 *	The command prefix of a forwarded method, for introspection and
 *	copying.
 *
 * Results:
 *	The prefix (borrowed: no reference is added), or NULL when the method
 *	is of another type.
 */

Tcl_Obj *
GetForwardPrefix(
    Method *mPtr)
{
    if (mPtr->type != &forwardMethodType) {
	return nullptr;
    }
    return static_cast<ForwardMethod *>(mPtr->clientData)->prefixObj;
}

/* ---- Calling ------------------------------------------------------------ */

/*
 * InitEnsembleRewrite --
 *	Builds the words of a rewritten call: the replacement words followed
 *	by the call's words after the first toRewrite, and records the
 *	rewrite with the interpreter so that Tcl_WrongNumArgs in the target
 *	quotes the call's own leading words.
 *
 * Results:
 *	A new array (KsAlloc; the caller frees it with KsFree) holding
 *	*lengthPtr words. No references are taken: the words stay owned by
 *	the caller's arrays.
 *
 * Side effects:
 *	Updates the interpreter's ensemble-rewrite record. A caller that
 *	found the record empty (the outermost rewrite) must clear it again
 *	once the evaluation is over, since it points at the call's words.
 */

Tcl_Obj **
InitEnsembleRewrite(
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    int toRewrite,
    int rewriteLength,
    Tcl_Obj *const *rewriteObjs,
    int *lengthPtr)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    int length = rewriteLength + objc - toRewrite;
    Tcl_Obj **words = static_cast<Tcl_Obj **>(
	    KsAlloc(sizeof(Tcl_Obj *) * length));

    memcpy(words, rewriteObjs, sizeof(Tcl_Obj *) * rewriteLength);
    memcpy(words + rewriteLength, objv + toRewrite,
	    sizeof(Tcl_Obj *) * (objc - toRewrite));

    if (iPtr->ensembleRewrite.sourceObjs == nullptr) {
	iPtr->ensembleRewrite.sourceObjs = objv;
	iPtr->ensembleRewrite.numRemovedObjs = toRewrite;
	iPtr->ensembleRewrite.numInsertedObjs = rewriteLength;
    } else {
	/*
	 * Reached through another rewrite: the words that one inserted are
	 * among the words this one removes, so fold the two into one.
	 */

	int inserted = iPtr->ensembleRewrite.numInsertedObjs;

	if (inserted < toRewrite) {
	    iPtr->ensembleRewrite.numRemovedObjs += toRewrite - inserted;
	    iPtr->ensembleRewrite.numInsertedObjs =
		    inserted + rewriteLength - 1;
	} else {
	    iPtr->ensembleRewrite.numInsertedObjs =
		    inserted + rewriteLength - toRewrite;
	}
    }
    *lengthPtr = length;
    return words;
}

/*
 * InvokeForwardMethod --
 *	The call procedure of forwardMethodType: evaluates the prefix words
 *	followed by the call's arguments, resolving the first prefix word
 *	from the global namespace or, when it names no command there, in the
 *	object's namespace and then where the forward was defined.
 *
 * Results:
 *	The target command's code and result, unchanged.
 *
 * Side effects:
 *	Whatever the target does. The target may redefine or delete this very
 *	method, which frees the ForwardMethod at once: the record is not read
 *	after the evaluation has begun, and the prefix words are held for the
 *	duration of the call.
 */

static int FinishForwardCall(ClientData data[], Tcl_Interp *interp,
	int result);

int
NRInvokeForwardMethod(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    ForwardMethod *fmPtr = static_cast<ForwardMethod *>(clientData);
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    int skip = Tcl_ObjectContextSkippedArgs(context);

    /* In an unknown-method chain the missing name goes on as an argument. */
    if (ToContext(context)->flags & CTX_UNKNOWN) {
	skip--;
    }
    assert(skip >= 0 && skip <= objc);

    int numPrefix;
    Tcl_Obj **prefixObjs;

    /*
     * Cannot fail: the prefix was a list when the method was made and its
     * string never changes.
     */

    (void) Tcl_ListObjGetElements(nullptr, fmPtr->prefixObj, &numPrefix,
	    &prefixObjs);

    bool outermost = (iPtr->ensembleRewrite.sourceObjs == nullptr);
    int length;
    Tcl_Obj **words = InitEnsembleRewrite(interp, objc, objv, skip,
	    numPrefix, prefixObjs, &length);
    ObjectContext *ctxPtr = ToContext(context);
    Tcl_Obj *targetObj = ForwardTargetFallback(interp, ctxPtr->object,
	    ContextMethod(ctxPtr), words[0]);

    if (targetObj != nullptr) {
	words[0] = targetObj;
    }

    /*
     * Hold each prefix word rather than the list: redefining the method
     * drops the list, and a script that reads the prefix through
     * introspection may change the list's internal form, either of which
     * would free the words while the target runs.
     */

    for (int i = 0; i < numPrefix; i++) {
	Tcl_IncrRefCount(words[i]);
    }
    AddCallback(interp, FinishForwardCall, words, INT2PTR(numPrefix),
	    INT2PTR(outermost), nullptr);
    return Tcl_NREvalObjv(interp, length, words, TCL_EVAL_INVOKE);
}

/*
 * FinishForwardCall --
 *	Runs once the target has finished: lets go of the prefix words and the
 *	word array, and clears the rewrite record if this call made it.
 */

static int
FinishForwardCall(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Tcl_Obj **words = static_cast<Tcl_Obj **>(data[0]);
    int numPrefix = PTR2INT(data[1]);
    bool outermost = PTR2INT(data[2]) != 0;

    for (int i = 0; i < numPrefix; i++) {
	Tcl_DecrRefCount(words[i]);
    }

    /*
     * The record points at this call's words, which are gone once the call
     * returns; an outer rewrite (if any) still owns its record.
     */

    if (outermost) {
	iPtr->ensembleRewrite.sourceObjs = nullptr;
	iPtr->ensembleRewrite.numRemovedObjs = 0;
	iPtr->ensembleRewrite.numInsertedObjs = 0;
    }
    KsFree(words);
    return result;
}

static int
InvokeForwardMethod(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    return RunNRCallProcSync(NRInvokeForwardMethod, clientData, interp,
	    context, objc, objv);
}

/* ---- Lifetime ------------------------------------------------------------ */

static void
DeleteForwardMethod(
    ClientData clientData)
{
    ForwardMethod *fmPtr = static_cast<ForwardMethod *>(clientData);

    Tcl_DecrRefCount(fmPtr->prefixObj);
    KsFree(fmPtr);
}

/*
 * CloneForwardMethod --
 *	A copied object's forward shares the prefix value with the source.
 */

static int
CloneForwardMethod(
    ClientData oldClientData,
    ClientData *newClientDataPtr)
{
    ForwardMethod *oldPtr = static_cast<ForwardMethod *>(oldClientData);
    ForwardMethod *newPtr = KsNew<ForwardMethod>();

    newPtr->prefixObj = oldPtr->prefixObj;
    Tcl_IncrRefCount(newPtr->prefixObj);
    *newClientDataPtr = newPtr;
    return TCL_OK;
}

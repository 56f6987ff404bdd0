/*
 * procmethod.cpp --
 *
 *	Methods, constructors and destructors with Tcl bodies. The body is a
 *	Tcl Proc, shared by a method and its copies. Each call takes the
 *	MethodFrameData its method's record holds (one from Tcl's execution
 *	stack when a call of the method already has it), pushes a method frame
 *	(client data: the running ObjectContext) on the object's namespace and
 *	hands the body to Tcl's own procedure runner inside the non-recursive
 *	engine. A running call holds the method's record, so a body that
 *	redefines its own method finishes on the record it started with.
 */

#include "kestrumInt.h"
#include <mutex>

#include <type_traits>

/* Longest declarer or method name printed whole in an error line. */
constexpr int ERROR_NAME_LIMIT = 60;

/* Tcl's byte-code type, which it registers under the name "bytecode";
 * looked up once per process, under std::call_once, when the first body is
 * made. Every thread makes its bodies after passing that call, which orders
 * the lookup before any of its reads, so the reads need no atomics. */
static const Tcl_ObjType *byteCodeType = nullptr;
static std::once_flag byteCodeTypeOnce;

/* Error line a failing definition script leaves so that no constructor line
 * is added on top of its own (compared as a 32-bit value). */
constexpr uint32_t NO_CONSTRUCTOR_LINE_MARKER = 0xdeadbeefu;

/* ------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------ */

/*
 * ProcMethodRecord: what this file allocates behind every ProcedureMethod.
 * The public part comes first, so the two pointers are interchangeable.
 *
 * Invariants:
 *   holds >= 1 while the record is reachable from a method, or in use by a
 *   running call; the Proc reference, the hook client data and the record
 *   are released together when holds reaches 0.
 */

struct MethodFrameData;
struct ProcMethodRecord;

/*
 * BodyHome: what a Proc's command pointer refers to, shared by a method and
 * its copies (which share the Proc). Each running call lends the Proc a
 * command record of its own; calls of one Proc need not end in the order
 * they began (coroutines suspend and resume them in any order), so the
 * home keeps every running call on a list, and when one ends the Proc is
 * pointed at the most recently begun call still running, or at the home's
 * own record when none is. The pointer never refers to a finished call.
 */

/* Longest namespace path under which compiled code may be taken over. */
constexpr int BODY_PATH_MAX = 4;

struct BodyHome {
    int refCount;		/* One per record sharing the Proc. */
    Command idle;		/* Lent when no call runs: no name, no
				 * [info frame] fields. */
    MethodFrameData *running;	/* Most recently begun running call; the
				 * head of the list through prevCall. */

    /* What the Proc's current byte code was compiled under, so that other
     * namespaces can take it over (AdoptCompiledBody). Pointers are only
     * compared, never followed. */
    bool adoptable;		/* Set by the last compilation when the
				 * namespace resolved only through its path. */
    int pathLength;		/* That namespace's path ... */
    Namespace *path[BODY_PATH_MAX];
    int pathEpoch[BODY_PATH_MAX];	/* ... and each entry's resolver
					 * epoch then. */
    Tcl_Obj *definitionNs;	/* Where the body was written, for the
				 * commands it names that resolve nowhere
				 * else: one reference, or NULL. Kept here,
				 * with the Proc, so that a call keeps
				 * seeing its own body's namespace after a
				 * redefinition has given the method record
				 * another. */
};


/* Client data of DeclarerNameForFrame. */
struct DeclarerInfo {
    Tcl_Interp *interp;		/* Interpreter the call runs in. */
    Method *method;		/* The running method; pinned by the chain
				 * for the call. */
};

/*
 * MethodFrameData: one per running call. The method's record holds one,
 * filled once, which a call uses unless another call of the method has it;
 * then the call takes one from TclStackAlloc and gives it back with
 * TclStackFree, allocated before the call frame and freed after it, so the
 * execution stack stays last-in first-out.
 */

struct MethodFrameData {
    /* What each call reads or writes, together at the front. */
    ProcMethodRecord *recPtr;	/* The method's record; one hold taken for
				 * the call. */
    ObjectContext *ctxPtr;	/* The running chain; its caller holds a
				 * reference for the call. */
    Object *oPtr;		/* Object being called; pinned for the call
				 * (the context does not count it). */
    CallFrame *framePtr;	/* Frame pushed for the body; Tcl's body
				 * runner pops and frees it. */
    Tcl_Obj *nameObj;		/* Borrowed: the method's name (the method
				 * is pinned by its chain) or the Foundation's
				 * constructor or destructor name. */
    ProcErrorProc *errProc;	/* Error-trace procedure for the body
				 * runner. */
    bool lent;			/* cmd is lent to the Proc and the call is on
				 * its home's running list. */
    bool hasFinish;		/* finish holds the starter's pending work. */
    bool onStack;		/* From TclStackAlloc, not the record's. */
    int frameKind;		/* FRAME_KIND_* of the frame to push. */
    MethodFrameData *prevCall;	/* Running calls of the same Proc, begun */
    MethodFrameData *nextCall;	/* before and after this one. */
    PendingFinish finish;	/* What the starter of the call leaves to run
				 * after it, from FinishMethodCall. */

    /* What nameObj, errProc, efi, declInfo and frameKind were filled for
     * (FillCallInfo): a call of the same kind of the same method with the
     * same hooks finds them right as they are (the method's object, and
     * so the interpreter, is the same too). Frame data from the stack
     * starts unfilled. */
    Method *filledMethod;	/* Only compared; NULL when unfilled. */
    KestrumProcErrorProc *filledErrProc;
    KestrumProcFrameInfoProc *filledInfoProc;
    int filledKind;		/* CTX_CONSTRUCTOR, CTX_DESTRUCTOR or 0. */

    Command cmd;		/* Stands in for the Proc's command during
				 * the call: namespace = execution namespace
				 * (the one field a call sets), clientData =
				 * &efi, hPtr NULL (so [info frame] reads
				 * efi). */
    ExtraFrameInfo efi;		/* The two extra [info frame] fields. */
    DeclarerInfo declInfo;	/* Client data of the second field. */
};

struct ProcMethodRecord {
    ProcedureMethod pm;		/* Public part; must stay first. procPtr
				 * holds one reference to the Proc. */
    int holds;			/* 1 for the method that owns the record
				 * (dropped by DeleteProcedureMethod), plus
				 * one per call that is running it. */
    bool frameInUse;		/* frame belongs to a running call. */
    BodyHome *home;		/* Shared with copies of the method. */
    /* The hot part of frame follows, next to the hooks of pm that each call
     * reads. */
    MethodFrameData frame;	/* The frame data of a call of this method:
				 * its fixed fields are filled once, here,
				 * and a call fills in the rest. A call that
				 * finds it in use (recursion, a call of the
				 * method suspended in a coroutine) takes
				 * frame data from Tcl's execution stack. */
};

static_assert(offsetof(ProcMethodRecord, pm) == 0,
	"a ProcedureMethod pointer must also point at its record");

static inline Proc *
ProcOf(
    const ProcedureMethod *pmPtr)
{
    return static_cast<Proc *>(pmPtr->procPtr);
}

static inline ProcMethodRecord *
RecordOf(
    ClientData clientData)
{
    return static_cast<ProcMethodRecord *>(clientData);
}

/*
 * InitFrameData --
 *	Fills the fields of frame data that no call changes: the command
 *	record that stands in for the Proc's (zero but for its reference count
 *	and its client data, the [info frame] fields) and the label and kind of
 *	the first [info frame] field. The memory must be zero-filled or be
 *	stack memory; every field a call reads is set here or by the call.
 */

static void
InitFrameData(
    MethodFrameData *mfdPtr,
    ProcMethodRecord *recPtr,
    bool onStack)
{
    Command *cmdPtr = &mfdPtr->cmd;

    /*
     * Field by field: stack memory is not cleared, and a block clear of it
     * costs more than the stores.
     */

    cmdPtr->hPtr = nullptr;
    cmdPtr->nsPtr = nullptr;
    cmdPtr->refCount = 1;
    cmdPtr->cmdEpoch = 0;
    cmdPtr->compileProc = nullptr;
    cmdPtr->objProc = nullptr;
    cmdPtr->objClientData = nullptr;
    cmdPtr->proc = nullptr;
    cmdPtr->clientData = &mfdPtr->efi;
    cmdPtr->deleteProc = nullptr;
    cmdPtr->deleteData = nullptr;
    cmdPtr->flags = 0;
    cmdPtr->importRefPtr = nullptr;
    cmdPtr->tracePtr = nullptr;
    cmdPtr->nreProc = nullptr;
    mfdPtr->efi.length = 2;
    mfdPtr->efi.fields[0].name = "method";
    mfdPtr->efi.fields[0].proc = nullptr;
    mfdPtr->recPtr = recPtr;
    mfdPtr->onStack = onStack;
    mfdPtr->filledMethod = nullptr;
}

static ProcMethodRecord *
NewProcMethodRecord(
    int flags)
{
    ProcMethodRecord *recPtr = KsNew<ProcMethodRecord>();

    InitFrameData(&recPtr->frame, recPtr, false);

    recPtr->pm.version = 0;
    recPtr->pm.flags = flags & PROCMETHOD_DECLARER_NS;
    recPtr->holds = 1;
    recPtr->home = KsNew<BodyHome>();
    recPtr->home->refCount = 1;
    return recPtr;
}

static void
FreeProcMethodRecord(
    ProcMethodRecord *recPtr)
{
    if (--recPtr->home->refCount == 0) {
	assert(recPtr->home->running == nullptr);
	if (recPtr->home->definitionNs != nullptr) {
	    Tcl_DecrRefCount(recPtr->home->definitionNs);
	}
	KsFree(recPtr->home);
    }
    KsFree(recPtr);
}

/*
 * SettleProc --
 *	Points a new Proc at its home's idle record.
 */

static void
SettleProc(
    Tcl_Interp *interp,
    ProcMethodRecord *recPtr)
{
    BodyHome *homePtr = recPtr->home;

    homePtr->idle.nsPtr = reinterpret_cast<Namespace *>(
	    Tcl_GetGlobalNamespace(interp));
    ProcOf(&recPtr->pm)->cmdPtr = &homePtr->idle;
}

/*
 * ReleaseProcMethodRecord --
 *	Drops one hold; the last releases the Proc reference (Tcl frees the
 *	Proc once no body runs it any more), then the hook client data, then
 *	the record.
 */

static __attribute__((noinline)) void
DeleteProcMethodRecord(
    ProcMethodRecord *recPtr)
{
    if (recPtr->pm.procPtr != nullptr) {
	TclProcDeleteProc(recPtr->pm.procPtr);
    }
    if (recPtr->pm.deleteClientdataProc != nullptr) {
	recPtr->pm.deleteClientdataProc(recPtr->pm.clientData);
    }
    FreeProcMethodRecord(recPtr);
}

static inline void
ReleaseProcMethodRecord(
    ProcMethodRecord *recPtr)
{
    assert(recPtr->holds > 0);
    if (--recPtr->holds == 0) {
	DeleteProcMethodRecord(recPtr);
    }
}

/* ------------------------------------------------------------------------
 * Method type
 * ------------------------------------------------------------------------ */

static int InvokeProcedureMethod(ClientData clientData, Tcl_Interp *interp,
	Tcl_ObjectContext context, int objc, Tcl_Obj *const *objv);
static void DeleteProcedureMethod(ClientData clientData);
static int CloneProcedureMethod(ClientData oldClientData,
	ClientData *newClientData);

const Tcl_MethodType procMethodType = {
    1, "procedural method", InvokeProcedureMethod, DeleteProcedureMethod,
    CloneProcedureMethod
};

/*
 * DeleteProcedureMethod --
 *	Delete procedure of procMethodType: the method lets go of its record.
 *	A call still running the record (a body that redefined its own method)
 *	keeps it, its Proc and its hooks until that call has ended.
 */

static void
DeleteProcedureMethod(
    ClientData clientData)
{
    ReleaseProcMethodRecord(RecordOf(clientData));
}

/*
 * CloneProcedureMethod --
 *	Clone procedure of procMethodType: a new record with the same fields
 *	and the same Proc (one more reference), so both methods share one body
 *	and one compiled form.
 *
 * Results:
 *	TCL_OK; never fails.
 */

static int
CloneProcedureMethod(
    ClientData oldClientData,
    ClientData *newClientData)
{
    ProcMethodRecord *oldPtr = RecordOf(oldClientData);
    ProcMethodRecord *newPtr = KsNew<ProcMethodRecord>();

    InitFrameData(&newPtr->frame, newPtr, false);
    newPtr->pm = oldPtr->pm;
    newPtr->holds = 1;
    newPtr->home = oldPtr->home;
    newPtr->home->refCount++;
    ProcOf(&newPtr->pm)->refCount++;
    if (oldPtr->pm.cloneClientdataProc != nullptr) {
	newPtr->pm.clientData =
		oldPtr->pm.cloneClientdataProc(oldPtr->pm.clientData);
    }
    *newClientData = newPtr;
    return TCL_OK;
}

/*
 * GetMethodProc --
 *	The Proc of a procedure-bodied method, for introspection.
 *
 * Results:
 *	The Proc (borrowed), or NULL when the method is of another type.
 */

Proc *
GetMethodProc(
    Method *mPtr)
{
    if (mPtr->type != &procMethodType) {
	return nullptr;
    }
    return ProcOf(static_cast<ProcedureMethod *>(mPtr->clientData));
}

/*
 * SetBodyDefinitionNamespace --
 *	Records with a procedure-bodied method's body the namespace it was
 *	written in (NULL: none); other methods are left alone.
 *
 * Side effects:
 *	The body holds a reference on nsNameObj, replacing any it held.
 */

void
SetBodyDefinitionNamespace(
    Method *mPtr,
    Tcl_Obj *nsNameObj)
{
    if (mPtr->type != &procMethodType) {
	return;
    }
    BodyHome *homePtr = RecordOf(mPtr->clientData)->home;

    if (nsNameObj != nullptr) {
	Tcl_IncrRefCount(nsNameObj);
    }
    if (homePtr->definitionNs != nullptr) {
	Tcl_DecrRefCount(homePtr->definitionNs);
    }
    homePtr->definitionNs = nsNameObj;
}

/*
 * RunningBodyDefinitionNamespace --
 *	The namespace that the body running in a method frame was written in:
 *	that of the body itself, not of whatever the method record holds now
 *	(the body may have redefined its own method).
 *
 * Results:
 *	The namespace's name (borrowed), or NULL.
 */

Tcl_Obj *
RunningBodyDefinitionNamespace(
    const CallFrame *framePtr)
{
    /*
     * Only this file pushes method frames, each with the Proc of its body,
     * which points at the command record of a running call of that Proc
     * for as long as one runs; every call of a Proc shares its home.
     */

    static_assert(std::is_standard_layout_v<MethodFrameData>,
	    "the call's frame data is found from its command record");
    Proc *procPtr = framePtr->procPtr;

    if (procPtr == nullptr || procPtr->cmdPtr == nullptr) {
	return nullptr;
    }
    const MethodFrameData *mfdPtr = reinterpret_cast<const MethodFrameData *>(
	    reinterpret_cast<const char *>(procPtr->cmdPtr)
	    - offsetof(MethodFrameData, cmd));

    return mfdPtr->recPtr->home->definitionNs;
}

/* ------------------------------------------------------------------------
 * Creation
 * ------------------------------------------------------------------------ */

/*
 * RecordBodyLocation --
 *	When the defining command comes from a sourced file, remembers where
 *	its fourth word (the body) starts, so that line numbers in errors and
 *	[info frame] inside the body are those of the file. Tcl owns the
 *	entry from then on and frees it with the Proc, which is why the record
 *	comes from Tcl's allocator rather than the package's.
 */

static void
StoreBodyLocation(
    Interp *iPtr,
    Proc *procPtr,
    int line,
    Tcl_Obj *pathObj)
{
    CmdFrame *cfPtr = reinterpret_cast<CmdFrame *>(
	    Tcl_Alloc(sizeof(CmdFrame)));

    memset(cfPtr, 0, sizeof(CmdFrame));
    cfPtr->level = -1;
    cfPtr->type = TCL_LOCATION_SOURCE;
    cfPtr->line = reinterpret_cast<int *>(Tcl_Alloc(sizeof(int)));
    cfPtr->line[0] = line;
    cfPtr->nline = 1;
    cfPtr->data.eval.path = pathObj;
    Tcl_IncrRefCount(pathObj);

    int isNew;
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(iPtr->linePBodyPtr,
	    reinterpret_cast<char *>(procPtr), &isNew);

    if (!isNew) {
	CmdFrame *oldPtr = static_cast<CmdFrame *>(Tcl_GetHashValue(hPtr));

	if (oldPtr->type == TCL_LOCATION_SOURCE) {
	    Tcl_DecrRefCount(oldPtr->data.eval.path);
	}
	Tcl_Free(reinterpret_cast<char *>(oldPtr->line));
	Tcl_Free(reinterpret_cast<char *>(oldPtr));
    }
    Tcl_SetHashValue(hPtr, cfPtr);
}

static void
RecordBodyLocation(
    Tcl_Interp *interp,
    Proc *procPtr)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);

    if (iPtr->cmdFramePtr == nullptr) {
	return;
    }

    /*
     * A copy of the current command frame; byte-code frames are turned into
     * source information, which holds a reference to the path. A source
     * frame's path gains the reference the copy now holds.
     */

    CmdFrame context = *iPtr->cmdFramePtr;

    if (context.type == TCL_LOCATION_BC) {
	TclGetSrcInfoForPc(&context);
    } else if (context.type == TCL_LOCATION_SOURCE) {
	Tcl_IncrRefCount(context.data.eval.path);
    }
    if (context.type != TCL_LOCATION_SOURCE) {
	return;
    }
    if (context.line != nullptr && context.nline >= 4
	    && context.line[3] >= 0) {
	StoreBodyLocation(iPtr, procPtr, context.line[3],
		context.data.eval.path);
    }
    Tcl_DecrRefCount(context.data.eval.path);
}

/*
 * CreateBodyProc --
 *	Makes the Proc of a method body. It belongs to no Tcl command: each
 *	call lends it a command record of its own.
 *
 * Results:
 *	The Proc with one reference, or NULL with Tcl's message.
 */

static Proc *
CreateBodyProc(
    Tcl_Interp *interp,
    const char *procName,
    Tcl_Obj *argsObj,
    Tcl_Obj *bodyObj)
{
    Proc *procPtr;

    if (TclCreateProc(interp, nullptr, procName, argsObj, bodyObj,
	    &procPtr) != TCL_OK) {
	return nullptr;
    }
    std::call_once(byteCodeTypeOnce, [] {
	byteCodeType = Tcl_GetObjType("bytecode");
    });
    procPtr->cmdPtr = nullptr;
    RecordBodyLocation(interp, procPtr);
    return procPtr;
}

/*
 * KestrumMakeProcObjectMethod --
 *	Pairs a Tcl body with a method type of the caller's choosing, as a
 *	per-object method.
 *
 * Results:
 *	The method, or NULL with Tcl's message when the argument list or body
 *	cannot make a procedure; nothing is created then.
 *
 * Side effects:
 *	Stores the new Proc (one reference, owned by the caller's client
 *	data) through procPtrPtr; replaces any method of that name.
 */

extern "C" Tcl_Method
KestrumMakeProcObjectMethod(
    Tcl_Interp *interp,
    Tcl_Object object,
    int flags,
    Tcl_Obj *nameObj,
    Tcl_Obj *argsObj,
    Tcl_Obj *bodyObj,
    const Tcl_MethodType *typePtr,
    ClientData clientData,
    void **procPtrPtr)
{
    assert(nameObj != nullptr);
    Proc *procPtr = CreateBodyProc(interp, TclGetString(nameObj), argsObj,
	    bodyObj);

    if (procPtr == nullptr) {
	return nullptr;
    }
    *procPtrPtr = procPtr;
    return Tcl_NewMethod(interp, object, nameObj, flags, typePtr, clientData);
}

/*
 * KestrumMakeProcClassMethod --
 *	The same for a class method; the Proc is named separately because a
 *	constructor or destructor has no method name.
 *
 * Results, Side effects:
 *	As KestrumMakeProcObjectMethod. An unnamed method is entered nowhere;
 *	the caller stores it.
 */

extern "C" Tcl_Method
KestrumMakeProcClassMethod(
    Tcl_Interp *interp,
    Tcl_Class cls,
    int flags,
    Tcl_Obj *nameObj,
    const char *procName,
    Tcl_Obj *argsObj,
    Tcl_Obj *bodyObj,
    const Tcl_MethodType *typePtr,
    ClientData clientData,
    void **procPtrPtr)
{
    Proc *procPtr = CreateBodyProc(interp, procName, argsObj, bodyObj);

    if (procPtr == nullptr) {
	return nullptr;
    }
    *procPtrPtr = procPtr;
    return Tcl_NewClassMethod(interp, cls, nameObj, flags, typePtr,
	    clientData);
}

/*
 * KestrumNewProcMethod --
 *	Creates (or redefines) a per-object method with a Tcl body.
 *
 * Results:
 *	The method, or NULL with Tcl's message (argument list not a list, or
 *	not a valid procedure argument list).
 *
 * Side effects:
 *	On success stores the new ProcedureMethod through pmPtrPtr when it is
 *	not NULL; its hooks are empty and the caller may fill them in.
 */

extern "C" Tcl_Method
KestrumNewProcMethod(
    Tcl_Interp *interp,
    Tcl_Object object,
    int flags,
    Tcl_Obj *nameObj,
    Tcl_Obj *argsObj,
    Tcl_Obj *bodyObj,
    ProcedureMethod **pmPtrPtr)
{
    int length;

    if (Tcl_ListObjLength(interp, argsObj, &length) != TCL_OK) {
	return nullptr;
    }
    ProcMethodRecord *recPtr = NewProcMethodRecord(flags);
    Tcl_Method method = KestrumMakeProcObjectMethod(interp, object, flags,
	    nameObj, argsObj, bodyObj, &procMethodType, recPtr,
	    &recPtr->pm.procPtr);

    if (method == nullptr) {
	FreeProcMethodRecord(recPtr);
	return nullptr;
    }
    SettleProc(interp, recPtr);
    if (pmPtrPtr != nullptr) {
	*pmPtrPtr = &recPtr->pm;
    }
    return method;
}

/*
 * KestrumNewProcClassMethod --
 *	Creates a class method with a Tcl body: a named method, a constructor
 *	(no name), or a destructor (no argument list; it takes no arguments).
 *
 * Results, Side effects:
 *	As KestrumNewProcMethod. The caller stores an unnamed result in the
 *	class's constructor or destructor field.
 */

extern "C" Tcl_Method
KestrumNewProcClassMethod(
    Tcl_Interp *interp,
    Tcl_Class cls,
    int flags,
    Tcl_Obj *nameObj,
    Tcl_Obj *argsObj,
    Tcl_Obj *bodyObj,
    ProcedureMethod **pmPtrPtr)
{
    const char *procName;
    Tcl_Obj *emptyArgs = nullptr;

    if (argsObj == nullptr) {
	emptyArgs = Tcl_NewObj();
	Tcl_IncrRefCount(emptyArgs);
	argsObj = emptyArgs;
	procName = "<destructor>";
    } else {
	int length;

	if (Tcl_ListObjLength(interp, argsObj, &length) != TCL_OK) {
	    return nullptr;
	}
	procName = (nameObj == nullptr) ? "<constructor>"
		: TclGetString(nameObj);
    }

    ProcMethodRecord *recPtr = NewProcMethodRecord(flags);
    Tcl_Method method = KestrumMakeProcClassMethod(interp, cls, flags,
	    nameObj, procName, argsObj, bodyObj, &procMethodType, recPtr,
	    &recPtr->pm.procPtr);

    if (emptyArgs != nullptr) {
	Tcl_DecrRefCount(emptyArgs);
    }
    if (method == nullptr) {
	FreeProcMethodRecord(recPtr);
	return nullptr;
    }
    SettleProc(interp, recPtr);
    if (pmPtrPtr != nullptr) {
	*pmPtrPtr = &recPtr->pm;
    }
    return method;
}

/* ------------------------------------------------------------------------
 * Declarers, [info frame] and error lines
 * ------------------------------------------------------------------------ */

/*
 * MethodDeclarer --
 *	The object that declared a method: the declaring object, else the
 *	object of the declaring class; *kindPtr gets "object" or "class".
 */

static Object *
MethodDeclarer(
    Method *mPtr,
    const char **kindPtr)
{
    if (mPtr->declaringObject != nullptr) {
	*kindPtr = "object";
	return mPtr->declaringObject;
    }
    *kindPtr = "class";
    if (mPtr->declaringClass == nullptr) {
	Tcl_Panic("method not declared in class or object");
    }
    return mPtr->declaringClass->thisObject;
}

/*
 * DeclarerNameForFrame --
 *	Value procedure of the second [info frame] field.
 *
 * Results:
 *	The declarer's fully qualified name, borrowed.
 */

static Tcl_Obj *
DeclarerNameForFrame(
    ClientData clientData)
{
    DeclarerInfo *infoPtr = static_cast<DeclarerInfo *>(clientData);
    const char *kind;

    return GetObjectNameObj(infoPtr->interp,
	    MethodDeclarer(infoPtr->method, &kind));
}

/*
 * RunningMethod --
 *	The method whose body just ended, as the current entry of the chain
 *	of the current variable frame (the method frame, not yet popped when
 *	the body runner reports an error).
 */

static Method *
RunningMethod(
    Tcl_Interp *interp)
{
    CallFrame *framePtr = reinterpret_cast<Interp *>(interp)->varFramePtr;

    ObjectContext *ctxPtr = MethodFrameContext(framePtr);

    return (ctxPtr != nullptr) ? ContextMethod(ctxPtr) : nullptr;
}

/* A name no longer than the limit is printed whole, a longer one cut at the
 * limit and marked. */
struct ClippedName {
    int precision;
    const char *text;
    const char *suffix;
};

static ClippedName
ClipName(
    Tcl_Obj *nameObj)
{
    if (nameObj == nullptr) {
	return {0, "", ""};
    }
    int length;
    const char *text = Tcl_GetStringFromObj(nameObj, &length);

    if (length > ERROR_NAME_LIMIT) {
	return {ERROR_NAME_LIMIT, text, "..."};
    }
    return {length, text, ""};
}

/*
 * AppendDeclarerLine --
 *	Adds the error line of a constructor or destructor body ("what" says
 *	which) to the error information.
 */

static void
AppendDeclarerLine(
    Tcl_Interp *interp,
    const char *what)
{
    Method *mPtr = RunningMethod(interp);

    if (mPtr == nullptr) {
	return;
    }
    const char *kind;
    ClippedName decl = ClipName(GetObjectNameObj(interp,
	    MethodDeclarer(mPtr, &kind)));

    Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
	    "\n    (%s \"%.*s%s\" %s line %d)", kind, decl.precision,
	    decl.text, decl.suffix, what, Tcl_GetErrorLine(interp)));
}

/*
 * MethodErrorHandler, ConstructorErrorHandler, DestructorErrorHandler --
 *	Error-trace procedures of method, constructor and destructor bodies;
 *	each appends one line naming the declarer and the body.
 */

static void
MethodErrorHandler(
    Tcl_Interp *interp,
    Tcl_Obj *)
{
    Method *mPtr = RunningMethod(interp);

    if (mPtr == nullptr) {
	return;
    }
    const char *kind;
    ClippedName decl = ClipName(GetObjectNameObj(interp,
	    MethodDeclarer(mPtr, &kind)));
    ClippedName name = ClipName(mPtr->name);

    Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
	    "\n    (%s \"%.*s%s\" method \"%.*s%s\" line %d)", kind,
	    decl.precision, decl.text, decl.suffix, name.precision, name.text,
	    name.suffix, Tcl_GetErrorLine(interp)));
}

static void
ConstructorErrorHandler(
    Tcl_Interp *interp,
    Tcl_Obj *)
{
    /*
     * A definition script that failed inside the constructor of the class
     * of classes already carries its own line.
     */

    if (static_cast<uint32_t>(Tcl_GetErrorLine(interp))
	    == NO_CONSTRUCTOR_LINE_MARKER) {
	return;
    }
    AppendDeclarerLine(interp, "constructor");
}

static void
DestructorErrorHandler(
    Tcl_Interp *interp,
    Tcl_Obj *)
{
    AppendDeclarerLine(interp, "destructor");
}

/* ------------------------------------------------------------------------
 * Calls
 *
 * A call has three steps, kept apart so that dispatch can later run calls
 * without recursing on the C stack: BeginMethodCall (take the frame data,
 * push the frame, run the pre-call hook), RunMethodBody (the step inside
 * the non-recursive engine) and FinishMethodCall (its callback: post-call
 * hook and clean-up). InvokeProcedureMethod drives them synchronously.
 * ------------------------------------------------------------------------ */

/*
 * ExecutionOwner, ExecutionNamespace --
 *	Where the body runs: the called object's namespace, or the declarer's
 *	under PROCMETHOD_DECLARER_NS.
 *
 * Results:
 *	The namespace, or NULL with a message when that object has been torn
 *	down (it has no namespace any more, and Tcl cannot push a frame on a
 *	dead one).
 */

static Object *
ExecutionOwner(
    ObjectContext *ctxPtr,
    const ProcedureMethod *pmPtr,
    Method *mPtr)
{
    if (pmPtr->flags & PROCMETHOD_DECLARER_NS) {
	if (mPtr->declaringClass != nullptr) {
	    return mPtr->declaringClass->thisObject;
	} else if (mPtr->declaringObject != nullptr) {
	    return mPtr->declaringObject;
	}
    }
    return ctxPtr->object;
}

static Tcl_Namespace *
ExecutionNamespace(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    const ProcedureMethod *pmPtr,
    Method *mPtr)
{
    Object *nsOwner = ExecutionOwner(ctxPtr, pmPtr, mPtr);
    Namespace *nsPtr = reinterpret_cast<Namespace *>(nsOwner->namespacePtr);

    if ((nsOwner->flags & OBJ_TORN_DOWN) || nsPtr == nullptr
	    || (nsPtr->flags & NS_DEAD)) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj(
		"object has been deleted", -1));
	Tcl_SetErrorCode(interp, "KESTRUM", "OBJECT", "DELETED", NULL);
	return nullptr;
    }
    return nsOwner->namespacePtr;
}

/*
 * FillFrameInfo --
 *	The two extra [info frame] fields: the method's name, and its declarer
 *	(or what the record's frameInfoProc says, under the same label).
 */

static inline void
FillFrameInfo(
    Tcl_Interp *interp,
    MethodFrameData *mfdPtr,
    ProcedureMethod *pmPtr,
    Method *mPtr)
{
    ExtraFrameInfo *efiPtr = &mfdPtr->efi;

    efiPtr->fields[0].clientData = mfdPtr->nameObj;

    efiPtr->fields[1].name = (mPtr->declaringObject != nullptr)
	    ? "object" : "class";
    mfdPtr->declInfo.interp = interp;
    mfdPtr->declInfo.method = mPtr;
    if (pmPtr->frameInfoProc != nullptr) {
	efiPtr->fields[1].proc = pmPtr->frameInfoProc;
	efiPtr->fields[1].clientData = pmPtr;
    } else {
	efiPtr->fields[1].proc = DeclarerNameForFrame;
	efiPtr->fields[1].clientData = &mfdPtr->declInfo;
    }
}

/*
 * ClassifyCall --
 *	What kind of call this is: the name shown for it (mfdPtr->nameObj),
 *	its error-trace procedure (the record's own, when it has one) and its
 *	frame kind, which is returned.
 */

static inline int
ClassifyCall(
    ObjectContext *ctxPtr,
    const ProcedureMethod *pmPtr,
    MethodFrameData *mfdPtr)
{
    Foundation *fPtr = ctxPtr->object->fPtr;
    int frameKind;

    if (ctxPtr->flags & CTX_CONSTRUCTOR) {
	mfdPtr->nameObj = fPtr->constructorName;
	mfdPtr->errProc = ConstructorErrorHandler;
	frameKind = FRAME_KIND_CONSTRUCTOR;
    } else if (ctxPtr->flags & CTX_DESTRUCTOR) {
	mfdPtr->nameObj = fPtr->destructorName;
	mfdPtr->errProc = DestructorErrorHandler;
	frameKind = FRAME_KIND_DESTRUCTOR;
    } else {
	mfdPtr->nameObj = ContextMethod(ctxPtr)->name;
	mfdPtr->errProc = MethodErrorHandler;
	frameKind = FRAME_KIND_METHOD;
    }
    if (pmPtr->errProc != nullptr) {
	mfdPtr->errProc = pmPtr->errProc;
    }
    return frameKind;
}

/*
 * FillCallInfo --
 *	Makes the frame data describe a call of mPtr in ctxPtr: what
 *	ClassifyCall and FillFrameInfo set, filled only when the frame data
 *	was last filled for another method, kind of call or hooks.
 */

static inline void
FillCallInfo(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    ProcedureMethod *pmPtr,
    Method *mPtr,
    MethodFrameData *mfdPtr)
{
    int kind = ctxPtr->flags & (CTX_CONSTRUCTOR | CTX_DESTRUCTOR);

    if (mfdPtr->filledMethod == mPtr && mfdPtr->filledKind == kind
	    && mfdPtr->filledErrProc == pmPtr->errProc
	    && mfdPtr->filledInfoProc == pmPtr->frameInfoProc) {
	return;
    }
    mfdPtr->frameKind = ClassifyCall(ctxPtr, pmPtr, mfdPtr);
    FillFrameInfo(interp, mfdPtr, pmPtr, mPtr);
    mfdPtr->filledMethod = mPtr;
    mfdPtr->filledKind = kind;
    mfdPtr->filledErrProc = pmPtr->errProc;
    mfdPtr->filledInfoProc = pmPtr->frameInfoProc;
}

/*
 * LendCommand --
 *	Points the Proc at this call's command record, which carries the
 *	execution namespace and the [info frame] fields, and puts the call at
 *	the head of its home's running list.
 */

static inline void
LendCommand(
    MethodFrameData *mfdPtr,
    Proc *procPtr,
    Tcl_Namespace *nsPtr)
{
    BodyHome *homePtr = mfdPtr->recPtr->home;

    mfdPtr->cmd.nsPtr = reinterpret_cast<Namespace *>(nsPtr);
    mfdPtr->prevCall = homePtr->running;
    mfdPtr->nextCall = nullptr;
    if (homePtr->running != nullptr) {
	homePtr->running->nextCall = mfdPtr;
    }
    homePtr->running = mfdPtr;
    procPtr->cmdPtr = &mfdPtr->cmd;
    mfdPtr->lent = true;
}

/*
 * ReturnCommand --
 *	Takes a call off its home's running list and points the Proc at the
 *	most recently begun call still running, or at the idle record.
 */

static void
ReturnCommand(
    MethodFrameData *mfdPtr)
{
    BodyHome *homePtr = mfdPtr->recPtr->home;

    if (mfdPtr->nextCall != nullptr) {
	mfdPtr->nextCall->prevCall = mfdPtr->prevCall;
    } else {
	homePtr->running = mfdPtr->prevCall;
    }
    if (mfdPtr->prevCall != nullptr) {
	mfdPtr->prevCall->nextCall = mfdPtr->nextCall;
    }
    ProcOf(&mfdPtr->recPtr->pm)->cmdPtr = (homePtr->running != nullptr)
	    ? &homePtr->running->cmd : &homePtr->idle;
}

/*
 * AdoptCompiledBody, NoteCompiledBody --
 *	Let a body compiled for one object's namespace run in another's
 *	without being compiled again. Tcl recompiles byte code whenever it
 *	runs in a namespace other than the one it was compiled in, which for
 *	a method means on nearly every call once several objects use it.
 *
 *	What compilation takes from a namespace is which command each name
 *	resolves to, for the commands Tcl compiles inline; everything else is
 *	looked up when the body runs. Resolution epochs of two namespaces are
 *	separate counters and say nothing about each other, so they are not
 *	compared. Instead the home keeps, from the last real compilation, the
 *	namespace path it was compiled under and the resolver epoch of each
 *	namespace on it (an epoch moves when a command there comes to shadow
 *	a compiled one). Another namespace takes the code over when it
 *	resolves every name as the compiled code assumes: no resolvers, no
 *	child namespaces (relative qualified names), no command of its own
 *	but the object's [my] (so nothing of its own shadows), and the same
 *	path with unchanged epochs. The compiling namespace must have met the
 *	same conditions, since a command of its own may have been compiled
 *	inline.
 */

/*
 * The leading fields of Tcl 8.6's byte-code record (its compiler's header
 * is not part of what the package builds against). The Proc the code was
 * compiled for is checked before anything is changed.
 */

struct ByteCodeHead {
    void **interpHandle;
    int compileEpoch;
    Namespace *nsPtr;
    int nsEpoch;
    int refCount;
    unsigned int flags;
    const char *source;
    Proc *procPtr;
};

/* The body's byte code, or NULL when it has none (yet). */
static ByteCodeHead *
BodyCode(
    Proc *procPtr)
{
    Tcl_Obj *bodyPtr = procPtr->bodyPtr;

    if (byteCodeType == nullptr || bodyPtr->typePtr != byteCodeType) {
	return nullptr;
    }
    ByteCodeHead *codePtr = static_cast<ByteCodeHead *>(
	    bodyPtr->internalRep.twoPtrValue.ptr1);

    return (codePtr->procPtr == procPtr) ? codePtr : nullptr;
}

/* Does Tcl hold the body's code valid for this namespace as it is? */
static bool
CodeValidFor(
    Interp *iPtr,
    const ByteCodeHead *codePtr,
    const Namespace *nsPtr)
{
    return codePtr != nullptr && codePtr->nsPtr == nsPtr
	    && codePtr->nsEpoch == nsPtr->resolverEpoch
	    && codePtr->compileEpoch == iPtr->compileEpoch;
}

/* Nothing in the namespace itself decides how a name resolves: no
 * resolvers, no children, no command but the owner's [my]. */
static inline bool
ResolvesOnlyThroughPath(
    Interp *iPtr,
    const Namespace *nsPtr,
    const Object *ownerPtr)
{
    if (iPtr->resolverPtr != nullptr || nsPtr->cmdResProc != nullptr
	    || nsPtr->varResProc != nullptr
	    || nsPtr->compiledVarResProc != nullptr
	    || nsPtr->childTable.numEntries > 0) {
	return false;
    }
    if (nsPtr->cmdTable.numEntries == 0) {
	return true;
    }
    if (nsPtr->cmdTable.numEntries != 1) {
	return false;
    }

    /*
     * The one command must be the owner's own my, still in this namespace
     * under that name and still running the object's command procedure.
     * The object's token is cleared when my is deleted, so a set token
     * names a live command.
     */

    const Command *cmdPtr = reinterpret_cast<const Command *>(
	    ownerPtr->myCommand);

    if (cmdPtr == nullptr || cmdPtr->nsPtr != nsPtr || cmdPtr->hPtr == nullptr
	    || cmdPtr->objProc != PrivateObjectCmd
	    || cmdPtr->objClientData != ownerPtr) {
	return false;
    }
    const char *name = static_cast<const char *>(Tcl_GetHashKey(
	    &nsPtr->cmdTable, cmdPtr->hPtr));

    return name[0] == 'm' && name[1] == 'y' && name[2] == '\0';
}

static inline bool
SamePathAsCompiled(
    const BodyHome *homePtr,
    const Namespace *nsPtr)
{
    if (nsPtr->commandPathLength != homePtr->pathLength) {
	return false;
    }
    for (int i = 0; i < homePtr->pathLength; i++) {
	const Namespace *pathNsPtr = nsPtr->commandPathArray[i].nsPtr;

	if (pathNsPtr != homePtr->path[i] || (pathNsPtr != nullptr
		&& pathNsPtr->resolverEpoch != homePtr->pathEpoch[i])) {
	    return false;
	}
    }
    return true;
}

/*
 * NoteCompiledBody --
 *	After a compilation for nsPtr (owned by ownerPtr): records what the
 *	code assumed, or that it may not be taken over when the namespace
 *	resolves anything itself (a command of its own may have been compiled
 *	inline) or has too long a path to record.
 */

static void
NoteCompiledBody(
    Interp *iPtr,
    BodyHome *homePtr,
    const ByteCodeHead *codePtr,
    const Namespace *nsPtr,
    const Object *ownerPtr)
{
    homePtr->adoptable = false;
    if (codePtr == nullptr || nsPtr->commandPathLength > BODY_PATH_MAX
	    || !ResolvesOnlyThroughPath(iPtr, nsPtr, ownerPtr)) {
	return;
    }
    homePtr->pathLength = nsPtr->commandPathLength;
    for (int i = 0; i < nsPtr->commandPathLength; i++) {
	Namespace *pathNsPtr = nsPtr->commandPathArray[i].nsPtr;

	homePtr->path[i] = pathNsPtr;
	homePtr->pathEpoch[i] = pathNsPtr ? pathNsPtr->resolverEpoch : 0;
    }
    homePtr->adoptable = true;
}

/*
 * AdoptCompiledBody --
 *	Before the body is compiled for nsPtr (owned by ownerPtr): hands it
 *	the code this interpreter compiled for another namespace when that is
 *	sound. A leaf, so that the call that takes code over (an object of a
 *	class called after another) saves no registers for a compilation.
 *
 * Results:
 *	True when the code was taken over: Tcl finds it valid for nsPtr now.
 */

static inline bool
AdoptCompiledBody(
    Interp *iPtr,
    const BodyHome *homePtr,
    ByteCodeHead *codePtr,
    Namespace *nsPtr,
    const Object *ownerPtr)
{
    if (codePtr == nullptr || !homePtr->adoptable
	    || *codePtr->interpHandle != static_cast<void *>(iPtr)
	    || codePtr->compileEpoch != iPtr->compileEpoch
	    || !ResolvesOnlyThroughPath(iPtr, nsPtr, ownerPtr)
	    || !SamePathAsCompiled(homePtr, nsPtr)) {
	return false;
    }
    codePtr->nsPtr = nsPtr;
    codePtr->nsEpoch = nsPtr->resolverEpoch;
    return true;
}

/*
 * CompileBodyNow --
 *	Has Tcl compile the Proc's body for nsPtr, and notes what the code
 *	assumed unless it was valid for nsPtr already (compiled for another
 *	interpreter).
 */

static __attribute__((noinline)) int
CompileBodyNow(
    Tcl_Interp *interp,
    BodyHome *homePtr,
    Proc *procPtr,
    Namespace *nsPtr,
    const Object *ownerPtr,
    Tcl_Obj *nameObj)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    bool notes = !CodeValidFor(iPtr, BodyCode(procPtr), nsPtr);
    const char *nameText = (nameObj != nullptr) ? TclGetString(nameObj) : "";
    int result = TclProcCompileProc(interp, procPtr, procPtr->bodyPtr, nsPtr,
	    "body of method", nameText);

    if (result != TCL_OK) {
	homePtr->adoptable = false;
	return result;
    }
    if (notes) {
	NoteCompiledBody(iPtr, homePtr, BodyCode(procPtr), nsPtr, ownerPtr);
    }
    return TCL_OK;
}

/*
 * CompileBody --
 *	Makes the Proc's body, not valid as it is for nsPtr, ready to run
 *	there: taken over from another namespace where that is sound, else
 *	compiled by Tcl.
 */

static __attribute__((noinline)) int
CompileBody(
    Tcl_Interp *interp,
    BodyHome *homePtr,
    Proc *procPtr,
    Namespace *nsPtr,
    const Object *ownerPtr,
    Tcl_Obj *nameObj)
{
    if (AdoptCompiledBody(reinterpret_cast<Interp *>(interp), homePtr,
	    BodyCode(procPtr), nsPtr, ownerPtr)) {
	return TCL_OK;
    }
    return CompileBodyNow(interp, homePtr, procPtr, nsPtr, ownerPtr, nameObj);
}

/*
 * PushMethodCallFrame --
 *	Lends the Proc this call's command record, compiles the body for the
 *	execution namespace if needed, and pushes the method frame.
 *
 * Results:
 *	TCL_OK, or an error (object torn down, compile error) with no frame
 *	pushed. Once the namespace is known the Proc has this call's command
 *	(mfdPtr->lent), which EndMethodCall gives back.
 */

static int
PushMethodCallFrame(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    ProcedureMethod *pmPtr,
    int objc,
    Tcl_Obj *const *objv,
    MethodFrameData *mfdPtr)
{
    Method *mPtr = ContextMethod(ctxPtr);
    Proc *procPtr = ProcOf(pmPtr);

    FillCallInfo(interp, ctxPtr, pmPtr, mPtr, mfdPtr);
    Tcl_Namespace *nsPtr = ExecutionNamespace(interp, ctxPtr, pmPtr, mPtr);
    if (nsPtr == nullptr) {
	return TCL_ERROR;
    }
    LendCommand(mfdPtr, procPtr, nsPtr);

    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    const ByteCodeHead *codePtr = BodyCode(procPtr);

    /*
     * Code already compiled for this namespace, interpreter and epochs is
     * what Tcl would run as it is: then there is nothing to check again.
     */

    if (codePtr == nullptr
	    || *codePtr->interpHandle != static_cast<void *>(iPtr)
	    || !CodeValidFor(iPtr, codePtr,
		    reinterpret_cast<Namespace *>(nsPtr))) {
	int result = CompileBody(interp, mfdPtr->recPtr->home, procPtr,
		reinterpret_cast<Namespace *>(nsPtr),
		ExecutionOwner(ctxPtr, pmPtr, mPtr), mfdPtr->nameObj);

	if (result != TCL_OK) {
	    return result;
	}
    }
    int result = TclPushStackFrame(interp,
	    reinterpret_cast<Tcl_CallFrame **>(&mfdPtr->framePtr), nsPtr,
	    mfdPtr->frameKind);
    if (result != TCL_OK) {
	return result;
    }

    /* All the words, so that argument errors quote the caller's. */
    CallFrame *framePtr = mfdPtr->framePtr;
    framePtr->clientData = ctxPtr;
    framePtr->objc = objc;
    framePtr->objv = objv;
    framePtr->procPtr = procPtr;
    return TCL_OK;
}

/*
 * EndMethodCall --
 *	Undoes what BeginMethodCall set up once no frame of the call is left:
 *	gives the Proc back its previous command, the frame data back to the
 *	record or the stack, and lets go of the record and the object.
 */

static inline void
EndMethodCall(
    Tcl_Interp *interp,
    MethodFrameData *mfdPtr)
{
    ProcMethodRecord *recPtr = mfdPtr->recPtr;
    Object *oPtr = mfdPtr->oPtr;

    if (mfdPtr->lent) {
	ReturnCommand(mfdPtr);
    }
    if (mfdPtr->onStack) {
	TclStackFree(interp, mfdPtr);
    } else {
	recPtr->frameInUse = false;
    }
    UnpinObject(oPtr);
    ReleaseProcMethodRecord(recPtr);
}

/*
 * BeginMethodCall --
 *	Takes the frame data (the record's own unless another call has it),
 *	pushes the method frame and runs the pre-call hook.
 *
 * Results:
 *	The frame data when the body is to run; otherwise NULL, the call has
 *	ended, and *resultPtr holds its code.
 */

static MethodFrameData *
BeginMethodCall(
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    ProcMethodRecord *recPtr,
    int objc,
    Tcl_Obj *const *objv,
    const PendingFinish *finishPtr,
    int *resultPtr)
{
    MethodFrameData *mfdPtr;

    if (!recPtr->frameInUse) {
	recPtr->frameInUse = true;
	mfdPtr = &recPtr->frame;
    } else {
	mfdPtr = static_cast<MethodFrameData *>(
		TclStackAlloc(interp, sizeof(MethodFrameData)));
	InitFrameData(mfdPtr, recPtr, true);
    }
    mfdPtr->lent = false;
    mfdPtr->hasFinish = false;
    recPtr->holds++;
    mfdPtr->ctxPtr = ctxPtr;
    mfdPtr->oPtr = ctxPtr->object;
    PinObject(mfdPtr->oPtr);

    int result = PushMethodCallFrame(interp, ctxPtr, &recPtr->pm, objc, objv,
	    mfdPtr);
    if (result != TCL_OK) {
	EndMethodCall(interp, mfdPtr);
	*resultPtr = (finishPtr != nullptr)
		? RunPendingFinish(interp, ctxPtr, finishPtr, result) : result;
	return nullptr;
    }

    ProcedureMethod *pmPtr = &recPtr->pm;
    if (pmPtr->preCallProc != nullptr) {
	int isFinished = 0;

	result = pmPtr->preCallProc(pmPtr->clientData, interp,
		ToHandle(ctxPtr),
		reinterpret_cast<Tcl_CallFrame *>(mfdPtr->framePtr),
		&isFinished);
	if (isFinished || result != TCL_OK) {
	    assert(reinterpret_cast<Interp *>(interp)->framePtr
		    == mfdPtr->framePtr);
	    Tcl_PopCallFrame(interp);
	    TclStackFree(interp, mfdPtr->framePtr);
	    EndMethodCall(interp, mfdPtr);
	    *resultPtr = (finishPtr != nullptr)
		    ? RunPendingFinish(interp, ctxPtr, finishPtr, result)
		    : result;
	    return nullptr;
	}
    }
    if (finishPtr != nullptr) {
	mfdPtr->finish = *finishPtr;
	mfdPtr->hasFinish = true;
    }
    return mfdPtr;
}

/*
 * FinishMethodCall --
 *	Callback that runs once the body runner has popped the frame: the
 *	post-call hook may replace the code; then the call's holds go, and
 *	the starter's pending work runs.
 */

static int
FinishMethodCall(
    ClientData data[],
    Tcl_Interp *interp,
    int result)
{
    MethodFrameData *mfdPtr = static_cast<MethodFrameData *>(data[0]);
    ProcedureMethod *pmPtr = &mfdPtr->recPtr->pm;

    if (pmPtr->postCallProc != nullptr) {
	/* The object's namespace is NULL once the body has destroyed it. */
	result = pmPtr->postCallProc(pmPtr->clientData, interp,
		ToHandle(mfdPtr->ctxPtr), mfdPtr->oPtr->namespacePtr, result);
    }
    if (!mfdPtr->hasFinish) {
	EndMethodCall(interp, mfdPtr);
	return result;
    }

    /* The frame data goes with the call: keep the pending work. */
    ObjectContext *ctxPtr = mfdPtr->ctxPtr;

    if (mfdPtr->finish.kind == FinishKind::OBJECT_CALL) {
	EndMethodCall(interp, mfdPtr);
	return FinishObjectCall(interp, ctxPtr, result);
    }
    PendingFinish finish = mfdPtr->finish;

    EndMethodCall(interp, mfdPtr);
    return FinishPlainNextStep(interp, ctxPtr, &finish, result);
}

/*
 * LendLeadingWord --
 *	Tcl's procedure runner quotes the words before the arguments in its
 *	wrong-number-of-arguments message and needs at least one of them. A
 *	call whose every word is an argument (skip 0: a destructor, or a step
 *	from C that passes only arguments) gets the method's name lent in
 *	front of its words for the length of the body, so the message reads
 *	as for a procedure of that name. A destructor with no words and no
 *	formal arguments has nothing to bind or report and needs no copy.
 *
 * Results:
 *	The skip count to hand to the procedure runner: at least 1, or 0
 *	when there is nothing at all to bind.
 *
 * Side effects:
 *	May replace the frame's words with a copy that a callback frees once
 *	the body has ended.
 */

static int FreeLentWords(ClientData data[], Tcl_Interp *, int result);

static int
LendLeadingWord(
    Tcl_Interp *interp,
    MethodFrameData *mfdPtr,
    int skip)
{
    CallFrame *framePtr = mfdPtr->framePtr;
    int objc = framePtr->objc;

    if (objc == 0 && framePtr->procPtr->numArgs == 0) {
	return skip;
    }
    Tcl_Obj **words = static_cast<Tcl_Obj **>(
	    KsAlloc(sizeof(Tcl_Obj *) * (objc + 1)));

    words[0] = mfdPtr->nameObj;		/* Lives as long as the call. */
    for (int i = 0; i < objc; i++) {
	words[i + 1] = framePtr->objv[i];
    }
    framePtr->objc = objc + 1;
    framePtr->objv = words;
    AddCallback(interp, FreeLentWords, words, nullptr, nullptr, nullptr);
    return skip + 1;
}

static int
FreeLentWords(
    ClientData data[],
    Tcl_Interp *,
    int result)
{
    KsFree(data[0]);
    return result;
}

/*
 * RunMethodBody --
 *	The step inside the non-recursive engine: binds the arguments and
 *	runs the compiled body in the pushed frame, which Tcl pops and frees
 *	when the body ends (or when the arguments do not fit).
 */

static int
RunMethodBody(
    ClientData clientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *)
{
    MethodFrameData *mfdPtr = static_cast<MethodFrameData *>(clientData);
    ObjectContext *ctxPtr = mfdPtr->ctxPtr;

    /* In an unknown-method chain the method name is the first argument. */
    int skip = ctxPtr->skip - ((ctxPtr->flags & CTX_UNKNOWN) ? 1 : 0);

    if (skip < 1) {
	skip = LendLeadingWord(interp, mfdPtr, skip);
    }
    AddCallback(interp, FinishMethodCall, mfdPtr, nullptr, nullptr,
	    nullptr);
    Method *mPtr = ctxPtr->chain[ctxPtr->index].method;

    if (Tcl_Obj *declaredObj = DeclaredVariablesOf(mPtr)) {
	return RunBodyWithDeclaredVariables(interp, mfdPtr->nameObj, skip,
		mfdPtr->errProc, mfdPtr->oPtr, declaredObj, mPtr);
    }
    return TclNRInterpProcCore(interp, mfdPtr->nameObj, skip,
	    mfdPtr->errProc);
}

/*
 * NRInvokeProcedureMethod --
 *	The non-recursive entry of procMethodType: sets the call up and hands
 *	the body to Tcl's procedure runner without nesting a C frame; the
 *	post-call hook and the release of the call's holds follow as a
 *	callback.
 */

int
NRInvokeProcedureMethodThen(
    ClientData clientData,
    Tcl_Interp *interp,
    ObjectContext *ctxPtr,
    int objc,
    Tcl_Obj *const *objv,
    const PendingFinish *finishPtr)
{
    int result;
    MethodFrameData *mfdPtr = BeginMethodCall(interp, ctxPtr,
	    RecordOf(clientData), objc, objv, finishPtr, &result);

    if (mfdPtr == nullptr) {
	return result;
    }
    return RunMethodBody(mfdPtr, interp, objc, objv);
}

int
NRInvokeProcedureMethod(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    return NRInvokeProcedureMethodThen(clientData, interp, ToContext(context),
	    objc, objv, nullptr);
}

/*
 * InvokeProcedureMethod --
 *	Call procedure of procMethodType, for callers outside the
 *	non-recursive engine: runs the call to completion.
 *
 * Results:
 *	The body's code (as the hooks leave it); the body's result.
 */

static int
InvokeProcedureMethod(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    return RunNRCallProcSync(NRInvokeProcedureMethod, clientData, interp,
	    context, objc, objv);
}

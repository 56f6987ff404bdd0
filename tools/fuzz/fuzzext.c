/*
 * fuzzext.c --
 *
 *	A loadable extension ("Kestrumfuzz") that gives fuzz scripts the C
 *	interface of Kestrum as Tcl commands in ::fz::c: methods written in C
 *	that step along their chain with any skip count or run a script,
 *	metadata whose release runs a script, asked for and taken off again
 *	at any moment, and objects made and copied from
 *	C. It is written against the public header alone, as a client would.
 */

#include <string.h>
#include <tclInt.h>
#include "kestrum.h"

/* ---- Methods written in C ------------------------------------------------ */

/*
 * What a C method does when called: hand every word after its skip count
 * on to the next implementation, return its own words, run a script and
 * then step on, or step on with skip 0 or with every word skipped.
 */

enum CMethodMode { MODE_NEXT, MODE_WORDS, MODE_EVAL, MODE_SKIP0, MODE_SKIPALL };
static const char *const modeNames[] = {
    "next", "words", "eval", "skip0", "skipall", NULL
};

typedef struct CMethod {
    int mode;
    Tcl_Obj *script;		/* One reference held. */
} CMethod;

static int
CMethodCall(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    CMethod *cm = (CMethod *) clientData;
    int skip = Tcl_ObjectContextSkippedArgs(context);
    int code;

    if (skip < 0 || skip > objc) {
	Tcl_Panic("fuzz C method: skip %d outside %d words", skip, objc);
    }
    switch (cm->mode) {
    case MODE_WORDS:
	Tcl_SetObjResult(interp, Tcl_NewListObj(objc - skip, objv + skip));
	return TCL_OK;
    case MODE_EVAL:
	/* The script may destroy the object or redefine this very method,
	 * which frees cm: keep the script and read nothing of cm after. */
	Tcl_IncrRefCount(cm->script);
	{
	    Tcl_Obj *script = cm->script;
	    code = Tcl_EvalObjEx(interp, script, 0);
	    Tcl_DecrRefCount(script);
	}
	if (code != TCL_OK) {
	    return code;
	}
	return Tcl_ObjectContextInvokeNext(interp, context, objc, objv, skip);
    case MODE_SKIP0:
	return Tcl_ObjectContextInvokeNext(interp, context, objc, objv, 0);
    case MODE_SKIPALL:
	return Tcl_ObjectContextInvokeNext(interp, context, objc, objv, objc);
    default:
	return Tcl_ObjectContextInvokeNext(interp, context, objc, objv, skip);
    }
}

static void
CMethodDelete(
    ClientData clientData)
{
    CMethod *cm = (CMethod *) clientData;

    Tcl_DecrRefCount(cm->script);
    ckfree(cm);
}

static int
CMethodClone(
    ClientData oldClientData,
    ClientData *newClientData)
{
    CMethod *old = (CMethod *) oldClientData;
    CMethod *cm = (CMethod *) ckalloc(sizeof(CMethod));

    cm->mode = old->mode;
    cm->script = Tcl_DuplicateObj(old->script);
    Tcl_IncrRefCount(cm->script);
    *newClientData = cm;
    return TCL_OK;
}

static const Tcl_MethodType cMethodType = {
    0, "fuzz C method", CMethodCall, CMethodDelete, CMethodClone
};

/*
 * ::fz::c::method target self public name mode script: defines a C method
 * on an object (or, when the target is a class and self is 0, for the
 * class's instances).
 */

static int
MethodCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Tcl_Object object;
    Tcl_Class cls;
    CMethod *cm;
    int self, mode;
    Tcl_Method method;

    (void) clientData;
    if (objc != 6) {
	Tcl_WrongNumArgs(interp, 1, objv, "target self name mode script");
	return TCL_ERROR;
    }
    object = Tcl_GetObjectFromObj(interp, objv[1]);
    if (object == NULL
	    || Tcl_GetBooleanFromObj(interp, objv[2], &self) != TCL_OK
	    || Tcl_GetIndexFromObj(interp, objv[4], modeNames, "mode", 0,
		&mode) != TCL_OK) {
	return TCL_ERROR;
    }
    cm = (CMethod *) ckalloc(sizeof(CMethod));
    cm->mode = mode;
    cm->script = objv[5];
    Tcl_IncrRefCount(cm->script);
    cls = Tcl_GetObjectAsClass(object);
    if (cls != NULL && !self) {
	method = Tcl_NewClassMethod(interp, cls, objv[3], TCL_METHOD_PUBLIC,
		&cMethodType, cm);
    } else {
	method = Tcl_NewMethod(interp, object, objv[3], TCL_METHOD_PUBLIC,
		&cMethodType, cm);
    }
    if (method == NULL) {
	CMethodDelete(cm);
	return TCL_ERROR;
    }
    return TCL_OK;
}

/* ---- Stepping and asking from C ------------------------------------------- */

/*
 * The bit Kestrum sets in the kind word of its method frames, whose client
 * data is then the running context. It is the library's own (kestrumInt.h),
 * not part of the header; hostile.test checks that ::fz::c::context finds
 * the context with it.
 */
#define KESTRUM_METHOD_FRAME 0x100

static Tcl_ObjectContext
RunningContext(
    Tcl_Interp *interp)
{
    CallFrame *framePtr = ((Interp *) interp)->varFramePtr;

    if (framePtr == NULL
	    || !(framePtr->isProcCallFrame & KESTRUM_METHOD_FRAME)) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not inside a method", -1));
	return NULL;
    }
    return (Tcl_ObjectContext) framePtr->clientData;
}

/*
 * ::fz::c::next skip ?word ...?: steps from C along the running chain with
 * this command's own words and the given skip count (at most the number of
 * words).
 */

static int
NextCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Tcl_ObjectContext context;
    int skip;

    (void) clientData;
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "skip ?word ...?");
	return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[1], &skip) != TCL_OK) {
	return TCL_ERROR;
    }
    if (skip < 0) {
	skip = 0;
    }
    if (skip > objc) {
	skip = objc;
    }
    context = RunningContext(interp);
    if (context == NULL) {
	return TCL_ERROR;
    }
    return Tcl_ObjectContextInvokeNext(interp, context, objc, objv, skip);
}

/*
 * ::fz::c::context: what the accessors say about the running call.
 */

static int
ContextCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Tcl_ObjectContext context;
    Tcl_Method method;
    Tcl_Object object, declarer;
    Tcl_Class declarerClass;
    Tcl_Obj *result;

    (void) clientData;
    (void) objc;
    (void) objv;
    context = RunningContext(interp);
    if (context == NULL) {
	return TCL_ERROR;
    }
    method = Tcl_ObjectContextMethod(context);
    object = Tcl_ObjectContextObject(context);
    result = Tcl_NewObj();
    Tcl_ListObjAppendElement(NULL, result,
	    Tcl_NewIntObj(Tcl_ObjectContextSkippedArgs(context)));
    Tcl_ListObjAppendElement(NULL, result,
	    Tcl_NewIntObj(Tcl_ObjectContextIsFiltering(context)));
    Tcl_ListObjAppendElement(NULL, result,
	    Tcl_NewIntObj(Tcl_ObjectDeleted(object)));
    if (method != NULL) {
	Tcl_Obj *name = Tcl_MethodName(method);

	Tcl_ListObjAppendElement(NULL, result, name ? name : Tcl_NewObj());
	Tcl_ListObjAppendElement(NULL, result,
		Tcl_NewIntObj(Tcl_MethodIsPublic(method)));
	Tcl_ListObjAppendElement(NULL, result,
		Tcl_NewIntObj(Tcl_MethodIsType(method, &cMethodType, NULL)));
	declarer = Tcl_MethodDeclarerObject(method);
	declarerClass = Tcl_MethodDeclarerClass(method);
	Tcl_ListObjAppendElement(NULL, result,
		Tcl_NewIntObj((declarer != NULL) + 2 * (declarerClass != NULL)));
    }
    if (Tcl_GetObjectCommand(object) != NULL && !Tcl_ObjectDeleted(object)) {
	Tcl_Namespace *nsPtr = Tcl_GetObjectNamespace(object);

	Tcl_ListObjAppendElement(NULL, result,
		Tcl_NewStringObj(nsPtr ? nsPtr->fullName : "", -1));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/* ---- Metadata ---------------------------------------------------------------- */

/*
 * A metadata value that runs a script in its interpreter when it is
 * released, unless that interpreter is being deleted.
 */

typedef struct Meta {
    Tcl_Interp *interp;		/* Preserved while the value lives. */
    Tcl_Obj *script;		/* One reference held. */
} Meta;

static void
MetaDelete(
    ClientData value)
{
    Meta *m = (Meta *) value;

    if (!Tcl_InterpDeleted(m->interp)) {
	Tcl_InterpState state = Tcl_SaveInterpState(m->interp, TCL_OK);

	Tcl_EvalObjEx(m->interp, m->script, TCL_EVAL_GLOBAL);
	Tcl_RestoreInterpState(m->interp, state);
    }
    Tcl_DecrRefCount(m->script);
    Tcl_Release(m->interp);
    ckfree(m);
}

static Meta *
NewMeta(
    Tcl_Interp *interp,
    Tcl_Obj *script)
{
    Meta *m = (Meta *) ckalloc(sizeof(Meta));

    m->interp = interp;
    Tcl_Preserve(interp);
    m->script = script;
    Tcl_IncrRefCount(script);
    return m;
}

static ClientData
MetaClone(
    ClientData value)
{
    Meta *m = (Meta *) value;

    return NewMeta(m->interp, m->script);
}

static const Tcl_ObjectMetadataType metaType = {
    0, "fuzz metadata", MetaDelete, MetaClone
};

/*
 * ::fz::c::meta object script: attaches the value to the object, and to its
 * class record too when the object is a class. A value already there is
 * released (running its script).
 */

static int
MetaCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Tcl_Object object;
    Tcl_Class cls;

    (void) clientData;
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "object script");
	return TCL_ERROR;
    }
    object = Tcl_GetObjectFromObj(interp, objv[1]);
    if (object == NULL) {
	return TCL_ERROR;
    }
    Tcl_Preserve(object);
    cls = Tcl_GetObjectAsClass(object);
    Tcl_ObjectSetMetadata(object, &metaType, NewMeta(interp, objv[2]));
    if (cls != NULL && !Tcl_ObjectDeleted(object)) {
	Tcl_ClassSetMetadata(cls, &metaType, NewMeta(interp, objv[2]));
    }
    Tcl_Release(object);
    return TCL_OK;
}

/*
 * ::fz::c::getmeta object ?clear?: whether the object and its class record
 * hold a value, and whether the class record leads back to the object;
 * with clear, the values are then taken off (running their scripts).
 */

static int
GetMetaCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Tcl_Object object;
    Tcl_Class cls;
    Tcl_Obj *result;
    int clear = 0;

    (void) clientData;
    if (objc != 2 && objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "object ?clear?");
	return TCL_ERROR;
    }
    if (objc == 3 && Tcl_GetBooleanFromObj(interp, objv[2], &clear) != TCL_OK) {
	return TCL_ERROR;
    }
    object = Tcl_GetObjectFromObj(interp, objv[1]);
    if (object == NULL) {
	return TCL_ERROR;
    }
    Tcl_Preserve(object);
    cls = Tcl_GetObjectAsClass(object);
    result = Tcl_NewObj();
    Tcl_ListObjAppendElement(NULL, result,
	    Tcl_NewIntObj(Tcl_ObjectGetMetadata(object, &metaType) != NULL));
    if (cls != NULL) {
	Tcl_ListObjAppendElement(NULL, result,
		Tcl_NewIntObj(Tcl_ClassGetMetadata(cls, &metaType) != NULL));
	Tcl_ListObjAppendElement(NULL, result,
		Tcl_NewIntObj(Tcl_GetClassAsObject(cls) == object));
    }
    Tcl_IncrRefCount(result);
    if (clear) {
	/* Each release may run a script that tears the object down: ask
	 * again before each step. */
	Tcl_ObjectSetMetadata(object, &metaType, NULL);
	cls = Tcl_ObjectDeleted(object) ? NULL : Tcl_GetObjectAsClass(object);
	if (cls != NULL) {
	    Tcl_ClassSetMetadata(cls, &metaType, NULL);
	}
    }
    Tcl_Release(object);
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    return TCL_OK;
}

/* ---- Objects from C ------------------------------------------------------------ */

/*
 * ::fz::c::new class name ?arg ...?: Tcl_NewObjectInstance with the words
 * after the name as constructor arguments (an empty name asks for an
 * automatic one).
 */

static int
NewCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Tcl_Object object;
    Tcl_Class cls;
    const char *name;

    (void) clientData;
    if (objc < 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "class name ?arg ...?");
	return TCL_ERROR;
    }
    object = Tcl_GetObjectFromObj(interp, objv[1]);
    if (object == NULL) {
	return TCL_ERROR;
    }
    cls = Tcl_GetObjectAsClass(object);
    if (cls == NULL) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not a class", -1));
	return TCL_ERROR;
    }
    name = Tcl_GetString(objv[2]);
    object = Tcl_NewObjectInstance(interp, cls, name[0] ? name : NULL, NULL,
	    objc, objv, 3);
    if (object == NULL) {
	return TCL_ERROR;
    }
    if (Tcl_GetObjectCommand(object) != NULL) {
	Tcl_Obj *nameObj = Tcl_NewObj();

	Tcl_GetCommandFullName(interp, Tcl_GetObjectCommand(object), nameObj);
	Tcl_SetObjResult(interp, nameObj);
    }
    return TCL_OK;
}

/*
 * ::fz::c::copy object name: Tcl_CopyObjectInstance (an empty name asks for
 * an automatic one).
 */

static int
CopyCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Tcl_Object object;
    const char *name;

    (void) clientData;
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "object name");
	return TCL_ERROR;
    }
    object = Tcl_GetObjectFromObj(interp, objv[1]);
    if (object == NULL) {
	return TCL_ERROR;
    }
    name = Tcl_GetString(objv[2]);
    return Tcl_CopyObjectInstance(interp, object, name[0] ? name : NULL, NULL)
	    ? TCL_OK : TCL_ERROR;
}

/* ---- Entry point -------------------------------------------------------------------- */

int
Kestrumfuzz_Init(
    Tcl_Interp *interp)
{
    static const struct {
	const char *name;
	Tcl_ObjCmdProc *proc;
    } commands[] = {
	{"::fz::c::method", MethodCmd},
	{"::fz::c::next", NextCmd},
	{"::fz::c::context", ContextCmd},
	{"::fz::c::meta", MetaCmd},
	{"::fz::c::getmeta", GetMetaCmd},
	{"::fz::c::new", NewCmd},
	{"::fz::c::copy", CopyCmd},
    };
    size_t i;

    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) {
	return TCL_ERROR;
    }
    if (Tcl_PkgRequire(interp, "Kestrum", "0.1", 0) == NULL) {
	return TCL_ERROR;
    }
    Tcl_CreateNamespace(interp, "::fz::c", NULL, NULL);
    for (i = 0; i < sizeof(commands) / sizeof(commands[0]); i++) {
	Tcl_CreateObjCommand(interp, commands[i].name, commands[i].proc,
		NULL, NULL);
    }
    return Tcl_PkgProvide(interp, "Kestrumfuzz", "0.1");
}

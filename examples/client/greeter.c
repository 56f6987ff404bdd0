/*
 * greeter.c --
 *
 *	A small client extension of Kestrum, built against an installed
 *	Kestrum through its stub library, so that it loads beside any build
 *	of the package. [greeter::install class ?greeting?] gives the class
 *	named two methods written in C:
 *
 *	    obj greet ?arg ...?	returns "GREETING from OBJECT (METHOD): ARG ..."
 *	    obj tally		counts the calls of tally on obj; a copy of obj
 *				goes on counting from where obj was
 *
 *	Build with -DUSE_TCL_STUBS -DUSE_KESTRUM_STUBS and link the Kestrum
 *	stub library before Tcl's (see README); kestrum.pc and the CMake
 *	target Kestrum::stub carry all of that.
 */

#include <kestrum.h>

/* ---- greet: a method type with client data of its own -------------------- */

/*
 * The client data of a greet method: its greeting, one reference held.
 */

typedef struct Greeting {
    Tcl_Obj *textObj;
} Greeting;

static Greeting *
NewGreeting(
    Tcl_Obj *textObj)
{
    Greeting *greetingPtr = (Greeting *) ckalloc(sizeof(Greeting));

    greetingPtr->textObj = textObj;
    Tcl_IncrRefCount(textObj);
    return greetingPtr;
}

static void
DeleteGreeting(
    ClientData clientData)
{
    Greeting *greetingPtr = (Greeting *) clientData;

    Tcl_DecrRefCount(greetingPtr->textObj);
    ckfree((char *) greetingPtr);
}

/* A copied class gets a greeting of its own, sharing the text. */
static int
CloneGreeting(
    ClientData oldClientData,
    ClientData *newClientData)
{
    *newClientData = NewGreeting(((Greeting *) oldClientData)->textObj);
    return TCL_OK;
}

/*
 * GreetCall --
 *	Answers with the greeting, the object the call runs on, the method's
 *	name and the method's own arguments: the words after the skipped
 *	ones, which are "obj greet" for a direct call and "next" when a more
 *	specific method passes the call on.
 */

static int
GreetCall(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Greeting *greetingPtr = (Greeting *) clientData;
    Tcl_Object self = Tcl_ObjectContextObject(context);
    Tcl_Method method = Tcl_ObjectContextMethod(context);
    Tcl_Obj *resultObj = Tcl_DuplicateObj(greetingPtr->textObj);
    int i;

    Tcl_AppendToObj(resultObj, " from ", -1);
    Tcl_GetCommandFullName(interp, Tcl_GetObjectCommand(self), resultObj);
    Tcl_AppendStringsToObj(resultObj, " (",
	    Tcl_GetString(Tcl_MethodName(method)), "):", NULL);
    for (i = Tcl_ObjectContextSkippedArgs(context); i < objc; i++) {
	Tcl_AppendStringsToObj(resultObj, " ", Tcl_GetString(objv[i]), NULL);
    }
    Tcl_SetObjResult(interp, resultObj);
    return TCL_OK;
}

static const Tcl_MethodType greetType = {
    KESTRUM_METHOD_TYPE_VERSION, "greeting", GreetCall, DeleteGreeting,
    CloneGreeting
};

/* ---- tally: a count kept as object metadata ----------------------------- */

static void
DeleteCount(
    ClientData value)
{
    ckfree((char *) value);
}

static ClientData
CloneCount(
    ClientData value)
{
    long *copyPtr = (long *) ckalloc(sizeof(long));

    *copyPtr = *(long *) value;
    return copyPtr;
}

static const Tcl_ObjectMetadataType countType = {
    KESTRUM_METADATA_TYPE_VERSION, "tally count", DeleteCount, CloneCount
};

static int
TallyCall(
    ClientData clientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext context,
    int objc,
    Tcl_Obj *const *objv)
{
    Tcl_Object self = Tcl_ObjectContextObject(context);
    long *countPtr = (long *) Tcl_ObjectGetMetadata(self, &countType);

    (void) clientData;
    if (objc != Tcl_ObjectContextSkippedArgs(context)) {
	Tcl_WrongNumArgs(interp, Tcl_ObjectContextSkippedArgs(context), objv,
		NULL);
	return TCL_ERROR;
    }
    if (countPtr == NULL) {
	countPtr = (long *) ckalloc(sizeof(long));
	*countPtr = 0;
	Tcl_ObjectSetMetadata(self, &countType, countPtr);
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(++*countPtr));
    return TCL_OK;
}

static const Tcl_MethodType tallyType = {
    KESTRUM_METHOD_TYPE_VERSION, "tally", TallyCall, NULL, NULL
};

/* ---- greeter::install ----------------------------------------------------- */

/* Adds one public method to a class; the class takes its own name reference. */
static void
AddMethod(
    Tcl_Interp *interp,
    Tcl_Class cls,
    const char *name,
    const Tcl_MethodType *typePtr,
    ClientData clientData)
{
    Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);

    Tcl_IncrRefCount(nameObj);
    Tcl_NewClassMethod(interp, cls, nameObj, TCL_METHOD_PUBLIC, typePtr,
	    clientData);
    Tcl_DecrRefCount(nameObj);
}

static int
InstallCmd(
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const objv[])
{
    Tcl_Object object;
    Tcl_Class cls;
    Tcl_Obj *greetingObj;

    (void) clientData;
    if (objc < 2 || objc > 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "class ?greeting?");
	return TCL_ERROR;
    }
    object = Tcl_GetObjectFromObj(interp, objv[1]);
    if (object == NULL) {
	return TCL_ERROR;
    }
    cls = Tcl_GetObjectAsClass(object);
    if (cls == NULL) {
	Tcl_AppendResult(interp, Tcl_GetString(objv[1]), " is not a class",
		NULL);
	return TCL_ERROR;
    }
    greetingObj = (objc == 3) ? objv[2] : Tcl_NewStringObj("Hello", -1);
    AddMethod(interp, cls, "greet", &greetType, NewGreeting(greetingObj));
    AddMethod(interp, cls, "tally", &tallyType, NULL);
    return TCL_OK;
}

/*
 * Greeter_Init --
 *	Entry point for [load]: Tcl's stubs first, then Kestrum's, whose
 *	failure (no such package, a version that does not fit, tables of
 *	another layout) is this extension's failure with the same message.
 */

#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int
Greeter_Init(
    Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL
	    || Kestrum_InitStubs(interp, "0.1", 0) == NULL) {
	return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "::greeter::install", InstallCmd, NULL,
	    NULL);
    return Tcl_PkgProvide(interp, "Greeter", "1.0");
}

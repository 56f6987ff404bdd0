/*
 * preserve_test.cpp --
 *
 *	A client of the programming interface may hold an object with
 *	Tcl_Preserve: the record stays readable after a script destroys the
 *	object, until the client lets go with Tcl_Release, whichever function
 *	handed the object out. (Objects that no client ever saw are freed at
 *	once; the sanitizer build would report a read of a record freed
 *	under its holder.)
 */

#include "fixture.h"

namespace {

Tcl_Obj *
Word(const char *text)
{
    return Tcl_NewStringObj(text, -1);
}

/*
 * A C method that hands out an object through the accessor its client data
 * names. A copy of the object or class that declares it gets the method
 * too, and the copy is reached by no other handle.
 */
enum Accessor { CONTEXT_OBJECT, DECLARER_OBJECT, DECLARER_CLASS_OBJECT };
Tcl_Object methodObject = nullptr;

int
RememberObject(ClientData clientData, Tcl_Interp *, Tcl_ObjectContext context,
	int, Tcl_Obj *const *)
{
    Tcl_Method method = Tcl_ObjectContextMethod(context);

    switch (static_cast<Accessor>(reinterpret_cast<intptr_t>(clientData))) {
    case CONTEXT_OBJECT:
	methodObject = Tcl_ObjectContextObject(context);
	break;
    case DECLARER_OBJECT:
	methodObject = Tcl_MethodDeclarerObject(method);
	break;
    case DECLARER_CLASS_OBJECT:
	methodObject = Tcl_GetClassAsObject(Tcl_MethodDeclarerClass(method));
	break;
    }
    Tcl_Preserve(methodObject);
    return TCL_OK;
}

const Tcl_MethodType rememberType = {1, "remember", RememberObject, nullptr,
	nullptr};

/* Gives the object or class named ::original the C method "remember", copies
 * it to ::held and calls the method on ::held (or, for a class, on an
 * instance of it); returns the object that the method took. */
Tcl_Object
CopyAndRemember(Tcl_Interp *interp, bool isClass, Accessor accessor)
{
    Tcl_Eval(interp, isClass ? "::kestrum::class create ::original"
	    : "::kestrum::object create ::original");
    Tcl_Object original = Tcl_GetObjectFromObj(interp, Word("::original"));
    Tcl_Obj *nameObj = Word("remember");

    ClientData data = reinterpret_cast<ClientData>(
	    static_cast<intptr_t>(accessor));

    Tcl_IncrRefCount(nameObj);
    if (isClass) {
	Tcl_NewClassMethod(interp, Tcl_GetObjectAsClass(original), nameObj, 1,
		&rememberType, data);
    } else {
	Tcl_NewMethod(interp, original, nameObj, 1, &rememberType, data);
    }
    Tcl_DecrRefCount(nameObj);
    methodObject = nullptr;
    Tcl_Eval(interp, isClass
	    ? "::kestrum::copy ::original ::held; [::held new] remember"
	    : "::kestrum::copy ::original ::held; ::held remember");
    return methodObject;
}

/* A command run inside a definition script that takes the object defined. */
Tcl_Object definedObject = nullptr;

int
RememberDefined(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    definedObject = KestrumGetDefineCmdContext(interp);
    Tcl_Preserve(definedObject);
    return TCL_OK;
}

/*
 * Each way a client gets an object: the function returns the object
 * ::held, preserved by the client, which the test then destroys.
 */
struct Source {
    const char *label;
    Tcl_Object (*take)(Tcl_Interp *interp);
};

Tcl_Object
Preserved(Tcl_Object object)
{
    if (object != nullptr) {
	Tcl_Preserve(object);
    }
    return object;
}

const Source sources[] = {
    {"Tcl_GetObjectFromObj", [](Tcl_Interp *interp) {
	Tcl_Eval(interp, "::kestrum::object create ::held");
	return Preserved(Tcl_GetObjectFromObj(interp, Word("::held")));
    }},
    {"Tcl_NewObjectInstance", [](Tcl_Interp *interp) {
	Tcl_Object root = Tcl_GetObjectFromObj(interp, Word("::kestrum::object"));
	return Preserved(Tcl_NewObjectInstance(interp,
		Tcl_GetObjectAsClass(root), "::held", nullptr, 0, nullptr, 0));
    }},
    {"Tcl_CopyObjectInstance", [](Tcl_Interp *interp) {
	Tcl_Eval(interp, "::kestrum::object create ::original");
	return Preserved(Tcl_CopyObjectInstance(interp,
		Tcl_GetObjectFromObj(interp, Word("::original")), "::held",
		nullptr));
    }},
    {"Tcl_ObjectContextObject", [](Tcl_Interp *interp) {
	return CopyAndRemember(interp, false, CONTEXT_OBJECT);
    }},
    {"Tcl_MethodDeclarerObject", [](Tcl_Interp *interp) {
	return CopyAndRemember(interp, false, DECLARER_OBJECT);
    }},
    {"Tcl_GetClassAsObject", [](Tcl_Interp *interp) {
	return CopyAndRemember(interp, true, DECLARER_CLASS_OBJECT);
    }},
    {"KestrumGetDefineCmdContext", [](Tcl_Interp *interp) {
	Tcl_CreateObjCommand(interp, "::rememberDefined", RememberDefined,
		nullptr, nullptr);
	definedObject = nullptr;
	Tcl_Eval(interp, "::kestrum::object create ::held;"
		" ::kestrum::define ::held ::rememberDefined");
	return definedObject;
    }},
};

TEST(Preserve, AnObjectAClientHoldsOutlivesItsDestructionUntilReleased)
{
    for (const Source &source : sources) {
	SCOPED_TRACE(source.label);
	Tcl_Interp *interp = NewLoadedInterp();
	Tcl_Object object = source.take(interp);

	ASSERT_NE(object, nullptr) << Tcl_GetStringResult(interp);
	ASSERT_EQ(Tcl_Eval(interp, "::held destroy"), TCL_OK)
		<< Tcl_GetStringResult(interp);
	/* The record is still there to read. */
	EXPECT_EQ(Tcl_ObjectDeleted(object), 1);
	EXPECT_EQ(Tcl_GetObjectCommand(object), nullptr);
	Tcl_Release(object);
	Tcl_DeleteInterp(interp);
    }
}

}  // namespace

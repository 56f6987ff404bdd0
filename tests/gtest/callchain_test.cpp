/*
 * callchain_test.cpp --
 *
 *	The call-chain readers: [info object call] and [info class call]
 *	gather the chain a call would run without leaving anything a later
 *	call would use (the object's chain caches, the chains a class keeps
 *	for its plain instances, the method-name value), and list a method
 *	written in C by its type's name.
 */

#include "fixture.h"

namespace {

int
ReturnOk(ClientData, Tcl_Interp *, Tcl_ObjectContext, int, Tcl_Obj *const *)
{
    return TCL_OK;
}

const Tcl_MethodType cType = {1, "written in C", ReturnOk, nullptr, nullptr};

class CallChain : public LoadedInterp {
protected:
    Object *Lookup(const char *name) {
	Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
	Tcl_IncrRefCount(nameObj);
	Object *oPtr = ToObject(Tcl_GetObjectFromObj(interp, nameObj));
	Tcl_DecrRefCount(nameObj);
	return oPtr;
    }

    /* Runs the words of a list; its elements stay ours to inspect. */
    int EvalWords(Tcl_Obj *listObj) {
	int objc;
	Tcl_Obj **objv;

	Tcl_ListObjGetElements(nullptr, listObj, &objc, &objv);
	return Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL);
    }
};

TEST_F(CallChain, ReadersLeaveNoCacheBehind)
{
    Eval("::kestrum::class create ::C {method m {} {return 1}; filter m};"
	    " ::C create ::o");
    Object *oPtr = Lookup("::o");
    Class *clsPtr = Lookup("::C")->classPtr;
    Tcl_Obj *nameObj = Tcl_NewStringObj("m", -1);

    Tcl_IncrRefCount(nameObj);
    for (const char *reader : {"::kestrum::InfoObject::call ::o",
	    "::kestrum::InfoClass::call ::C"}) {
	Tcl_Obj *words = Tcl_NewStringObj(reader, -1);

	Tcl_IncrRefCount(words);
	Tcl_ListObjAppendElement(nullptr, words, nameObj);
	EXPECT_EQ(EvalWords(words), TCL_OK) << Tcl_GetStringResult(interp);
	EXPECT_STREQ(Tcl_GetStringResult(interp),
		"{filter m ::C method} {method m ::C method}");
	Tcl_DecrRefCount(words);
    }
    EXPECT_EQ(oPtr->publicChainCache, nullptr);
    EXPECT_EQ(oPtr->privateChainCache, nullptr);
    EXPECT_EQ(clsPtr->instanceChains[0], nullptr);
    EXPECT_EQ(clsPtr->instanceChains[1], nullptr);
    EXPECT_NE(nameObj->typePtr, &methodNameType);
    Tcl_DecrRefCount(nameObj);
}

TEST_F(CallChain, AMethodWrittenInCIsListedByItsTypeName)
{
    Eval("::kestrum::class create ::C; ::C create ::o");
    Tcl_Obj *nameObj = Tcl_NewStringObj("m", -1);

    Tcl_IncrRefCount(nameObj);
    Tcl_NewClassMethod(interp, ToHandle(Lookup("::C")->classPtr), nameObj, 1,
	    &cType, nullptr);
    Tcl_NewMethod(interp, ToHandle(Lookup("::o")), nameObj, 1, &cType,
	    nullptr);
    Tcl_DecrRefCount(nameObj);
    EXPECT_EQ(Eval("info object call ::o m"),
	    "{method m object {written in C}} {method m ::C {written in C}}");
}

} // namespace

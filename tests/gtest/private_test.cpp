/*
 * private_test.cpp --
 *
 *	Calls of private methods seen from C: a warm private call allocates
 *	nothing, not even when calls of one name alternate between a private
 *	chain and an ordinary one; each chain sits in its own cache; and
 *	destroying classes and objects whose private chains are cached or
 *	running, and deleting an interpreter that holds more, leaves no record
 *	behind.
 */

#include "fixture.h"
#include "graph.h"

namespace {

class PrivateCalls : public LoadedInterp {};

const char privateWorld[] =
    "::kestrum::class create C {\n"
    "    private method m {} {return C}\n"
    "    method fromC {} {my m}\n"
    "    method loop {n} {\n"
    "        for {set i 0} {$i < $n} {incr i} {my fromC; my m; my fromD}\n"
    "    }\n"
    "}\n"
    "::kestrum::class create D {\n"
    "    superclass C\n"
    "    method m {} {return D}\n"
    "    method fromD {} {my m}\n"
    "}\n"
    "D create o; o loop 2";

/* The context a Tcl_Obj holds as a method name, or NULL. */
ObjectContext *
HeldContext(
    Tcl_Interp *interp,
    const char *script)
{
    Tcl_Obj *valueObj = nullptr;

    if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) == TCL_OK) {
	valueObj = Tcl_GetObjResult(interp);
    }
    return (valueObj != nullptr && valueObj->typePtr == &methodNameType)
	    ? static_cast<ObjectContext *>(
		    valueObj->internalRep.twoPtrValue.ptr1) : nullptr;
}

}  // namespace

TEST_F(PrivateCalls, WarmCallsAllocateNothingWhileChainsAlternate)
{
    REQUIRE_ALLOC_COUNTS();
    Eval(privateWorld);
    long before = KsAllocCount();
    Eval("o loop 20");
    EXPECT_EQ(KsAllocCount(), before);
    EXPECT_EQ(Eval("list [o fromC] [o fromD] [o m]"), "C D D");
}

TEST_F(PrivateCalls, EachChainSitsInItsOwnCacheWithItsCallerGuard)
{
    Eval(privateWorld);
    Object *oPtr = ToObject(Tcl_GetObjectFromObj(interp,
	    Tcl_NewStringObj("o", -1)));
    ASSERT_NE(oPtr, nullptr);
    Class *cPtr = ToObject(Tcl_GetObjectFromObj(interp,
	    Tcl_NewStringObj("C", -1)))->classPtr;
    ASSERT_NE(ObjectDeclarerChainCache(oPtr), nullptr);
    ASSERT_EQ(ObjectDeclarerChainCache(oPtr)->numEntries, 1);

    Tcl_HashSearch search;
    Tcl_HashEntry *hPtr = Tcl_FirstHashEntry(ObjectDeclarerChainCache(oPtr),
	    &search);
    ObjectContext *privatePtr = static_cast<ObjectContext *>(
	    Tcl_GetHashValue(hPtr));
    ASSERT_NE(privatePtr, nullptr);
    EXPECT_EQ(privatePtr->chainLength, 1);
    EXPECT_EQ(privatePtr->chain[0].method->declaringClass, cPtr);
    EXPECT_TRUE(privatePtr->chain[0].method->flags & METHOD_PRIVATE);
    EXPECT_EQ(Tcl_MethodIsPublic(ToHandle(privatePtr->chain[0].method)), 0)
	    << "a private method is not exported, whatever its name";
    EXPECT_EQ(privatePtr->callerGuard, reinterpret_cast<uintptr_t>(cPtr));

    Tcl_Obj *keyObj = Tcl_NewStringObj("m", -1);
    Tcl_IncrRefCount(keyObj);
    Tcl_HashEntry *ordinaryEntry = Tcl_FindHashEntry(oPtr->privateChainCache,
	    reinterpret_cast<char *>(keyObj));
    Tcl_DecrRefCount(keyObj);
    ASSERT_NE(ordinaryEntry, nullptr);
    ObjectContext *ordinaryPtr = static_cast<ObjectContext *>(
	    Tcl_GetHashValue(ordinaryEntry));
    ASSERT_NE(ordinaryPtr, nullptr);
    EXPECT_EQ(ordinaryPtr->callerGuard, ShadowGuard(
	    reinterpret_cast<uintptr_t>(cPtr)));
    EXPECT_FALSE(ordinaryPtr->chain[0].method->flags & METHOD_PRIVATE);

    /* A public call never meets either guard. */
    Eval("o m");
    EXPECT_EQ(HeldContext(interp, "return -level 0 m"), nullptr);
}

TEST_F(PrivateCalls, DestroyingWhileCachedOrRunningLeavesNoRecord)
{
    if (KsLiveBlocks() < 0) {
	GTEST_SKIP() << "block counting needs a build without NDEBUG";
    }
    long before = KsLiveBlocks();
    for (int i = 0; i < 3; i++) {
	Tcl_Interp *child = NewLoadedInterp();
	ASSERT_EQ(Tcl_EvalEx(child, privateWorld, -1, TCL_EVAL_GLOBAL), TCL_OK)
		<< Tcl_GetStringResult(child);
	ASSERT_EQ(Tcl_EvalEx(child,
		"::kestrum::define C private method kill {} {"
		"    ::kestrum::define C private method kill {} {}; C destroy}\n"
		"::kestrum::define C method die {} {my kill; my fromC}\n"
		"::kestrum::class create E {private method h {} {self}\n"
		"    method g {} {my h}}\n"
		"E create e; e g; D create p; p loop 3; catch {p die}", -1,
		TCL_EVAL_GLOBAL), TCL_OK) << Tcl_GetStringResult(child);
	Tcl_DeleteInterp(child);
    }
    EXPECT_EQ(KsLiveBlocks(), before);
}

/*
 * tables_test.cpp --
 *
 *	The function tables that the package hands to Tcl when it provides
 *	itself: a client that asks Tcl_PkgRequireEx for the package's client
 *	data finds both tables with their header words, and every slot holds
 *	the function of its name, in the documented order.
 */

#include <cstddef>
#include <iterator>
#include "fixture.h"

namespace {

/* A slot of a table and the function that must be in it. */
struct Slot {
    const char *name;
    const void *expected;
    const void *actual;
};

#define SLOT(table, field, function) \
    Slot{#function, reinterpret_cast<const void *>(&function), \
	    reinterpret_cast<const void *>((table)->field)}

class FunctionTables : public LoadedInterp {
protected:
    void SetUp() override {
	LoadedInterp::SetUp();
	ClientData clientData = nullptr;
	const char *version = Tcl_PkgRequireEx(interp, "Kestrum",
		KESTRUM_PATCHLEVEL, 1, &clientData);
	ASSERT_NE(version, nullptr) << Tcl_GetStringResult(interp);
	pair = static_cast<const KestrumStubTablePair *>(clientData);
	ASSERT_NE(pair, nullptr);
    }

    const KestrumStubTablePair *pair = nullptr;
};

TEST_F(FunctionTables, BothStartWithTheStubHeader)
{
    const KestrumStubHeader *headers[] = {
	&pair->publicStubs->header, &pair->internalStubs->header
    };

    for (const KestrumStubHeader *h : headers) {
	EXPECT_EQ(h->magic, 0xFCA3BACFu);
	EXPECT_EQ(h->reserved0, 0u);
	EXPECT_EQ(h->epochWord, 31u);
	EXPECT_EQ(h->reserved1, 0u);
    }
    /* Four 32-bit words, then the first function pointer. */
    EXPECT_EQ(sizeof(KestrumStubHeader), 16u);
    EXPECT_EQ(offsetof(KestrumPublicStubs, tcl_CopyObjectInstance), 16u);
    EXPECT_EQ(offsetof(KestrumInternalStubs, kestrumGetDefineCmdContext),
	    16u);
}

TEST_F(FunctionTables, EverySlotHoldsItsFunctionInOrder)
{
    const KestrumPublicStubs *pub = pair->publicStubs;
    const KestrumInternalStubs *in = pair->internalStubs;
    const Slot publicSlots[] = {
	SLOT(pub, tcl_CopyObjectInstance, Tcl_CopyObjectInstance),
	SLOT(pub, tcl_GetClassAsObject, Tcl_GetClassAsObject),
	SLOT(pub, tcl_GetObjectAsClass, Tcl_GetObjectAsClass),
	SLOT(pub, tcl_GetObjectCommand, Tcl_GetObjectCommand),
	SLOT(pub, tcl_GetObjectFromObj, Tcl_GetObjectFromObj),
	SLOT(pub, tcl_GetObjectNamespace, Tcl_GetObjectNamespace),
	SLOT(pub, tcl_MethodDeclarerClass, Tcl_MethodDeclarerClass),
	SLOT(pub, tcl_MethodDeclarerObject, Tcl_MethodDeclarerObject),
	SLOT(pub, tcl_MethodIsPublic, Tcl_MethodIsPublic),
	SLOT(pub, tcl_MethodIsType, Tcl_MethodIsType),
	SLOT(pub, tcl_MethodName, Tcl_MethodName),
	SLOT(pub, tcl_NewMethod, Tcl_NewMethod),
	SLOT(pub, tcl_NewClassMethod, Tcl_NewClassMethod),
	SLOT(pub, tcl_NewObjectInstance, Tcl_NewObjectInstance),
	SLOT(pub, tcl_ObjectDeleted, Tcl_ObjectDeleted),
	SLOT(pub, tcl_ObjectContextIsFiltering, Tcl_ObjectContextIsFiltering),
	SLOT(pub, tcl_ObjectContextMethod, Tcl_ObjectContextMethod),
	SLOT(pub, tcl_ObjectContextObject, Tcl_ObjectContextObject),
	SLOT(pub, tcl_ObjectContextSkippedArgs, Tcl_ObjectContextSkippedArgs),
	SLOT(pub, tcl_ClassGetMetadata, Tcl_ClassGetMetadata),
	SLOT(pub, tcl_ClassSetMetadata, Tcl_ClassSetMetadata),
	SLOT(pub, tcl_ObjectGetMetadata, Tcl_ObjectGetMetadata),
	SLOT(pub, tcl_ObjectSetMetadata, Tcl_ObjectSetMetadata),
	SLOT(pub, tcl_ObjectContextInvokeNext, Tcl_ObjectContextInvokeNext),
    };
    const Slot internalSlots[] = {
	SLOT(in, kestrumGetDefineCmdContext, KestrumGetDefineCmdContext),
	SLOT(in, kestrumMakeProcObjectMethod, KestrumMakeProcObjectMethod),
	SLOT(in, kestrumMakeProcClassMethod, KestrumMakeProcClassMethod),
	SLOT(in, kestrumNewProcMethod, KestrumNewProcMethod),
	SLOT(in, kestrumNewProcClassMethod, KestrumNewProcClassMethod),
	SLOT(in, kestrumObjectCmdCore, KestrumObjectCmdCore),
	SLOT(in, kestrumIsReachable, KestrumIsReachable),
    };

    /*
     * The fields are named after the functions, so the order of the fields
     * is checked by the slot index: the n-th pointer after the header.
     */
    auto check = [](const void *table, const Slot *slots, size_t count) {
	const void *const *pointers = reinterpret_cast<const void *const *>(
		static_cast<const char *>(table) + sizeof(KestrumStubHeader));
	for (size_t i = 0; i < count; i++) {
	    EXPECT_EQ(slots[i].actual, slots[i].expected) << slots[i].name;
	    EXPECT_EQ(pointers[i], slots[i].expected)
		    << "slot " << i << " should be " << slots[i].name;
	}
    };
    static_assert(std::size(publicSlots) == 24);
    static_assert(std::size(internalSlots) == 7);
    EXPECT_EQ(sizeof(*pub), sizeof(KestrumStubHeader) + 24 * sizeof(void *));
    EXPECT_EQ(sizeof(*in), sizeof(KestrumStubHeader) + 7 * sizeof(void *));
    check(pub, publicSlots, std::size(publicSlots));
    check(in, internalSlots, std::size(internalSlots));
}

/* Calling through a slot is calling the function: slot 13 makes an object. */
TEST_F(FunctionTables, ASlotCallReachesThePackage)
{
    Foundation *fPtr = Found();
    Tcl_Object object = pair->publicStubs->tcl_NewObjectInstance(interp,
	    ToHandle(fPtr->objectClass), "::viaTable", nullptr, -1, nullptr, 0);

    ASSERT_NE(object, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_EQ(pair->publicStubs->tcl_GetObjectAsClass(object), nullptr);
    EXPECT_EQ(Eval("info object class ::viaTable"), "::kestrum::object");
}

}  // namespace

/*
 * This file is compiled without USE_KESTRUM_STUBS, as a directly linked
 * client is: Kestrum_InitStubs then only requires the package, with exact
 * meaning what it means with the stubs, and the header's version macros
 * name what the package provides.
 */
TEST_F(FunctionTables, ADirectlyLinkedClientRequiresThePackageAsAStubClientDoes)
{
    std::string version = std::to_string(KESTRUM_MAJOR_VERSION) + "."
	    + std::to_string(KESTRUM_MINOR_VERSION);

    EXPECT_EQ(version, KESTRUM_VERSION);
    EXPECT_EQ(std::string(KESTRUM_PATCHLEVEL).rfind(version + ".", 0), 0u);
    EXPECT_STREQ(Kestrum_InitStubs(interp, KESTRUM_VERSION, 1),
	    KESTRUM_PATCHLEVEL);
    EXPECT_EQ(Kestrum_InitStubs(interp, "0.1.0", 1), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "version conflict for package "
	    "\"Kestrum\": have 0.1.1, need exactly 0.1.0");
}

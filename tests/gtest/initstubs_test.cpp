/*
 * initstubs_test.cpp --
 *
 *	Kestrum_InitStubs from the stub library, as a client extension calls
 *	it: this file is compiled as such a client (USE_KESTRUM_STUBS), so
 *	every interface name below is a call through the tables it stored.
 *	Each refusal leaves a message that names the problem and stores
 *	nothing.
 */

#define USE_KESTRUM_STUBS
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <string>
#include "kestrum.h"

/*
 * The stub library calls Tcl through Tcl's stubs, as it does in a real
 * client; this binary is not compiled for them, so tcl.h hides the real
 * Tcl_InitStubs behind a macro.
 */
#undef Tcl_InitStubs
extern "C" const char *Tcl_InitStubs(Tcl_Interp *, const char *, int);

namespace {

using ::testing::HasSubstr;

class StubClient : public ::testing::Test {
protected:
    void SetUp() override {
	interp = Tcl_CreateInterp();
	ASSERT_NE(Tcl_InitStubs(interp, "8.6", 0), nullptr);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    /* Calls Kestrum_InitStubs expecting a refusal; returns its message. */
    std::string Refusal(const char *version, int exact) {
	const KestrumPublicStubs *before = kestrumStubsPtr;
	const KestrumInternalStubs *intBefore = kestrumIntStubsPtr;
	const char *actual = Kestrum_InitStubs(interp, version, exact);

	EXPECT_EQ(actual, nullptr);
	EXPECT_EQ(kestrumStubsPtr, before);
	EXPECT_EQ(kestrumIntStubsPtr, intBefore);
	return Tcl_GetStringResult(interp);
    }

    Tcl_Interp *interp = nullptr;
};

TEST_F(StubClient, TakesTheTablesOfTheLoadedPackageAndCallsThroughThem)
{
    ASSERT_EQ(Kestrum_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);

    const char *actual = Kestrum_InitStubs(interp, "0.1", 0);

    ASSERT_NE(actual, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_STREQ(actual, "0.1.1");

    ClientData clientData = nullptr;
    Tcl_PkgRequireEx(interp, "Kestrum", nullptr, 0, &clientData);
    const KestrumStubTablePair *pair =
	    static_cast<const KestrumStubTablePair *>(clientData);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(kestrumStubsPtr, pair->publicStubs);
    EXPECT_EQ(kestrumIntStubsPtr, pair->internalStubs);

    /* A public and an internal function reached through the macros. */
    Tcl_Obj *nameObj = Tcl_NewStringObj("::kestrum::class", -1);
    Tcl_IncrRefCount(nameObj);
    Tcl_Object classObject = Tcl_GetObjectFromObj(interp, nameObj);
    Tcl_DecrRefCount(nameObj);
    ASSERT_NE(classObject, nullptr);
    Tcl_Class classClass = Tcl_GetObjectAsClass(classObject);
    ASSERT_NE(classClass, nullptr);
    Tcl_Object made = Tcl_NewObjectInstance(interp, classClass, "::Made",
	    nullptr, -1, nullptr, 0);
    ASSERT_NE(made, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_EQ(KestrumIsReachable(classClass,
	    Tcl_GetObjectAsClass(made)), 0);
    EXPECT_EQ(KestrumIsReachable(classClass, classClass), 1);
}

TEST_F(StubClient, RefusesAPackageItCannotHave)
{
    EXPECT_EQ(Refusal("0.1", 0), "can't find package Kestrum 0.1");

    ASSERT_EQ(Tcl_EvalEx(interp,
	    "package ifneeded Kestrum 0.1.1 {error {no such file}}", -1, 0),
	    TCL_OK);
    EXPECT_EQ(Refusal("0.1", 0), "no such file");
}

/*
 * exact means what it means to Tcl_InitStubs: two numbers take any patch
 * level of them, other requests are Tcl's own. The installed package is
 * 0.1.1.
 */
TEST_F(StubClient, TakesOrRefusesAVersionAsTclInitStubsDoes)
{
    ASSERT_EQ(Kestrum_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);

    struct Case { const char *version; int exact; const char *need; };
    const Case cases[] = {
	{"0.1", 1, nullptr}, {KESTRUM_VERSION, 1, nullptr},
	{"0.1.1", 1, nullptr}, {nullptr, 1, nullptr}, {"0", 0, nullptr},
	{"0.1", 0, nullptr},
	{"0.1.0", 1, "exactly 0.1.0"}, {"0.1.2", 1, "0.1.2"},
	{"0", 1, "exactly 0"}, {"0.2", 1, "0.2"}, {"0.2", 0, "0.2"},
	{"1", 0, "1"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(std::string(c.version ? c.version : "NULL") + " exact "
		+ std::to_string(c.exact));
	if (c.need == nullptr) {
	    const char *actual = Kestrum_InitStubs(interp, c.version, c.exact);
	    EXPECT_STREQ(actual, KESTRUM_PATCHLEVEL)
		    << Tcl_GetStringResult(interp);
	} else {
	    EXPECT_EQ(Refusal(c.version, c.exact), std::string(
		    "version conflict for package \"Kestrum\": have 0.1.1, "
		    "need ") + c.need);
	}
    }
}

/*
 * The patch-level match is on whole numbers: an exact "0.1" takes 0.1 and
 * 0.1.7 but not 0.10, which a plain [package require 0.1] would take.
 */
TEST_F(StubClient, AnExactMinorVersionMatchesWholeNumbers)
{
    static KestrumPublicStubs pub;
    static KestrumInternalStubs in;
    static KestrumStubTablePair pair = {&pub, &in};
    const KestrumStubHeader good = {KESTRUM_STUB_MAGIC, 0,
	    (unsigned) KESTRUM_STUB_SLOTS, 0};
    const KestrumPublicStubs *savedPub = kestrumStubsPtr;
    const KestrumInternalStubs *savedIn = kestrumIntStubsPtr;

    pub.header = in.header = good;
    const struct { const char *provided; bool taken; } cases[] = {
	{"0.1", true}, {"0.1.7", true}, {"0.10", false}, {"0.11.1", false},
    };
    for (const auto &c : cases) {
	SCOPED_TRACE(c.provided);
	Tcl_Interp *fake = Tcl_CreateInterp();
	ASSERT_EQ(Tcl_PkgProvideEx(fake, "Kestrum", c.provided, &pair),
		TCL_OK);
	std::swap(fake, interp);
	if (c.taken) {
	    EXPECT_STREQ(Kestrum_InitStubs(interp, "0.1", 1), c.provided);
	    EXPECT_EQ(kestrumStubsPtr, &pub);
	} else {
	    EXPECT_EQ(Refusal("0.1", 1), std::string("version conflict for "
		    "package \"Kestrum\": have ") + c.provided
		    + ", need exactly 0.1");
	    EXPECT_STREQ(Kestrum_InitStubs(interp, "0.1", 0), c.provided);
	}
	std::swap(fake, interp);
	Tcl_DeleteInterp(fake);
	kestrumStubsPtr = savedPub;
	kestrumIntStubsPtr = savedIn;
    }
}

/*
 * A package that calls itself Kestrum but provides no tables, or tables
 * of another layout.
 */
TEST_F(StubClient, RefusesTablesOfAnotherLayout)
{
    static KestrumPublicStubs pub;
    static KestrumInternalStubs in;
    static KestrumStubTablePair pair;
    const KestrumStubHeader good = {KESTRUM_STUB_MAGIC, 0, 31, 0};
    const KestrumStubHeader badMagic = {0x12345678u, 0, 31, 0};
    const KestrumStubHeader shorter = {KESTRUM_STUB_MAGIC, 0, 20, 0};

    struct Case {
	const char *what;
	KestrumStubHeader pub, in;
	bool noInternal;
	const char *message;
    } cases[] = {
	{"public magic", badMagic, good, false,
	    "package Kestrum 0.1.1: the public function table has the wrong "
	    "magic number 0x12345678 (expected 0xfca3bacf)"},
	{"internal magic", good, badMagic, false,
	    "package Kestrum 0.1.1: the internal function table has the "
	    "wrong magic number 0x12345678 (expected 0xfca3bacf)"},
	{"fewer functions", shorter, shorter, false,
	    "package Kestrum 0.1.1: the public function table is for 20 "
	    "functions, this extension needs 31"},
	{"no internal table", good, good, true,
	    "package Kestrum 0.1.1 has no internal function table"},
    };

    for (const Case &c : cases) {
	Tcl_Interp *fake = Tcl_CreateInterp();

	pub.header = c.pub;
	in.header = c.in;
	pair.publicStubs = &pub;
	pair.internalStubs = c.noInternal ? nullptr : &in;
	ASSERT_EQ(Tcl_PkgProvideEx(fake, "Kestrum", "0.1.1", &pair), TCL_OK);
	std::swap(fake, interp);
	EXPECT_EQ(Refusal("0.1", 0), c.message) << c.what;
	std::swap(fake, interp);
	Tcl_DeleteInterp(fake);
    }

    ASSERT_EQ(Tcl_EvalEx(interp, "package provide Kestrum 0.1.5", -1, 0),
	    TCL_OK);
    EXPECT_EQ(Refusal("0.1", 0), "package Kestrum 0.1.5 was provided without "
	    "function tables (not by the Kestrum library)");
}

}  // namespace

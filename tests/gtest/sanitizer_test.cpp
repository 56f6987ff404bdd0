/*
 * sanitizer_test.cpp --
 *
 *	In the sanitizer build the allocation seam hands out system memory, so
 *	AddressSanitizer sees a record that is read after it was freed: freed
 *	directly, through Tcl_EventuallyFree with the seam's free procedure,
 *	and by the package's own teardown of objects, classes and methods.
 *	(Tcl's own caching allocator would hide all of them.)
 */

#include <cstdio>
#include <cstdlib>
#include <gmock/gmock.h>
#include "fixture.h"

#ifdef KESTRUM_SANITIZE

namespace {

/*
 * A record freed one way or another; the route returns the address of a
 * field of the freed record, which the test then reads once more.
 */
struct FreeRoute {
    const char *label;
    volatile int *(*release)(Tcl_Interp *interp);
};

volatile int *
FreeDirectly(Tcl_Interp *)
{
    Object *oPtr = KsNew<Object>();
    KsFree(oPtr);
    return &oPtr->flags;
}

volatile int *
FreeEventually(Tcl_Interp *)
{
    Object *oPtr = KsNew<Object>();
    Tcl_Preserve(oPtr);
    Tcl_EventuallyFree(oPtr, KsFreeProc);
    Tcl_Release(oPtr);
    return &oPtr->flags;
}

Object *
Named(Tcl_Interp *interp, const char *name)
{
    Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
    Tcl_IncrRefCount(nameObj);
    Tcl_Object object = Tcl_GetObjectFromObj(interp, nameObj);
    Tcl_DecrRefCount(nameObj);
    return ToObject(object);
}

/* The package's own teardown of an object that a script destroys. */
volatile int *
DestroyObject(Tcl_Interp *interp)
{
    if (Tcl_Eval(interp, "::kestrum::object create ::doomed") != TCL_OK) {
	return nullptr;
    }
    Object *oPtr = Named(interp, "::doomed");
    if (oPtr == nullptr || Tcl_Eval(interp, "::doomed destroy") != TCL_OK) {
	return nullptr;
    }
    return &oPtr->flags;
}

/* A class record and a method record, freed when the class goes. */
volatile int *
DestroyClass(Tcl_Interp *interp)
{
    if (Tcl_Eval(interp, "::kestrum::class create ::Doomed") != TCL_OK) {
	return nullptr;
    }
    Class *clsPtr = Named(interp, "::Doomed")->classPtr;
    if (Tcl_Eval(interp, "::Doomed destroy") != TCL_OK) {
	return nullptr;
    }
    return &clsPtr->flags;
}

volatile int *
DeleteMethod(Tcl_Interp *interp)
{
    if (Tcl_Eval(interp, "::kestrum::object create ::holder; "
	    "::kestrum::define ::holder self.method m {} {return 1}") != TCL_OK) {
	return nullptr;
    }
    Object *oPtr = Named(interp, "::holder");
    Tcl_Obj *nameObj = Tcl_NewStringObj("m", -1);
    Tcl_IncrRefCount(nameObj);
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(ObjectMethodsToRead(oPtr),
	    reinterpret_cast<char *>(nameObj));
    Tcl_DecrRefCount(nameObj);
    if (hPtr == nullptr) {
	return nullptr;
    }
    Method *mPtr = static_cast<Method *>(Tcl_GetHashValue(hPtr));
    if (Tcl_Eval(interp, "::holder destroy") != TCL_OK) {
	return nullptr;
    }
    return &mPtr->flags;
}

const FreeRoute routes[] = {
    {"KsFree", FreeDirectly},
    {"Tcl_EventuallyFree", FreeEventually},
    {"destroyed_object", DestroyObject},
    {"destroyed_class", DestroyClass},
    {"method_of_destroyed_object", DeleteMethod},
};

void
PrintTo(const FreeRoute &route, std::ostream *os)
{
    *os << route.label;
}

class UseAfterFree : public LoadedInterp,
	public ::testing::WithParamInterface<FreeRoute> {};

TEST_P(UseAfterFree, IsCaughtByAddressSanitizer)
{
    /* A plain substring matcher: gtest's regular expressions trip the
     * sanitizer's regcomp interceptor in this gtest build. */
    EXPECT_DEATH({
	volatile int *fieldPtr = GetParam().release(interp);
	if (fieldPtr == nullptr) {
	    fputs("route failed before the read\n", stderr);
	    abort();
	}
	(void) *fieldPtr;
    }, ::testing::HasSubstr("heap-use-after-free"));
}

/* The same routes without the late read free without complaint. */
TEST_P(UseAfterFree, ReleaseWithoutLaterReadIsClean)
{
    EXPECT_NE(GetParam().release(interp), nullptr)
	    << Tcl_GetStringResult(interp);
}

INSTANTIATE_TEST_SUITE_P(Routes, UseAfterFree, ::testing::ValuesIn(routes),
	[](const ::testing::TestParamInfo<FreeRoute> &info) {
	    return std::string(info.param.label);
	});

}  // namespace

#endif /* KESTRUM_SANITIZE */

/*
 * In every build, a block from the seam is zero-filled, even when the
 * allocator hands back memory that was just dirtied and freed.
 */
using Seam = LoadedInterp;

TEST_F(Seam, BlocksAreZeroFilledEvenWhenReused)
{
    for (int round = 0; round < 4; round++) {
	unsigned char *bytes = static_cast<unsigned char *>(
		KsAlloc(sizeof(Object)));
	size_t nonZero = 0;
	for (size_t i = 0; i < sizeof(Object); i++) {
	    nonZero += bytes[i] != 0;
	}
	EXPECT_EQ(nonZero, 0u) << "round " << round;
	memset(bytes, 0xff, sizeof(Object));
	KsFree(bytes);
    }
}

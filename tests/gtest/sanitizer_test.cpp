/*
 * sanitizer_test.cpp --
 *
 *	In the sanitizer build the allocation seam hands out system memory, so
 *	AddressSanitizer sees a record that is read after it was freed, both
 *	when it is freed directly and when Tcl_EventuallyFree frees it through
 *	the seam's free procedure. (Tcl's own caching allocator would hide it.)
 */

#include <gmock/gmock.h>
#include "fixture.h"

#ifdef KESTRUM_SANITIZE

namespace {

/* A record, freed one way or another, then read once more. */
struct FreeRoute {
    const char *label;
    void (*release)(Object *oPtr);
};

void
FreeDirectly(Object *oPtr)
{
    KsFree(oPtr);
}

void
FreeEventually(Object *oPtr)
{
    Tcl_Preserve(oPtr);
    Tcl_EventuallyFree(oPtr, KsFreeProc);
    Tcl_Release(oPtr);
}

const FreeRoute routes[] = {
    {"KsFree", FreeDirectly},
    {"Tcl_EventuallyFree", FreeEventually},
};

int
ReadAfterRelease(const FreeRoute &route)
{
    Object *oPtr = KsNew<Object>();
    oPtr->flags = OBJ_DELETED;
    route.release(oPtr);
    return *static_cast<volatile int *>(&oPtr->flags);
}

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
    EXPECT_DEATH(ReadAfterRelease(GetParam()),
	    ::testing::HasSubstr("heap-use-after-free"));
}

/* The same route without the late read: zero-filled, freed without complaint. */
TEST_P(UseAfterFree, ReleaseWithoutLaterReadIsClean)
{
    Object *oPtr = KsNew<Object>();
    EXPECT_EQ(oPtr->flags, 0);	/* Zero-filled. */
    GetParam().release(oPtr);
}

INSTANTIATE_TEST_SUITE_P(Routes, UseAfterFree, ::testing::ValuesIn(routes),
	[](const ::testing::TestParamInfo<FreeRoute> &info) {
	    return std::string(info.param.label);
	});

}  // namespace

#endif /* KESTRUM_SANITIZE */

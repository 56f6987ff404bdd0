/*
 * lifecycle_test.cpp --
 *
 *	Interpreters come and go with the package loaded, and the allocation
 *	seam's live-block counter shows that every record the package made is
 *	freed with its interpreter, whichever way the Foundation goes.
 */

#include <cctype>
#include <string>
#include "fixture.h"

namespace {

/* What an interpreter holds, or has done to it, before it is deleted. */
struct Workload {
    const char *label;
    void (*run)(Tcl_Interp *interp);
};

void
LoadOnly(Tcl_Interp *)
{
}

void
MakeObjectRecords(Tcl_Interp *interp)
{
    CreateObjectRecord(interp, nullptr, nullptr);
    Object *named = CreateObjectRecord(interp, "::thing", "::thingNs");
    CreateClassRecord(interp, named, LookupFoundation(interp));
}

int
ReturnOk(ClientData, Tcl_Interp *, Tcl_ObjectContext, int, Tcl_Obj *const *)
{
    return TCL_OK;
}

const Tcl_MethodType plainType = {1, "test method", ReturnOk, nullptr, nullptr};

/* Methods on an object and on a class, one of them replaced in place. */
void
MakeMethods(Tcl_Interp *interp)
{
    Foundation *fPtr = LookupFoundation(interp);
    Object *oPtr = CreateObjectRecord(interp, nullptr, nullptr);
    Tcl_Obj *nameObj = Tcl_NewStringObj("m", -1);

    Tcl_IncrRefCount(nameObj);
    Tcl_NewMethod(interp, ToHandle(oPtr), nameObj, 1, &plainType, nullptr);
    Tcl_NewMethod(interp, ToHandle(oPtr), nameObj, 0, &plainType, nullptr);
    Tcl_NewClassMethod(interp, ToHandle(fPtr->objectClass), nameObj, 1,
	    &plainType, nullptr);
    Tcl_DecrRefCount(nameObj);
}

/*
 * Outside code removes the Foundation's association while the interpreter
 * lives; the callback must neither run twice nor free the record early.
 */
void
DetachFoundation(Tcl_Interp *interp)
{
    Tcl_DeleteAssocData(interp, FOUNDATION_KEY);
}

const Workload workloads[] = {
    {"load only", LoadOnly},
    {"object and class records", MakeObjectRecords},
    {"methods", MakeMethods},
    {"association removed first", DetachFoundation},
};

/* Names the case in test listings instead of dumping its bytes. */
void
PrintTo(const Workload &workload, std::ostream *os)
{
    *os << workload.label;
}

class InterpLifecycle : public ::testing::TestWithParam<Workload> {};

TEST_P(InterpLifecycle, ThousandInterpsLeaveNoRecordBehind)
{
    if (KsLiveBlocks() < 0) {
	GTEST_SKIP() << "live blocks are not counted in this build (NDEBUG)";
    }

    /*
     * The first interpreter may make process-wide state (Tcl's own caches,
     * value types); start counting after it.
     */
    Tcl_DeleteInterp(NewLoadedInterp());
    const long before = KsLiveBlocks();

    for (int i = 0; i < 1000; i++) {
	Tcl_Interp *interp = NewLoadedInterp();
	if (i == 0) {
	    /* The counter must see the package's records at all. */
	    EXPECT_GT(KsLiveBlocks(), before);
	}
	GetParam().run(interp);
	Tcl_DeleteInterp(interp);
	if (KsLiveBlocks() != before) {
	    FAIL() << "after interpreter " << i << ": " << KsLiveBlocks()
		    << " live blocks, expected " << before;
	}
    }
}

INSTANTIATE_TEST_SUITE_P(Workloads, InterpLifecycle,
	::testing::ValuesIn(workloads),
	[](const ::testing::TestParamInfo<Workload> &info) {
	    std::string name;
	    for (const char *p = info.param.label; *p; p++) {
		name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	    }
	    return name;
	});

}  // namespace

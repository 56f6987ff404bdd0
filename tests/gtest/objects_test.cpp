/*
 * objects_test.cpp --
 *
 *	Object records as CreateObjectRecord makes them: which namespace the
 *	root objects got, what happens to a namespace name that is taken, how
 *	the given command name is qualified, and the namespace paths that
 *	decide what unqualified command names resolve to inside objects.
 */

#include "fixture.h"

namespace {

std::string
NsName(Object *oPtr)
{
    return oPtr->namespacePtr->fullName;
}

using Objects = LoadedInterp;

TEST_F(Objects, RootObjectsTakeTheFirstTwoNumbers)
{
    Foundation *fPtr = Found();
    EXPECT_EQ(NsName(fPtr->objectClass->thisObject), "::kestrum::Obj1");
    EXPECT_EQ(NsName(fPtr->classClass->thisObject), "::kestrum::Obj2");
    EXPECT_EQ(fPtr->objectCounter, 2);
}

/* A namespace name is used when free and quietly replaced when taken; the
 * interpreter result is cleared only when a creation attempt failed. */
struct NamespaceCase {
    const char *label;
    const char *existing;	/* Namespace made beforehand, or NULL. */
    const char *requested;
    const char *expectedNs;
    const char *expectedResult;
};

const NamespaceCase namespaceCases[] = {
    {"free", nullptr, "::a::b", "::a::b", "untouched"},
    {"taken", "::busy", "::busy", "::kestrum::Obj3", ""},
    {"automatic_name_taken", "::kestrum::Obj3", "::kestrum::Obj3",
	    "::kestrum::Obj4", ""},
};

void
PrintTo(const NamespaceCase &c, std::ostream *os)
{
    *os << c.label;
}

class NamespaceNames : public LoadedInterp,
	public ::testing::WithParamInterface<NamespaceCase> {};

TEST_P(NamespaceNames, UsedWhenFreeReplacedWhenTaken)
{
    const NamespaceCase &c = GetParam();
    if (c.existing != nullptr) {
	Eval((std::string("namespace eval ") + c.existing + " {}").c_str());
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj("untouched", -1));
    Object *oPtr = CreateObjectRecord(interp, "::thing", c.requested);
    EXPECT_EQ(NsName(oPtr), c.expectedNs);
    EXPECT_STREQ(Tcl_GetStringResult(interp), c.expectedResult);
    EXPECT_EQ(oPtr->creationEpoch, Found()->objectCounter);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamespaceNames,
	::testing::ValuesIn(namespaceCases),
	[](const ::testing::TestParamInfo<NamespaceCase> &info) {
	    return std::string(info.param.label);
	});

/* How the given command name becomes the public command's full name. */
struct CommandNameCase {
    const char *label;
    const char *currentNs;	/* Namespace the creation runs in. */
    const char *given;		/* NULL: named after the namespace. */
    const char *expected;
};

const CommandNameCase commandNameCases[] = {
    {"relative_in_global", "::", "foo", "::foo"},
    {"absolute_in_global", "::", "::foo", "::foo"},
    {"relative_in_namespace", "::n", "foo", "::n::foo"},
    {"absolute_in_namespace", "::n", "::x::foo", "::x::foo"},
    {"automatic_in_namespace", "::n", nullptr, "::kestrum::Obj3"},
};

int
MakeNamedObject(ClientData clientData, Tcl_Interp *interp, int,
	Tcl_Obj *const *)
{
    Object *oPtr = CreateObjectRecord(interp,
	    static_cast<const char *>(clientData), nullptr);
    Tcl_SetObjResult(interp, GetObjectNameObj(interp, oPtr));
    return TCL_OK;
}

void
PrintTo(const CommandNameCase &c, std::ostream *os)
{
    *os << c.label;
}

class CommandNames : public LoadedInterp,
	public ::testing::WithParamInterface<CommandNameCase> {};

TEST_P(CommandNames, AreQualifiedFromTheCurrentNamespace)
{
    const CommandNameCase &c = GetParam();
    Tcl_CreateObjCommand(interp, "::makeNamed", MakeNamedObject,
	    const_cast<char *>(c.given), nullptr);
    EXPECT_EQ(Eval((std::string("namespace eval ") + c.currentNs
	    + " ::makeNamed").c_str()), c.expected);
    EXPECT_EQ(Eval((std::string("namespace which -command ")
	    + c.expected).c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandNames,
	::testing::ValuesIn(commandNameCases),
	[](const ::testing::TestParamInfo<CommandNameCase> &info) {
	    return std::string(info.param.label);
	});

/*
 * Inside a plain object's namespace, unqualified names reach
 * ::kestrum::Helpers and the global namespace only; a class's namespace
 * also reaches ::kestrum, so "define" resolves there.
 */
TEST_F(Objects, ClassesAloneSeeThePackageNamespace)
{
    Object *plain = CreateObjectRecord(interp, nullptr, nullptr);
    Object *cls = CreateObjectRecord(interp, nullptr, nullptr);
    CreateClassRecord(interp, cls, Found());

    const std::string probe = " {list [namespace which -command define]"
	    " [namespace which -command self]}";
    EXPECT_EQ(Eval(("namespace eval " + NsName(plain) + probe).c_str()),
	    "{} ::kestrum::Helpers::self");
    EXPECT_EQ(Eval(("namespace eval " + NsName(cls) + probe).c_str()),
	    "::kestrum::define ::kestrum::Helpers::self");
}

}  // namespace

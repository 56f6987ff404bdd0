/*
 * teardown_test.cpp --
 *
 *	Every callback the package leaves with Tcl (the trace and the delete
 *	procedures of an object's commands, its namespace's delete procedure,
 *	the package namespaces' delete procedures, the association data and
 *	the interpreter-deletion handler) may run after a script let in by
 *	another callback has destroyed the object, deleted ::kestrum with every
 *	record behind it, or deleted the interpreter. A table of places where
 *	a script gets in, times those three blows, times two homes for the
 *	object's namespace (inside ::kestrum and outside it), each in a child
 *	interpreter of its own: nothing crashes (the sanitizer build checks
 *	every read) and, once the parent is gone, no record is left behind.
 */

#include <cctype>
#include "fixture.h"

namespace {

/* Where the hostile script gets in: setup runs first (with ACTION, the
 * script, substituted), then fire sets it off. inObjectNsTeardown says the
 * script runs while Tcl tears the object's namespace down. */
struct Entry {
    const char *label;
    const char *setup;
    const char *fire;
    bool inObjectNsTeardown = false;
};

const Entry entries[] = {
    {"delete trace on the object's command",
	"trace add command ::ns::r delete {ACTION;#}",
	"rename ::ns::r {}"},
    {"delete trace on the command, its namespace deleted",
	"trace add command ::ns::r {rename delete} {ACTION;#}",
	"namespace delete ::ns"},
    {"rename trace on the object's command",
	"trace add command ::ns::r rename {ACTION;#}",
	"rename ::ns::r ::ns::r2"},
    {"unset trace in the object's namespace, object destroyed",
	"set ::v [::ns::r ns]::v; set $::v 1;"
	" trace add variable $::v unset {ACTION;#}",
	"::ns::r destroy", true},
    {"unset trace in the object's namespace, namespace deleted",
	"set ::v [::ns::r ns]::v; set $::v 1;"
	" trace add variable $::v unset {ACTION;#}",
	"namespace delete [::ns::r ns]", true},
    {"delete trace on the object's my command",
	"trace add command [::ns::r ns]::my delete {ACTION;#}",
	"::ns::r destroy", true},
    {"my renamed out of the namespace, then deleted",
	"rename [::ns::r ns]::my ::mine;"
	" trace add command ::mine delete {ACTION;#}",
	"::ns::r destroy; rename ::mine {}"},
    {"destructor",
	"::kestrum::define B destructor {ACTION}",
	"::ns::r destroy"},
    {"destructor, class destroyed",
	"::kestrum::define B destructor {ACTION}",
	"B destroy"},
    {"delete trace on a package command",
	"trace add command ::kestrum::define delete {ACTION;#}",
	"namespace delete ::kestrum"},
    {"unset trace in ::kestrum",
	"set ::kestrum::v 1; trace add variable ::kestrum::v unset {ACTION;#}",
	"namespace delete ::kestrum"},
    {"delete trace on the object's command, interpreter deleted",
	"trace add command ::ns::r delete {ACTION;#}",
	"kill"},
    {"unset trace in the object's namespace, interpreter deleted",
	"set ::v [::ns::r ns]::v; set $::v 1;"
	" trace add variable $::v unset {ACTION;#}",
	"kill", true},
};

/* The blows: the object gone, the whole system gone, the interpreter
 * being deleted; and all three, in that order. */
struct Blow {
    const char *label;
    const char *script;
    bool deletesPackageNs = false;
};

const Blow blows[] = {
    {"object gone",
	"catch {namespace delete $::objNs}; catch {B destroy}"},
    {"system gone", "namespace delete ::kestrum", true},
    {"interpreter deleted", "kill"},
    {"all of them",
	"catch {namespace delete $::objNs}; namespace delete ::kestrum; kill",
	true},
};

/*
 * The worlds: a class with an object whose command is ::ns::r and that can
 * say what its namespace is. The namespace is either the automatic one,
 * inside ::kestrum, or ::objns, outside it.
 */
struct World {
    const char *label;
    const char *script;
    bool nsInPackage;
};

const World worlds[] = {
    {"namespace inside ::kestrum",
	"::kestrum::class create B {method ns {} {self namespace}}\n"
	"namespace eval ::ns {}\n"
	"B create ::ns::r\n"
	"set ::objNs [::ns::r ns]\n", true},
    {"namespace outside ::kestrum",
	"::kestrum::class create B {method ns {} {self namespace}}\n"
	"::kestrum::define B self.method make {name ns} {"
	"my createWithNamespace $name $ns}\n"
	"namespace eval ::ns {}\n"
	"B make ::ns::r ::objns\n"
	"set ::objNs [::ns::r ns]\n", false},
};

/*
 * Tcl itself loops for ever when a script run by the teardown of a
 * namespace deletes that namespace's parent (checked with plain namespaces
 * and no package loaded), so that pairing is left out for an object whose
 * namespace is a child of ::kestrum.
 */
bool
HangsInTcl(
    const World &world,
    const Entry &entry,
    const Blow &blow)
{
    return world.nsInPackage && entry.inObjectNsTeardown
	    && blow.deletesPackageNs;
}

std::string
Substitute(const char *text, const char *action)
{
    std::string out = text;
    for (size_t at; (at = out.find("ACTION")) != std::string::npos;) {
	out.replace(at, 6, action);
    }
    return out;
}

/*
 * Runs one case in a child "c" of a fresh parent, whose alias kill
 * deletes the child from the parent. Results: whether the child was
 * still there afterwards.
 */
bool
RunCase(const World &world, const Entry &entry, const Blow &blow,
	std::string *trail)
{
    Tcl_Interp *parent = Tcl_CreateInterp();
    Tcl_Interp *child = Tcl_CreateChild(parent, "c", 0);

    EXPECT_EQ(Kestrum_Init(child), TCL_OK) << Tcl_GetStringResult(child);
    EXPECT_EQ(Tcl_Eval(parent, "interp alias c kill {} interp delete c"),
	    TCL_OK);
    Tcl_Preserve(child);
    std::string script = std::string(world.script)
	    + Substitute(entry.setup, blow.script);
    if (Tcl_Eval(child, script.c_str()) != TCL_OK) {
	ADD_FAILURE() << "setup: " << Tcl_GetStringResult(child);
    }
    (void) Tcl_Eval(child, entry.fire);
    *trail = Tcl_GetStringResult(child);
    bool alive = !Tcl_InterpDeleted(child);
    if (alive) {
	/* What is left still answers, or fails with a message. */
	(void) Tcl_Eval(child, "catch {::ns::r destroy}; catch {B create x};"
		" catch {info object class ::ns::r}; namespace children ::");
    }
    Tcl_Release(child);
    Tcl_DeleteInterp(parent);
    return alive;
}

class Teardown : public ::testing::TestWithParam<Entry> {};

TEST_P(Teardown, EveryBlowFromThisEntryIsSurvivedAndFreesEverything)
{
    /* Tcl's process-wide caches come with the first interpreter. */
    Tcl_DeleteInterp(NewLoadedInterp());

    for (const World &world : worlds) {
	for (const Blow &blow : blows) {
	    if (HangsInTcl(world, GetParam(), blow)) {
		continue;
	    }
	    SCOPED_TRACE(std::string(world.label) + ", " + blow.label);
	    const long before = KsLiveBlocks();
	    std::string trail;
	    bool alive = RunCase(world, GetParam(), blow, &trail);

	    if (std::string(blow.label) == "interpreter deleted") {
		EXPECT_FALSE(alive) << trail;
	    }
	    EXPECT_EQ(KsLiveBlocks(), before) << "blocks left behind";
	}
    }
}

void
PrintTo(const Entry &entry, std::ostream *os)
{
    *os << entry.label;
}

INSTANTIATE_TEST_SUITE_P(Entries, Teardown, ::testing::ValuesIn(entries),
	[](const ::testing::TestParamInfo<Entry> &info) {
	    std::string name;
	    for (const char *p = info.param.label; *p; p++) {
		name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	    }
	    return name;
	});

/* ---- Callbacks that only C code sets up ---------------------------------- */

/*
 * A metadata value whose release runs a script in the interpreter that
 * owns it: the package calls such releases from inside teardown.
 */
Tcl_Interp *metadataInterp = nullptr;
const char *metadataScript = nullptr;

void
RunScriptOnRelease(ClientData)
{
    if (metadataInterp != nullptr && !Tcl_InterpDeleted(metadataInterp)) {
	(void) Tcl_Eval(metadataInterp, metadataScript);
    }
}

const Tcl_ObjectMetadataType scriptedMetadata = {
    1, "teardown test", RunScriptOnRelease, nullptr
};

TEST(TeardownFromC, AMetadataReleaseThatDeletesTheSystemOrTheInterpreter)
{
    Tcl_DeleteInterp(NewLoadedInterp());

    for (const World &world : worlds) {
      for (const Blow &blow : blows) {
	for (bool onClass : {false, true}) {
	    SCOPED_TRACE(std::string(world.label) + ", " + blow.label
		    + (onClass ? ", on the class" : ", on the object"));
	    const long before = KsLiveBlocks();
	    Tcl_Interp *parent = Tcl_CreateInterp();
	    Tcl_Interp *child = Tcl_CreateChild(parent, "c", 0);

	    ASSERT_EQ(Kestrum_Init(child), TCL_OK);
	    ASSERT_EQ(Tcl_Eval(parent, "interp alias c kill {} interp delete c"),
		    TCL_OK);
	    ASSERT_EQ(Tcl_Eval(child, world.script), TCL_OK) << Tcl_GetStringResult(child);
	    Tcl_Object o = Tcl_GetObjectFromObj(child,
		    Tcl_NewStringObj("::ns::r", -1));
	    Tcl_Object b = Tcl_GetObjectFromObj(child,
		    Tcl_NewStringObj("::B", -1));
	    ASSERT_NE(o, nullptr);
	    ASSERT_NE(b, nullptr);
	    metadataInterp = child;
	    metadataScript = blow.script;
	    if (onClass) {
		Tcl_ClassSetMetadata(Tcl_GetObjectAsClass(b), &scriptedMetadata,
			INT2PTR(1));
	    } else {
		Tcl_ObjectSetMetadata(o, &scriptedMetadata, INT2PTR(1));
	    }
	    Tcl_Preserve(child);
	    (void) Tcl_Eval(child, onClass ? "B destroy" : "::ns::r destroy");
	    Tcl_Release(child);
	    Tcl_DeleteInterp(parent);
	    metadataInterp = nullptr;
	    EXPECT_EQ(KsLiveBlocks(), before) << "blocks left behind";
	}
      }
    }
}

/*
 * Outside code may remove the package's association data from a live
 * interpreter; the Foundation then lives on, found only through the
 * records, until the interpreter goes. Every blow from a destructor after
 * that is survived too, and still frees everything.
 */
TEST(TeardownFromC, EveryBlowAfterTheAssociationWasRemoved)
{
    Tcl_DeleteInterp(NewLoadedInterp());

    for (const World &world : worlds) {
	for (const Blow &blow : blows) {
	    SCOPED_TRACE(std::string(world.label) + ", " + blow.label);
	    const long before = KsLiveBlocks();
	    Tcl_Interp *parent = Tcl_CreateInterp();
	    Tcl_Interp *child = Tcl_CreateChild(parent, "c", 0);

	    ASSERT_EQ(Kestrum_Init(child), TCL_OK);
	    ASSERT_EQ(Tcl_Eval(parent, "interp alias c kill {} interp delete c"),
		    TCL_OK);
	    std::string script = std::string(world.script)
		    + Substitute("::kestrum::define B destructor {ACTION}",
			    blow.script);
	    ASSERT_EQ(Tcl_Eval(child, script.c_str()), TCL_OK)
		    << Tcl_GetStringResult(child);
	    Tcl_DeleteAssocData(child, FOUNDATION_KEY);
	    Tcl_Preserve(child);
	    (void) Tcl_Eval(child, "::ns::r destroy");
	    if (!Tcl_InterpDeleted(child)) {
		(void) Tcl_Eval(child, "catch {B create x; x destroy};"
			" catch {::kestrum::class create D}; catch {B destroy}");
	    }
	    Tcl_Release(child);
	    Tcl_DeleteInterp(parent);
	    EXPECT_EQ(KsLiveBlocks(), before) << "blocks left behind";
	}
    }
}

/*
 * What few objects use lives in a record of its own, made on first need.
 * An object that has none of it when it starts to die can still be given
 * some: a destructor reads a property set through a per-object mixin, a
 * script run from any callback (even after teardown) calls a private
 * method through my. Whatever is made then goes with the object, and the
 * object's record is never reached after it was freed.
 */
TEST(TeardownFromC, FirstUseOfWhatFewObjectsHaveWhileTheObjectDies)
{
    const char *features =
	"::kestrum::class create M\n"
	"::kestrum::define B private method pm {} {return pm}\n"
	"::kestrum::define B method usePrivate {} {my pm}\n"
	"::kestrum::define B property p -default 5\n"
	"::kestrum::define ::ns::r self.mixin M\n";
    const char *use = "catch {${::objNs}::my usePrivate};"
	" catch {${::objNs}::my cget -p}";
    const Blow firstUse = {"first use", use};

    Tcl_DeleteInterp(NewLoadedInterp());
    for (const World &plain : worlds) {
	std::string script = std::string(plain.script) + features;
	const World world = {plain.label, script.c_str(), plain.nsInPackage};

	for (const Entry &entry : entries) {
	    SCOPED_TRACE(std::string(world.label) + ", " + entry.label);
	    const long before = KsLiveBlocks();
	    std::string trail;
	    bool alive = RunCase(world, entry, firstUse, &trail);

	    EXPECT_EQ(alive, std::string(entry.fire) != "kill") << trail;
	    EXPECT_EQ(KsLiveBlocks(), before) << "blocks left behind";
	}
    }
}

}  // namespace

/*
 * info_test.cpp --
 *
 *	[info object] and [info class] on what scripts cannot make: methods
 *	flagged local-private, and methods, constructors and destructors of a
 *	type other than the package's procedure and forward types. The
 *	listings must pick methods by the visibility mask, and the definition
 *	and forward subcommands must refuse a foreign type with their message
 *	rather than read its client data as theirs.
 */

#include <vector>
#include "graph.h"

namespace {

class Info : public graph::Graph {
public:
    /* Evaluates a script that must fail, and returns its message. */
    std::string Error(const std::string &script) {
	int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
	EXPECT_EQ(code, TCL_ERROR) << script;
	return Tcl_GetStringResult(interp);
    }
};

/*
 * One class K and one instance o, each with a method of every visibility:
 * local-private (Lp), local-private and exported (LpPub), exported (Pub)
 * and unexported (Priv), plus a placeholder that no listing may show.
 */
TEST_F(Info, ListingsSelectByTheVisibilityMask)
{
    constexpr int lp = METHOD_LOCAL_PRIVATE;
    constexpr int pub = METHOD_PUBLIC;
    Class *k = NewClass("K");
    Def(k, "classLp", lp);
    Def(k, "classLpPub", lp | pub);
    Def(k, "classPub", pub);
    Def(k, "classPriv", 0);
    Tcl_NewClassMethod(interp, ToHandle(k), Name("classPlaceholder"), pub,
	    nullptr, nullptr);
    Object *o = NewObject("o", k);
    DefOwn(o, "ownLp", lp);
    DefOwn(o, "ownLpPub", lp | pub);
    DefOwn(o, "ownPub", pub);
    DefOwn(o, "ownPriv", 0);
    Tcl_NewMethod(interp, ToHandle(o), Name("ownPlaceholder"), pub, nullptr,
	    nullptr);

    const struct {
	const char *script;
	const char *names;
    } cases[] = {
	{"lsort [info object methods o]", "ownLpPub ownPub"},
	{"lsort [info object methods o -all]",
	    "ownLp ownLpPub ownPriv ownPub"},
	{"lsort [info object methods o -private]", "ownLp ownLpPub"},
	{"lsort [info object methods o -all -private]", "ownLp ownLpPub"},
	{"lsort [info object methods o -private -all]",
	    "ownLp ownLpPub ownPriv ownPub"},
	{"lsort [info class methods K]", "classLpPub classPub"},
	{"lsort [info class methods K -pr]",
	    "classLp classLpPub classPriv classPub"},
	{"lsort [info class methods K -localprivate]", "classLp classLpPub"},

	/* With -recurse the mask is the request of the name listing, which
	 * sorts: local-private names join only when asked for. */
	{"info object methods o -recurse",
	    "cget classLpPub classPub configure destroy ownPub"},
	{"info object methods o -all -recurse",
	    "callback cget classLp classLpPub classPriv classPub configure "
	    "destroy eval ownPriv ownPub unknown variable varname"},
	{"info object methods o -private -recurse",
	    "callback cget classLp classLpPub classPriv classPub configure "
	    "destroy eval ownLp ownLpPub ownPriv ownPub unknown variable "
	    "varname"},
    };
    for (const auto &c : cases) {
	EXPECT_EQ(Eval(c.script), c.names) << c.script;
    }
}

/*
 * A foreign method type has neither a procedure nor a prefix, wherever it
 * sits: per object, per class, as constructor or as destructor.
 */
TEST_F(Info, ForeignMethodTypesHaveNoDefinitionAndNoPrefix)
{
    Class *k = NewClass("K");
    Def(k, "m");
    DefCtor(k);
    DefDtor(k);
    Object *o = NewObject("o", k);
    DefOwn(o, "own");

    const std::string noDefinition =
	    "definition not available for this kind of method";
    const std::string noPrefix =
	    "prefix argument list not available for this kind of method";
    const struct {
	const char *script;
	const std::string &message;
    } cases[] = {
	{"info object definition o own", noDefinition},
	{"info object forward o own", noPrefix},
	{"info class definition K m", noDefinition},
	{"info class forward K m", noPrefix},
	{"info class constructor K", noDefinition},
	{"info class destructor K", noDefinition},
    };
    for (const auto &c : cases) {
	EXPECT_EQ(Error(c.script), c.message) << c.script;
    }

    /* The listings still show them: they have a type. */
    EXPECT_EQ(Eval("info object methods o"), "own");
    EXPECT_EQ(Eval("info class methods K"), "m");
}

}  // namespace

/*
 * dispatch_bench.cpp --
 *
 *	Nanoseconds per warm call of a method implemented in C (a method type
 *	that returns a constant), through the object's public command and
 *	through my, beside a plain C command and a plain procedure measured in
 *	the same process. Each case is a compiled loop in a procedure; the best
 *	of seven runs is kept and the empty loop's cost subtracted. Not a test:
 *	it prints and never fails. Usage: kestrum_dispatch_bench ?iterations?
 */

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "kestrumInt.h"

namespace {

Tcl_Obj *constantObj;		/* The value every case returns. */

int
ConstantMethod(
    ClientData,
    Tcl_Interp *interp,
    Tcl_ObjectContext,
    int,
    Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, constantObj);
    return TCL_OK;
}

const Tcl_MethodType constantType = {
    1, "bench constant", ConstantMethod, nullptr, nullptr
};

int
ConstantCmd(
    ClientData,
    Tcl_Interp *interp,
    int,
    Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, constantObj);
    return TCL_OK;
}

void
Check(
    Tcl_Interp *interp,
    int code,
    const char *what)
{
    if (code != TCL_OK) {
	std::fprintf(stderr, "%s: %s\n", what, Tcl_GetStringResult(interp));
	std::exit(1);
    }
}

/* Best time per iteration, in nanoseconds, of the loop procedure. */
double
BestNanos(
    Tcl_Interp *interp,
    const std::string &loopProc,
    long iterations)
{
    std::string warm = loopProc + " 1000";
    Check(interp, Tcl_EvalEx(interp, warm.c_str(), -1, 0), "warm-up");

    std::string run = loopProc + " " + std::to_string(iterations);
    double best = 1e30;
    for (int r = 0; r < 7; r++) {
	auto t0 = std::chrono::steady_clock::now();
	Check(interp, Tcl_EvalEx(interp, run.c_str(), -1, 0), "run");
	std::chrono::duration<double, std::nano> elapsed =
		std::chrono::steady_clock::now() - t0;
	best = std::min(best, elapsed.count() / iterations);
    }
    return best;
}

/* Defines a loop procedure named NAME whose body repeats BODY. */
void
DefineLoop(
    Tcl_Interp *interp,
    const std::string &name,
    const char *body)
{
    std::string script = "proc " + name
	    + " {n} {for {set i 0} {$i < $n} {incr i} {" + body + "}}";
    Check(interp, Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL),
	    "defining a loop");
}

}  // namespace

int
main(
    int argc,
    char **argv)
{
    long iterations = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (iterations <= 0) {
	iterations = 1000000;
    }

    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    Check(interp, Kestrum_Init(interp), "Kestrum_Init");
    constantObj = Tcl_NewIntObj(1);
    Tcl_IncrRefCount(constantObj);

    Foundation *fPtr = LookupFoundation(interp);
    Tcl_Object clsObj = Tcl_NewObjectInstance(interp,
	    ToHandle(fPtr->classClass), "::Bench", nullptr, -1, nullptr, 0);
    Tcl_Obj *nameObj = Tcl_NewStringObj("m", -1);
    Tcl_IncrRefCount(nameObj);
    Tcl_NewClassMethod(interp, Tcl_GetObjectAsClass(clsObj), nameObj,
	    METHOD_PUBLIC, &constantType, nullptr);
    Tcl_DecrRefCount(nameObj);
    Tcl_Object o = Tcl_NewObjectInstance(interp,
	    Tcl_GetObjectAsClass(clsObj), "::o", nullptr, -1, nullptr, 0);
    if (o == nullptr) {
	Check(interp, TCL_ERROR, "creating the object");
    }
    std::string ns = Tcl_GetObjectNamespace(o)->fullName;

    Tcl_CreateObjCommand(interp, "::constantCmd", ConstantCmd, nullptr,
	    nullptr);
    Check(interp, Tcl_EvalEx(interp, "proc ::constantProc {} {return 1}", -1,
	    TCL_EVAL_GLOBAL), "defining a procedure");

    DefineLoop(interp, "::emptyLoop", "");
    DefineLoop(interp, "::cmdLoop", "::constantCmd");
    DefineLoop(interp, "::procLoop", "::constantProc");
    DefineLoop(interp, "::publicLoop", "::o m");
    /* A procedure in the object's namespace sees its my command. */
    DefineLoop(interp, ns + "::myLoop", "my m");

    struct Row {
	const char *label;
	std::string loop;
    };
    const Row rows[] = {
	{"plain C command", "::cmdLoop"},
	{"plain procedure", "::procLoop"},
	{"C method, public command", "::publicLoop"},
	{"C method, my", ns + "::myLoop"},
    };

    double empty = BestNanos(interp, "::emptyLoop", iterations);
    std::printf("Kestrum %s, Tcl %s, %ld iterations, best of 7, "
	    "empty loop (%.1f ns) subtracted\n", KESTRUM_PATCHLEVEL,
	    Tcl_GetVar(interp, "tcl_patchLevel", TCL_GLOBAL_ONLY), iterations,
	    empty);
    for (const Row &row : rows) {
	double cost = BestNanos(interp, row.loop, iterations) - empty;
	std::printf("%-32s %8.1f ns\n", row.label, cost);
    }

    Tcl_DeleteInterp(interp);
    Tcl_DecrRefCount(constantObj);
    return 0;
}

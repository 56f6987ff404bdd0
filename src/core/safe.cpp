/*
 * safe.cpp --
 *
 *	The entry point Tcl's [load] calls for a safe interpreter. Nothing the
 *	package adds reaches beyond the interpreter it is loaded into: every
 *	command it makes acts on that interpreter's own objects and namespaces,
 *	and every script it runs (method bodies, forwards, unknown handlers,
 *	definition scripts) is evaluated there with Tcl's ordinary command
 *	lookup, which never finds a hidden command. So a safe interpreter gets
 *	the whole package, set up exactly as a trusted one does.
 */

#include "kestrumInt.h"

/*
 * Kestrum_SafeInit --
 *	The package entry point for a safe interpreter, called by [load].
 *
 * Results:
 *	As Kestrum_Init.
 *
 * Side effects:
 *	As Kestrum_Init.
 */

extern "C" int
Kestrum_SafeInit(
    Tcl_Interp *interp)
{
    return Kestrum_Init(interp);
}

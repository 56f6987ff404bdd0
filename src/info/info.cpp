/*
 * info.cpp --
 *
 *	The introspection ensembles ::kestrum::InfoObject and
 *	::kestrum::InfoClass, reachable as [info object] and [info class].
 */

#include "kestrumInt.h"

void
InstallInfoEnsembles(
    Tcl_Interp *interp)
{
    (void) interp;
}

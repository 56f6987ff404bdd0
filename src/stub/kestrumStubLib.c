/*
 * kestrumStubLib.c --
 *
 *	The stub library that client extensions link statically: it finds the
 *	package's function tables through Tcl_PkgRequireEx and stores them for
 *	the USE_KESTRUM_STUBS macros of kestrum.h. It calls Tcl through the
 *	stub table of the interpreter it is handed, held in a pointer of its
 *	own rather than Tcl's stub library's, so it never depends on whether
 *	or how the client set up Tcl's stubs. Everything it defines is hidden,
 *	so each client has its own copy of the pointers.
 */

#ifndef USE_TCL_STUBS
#define USE_TCL_STUBS
#endif
#ifndef USE_KESTRUM_STUBS
#define USE_KESTRUM_STUBS
#endif

/* Every Tcl call below goes through this file's own table pointer. */
#define tclStubsPtr kestrumTclStubsPtr

#include "kestrum.h"

const KestrumPublicStubs *kestrumStubsPtr = NULL;
const KestrumInternalStubs *kestrumIntStubsPtr = NULL;
const TclStubs *kestrumTclStubsPtr = NULL;

/*
 * The leading fields of Tcl's interpreter record, up to the stub table that
 * every interpreter of a stub-enabled Tcl carries; Tcl's own stub library
 * reads the table the same way. tcl.h declares only the fields before it.
 */

typedef struct InterpHead {
    char *result;
    Tcl_FreeProc *freeProc;
    int errorLine;
    const TclStubs *stubTable;
} InterpHead;

/*
 * TakeTclStubs --
 *	Points kestrumTclStubsPtr at the interpreter's stub table.
 *
 * Results:
 *	1 on success; 0 when the interpreter has no stub table Tcl would
 *	recognise, with a static message set as Tcl's own stub library sets
 *	one (no function of Tcl can be called then).
 */

static int
TakeTclStubs(
    Tcl_Interp *interp)
{
    InterpHead *headPtr = (InterpHead *) interp;

    if (headPtr->stubTable == NULL
	    || headPtr->stubTable->magic != TCL_STUB_MAGIC) {
	headPtr->result = (char *) "Kestrum_InitStubs: the interpreter has no"
		" Tcl stub table";
	headPtr->freeProc = TCL_STATIC;
	return 0;
    }
    kestrumTclStubsPtr = headPtr->stubTable;
    return 1;
}

/*
 * CheckHeader --
 *	Compares one table's header with the layout this library was built
 *	for. A table with more functions than that is a later version of the
 *	package that appended to it, which a client built against this header
 *	can use.
 *
 * Results:
 *	1 if the table can be used, else 0 with a message in the interpreter
 *	result that names the table and what is wrong.
 */

static int
CheckHeader(
    Tcl_Interp *interp,
    const char *version,
    const char *tableName,
    const KestrumStubHeader *headerPtr)
{
    char buffer[TCL_INTEGER_SPACE + 4];

    if (headerPtr == NULL) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "package Kestrum ", version, " has no ",
		tableName, " function table", NULL);
	return 0;
    }
    if (headerPtr->magic != KESTRUM_STUB_MAGIC) {
	sprintf(buffer, "0x%08x", headerPtr->magic);
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "package Kestrum ", version, ": the ",
		tableName, " function table has the wrong magic number ",
		buffer, NULL);
	sprintf(buffer, "0x%08x", KESTRUM_STUB_MAGIC);
	Tcl_AppendResult(interp, " (expected ", buffer, ")", NULL);
	return 0;
    }
    if (headerPtr->epochWord < KESTRUM_STUB_SLOTS) {
	sprintf(buffer, "%u", headerPtr->epochWord);
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "package Kestrum ", version, ": the ",
		tableName, " function table is for ", buffer, NULL);
	sprintf(buffer, "%u", (unsigned) KESTRUM_STUB_SLOTS);
	Tcl_AppendResult(interp, " functions, this extension needs ", buffer,
		NULL);
	return 0;
    }
    return 1;
}

/*
 * Kestrum_InitStubs --
 *	Requires the package and takes its function tables for the stub
 *	macros. See kestrum.h.
 *
 * Results:
 *	The version provided, or NULL with a message in the interpreter.
 *
 * Side effects:
 *	Takes the interpreter's Tcl stub table; may load the package; on
 *	success sets kestrumStubsPtr and kestrumIntStubsPtr.
 */

const char *
Kestrum_InitStubs(
    Tcl_Interp *interp,
    const char *version,
    int exact)
{
    ClientData clientData = NULL;
    const char *actual;
    const KestrumStubTablePair *pairPtr;

    if (!TakeTclStubs(interp)) {
	return NULL;
    }
    actual = KestrumRequireVersion(interp, version, exact, &clientData);
    if (actual == NULL) {
	return NULL;
    }
    pairPtr = (const KestrumStubTablePair *) clientData;
    if (pairPtr == NULL) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "package Kestrum ", actual,
		" was provided without function tables"
		" (not by the Kestrum library)", NULL);
	return NULL;
    }
    if (!CheckHeader(interp, actual, "public",
		pairPtr->publicStubs ? &pairPtr->publicStubs->header : NULL)
	    || !CheckHeader(interp, actual, "internal",
		pairPtr->internalStubs ? &pairPtr->internalStubs->header
		: NULL)) {
	return NULL;
    }
    kestrumStubsPtr = pairPtr->publicStubs;
    kestrumIntStubsPtr = pairPtr->internalStubs;
    return actual;
}

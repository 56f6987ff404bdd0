/*
 * shared.cpp --
 *
 *	What the interpreters of every thread share. Everything else belongs to
 *	one interpreter and so to one thread. Shared are: Tcl's stub tables,
 *	which the first Kestrum_Init fills once under a lock; the counter that
 *	numbers objects process-wide, from which each interpreter takes a block
 *	of numbers at a time, so that creating objects in different threads
 *	writes no common cache line; and a few values found at start-up: the
 *	byte-code type, looked up once (procmethod.cpp), and Tcl's command
 *	boundary and where callbacks come from, which every thread finds equal
 *	and keeps in atomics (chain.cpp).
 */

#include "kestrumInt.h"
#include <mutex>

/*
 * InitTclStubsOnce --
 *	Tcl_InitStubs for Kestrum_Init. It stores Tcl's stub tables in globals
 *	that every call of the package reads, so only the first successful
 *	call makes it, under a lock; later interpreters, in whatever thread,
 *	are only checked for a Tcl of the version needed.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with Tcl's message in the interpreter.
 *
 * Side effects:
 *	The first time, fills Tcl's stub tables.
 */

int
InitTclStubsOnce(
    Tcl_Interp *interp)
{
    static std::mutex stubsMutex;
    static std::atomic<bool> stubsReady{false};

    if (!stubsReady.load(std::memory_order_acquire)) {
	std::lock_guard<std::mutex> guard(stubsMutex);

	if (!stubsReady.load(std::memory_order_relaxed)) {
	    if (Tcl_InitStubs(interp, "8.5", 0) == nullptr) {
		return TCL_ERROR;
	    }
	    stubsReady.store(true, std::memory_order_release);
	    return TCL_OK;
	}
    }
    return Tcl_PkgRequireEx(interp, "Tcl", "8.5", 0, nullptr) != nullptr
	    ? TCL_OK : TCL_ERROR;
}

/*
 * ReserveUniqueIds --
 *	Gives the Foundation the next block of process-wide object numbers.
 */

void
ReserveUniqueIds(
    Foundation *fPtr)
{
    static std::atomic<uint64_t> nextBlock{1};

    fPtr->nextUniqueId = nextBlock.fetch_add(UNIQUE_ID_BLOCK,
	    std::memory_order_relaxed);
    fPtr->uniqueIdLimit = fPtr->nextUniqueId + UNIQUE_ID_BLOCK;
}

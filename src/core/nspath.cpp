/*
 * nspath.cpp --
 *
 *	Keeps object creation from paying for every class. Each class's
 *	namespace has ::kestrum on its command path, so Tcl, when a command is
 *	made in ::kestrum (every object with an automatic name), walks every
 *	class namespace to invalidate its cached command lookups. A new command
 *	::kestrum::T can only change what a class namespace resolves T to
 *	where that namespace found T after ::kestrum on its path: its path
 *	ends there, so only a global ::T counts. The class namespaces' path
 *	entries are therefore kept together behind a sentinel entry in
 *	::kestrum's list of path users, and an automatically named command is
 *	made with the list cut at the sentinel unless ::T exists: Tcl then
 *	walks only the namespaces that put ::kestrum on their paths themselves.
 */

#include "kestrumInt.h"

/* Whether the sentinel is in ::kestrum's list: Tcl empties the list, and
 * clears each entry's target, as it tears ::kestrum down. */
static bool
SentinelInPlace(
    const Foundation *fPtr)
{
    return fPtr->sentinelLinked && fPtr->pathSentinel.nsPtr != nullptr;
}

/*
 * InstallPathSentinel --
 *	Puts the Foundation's sentinel entry into the list of path entries
 *	that point at ::kestrum.
 */

void
InstallPathSentinel(
    Foundation *fPtr)
{
    Namespace *nsPtr = reinterpret_cast<Namespace *>(fPtr->packageNs);
    NamespacePathEntry *sentinelPtr = &fPtr->pathSentinel;

    sentinelPtr->nsPtr = nsPtr;
    sentinelPtr->creatorNsPtr = nsPtr;
    sentinelPtr->prevPtr = nullptr;
    sentinelPtr->nextPtr = nsPtr->commandPathSourceList;
    if (sentinelPtr->nextPtr != nullptr) {
	sentinelPtr->nextPtr->prevPtr = sentinelPtr;
    }
    nsPtr->commandPathSourceList = sentinelPtr;
    fPtr->sentinelLinked = 1;
}

/*
 * RemovePathSentinel --
 *	Takes the sentinel out of ::kestrum's list, when ::kestrum is deleted
 *	or the interpreter goes; the entries behind it stay in the list. Once
 *	Tcl has emptied the list there is nothing to take out: the entries
 *	that still point at the sentinel only ever write to it.
 */

void
RemovePathSentinel(
    Foundation *fPtr)
{
    NamespacePathEntry *sentinelPtr = &fPtr->pathSentinel;

    if (!SentinelInPlace(fPtr)) {
	fPtr->sentinelLinked = 0;
	return;
    }
    fPtr->sentinelLinked = 0;
    if (sentinelPtr->prevPtr != nullptr) {
	sentinelPtr->prevPtr->nextPtr = sentinelPtr->nextPtr;
    } else {
	sentinelPtr->nsPtr->commandPathSourceList = sentinelPtr->nextPtr;
    }
    if (sentinelPtr->nextPtr != nullptr) {
	sentinelPtr->nextPtr->prevPtr = sentinelPtr->prevPtr;
    }
    sentinelPtr->prevPtr = sentinelPtr->nextPtr = nullptr;
}

/*
 * KeepClassPathBehindSentinel --
 *	Called once a class namespace's path has been set to end in
 *	::kestrum: moves that path's entry for ::kestrum, which Tcl put at the
 *	head of the list, to just behind the sentinel.
 */

void
KeepClassPathBehindSentinel(
    Foundation *fPtr,
    Tcl_Namespace *classNsPtr)
{
    Namespace *nsPtr = reinterpret_cast<Namespace *>(classNsPtr);
    Namespace *packagePtr = reinterpret_cast<Namespace *>(fPtr->packageNs);

    if (!SentinelInPlace(fPtr) || nsPtr->commandPathLength == 0) {
	return;
    }
    NamespacePathEntry *entryPtr =
	    &nsPtr->commandPathArray[nsPtr->commandPathLength - 1];

    if (entryPtr->nsPtr != packagePtr
	    || packagePtr->commandPathSourceList != entryPtr) {
	return;
    }
    NamespacePathEntry *sentinelPtr = &fPtr->pathSentinel;

    packagePtr->commandPathSourceList = entryPtr->nextPtr;
    entryPtr->nextPtr->prevPtr = nullptr;	/* The sentinel follows. */
    entryPtr->prevPtr = sentinelPtr;
    entryPtr->nextPtr = sentinelPtr->nextPtr;
    if (entryPtr->nextPtr != nullptr) {
	entryPtr->nextPtr->prevPtr = entryPtr;
    }
    sentinelPtr->nextPtr = entryPtr;
}

/*
 * CutClassPaths --
 *	Before a command named tail is made in ::kestrum: whether the class
 *	namespaces can be left out of Tcl's invalidation. Not when a command
 *	of that name is already there (replacing it runs its traces, which
 *	may change paths) or in the global namespace, nor when the
 *	interpreter has command resolvers of its own.
 *
 * Results:
 *	The entry before the cut (NULL when the sentinel heads the list) in
 *	*beforePtrPtr, and whether the list was cut; UncutClassPaths joins it
 *	again.
 */

bool
CutClassPaths(
    Foundation *fPtr,
    const char *tail,
    NamespacePathEntry **beforePtrPtr)
{
    Interp *iPtr = reinterpret_cast<Interp *>(fPtr->interp);
    Namespace *packagePtr = reinterpret_cast<Namespace *>(fPtr->packageNs);

    if (!SentinelInPlace(fPtr) || iPtr->resolverPtr != nullptr
	    || fPtr->pathSentinel.nextPtr == nullptr
	    || Tcl_FindHashEntry(&packagePtr->cmdTable, tail) != nullptr
	    || Tcl_FindHashEntry(&iPtr->globalNsPtr->cmdTable, tail)
		    != nullptr) {
	return false;
    }
    NamespacePathEntry *beforePtr = fPtr->pathSentinel.prevPtr;

    if (beforePtr != nullptr) {
	beforePtr->nextPtr = nullptr;
    } else {
	packagePtr->commandPathSourceList = nullptr;
    }
    *beforePtrPtr = beforePtr;
    return true;
}

void
UncutClassPaths(
    Foundation *fPtr,
    NamespacePathEntry *beforePtr)
{
    Namespace *packagePtr = reinterpret_cast<Namespace *>(fPtr->packageNs);

    if (beforePtr != nullptr) {
	beforePtr->nextPtr = &fPtr->pathSentinel;
    } else {
	packagePtr->commandPathSourceList = &fPtr->pathSentinel;
    }

    /* What Tcl does to a namespace others have on their paths. */
    packagePtr->cmdRefEpoch++;
}

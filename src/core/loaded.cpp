/*
 * loaded.cpp --
 *
 *	What a second Kestrum_Init finds in an interpreter that already has the
 *	package. The first one notes, under an association key of its own,
 *	which library file set the package up, its patch level and its stub
 *	table. A later one, from the same file or from another copy bundled
 *	elsewhere, never touches that system: it succeeds when the patch
 *	levels match and fails naming both files when they do not. Every
 *	version reads the note, so its layout never changes.
 */

#include "kestrumInt.h"
#include <dlfcn.h>

#define LIBRARY_KEY "tcl/dravik/library"

struct LoadedLibrary {		/* The same layout in every version. */
    char *patchLevel;		/* Owned; from Tcl_Alloc. */
    char *path;			/* The library file; owned; from Tcl_Alloc. */
    const void *stubs;		/* The stub tables that library provides
				 * the package with; static there. */
};

static char *
CopyString(
    const char *text)
{
    size_t length = strlen(text) + 1;
    char *copy = Tcl_Alloc(static_cast<unsigned>(length));

    memcpy(copy, text, length);
    return copy;
}

static void
FreeLoadedLibrary(
    ClientData clientData,
    Tcl_Interp *)
{
    LoadedLibrary *libPtr = static_cast<LoadedLibrary *>(clientData);

    Tcl_Free(libPtr->patchLevel);
    Tcl_Free(libPtr->path);
    Tcl_Free(reinterpret_cast<char *>(libPtr));
}

/* The file this code was loaded from, or a description when unknown. */
static const char *
OwnLibraryPath()
{
    Dl_info info;

    if (dladdr(reinterpret_cast<void *>(&Kestrum_Init), &info) != 0
	    && info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
	return info.dli_fname;
    }
    return "an unknown file";
}

/*
 * NoteLoadedLibrary --
 *	Records that this library has set the package up in the interpreter.
 */

void
NoteLoadedLibrary(
    Tcl_Interp *interp,
    const void *stubs)
{
    LoadedLibrary *libPtr = reinterpret_cast<LoadedLibrary *>(
	    Tcl_Alloc(sizeof(LoadedLibrary)));

    libPtr->patchLevel = CopyString(KESTRUM_PATCHLEVEL);
    libPtr->path = CopyString(OwnLibraryPath());
    libPtr->stubs = stubs;
    Tcl_SetAssocData(interp, LIBRARY_KEY, FreeLoadedLibrary, libPtr);
}

/*
 * CheckEarlierLoad --
 *	Whether the interpreter already has the package, set up by this
 *	library or by another copy of it.
 *
 * Results:
 *	NOT_LOADED_YET when it has not. Otherwise TCL_OK when the patch levels
 *	match, with the stub tables of the library that set it up in *stubsPtr;
 *	or TCL_ERROR with a message naming both files.
 */

int
CheckEarlierLoad(
    Tcl_Interp *interp,
    const void **stubsPtr)
{
    LoadedLibrary *libPtr = static_cast<LoadedLibrary *>(
	    Tcl_GetAssocData(interp, LIBRARY_KEY, nullptr));
    const char *earlierLevel = "of another version";
    const char *earlierPath = "an unknown file";

    if (libPtr == nullptr) {
	if (Tcl_GetAssocData(interp, FOUNDATION_KEY, nullptr) == nullptr) {
	    return NOT_LOADED_YET;
	}
    } else if (strcmp(libPtr->patchLevel, KESTRUM_PATCHLEVEL) == 0) {
	*stubsPtr = libPtr->stubs;
	return TCL_OK;
    } else {
	earlierLevel = libPtr->patchLevel;
	earlierPath = libPtr->path;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot load Kestrum "
	    KESTRUM_PATCHLEVEL " from \"%s\": Kestrum %s from \"%s\" is already "
	    "loaded in this interpreter", OwnLibraryPath(), earlierLevel,
	    earlierPath));
    Tcl_SetErrorCode(interp, "KESTRUM", "LOAD", "CONFLICT", NULL);
    return TCL_ERROR;
}

/*
 * stubs.cpp --
 *
 *	The two function tables handed to Tcl with the package, so client
 *	extensions can reach the programming interface through the package's
 *	client data instead of linking against the library. Both are filled
 *	from the list in kestrumDecls.h, which also lays out their fields.
 */

#include "kestrumInt.h"

#define KESTRUM_TABLE_SLOT(result, name, field, params) .field = name,
#define KESTRUM_NO_SLOT(result, name, field, params)

static const KestrumPublicStubs publicStubTable = {
    .header = {KESTRUM_STUB_MAGIC, 0, KESTRUM_STUB_SLOTS, 0},
#define KESTRUM_PUBLIC_FUNCTION KESTRUM_TABLE_SLOT
#define KESTRUM_INTERNAL_FUNCTION KESTRUM_NO_SLOT
#include "kestrumDecls.h"
#undef KESTRUM_PUBLIC_FUNCTION
#undef KESTRUM_INTERNAL_FUNCTION
};

static const KestrumInternalStubs internalStubTable = {
    .header = {KESTRUM_STUB_MAGIC, 0, KESTRUM_STUB_SLOTS, 0},
#define KESTRUM_PUBLIC_FUNCTION KESTRUM_NO_SLOT
#define KESTRUM_INTERNAL_FUNCTION KESTRUM_TABLE_SLOT
#include "kestrumDecls.h"
#undef KESTRUM_PUBLIC_FUNCTION
#undef KESTRUM_INTERNAL_FUNCTION
};

const KestrumStubTablePair stubTablePair = {
    &publicStubTable, &internalStubTable
};

/*
 * kestrumStubGuard.c --
 *
 *	A member of the stub library that only a mistaken client pulls in: one
 *	compiled without USE_KESTRUM_STUBS, so that it names the interface's
 *	functions instead of calling them through the function tables, and
 *	linked with the stub library, which has no such functions. The linker
 *	takes this member to define those names, and every definition refers
 *	to a symbol that exists nowhere and is hidden, which the linker refuses
 *	even in a shared module: the link fails and names the mistake, instead
 *	of the module failing to load later with an undefined Tcl_... symbol.
 *	A client compiled with USE_KESTRUM_STUBS never refers to these names.
 */

#include "kestrum.h"

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define KESTRUM_GUARD_ATTRS __attribute__((noreturn, visibility("hidden")))
#else
#define KESTRUM_GUARD_ATTRS
#endif

extern KESTRUM_GUARD_ATTRS void
Kestrum_extension_compiled_without_USE_KESTRUM_STUBS_links_the_stub_library(
    void);

#define KESTRUM_GUARD_FUNCTION(result, name, field, params) \
	result name params \
	{ \
	    Kestrum_extension_compiled_without_USE_KESTRUM_STUBS_links_the_stub_library(); \
	}
#define KESTRUM_PUBLIC_FUNCTION KESTRUM_GUARD_FUNCTION
#define KESTRUM_INTERNAL_FUNCTION KESTRUM_GUARD_FUNCTION
#include "kestrumDecls.h"

/*
 * stubs.cpp --
 *
 *	The two function tables handed to Tcl with the package, so client
 *	extensions can reach the programming interface through the package's
 *	client data instead of linking against the library.
 */

#include "kestrumInt.h"

static const KestrumPublicStubs publicStubTable = {
    {KESTRUM_STUB_MAGIC, 0, 31, 0},
    Tcl_CopyObjectInstance,
    Tcl_GetClassAsObject,
    Tcl_GetObjectAsClass,
    Tcl_GetObjectCommand,
    Tcl_GetObjectFromObj,
    Tcl_GetObjectNamespace,
    Tcl_MethodDeclarerClass,
    Tcl_MethodDeclarerObject,
    Tcl_MethodIsPublic,
    Tcl_MethodIsType,
    Tcl_MethodName,
    Tcl_NewMethod,
    Tcl_NewClassMethod,
    Tcl_NewObjectInstance,
    Tcl_ObjectDeleted,
    Tcl_ObjectContextIsFiltering,
    Tcl_ObjectContextMethod,
    Tcl_ObjectContextObject,
    Tcl_ObjectContextSkippedArgs,
    Tcl_ClassGetMetadata,
    Tcl_ClassSetMetadata,
    Tcl_ObjectGetMetadata,
    Tcl_ObjectSetMetadata,
    Tcl_ObjectContextInvokeNext,
};

static const KestrumInternalStubs internalStubTable = {
    {KESTRUM_STUB_MAGIC, 0, 31, 0},
    KestrumGetDefineCmdContext,
    KestrumMakeProcObjectMethod,
    KestrumMakeProcClassMethod,
    KestrumNewProcMethod,
    KestrumNewProcClassMethod,
    KestrumObjectCmdCore,
    KestrumIsReachable,
};

const KestrumStubTablePair stubTablePair = {
    &publicStubTable, &internalStubTable
};

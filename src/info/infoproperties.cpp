/*
 * infoproperties.cpp --
 *
 *	What the info object and info class property subcommands share:
 *	reading a property set back as names or as one declaration's options.
 */

#include "infoInt.h"

Tcl_Obj *
NewPropertyNameList(
    PropertySet *setPtr)
{
    Tcl_Obj *listObj = Tcl_NewObj();

    for (int i = 0; i < PropertyCount(setPtr); i++) {
	Tcl_ListObjAppendElement(nullptr, listObj,
		PropertyName(PropertyAt(setPtr, i)));
    }
    return listObj;
}

/*
 * SetPropertyInfoResult --
 *	The options of the property named by nameObj (with or without its
 *	leading "-") as the result.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the set has no such property.
 */

int
SetPropertyInfoResult(
    Tcl_Interp *interp,
    PropertySet *setPtr,
    const char *kind,
    Tcl_Obj *holderWord,
    Tcl_Obj *nameObj)
{
    const char *name = TclGetString(nameObj);
    Property *propPtr = FindProperty(setPtr, name[0] == '-' ? name + 1 : name);

    if (propPtr == nullptr) {
	Tcl_AppendResult(interp, kind, " \"", TclGetString(holderWord),
		"\" has no property \"", name, "\"", NULL);
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, NewPropertyInfo(interp, propPtr));
    return TCL_OK;
}

/*
 * infoInt.h --
 *
 *	What the two introspection ensembles share: their command tables and
 *	the helpers that read method records back as Tcl values. Every helper
 *	only reads records and runs no script.
 */

#ifndef KESTRUM_INFO_INT_H_INCLUDED
#define KESTRUM_INFO_INT_H_INCLUDED

#include "kestrumInt.h"

/*
 * One subcommand of an ensemble: the command is created under its fully
 * qualified name with null client data. A table ends with a null row.
 */

struct InfoCommandRow {
    const char *name;		/* Fully qualified command name; the
				 * namespace part names the ensemble. */
    Tcl_ObjCmdProc *proc;	/* The subcommand. */
};

extern const InfoCommandRow infoObjectCommands[];	/* infoobject.cpp */

/* Properties (infoproperties.cpp): the sorted names of a set, and one
 * declaration of a set as the result or "<kind> \"<name>\" has no property
 * ..." for the holder named by word 1. */
Tcl_Obj *NewPropertyNameList(PropertySet *setPtr);
int SetPropertyInfoResult(Tcl_Interp *interp, PropertySet *setPtr,
	const char *kind, Tcl_Obj *holderWord, Tcl_Obj *nameObj);
extern const InfoCommandRow infoClassCommands[];	/* infoclass.cpp */

/* Subcommands of info class about a class as a whole (infoclasslevel.cpp). */
Tcl_ObjCmdProc InfoClassAbstractCmd;
Tcl_ObjCmdProc InfoClassCommonsCmd;
Tcl_ObjCmdProc InfoClassSingletonCmd;
Tcl_ObjCmdProc InfoClassTypemethodsCmd;

/*
 * Visibility masks of the method listings: a method is listed when it has
 * a type and its flags ANDed with the mask equal the mask.
 */

constexpr int MASK_EXPORTED = METHOD_PUBLIC;
constexpr int MASK_ANY = 0;
constexpr int MASK_LOCAL_PRIVATE = METHOD_LOCAL_PRIVATE;
constexpr int MASK_PRIVATE = METHOD_PRIVATE;	/* Private methods only;
					 * other masks but MASK_ANY leave
					 * them out. */

/* The masks double as request flags of ListMethodNames. */
static_assert(MASK_EXPORTED == LIST_PUBLIC_ONLY, "exported mask");
static_assert(MASK_LOCAL_PRIVATE == LIST_LOCAL_PRIVATE, "local-private mask");

/* The optional glob pattern of word 2, or NULL when there is none. */
static inline const char *
PatternArg(
    int objc,
    Tcl_Obj *const objv[])
{
    return (objc == 3) ? TclGetString(objv[2]) : nullptr;
}

Object *GetInfoObject(Tcl_Interp *interp, Tcl_Obj *wordObj);
Class *GetClassArgs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
	int minWords, int maxWords, const char *usage);	/* infoclass.cpp */
Tcl_ObjCmdProc InfoObjectCallCmd;	/* infocall.cpp */
Tcl_ObjCmdProc InfoClassCallCmd;
Object *GetInfoObjectArgs(Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[], int minWords, int maxWords, const char *usage);
void AppendMethodNames(Tcl_Interp *interp, Tcl_HashTable *tablePtr,
	int mask);
int GetScopeArg(Tcl_Interp *interp, Tcl_Obj *wordObj);
				/* The word after -scope: "private", or
				 * TCL_ERROR with the index error. */
Tcl_Obj *NewVariableListIn(Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[], Tcl_Obj *declaredObj, Tcl_Obj *privateObj);
				/* The declared variables that the words
				 * after the holder's name ask for (none,
				 * -private or -scope private), or NULL with
				 * an error; no reference held. */
Method *FindOwnMethod(Tcl_Interp *interp, Tcl_HashTable *tablePtr,
	Tcl_Obj *nameObj);
Proc *GetDefinedProc(Tcl_Interp *interp, Method *mPtr);
Tcl_Obj *NewArgumentList(Proc *procPtr);
Tcl_Obj *NewBodyCopy(Proc *procPtr);
int AppendDefinition(Tcl_Interp *interp, Method *mPtr);
int SetForwardResult(Tcl_Interp *interp, Method *mPtr);
void AppendObjectName(Tcl_Interp *interp, Object *oPtr,
	const char *pattern);
void AppendClassNames(Tcl_Interp *interp, Class *const *list, int num,
	const char *pattern);
void AppendFilterNames(Tcl_Interp *interp,
	const CountedArray<Tcl_Obj *> &filters);

#endif /* KESTRUM_INFO_INT_H_INCLUDED */

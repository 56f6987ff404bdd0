/*
 * propertyInt.h --
 *
 *	The property records, shared by the definition of properties and the
 *	methods that read and set them (configure, cget, creation).
 */

#ifndef KESTRUM_PROPERTY_INT_H_INCLUDED
#define KESTRUM_PROPERTY_INT_H_INCLUDED

#include "kestrumInt.h"

constexpr int PROP_READONLY = 0x1;	/* Settable only during creation. */
constexpr int PROP_REQUIRED = 0x2;	/* Must have a value once made. */
constexpr int PROP_HAS_DEFAULT = 0x4;	/* Set flag only: some member has a
					 * default. */

enum class PropertyType : int {
    NONE,			/* Any value. */
    STRING_CLASS,		/* A class of [string is], strictly. */
    OBJECT,			/* The name of an existing object. */
    CLASS			/* An instance of a class or a subclass. */
};

/*
 * One declaration. Never changed once made, so a reader that holds it
 * while scripts run sees the declaration it started with.
 *
 * Invariants: refCount > 0; optionObj is "-" followed by nameObj.
 */

struct Property {
    int refCount;		/* Holds: declaration lists, property sets
				 * and running configure calls. */
    int flags;			/* PROP_READONLY, PROP_REQUIRED. */
    PropertyType typeKind;	/* How typeObj is checked. */
    Object *declarer;		/* The class object or object that declared
				 * it; pinned, so it stays readable. */
    Tcl_Obj *nameObj;		/* The plain name, which is also the
				 * variable's; one reference. */
    Tcl_Obj *optionObj;		/* "-name"; one reference. */
    Tcl_Obj *defaultObj;	/* The -default value, or NULL. */
    Tcl_Obj *typeObj;		/* The -type word (a class name fully
				 * qualified), or NULL. */
    Tcl_Obj *checkObj;		/* The -check method name, or NULL. */
};

/*
 * The properties an object has, sorted by name, with no two of a name.
 * Kept by a class for its plain instances and by an object with mixins or
 * properties of its own; valid while the epochs it carries are current.
 */

struct PropertySet {
    int epoch;			/* Foundation epoch it was made at. */
    int objectEpoch;		/* The object's epoch (0 in a class's). */
    int flags;			/* PROP_REQUIRED, PROP_HAS_DEFAULT: whether
				 * any member has it. */
    CountedArray<Property *> sorted;	/* One hold each. */
};

void HoldProperty(Property *propPtr);
void ReleaseProperty(Property *propPtr);	/* Frees with the last hold. */
int CheckPropertyType(Tcl_Interp *interp, const Property *propPtr,
	Tcl_Obj *valueObj);	/* TCL_ERROR with "expected TYPE but got
				 * ..." when the value fails -type. */

int StartPropertyValue(Tcl_Interp *interp, Object *oPtr,
	const Property *propPtr);	/* Stores the default, if any, when
					 * the variable has no value. */

#endif /* KESTRUM_PROPERTY_INT_H_INCLUDED */

/*
 * cachesweep_test.cpp --
 *
 *	Chain caches under method-name churn: names defined, called once and
 *	removed leave the object's caches and its class's table of shared
 *	chains no bigger than a sweep allows, whichever cache the calls use.
 */

#include "fixture.h"

namespace {

class CacheSweep : public LoadedInterp {
protected:
    Object *Named(const char *name) {
	Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
	Tcl_IncrRefCount(nameObj);
	Object *oPtr = ToObject(Tcl_GetObjectFromObj(interp, nameObj));
	Tcl_DecrRefCount(nameObj);
	return oPtr;
    }
    static int Size(const Tcl_HashTable *tablePtr) {
	return tablePtr == nullptr ? 0 : tablePtr->numEntries;
    }
};

TEST_F(CacheSweep, ChurnedNamesLeaveBoundedCaches)
{
    Eval("::kestrum::class create C {method viaMy {n} {my $n}}\n"
	    "C create c; ::kestrum::object create o\n"
	    "for {set i 0} {$i < 5000} {incr i} {\n"
	    "  ::kestrum::define C method m$i {} [list return $i]\n"
	    "  if {[c m$i] != $i || [c viaMy m$i] != $i} {error wrong}\n"
	    "  ::kestrum::define C method m$i {} {}\n"
	    "  ::kestrum::define o self.method q$i {} [list return $i]\n"
	    "  if {[o q$i] != $i} {error wrong}\n"
	    "  ::kestrum::define o self.method q$i {} {}\n"
	    "}");
    Object *cPtr = Named("::c");
    Object *oPtr = Named("::o");
    Class *clsPtr = Named("::C")->classPtr;
    ASSERT_NE(cPtr, nullptr);
    ASSERT_NE(oPtr, nullptr);
    EXPECT_LE(Size(cPtr->publicChainCache), 128);
    EXPECT_LE(Size(cPtr->privateChainCache), 128);
    EXPECT_LE(Size(oPtr->publicChainCache), 128);
    EXPECT_LE(Size(clsPtr->instanceChains[0]) + Size(clsPtr->instanceChains[1]),
	    256);
    EXPECT_GT(cPtr->cacheSweeps, 0u);
}

} // namespace

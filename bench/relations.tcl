# relations.tcl --
#
#	Cost of editing a relation list in place beside replacing it whole:
#	for each list (superclasses, mixins, filters, declared variables) of
#	lengths 1, 8 and 64, a one-item -append of the item already last (so
#	the list keeps its length) against a -set of the same whole list.
#	Each case runs in a compiled loop inside a procedure, the cases take
#	turns, the best of seven runs is kept, and the ratio append/set is
#	printed. Run with the built package on the search path:
#	    TCLLIBPATH=build tclsh8.6 bench/relations.tcl ?iterations?

package require Kestrum

namespace eval bench {
    variable iterations [expr {$argc > 0 ? [lindex $argv 0] : 2000}]
    variable runs 7

    # Microseconds per iteration of a script, best of $runs; the scripts
    # take turns within every run.
    proc bestCosts {scripts} {
	variable iterations
	variable runs
	set best [lrepeat [llength $scripts] Inf]
	set k 0
	foreach script $scripts {
	    proc ::bench::loop$k {n} [list for {set i 0} {$i < $n} {incr i} $script]
	    ::bench::loop$k 10
	    incr k
	}
	for {set r 0} {$r < $runs} {incr r} {
	    for {set k 0} {$k < [llength $scripts]} {incr k} {
		set t0 [clock microseconds]
		::bench::loop$k $iterations
		set t [expr {double([clock microseconds] - $t0) / $iterations}]
		lset best $k [expr {min([lindex $best $k], $t)}]
	    }
	}
	return $best
    }

    # The items of a list of length n for one kind: class names for the
    # class lists, plain names for the others.
    proc items {kind n} {
	set names {}
	for {set i 1} {$i <= $n} {incr i} {
	    set name ::bench::$kind$i
	    if {$kind in {superclass mixin}} {
		if {[info commands $name] eq ""} {
		    ::kestrum::class create $name
		}
	    } else {
		set name $kind$i
	    }
	    lappend names $name
	}
	return $names
    }
}

puts [format "%-12s %6s %12s %12s %7s" list length "-append us" "-set us" ratio]
foreach kind {superclass mixin filter variable} {
    foreach n {1 8 64} {
	set names [bench::items $kind $n]
	set cls ::bench::Target$kind$n
	::kestrum::class create $cls
	::kestrum::define $cls $kind {*}$names
	lassign [bench::bestCosts [list \
	    [list ::kestrum::define $cls $kind -append [lindex $names end]] \
	    [list ::kestrum::define $cls $kind -set {*}$names]]] append set
	puts [format "%-12s %6d %12.2f %12.2f %7.2f" $kind $n $append $set \
		[expr {$append / $set}]]
    }
}

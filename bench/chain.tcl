# chain.tcl --
#
#	Cost of a call that steps down a three-level chain with [next] at each
#	level, next to the same work done by three nested plain procedures, in
#	one process: each case runs in a compiled loop inside a procedure, the
#	cases take turns, the best of seven runs is kept, the empty loop is
#	subtracted, and the ratio chain/procs is printed. Run with the built
#	package on the search path:
#	    TCLLIBPATH=build tclsh8.6 bench/chain.tcl ?iterations?

package require Kestrum

namespace eval bench {
    variable iterations [expr {$argc > 0 ? [lindex $argv 0] : 500000}]
    variable runs 7

    # Makes ::bench::$name a procedure that runs $body in a compiled loop.
    proc makeLoop {name body} {
	proc ::bench::$name {n} [list for {set i 0} {$i < $n} {incr i} $body]
	::bench::$name 1000
    }

    # Nanoseconds per iteration of each named loop, best of $runs. The
    # loops take turns within every run, so a change in the machine's load
    # reaches all of them alike.
    proc bestCosts {names} {
	variable iterations
	variable runs
	set best [lrepeat [llength $names] Inf]
	for {set r 0} {$r < $runs} {incr r} {
	    set k 0
	    foreach name $names {
		set t0 [clock microseconds]
		::bench::$name $iterations
		set t [expr {([clock microseconds] - $t0) * 1000.0 / $iterations}]
		lset best $k [expr {min([lindex $best $k], $t)}]
		incr k
	    }
	}
	return $best
    }
}

# Three levels, each passing its argument on and adding to the result.
::kestrum::class create Base {method m {x} {return $x}}
::kestrum::class create Middle {
    superclass Base
    method m {x} {expr {[next $x] + 1}}
}
::kestrum::class create Leaf {
    superclass Middle
    method m {x} {expr {[next $x] + 1}}
}
Leaf create ::chained

proc ::base {x} {return $x}
proc ::middle {x} {expr {[::base $x] + 1}}
proc ::leaf {x} {expr {[::middle $x] + 1}}

if {[::chained m 1] != [::leaf 1]} {
    error "the chain and the procedures disagree"
}

puts "Kestrum [package provide Kestrum], Tcl [info patchlevel],\
	$bench::iterations iterations, best of $bench::runs"
bench::makeLoop empty {}
bench::makeLoop procs {::leaf 1}
bench::makeLoop chain {::chained m 1}
lassign [bench::bestCosts {empty procs chain}] empty procs chain
set procs [expr {$procs - $empty}]
set chain [expr {$chain - $empty}]
puts [format "%-44s %8.1f ns" "three nested procs" $procs]
puts [format "%-44s %8.1f ns" "three-level chain with next at each level" $chain]
puts [format "%-44s %8.2f" "ratio chain/procs" [expr {$chain / $procs}]]

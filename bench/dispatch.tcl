# dispatch.tcl --
#
#	Cost of a warm call, in nanoseconds: each case runs in a compiled loop
#	inside a procedure, the best of seven runs is kept, and the cost of the
#	empty loop is subtracted. Run with the built package on the search path:
#	    TCLLIBPATH=build tclsh8.6 bench/dispatch.tcl ?iterations?

package require Kestrum

namespace eval bench {
    variable iterations [expr {$argc > 0 ? [lindex $argv 0] : 1000000}]
    variable runs 7

    # Nanoseconds per iteration of a loop whose body is $body, best of $runs.
    # The body runs in a procedure, so it is compiled as it would be in a
    # method or any other procedure body.
    proc loopCost {setup body} {
	variable iterations
	variable runs
	proc ::bench::loop {n} [string cat $setup \n [list for {set i 0} \
		{$i < $n} {incr i} $body]]
	::bench::loop 1000
	set best Inf
	for {set r 0} {$r < $runs} {incr r} {
	    set t0 [clock microseconds]
	    ::bench::loop $iterations
	    set t [expr {([clock microseconds] - $t0) * 1000.0 / $iterations}]
	    if {$t < $best} {
		set best $t
	    }
	}
	return $best
    }

    # One row of the report: the cost of $body above the empty loop.
    proc report {label setup body} {
	variable empty
	set cost [expr {[loopCost $setup $body] - $empty}]
	puts [format "%-40s %8.1f ns" $label $cost]
    }

    variable empty [loopCost {} {}]
}

proc ::constant {} {return 1}

puts "Kestrum [package provide Kestrum], Tcl [info patchlevel],\
	$bench::iterations iterations, best of $bench::runs"
bench::report "plain proc call" {} {::constant}
bench::report "plain command call (C, not compiled)" {} {::tcl::mathfunc::abs 1}

# ---- Method calls ----------------------------------------------------------
# Warm calls of a method whose body is the plain procedure's, with the object
# set up in the loop procedure before the loop starts.

::kestrum::class create Counter {
    method get {} {return 1}
    method viaMy {n} {
	for {set i 0} {$i < $n} {incr i} {my get}
    }
}
Counter create counter
set proc [bench::loopCost {} {::constant}]
set public [bench::loopCost {set o ::counter} {$o get}]
bench::report "public method call" {set o ::counter} {$o get}

# [my] runs inside a method body: time a loop there the same way.
set best Inf
::counter viaMy 1000
for {set r 0} {$r < $bench::runs} {incr r} {
    set t0 [clock microseconds]
    ::counter viaMy $bench::iterations
    set t [expr {([clock microseconds] - $t0) * 1000.0 / $bench::iterations}]
    set best [expr {min($best, $t)}]
}
set my [expr {$best - $bench::empty}]
puts [format "%-40s %8.1f ns" "my method call" $my]
puts [format "%-40s %8.2f" "ratio public method/proc" \
	[expr {($public - $bench::empty) / ($proc - $bench::empty)}]]
puts [format "%-40s %8.2f" "ratio my method/proc" \
	[expr {$my / ($proc - $bench::empty)}]]

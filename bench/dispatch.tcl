# dispatch.tcl --
#
#	Cost of a warm call, in nanoseconds, beside a plain procedure call in
#	the same process: each case runs in a compiled loop inside a procedure
#	(or, for my, inside a method), the cases take turns within every run so
#	that a change in the machine's load reaches all of them alike, the best
#	of seven runs is kept, and the cost of the empty loop is subtracted.
#	Run with the built package on the search path:
#	    TCLLIBPATH=build tclsh8.6 bench/dispatch.tcl ?iterations?

package require Kestrum

namespace eval bench {
    variable iterations [expr {$argc > 0 ? [lindex $argv 0] : 1000000}]
    variable runs 7

    # Makes ::bench::loop.$name a procedure that runs $body in a compiled loop
    # after $setup, so the body is compiled as it would be in a method or
    # any other procedure body.
    proc makeLoop {name setup body} {
	proc ::bench::loop.$name {n} [string cat $setup \n \
		[list for {set i 0} {$i < $n} {incr i} $body]]
    }

    # Nanoseconds per iteration of each command prefix (called with the
    # iteration count), best of $runs, the prefixes taking turns.
    proc bestCosts {prefixes} {
	variable iterations
	variable runs
	foreach prefix $prefixes {
	    {*}$prefix 1000
	}
	set best [lrepeat [llength $prefixes] Inf]
	for {set r 0} {$r < $runs} {incr r} {
	    set k 0
	    foreach prefix $prefixes {
		set t0 [clock microseconds]
		{*}$prefix $iterations
		set t [expr {([clock microseconds] - $t0) * 1000.0 / $iterations}]
		lset best $k [expr {min([lindex $best $k], $t)}]
		incr k
	    }
	}
	return $best
    }
}

proc ::constant {} {return 1}

# Warm calls of a method whose body is the plain procedure's, with the object
# set up in the loop procedure before the loop starts; [my] runs inside a
# method body, in the same loop.
::kestrum::class create Counter {
    method get {} {return 1}
    method viaMy {n} {
	for {set i 0} {$i < $n} {incr i} {my get}
    }
}
Counter create counter

bench::makeLoop empty {} {}
bench::makeLoop proc {} {::constant}
bench::makeLoop command {} {::tcl::mathfunc::abs 1}
bench::makeLoop public {set o ::counter} {$o get}
lassign [bench::bestCosts {
    ::bench::loop.empty ::bench::loop.proc ::bench::loop.command
    ::bench::loop.public {::counter viaMy}
}] empty proc command public my
foreach var {proc command public my} {
    set $var [expr {[set $var] - $empty}]
}

puts "Kestrum [package provide Kestrum], Tcl [info patchlevel],\
	$bench::iterations iterations, best of $bench::runs, cases in turn"
puts [format "%-40s %8.1f ns" "plain proc call" $proc]
puts [format "%-40s %8.1f ns" "plain command call (C, not compiled)" $command]
puts [format "%-40s %8.1f ns" "public method call" $public]
puts [format "%-40s %8.1f ns" "my method call" $my]
puts [format "%-40s %8.2f" "ratio public method/proc" [expr {$public / $proc}]]
puts [format "%-40s %8.2f" "ratio my method/proc" [expr {$my / $proc}]]

# threads.tcl --
#
#	How throughput grows with threads: warm method calls and object
#	create+destroy per second (of a class without and with a destructor)
#	with 1, 2, 4 and 8 threads at once, each
#	thread with its own interpreter, package and objects, beside plain Tcl
#	making and deleting a namespace with a procedure and a variable. For
#	each count, every thread runs the same compiled loop after a common
#	start signal; throughput is all threads' operations over the time from
#	the first start to the last finish, best of five rounds. The ratio is
#	the throughput of N threads over N times that of one: 1.0 is perfect
#	scaling, reached only with N free cores (the core count is printed).
#	Prints figures and fails nothing. Run with the built package on the
#	search path (a release build for figures that mean something):
#	    TCLLIBPATH=build tclsh8.6 bench/threads.tcl ?-iterations N?
#		?-threads {1 2 4 8}? ?-cases {calls lifecycle destructor tcl}?

package require Thread

set options [dict merge {-iterations 200000 -threads {1 2 4 8}
    -cases {calls lifecycle destructor tcl} -rounds 5} $argv]

# Each case: the set-up run once in a thread, and the body of the timed
# loop (run with $n iterations inside a procedure, so it is compiled). Both
# Kestrum cases use the class of bench/lifecycle.tcl.
set pointClass {
    package require Kestrum
    ::kestrum::class create Pt {
	constructor {} {variable x 1}
	method get {} {return 1}
    }
}
set cases [dict create \
    calls [dict create setup [string cat $pointClass {set ::o [Pt new]}] \
	body {$o get} prelude {set o $::o} scale 1] \
    lifecycle [dict create setup $pointClass \
	body {[Pt new] destroy} prelude {} scale 10] \
    destructor [dict create setup [string cat $pointClass \
	    {::kestrum::define Pt destructor {set x 0}}] \
	body {[Pt new] destroy} prelude {} scale 10] \
    tcl [dict create setup {} body {
	    namespace eval ::ns {variable x 1; proc get {} {return 1}}
	    namespace delete ::ns
	} prelude {} scale 10]]

# A thread that has run the set-up of a case and holds ::run, which runs
# the loop $n times and returns its start and end in microseconds.
proc makeWorker {case} {
    global cases env
    set tid [thread::create]
    if {[info exists env(TCLLIBPATH)]} {
	thread::send $tid [list set ::auto_path \
		[concat $env(TCLLIBPATH) $::auto_path]]
    }
    thread::send $tid [dict get $cases $case setup]
    thread::send $tid [list proc ::run {n} [string cat \
	    [dict get $cases $case prelude] \n \
	    {set t0 [clock microseconds]} \n \
	    [list for {set i 0} {$i < $n} {incr i} [dict get $cases $case body]] \n \
	    {list $t0 [clock microseconds]}]]
    return $tid
}

# Operations per second of $count threads running the case at once.
proc throughput {case count n rounds} {
    set workers {}
    for {set k 0} {$k < $count} {incr k} {
	lappend workers [makeWorker $case]
    }
    foreach tid $workers {
	thread::send $tid [list ::run [expr {$n / 10}]]
    }
    set best 0
    for {set r 0} {$r < $rounds} {incr r} {
	array unset ::done
	foreach tid $workers {
	    thread::send -async $tid [list ::run $n] ::done($tid)
	}
	foreach tid $workers {
	    if {![info exists ::done($tid)]} {
		vwait ::done($tid)
	    }
	}
	set first Inf
	set last 0
	foreach tid $workers {
	    lassign $::done($tid) t0 t1
	    set first [expr {min($first, $t0)}]
	    set last [expr {max($last, $t1)}]
	}
	set rate [expr {$count * $n * 1e6 / ($last - $first)}]
	set best [expr {max($best, $rate)}]
    }
    foreach tid $workers {
	thread::release $tid
    }
    return $best
}

proc cores {} {
    if {![catch {exec nproc} n]} {
	return $n
    }
    return unknown
}

puts "cores available: [cores]"
puts [format "%-10s %7s %14s %7s" case threads ops/s ratio]
foreach case [dict get $options -cases] {
    set n [expr {[dict get $options -iterations] / [dict get $cases $case scale]}]
    set one {}
    foreach count [dict get $options -threads] {
	set rate [throughput $case $count $n [dict get $options -rounds]]
	if {$one eq ""} {
	    set one [expr {$rate / $count}]
	}
	puts [format "%-10s %7d %14.0f %7.2f" $case $count $rate \
		[expr {$rate / ($count * $one)}]]
    }
}

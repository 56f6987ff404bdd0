# relations.tcl --
#
#	Cost of editing a relation list in place beside replacing it whole,
#	for each list (superclasses, mixins, filters, declared variables) of
#	lengths 1, 8 and 64, in two pairs of rows:
#	    again  a one-item -append of the item already last (the list keeps
#		   its length and its order) against a -set of the same list;
#	    add    a -set of all but the last item followed by a one-item
#		   -append of the last, against the same -set followed by a
#		   -set of the whole list. (A superclass list is never empty,
#		   so it has no add row of length 1.)
#	Each case runs in a compiled loop inside a procedure and the ratio
#	edit/whole is printed. By default times are measured: the cases take
#	turns and the best of seven runs is kept. With --instructions each
#	case runs in processes of its own under callgrind instead, one making
#	the iterations and one making none, and the difference is counted;
#	that needs valgrind. Run with the built package on the search path:
#	    TCLLIBPATH=build tclsh8.6 bench/relations.tcl ?--instructions? ?N?

namespace eval bench {
    variable kinds {superclass mixin filter variable}
    variable lengths {1 8 64}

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

    # The loop bodies of one row, {edit whole}, on a class made for it.
    proc row {kind n pair} {
	set names [items $kind $n]
	set cls ::bench::Target$kind$n$pair
	::kestrum::class create $cls
	::kestrum::define $cls $kind {*}$names
	set last [lindex $names end]
	set edit [list ::kestrum::define $cls $kind -append $last]
	set whole [list ::kestrum::define $cls $kind -set {*}$names]
	if {$pair eq "again"} {
	    return [list $edit $whole]
	}
	set reset [list ::kestrum::define $cls $kind -set \
		{*}[lrange $names 0 end-1]]
	return [list "$reset; $edit" "$reset; $whole"]
    }

    proc rows {} {
	variable kinds
	variable lengths
	set rows {}
	foreach pair {again add} {
	    foreach kind $kinds {
		foreach n $lengths {
		    if {$pair eq "add" && $kind eq "superclass" && $n == 1} {
			continue
		    }
		    lappend rows $pair $kind $n
		}
	    }
	}
	return $rows
    }

    proc makeLoop {name script} {
	proc ::bench::loop.$name {n} \
		[list for {set i 0} {$i < $n} {incr i} $script]
	::bench::loop.$name 10
    }

    # ---- Times ---------------------------------------------------------

    proc times {iterations} {
	set runs 7
	puts [format "%-6s %-12s %6s %12s %12s %7s" pair list length \
		"edit us" "whole us" ratio]
	foreach {pair kind n} [rows] {
	    lassign [row $kind $n $pair] edit whole
	    makeLoop edit $edit
	    makeLoop whole $whole
	    set best {Inf Inf}
	    for {set r 0} {$r < $runs} {incr r} {
		foreach k {0 1} loop {edit whole} {
		    set t0 [clock microseconds]
		    ::bench::loop.$loop $iterations
		    set t [expr {double([clock microseconds] - $t0)
			    / $iterations}]
		    lset best $k [expr {min([lindex $best $k], $t)}]
		}
	    }
	    lassign $best e w
	    puts [format "%-6s %-12s %6d %12.2f %12.2f %7.2f" $pair $kind $n \
		    $e $w [expr {$e / $w}]]
	}
    }

    # ---- Instructions ----------------------------------------------------

    # A worker: builds one row's loops and runs the chosen one n times.
    proc work {pair kind n which iterations} {
	lassign [row $kind $n $pair] edit whole
	makeLoop edit $edit
	makeLoop whole $whole
	::bench::loop.$which $iterations
    }

    proc countRun {args} {
	variable tmpDir
	callgrindCount [file join $tmpDir callgrind.log] {} \
		[info nameofexecutable] [info script] --worker {*}$args
    }

    proc instructions {iterations} {
	if {[auto_execok valgrind] eq ""} {
	    puts stderr "valgrind is not installed"
	    exit 1
	}
	variable tmpDir [file join [pwd] [format .relations.%d [pid]]]
	file mkdir $tmpDir
	try {
	    puts [format "Instructions per iteration (callgrind), N = %d" \
		    $iterations]
	    puts [format "%-6s %-12s %6s %10s %10s %7s" pair list length \
		    edit whole ratio]
	    foreach {pair kind n} [rows] {
		set cost {}
		foreach which {edit whole} {
		    set none [countRun $pair $kind $n $which 0]
		    set all [countRun $pair $kind $n $which $iterations]
		    lappend cost [expr {double($all - $none) / $iterations}]
		}
		lassign $cost e w
		puts [format "%-6s %-12s %6d %10.0f %10.0f %7.3f" $pair $kind \
			$n $e $w [expr {$e / $w}]]
	    }
	} finally {
	    file delete -force $tmpDir
	}
    }
}

package require Kestrum
source [file join [file dirname [info script]] callgrind.tcl]

if {[lindex $argv 0] eq "--worker"} {
    bench::work {*}[lrange $argv 1 end]
} elseif {[lindex $argv 0] eq "--instructions"} {
    bench::instructions [expr {$argc > 1 ? [lindex $argv 1] : 2000}]
} else {
    bench::times [expr {$argc > 0 ? [lindex $argv 0] : 2000}]
}

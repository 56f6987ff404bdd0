# properties.tcl --
#
#	What configurable objects cost: reading one option (cget), setting one
#	(configure with one pair), a one-line accessor method beside them, and
#	making and destroying an object with three options given at creation.
#	Kestrum (properties) beside NX (properties, create -a 1 -b 2 -c 3) and
#	[incr Tcl] (public variables with configure), each in a child process
#	of its own, in one run. Each figure is nanoseconds per operation in a
#	compiled loop, best of seven, with the empty loop taken away. Prints
#	figures and fails nothing. Usage:
#	    TCLLIBPATH=build tclsh8.6 bench/properties.tcl ?-n N?
#	(bench/instructions.tcl gives Kestrum's instruction counts for the
#	same operations, which are stable on a shared machine.)

set n 20000
if {[lindex $argv 0] eq "-n"} {
    set n [lindex $argv 1]
}

# ---- The systems ---------------------------------------------------------------
# For each: how to load it, a class Pt with options a, b and c and an
# accessor method getA, and the loop bodies of the four rows (o is an
# instance made with all three options).

set systems {
    kestrum {
	load {package require Kestrum}
	define {
	    ::kestrum::class create Pt {
		property a; property b; property c
		method getA {} {return $a}
	    }
	    set o [Pt new -a 1 -b 2 -c 3]
	}
	cget {$o cget -a}
	configure {$o configure -a 1}
	accessor {$o getA}
	create {[Pt new -a 1 -b 2 -c 3] destroy}
    }
    nx {
	load {package require nx}
	define {
	    ::nx::Class create Pt {
		:property a; :property b; :property c
		:public method getA {} {return ${:a}}
	    }
	    set o [Pt new -a 1 -b 2 -c 3]
	}
	cget {$o cget -a}
	configure {$o configure -a 1}
	accessor {$o getA}
	create {[Pt new -a 1 -b 2 -c 3] destroy}
    }
    itcl {
	load {package require Itcl}
	define {
	    ::itcl::class Pt {
		public variable a; public variable b; public variable c
		method getA {} {return $a}
	    }
	    set o [Pt #auto -a 1 -b 2 -c 3]
	}
	cget {$o cget -a}
	configure {$o configure -a 1}
	accessor {$o getA}
	create {::itcl::delete object [Pt #auto -a 1 -b 2 -c 3]}
    }
}
set rows {cget configure accessor create}
set labels {
    cget "cget -a"
    configure "configure -a 1"
    accessor "one-line accessor method"
    create "create with -a -b -c, then destroy"
}

# ---- Child side ------------------------------------------------------------------

# Nanoseconds per iteration of a compiled loop over body, best of seven.
proc measure {body n} {
    proc loop {n} [string cat {set o $::o} \n \
	    [list for {set i 0} {$i < $n} {incr i} $body]]
    loop 10
    set best Inf
    for {set round 0} {$round < 7} {incr round} {
	set t [lindex [time {loop $n}] 0]
	set best [expr {min($best, double($t) * 1000 / $n)}]
    }
    return $best
}

proc child {system n} {
    set sys [dict get $::systems $system]
    if {[catch {uplevel #0 [dict get $sys load]}]} {
	puts {}
	return
    }
    uplevel #0 [dict get $sys define]
    set empty [measure {} $n]
    puts [lmap row $::rows {
	format %.0f [expr {[measure [dict get $sys $row] $n] - $empty}]
    }]
}

# ---- Driver -------------------------------------------------------------------------

proc driver {n} {
    set figures {}
    foreach system [dict keys $::systems] {
	set out [exec [info nameofexecutable] [info script] --child $system $n]
	dict set figures $system [string trim $out]
    }
    puts [format "Configurable objects: ns per operation, best of 7, N = %d" $n]
    puts [format "%-36s %9s %9s %9s" operation Kestrum NX itcl]
    foreach row $::rows {
	set cells {}
	foreach system {kestrum nx itcl} {
	    set values [dict get $figures $system]
	    lappend cells [expr {[llength $values]
		    ? [lindex $values [lsearch $::rows $row]] : "-"}]
	}
	puts [format "%-36s %9s %9s %9s" [dict get $::labels $row] {*}$cells]
    }
}

if {[lindex $argv 0] eq "--child"} {
    child [lindex $argv 1] [lindex $argv 2]
} else {
    driver $n
}

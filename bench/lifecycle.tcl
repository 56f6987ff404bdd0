# lifecycle.tcl --
#
#	What making and destroying objects costs as the population of one class
#	grows, and what an object costs in memory: Kestrum beside the object
#	systems of the host that are installed (itcl, XOTcl, NX, snit) and
#	beside plain namespaces and procedures. Every measurement runs in a
#	fresh child process, so one system's memory never weighs on another's.
#	Prints figures and fails nothing. Run with the built package on the
#	search path (configured with -DCMAKE_BUILD_TYPE=Release for figures
#	that mean something):
#	    TCLLIBPATH=build tclsh8.6 bench/lifecycle.tcl ?-sizes {1000 ...}?
#		?-systems {kestrum itcl ...}? ?-slowmax N?
#
#	Scaling: at a live population P of one class, K = min(P/10, 2000)
#	objects are created, then the K newest destroyed, newest first; then K
#	from the middle of the population (in creation order) and then the K
#	oldest are destroyed, each time made up again afterwards. Each figure is
#	nanoseconds per object, the best of three rounds. The population grows
#	from one size to the next in the same process.
#
#	Memory: resident bytes per object over 100,000 objects of a class with
#	one method and one variable set in the constructor. The floor is what
#	the scripted create below leaves per object: a namespace holding one
#	variable, and a procedure named after it standing for its command.
#
#	Create+destroy: one object of the same class made and destroyed in a
#	compiled loop, best of seven; the scripted floor does the same work by
#	hand: namespace eval with a variable, a procedure as the object's
#	command, rename to delete the command, namespace delete.

set here [file dirname [file normalize [info script]]]

# ---- The systems -------------------------------------------------------------
# For each: the package to load, a script defining class Pt (one method, a
# constructor that sets one variable), the command that makes an instance
# with an automatic name, the one that destroys the instance named by $o,
# and the one that destroys the class with its instances (empty when
# destroying the class does not destroy them).

set systems {
    kestrum {
	load {package require Kestrum}
	define {
	    ::kestrum::class create Pt {
		constructor {} {variable x 1}
		method get {} {return 1}
	    }
	}
	create {Pt new}
	destroy {$o destroy}
	destroyClass {Pt destroy}
    }
    itcl {
	load {package require Itcl}
	define {
	    ::itcl::class Pt {
		variable x
		constructor {} {set x 1}
		method get {} {return 1}
	    }
	}
	create {Pt #auto}
	destroy {::itcl::delete object $o}
	destroyClass {::itcl::delete class Pt}
    }
    xotcl {
	load {package require XOTcl}
	define {
	    ::xotcl::Class Pt
	    Pt instproc init {} {my set x 1}
	    Pt instproc get {} {return 1}
	}
	create {Pt new}
	destroy {$o destroy}
	destroyClass {}
    }
    nx {
	load {package require nx}
	define {
	    ::nx::Class create Pt {
		:method init {} {set :x 1}
		:public method get {} {return 1}
	    }
	}
	create {Pt new}
	destroy {$o destroy}
	destroyClass {}
    }
    snit {
	load {package require snit}
	define {
	    ::snit::type Pt {
		variable x
		constructor {} {set x 1}
		method get {} {return 1}
	    }
	}
	create {Pt %AUTO%}
	destroy {$o destroy}
	destroyClass {Pt destroy}
    }
}

# ---- Child side ----------------------------------------------------------------

proc rss {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp {VmRSS:\s+(\d+) kB} $text -> kb
    return [expr {$kb * 1024}]
}

# Makes the procedures of one system: make k (returns the new names in
# order), kill list (destroys each in the order given), cycle n (makes and
# destroys one object n times) and fill n (makes n objects, keeping no name).
proc defineOps {create destroy} {
    proc make {k} [string map [list @C $create] {
	set fresh {}
	for {set i 0} {$i < $k} {incr i} {
	    lappend fresh [@C]
	}
	return $fresh
    }]
    proc kill {lst} [string map [list @D $destroy] {
	foreach o $lst {
	    @D
	}
    }]
    proc cycle {n} [string map [list @C $create @D $destroy] {
	for {set i 0} {$i < $n} {incr i} {
	    set o [@C]
	    @D
	}
    }]
    proc fill {n} [string map [list @C $create] {
	for {set i 0} {$i < $n} {incr i} {
	    @C
	}
    }]
}

# The scripted floor: an "object" is a namespace with one variable and a
# procedure standing for its command.
proc defineFloorOps {} {
    proc cycle {n} {
	for {set i 0} {$i < $n} {incr i} {
	    namespace eval ::fl$i {variable x 1}
	    proc ::fl$i {args} {return 1}
	    rename ::fl$i {}
	    namespace delete ::fl$i
	}
    }
    proc fill {n} {
	for {set i 0} {$i < $n} {incr i} {
	    namespace eval ::fl$i {variable x 1}
	    proc ::fl$i {args} {return 1}
	}
    }
}

# Nanoseconds per object of running script (which handles k objects).
proc timed {k script} {
    set t0 [clock microseconds]
    uplevel 1 $script
    return [expr {([clock microseconds] - $t0) * 1000.0 / $k}]
}

proc best {a b} {
    expr {$b eq "" || $a < $b ? $a : $b}
}

# The scaling rows, as a dict size -> {create ns newest ns middle ns
# oldest ns}. Small batches are timed in more rounds, as they are noisier.
proc scaling {sizes} {
    set objs {}
    set result {}
    foreach p $sizes {
	lappend objs {*}[make [expr {$p - [llength $objs]}]]
	set k [expr {min($p / 10, 2000)}]
	set rounds [expr {max(3, min(10, 2000 / $k))}]
	set row {create {} newest {} middle {} oldest {}}
	for {set r 0} {$r < $rounds} {incr r} {
	    set fresh {}
	    dict set row create [best [timed $k {set fresh [make $k]}] \
		    [dict get $row create]]
	    dict set row newest [best [timed $k {kill [lreverse $fresh]}] \
		    [dict get $row newest]]

	    set mid [expr {[llength $objs] / 2}]
	    set victims [lrange $objs $mid [expr {$mid + $k - 1}]]
	    dict set row middle [best [timed $k {kill $victims}] \
		    [dict get $row middle]]
	    set objs [lreplace $objs $mid [expr {$mid + $k - 1}]]
	    lappend objs {*}[make $k]

	    set victims [lrange $objs 0 [expr {$k - 1}]]
	    dict set row oldest [best [timed $k {kill $victims}] \
		    [dict get $row oldest]]
	    set objs [lrange $objs $k end]
	    lappend objs {*}[make $k]
	}
	dict set result $p $row
    }
    return $result
}

# Nanoseconds per instance of destroying the class with n instances.
proc classDestroy {n destroyClass} {
    make $n
    return [timed $n $destroyClass]
}

proc memory {n} {
    fill 1000
    set before [rss]
    fill $n
    return [expr {([rss] - $before) / double($n)}]
}

proc cycleCost {n} {
    cycle 1000
    set b ""
    for {set r 0} {$r < 7} {incr r} {
	set b [best [timed $n {cycle $n}] $b]
    }
    return $b
}

proc child {system mode arg} {
    global systems
    if {$system eq "floor"} {
	defineFloorOps
    } else {
	set s [dict get $systems $system]
	if {[catch {uplevel #0 [dict get $s load]}]} {
	    puts absent
	    return
	}
	uplevel #0 [dict get $s define]
	defineOps [dict get $s create] [dict get $s destroy]
    }
    switch $mode {
	scaling {puts [scaling $arg]}
	classDestroy {puts [classDestroy $arg [dict get $s destroyClass]]}
	memory {puts [memory $arg]}
	cycle {puts [cycleCost $arg]}
    }
}

if {[lindex $argv 0] eq "-child"} {
    child {*}[lrange $argv 1 end]
    exit 0
}

# ---- Parent side ---------------------------------------------------------------

set opts [dict merge {
    -sizes {1000 10000 100000 1000000}
    -systems {kestrum itcl xotcl nx snit}
    -slowmax 100000
} $argv]
set sizes [dict get $opts -sizes]

proc run {system mode arg} {
    global here
    set out [exec [info nameofexecutable] [file join $here lifecycle.tcl] \
	    -child $system $mode $arg 2>@ stderr]
    return [string trim $out]
}

proc ratio {a b} {
    if {$a eq "" || $b eq "" || $b == 0} {return -}
    format %.2f [expr {$a / $b}]
}

puts "Object lifecycle, Tcl [info patchlevel]; ns per object, best of 3 to 10\
	rounds"
puts ""
set header [format "%-9s %-13s" system operation]
foreach p $sizes {
    append header [format " %11s" [format "P=%d" $p]]
}
if {[llength $sizes] > 1} {
    append header [format " %9s" "last/2nd"]
}
puts $header

# One line of the scaling table: a figure per size ("" for one not
# measured) and, with more than one size, the last over the second.
proc printRow {system label figures} {
    set line [format "%-9s %-13s" $system $label]
    foreach v $figures {
	if {$v eq ""} {
	    append line [format " %11s" -]
	} else {
	    append line [format " %11.0f" $v]
	}
    }
    if {[llength $figures] > 1} {
	append line [format " %9s" \
		[ratio [lindex $figures end] [lindex $figures 1]]]
    }
    puts $line
}

set present {}
foreach system [dict get $opts -systems] {
    # snit makes a namespace of its own per object at tens of microseconds
    # each; its largest population is capped unless asked for.
    set mySizes $sizes
    if {$system eq "snit"} {
	set mySizes [lmap p $sizes {
	    if {$p > [dict get $opts -slowmax]} continue
	    set p
	}]
    }
    set res [run $system scaling $mySizes]
    if {$res eq "absent"} {
	puts [format "%-9s (not installed)" $system]
	continue
    }
    lappend present $system
    foreach {op label} {
	create create newest {destroy newest} middle {destroy middle}
	oldest {destroy oldest}
    } {
	printRow $system $label [lmap p $sizes {
	    expr {[dict exists $res $p] ? [dict get $res $p $op] : ""}
	}]
    }
    # Destroying the class with P instances, ns per instance, where that
    # destroys the instances; past -slowmax only for Kestrum (itcl's cost
    # per instance grows with P).
    if {[dict get $systems $system destroyClass] ne ""} {
	printRow $system "destroy class" [lmap p $sizes {
	    expr {$system eq "kestrum" || $p <= [dict get $opts -slowmax]
		    ? [run $system classDestroy $p] : ""}
	}]
    }
}

puts ""
puts "Memory: resident bytes per object over 100000 objects"
set floorMem [run floor memory 100000]
puts [format "%-9s %8.0f" "floor" $floorMem]
foreach system $present {
    set m [run $system memory 100000]
    puts [format "%-9s %8.0f   %sx floor" $system $m [ratio $m $floorMem]]
}

puts ""
puts "Create+destroy of one object with a constructor, ns, best of 7"
set floorCycle [run floor cycle 20000]
puts [format "%-9s %8.0f" "floor" $floorCycle]
set cycles {}
foreach system $present {
    set n [expr {$system eq "snit" ? 2000 : 20000}]
    dict set cycles $system [run $system cycle $n]
}
set fastestPeer ""
dict for {system c} $cycles {
    if {$system ne "kestrum" && ($fastestPeer eq ""
	    || $c < [dict get $cycles $fastestPeer])} {
	set fastestPeer $system
    }
}
dict for {system c} $cycles {
    set line [format "%-9s %8.0f   %sx floor" $system $c [ratio $c $floorCycle]]
    if {$system eq "kestrum" && $fastestPeer ne ""} {
	append line [format ", %sx %s (fastest peer)" \
		[ratio $c [dict get $cycles $fastestPeer]] $fastestPeer]
    }
    puts $line
}

# scaling.tcl --
#
#	Costs that must not grow with the program. Each row runs in fresh
#	child processes and prints figures and ratios; nothing fails. Run with
#	the built package on the search path (a release build gives figures
#	that mean something):
#	    TCLLIBPATH=build tclsh8.6 bench/scaling.tcl ?-rows {population ...}?
#		?-entries N?
#	Rows:
#	  population  operations timed with no other classes or objects, with
#	              10,000 classes and with 10,000 objects present; the
#	              ratios are against none.
#	  relations   replacing and clearing a relation list of 1,000,000
#	              entries (-entries), against setting it.
#	  variables   a method call of a class that declares k variables,
#	              against a procedure that declares the same names with
#	              variable, at k = 10, 1,000 and 100,000.
#	  churn       resident size over 1,000,000 cycles of defining a method
#	              under a new name, calling it once and removing it.
#	  depth       destroying the root of a chain of 100,000 classes.

# ---- Child side ----------------------------------------------------------------

proc rss {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp {VmRSS:\s+(\d+) kB} $text -> kb
    return [expr {$kb * 1024}]
}

# Microseconds per run of script, the best of rounds of n runs each.
proc best {n rounds script} {
    set b ""
    for {set r 0} {$r < $rounds} {incr r} {
	set t [lindex [uplevel 1 [list time $script $n]] 0]
	if {$b eq "" || $t < $b} {
	    set b $t
	}
    }
    return $b
}

# The operations of the population row: each a script timed per run, with
# i a counter of its own so that every run makes fresh names.
set operations {
    create+destroy	{[P new] destroy}
    {define a method}	{::kestrum::define P method m[incr ::i] {} {return 1}}
    {copy}		{[::kestrum::copy $::o] destroy}
    {destroy a class}	{[::kestrum::class create K[incr ::i]] destroy}
    {rename an object}	{rename $::o ::r[incr ::i]; set ::o ::r$::i}
    {warm call}		{$::o get}
}

proc population {kind} {
    ::kestrum::class create P {
	constructor {} {variable x 1}
	method get {} {return 1}
    }
    set ::o [P new]
    switch $kind {
	classes {
	    for {set k 0} {$k < 10000} {incr k} {
		::kestrum::class create Pop$k
	    }
	}
	objects {
	    for {set k 0} {$k < 10000} {incr k} {
		P new
	    }
	}
    }
    set result {}
    foreach {label script} $::operations {
	lappend result [best 2000 5 $script]
    }
    return $result
}

# Set, replace and clear a list of n entries on an object (or a class) of
# a relation; microseconds each, one run.
proc relations {n} {
    ::kestrum::class create M
    ::kestrum::class create N
    ::kestrum::object create o
    ::kestrum::class create U
    set ms [lrepeat $n M]
    set ns [lrepeat $n N]
    set vs {}
    for {set k 0} {$k < $n} {incr k} {
	lappend vs v$k
    }
    set result {}
    foreach {what set replace} [list \
	    {object mixins} [list self.mixin {*}$ms] [list self.mixin {*}$ns] \
	    {class mixins} [list mixin {*}$ms] [list mixin {*}$ns] \
	    {filters} [list self.filter {*}$vs] [list self.filter {*}[lreverse $vs]] \
	    {declared variables} [list self.variable {*}$vs] \
		[list self.variable {*}[lreverse $vs]]] {
	set target [expr {[string match class* $what] ? "U" : "o"}]
	set clear [lindex $set 0]
	set row [list $what]
	foreach script [list $set $replace [list $clear]] {
	    set t0 [clock microseconds]
	    ::kestrum::define $target {*}$script
	    lappend row [expr {[clock microseconds] - $t0}]
	}
	lappend result $row
    }

    # Superclasses must be distinct classes: a tenth as many, with the
    # root class alone standing for a cleared list.
    set supers {}
    for {set k 0} {$k < $n / 10} {incr k} {
	lappend supers [::kestrum::class create S$k]
    }
    ::kestrum::class create D
    set row [list "superclasses (/10)"]
    foreach script [list [list superclass {*}$supers] \
	    [list superclass {*}[lreverse $supers]] \
	    [list superclass ::kestrum::object]] {
	set t0 [clock microseconds]
	::kestrum::define D {*}$script
	lappend row [expr {[clock microseconds] - $t0}]
    }
    lappend result $row
    return $result
}

proc variables {k} {
    set names {}
    for {set i 0} {$i < $k} {incr i} {
	lappend names v$i
    }
    ::kestrum::class create C
    ::kestrum::define C variable {*}$names
    ::kestrum::define C method m {} {return 1}
    set o [C new]
    proc ::p {} "variable [join $names {; variable }]; return 1"
    namespace eval ::pns {}
    proc ::pns::p {} [info body ::p]
    $o m
    ::pns::p
    set n [expr {max(3, 200000 / $k)}]
    list [best $n 3 {$o m}] [best $n 3 {::pns::p}]
}

proc churn {cycles} {
    ::kestrum::class create C {method get {} {return 1}}
    set o [C new]
    set p [::kestrum::object new]
    set step [expr {$cycles / 4}]
    set sizes {}
    set before [rss]
    set warm [best 20000 5 {$o get}]
    for {set i 0} {$i < $cycles} {incr i} {
	::kestrum::define C method m$i {} {return 1}
	$o m$i
	::kestrum::define C method m$i {} {}
	::kestrum::define $p self.method m$i {} {return 1}
	$p m$i
	::kestrum::define $p self.method m$i {} {}
	if {($i + 1) % $step == 0} {
	    lappend sizes [expr {([rss] - $before) / 1048576.0}]
	}
    }
    list $warm [best 20000 5 {$o get}] $sizes
}

proc depth {n} {
    ::kestrum::class create C0
    for {set i 1} {$i < $n} {incr i} {
	::kestrum::class create C$i [list superclass C[expr {$i - 1}]]
    }
    set t0 [clock microseconds]
    C0 destroy
    expr {([clock microseconds] - $t0) / 1000.0}
}

if {[lindex $argv 0] eq "-child"} {
    package require Kestrum
    puts [[lindex $argv 1] {*}[lrange $argv 2 end]]
    exit 0
}

# ---- Parent side ---------------------------------------------------------------

set opts [dict merge {
    -rows {population relations variables churn depth}
    -entries 1000000
} $argv]

proc run {args} {
    string trim [exec [info nameofexecutable] [info script] -child {*}$args \
	    2>@ stderr]
}

proc ratio {a b} {
    if {$b == 0} {return -}
    format %.2f [expr {double($a) / $b}]
}

puts "Scaling, Tcl [info patchlevel]"
foreach row [dict get $opts -rows] {
    puts ""
    switch $row {
	population {
	    puts "Operations with 10,000 classes or 10,000 objects present,\
		    us per operation, best of 5"
	    puts [format "%-18s %9s %9s %7s %9s %7s" operation none classes ratio \
		    objects ratio]
	    set none [run population none]
	    set classes [run population classes]
	    set objects [run population objects]
	    foreach {label script} $operations a $none b $classes c $objects {
		puts [format "%-18s %9.3f %9.3f %7s %9.3f %7s" $label $a $b \
			[ratio $b $a] $c [ratio $c $a]]
	    }
	}
	relations {
	    set entries [dict get $opts -entries]
	    puts "Relation lists of $entries entries, us for one definition"
	    puts [format "%-20s %10s %10s %10s %8s %8s" list set replace clear \
		    replace/set clear/set]
	    foreach r [run relations $entries] {
		lassign $r what set replace clear
		puts [format "%-20s %10d %10d %10d %8s %8s" $what $set $replace \
			$clear [ratio $replace $set] [ratio $clear $set]]
	    }
	}
	variables {
	    puts "Declared variables: a method call against a procedure that\
		    declares the same names with variable, us"
	    puts [format "%-8s %12s %12s %7s" k method proc ratio]
	    foreach k {10 1000 100000} {
		lassign [run variables $k] m p
		puts [format "%-8d %12.2f %12.2f %7s" $k $m $p [ratio $m $p]]
	    }
	}
	churn {
	    puts "Method-name churn, 1,000,000 cycles on a class and on an object"
	    lassign [run churn 1000000] before after sizes
	    puts [format "warm call %.3f us before, %.3f us after" $before $after]
	    puts "resident growth at each quarter, MB: [lmap s $sizes {
		format %.1f $s}]"
	}
	depth {
	    puts "Destroying the root of a chain of 100,000 classes:\
		    [run depth 100000] ms"
	}
    }
}

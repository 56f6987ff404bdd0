# instructions.tcl --
#
#	Instructions per operation, counted by callgrind, for warm method calls
#	and the same work done with plain procedures. Each case is a compiled
#	loop in a procedure. For every case the script runs one process in
#	which that loop makes N calls and one in which every loop makes none;
#	everything else (set-up, warm-up, compilation) is the same in both, so
#	the difference over N is the cost of one iteration. The empty loop's
#	own cost per iteration is then taken away. Counts are stable from run
#	to run, unlike times on a shared machine. Usage:
#	    tclsh8.6 bench/instructions.tcl ?build-directory? ?N? ?case ...?
#	(the release build gives the figures worth quoting; N defaults to
#	20000; the cases are named below, all by default). Needs valgrind.
#	Where NX is installed, the cases named in peerCases are also counted
#	for the same loop over an NX class, in processes that load only NX.

# ---- The cases ---------------------------------------------------------------
# Each row: name, Kestrum loop body, plain-procedure loop body. The loops
# run inside ::bench::loop.<case>, where o is ::obj.

set cases {
    call        {$o get}          {::constant}
    call1       {$o echo 1}       {::echo 1}
    alternate   {$o get; $q get}  {::constant; ::constant}
    my          {$o viaMy}        {::viaProc}
    myHidden    {$o viaHidden}    {::viaProc}
    myPrivate   {$o viaPrivate}   {::viaProc}
    next3       {$o chain}        {::leaf}
    filter      {$f get}          {::filtering}
    mixin       {$x get}          {::mixing}
    lifecycle   {[Leaf new] destroy}  {namespace eval ::ns {}; namespace delete ::ns}
    lifecycleCtor {[Pt new] destroy}  {::floorCycle}
    mycmd       {$m get}          {::constant}
    callback    {{*}$cb}          {::viaProc}
    callbackPrivate {{*}$pcb}     {::viaProc}
    makeCallback {$p cb}          {::makePrefix}
    makeCallbackP {$o cb}         {::makePrefix}
    makeCallbackS {$o pcb}        {::makePrefix}
    accessor    {$p host}         {::getHost}
    cget        {$p cget -host}   {::getHost}
    configure   {$p configure -host h}  {::setHost h}
}

# Rows also counted for NX when it is installed, with the same loop body and
# a class of the same name and shape defined in NX.
set peerCases {lifecycleCtor}

set labels {
    call    "call (method returning a constant)"
    call1   "call with one argument"
    alternate "two calls, alternating between two objects"
    my      "call of a method that calls [my get]"
    myHidden "the same, [my] of an unexported method"
    myPrivate "the same, [my] of a private method"
    next3   "three-level chain with [next]"
    filter  "call through a filter that calls [next]"
    mixin   "call through a mixin that calls [next]"
    lifecycle "create+destroy (plain: a namespace)"
    lifecycleCtor "create+destroy, constructor (plain: by hand)"
    mycmd   "call through the object's my command"
    callback "call through a [my callback] prefix"
    callbackPrivate "the same, prefix of a private method"
    makeCallback "[my callback] of a method (no private methods)"
    makeCallbackP "the same, class with a private method"
    makeCallbackS "the same, of the class's private method"
    accessor "one-line accessor method of a property"
    cget    "cget of a property"
    configure "configure of one property"
}

# ---- Worker: one measured process ------------------------------------------

proc setUp {system} {
    # The constructor sets one variable; the plain floor makes a namespace
    # holding one variable and a procedure standing for the object's
    # command, then deletes both.
    proc ::floorCycle {} {
	namespace eval ::fl {variable x 1}
	proc ::fl_cmd {} {}
	rename ::fl_cmd {}
	namespace delete ::fl
    }
    if {$system eq "nx"} {
	package require nx
	::nx::Class create Pt {
	    :method init {} {set :x 1}
	    :public method get {} {return 1}
	}
	return
    }
    package require Kestrum
    ::kestrum::class create Pt {
	constructor {} {variable x 1}
	method get {} {return 1}
    }

    proc ::constant {} {return 1}
    proc ::echo {x} {return $x}
    proc ::viaProc {} {::constant}
    proc ::base {} {return 1}
    proc ::middle {} {::base}
    proc ::leaf {} {::middle}
    proc ::filtering {} {::constant}
    proc ::mixing {} {::constant}
    proc ::getHost {} {return $::host}
    proc ::makePrefix {} {list ::constant get}
    proc ::setHost {value} {set ::host $value; return}
    set ::host h

    ::kestrum::class create Base {method chain {} {return 1}}
    ::kestrum::class create Middle {
	superclass Base
	method chain {} {next}
    }
    ::kestrum::class create Leaf {
	superclass Middle
	method get {} {return 1}
	method echo {x} {return $x}
	method viaMy {} {my get}
	method Hidden {} {return 1}
	method viaHidden {} {my Hidden}
	method viaPrivate {} {my secret}
	method chain {} {next}
    }
    ::kestrum::class create Filtered {
	method get {} {return 1}
	method wrap {} {next}
	filter wrap
    }
    ::kestrum::class create Wrapper {method get {} {next}}
    ::kestrum::class create Mixed {
	mixin Wrapper
	method get {} {return 1}
    }
    # Private methods are newer than some builds measured for comparison.
    if {[catch {::kestrum::define Leaf private method secret {} {return 1}}]} {
	::kestrum::define Leaf method secret {} {return 1}
    }
    ::kestrum::class create Props {
	property host -default h
	method host {} {return $host}
	method cb {} {my callback get}
    }
    ::kestrum::define Leaf {
	method cb {} {my callback get}
	method pcb {} {my callback secret}
	method ns {} {namespace current}
    }
    Props create ::props
    Leaf create ::obj
    Leaf create ::other
    Filtered create ::filtered
    Mixed create ::mixed
}

# Makes one loop procedure per case and system, plus the empty loop, and
# runs each a few times so that bodies are compiled and chains cached.
proc makeLoops {cases system} {
    set setup {set o ::obj; set q ::other; set f ::filtered; set x ::mixed
	set p ::props; set cb [::obj cb]; set pcb [::obj pcb]
	set m [::obj ns]::my}
    if {$system eq "nx"} {
	set setup {}
    }
    set bodies [dict create empty {}]
    foreach {name kestrum plain} $cases {
	if {$system eq "nx"} {
	    if {$name in $::peerCases} {
		dict set bodies nx.$name $kestrum
	    }
	    continue
	}
	dict set bodies kestrum.$name $kestrum
	dict set bodies plain.$name $plain
    }
    dict for {key body} $bodies {
	proc ::bench::loop.$key {n} [string cat $setup \n \
		[list for {set i 0} {$i < $n} {incr i} $body]]
	::bench::loop.$key 10
    }
    return [dict keys $bodies]
}

proc work {measured n} {
    namespace eval ::bench {}
    set system [expr {[string match nx.* $measured] ? "nx" : "kestrum"}]
    setUp $system
    if {$measured in {nx.empty nx.none}} {
	set measured [string range $measured 3 end]
    }
    foreach key [makeLoops $::cases $system] {
	::bench::loop.$key [expr {$key eq $measured ? $n : 0}]
    }
}

# ---- Driver ---------------------------------------------------------------

source [file join [file dirname [info script]] callgrind.tcl]

# Instructions of one run of this script as a worker under callgrind.
proc countRun {buildDir measured n} {
    callgrindCount [file join $::tmpDir callgrind.log] \
	    [list TCLLIBPATH=$buildDir] [info nameofexecutable] [info script] \
	    --worker $measured $n
}

proc drive {buildDir n only} {
    if {[auto_execok valgrind] eq ""} {
	puts stderr "valgrind is not installed"
	exit 1
    }
    set buildDir [file normalize $buildDir]
    set ::tmpDir [file join [pwd] [format .instructions.%d [pid]]]
    file mkdir $::tmpDir
    try {
	set none [countRun $buildDir none $n]
	set perLoop [expr {double([countRun $buildDir empty $n] - $none) / $n}]
	puts [format "Instructions per operation (callgrind), N = %d;\
		empty loop (%.0f per iteration) removed" $n $perLoop]
	puts [format "%-44s %9s %9s %7s" case Kestrum proc ratio]
	foreach {name kestrum plain} $::cases {
	    if {[llength $only] && $name ni $only} {
		continue
	    }
	    set k [expr {double([countRun $buildDir kestrum.$name $n] - $none)
		    / $n - $perLoop}]
	    set p [expr {double([countRun $buildDir plain.$name $n] - $none)
		    / $n - $perLoop}]
	    puts [format "%-44s %9.0f %9.0f %7.2f" [dict get $::labels $name] \
		    $k $p [expr {$k / $p}]]
	}
	# NX's loops run in processes of their own, with their own empty loop.
	if {[catch {exec echo {puts [package require nx]} | \
		[info nameofexecutable]}]} {
	    return
	}
	set nxNone [countRun $buildDir nx.none $n]
	set nxLoop [expr {double([countRun $buildDir nx.empty $n] - $nxNone)
		/ $n}]
	foreach name $::peerCases {
	    if {[llength $only] && $name ni $only} {
		continue
	    }
	    set c [expr {double([countRun $buildDir nx.$name $n] - $nxNone)
		    / $n - $nxLoop}]
	    puts [format "%-44s %9.0f (NX, same loop)" \
		    [dict get $::labels $name] $c]
	}
    } finally {
	file delete -force $::tmpDir
    }
}

if {[lindex $argv 0] eq "--worker"} {
    work [lindex $argv 1] [lindex $argv 2]
} else {
    drive [expr {$argc > 0 ? [lindex $argv 0] : "build"}] \
	    [expr {$argc > 1 ? [lindex $argv 1] : 20000}] [lrange $argv 2 end]
}

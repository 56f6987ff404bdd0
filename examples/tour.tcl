# tour.tcl --
#
#	A short walk through Kestrum, run by tools/tour.sh against the freshly
#	built package. Each section shows one thing the package does and
#	prints what it gives back.

puts "Kestrum [package require Kestrum] (::kestrum::version $::kestrum::version)"
namespace import ::kestrum::class ::kestrum::define

proc show {label value} {
    puts [format "  %-34s %s" $label $value]
}

# ---- Classes, constructors and next ----------------------------------------

puts "\nA small class hierarchy:"

class create Shape {
    constructor {kind} {
	variable name $kind
    }
    method area {} {
	return 0
    }
    method describe {} {
	variable name
	return "$name of area [my area]"
    }
    # A forward turns the method call into a call of another command.
    forward shout string toupper
}

class create Square {
    superclass Shape
    constructor {side} {
	variable size $side
	next square		;# runs Shape's constructor
    }
    method area {} {
	variable size
	return [expr {$size * $size}]
    }
}

set sq [Square new 3]
show {$sq describe} [$sq describe]
show {$sq shout hello} [$sq shout hello]
show {info object class $sq} [info object class $sq]
show {info class superclasses Square} [info class superclasses Square]

# Names that begin with a capital letter are not exported: only the object
# itself can call them, through [my].
define Square method Secret {} {return hidden}
define Square method reveal {} {my Secret}
show {$sq reveal} [$sq reveal]
show {catch {$sq Secret}} [catch {$sq Secret}]

# ---- Mixins and filters ----------------------------------------------------

puts "\nBehaviour added to one object and to a whole class:"

# A mixin's methods come before the object's own, and [next] reaches them.
class create Loud {
    method describe {} {
	return "[my shout [next]]!"
    }
}
define $sq self.mixin Loud
show {$sq describe (with mixin Loud)} [$sq describe]

# A filter wraps every call made on the instances of a class.
set calls {}
define Shape {
    method Trace {args} {
	lappend ::calls [lindex [self target] 1]
	next {*}$args
    }
    filter Trace
}
set small [Square new 2]
$small describe
show {calls seen by the filter} $calls
define Shape filter		;# no filters any more
$small destroy

# ---- Definitions change behaviour on the next call -----------------------

puts "\nRedefining a method takes effect at once:"

set before [$sq area]
define Square method area {} {
    variable size
    return [expr {4 * $size}]	;# now the perimeter
}
show {area before, after} [list $before [$sq area]]

$sq destroy
show {after destroy} [list [info commands $sq]]

# ---- Declared instance variables -------------------------------------------

puts "\nDeclared variables, in a class written inside a namespace:"

namespace eval shapes {
    # Base resolves to ::shapes::Base, where this definition is written.
    class create Base {}
    class create Tally {
	superclass Base
	variable count			;# every method below sees it
	constructor {} {set count 0}
	method add {{n 1}} {incr count $n}
	method count {} {return $count}
    }
}
set t [shapes::Tally new]
$t add; $t add 4
show {$t count} [$t count]
show {declared in shapes::Tally} [info class variables shapes::Tally]
show {superclass of shapes::Tally} \
	[info class superclasses shapes::Tally]
show {a typo in a definition} [lindex [split [catch {
    define shapes::Tally {methd m {} {}}
} msg; set msg] :] 0]
$t destroy

# ---- The class as a whole ---------------------------------------------------

puts "\nClass-level code: a factory that subclasses inherit, an abstract base,"
puts "a count shared by all instances, and a singleton:"

class create Conn {
    abstract
    common opened 0			;# one variable for every instance
    typemethod open {host} {
	set c [[self] new]		;# [self] is the class called on
	$c connect $host
	return $c
    }
    method connect {host} {my variable h; set h $host; incr opened}
    method describe {} {my variable h; return "[info object class [self]] to $h"}
    method opened {} {return $opened}
}
class create TlsConn {superclass Conn}
set c [TlsConn open example.org]
show {$c describe} [$c describe]
show {Conn open x} [catch {Conn open x} msg; set msg]
TlsConn open example.net
show {connections opened} [$c opened]
class create Settings {singleton}
show {one Settings} [expr {[Settings new] eq [Settings new]}]

# ---- Properties, configure and callbacks -----------------------------------

puts "\nProperties: options at creation, configure and cget, and a callback:"

class create Link {
    property host -default localhost -check Lower
    property port -default 80 -type integer
    property timeout -required
    method Lower {value} {string tolower $value}	;# normalises each host
    method url {} {return "$host:$port"}		;# properties are variables
    # A command prefix for the event loop that reaches an unexported method.
    method retryLater {} {after 0 [my callback Retry 1]}
    method Retry {attempt} {set ::retried "[self] attempt $attempt"}
}
set l [Link new -host Example.ORG -timeout 5]
show {$l url} [$l url]
$l configure -port 8080
show {$l configure} [$l configure]
show {$l configure -port http} [catch {$l configure -port http} msg; set msg]
show {Link new (no -timeout)} [catch {Link new} msg; set msg]
$l retryLater
vwait ::retried
show {the callback ran} [string equal $::retried "$l attempt 1"]
$l destroy

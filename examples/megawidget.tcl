# megawidget.tcl --
#
#	A Tk megawidget written as a Kestrum class: a labelled counter, a frame
#	holding a label, the value and two buttons. The object's command is
#	the widget's path name (Counter create .c -label Apples -value 3), its
#	options are properties, so configure and cget work as on any Tk widget
#	and the labels follow them through -textvariable (the frame's own
#	options, such as -background, pass through to it), and the buttons'
#	-command options are callbacks to unexported methods. Destroying the
#	window destroys the object and destroying the object destroys the
#	window. A -command option lets the application hear each change of the
#	value made with the buttons: it is called with the new value.
#
#	Source it after package require Tk and package require Kestrum, or run
#	it with wish to see two counters:  wish examples/megawidget.tcl

package require Tk
package require Kestrum

::kestrum::class create Counter {
    property label -default ""
    property value -default 0 -type integer
    property step -default 1 -type integer -check Positive
    property command -default ""
    # The frame's path name, kept from creation, and its widget command.
    variable window hull

    # The frame is made before the object, so that the object can take its
    # path name: the frame's own widget command moves into the class's
    # namespace. A counter needs a path name, so new is refused.
    self.method create {path args} {
	frame $path -class Counter -borderwidth 2 -relief groove
	rename ::$path [info object namespace Counter]::hull$path
	try {
	    next $path {*}$args
	} on error {message options} {
	    destroy $path
	    return -options $options $message
	}
    }
    self.method new {args} {
	return -code error "a counter needs a path name: use create"
    }

    constructor {args} {
	set window [string range [self] 2 end]
	set hull [info object namespace Counter]::hull$window
	set w $window
	label $w.label -textvariable [my varname label] -width 8 -anchor w
	button $w.down -text - -width 2 -command [my callback Step -1]
	label $w.value -textvariable [my varname value] -width 4
	button $w.up -text + -width 2 -command [my callback Step 1]
	pack $w.label $w.down $w.value $w.up -side left -padx 2 -pady 2
	bind $w <Destroy> [list {*}[my callback WindowDestroyed] %W]
	my configure {*}$args
    }

    destructor {
	if {[winfo exists $window]} {
	    bind $window <Destroy> {}
	    destroy $window
	}
    }

    # Options that are not properties (-background, -relief, ...) are the
    # frame's: configure and cget hand them to it and leave the rest to the
    # built-in methods, reached with next.
    method configure {args} {
	if {[llength $args] < 2} {
	    if {$args ne "" && ![my IsProperty [lindex $args 0]]} {
		return [$hull configure {*}$args]
	    }
	    return [next {*}$args]
	}
	if {[llength $args] % 2} {
	    return -code error -errorcode {TCL WRONGARGS} \
		"wrong # args: should be \"$window configure ?-option value ...?\""
	}
	set ownPairs {}
	set framePairs {}
	# (Not "value": in a method that name is the property.)
	foreach {option setting} $args {
	    if {[my IsProperty $option]} {
		lappend ownPairs $option $setting
	    } else {
		lappend framePairs $option $setting
	    }
	}
	set result [next {*}$ownPairs]
	if {[llength $framePairs]} {
	    $hull configure {*}$framePairs
	}
	return $result
    }
    method cget {option} {
	if {[my IsProperty $option]} {
	    return [next $option]
	}
	$hull cget $option
    }
    method IsProperty {option} {
	expr {[string range $option 1 end] in [info object properties [self]]}
    }

    # The frame's <Destroy> binding: Tk is destroying the window (%W).
    method WindowDestroyed {destroyed} {
	if {$destroyed eq $window} {
	    my destroy
	}
    }

    method Step {direction} {
	incr value [expr {$direction * $step}]
	if {$command ne ""} {
	    uplevel #0 [list {*}$command $value]
	}
    }

    method Positive {n} {
	if {$n < 1} {
	    error "step must be positive"
	}
	return $n
    }
}

# Run as a program: two counters and a line that reports their changes.
if {[info exists argv0] && [file tail $argv0] eq [file tail [info script]]} {
    wm title . "Kestrum counters"
    label .log -text "Click + or -" -anchor w
    Counter create .apples -label Apples -value 3 \
	-command {apply {{v} {.log configure -text "apples: $v"}}}
    Counter create .pears -label Pears -step 5 \
	-command {apply {{v} {.log configure -text "pears: $v"}}}
    pack .apples .pears .log -fill x -padx 4 -pady 2
}

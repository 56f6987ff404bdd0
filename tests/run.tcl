# run.tcl --
#
#	Runs one tcltest file against the built package and exits non-zero
#	when any of its tests fails or the file itself raises an error, so
#	that ctest sees the outcome. Usage: tclsh run.tcl file.test
#	By hand, for any test file: TCLLIBPATH=$PWD/build tclsh8.6
#	tests/run.tcl tests/install.test
#
#	The build passes, through the environment, the directory that holds
#	the package (TCLLIBPATH), the library itself (KESTRUM_LIBRARY) and,
#	for the checks of the linked library, of the install and of the
#	manual pages, the static archive of the same objects, the build
#	directory and the tools it was configured with. Run by hand, whatever
#	is missing is taken from the build directory that TCLLIBPATH names.

if {[llength $argv] != 1} {
    puts stderr "usage: [file tail [info nameofexecutable]] run.tcl file.test"
    exit 2
}
set testFile [file normalize [lindex $argv 0]]

package require tcltest 2.5
namespace import ::tcltest::*

# Fills in, from the CMake cache of the build directory that TCLLIBPATH
# names, the environment that ctest would have given.
proc ::KestrumEnvFromBuild {} {
    if {![info exists ::env(TCLLIBPATH)]} {
	return
    }
    foreach dir $::env(TCLLIBPATH) {
	set cache [file join $dir CMakeCache.txt]
	if {![file isfile $cache]} {
	    continue
	}
	set f [open $cache]
	set text [read $f]
	close $f
	set dir [file normalize $dir]
	foreach {var value} [list \
		KESTRUM_BUILD_DIR $dir \
		KESTRUM_STATIC_LIBRARY [file join $dir libkestrum_static.a] \
		CMAKE_COMMAND {cache CMAKE_COMMAND} \
		KESTRUM_C_COMPILER {cache CMAKE_C_COMPILER} \
		KESTRUM_TCL_INCLUDE {cache TCL_INCLUDE_DIR} \
		KESTRUM_TCL_STUB_LIBRARY {cache TCL_STUB_LIBRARY}] {
	    if {[info exists ::env($var)]} {
		continue
	    }
	    if {[lindex $value 0] eq "cache"} {
		if {![regexp -line "^[lindex $value 1]:\[A-Z\]+=(.*)\$" $text -> value]} {
		    continue
		}
	    }
	    set ::env($var) $value
	}
	return
    }
}
::KestrumEnvFromBuild

# The few things every test file shares: where the package is, how to get a
# fresh interpreter with it loaded, and how to run a separate tclsh.

namespace eval ::ktest {
    variable sourceDir [file dirname [file dirname [file normalize [info script]]]]
    variable library {}
    variable staticLibrary {}
    variable preload {}
    variable failed 0
    variable total 0
    variable cleanedUp 0

    if {[info exists ::env(KESTRUM_LIBRARY)]} {
	set library $::env(KESTRUM_LIBRARY)
    }
    if {$library eq "" && [info exists ::env(TCLLIBPATH)]} {
	# Run by hand: take the library beside the package index.
	foreach dir $::env(TCLLIBPATH) {
	    set found [glob -nocomplain -directory $dir libkestrum*.so]
	    if {[llength $found]} {
		set library [lindex $found 0]
		break
	    }
	}
    }
    if {[info exists ::env(KESTRUM_STATIC_LIBRARY)]} {
	set staticLibrary $::env(KESTRUM_STATIC_LIBRARY)
    }

    # A sanitizer build preloads its runtime into this (uninstrumented)
    # tclsh. Tools that the tests run (nm, readelf, cmake) must not inherit
    # it; a nested tclsh that loads the instrumented library must.
    if {[info exists ::env(LD_PRELOAD)]} {
	set preload $::env(LD_PRELOAD)
	unset ::env(LD_PRELOAD)
    }

    # Creates a child interpreter, loads the library into it with [load]
    # and returns the child's name. The caller deletes it.
    proc child {} {
	variable library
	set c [interp create]
	$c eval [list load $library Kestrum]
	return $c
    }

    # Runs a script in a fresh child that has the package loaded, deletes
    # the child and returns the script's result (or raises its error).
    proc inChild {script} {
	set c [child]
	try {
	    return [$c eval $script]
	} finally {
	    interp delete $c
	}
    }

    # Runs a script in a separate tclsh with the given environment changes
    # and returns its standard output. A sanitizer runtime that this tclsh
    # was started with is preloaded first, before any library the caller
    # preloads itself.
    proc tclsh {script args} {
	variable preload
	if {$preload ne ""} {
	    if {[dict exists $args LD_PRELOAD]} {
		dict set args LD_PRELOAD "$preload [dict get $args LD_PRELOAD]"
	    } else {
		lappend args LD_PRELOAD $preload
	    }
	}
	set saved {}
	foreach {name value} $args {
	    if {[info exists ::env($name)]} {
		dict set saved $name $::env($name)
	    }
	    set ::env($name) $value
	}
	try {
	    return [exec [info nameofexecutable] << $script 2>@1]
	} finally {
	    foreach {name value} $args {
		if {[dict exists $saved $name]} {
		    set ::env($name) [dict get $saved $name]
		} else {
		    unset -nocomplain ::env($name)
		}
	    }
	}
    }
}

proc ::tcltest::cleanupTestsHook {} {
    variable numTests
    incr ::ktest::failed $numTests(Failed)
    incr ::ktest::total $numTests(Total)
    set ::ktest::cleanedUp 1
}

configure -verbose {body error skip} -tmpdir [pwd] -testdir [file dirname $testFile]

set code [catch {uplevel #0 [list source $testFile]} msg opts]

# Tests that a file runs after its own cleanupTests are counted too.
if {!$::ktest::cleanedUp || $::tcltest::numTests(Total) > 0} {
    cleanupTests
}
if {$code != 0} {
    puts stderr "error in [file tail $testFile]: [dict get $opts -errorinfo]"
    exit 1
}
if {$::ktest::failed > 0} {
    puts stderr "[file tail $testFile]: $::ktest::failed of $::ktest::total tests failed"
    exit 1
}
exit 0

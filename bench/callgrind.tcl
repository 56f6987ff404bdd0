# callgrind.tcl --
#
#	Sourced by the benchmarks that count instructions: runs a command under
#	callgrind and gives the number of instructions it executed.

# Instructions executed by the command words under callgrind, run with the
# environment settings given (a list of NAME=VALUE); the log is written to
# logFile. Fails with callgrind's log when it counted nothing.
proc callgrindCount {logFile settings args} {
    exec env {*}$settings valgrind --tool=callgrind \
	    --callgrind-out-file=/dev/null --log-file=$logFile {*}$args
    set f [open $logFile]
    set text [read $f]
    close $f
    if {![regexp {Collected : (\d+)} $text -> count]} {
	error "no instruction count from callgrind:\n$text"
    }
    return $count
}

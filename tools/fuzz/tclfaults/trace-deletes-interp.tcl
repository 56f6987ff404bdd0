# Tcl 8.6 panics ("DeleteInterpProc called on interpreter not marked
# deleted") when an execution trace, here through a procedure, deletes the
# interpreter it runs in. The procedure that runs an execution trace's
# script saves the interpreter's flags before the script and stores them
# back after it, so the mark that [interp delete] set is wiped; when the
# last hold on the interpreter goes, Tcl's deletion procedure finds the
# mark missing. The panic comes at that last release (here the end of
# [c eval]), far from the trace. Anything the trace's script runs can do
# the deleting: see exec-trace-deletion-deletes-interp.tcl.
interp create c
c alias kill interp delete c
catch {c eval {proc d {} {catch kill}; proc p {} {}; trace add execution p {enter leave} {d;#}; p}}
puts survived

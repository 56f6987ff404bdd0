# Tcl 8.6 panics ("DeleteInterpProc called on interpreter not marked
# deleted") when an execution trace's script deletes a command whose
# deletion deletes the interpreter: the trace's flags, put back after its
# script, wipe the deleted mark as in trace-deletes-interp.tcl. An
# object's teardown gets there the same way when a leave trace renames the
# object away and a script run while it is torn down (a metadata value's
# release, a destructor) deletes the interpreter; nothing of Kestrum's is
# on the stack when the panic comes.
interp create c
c alias kill interp delete c
catch {c eval {
    proc q {} {}
    trace add command q delete {catch kill;#}
    proc p {} {}
    trace add execution p leave {catch {rename q {}};#}
    p
}}
puts survived

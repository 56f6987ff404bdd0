# Tcl 8.6 reads through a null trace record in TclCheckExecutionTraces when
# the traces that a traced command's execution runs delete the command (a
# leave trace renames it away, with a delete trace of its own) and make a
# new one under its name: the check walks the command's list of traces
# towards a record that is no longer on it. A destructor or a method that
# calls such a command reaches it with frames of Kestrum's on the stack.
set ::n 0
proc ::g {} {if {[incr ::n] > 200} {error budget}}
proc ::c0 args {::g; catch {::c1 x}}
proc ::c1 args {::g}
proc ::t0 args {::g; catch {trace add execution ::c0 leave ::t1}; catch {trace add execution ::c0 enter ::t2}}
proc ::t1 args {::g; catch {trace add command ::c0 {rename delete} ::t2}; catch {rename ::c0 {}}}
proc ::t2 args {::g; catch {proc ::c0 args {::g; catch {::c1 x}}}}
proc ::t3 args {::g; catch {proc ::c0 args {::g; catch {::c1 x}}}}
catch {trace remove execution ::c1 enter ::t0}
catch {trace add execution ::c1 enter ::t0}
catch {rename ::c0 ::c1}
catch {::c1 y}
catch {::c0 z}
puts survived

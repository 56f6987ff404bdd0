# Tcl 8.6 keeps the interpreter-wide step trace that an enterstep trace on
# a command's execution sets up, after the command is deleted from its own
# enter trace and deleted again by its rename-and-delete trace: the next
# command runs the step trace on freed memory, which crashes or panics with
# "alloc: invalid block". A generated script reaches it by destroying an
# object from such traces; nothing of Kestrum's is involved.
proc ::o3 {args} {}
proc ::other {} {}
trace add execution ::o3 enterstep {catch {rename ::other {}};#}
trace add execution ::o3 enter {catch {rename ::o3 {}};#}
trace add command ::o3 {rename delete} {catch {rename ::o3 {}};#}
catch {::o3 m0}
puts survived

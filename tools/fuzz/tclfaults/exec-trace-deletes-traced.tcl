# Tcl 8.6 frees memory that is not its own, and panics with "alloc: invalid
# block", when an enter trace on a command's execution deletes the command
# and a rename-and-delete trace on the same command deletes it again. A
# destructor or a method that calls such a command reaches it with frames
# of Kestrum's on the stack; nothing of Kestrum's is involved.
proc ::o0 {args} {}
trace add command ::o0 {rename delete} {catch {rename ::o0 {}};#}
trace add execution ::o0 {enter leave} {catch {rename ::o0 {}};#}
catch {::o0 m2}
set a [list 1 2]; unset a
puts survived

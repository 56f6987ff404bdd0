# Tcl 8.6 corrupts its allocator when two rename-and-delete traces on one
# command each delete it, by its new name, while it is being renamed: the
# panic ("alloc: invalid block") comes at a later free, often with none of
# the guilty frames on the stack. An object whose destructors add such
# traces and whose traces run [destroy] gets there the same way.
proc ::o1 {} {}
trace add command ::o1 {rename delete} {catch {rename ::r0 {}};#}
trace add command ::o1 {rename delete} {catch {rename ::r0 {}};#}
rename ::o1 ::r0
set a [list 1 2]; unset a
puts survived

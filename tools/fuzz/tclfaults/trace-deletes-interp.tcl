# Tcl 8.6 panics ("DeleteInterpProc called on interpreter not marked
# deleted") when an execution trace, here through a procedure, deletes the
# interpreter it runs in.
interp create c
c alias kill interp delete c
catch {c eval {proc d {} {catch kill}; proc p {} {}; trace add execution p {enter leave} {d;#}; p}}
puts survived

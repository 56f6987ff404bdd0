# Tcl 8.6 panics ("called Tcl_CreateHashEntry on deleted table") when the
# teardown of [namespace delete ::] deletes the interpreter: once the
# teardown is over, Tcl finds the interpreter marked deleted and deletes the
# global namespace's variable table as for the interpreter's own deletion,
# but the interpreter is still held by the script that is running, and the
# next error stores ::errorInfo in that table. A command whose deletion
# deletes the interpreter is enough: here a delete trace; an object (or
# class) whose destructor or metadata release deletes the interpreter gets
# there the same way. With no error before the last release, the global
# namespace is freed twice instead ("alloc: invalid block").
proc kill {args} {interp delete c}
interp create c
c alias ::k::kill kill
catch {c eval {
    proc q {} {}
    trace add command q delete ::k::kill
    namespace delete ::
    error raised
}}
puts survived

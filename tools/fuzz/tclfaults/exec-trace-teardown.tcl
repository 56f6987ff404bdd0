# Tcl 8.6 deletes a command twice, and frees it twice, when its execution
# trace deletes its namespace and, in that teardown, another command's
# delete trace deletes it first: the teardown still deletes it again. An
# object whose class lives in the same namespace gets there the same way
# (the dying class destroys its instances); Kestrum's delete procedure
# takes itself off as it runs, so only Tcl's own second free is left.
namespace eval ::ns1 {}
proc ::ns1::r2 {} {}
proc ::ns1::o4 {args} {}
trace add command ::ns1::r2 delete {catch {rename ::ns1::o4 {}};#}
trace add execution ::ns1::o4 {enter leave} {catch {namespace delete ::ns1};#}
trace add command ::ns1::o4 {rename delete} {catch {rename ::ns1::o4 {}};#}
::ns1::o4 unknown
set a [list 1 2]; unset a
puts survived

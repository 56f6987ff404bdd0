# Tcl 8.6 never finishes deleting a namespace whose child is being torn
# down when the deletion starts from inside that child's teardown (here a
# delete trace of one of its commands): the child, marked as being killed,
# ignores the second delete but stays in its parent's table of children,
# and the parent's teardown goes round that table for ever. An object's
# namespace gets there the same way when a script run while the object is
# torn down (a destructor of a dependent, a metadata release) deletes a
# namespace that holds it.
namespace eval ::p::c {}
proc ::p::c::x {} {}
trace add command ::p::c::x delete {catch {namespace delete ::p};#}
namespace delete ::p::c
puts survived

# Tcl 8.6 never finishes deleting the namespace that a command is being
# renamed out of when a rename trace of the command deletes it: the
# command's old entry is still in that namespace's table while the traces
# run, but the command already names its new entry, so deleting the
# command removes the new one and the teardown goes round the old one for
# ever. An object whose rename trace destroys a class whose release scripts
# delete that namespace gets there the same way.
namespace eval ::ns0 {}
namespace eval ::ns1 {}
proc ::ns0::o3 {} {}
trace add command ::ns0::o3 rename {catch {namespace delete ::ns0};#}
rename ::ns0::o3 ::ns1::r2
puts survived

# Tcl 8.6 crashes when a rename trace deletes the command it traces and then
# renames it by its old name: the rename in progress frees the old name's
# hash entry a second time. A destructor run from the deletion can do the
# same rename, which is how generated scripts get here.
proc p {} {}
trace add command p rename {catch {rename ::q {}}; catch {rename ::p ::r};#}
rename p q
puts survived

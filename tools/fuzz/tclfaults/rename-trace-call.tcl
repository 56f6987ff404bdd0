# Tcl 8.6 still finds a command by its old name while that command's rename
# traces run, even after a trace has deleted it, and calls it there with
# client data its delete procedure has freed. For an object the call reads
# the freed object record on entry: a trace that deletes ::kestrum (or the
# object's class) and a destructor that then calls the object by its old
# name get there.
proc p {} {puts "p runs"}
trace add command p rename {catch {rename ::q {}}; catch {p};#}
rename p q
puts survived

# tour.tcl --
#
#	A short walk through Kestrum, run by tools/tour.sh against the freshly
#	built package. Each section shows one thing the package does.

puts "Kestrum [package require Kestrum] (::kestrum::version $::kestrum::version)"

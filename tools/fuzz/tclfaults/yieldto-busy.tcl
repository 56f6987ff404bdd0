# Tcl 8.6 panics ("tailcall cannot find the right splicing spot") on the
# second yieldto in a coroutine when the first failed because the C stack
# was busy: the failed one leaves its command spliced into the caller. The
# generator's prelude refuses a yieldto after such a failure.
coroutine k apply {{} {
    lsort -command {apply {{a b} {catch {yieldto string cat}; return 0}}} {1 2 3}
}}
puts survived

/*
 * main.cpp --
 *
 *	Entry point of the C-level tests. Tcl must know its executable before
 *	the first interpreter is made. Death tests re-execute the binary for
 *	each case ("threadsafe" style), so the dying child starts from a clean
 *	process instead of a fork of one that already holds interpreters.
 */

#include <gtest/gtest.h>
#include <tcl.h>

int
main(
    int argc,
    char **argv)
{
    Tcl_FindExecutable(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}

# InstallClientKit.cmake --
#
# Run by "cmake --install": writes kestrum.pc and kestrumConfig.sh for the
# prefix being installed to, which is known only now (--prefix may differ
# from the configured one). The caller sets the build's values first.

set(KESTRUM_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

foreach(pair "kestrum.pc.in;lib/pkgconfig/kestrum.pc"
        "kestrumConfig.sh.in;lib/kestrumConfig.sh")
    list(GET pair 0 template)
    list(GET pair 1 target)
    message(STATUS "Installing: ${root}/${target}")
    configure_file("${KESTRUM_CMAKE_DIR}/${template}" "${root}/${target}"
        @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${root}/${target}")
endforeach()

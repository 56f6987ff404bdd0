#!/bin/sh
# Builds the package in build/ and runs the tour script against it.
set -eu
cd "$(dirname "$0")/.."

cmake -S . -B build
cmake --build build -j"$(nproc)"
TCLLIBPATH="$PWD/build" "${TCLSH:-tclsh8.6}" examples/tour.tcl

#!/bin/sh
# Builds and runs every test suite twice: a normal build in build/ and a
# sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer) in
# build-asan/; then the script-level suites once more in a ThreadSanitizer
# build in build-tsan/, and a fixed batch of fuzz scripts against the
# AddressSanitizer build. Fails if any build, any test or the batch fails.
# Run as root on a machine that lacks the build dependencies, it installs
# them first.
set -eu
# The manual-page test lints with mandoc and looks pages up with man.
docPackages="mandoc man-db"
# The megawidget test runs Tk under a virtual X server and takes its
# screenshot with ImageMagick's import.
displayPackages="tk8.6 xvfb xauth imagemagick x11-apps"
cd "$(dirname "$0")/.."

# The threaded tests use the Thread package.
packages="cmake g++ tcl8.6-dev tcl-thread libgtest-dev pkgconf"
missing=""
for p in $packages $docPackages $displayPackages; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "installing:$missing"
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
    else
        echo "missing build dependencies:$missing (run as root to install)" >&2
        exit 1
    fi
fi

jobs=$(nproc)

# Configures, builds and tests one build directory; the remaining arguments
# go to the configure step.
run_suite() {
    dir=$1
    shift
    echo "==== $dir $*"
    cmake -S . -B "$dir" "$@" &&
        cmake --build "$dir" -j"$jobs" &&
        (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

failed=""
run_suite build -DKESTRUM_SANITIZE=OFF -DKESTRUM_TESTS=ON || failed="$failed build"
run_suite build-asan -DKESTRUM_SANITIZE=ON -DKESTRUM_TESTS=ON || failed="$failed build-asan"
run_suite build-tsan -DKESTRUM_SANITIZE=thread -DKESTRUM_TESTS=ON || failed="$failed build-tsan"

# A fixed batch of generated hostile scripts against the sanitizer build
# (tools/fuzz): a crash, sanitizer report or hang in our code fails the run,
# and its reproducers stay in build-asan/fuzz-findings.
case "$failed" in
*build-asan*) ;;
*)
    echo "==== fuzz batch"
    python3 tools/fuzz/fuzz.py batch --build build-asan --seed 1 --count 2000 \
        --jobs "$jobs" --timeout 20 --out build-asan/fuzz-findings || failed="$failed fuzz"
    ;;
esac
if [ -n "$failed" ]; then
    echo "==== failed:$failed" >&2
    exit 1
fi
echo "==== all suites passed"

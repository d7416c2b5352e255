#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: installs what is missing, builds,
# then runs the tests or the demonstration.
#   scripts/setup.sh test            build and run all tests
#   scripts/setup.sh test-sanitize   the same under AddressSanitizer and UBSan
#   scripts/setup.sh fuzz            build the libFuzzer targets with clang and run each for a
#                                    fixed number of inputs over its committed corpus
#   scripts/setup.sh clang           build the whole tree with clang (the suites build with gcc)
#   scripts/setup.sh demo            build and start the demonstration program
# CHANLINK_WERROR=ON in the environment makes every compiler warning an error (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config zlib1g-dev libglib2.0-dev libgtest-dev libgmock-dev
          qt6-base-dev fonts-dejavu-core fonts-liberation gzip python3 clang libclang-rt-14-dev)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# CI builds with warnings as errors, so that the tree stays warning-free with both compilers;
# a user's build with a newer compiler that warns about more still builds.
werror=${CHANLINK_WERROR:-OFF}

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHANLINK_WERROR="$werror" "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

run_tests() {  # run_tests DIR
    export QT_QPA_PLATFORM=offscreen
    ctest --test-dir "$1" --output-on-failure -j"$(nproc)" --timeout 300
}

mode=${1:-test}
install_missing
case "$mode" in
    test)
        build build
        run_tests build ;;
    test-sanitize)
        build build-sanitize -DCHANLINK_SANITIZE=ON
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
        export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        run_tests build-sanitize ;;
    fuzz)
        CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHANLINK_FUZZ=ON \
            -DCHANLINK_WERROR="$werror" >/dev/null
        cmake --build build-fuzz -j"$(nproc)" --target container_fuzz engine_file_fuzz
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        ctest --test-dir build-fuzz -R '^fuzz\.' --output-on-failure --timeout 600 ;;
    clang)
        CC=clang CXX=clang++ build build-clang ;;
    demo)
        build build
        if [ ! -x build/frontend/chanview ]; then
            echo "The demonstration program chanview is not built yet: only the tests can be run." >&2
            exit 1
        fi
        exec scripts/demo.sh build ;;
    *)
        echo "usage: $0 test|test-sanitize|fuzz|clang|demo" >&2
        exit 2 ;;
esac

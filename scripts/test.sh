#!/usr/bin/env bash
# Builds everything and runs every test: the native unit tests, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short fuzz run, both Windows builds
# end to end under Wine, and the web page in headless Chromium. Ends with one line that adds
# up every suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

presets=(native sanitize fuzz windows-i686 windows-x86_64 web)
mkdir -p build
for preset in "${presets[@]}"; do
    echo "== build $preset"
    cmake --preset "$preset" >"build/$preset-configure.log" || { cat "build/$preset-configure.log"; exit 1; }
    cmake --build --preset "$preset"
done

# The benchmarks are measured in a Release build, whose optimiser warns in ways the others do
# not: they are built once that way, not run.
echo "== build native, Release: the benchmarks"
cmake --preset native -B build/native-release -DCMAKE_BUILD_TYPE=Release >build/native-release-configure.log ||
    { cat build/native-release-configure.log; exit 1; }
cmake --build build/native-release --target levtool level_bench file_bench levtool_bench

passed=0
failed=0
for preset in "${presets[@]}"; do
    echo "== test $preset"
    ctest --preset "$preset" 2>&1 | tee "build/$preset-test.log" || true
    summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "build/$preset-test.log" || true)
    if [ -z "$summary" ]; then
        echo "$preset: no test summary"
        failed=$((failed + 1))
        continue
    fi
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

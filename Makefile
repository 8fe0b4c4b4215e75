# The two commands of the README, and the benchmarks and fuzzers.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all setup build build-check demo test test-tsan bench fuzz fuzz-build clean

all: build

setup:
	@bash tools/setup.sh

build: setup
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF >/dev/null
	@cmake --build build -j $(JOBS)

build-check: setup
	@cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DKELVANE_SANITIZE=ON >/dev/null
	@cmake --build build-check -j $(JOBS)

demo: build
	@bash tools/demo.sh build

# CTest's summary line is printed again last, after the label and time summaries. The libFuzzer
# build is compiled too, so that `make fuzz` keeps building.
test: build-check test-tsan fuzz-build
	@cd build-check && mkdir -p Testing && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 600 2>&1 | tee Testing/ctest-output.log; \
	  status=$${PIPESTATUS[0]}; grep -E 'tests passed|No tests were found' Testing/ctest-output.log | tail -n 1; exit $$status

# The threaded code of the platform and common libraries and the world timer under ThreadSanitizer.
test-tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_TSAN=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target common_tests platform_tests world_tests
	@cd build-tsan/platform && ../bin/platform_tests --gtest_brief=1
	@cd build-tsan/common && ../bin/common_tests --gtest_brief=1
	@cd build-tsan/world && ../bin/world_tests --gtest_brief=1

bench: setup
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# Real libFuzzer runs, FUZZ_SECONDS a target, each from its own seeds; one summary table at the
# end, and a failure when any target found something.
FUZZ_SECONDS ?= 30
fuzz: fuzz-build
	@bash tools/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

fuzz-build: setup
	@bash tools/setup.sh packages-fuzz.txt
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DKELVANE_TESTS=OFF -DKELVANE_LIBFUZZER=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf build build-check build-tsan build-bench build-fuzz

# KORVEL — build, test, benchmark, fuzz. See README.md.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
DEMO_HOME  ?= demo
JOBS       ?= $(shell nproc)

CMAKE_COMMON := -G Ninja $(if $(CI),-DKORVEL_WERROR=ON)
# The demo may have set up the build folder without the tests.
CMAKE_TESTS  := -DKORVEL_TESTS=ON

.PHONY: all build demo deps test test-cpp test-asan test-system test-page bench fuzz package clean

all: build

deps:
	@scripts/install-deps

# Demo mode on the simulated supply, in the program folder $(DEMO_HOME).
demo:
	@BUILD=$(BUILD) DEMO_HOME=$(DEMO_HOME) JOBS=$(JOBS) scripts/demo

build:
	@cmake -S . -B $(BUILD) $(CMAKE_COMMON) $(CMAKE_TESTS) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: deps
	@scripts/run-tests

test-cpp: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_COMMON) $(CMAKE_TESTS) -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-system: build
	@if [ -d tests/system ]; then KORVEL_BUILD=$(abspath $(BUILD)) /usr/bin/python3 -m pytest -q tests/system; fi

# The page's unit tests, then the page in headless Chromium: the frame against
# a small page server built for that, the front panel against the program in
# demo mode, in English and in German, the lost-connection banner against
# the program talking to scpi-sim, the device tab (profile editor), and the
# status, warnings and misc tabs.
test-page:
	@cmake -S . -B $(BUILD) $(CMAKE_COMMON) $(CMAKE_TESTS) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target page_server_demo korvel scpi-sim
	@cd frontend && npm test --silent && npm run --silent e2e -- $(abspath $(BUILD))/tests/shell/page_server_demo
	@cd frontend && node e2e/front.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/german.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/lost.mjs $(abspath $(BUILD))/korvel $(abspath $(BUILD))/tools/scpi-sim
	@cd frontend && node e2e/dialog_keys.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/axe.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/layout.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/setups.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/console.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/logging.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/graph.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/settings.mjs $(abspath $(BUILD))/korvel $(abspath $(BUILD))/tools/scpi-sim
	@cd frontend && node e2e/device.mjs $(abspath $(BUILD))/korvel
	@cd frontend && node e2e/warnings.mjs $(abspath $(BUILD))/korvel

# Builds everything, the program too: the page benchmark runs against it.
bench: deps
	@cmake -S . -B $(BENCH_BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON -DKORVEL_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@scripts/run-benchmarks $(BENCH_BUILD)

fuzz: deps
	@CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

# korvel_<version>_<arch>.deb in the build folder.
package: deps build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)

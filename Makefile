# Two commands matter: `make run` and `make test`. Both install what is missing first.
# `make test-sanitize` runs the whole suite under AddressSanitizer and UBSan, `make fuzz` each
# fuzz target of tests/fuzz for FUZZ_SECONDS.
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests at once: twice the cores. Most of a test's time is spent waiting on a peer, a child or
# a time-out of its own, not computing, and every test is independent (own temporary folder,
# ports the kernel picks).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# Under the sanitizers a test computes several times as long, but waits as long as ever (most
# of the end-to-end tests wait on a peer, a child or a time-out): half as many again as the
# cores, so that a core is not left idle while both its tests wait.
SANITIZE_TEST_JOBS ?= $(shell echo $$(( $(JOBS) + $(JOBS) / 2 )))
BIN := $(BUILD)/bin
PORT ?= 21021
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

# Leaks of third-party libraries are suppressed by tests/sanitize/lsan.supp only; undefined
# behaviour ends the program (-fno-sanitize-recover at build time, halt_on_error here).
SANITIZER_ENV := \
  ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps deps-tests configure configure-run build build-run run test bench clean \
        test-sanitize fuzz

all: build

deps:
	@bash scripts/install-deps.sh

deps-tests:
	@bash scripts/install-deps.sh --tests

# With the tests; the benchmarks are configured too, built by `make bench`.
configure: deps-tests
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DONDREL_BUILD_TESTS=ON >/dev/null

# A tree configured for the first time here leaves the tests out, so that running the agent
# needs neither GoogleTest nor Google Benchmark; a tree that has them keeps them.
configure-run: deps
	@if [ -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) >/dev/null; \
	else \
	  cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DONDREL_BUILD_TESTS=OFF >/dev/null; \
	fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the agent and its icon.
build-run: configure-run
	@cmake --build $(BUILD) -j $(JOBS) --target ondrel

run: build-run
	@bash scripts/make-cert.sh $(BIN)
	$(BIN)/ondrel --console --port $(PORT)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

test-sanitize: deps-tests
	@cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DONDREL_BUILD_TESTS=ON \
	  -DONDREL_SANITIZE=ON -DONDREL_BENCHMARKS=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(SANITIZE_TEST_JOBS) --timeout 300

# Each target starts from its committed corpus (tests/fuzz/corpus/<name>) plus what earlier
# runs found (kept in $(FUZZ_BUILD)/corpus, not committed); a finding is written to
# $(FUZZ_BUILD)/findings and fails the run.
fuzz: deps-tests
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) -DONDREL_BUILD_TESTS=ON \
	  -DONDREL_FUZZ=ON -DONDREL_BENCHMARKS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@mkdir -p $(FUZZ_BUILD)/findings
	@for target in $(FUZZ_BUILD)/bin/fuzz_*; do \
	  name=$${target##*/fuzz_}; log=$(FUZZ_BUILD)/findings/$$name.log; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  if ! $(SANITIZER_ENV) $$target -max_total_time=$(FUZZ_SECONDS) -close_fd_mask=1 \
	      -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$$name- \
	      $(FUZZ_BUILD)/corpus/$$name tests/fuzz/corpus/$$name >$$log 2>&1; then \
	    tail -n 60 $$log; echo "fuzz: $$name found a fault (input in $(FUZZ_BUILD)/findings)"; \
	    exit 1; \
	  fi; \
	  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' $$log; \
	done

# The benchmarks are not in the default build: `make test` does not wait for them.
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BIN)/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)

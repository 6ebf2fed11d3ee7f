# Two commands matter: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
BIN := $(BUILD)/bin
PORT ?= 21021
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps deps-tests configure configure-run build build-run run test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

deps-tests:
	@bash scripts/install-deps.sh --tests

# With the tests and the benchmarks.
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
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@for b in $(BIN)/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)

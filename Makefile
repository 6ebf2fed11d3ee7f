# Two commands matter: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
BIN := $(BUILD)/bin
PORT ?= 21021

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ ! -x $(BIN)/ondrel ]; then \
	  echo "make run: the ondrel agent is not built by this tree yet; nothing to run."; \
	  exit 1; \
	fi
	@bash scripts/make-cert.sh $(BIN)
	$(BIN)/ondrel --console --port $(PORT)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@for b in $(BIN)/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)

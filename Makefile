# Developer entry points. `make run` and `make test` work on a fresh Debian 12 machine.
BUILD ?= build
TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 600

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	$(BUILD)/bin/quorla

test: deps build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

bench: deps build
	cmake --build $(BUILD) -j $(JOBS) --target quorla_benchmarks
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

# Every fuzz target for FUZZ_SECONDS; what they find stays in $(BUILD)/fuzz-corpus/ and `make test` replays it.
fuzz: deps build
	QUORLA_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(BUILD) -L fuzz -j $(JOBS) --output-on-failure \
	  --timeout $$(( $(FUZZ_SECONDS) + 600 ))

clean:
	rm -rf $(BUILD)

# Developer entry points. `make run` and `make test` work on a fresh Debian 12 machine.
BUILD ?= build
TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 600

.PHONY: all deps configure build run test stress bench fuzz asan clean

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

# The page, display and fuzz tests STRESS_ROUNDS times on two cores kept busy by a competing load.
STRESS_ROUNDS ?= 10
stress: deps build
	BUILD=$(abspath $(BUILD)) scripts/stress-tests.sh $(STRESS_ROUNDS)

bench: deps build
	cmake --build $(BUILD) -j $(JOBS) --target quorla_benchmarks
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

# Every fuzz target for FUZZ_SECONDS; what they find stays in $(BUILD)/fuzz-corpus/ and `make test` replays it.
fuzz: deps build
	QUORLA_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(BUILD) -L fuzz -j $(JOBS) --output-on-failure \
	  --timeout $$(( $(FUZZ_SECONDS) + 600 ))

# Every test once under AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of its own.
# Slow (hours of CPU), so it is run before a release, not by `make test`; tests/sanitizers/ holds
# the suppressions of reports from the libraries we call, and the options below.
ASAN_BUILD ?= build-asan
SANITIZERS := $(CURDIR)/tests/sanitizers
# The labels of the tests whose processes unwind every allocation in full (see below).
ASAN_FULL_UNWIND := ^(display|slides|doc|core|image|fidelity)$$

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE) -DQUORLA_SANITIZE=ON

# Nothing else is needed: the helpers the tests start (ffmpeg, soffice, vips, ...) are programs of
# their own, not instrumented, and ignore these; the libraries we dlopen (ONNX Runtime, LibRaw,
# pdfium, our vision module) load into instrumented programs, whose runtime is already first, so
# verify_asan_link_order stays on. halt_on_error makes a UBSan report fail its test (GCC's runtime
# reports and goes on otherwise). GLib keeps GObjects, list nodes and small blocks in its slice
# allocator, out of the leak check's sight: G_SLICE gives each a malloc of its own, and gc-friendly
# clears what is freed, so a freed block keeps nothing alive (each sanitized program sets both for
# itself too, tests/sanitizers/process_start.cpp; the programs the tests start inherit them).
asan: export G_SLICE = always-malloc
asan: export G_DEBUG = gc-friendly
asan: export ASAN_OPTIONS = suppressions=$(SANITIZERS)/asan.supp:print_suppressions=0
asan: export LSAN_OPTIONS = suppressions=$(SANITIZERS)/lsan.supp:print_suppressions=0
asan: export UBSAN_OPTIONS = suppressions=$(SANITIZERS)/ubsan.supp:print_stacktrace=1:halt_on_error=1
asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@# The fuzz targets replay the lasting corpus of `make fuzz` too (read only: no QUORLA_FUZZ_SECONDS).
	@if [ -d $(BUILD)/fuzz-corpus ] && [ ! -e $(ASAN_BUILD)/fuzz-corpus ]; then \
	  ln -s $(CURDIR)/$(BUILD)/fuzz-corpus $(ASAN_BUILD)/fuzz-corpus; fi
	@# GTK, GLib, fontconfig, Pango, cairo and WebKit are built without frame pointers: only an
	@# allocation unwound in full shows which of their functions made it, and that is what the leak
	@# check tells their own losses from ours by (tests/sanitizers/lsan.supp). Full unwinding costs
	@# each allocation several times its time, so only the tests whose programs reach those libraries
	@# get it: the display tests (and the program, whose main asks for it) and the families that draw
	@# text. The developer driver picks its own unwinding by what it converts (tools/convert/).
	@status=0; \
	ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure --timeout 1800 -LE '$(ASAN_FULL_UNWIND)' || status=1; \
	ASAN_OPTIONS="$$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure --timeout 1800 -L '$(ASAN_FULL_UNWIND)' || status=1; \
	exit $$status

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

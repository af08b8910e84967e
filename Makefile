# Every target does its own set-up, so each works on a fresh Debian machine.
JOBS      ?= $(shell nproc)
# The sanitizer test cases spend much of their time waiting for peers,
# timers and the programs they start: CTest runs twice as many at once as
# there are processors, which keeps them busy (on two processors the stage
# takes about 8 minutes instead of 10). The ThreadSanitizer cases are bound
# by the processors and keep JOBS.
TEST_JOBS ?= $(shell echo $$(($(JOBS) * 2)))
TEST_DIR  := build/test
TSAN_DIR  := build/tsan
REL_DIR   := build/release
ARM_DIR   := build/aarch64
FUZZ_TIME ?= 60
ARM_ALL_TESTS ?= OFF
STAGES    := $(CURDIR)/build/stage-times.txt
STAGE     := $(CURDIR)/scripts/stage.sh $(STAGES)

.PHONY: all deps agent-reach test test-stages build-asan build-fuzz test-asan test-tsan test-fuzz test-aarch64 test-readme fuzz demo bench release clean

all: release

deps:
	./scripts/install-deps.sh

# As root the key agent runs as user 65534 from the build folder: a clone
# that user cannot enter is refused at once, not after the build.
agent-reach:
	@./scripts/check-agent-reach.sh $(CURDIR)

# Every test: the AddressSanitizer + UndefinedBehaviorSanitizer build with all
# tests (fuzz corpora replayed), the ThreadSanitizer build of the threaded
# tests, each libFuzzer target run briefly, every command of README.md and
# docs/ on the simulated machine, and, where the cross toolchain is
# installed, the aarch64 build with its tests under qemu-aarch64. The time of
# each stage is printed at the end, also when a stage failed.
#
# ASAN_CC=clang (the default) builds one clang tree for the sanitizer tests
# and the fuzz targets, linked from the same objects; g++ builds the TSan
# tree and the aarch64 build, so both compilers see all of the code.
# ASAN_CC=gcc builds the tests with g++ and the fuzz targets in a clang tree
# of their own (build/fuzz, only what they link).
ASAN_CC ?= clang
ifeq ($(ASAN_CC),clang)
ASAN_COMPILERS := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
FUZZ_DIR       := $(TEST_DIR)
else
ASAN_COMPILERS := -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
FUZZ_DIR       := build/fuzz
endif

test: deps agent-reach
	@mkdir -p build && rm -f $(STAGES) $(STAGES).failed
	@$(MAKE) -k --no-print-directory test-stages; rc=$$?; ./scripts/stage.sh --report $(STAGES); exit $$rc

test-stages: test-asan test-tsan test-fuzz test-readme test-aarch64

build-asan:
	$(STAGE) "ASan+UBSan build" sh -c 'cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DZENTRA_SANITIZE=ON $(ASAN_COMPILERS) && cmake --build $(TEST_DIR) -j $(JOBS)'

test-asan: build-asan
	cd $(TEST_DIR) && $(STAGE) "ASan+UBSan tests" \
	  ctest -j $(TEST_JOBS) -LE fuzz --output-on-failure --timeout 300

test-tsan:
	$(STAGE) "TSan build" sh -c 'cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTRA_TSAN=ON && \
	  cmake --build $(TSAN_DIR) -j $(JOBS) --target zentra_tsan_tests'
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1 $(STAGE) "TSan tests" \
	  ctest -j $(JOBS) --output-on-failure --timeout 300

ifeq ($(ASAN_CC),clang)
build-fuzz: build-asan
else
build-fuzz:
	$(STAGE) "fuzz build (clang)" sh -c 'cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTRA_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ && \
	  cmake --build $(FUZZ_DIR) -j $(JOBS) --target zentra_fuzzers'
endif

test-fuzz: build-fuzz
	cd $(FUZZ_DIR) && $(STAGE) "fuzz targets" ctest -j $(JOBS) -L fuzz --output-on-failure

# The card's own processor: a release build with Debian's cross compilers
# (cmake/toolchains/aarch64-linux-gnu.cmake) of every product, and the tests
# of code whose behaviour can depend on the processor run by qemu-aarch64,
# except the cases scripts/aarch64-emulator-limits.txt names with a reason.
# ARM_ALL_TESTS=ON builds and runs every test program there.
test-aarch64:
	@if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64 >/dev/null; then \
	  echo "aarch64 step left out: aarch64-linux-gnu-g++ or qemu-aarch64 missing (scripts/install-deps.sh installs them)"; \
	  exit 0; fi; \
	$(STAGE) "aarch64 build" sh -c 'cmake -S . -B $(ARM_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
	  -DZENTRA_BUILD_BENCH=OFF -DZENTRA_CROSS_ALL_TESTS=$(ARM_ALL_TESTS) && cmake --build $(ARM_DIR) -j $(JOBS)' && \
	$(STAGE) "aarch64 tests (qemu)" ./scripts/test-aarch64.sh $(ARM_DIR) $(JOBS)

# The fuzz targets again, each for FUZZ_TIME seconds.
fuzz: build-fuzz
	cd $(FUZZ_DIR) && ZENTRA_FUZZ_TIME=$(FUZZ_TIME) ctest -j $(JOBS) -L fuzz --output-on-failure

# Every command README.md and docs/ give, run as written on the simulated
# machine with the test build's programs.
test-readme: build-asan
	$(STAGE) "README commands" ./scripts/check-readme.sh $(TEST_DIR)

release: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_DIR) -j $(JOBS)

# The release configuration, of which only what the demo and the pages run
# (target zentra_demo: products, stand-ins, samples, demo programs; no test
# program, fuzz target or benchmark), then the demo.
demo: deps agent-reach
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_DIR) -j $(JOBS) --target zentra_demo
	./scripts/demo.sh $(REL_DIR)

bench: release
	./scripts/bench.sh $(REL_DIR)

clean:
	rm -rf build

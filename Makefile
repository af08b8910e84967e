# Every target does its own set-up, so each works on a fresh Debian machine.
JOBS      ?= $(shell nproc)
TEST_DIR  := build/test
TSAN_DIR  := build/tsan
FUZZ_DIR  := build/fuzz
REL_DIR   := build/release
FUZZ_TIME ?= 60

.PHONY: all deps test test-readme test-asan test-tsan test-fuzz fuzz demo bench release clean

all: release

deps:
	./scripts/install-deps.sh

# Every test: the AddressSanitizer + UndefinedBehaviorSanitizer build with all
# tests (fuzz corpora replayed), the ThreadSanitizer build of the threaded
# tests, and each libFuzzer target run briefly (clang, ASan + UBSan).
test: test-asan test-tsan test-fuzz test-readme

test-asan: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTRA_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 300

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTRA_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target zentra_tsan_tests
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1 ctest -j $(JOBS) --output-on-failure --timeout 300

test-fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTRA_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target zentra_fuzzers
	cd $(FUZZ_DIR) && ctest -j $(JOBS) -L fuzz --output-on-failure

# The fuzz targets again, each for FUZZ_TIME seconds.
fuzz: test-fuzz
	cd $(FUZZ_DIR) && ZENTRA_FUZZ_TIME=$(FUZZ_TIME) ctest -j $(JOBS) -L fuzz --output-on-failure

# Every command README.md and docs/ give, run as written on the simulated
# machine with the test build's programs.
test-readme: test-asan
	./scripts/check-readme.sh $(TEST_DIR)

release: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_DIR) -j $(JOBS)

demo: release
	./scripts/demo.sh $(REL_DIR)

bench: release
	./scripts/bench.sh $(REL_DIR)

clean:
	rm -rf build

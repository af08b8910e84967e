# Every target does its own set-up, so each works on a fresh Debian machine.
JOBS      ?= $(shell nproc)
TEST_DIR  := build/test
REL_DIR   := build/release

.PHONY: all deps test demo bench release clean

all: release

deps:
	./scripts/install-deps.sh

# Sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer), every test.
test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTRA_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 300

release: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_DIR) -j $(JOBS)

demo: release
	./scripts/demo.sh $(REL_DIR)

bench: release
	./scripts/bench.sh $(REL_DIR)

clean:
	rm -rf build

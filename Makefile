# Entry points for a fresh machine. Each target installs what it needs first (tools/setup is idempotent).
PRESET := $(if $(CI),ci,dev)
JOBS ?= $(shell nproc)
WEB := apps/desktop/web

.PHONY: setup run test test-native test-threads test-web bench fuzz clean

setup:
	bash tools/setup

# The pages' type-check, unit and browser tests are ctest tests (label "web"), so test-native runs them.
# Builds the program and starts it on the current display; without a display, under a private Xvfb,
# writing a picture of the main window to build/run/main-window.png.
run: setup
	cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_TESTS=ON
	cmake --build build/run -j $(JOBS) --target velmora velmora-snapshot
	bash apps/desktop/native/app/run.sh build/run

test: setup test-native test-threads

test-native:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)
	ctest --preset $(PRESET)

# The threaded tests once more, under ThreadSanitizer.
test-threads:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target thread_tests
	ctest --preset tsan

# The pages' type-check and unit tests alone, without a native build (make test already runs them).
test-web: setup
	@if [ -f $(WEB)/package.json ]; then npm --prefix $(WEB) test; fi

bench: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	bash bench/run build/release

fuzz: setup
	bash tools/fuzz $(or $(SECONDS),60)

clean:
	rm -rf build

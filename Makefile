# Entry points for a fresh machine. Each target installs what it needs first (tools/setup is idempotent).
PRESET := $(if $(CI),ci,dev)
JOBS ?= $(shell nproc)
WEB := apps/desktop/web

.PHONY: setup run release test test-native test-threads test-windows test-web bench bench-windows fuzz clean

setup:
	bash tools/setup

# The pages' type-check, unit and browser tests are ctest tests (label "web"), so test-native runs them.
# Builds the program with its pages pointed at the stand-in service on loopback (lecture service and
# sign-in service, tests/support/standin; the e-mail sign-in codes appear on this terminal), starts
# the stand-in, then the program on the current display; without a display, under a private Xvfb,
# writing a picture of the main window to build/run/main-window.png. `make release` builds for the
# real hosts.
STAND_IN_PORT ?= 8787
run: setup
	cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_TESTS=ON \
	  -DVL_PAGES_API_BASE_URL=http://localhost:$(STAND_IN_PORT) -DVL_PAGES_AUTH_URL=http://localhost:$(STAND_IN_PORT) \
	  -DVL_AUTH_PUBLISHABLE_KEY=stand-in-publishable-key -DVL_UPDATES=
	cmake --build build/run -j $(JOBS) --target velmora velmora-snapshot
	VL_STAND_IN="npm --prefix $(WEB) run --silent stand-in -- $(STAND_IN_PORT)" VL_STAND_IN_PORT=$(STAND_IN_PORT) \
	  bash apps/desktop/native/app/run.sh build/run

# The program for the real hosts (the release defaults of the deployment settings).
release: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target velmora

test: setup test-native test-threads test-windows

test-native:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)
	ctest --preset $(PRESET)

# The threaded tests once more, under ThreadSanitizer.
test-threads:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target thread_tests
	ctest --preset tsan

# The Windows build (mingw-w64; tools/setup builds its libraries once) and its tests under Wine, in a
# private prefix under build/ whose server is started before the tests and stopped after them; then
# both builds read the protocol's fuzz corpus and their verdicts are compared. The build runs one of
# its own tools (the asset generator) under Wine too, so the server starts before it.
test-windows: setup
	cmake --preset windows
	bash tools/wine --start
	cmake --build --preset windows -j $(JOBS) || { bash tools/wine --stop; exit 1; }
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS) --target vl_protocol_replay
	bash tools/windows-tests build/$(PRESET)

# The pages' type-check and unit tests alone, without a native build (make test already runs them).
test-web: setup
	@if [ -f $(WEB)/package.json ]; then npm --prefix $(WEB) test; fi

bench: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	bash bench/run build/release

# The benchmarks whose figures the two targets are compared by (the protocol read, the encode path,
# the capture data path), run natively and under Wine one after the other, each ratio with both figures.
WINDOWS_BENCHES := protocol_bench encode_bench capture_bench
bench-windows: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target $(WINDOWS_BENCHES)
	cmake --preset windows-release
	cmake --build --preset windows-release -j $(JOBS) --target $(WINDOWS_BENCHES)
	bash tools/windows-bench build/release

fuzz: setup
	bash tools/fuzz $(or $(SECONDS),60)

clean:
	rm -rf build

# The two commands a new machine needs: `make run` and `make test`.
# Both install any missing Debian packages first (the test's list adds the
# tests' tools to the game's), then configure and build.
#
# make run   a player's build in build/: the game only, and a newer compiler's
#            new warnings stay warnings.
# make test  everything with the tests and the benchmark in build-test/, with
#            warnings as errors, as CI builds it; it fails when a test did not
#            run (a tool it needs is missing), as ctest alone would pass then.
# Two folders, so that neither command undoes the other's configuration.
BUILD_DIR := build
TEST_BUILD_DIR := build-test
CMAKE_FLAGS ?= -DMOXA_WERROR=ON
RUN_CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps deps-tests display game run test bench clean

all: game

deps:
	@tools/install-deps

deps-tests:
	@tools/install-deps --tests

# Before anything is built: the game opens a window, so it needs a display,
# unless QT_QPA_PLATFORM names a platform that draws without one.
display:
	@case "$${QT_QPA_PLATFORM:-}" in \
	    ""|xcb*|wayland*) [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ] ;; \
	    *) true ;; \
	esac || { \
	    echo "make run: no display (DISPLAY and WAYLAND_DISPLAY are unset): the game opens a window." >&2; \
	    echo "Run it from a desktop session. For a smoke test without one, under a virtual X server" >&2; \
	    echo "that nobody can see or play: make deps-tests && xvfb-run -a make run" >&2; \
	    exit 1; \
	}

game: deps
	cmake -S . -B $(BUILD_DIR) -DBUILD_TESTING=OFF -DMOXA_WERROR=OFF $(RUN_CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: display
	@$(MAKE) --no-print-directory game
	$(BUILD_DIR)/moxabell

test: deps-tests
	cmake -S . -B $(TEST_BUILD_DIR) -DBUILD_TESTING=ON $(CMAKE_FLAGS)
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --output-log ctest.log
	@! grep -E '\*\*\*(Skipped|Not Run)' $(TEST_BUILD_DIR)/ctest.log || { \
	    grep -h 'the machine lacks' $(TEST_BUILD_DIR)/Testing/Temporary/LastTest.log >&2; \
	    echo "make test: the tests above did not run, so they checked nothing." >&2; \
	    exit 1; \
	}

# Not part of `make test`: measures the player's build beside floor programs
# built from bench/ (about four minutes; the table goes to standard output).
bench: deps-tests
	cmake -S . -B $(BUILD_DIR) -DBUILD_TESTING=OFF -DMOXA_WERROR=OFF $(RUN_CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench_tools
	bench/run-bench $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)

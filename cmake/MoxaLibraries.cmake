# The system libraries outside Qt, all found one way: through their
# pkg-config files, as imported targets (PkgConfig::<NAME>) that carry their
# include paths, flags and link lines. tools/install-deps installs the
# Debian packages that provide the .pc files.
find_package(PkgConfig REQUIRED)

# The game itself.
# Asking the window manager for a window's frame before it is shown, and
# the X server for the primary monitor in device pixels.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr)
# The cue player talks to the PulseAudio (or PipeWire-Pulse) server on Qt's
# GLib main loop. It loads the client library itself once the window is up,
# so the program is built with these headers but not linked to them.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse libpulse-mainloop-glib)

if(BUILD_TESTING)
  # The tests that watch the real program on an X server of their own.
  pkg_check_modules(XCB_DAMAGE REQUIRED IMPORTED_TARGET xcb-damage)
  # The test that asks the program to save as a desktop does before a logout.
  pkg_check_modules(SESSION REQUIRED IMPORTED_TARGET sm ice)
endif()

# Only `make bench` needs these, so missing ones must not stop the game's
# own build: bench/ says what to install instead.
pkg_check_modules(BENCH_XCB QUIET IMPORTED_TARGET xcb xcb-damage xcb-xtest)
pkg_check_modules(BENCH_PULSE_SIMPLE QUIET IMPORTED_TARGET libpulse-simple)

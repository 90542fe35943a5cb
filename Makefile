# The README's two commands: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DEB_PACKAGES = cmake g++ make tcl8.6-dev tk8.6-dev zlib1g-dev libdeflate-dev libgtest-dev libssl-dev \
               libx11-dev libxss-dev libxext-dev libxft-dev libfontconfig-dev libfreetype-dev \
               xvfb xauth x11-apps x11-utils imagemagick unzip libarchive-tools 7zip tcl8.6 tk8.6 iproute2 util-linux strace \
               xdotool locales time \
               tcl-tls tdom libsqlite3-tcl libtk-img tcl-thread tcl-itcl4 tcl8.6-tdbc \
               tcl8.6-tdbc-sqlite3 tcllib tklib tcl-awthemes
# Installed without the packages they recommend, which would bring a desktop's worth of them.
DEB_PACKAGES_BARE = kinput2-canna

.PHONY: setup configure build test demo bench sanitize tsan fuzz clean install uninstall

setup:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	@missing=$$(for p in $(DEB_PACKAGES_BARE); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@command -v python3 >/dev/null || { echo "python3 is needed"; exit 1; }

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Everything: the runtime and the tools (CMake's default target), the test and benchmark programs.
build: configure
	cmake --build $(BUILD) -j $(JOBS) --target all tests bench-programs

test: build
	./tests/with-display ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The runtime and the wrapping tools only: a first demo compiles no test.
demo: configure
	cmake --build $(BUILD) -j $(JOBS)
	./examples/run-demo $(BUILD)

bench: build
	./bench/run-all $(BUILD)

# The programs, their manual pages and quillbox-zip's bash completion, under $(DESTDIR)$(PREFIX).
install: configure
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes exactly what the last `make install` from $(BUILD) installed (wherever its DESTDIR was).
uninstall:
	cmake -DBUILD="$(BUILD)" -P cmake/uninstall.cmake

# The script-level and unit suites once more, built with AddressSanitizer and UBSan.
sanitize: setup
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILLBOX_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS) --target all tests
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ./tests/with-display ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS)

# Background runs of the archiver (threads beside the event loop and beside each other), the
# deflating threads of one run, and the archive filesystem used from several threads, built
# with ThreadSanitizer in a build of its own, $(BUILD)-tsan.
TSAN_TESTS = tcl.makezip_background|tcl.zvfs_threads|archiver_make_zip_in_background_test|archiver_run_test.RunSignals|archiver_data_deflate_pool_test|archiver_update_threads_test
tsan: setup
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_TSAN=ON
	cmake --build $(BUILD)-tsan -j $(JOBS) --target quillbox-runtime \
	    unit_archiver_make_zip_in_background_test unit_archiver_run_test \
	    unit_archiver_data_deflate_pool_test unit_archiver_update_threads_test
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	    ./tests/with-display \
	    ctest --test-dir $(BUILD)-tsan --output-on-failure -R '$(TSAN_TESTS)'

# ---- fuzzing ----
# Every fuzz target (tests/fuzz/) built with clang's libFuzzer in a build of its own,
# $(BUILD)-fuzz, and run for FUZZ_SECONDS each, one after the other on one core.
FUZZ_SECONDS ?= 30
FUZZ_PACKAGES = clang libclang-rt-14-dev

fuzz: setup
	@missing=$$(for p in $(FUZZ_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	./tests/fuzz/run-fuzzers $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-tsan $(BUILD)-fuzz

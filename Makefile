# Thin wrapper around CMake.  `make run` and `make test` are all a newcomer
# needs (./run and ./test first install what they need: tools/setup).
BUILD    ?= build
PREFIX   ?= /usr/local
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE    ?= cmake
DATA_DIR ?= data

.PHONY: all build run test test-sanitize install clean

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# `make run` and `make test` say in one line what they build and keep the
# output of CMake and the compiler in $(LOG), shown when the build fails;
# `make run VERBOSE=1` shows all of it as it comes.
LOG = $(BUILD)/build.log
ifdef VERBOSE
quietly = $(1)
else
quietly = { $(1); } >$(LOG) 2>&1 || { tail -n 40 $(LOG); \
	echo "make: the build failed; its whole output is in $(LOG)" >&2; exit 1; }
endif
configure = $(CMAKE) -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)

# Only the program: the tests (and GoogleTest) are not needed to use it.
# An existing configuration of $(BUILD) is kept, tests or not.  The data
# files land in $(DATA_DIR) (data/, which git ignores).
run:
	@mkdir -p $(BUILD)
	@echo "Building the program in $(BUILD)/ (whole output: $(LOG))"
	@$(call quietly,( [ -f $(BUILD)/CMakeCache.txt ] || $(configure) -DLIBRARY_TESTS=OFF ) \
		&& $(CMAKE) --build $(BUILD) -j $(JOBS) --target library)
	@mkdir -p $(DATA_DIR)
	@cd $(DATA_DIR) && exec $(abspath $(BUILD))/library

test:
	@mkdir -p $(BUILD)
	@echo "Building the programs and the tests in $(BUILD)/ (whole output: $(LOG))"
	@$(call quietly,( grep -qx LIBRARY_TESTS:BOOL=ON $(BUILD)/CMakeCache.txt 2>/dev/null \
		|| $(configure) -DLIBRARY_TESTS=ON ) && $(CMAKE) --build $(BUILD) -j $(JOBS))
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_ARGS=-DLIBRARY_SANITIZE=ON

# The program in Release mode against the floor of its own work (bench/).
# Options pass through BENCH_ARGS, e.g. make bench BENCH_ARGS="--repeats 3".
BENCH_BUILD ?= build-release
BENCH_ARGS  ?=
.PHONY: bench
bench:
	$(CMAKE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DLIBRARY_TESTS=OFF
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS) --target library library-data
	$(CMAKE) -S bench -B $(BENCH_BUILD)/bench -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(BENCH_BUILD)/bench -j $(JOBS)
	$(BENCH_BUILD)/bench/library-bench --program $(BENCH_BUILD)/library \
	  --data-program $(BENCH_BUILD)/library-data $(BENCH_ARGS)

# The Windows programs, cross-built with MinGW-w64 and linked statically:
# build-windows/library.exe and build-windows/library-passwd.exe.
WINDOWS_BUILD ?= build-windows
.PHONY: windows test-windows

$(WINDOWS_BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLIBRARY_GUIDE_PAGE=ON

windows: $(WINDOWS_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(WINDOWS_BUILD) -j $(JOBS)

# The end-to-end tests, built natively, against the Windows programs under
# Wine (tools/test-windows says which tests and why).
test-windows: build windows
	tools/test-windows $(BUILD) $(WINDOWS_BUILD)

# The Windows zip and installer of the cross build, in dist/:
# library-VERSION-windows-x64.zip and library-VERSION-setup.exe (needs nsis).
# Their test installs, runs and uninstalls under Wine.
DIST ?= dist
.PHONY: package-windows test-windows-installer
package-windows: windows
	tools/make-windows-package $(WINDOWS_BUILD) $(DIST)

test-windows-installer: package-windows
	tools/test-windows-installer $(WINDOWS_BUILD) $(DIST)

# Fuzzing with clang's libFuzzer under ASan and UBSan (fuzz/README.md): the
# two targets built in build-fuzz/, each run FUZZ_SECONDS from its seeds.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX     ?= clang++-14
.PHONY: fuzz fuzz-build test-valgrind

$(FUZZ_BUILD)/CMakeCache.txt:
	$(CMAKE) -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)

fuzz-build: $(FUZZ_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# One session through every screen under valgrind's memcheck.
test-valgrind: build
	fuzz/valgrind/run $(BUILD)/library

# The packages, in dist/: `make package` makes the Debian package and the
# Windows ones.
PACKAGE_BUILD ?= build-package
.PHONY: package package-debian test-package
package: package-debian package-windows

# The Debian package, built with Debian's compiler and linker flags
# (dpkg-buildflags, all hardening on), stripped; CPack computes its
# dependencies with dpkg-shlibdeps (cmake/packaging.cmake).  CPack's archiver
# takes the Chinese file names only under a UTF-8 locale, whatever the
# caller's (none, on a minimal system): C.UTF-8 is in every Debian.
debian_flags = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package-debian:
	$(CMAKE) -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=None -DLIBRARY_TESTS=OFF \
		-DCMAKE_INSTALL_PREFIX=/usr -DLIBRARY_GUIDE_PAGE=ON \
		-DCMAKE_CXX_FLAGS="$$($(debian_flags) CPPFLAGS) $$($(debian_flags) CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(debian_flags) LDFLAGS)"
	$(CMAKE) --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/*.deb
	cd $(PACKAGE_BUILD) && LC_ALL=C.UTF-8 cpack -G DEB
	mkdir -p $(DIST)
	rm -f $(DIST)/*.deb
	cp $(PACKAGE_BUILD)/*.deb $(DIST)/

# Its contents, lintian, and an installation into a minimal Debian made by
# debootstrap (as root; tools/test-package says more).  The package is made
# with no locale at all, as a minimal system or a container has none.
no_locale = env -u LANG -u LANGUAGE -u LC_ALL -u LC_CTYPE -u LC_MESSAGES
test-package:
	$(no_locale) $(MAKE) package-debian
	tools/test-package $(PACKAGE_BUILD) $(DIST)

install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf build build-sanitize build-release build-windows build-fuzz build-package dist

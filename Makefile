# Thin wrapper around CMake.  `make run` and `make test` are all a newcomer needs.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE   ?= cmake

.PHONY: all build run test test-sanitize install clean

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# The data files land in data/, which git ignores.
run: build
	mkdir -p data
	cd data && ../$(BUILD)/library

test: build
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
	$(CMAKE) -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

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

install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf build build-sanitize build-release build-windows build-fuzz

# User entry point.  Two CMake builds live under build/:
#   build/ppc64le  the POWER program and all its tests (cross-built and run
#                  under qemu-ppc64le on other hosts, native on a POWER host)
#   build/native   the portable modules and their unit tests, built for this
#                  machine with AddressSanitizer and UndefinedBehaviorSanitizer
#
#   make                 build both
#   make run [ARGS=...]  start the POWER program (the shell, or batch mode)
#   make check           build and run every test of both builds
#   make bench           run the benchmarks (native build)

JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
ARCH   := $(shell uname -m)
PPC    := build/ppc64le
NATIVE := build/native

ifeq ($(ARCH),ppc64le)
PPC_CMAKE_ARGS :=
EMULATOR       :=
else
PPC_CMAKE_ARGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-ppc64le.cmake
EMULATOR       := qemu-ppc64le
endif

PROGRAM := $(CURDIR)/$(PPC)/tarnwheel

.PHONY: all deps ppc64le native run check bench clean

all: ppc64le native

deps:
	@tools/install-deps

$(PPC)/CMakeCache.txt: | deps
	cmake -S . -B $(PPC) -DCMAKE_BUILD_TYPE=Release $(PPC_CMAKE_ARGS)

$(NATIVE)/CMakeCache.txt: | deps
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Debug -DTARNWHEEL_SANITIZE=ON \
	    -DTARNWHEEL_PROGRAM=$(PROGRAM) -DTARNWHEEL_EMULATOR=$(EMULATOR)

ppc64le: deps $(PPC)/CMakeCache.txt
	cmake --build $(PPC) -j $(JOBS)

native: deps $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) -j $(JOBS)

run: ppc64le
	$(EMULATOR) $(PROGRAM) $(ARGS)

check: ppc64le native
	cd $(PPC) && ctest -j $(JOBS) --output-on-failure
	cd $(NATIVE) && ctest -j $(JOBS) --output-on-failure

bench:
	@tools/install-deps bench
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTARNWHEEL_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target tarnwheel_bench
	build/bench/tests/tarnwheel_bench

clean:
	rm -rf build

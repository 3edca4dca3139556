# User entry point.  Three CMake builds live under build/:
#   build/ppc64le  the POWER program and all its tests (cross-built and run
#                  under qemu-ppc64le on other hosts, native on a POWER host)
#   build/model    the program with the built-in model of the processor,
#                  built with this machine's compiler
#   build/native   the portable modules and their unit tests, built for this
#                  machine with AddressSanitizer and UndefinedBehaviorSanitizer,
#                  and the end-to-end tests of both programs
#
#   make                 build all three
#   make run [ARGS=...]  start the program (the shell, or batch mode): the
#                        POWER program on a POWER host, the model build elsewhere
#   make run-ppc64le     the POWER program, under qemu-ppc64le off POWER
#   make check           build and run every test
#   make bench           run the benchmarks (native build)
#   make install [PREFIX=/usr/local] [DESTDIR=...]
#                        install the programs of `make run` (the POWER build on
#                        a POWER host, the model build elsewhere), the recipes
#                        and the manual pages under DESTDIR/PREFIX
#   make microwatt       build Microwatt's core_tb (GHDL) into build/microwatt from
#                        MICROWATT_SRC (a .tar.gz, or a directory holding one), the
#                        processor under test of tools/dut-microwatt

JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
ARCH   := $(shell uname -m)
PPC    := build/ppc64le
NATIVE := build/native
MODEL  := build/model
MICROWATT_SRC ?= $(CURDIR)/../shared/microwatt

ifeq ($(ARCH),ppc64le)
PPC_CMAKE_ARGS :=
EMULATOR       :=
else
PPC_CMAKE_ARGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-ppc64le.cmake
EMULATOR       := qemu-ppc64le
endif

PROGRAM       := $(CURDIR)/$(PPC)/tarnwheel
MODEL_PROGRAM := $(CURDIR)/$(MODEL)/tarnwheel
ifeq ($(ARCH),ppc64le)
RUN_PROGRAM := $(PROGRAM)
else
RUN_PROGRAM := $(MODEL_PROGRAM)
endif

.PHONY: all deps ppc64le native model run run-ppc64le check bench install microwatt clean

all: ppc64le model native

deps:
	@tools/install-deps

$(PPC)/CMakeCache.txt: | deps
	cmake -S . -B $(PPC) -DCMAKE_BUILD_TYPE=Release $(PPC_CMAKE_ARGS)

$(NATIVE)/CMakeCache.txt: | deps
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Debug -DTARNWHEEL_SANITIZE=ON \
	    -DTARNWHEEL_PROGRAM=$(PROGRAM) -DTARNWHEEL_EMULATOR=$(EMULATOR) \
	    -DTARNWHEEL_MODEL_PROGRAM=$(MODEL_PROGRAM)

$(MODEL)/CMakeCache.txt: | deps
	cmake -S . -B $(MODEL) -DCMAKE_BUILD_TYPE=Release -DTARNWHEEL_MODEL=ON -DTARNWHEEL_TESTS=OFF

ppc64le: deps $(PPC)/CMakeCache.txt
	cmake --build $(PPC) -j $(JOBS)

native: deps $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) -j $(JOBS)

model: deps $(MODEL)/CMakeCache.txt
	cmake --build $(MODEL) -j $(JOBS)

ifeq ($(ARCH),ppc64le)
run: ppc64le
else
run: model
endif
	$(RUN_PROGRAM) $(ARGS)

run-ppc64le: ppc64le
	$(EMULATOR) $(PROGRAM) $(ARGS)

check: ppc64le model native
	cd $(PPC) && ctest -j $(JOBS) --output-on-failure
	cd $(NATIVE) && ctest -j $(JOBS) --output-on-failure

bench: ppc64le model
	@tools/install-deps bench
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTARNWHEEL_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target tarnwheel_bench
	build/bench/tests/tarnwheel_bench
	tools/compare-speed $(MODEL_PROGRAM) $(PROGRAM) $(EMULATOR)
	tools/campaign-speed $(MODEL_PROGRAM) $(CURDIR)/$(MODEL)/tarnwheel-campaign
	tools/results-speed $(CURDIR)/$(MODEL)/tarnwheel-campaign
	tools/dut-speed $(CURDIR)/$(MODEL)/tarnwheel-campaign $(CURDIR)/$(MODEL)/tarnwheel-sim

ifeq ($(ARCH),ppc64le)
install: ppc64le
	cmake --install $(PPC) --prefix $(PREFIX)
else
install: model
	cmake --install $(MODEL) --prefix $(PREFIX)
endif

microwatt:
	tools/dut-microwatt --build $(MICROWATT_SRC) build/microwatt

clean:
	rm -rf build

# The two commands: `make run` builds the kernel, the simulator and the user
# image it boots, and nothing else, then boots the kernel on the board
# simulator with its console on this terminal, from the image the board's
# loader takes; `make test` builds everything and runs every test.  Both
# install what is missing first.  `make debug` boots the same under the
# simulator's GDB stub (installing gdb-multiarch first).
#
# Variables (README.md, "The two commands"):
#   ROOT=busybox|debian   the user image (busybox by default)
#   BOARD=kirkwood|mv2120 the board (kirkwood by default)
#   EXTRA=DIR             DIR's files added to the image, over its own
#   EXTRA_SOURCES=yes     ... with its C sources and headers (left out: no)
#   BOOTARGS="..."        the kernel command line, instead of the board tree's
#   JOBS=N                jobs of every build step, the kernel's included
#   BUILD=DIR             the build folder (build by default)
#   GDB_PORT=N            the port `make debug` waits on (1234)
#   OVTEST_SEED=N|random  the unit images' suites shuffled by N (the order
#                         of the link by default; .ci/run draws one)
#   CHECK=LIST            the simulator's checks of the kernel (memory,
#                         locks, sleep, comma-separated; all; none):
#                         none for run and debug, all for fuzz
#                         (docs/simulator.md, "Checks")
#
# `make program SRC=FILE.c` cross-builds one's own program for EXTRA;
# `make realsuites` runs all of the real projects' suites on the Debian
# image (docs/testing.md, "Real suites").
# `make fuzz` runs the system-call fuzzer (docs/fuzzing.md) on the
# simulator, one boot per seed, and
# `make fuzz-reduce` reduces a seed's fault to a test program:
#   SEED=N | SEEDS=LIST   the seeds (LIST: 1,5,9 or 1-8; SEEDS=1-4 by default)
#   CALLS=N               calls per seed, over all phases and workers (1000000)
#   WORKERS=N             workers per phase, 1 to 16 (4)
#   PHASES=LIST           of root, nobody, userns (all three)
#   TRACE=yes             every call printed as it is made
#   CACHE_MODEL=yes       the simulator models the caches (slower)
#   FUZZ_JOBS=N           simulators at once (JOBS, at most 4)
#   FUZZ_LOG=DIR          each seed's console, seed-N.log ($(BUILD)/fuzz)
#   KNOWN="TEXT..."       faults whose signature holds a TEXT do not fail
#   SKIP=LIST             families and calls never made (io_uring,keyctl)
#   GUIDED=yes|no         programs from a corpus the campaign keeps of what
#                         reached new kernel code (yes), or the board's
#                         generator alone, as before coverage (no)
#   CORPUS=DIR            the corpus a guided campaign starts from (its own
#                         goes to FUZZ_LOG/corpus)
#   OUT=FILE              fuzz-reduce's program (usr/tests/fuzz_seed_N.c)
#   AT=W.G.CALL           fuzz-reduce: the call a stopped board was in (its
#                         trace shows it), with PHASES naming its phase
# `make fuzz-coverage` writes, from the last campaign's coverage
# (FUZZ_LOG/coverage.cov), the report of the kernel code it reached, by
# folder, file and function, as text and as HTML pages with the lines
# marked, into FUZZ_LOG/coverage (docs/fuzzing.md).
#
# `make run ROOT=debian` boots the Debian image from its uncompressed
# archive (its inflating would cost ten times the rest of the boot).
# `make size` prints what each subsystem folder puts into the kernel image
# and the uImage.dtb against the boards' kernel partition (failing when it
# does not fit or passes UIMAGE_CEILING_BYTES, the most it may weigh for
# now) and against its goal, 1,900,000 bytes (9 % of the partition
# left for what is still to come: SIZE_GOAL_FAILS=yes fails past it, the
# default once the image is within it); SIZE_BASE=DIR adds each row's growth over another build
# folder's image, SIZE_DEPTH=N cuts the folders to N levels (2 by default).
BUILD ?= build
JOBS ?= $(or $(CMAKE_BUILD_PARALLEL_LEVEL),$(shell nproc))
GDB_PORT ?= 1234
ROOT ?= busybox
BOARD ?= kirkwood
EXTRA ?=
EXTRA_SOURCES ?= no
BOOTARGS ?=

ROOTS = busybox debian
BOARDS = kirkwood mv2120

# The kernel build is a build of its own inside this one; `cmake --build`
# takes its number of jobs from here.
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: all run test realsuites debug setup build boot-build program size clean fuzz fuzz-reduce fuzz-build \
	fuzz-coverage

all: build

# A wrong value is refused before anything is built or installed.
one_of = $(if $(and $(filter 1,$(words $($(1)))),$(filter $(2),$($(1)))),,\
	$(error $(1)=$($(1)) is not one of: $(2)))
is_number = $(if $(shell echo '$($(1))' | grep -Ex '[1-9][0-9]*'),,\
	$(error $(1)=$($(1)) is not a positive number))
$(call is_number,JOBS)
ifneq ($(OVTEST_SEED),)
$(if $(or $(filter random,$(OVTEST_SEED)),$(shell echo '$(OVTEST_SEED)' | grep -Ex '[0-9]+')),,\
	$(error OVTEST_SEED=$(OVTEST_SEED) is neither a number nor random))
endif
CHECK ?=
# The simulator's checks, with the kernel image they read: none unless
# asked, but for the fuzzer, which checks everything unless told not to.
check_args = $(if $(filter-out none,$(1)),--check $(1) --kernel-elf $(BUILD)/target/vmovrin)
ifneq ($(filter run debug fuzz fuzz-reduce,$(MAKECMDGOALS)),)
ifneq ($(CHECK),)
$(if $(shell echo '$(CHECK)' | grep -Ex 'none|all|(memory|locks|sleep)(,(memory|locks|sleep))*'),,\
	$(error CHECK=$(CHECK) is neither all, none nor a list of memory, locks and sleep))
endif
endif
SEED ?=
SEEDS ?= $(or $(SEED),1-4)
CALLS ?= 1000000
WORKERS ?= 4
PHASES ?= root,nobody,userns
TRACE ?=
CACHE_MODEL ?=
FUZZ_JOBS ?= $(shell n=$(JOBS); [ $$n -gt 4 ] && n=4; echo $$n)
FUZZ_LOG ?= $(BUILD)/fuzz
KNOWN ?=
SKIP ?=
AT ?=
GUIDED ?= yes
CORPUS ?=
ifneq ($(filter fuzz fuzz-reduce,$(MAKECMDGOALS)),)
$(if $(shell echo '$(SEEDS)' | grep -Ex '[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*'),,\
	$(error SEEDS=$(SEEDS) is not a list of seeds (like 1,5,9 or 1-8)))
$(call is_number,CALLS)
$(if $(shell echo '$(WORKERS)' | grep -Ex '[1-9]|1[0-6]'),,$(error WORKERS=$(WORKERS) is not a number from 1 to 16))
$(if $(shell echo '$(PHASES)' | grep -Ex '(root|nobody|userns)(,(root|nobody|userns))*'),,\
	$(error PHASES=$(PHASES) is not a list of root, nobody and userns))
$(call one_of,GUIDED,yes no)
ifneq ($(CORPUS),)
$(if $(shell test -d '$(CORPUS)' && echo yes),,$(error CORPUS=$(CORPUS) is not a folder))
$(if $(filter no,$(GUIDED)),$(error CORPUS=$(CORPUS) starts a guided campaign: not with GUIDED=no))
endif
endif
ifneq ($(filter fuzz-reduce,$(MAKECMDGOALS)),)
$(if $(shell echo '$(SEED)' | grep -Ex '[0-9]+'),,$(error make fuzz-reduce needs SEED=N))
endif

ifneq ($(filter run debug,$(MAKECMDGOALS)),)
$(call one_of,ROOT,$(ROOTS))
$(call one_of,BOARD,$(BOARDS))
$(call is_number,GDB_PORT)
ifneq ($(EXTRA),)
$(if $(shell test -d '$(EXTRA)' && echo yes),,$(error EXTRA=$(EXTRA) is not a folder))
endif
$(call one_of,EXTRA_SOURCES,yes no)
endif

setup:
	@scripts/setup

# The armel cache and the Debian staging root, where the environment names
# them (as scripts/setup takes them), reach the build folder's
# configuration, a folder configured before included.
CONFIGURE_DEFS = $(if $(OVRIN_ARMEL_CACHE),-DOVRIN_ARMEL_CACHE=$(OVRIN_ARMEL_CACHE)) \
	$(if $(OVRIN_DEBIAN_ROOT),-DOVRIN_DEBIAN_ROOT=$(OVRIN_DEBIAN_ROOT))
reconfigure = $(if $(strip $(CONFIGURE_DEFS)),cmake -S . -B $(BUILD) -G Ninja $(CONFIGURE_DEFS) >/dev/null)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CONFIGURE_DEFS)

# Two builds of one folder never run at once (`make size` while `make test`
# builds, say): each build step waits for the folder's lock.
locked = flock $(BUILD)/.build.lock

# The kernel first, then the rest: the kernel build's jobs never run beside
# the host build's, so that no more than JOBS run at once.
build: setup $(BUILD)/build.ninja
	$(reconfigure)
	$(locked) cmake --build $(BUILD) -j $(JOBS) --target kernel
	$(locked) cmake --build $(BUILD) -j $(JOBS)

# What run and debug boot: the simulator, the tools and configuration of
# the kernel build, then its boot-ROOT target (the kernel and one image).
boot-build: setup $(BUILD)/build.ninja
	$(reconfigure)
	$(locked) cmake --build $(BUILD) -j $(JOBS) --target ovrin-sim kernel-configure
	$(locked) cmake --build $(BUILD)/target -j $(JOBS) --target boot-$(ROOT)

SIM = $(BUILD)/tools/sim/board/ovrin-sim
# The archive each root boots from: gzip-compressed unless named here.
ROOT_ARCHIVE_debian = debian.cpio
ROOT_IMAGE = $(BUILD)/target/usr/$(or $(ROOT_ARCHIVE_$(ROOT)),$(ROOT).cpio.gz)
# The board's memory where a root needs more than the board's own: the
# Debian image's files and its archive do not fit together in 256 MiB.
# Its archive (some 126 MB, more with EXTRA's) no longer fits below the
# first 128 MiB, where the loader puts an initrd unless told (under the
# boot data, above the kernel), so it goes at 128 MiB, as a boot loader's
# initrd address would put it.
ROOT_RAM_debian = --ram 512M --initrd-addr 0x08000000
# EXTRA's files travel as a second archive after the image's: the kernel
# unpacks one after the other, and a later entry replaces an earlier one.
# The C sources `make program` built the folder's programs from stay out
# unless EXTRA_SOURCES=yes.
ifneq ($(EXTRA),)
INITRD = $(BUILD)/run/$(ROOT)-extra.cpio.gz
else
INITRD = $(ROOT_IMAGE)
endif

# The Kirkwood board's loader passes the board's tree (appended to the
# kernel in uImage.dtb) with a seed for the random generator from the
# host's; the MV2120's passes a tag list, which has no place for one.
ifeq ($(BOARD),mv2120)
BOOT = --board mv2120 --uimage $(BUILD)/target/uImage
else
BOOT = --board kirkwood --uimage $(BUILD)/target/uImage.dtb \
	--rng-seed $$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
endif
SIM_ARGS = --map $(BUILD)/target/System.map --initrd $(INITRD) $(BOOT) $(ROOT_RAM_$(ROOT)) \
	$(if $(BOOTARGS),--bootargs '$(BOOTARGS)') $(call check_args,$(or $(CHECK),none))

UIMAGE = $(BUILD)/target/uImage.dtb
# The boards' kernel partition, and the goal of the image's initialised data.
PARTITION_BYTES = 2097080
DATA_GOAL_BYTES = 81920
UIMAGE_GOAL_BYTES = 1900000
# Until the goal is reached, the most the uImage may weigh: the floor this
# tree has reached (docs/performance.md, "Size") and room for mends.  Past
# it make size fails, and so does check.uimage_size in make test.
UIMAGE_CEILING_BYTES = 2040000
SIZE_GOAL_FAILS ?= no
SIZE_BASE ?=
SIZE_DEPTH ?= 2
ifneq ($(filter program,$(MAKECMDGOALS)),)
$(if $(shell test -f '$(SRC)' && echo yes),,$(error SRC=$(SRC) is not a file))
OUT ?= $(basename $(SRC))
endif
ifneq ($(filter size,$(MAKECMDGOALS)),)
$(call is_number,SIZE_DEPTH)
$(call one_of,SIZE_GOAL_FAILS,yes no)
ifneq ($(SIZE_BASE),)
$(if $(shell test -f '$(SIZE_BASE)/target/vmovrin.map' && test -f '$(SIZE_BASE)/target/uImage.dtb' && echo yes),,\
	$(error SIZE_BASE=$(SIZE_BASE) is not a build folder with target/vmovrin.map and target/uImage.dtb))
endif
endif

# The image, and EXTRA's archive after it.
define prepare_initrd
	@test -f $(ROOT_IMAGE) || { echo "make $@: there is no $(ROOT_IMAGE) (scripts/setup says why; \"scripts/setup $(ROOT)\" tries again)"; exit 1; }
	$(if $(EXTRA),scripts/pack-extra$(if $(filter yes,$(EXTRA_SOURCES)), --sources) $(BUILD)/tools/build/ovrin-mkcpio '$(EXTRA)' $(ROOT_IMAGE) $(INITRD))
endef

# Ctrl-A x ends the simulator, and make, with status 0.
run: boot-build
	$(prepare_initrd)
	$(SIM) $(SIM_ARGS)

debug: boot-build
	@scripts/setup debug
	$(prepare_initrd)
	@echo "make debug: attach with  gdb-multiarch $(BUILD)/target/vmovrin -ex 'target remote :$(GDB_PORT)'"
	$(SIM) --gdb $(GDB_PORT) $(SIM_ARGS)

# The real projects' suites that do not fit make test's hour on two
# processors (the label realsuite_long, tests/cmake/realsuite.cmake) run
# only in `make realsuites`, which runs every real suite.
test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure -LE realsuite_long

realsuites: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure -L realsuite

# make program SRC=FILE.c [OUT=PROGRAM]: one's own C program cross-built
# against the C library (Debian's picolibc, with the system-call glue of
# usr/libc: stdio, string, stdlib, unistd), for `make run EXTRA=DIR`; OUT
# is FILE by default.
program: setup $(BUILD)/build.ninja
	$(reconfigure)
	$(locked) cmake --build $(BUILD) -j $(JOBS) --target kernel-configure
	$(locked) cmake --build $(BUILD)/target -j $(JOBS) --target user-cc
	$(BUILD)/target/user-cc '$(SRC)' -o '$(OUT)'

# Only what it reads: the size tool, then of the kernel build only the
# delivered kernel (its link map and uImage.dtb), none of the test images.
size: setup $(BUILD)/build.ninja
	$(reconfigure)
	$(locked) cmake --build $(BUILD) -j $(JOBS) --target ovrin-size kernel-configure
	$(locked) cmake --build $(BUILD)/target -j $(JOBS) --target uimage
	$(BUILD)/tools/build/ovrin-size $(BUILD)/target/vmovrin.map --depth $(SIZE_DEPTH) \
		--uimage $(UIMAGE) --partition $(PARTITION_BYTES) --data-goal $(DATA_GOAL_BYTES) \
		--ceiling $(UIMAGE_CEILING_BYTES) --goal $(UIMAGE_GOAL_BYTES) $(if $(filter yes,$(SIZE_GOAL_FAILS)),--goal-fails) \
		$(if $(SIZE_BASE),--base $(SIZE_BASE)/target/vmovrin.map --base-uimage $(SIZE_BASE)/target/uImage.dtb)

# The fuzzer's boot: the kernel, the simulator and the driver, which the
# kernel build's default target (fuzz.cpio among its images) brings.
fuzz-build: setup $(BUILD)/build.ninja
	$(reconfigure)
	$(locked) cmake --build $(BUILD) -j $(JOBS) --target kernel
	$(locked) cmake --build $(BUILD) -j $(JOBS) --target ovrin-sim ovrin-fuzz

FUZZ = $(BUILD)/tools/fuzz/ovrin-fuzz
FUZZ_ARGS = --sim $(SIM) --kernel $(BUILD)/target/Image --initrd $(BUILD)/target/usr/fuzz.cpio \
	--map $(BUILD)/target/System.map --calls $(CALLS) --workers $(WORKERS) --phases $(PHASES) \
	$(if $(filter no,$(GUIDED)),--unguided) $(if $(CORPUS),--corpus '$(CORPUS)') \
	$(if $(filter yes 1,$(CACHE_MODEL)),--cache-model) $(foreach k,$(KNOWN),--known '$(k)') \
	$(if $(SKIP),--skip '$(SKIP)') $(call check_args,$(or $(CHECK),all))

fuzz: fuzz-build
	mkdir -p $(FUZZ_LOG)
	$(FUZZ) run $(FUZZ_ARGS) --seeds $(SEEDS) --jobs $(FUZZ_JOBS) --log-dir $(FUZZ_LOG) \
		$(if $(filter yes 1,$(TRACE)),--trace)

# The seed's log from an earlier make fuzz is read when there is one;
# otherwise the seed runs first.
fuzz-reduce: fuzz-build
	$(FUZZ) reduce $(FUZZ_ARGS) --seeds $(SEED) --out $(or $(OUT),usr/tests/fuzz_seed_$(SEED).c) --name seed_$(SEED)_fault \
		$(if $(wildcard $(FUZZ_LOG)/seed-$(SEED).log),--log $(FUZZ_LOG)/seed-$(SEED).log) \
		$(if $(AT),--phase $(firstword $(subst $(comma), ,$(PHASES))) --at $(AT))

comma = ,

# The report of what the last campaign's kernel code coverage reached.
fuzz-coverage: fuzz-build
	$(FUZZ) coverage --map $(BUILD)/target/System.map --elf $(BUILD)/target/vmovrin \
		--link-map $(BUILD)/target/vmovrin.map --coverage $(FUZZ_LOG)/coverage.cov --out $(FUZZ_LOG)/coverage

clean:
	rm -rf $(BUILD)

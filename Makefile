# The two commands: `make run` boots the kernel on the board simulator with
# its console on this terminal, from the image the boards' loader takes (the
# compressed uImage with the board's device tree appended) (and, when scripts/setup could fetch busybox,
# the busybox image: a shell on ttyS0); `make test` builds everything and
# runs every test.  Both install what is missing first.  `make debug` boots it under
# the simulator's GDB stub (installing gdb-multiarch first).
# `make run ROOT=debian` boots the Debian userland image instead: bash on
# ttyS0 with Debian's own programs, from the uncompressed archive (its
# inflating would cost ten times the rest of the boot).  `make size` prints
# what each subsystem folder puts into the kernel image and the uImage.dtb
# against the boards' kernel partition (failing when it does not fit);
# SIZE_BASE=DIR adds each row's growth over another build folder's image,
# SIZE_DEPTH=N cuts the folders to N levels (2 by default).
BUILD ?= build
JOBS ?= $(shell nproc)
GDB_PORT ?= 1234

.PHONY: all run test debug setup build size clean

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

ROOT ?= busybox
# The archive each root boots from: gzip-compressed unless named here.
ROOT_ARCHIVE_debian = debian.cpio
ROOT_IMAGE = $(BUILD)/target/usr/$(or $(ROOT_ARCHIVE_$(ROOT)),$(ROOT).cpio.gz)

UIMAGE = $(BUILD)/target/uImage.dtb
# The boards' kernel partition, and the goal of the image's initialised data.
PARTITION_BYTES = 2097080
DATA_GOAL_BYTES = 65536
SIZE_BASE ?=
SIZE_DEPTH ?= 2

run: build
	@if [ "$(ROOT)" != busybox ] && [ ! -f $(ROOT_IMAGE) ]; then \
		echo "make run: there is no $(ROOT_IMAGE) (scripts/setup says why; \"scripts/setup $(ROOT)\" tries again)"; exit 1; fi
	$(BUILD)/tools/sim/board/ovrin-sim --map $(BUILD)/target/System.map \
		$$(test -f $(ROOT_IMAGE) && echo --initrd $(ROOT_IMAGE)) --uimage $(UIMAGE)

debug: build
	@scripts/setup debug
	@echo "make debug: attach with  gdb-multiarch $(BUILD)/target/vmovrin -ex 'target remote :$(GDB_PORT)'"
	$(BUILD)/tools/sim/board/ovrin-sim --gdb $(GDB_PORT) --map $(BUILD)/target/System.map --uimage $(UIMAGE)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

size: build
	$(BUILD)/tools/build/ovrin-size $(BUILD)/target/vmovrin.map --depth $(SIZE_DEPTH) \
		--uimage $(UIMAGE) --partition $(PARTITION_BYTES) --data-goal $(DATA_GOAL_BYTES) \
		$(if $(SIZE_BASE),--base $(SIZE_BASE)/target/vmovrin.map --base-uimage $(SIZE_BASE)/target/uImage.dtb)

clean:
	rm -rf $(BUILD)

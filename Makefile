# The two commands: `make run` boots the kernel on the board simulator with
# its console on this terminal; `make test` builds everything and runs every
# test.  Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all run test setup build clean

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tools/sim/board/ovrin-sim --map $(BUILD)/target/System.map $(BUILD)/target/Image

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD)

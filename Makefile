# Velmora: the two build trees are driven by CMake; this file only calls them.
#   make run    set up, build everything, boot the firmware on the virtual board
#               (WEB=1: on a page in a browser, at port WEB_PORT, 8080 unless given)
#   make test   set up, build everything, run every test
BUILD    ?= build
ARM_DIR  := $(BUILD)/arm
HOST_DIR := $(BUILD)/host
JOBS     ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: all run test deps firmware host emu size bench coverage fuzz format clean

all: host

deps:
	@scripts/setup-deps

$(ARM_DIR)/build.ninja: | deps
	@cmake -S . -B $(ARM_DIR) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake \
	  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null

$(HOST_DIR)/build.ninja: | deps
	@cmake -S . -B $(HOST_DIR) $(CMAKE_GEN) -DVELMORA_ARM_BUILD=$(abspath $(ARM_DIR)) >/dev/null

firmware: deps $(ARM_DIR)/build.ninja
	@cmake --build $(ARM_DIR) -j $(JOBS)

host: firmware $(HOST_DIR)/build.ninja
	@cmake --build $(HOST_DIR) -j $(JOBS)

emu: host

test: host
	@ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS) -LE single

run: host
	@WEB="$(WEB)" WEB_PORT="$(WEB_PORT)" scripts/run $(BUILD)

size: firmware
	@scripts/size-report $(ARM_DIR)/velmora.elf

bench: host
	@scripts/bench $(BUILD)

coverage: host
	@scripts/coverage $(BUILD) $(JOBS)

fuzz: deps
	@scripts/fuzz $(BUILD)

# clang-format over the sources; the generated font tables keep their generator's layout.
format:
	@git ls-files '*.cpp' '*.h' | grep -v -e '^fb/c64.cpp' -e '^fb/helv' | xargs clang-format -i

clean:
	rm -rf $(BUILD)

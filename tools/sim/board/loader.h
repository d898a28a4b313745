// The boot loader: puts the kernel, its boot data and the initrd in RAM and
// sets up the processor as the boot contract wants it.
//
// Kernel: a uImage (uimage.h) is checked and its kernel decompressed to
// its load address and entered at its entry point; a device tree appended
// to its kernel is the boot's tree, whatever tree the loader was given.
// A raw Image is copied to RAM start + 0x8000 and entered at its
// first byte.  An ELF file (for tests) has its loadable segments copied to
// vaddr - 0xc0000000 + RAM start when vaddr >= 0xc0000000, else to vaddr,
// and is entered at its entry point translated the same way.
// Registers: r0 = 0, r1 = machine number, r2 = boot data; SVC mode, IRQ and
// FIQ masked, MMU and caches off (the core's reset state).
// Boot data, device-tree boards: the DTB with the memory node set to the
// simulated RAM and /chosen filled in ("bootargs", "stdout-path",
// "ovrin,initrd-start"/"ovrin,initrd-end"), by default 1 MiB below the top of
// the first 128 MiB of RAM (so it sits at the start of a MiB, well clear of
// RAM+0x4000..0x7fff and the image).  ATAG boards: core, mem, cmdline and
// initrd2 tags at RAM + 0x100.  The initrd goes just below the boot data.
#pragma once

#include "machine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct BootConfig {
    std::vector<uint8_t> kernel;             // Image or ELF file contents
    std::optional<std::vector<uint8_t>> dtb; // a DTB to pass (DT boot even on ATAG boards)
    std::optional<std::string> bootargs;
    std::optional<std::string> stdout_path;
    std::optional<std::vector<uint8_t>> rng_seed;
    std::optional<std::vector<uint8_t>> initrd;
    std::optional<uint32_t> dtb_addr; // any address in RAM, even unaligned
    std::optional<uint32_t> initrd_addr;
    std::optional<uint32_t> r1; // override the machine number
    std::optional<uint32_t> r2; // override the boot-data pointer (boot data still placed)
    bool no_boot_data = false;  // place no DTB/ATAGs (r2 = 0 unless overridden)
    bool uimage_only = false;   // refuse anything but a uImage, as the board's loader does
};

struct BootInfo {
    uint32_t entry = 0;
    uint32_t r0 = 0, r1 = 0, r2 = 0;
    uint32_t kernel_start = 0, kernel_end = 0; // physical, end exclusive
    bool elf = false;
    uint32_t data_addr = 0, data_size = 0; // DTB or ATAG list
    bool atags = false;
    uint32_t initrd_start = 0, initrd_end = 0;
    bool uimage = false; // the kernel came from a uImage
    uint8_t uimage_comp = 0;
    std::string uimage_name;
    uint32_t uimage_data_size = 0;
    bool appended_dtb = false; // ... with a device tree after its kernel
};

// Places everything in RAM.  False with a message when something does not fit.
bool prepare_boot(Machine &m, const BootConfig &cfg, BootInfo &info, std::string &err);

// Resets the core and loads the entry registers.
void enter_kernel(Cpu &cpu, const BootInfo &info);

// Rewrites a DTB for this boot: memory node, /chosen.  Exposed for tests.
bool fixup_dtb(std::vector<uint8_t> &dtb, uint32_t ram_base, uint64_t ram_size, const BootConfig &cfg,
               uint32_t initrd_start, uint32_t initrd_end, std::string &err);

// Builds the ATAG list for an ATAG board.  Exposed for tests.
std::vector<uint32_t> build_atags(uint32_t ram_base, uint64_t ram_size, const std::optional<std::string> &cmdline,
                                  uint32_t initrd_start, uint32_t initrd_size);

} // namespace sim

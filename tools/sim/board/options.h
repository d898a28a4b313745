// The command line of ovrin-sim, parsed into a plain record (testable
// without running anything), and the --help text that documents it.
#pragma once

#include "board.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// Exit statuses of ovrin-sim.
enum ExitStatus : int {
    exit_ok = 0,        // reset, power-off, an --exit-on text, or Ctrl-A x
    exit_fail_text = 1, // an --fail-on text
    exit_sim_error = 2, // bad options, unreadable files, simulator failure
    exit_cpu_fault = 3, // the processor core could not go on
    exit_check = 4,     // a check (--check) found a fault in the kernel
    exit_timeout = 124, // a time or instruction limit, or idle with nothing left to wake it
    exit_signal = 130,  // interrupted (a signal, or the terminal hung up)
};

// --gpio-in N=L@T: GPIO line N (bank 1 from 32) held at level L from
// virtual time T on.
struct GpioInput {
    unsigned line;
    bool level;
    double at; // seconds
};

// The seed a board's loader passes when none is given: 32 bytes, as much
// as the kernel needs to count its generator ready.
std::vector<uint8_t> default_rng_seed();

struct Options {
    std::string kernel;
    BoardKind board = BoardKind::kirkwood;
    uint64_t ram_size = 256ull << 20;
    uint32_t ram_base = 0;
    std::optional<std::string> dtb; // default: the built-in DTB on DT boards
    bool no_boot_data = false;      // --no-dtb: neither DTB nor ATAG list
    bool uimage_only = false;       // --uimage: the kernel must be a uImage
    std::optional<std::string> bootargs;
    std::optional<std::string> stdout_path;
    // /chosen "rng-seed": by default a fixed one, so that a run repeats
    // byte for byte and yet the kernel's random generator is ready at
    // once; --rng-seed replaces it, --no-rng-seed leaves it out.
    std::optional<std::vector<uint8_t>> rng_seed = default_rng_seed();
    std::optional<std::string> initrd;
    std::optional<uint32_t> dtb_addr, initrd_addr, r1, r2, midr;
    std::optional<uint32_t> sar, pcie_id, pcie_rev;
    bool pcie_link_up = false;                                  // --pcie-link up
    bool phy_link = true;                                       // --phy-link up (the GbE PHY's cable)
    std::optional<std::pair<uint16_t, uint16_t>> pcie_endpoint; // vendor, device
    double pcie_crs_ms = 0;
    bool pcie_no_soft_reset = false;                     // --pcie-no-soft-reset
    bool pcie_rom = false;                               // --pcie-rom
    bool pcie_vpd = false;                               // --pcie-vpd
    bool pcie_pme = false;                               // --pcie-pme
    double pcie_flr_busy_ms = 0;                         // --pcie-flr-busy-ms
    bool micon = false;                                  // the power microcontroller on UART1 (Orion5x)
    unsigned micon_bad = 0, micon_mute = 0;              // its first answers garbled, withheld
    std::optional<std::string> flash;                    // what the device-bus windows read (Orion5x)
    uint32_t flash_offset = 0;                           // ... from this offset of each window
    std::optional<uint32_t> fpga_id;                     // the TS-78xx FPGA's identification word
    std::optional<uint32_t> thermal_status;              // the Kirkwood thermal sensor's status register
    std::optional<uint64_t> rtc_time;                    // the test RTC's seconds at the start of the run
    std::vector<std::pair<uint32_t, double>> fpga_id_at; // ... changed to this at that time
    bool vfp = false;
    bool cache_model = false;     // model the caches' contents
    bool write_allocate = false;  // the model's L1 data cache allocates on writes
    bool check_code_sync = false; // code fetched from lines the D-cache wrote, not cleaned, stops the run
    bool l2_on = false;           // enter the kernel with the L2 on (Kirkwood)
    // The checking mode (--check): its checks, the kernel's ELF image they
    // read, and the quarantine's bound (0: none; unset: by the RAM).
    bool check_memory = false, check_locks = false, check_sleep = false;
    std::optional<std::string> kernel_elf;
    std::optional<uint64_t> quarantine;
    // --check-watch ADDR: an address whose objects' allocations and frees
    // are told (0: none).
    uint32_t check_watch = 0;
    // --check-watch-store ADDR=VALUE
    uint32_t check_store_at = 0, check_store_value = 0;
    unsigned check_live = 0; // sites of the memory still allocated printed at the run's end

    std::optional<std::string> input; // file fed to UART0
    std::vector<std::string> send;    // text fed to UART0 at start
    std::vector<std::pair<std::string, std::string>> send_on;
    std::vector<std::string> exit_on, fail_on;
    std::optional<std::string> mark_start, mark_end;
    std::optional<std::string> console_out, uart1_out;
    bool no_stdin = false;
    std::optional<std::string> record, replay; // console input with its cycles
    std::vector<GpioInput> gpio_in;            // levels applied to GPIO input lines
    bool gpio_log = false;                     // report every GPIO pin change
    bool i2c_stuck = false;                    // the TWSI bus never answers an address

    double time_limit = 0;   // virtual seconds, 0 = none
    double wall_limit = 0;   // seconds, 0 = none
    uint64_t insn_limit = 0; // 0 = none

    bool trace = false;
    unsigned trace_depth = 0; // 0: 64 with --trace, else none
    std::optional<std::string> map;
    std::optional<uint16_t> gdb;          // GDB remote protocol on this port
    std::optional<std::string> profile;   // instruction profile written here
    std::optional<uint32_t> profile_mark; // count only after this scratch value
    bool profile_brackets = false;        // a profile per benchmark bracket
    bool quiet = false;
    bool help = false;
    // The fuzzer's port: kernel code coverage written here at exit, and
    // the host's end of the fuzz channel (read and write descriptors).
    std::optional<std::string> coverage;
    std::optional<std::pair<int, int>> fuzz_channel;
};

// False with a message on a malformed command line.
bool parse_options(const std::vector<std::string> &args, Options &o, std::string &err);
std::string usage(const std::string &default_dtb);

// "256M", "1G", "0x10000000", "4096K".
std::optional<uint64_t> parse_size(const std::string &s);
// "10", "2.5s", "300ms", "50us".
std::optional<double> parse_seconds(const std::string &s);
// "40=1@200ms": line, level (0 or 1) and time.
std::optional<GpioInput> parse_gpio_input(const std::string &s);

} // namespace sim

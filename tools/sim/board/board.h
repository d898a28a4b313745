// The boards the simulator can be: what SoC registers sit where, which
// interrupt inputs the devices drive, the clocks and the boot protocol.
//
//   kirkwood  the project's simulated Kirkwood (88F6281) board, booted with
//             a device tree (kirkwood-ovrin-sim.dts describes the same map)
//   mv2120    HP Media Vault mv2120 (Orion5x 88F5182, no PCI slot), booted by
//             machine number 1693 and an ATAG list
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

enum class BoardKind { kirkwood, mv2120 };

struct XorSpec {
    uint32_t low, high; // register blocks in the internal window
    unsigned irq[2];    // main inputs of channels 0 and 1
};
enum class BootProtocol { device_tree, atags };

struct BoardSpec {
    BoardKind kind;
    const char *name;
    BootProtocol boot;
    uint32_t machine_nr; // r1 (all ones for the DT board)
    uint32_t midr;       // default main ID of the core
    uint64_t cpu_hz;
    uint64_t tclk_hz;
    uint32_t sar_offset; // sample-at-reset register in the internal window
    uint32_t sar_value;
    unsigned intc_banks;
    unsigned bridge_main_input; // main-controller input the bridge drives
    unsigned uart_irq[2];       // main-controller inputs of UART0/UART1
    bool gating;                // has the Kirkwood clock-gating register
    bool l2_config;             // has the Kirkwood L2 configuration register
    uint16_t pcie_device_id;    // 0: no PCIe identification block modelled
    uint8_t pcie_revision;
    unsigned pcie_irq;           // main input the port's INTA drives
    uint8_t pcie_mem_attr;       // MBus attributes of the port's memory and
    uint8_t pcie_io_attr;        // I/O spaces (target 4)
    unsigned mbus_remap_windows; // MBus windows 0..n-1 can remap
    unsigned gpio_banks;         // at +0x10100, +0x10140
    unsigned gpio_lines[2];
    unsigned gpio_irq[2]; // main input of each bank's first group of 8 lines
    unsigned mpp_regs;    // MPP control registers at +0x10000
    bool thermal;         // thermal sensor status register at +0x10078
    unsigned i2c_irq;     // TWSI controller at +0x11000
    unsigned xor_engines;
    unsigned test_rtc_irq; // main input of the test RTC (0: none)
    XorSpec xors[2];
    // The board's power-off line: the first edge to the active level while
    // the line is driven as an output ends the run.
    unsigned poweroff_bank, poweroff_line;
    bool poweroff_active_high;
};

const BoardSpec &board_spec(BoardKind kind);
std::optional<BoardKind> board_by_name(const std::string &name);

// Fixed addresses shared by every board.
inline constexpr uint32_t regs_base = 0xf1000000; // internal registers, 1 MiB
inline constexpr uint32_t regs_size = 0x00100000;
inline constexpr uint32_t image_offset = 0x8000; // Image at RAM start + 0x8000
inline constexpr uint32_t atag_offset = 0x100;

// The scratch register used to measure code in instructions: every write
// reports the instructions executed since the previous write.  It lies in a
// hole of the CPU subsystem's register space that no driver uses.
inline constexpr uint32_t scratch_offset = 0x20f00;
inline constexpr uint32_t scratch_address = regs_base + scratch_offset;

// The test register beside it (write-only, reads 0): a test drives the
// board's outside world through it.  The top byte names the target, the
// low 24 bits are its value.  Target 0: a GPIO input line's level (bits
// 15:8 the line, bank 1 from 32; bit 0 the level).
inline constexpr uint32_t test_control_offset = 0x20f04;
inline constexpr uint32_t test_control_address = regs_base + test_control_offset;
inline constexpr uint8_t test_target_gpio = 0;
// Target 1: the TS-78xx FPGA's identification word (24 bits).
inline constexpr uint8_t test_target_fpga_id = 1;
// Target 2: the Kirkwood thermal sensor's status register (its 24 low
// bits; the sensor's fields are all below bit 19).
inline constexpr uint8_t test_target_thermal = 2;
// Target 3: the GbE PHY's cable (bit 0: in).
inline constexpr uint8_t test_target_phy_link = 3;

// The simulator's configuration as the guest reads it (not on the real
// board), after the test register: what the processor model does that
// the guest cannot find out otherwise.  Read-only.
inline constexpr uint32_t sim_config_offset = 0x20f08;
inline constexpr uint32_t sim_config_address = regs_base + sim_config_offset;

// The memory checks' quarantine as the guest reads it (read-only): how
// many freed slab objects the checks hold back from reuse, so that a test
// counting the objects still out of the allocators can leave them out
// (they are free to the kernel; its allocator still holds them as out).
// Reads 0 without the checks.
inline constexpr uint32_t sim_held_offset = 0x20f0c;
inline constexpr uint32_t sim_held_address = regs_base + sim_held_offset;

// The test RTC (test_rtc.h), in the same hole, on boards that have it.
inline constexpr uint32_t test_rtc_offset = 0x20f20;
inline constexpr uint32_t test_rtc_size = 0x20;
inline constexpr uint32_t SIM_CONFIG_CACHE_MODEL = 1u << 0;    // --cache-model
inline constexpr uint32_t SIM_CONFIG_WRITE_ALLOCATE = 1u << 1; // --write-allocate
inline constexpr uint32_t SIM_CONFIG_CHECK_MEMORY = 1u << 2;   // --check memory
inline constexpr uint32_t SIM_CONFIG_CHECK_LOCKS = 1u << 3;    // --check locks
inline constexpr uint32_t SIM_CONFIG_CHECK_SLEEP = 1u << 4;    // --check sleep

} // namespace sim

// The boards the simulator can be.
#include "board.h"

namespace sim {

namespace {

// SAR 0x292: tclk 200 MHz (bit 21 clear), cpu index 9 = 1.2 GHz, L2 ratio
// 1/2, DDR ratio 1/3 (400 MHz).
constexpr BoardSpec kirkwood{
    .kind = BoardKind::kirkwood,
    .name = "kirkwood",
    .boot = BootProtocol::device_tree,
    .machine_nr = 0xffffffff,
    .midr = 0x56251311,
    .cpu_hz = 1200000000,
    .tclk_hz = 200000000,
    .sar_offset = 0x10030,
    .sar_value = 0x00000292,
    .intc_banks = 2,
    .bridge_main_input = 1,
    .uart_irq = {33, 34},
    .gating = true,
    .l2_config = true,
    .pcie_device_id = 0x6281, // port 0 at +0x40000
    .pcie_revision = 3,
    .pcie_irq = 9,
    .pcie_mem_attr = 0xe8,
    .pcie_io_attr = 0xe0,
    .mbus_remap_windows = 4,
    .gpio_banks = 2,
    .gpio_lines = {32, 18},
    .gpio_irq = {35, 39},
    .mpp_regs = 7,
    .thermal = true,
    .i2c_irq = 29,
    .xor_engines = 2,
    .test_rtc_irq = 53,
    .xors = {{0x60800, 0x60a00, {5, 6}}, {0x60900, 0x60b00, {7, 8}}},
    // "gpio-poweroff" in kirkwood-ovrin-sim.dts: GPIO 49, active high.
    .poweroff_bank = 1,
    .poweroff_line = 17,
    .poweroff_active_high = true,
};

// 88F5182-A2 at 400 MHz: SAR T = 2 (tclk 166666667), C = 2 (cpu 400 MHz).
constexpr BoardSpec mv2120{
    .kind = BoardKind::mv2120,
    .name = "mv2120",
    .boot = BootProtocol::atags,
    .machine_nr = 1693,
    .midr = 0x41069260,
    .cpu_hz = 400000000,
    .tclk_hz = 166666667,
    .sar_offset = 0x10010,
    .sar_value = 0x00000220,
    .intc_banks = 1,
    .bridge_main_input = 0,
    .uart_irq = {3, 4},
    .gating = false,
    .l2_config = false,
    .pcie_device_id = 0x5182,
    .pcie_revision = 2,
    .pcie_irq = 11, // legacy interrupt 12
    .pcie_mem_attr = 0x59,
    .pcie_io_attr = 0x51,
    .mbus_remap_windows = 2,
    .gpio_banks = 1,
    .gpio_lines = {32, 0},
    .gpio_irq = {6, 0}, // legacy interrupts 7-10
    .mpp_regs = 3,
    .thermal = false,
    .i2c_irq = 5, // legacy interrupt 6
    .xor_engines = 1,
    .test_rtc_irq = 0,
    .xors = {{0x60900, 0x60b00, {30, 31}}, {}}, // legacy interrupts 31, 32
    // mv2120: GPIO 19 is driven high at start-up and low to power off.
    .poweroff_bank = 0,
    .poweroff_line = 19,
    .poweroff_active_high = false,
};

} // namespace

const BoardSpec &board_spec(BoardKind kind)
{
    return kind == BoardKind::mv2120 ? mv2120 : kirkwood;
}

std::optional<BoardKind> board_by_name(const std::string &name)
{
    if (name == "kirkwood")
        return BoardKind::kirkwood;
    if (name == "mv2120" || name == "1693")
        return BoardKind::mv2120;
    return std::nullopt;
}

} // namespace sim

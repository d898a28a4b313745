// The boot loader: Image and ELF placement, entry registers, the DTB's
// memory node and /chosen, the ATAG list, placement rules and refusals; and
// the simulator's own device tree agreeing with the simulated board.
#include "board_fixture.h"
#include "fake_cpu.h"
#include "loader.h"

extern "C" {
#include <libfdt.h>
}

#include <cstring>
#include <fstream>

namespace {

using simtest::BoardTest;

std::vector<uint8_t> default_dtb()
{
    std::ifstream f(OVRIN_SIM_DTB, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string prop_string(const void *fdt, const char *path, const char *name)
{
    int node = fdt_path_offset(fdt, path);
    int len = 0;
    const char *p = node >= 0 ? static_cast<const char *>(fdt_getprop(fdt, node, name, &len)) : nullptr;
    return p ? std::string(p, len > 0 ? len - 1 : 0) : std::string("<none>");
}

std::vector<uint32_t> prop_cells(const void *fdt, int node, const char *name)
{
    int len = 0;
    auto *p = static_cast<const fdt32_t *>(fdt_getprop(fdt, node, name, &len));
    std::vector<uint32_t> v;
    for (int i = 0; p && i < len / 4; i++)
        v.push_back(fdt32_to_cpu(p[i]));
    return v;
}

class LoaderTest : public BoardTest {
protected:
    sim::BootConfig image_config()
    {
        sim::BootConfig c;
        c.kernel.assign(0x3000, 0);
        for (size_t i = 0; i < c.kernel.size(); i++)
            c.kernel[i] = static_cast<uint8_t>(i * 7);
        c.dtb = default_dtb();
        return c;
    }
    bool boot(const sim::BootConfig &c)
    {
        err.clear();
        return sim::prepare_boot(*m, c, info, err);
    }
    std::vector<uint8_t> ram(uint32_t addr, size_t len)
    {
        std::vector<uint8_t> v(len);
        EXPECT_TRUE(m->peek(addr, v.data(), len));
        return v;
    }
    const void *dtb_in_ram()
    {
        return m->ram() + (info.data_addr - m->ram_base());
    }

    sim::BootInfo info;
    std::string err;
};

TEST_F(LoaderTest, ImageGoesToRamPlus0x8000WithTheBootRegisters)
{
    auto c = image_config();
    ASSERT_TRUE(boot(c)) << err;
    EXPECT_EQ(info.entry, 0x8000u);
    EXPECT_EQ(ram(0x8000, c.kernel.size()), c.kernel);
    EXPECT_EQ(info.r0, 0u);
    EXPECT_EQ(info.r1, 0xffffffffu);
    EXPECT_EQ(info.r2, info.data_addr);
    EXPECT_EQ(info.data_addr, 0x07f00000u) << "start of the MiB below 128 MiB";
    EXPECT_EQ(fdt_magic(dtb_in_ram()), 0xd00dfeedu);

    simtest::FakeCpu cpu(*m);
    sim::enter_kernel(cpu, info);
    EXPECT_EQ(cpu.cpsr(), 0xd3u);
    EXPECT_EQ(cpu.reg(15), 0x8000u);
    EXPECT_EQ(cpu.reg(1), 0xffffffffu);
    EXPECT_EQ(cpu.reg(2), info.data_addr);
}

TEST_F(LoaderTest, ChosenAndMemoryAreFilledFromTheCommandLine)
{
    make(sim::BoardKind::kirkwood, 512ull << 20);
    auto c = image_config();
    c.bootargs = "console=ttyS0,115200 rdinit=/bin/sh";
    c.stdout_path = "/mbus@f1000000/ocp@f001000000000000/serial@12000";
    c.initrd = std::vector<uint8_t>(10000, 0xa5);
    c.rng_seed = std::vector<uint8_t>{1, 2, 3, 4, 5};
    ASSERT_TRUE(boot(c)) << err;
    const void *fdt = dtb_in_ram();
    EXPECT_EQ(prop_string(fdt, "/chosen", "bootargs"), *c.bootargs);
    int seed_len = 0;
    auto *seed = static_cast<const uint8_t *>(fdt_getprop(fdt, fdt_path_offset(fdt, "/chosen"), "rng-seed", &seed_len));
    ASSERT_NE(seed, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(seed, seed + seed_len), *c.rng_seed);
    EXPECT_EQ(prop_string(fdt, "/chosen", "stdout-path"), *c.stdout_path);
    int chosen = fdt_path_offset(fdt, "/chosen");
    auto start = prop_cells(fdt, chosen, "ovrin,initrd-start");
    auto end = prop_cells(fdt, chosen, "ovrin,initrd-end");
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(start[0], info.initrd_start);
    EXPECT_EQ(end[0] - start[0], 10000u);
    EXPECT_EQ(start[0] % 4096, 0u);
    EXPECT_LE(end[0], info.data_addr) << "the initrd sits below the DTB";
    EXPECT_EQ(ram(start[0], 10000), *c.initrd);
    int mem = fdt_node_offset_by_prop_value(fdt, -1, "device_type", "memory", sizeof "memory");
    EXPECT_EQ(prop_cells(fdt, mem, "reg"), (std::vector<uint32_t>{0, 512u << 20}));
}

TEST_F(LoaderTest, WithoutOptionsTheTreeKeepsItsOwnChosen)
{
    auto c = image_config();
    ASSERT_TRUE(boot(c)) << err;
    const void *fdt = dtb_in_ram();
    EXPECT_EQ(prop_string(fdt, "/chosen", "bootargs"), "console=ttyS0,115200");
    EXPECT_EQ(prop_string(fdt, "/chosen", "stdout-path"), "serial0:115200n8");
    EXPECT_EQ(prop_string(fdt, "/chosen", "ovrin,initrd-start"), "<none>");
}

TEST_F(LoaderTest, StaleInitrdPropertiesAreDroppedWhenThereIsNoInitrd)
{
    auto dtb = default_dtb();
    sim::BootConfig with;
    with.initrd = std::vector<uint8_t>(1, 0);
    ASSERT_TRUE(sim::fixup_dtb(dtb, 0, 256u << 20, with, 0x1000, 0x2000, err)) << err;
    ASSERT_TRUE(sim::fixup_dtb(dtb, 0, 256u << 20, sim::BootConfig{}, 0, 0, err)) << err;
    EXPECT_EQ(prop_string(dtb.data(), "/chosen", "ovrin,initrd-end"), "<none>");
    std::vector<uint8_t> junk(64, 0x5a);
    EXPECT_FALSE(sim::fixup_dtb(junk, 0, 256u << 20, sim::BootConfig{}, 0, 0, err));
}

TEST_F(LoaderTest, BootDataCanBePlacedAnywhereAndR2Overridden)
{
    struct Case {
        std::optional<uint32_t> addr, r2;
        bool no_data;
        uint32_t want_r2;
    } cases[] = {
        {0x00100003, std::nullopt, false, 0x00100003}, // unaligned: the kernel must refuse it
        {std::nullopt, 0u, false, 0},
        {std::nullopt, 0x12345678u, false, 0x12345678},
        {std::nullopt, std::nullopt, true, 0}, // --no-dtb
    };
    for (const auto &cs : cases) {
        make();
        auto c = image_config();
        c.dtb_addr = cs.addr;
        c.r2 = cs.r2;
        c.no_boot_data = cs.no_data;
        ASSERT_TRUE(boot(c)) << err;
        EXPECT_EQ(info.r2, cs.want_r2);
        if (cs.addr) {
            uint8_t magic[4];
            ASSERT_TRUE(m->peek(*cs.addr, magic, 4));
            EXPECT_EQ(magic[0], 0xd0);
            EXPECT_EQ(magic[3], 0xed);
        }
    }
}

TEST_F(LoaderTest, WithoutBootDataTheInitrdIsStillPlaced)
{
    auto c = image_config();
    c.no_boot_data = true;
    c.initrd = std::vector<uint8_t>(64, 0x3c);
    c.initrd_addr = 0x00300000;
    ASSERT_TRUE(boot(c)) << err;
    EXPECT_EQ(info.r2, 0u);
    EXPECT_EQ(info.initrd_start, 0x00300000u);
    EXPECT_EQ(ram(0x00300000, 64), *c.initrd);
    uint8_t head[4];
    ASSERT_TRUE(m->peek(0x07f00000, head, 4));
    EXPECT_NE(head[0], 0xd0) << "no DTB placed";
}

TEST_F(LoaderTest, PlacementsThatCollideAreRefused)
{
    struct Case {
        const char *what;
        std::optional<uint32_t> dtb_addr, initrd_addr;
        size_t kernel_size;
    } cases[] = {
        {"DTB over the image", 0x9000, std::nullopt, 0x3000},
        {"DTB outside RAM", 0x10000000, std::nullopt, 0x3000},
        {"initrd over the page table", std::nullopt, 0x5000, 0x3000},
        {"image larger than RAM", std::nullopt, std::nullopt, 300u << 20},
    };
    for (const auto &cs : cases) {
        make();
        auto c = image_config();
        c.kernel.resize(cs.kernel_size);
        c.dtb_addr = cs.dtb_addr;
        c.initrd_addr = cs.initrd_addr;
        if (cs.initrd_addr)
            c.initrd = std::vector<uint8_t>(100, 1);
        EXPECT_FALSE(boot(c)) << cs.what;
        EXPECT_FALSE(err.empty()) << cs.what;
    }
}

// A minimal ELF: one PT_LOAD segment linked at 0xc0008000, entry at +4, with
// bss beyond the file contents.
std::vector<uint8_t> tiny_elf(uint32_t vaddr, uint32_t entry)
{
    std::vector<uint8_t> f(0x100, 0);
    auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&f[off], &v, 4); };
    auto put16 = [&](size_t off, uint16_t v) { std::memcpy(&f[off], &v, 2); };
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(f.data(), ident, sizeof ident);
    put16(16, 2);
    put16(18, 40);
    put32(20, 1);
    put32(24, entry);
    put32(28, 52);
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put32(52 + 0, 1);
    put32(52 + 4, 0x80);
    put32(52 + 8, vaddr);
    put32(52 + 12, vaddr);
    put32(52 + 16, 0x10);
    put32(52 + 20, 0x40);
    for (int i = 0; i < 0x10; i++)
        f[0x80 + i] = static_cast<uint8_t>(0xe0 + i);
    return f;
}

TEST_F(LoaderTest, ElfSegmentsGoToTheirPhysicalAddresses)
{
    struct {
        uint32_t vaddr, entry, pa, pentry;
    } cases[] = {
        {0xc0008000, 0xc0008004, 0x8000, 0x8004},
        {0x00010000, 0x00010000, 0x10000, 0x10000},
    };
    for (auto cs : cases) {
        make();
        wr(cs.pa + 0x20, 0xffffffff); // bss must come out zeroed
        auto c = image_config();
        c.kernel = tiny_elf(cs.vaddr, cs.entry);
        ASSERT_TRUE(boot(c)) << err;
        EXPECT_TRUE(info.elf);
        EXPECT_EQ(info.entry, cs.pentry);
        EXPECT_EQ(info.kernel_start, cs.pa);
        EXPECT_EQ(info.kernel_end, cs.pa + 0x40);
        EXPECT_EQ(rd(cs.pa), 0xe3e2e1e0u);
        EXPECT_EQ(rd(cs.pa + 0x20), 0u);
    }
}

TEST_F(LoaderTest, ElfSegmentsOutsideRamAreRefused)
{
    struct {
        const char *what;
        uint32_t vaddr, memsz;
    } cases[] = {
        {"past the end of RAM", 0xcfff0000, 0x20000},
        {"a size of nearly 4 GiB", 0xc0008000, 0xfffff000},
    };
    for (auto cs : cases) {
        make();
        auto c = image_config();
        c.kernel = tiny_elf(cs.vaddr, cs.vaddr);
        uint32_t memsz = cs.memsz;
        std::memcpy(&c.kernel[52 + 20], &memsz, 4);
        EXPECT_FALSE(boot(c)) << cs.what;
        EXPECT_NE(err.find("does not fit in RAM"), std::string::npos) << cs.what << ": " << err;
    }
}

TEST_F(LoaderTest, AtagBoardGetsTheTagListAtRamPlus0x100)
{
    make(sim::BoardKind::mv2120);
    sim::BootConfig c;
    c.kernel.assign(64, 0);
    c.bootargs = "console=ttyS0,115200";
    c.initrd = std::vector<uint8_t>(0x2345, 7);
    ASSERT_TRUE(boot(c)) << err;
    EXPECT_TRUE(info.atags);
    EXPECT_EQ(info.r1, 1693u);
    EXPECT_EQ(info.r2, 0x100u);
    std::vector<uint32_t> tags(info.data_size / 4);
    ASSERT_TRUE(m->peek(0x100, tags.data(), info.data_size));
    std::vector<uint32_t> want = {5, 0x54410001, 0, 4096, 0, 4, 0x54410002, 256u << 20, 0};
    std::string cmd = "console=ttyS0,115200"; // 20 chars + NUL -> 6 words
    want.push_back(8);
    want.push_back(0x54410009);
    std::vector<uint32_t> text(6, 0);
    std::memcpy(text.data(), cmd.data(), cmd.size());
    want.insert(want.end(), text.begin(), text.end());
    want.insert(want.end(), {4, 0x54420005, info.initrd_start, 0x2345, 0, 0});
    EXPECT_EQ(tags, want);
    EXPECT_EQ(ram(info.initrd_start, 0x2345), *c.initrd);
}

TEST_F(LoaderTest, AtagCommandLineIsCutAt1023Characters)
{
    auto tags = sim::build_atags(0, 64u << 20, std::string(5000, 'x'), 0, 0);
    // core 5 + mem 4 + cmdline (2 + 256 words: 1023 chars and a NUL) + end 2
    ASSERT_EQ(tags.size(), 5u + 4 + 258 + 2);
    EXPECT_EQ(tags[9], 258u);
    EXPECT_EQ(tags[9 + 257] >> 24, 0u) << "terminated";
}

// The simulator's device tree must describe the board the simulator builds.
TEST_F(LoaderTest, DeviceTreeAgreesWithTheSimulatedBoard)
{
    auto dtb = default_dtb();
    ASSERT_FALSE(dtb.empty()) << OVRIN_SIM_DTB;
    const void *fdt = dtb.data();
    ASSERT_EQ(fdt_check_header(fdt), 0);
    const sim::BoardSpec &spec = sim::board_spec(sim::BoardKind::kirkwood);
    struct {
        const char *compatible;
        std::vector<uint32_t> reg;
        std::vector<uint32_t> irqs;
    } cases[] = {
        {"marvell,orion-intc", {0x20200, 0x10, 0x20210, 0x10}, {}},
        {"marvell,orion-bridge-intc", {0x20110, 8}, {spec.bridge_main_input}},
        {"marvell,orion-timer", {0x20300, 0x20}, {1, 2}},
        {"marvell,kirkwood-core-clock", {spec.sar_offset, 4}, {}},
        {"marvell,kirkwood-gating-clock", {0x2011c, 4}, {}},
        {"marvell,orion-system-controller", {0x20000, 0x120}, {}},
        {"marvell,kirkwood-cache", {0x20128, 4}, {}},
        {"marvell,mbus-controller", {0x20000, 0x80, 0x1500, 0x20}, {}},
        {"marvell,88f6281-pinctrl", {0x10000, 0x20}, {}},
        {"marvell,kirkwood-thermal", {0x10078, 4}, {}},
        {"marvell,mv64xxx-i2c", {0x11000, 0x20}, {spec.i2c_irq}},
        {"atmel,24c02", {0x50}, {}},
        {"marvell,mvebu-sata-phy", {0x82000, 0x334}, {}},
    };
    for (const auto &c : cases) {
        int node = fdt_node_offset_by_compatible(fdt, -1, c.compatible);
        ASSERT_GE(node, 0) << c.compatible;
        EXPECT_EQ(prop_cells(fdt, node, "reg"), c.reg) << c.compatible;
        EXPECT_EQ(prop_cells(fdt, node, "interrupts"), c.irqs) << c.compatible;
    }
    int uart = -1;
    for (unsigned i = 0; i < 2; i++) {
        uart = fdt_node_offset_by_compatible(fdt, uart, "ns16550a");
        ASSERT_GE(uart, 0);
        EXPECT_EQ(prop_cells(fdt, uart, "reg"), (std::vector<uint32_t>{0x12000 + 0x100 * i, 0x100}));
        EXPECT_EQ(prop_cells(fdt, uart, "interrupts"), (std::vector<uint32_t>{spec.uart_irq[i]}));
        EXPECT_EQ(prop_cells(fdt, uart, "reg-shift"), (std::vector<uint32_t>{2}));
    }
    int gpio = -1;
    for (unsigned b = 0; b < spec.gpio_banks; b++) {
        gpio = fdt_node_offset_by_compatible(fdt, gpio, "marvell,orion-gpio");
        ASSERT_GE(gpio, 0);
        EXPECT_EQ(prop_cells(fdt, gpio, "reg"), (std::vector<uint32_t>{0x10100 + 0x40 * b, 0x40}));
        EXPECT_EQ(prop_cells(fdt, gpio, "ngpios"), (std::vector<uint32_t>{spec.gpio_lines[b]}));
        std::vector<uint32_t> irqs;
        for (unsigned g = 0; g * 8 < spec.gpio_lines[b]; g++)
            irqs.push_back(spec.gpio_irq[b] + g);
        EXPECT_EQ(prop_cells(fdt, gpio, "interrupts"), irqs);
        if (b == spec.poweroff_bank) {
            int off = fdt_node_offset_by_compatible(fdt, -1, "gpio-poweroff");
            ASSERT_GE(off, 0);
            auto cells = prop_cells(fdt, off, "gpios");
            ASSERT_EQ(cells.size(), 3u);
            EXPECT_EQ(fdt_node_offset_by_phandle(fdt, cells[0]), gpio);
            EXPECT_EQ(cells[1], spec.poweroff_line);
            EXPECT_EQ(cells[2], spec.poweroff_active_high ? 0u : 1u);
        }
    }
    int xr = -1;
    for (unsigned i = 0; i < spec.xor_engines; i++) {
        xr = fdt_node_offset_by_compatible(fdt, xr, "marvell,orion-xor");
        ASSERT_GE(xr, 0);
        EXPECT_EQ(prop_cells(fdt, xr, "reg"),
                  (std::vector<uint32_t>{spec.xors[i].low, 0x100, spec.xors[i].high, 0x100}));
        int ch = fdt_first_subnode(fdt, xr);
        for (unsigned c = 0; c < 2; c++, ch = fdt_next_subnode(fdt, ch)) {
            ASSERT_GE(ch, 0);
            EXPECT_EQ(prop_cells(fdt, ch, "interrupts"), (std::vector<uint32_t>{spec.xors[i].irq[c]}));
        }
    }
    int pcie = fdt_node_offset_by_compatible(fdt, -1, "marvell,kirkwood-pcie");
    ASSERT_GE(pcie, 0);
    int port = fdt_first_subnode(fdt, pcie);
    ASSERT_GE(port, 0);
    // The port's registers: PCI space 0x40000 -> MBus 0xf001:0x40000 -> 0xf1040000.
    EXPECT_EQ(prop_cells(fdt, port, "assigned-addresses"), (std::vector<uint32_t>{0x82000800, 0, 0x40000, 0, 0x2000}));
    auto ranges = prop_cells(fdt, pcie, "ranges");
    ASSERT_EQ(ranges.size(), 21u);
    EXPECT_EQ(ranges[3], 0xf0010000u);
    EXPECT_EQ(ranges[4], 0x40000u);
    int root = fdt_path_offset(fdt, "/");
    EXPECT_EQ(fdt_node_check_compatible(fdt, root, "marvell,kirkwood"), 0);
    int mbus = fdt_node_offset_by_compatible(fdt, -1, "marvell,kirkwood-mbus");
    EXPECT_EQ(prop_cells(fdt, mbus, "ranges"), (std::vector<uint32_t>{0xf0010000, 0, sim::regs_base, sim::regs_size}));
}

} // namespace

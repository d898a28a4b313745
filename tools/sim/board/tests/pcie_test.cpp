// The PCIe port, its link and the test endpoint: configuration cycles
// through the port's address and data registers, the endpoint's sizing
// masks and command bits, memory and I/O transactions through the MBus
// windows of the port's target, retry status for a while from the first
// read, and INTA on the port's main interrupt input.
#include "board_fixture.h"

namespace {

using sim::BusStatus;

constexpr uint32_t port = 0xf1040000, conf_addr = port + 0x18f8, conf_data = port + 0x18fc, mask = port + 0x1910,
                   control = port + 0x1a00, status = port + 0x1a04;
constexpr uint32_t id_word = sim::PcieEndpoint::id_word;

class PcieTest : public simtest::BoardTest {
protected:
    void make_link(bool up, double crs_ms = 0, sim::BoardKind kind = sim::BoardKind::kirkwood,
                   bool no_soft_reset = false, double flr_busy_ms = 0, bool rom = false, bool vpd = false,
                   bool pme = false)
    {
        sim::MachineConfig cfg;
        cfg.board = kind;
        cfg.pcie_link_up = up;
        cfg.pcie_endpoint = std::make_pair(uint16_t(0x1b4b), uint16_t(0x0066));
        cfg.pcie_crs_ms = crs_ms;
        cfg.pcie_no_soft_reset = no_soft_reset;
        cfg.pcie_flr_busy_ms = flr_busy_ms;
        cfg.pcie_rom = rom;
        cfg.pcie_vpd = vpd;
        cfg.pcie_pme = pme;
        std::string err;
        m = sim::Machine::create(cfg, err);
        ASSERT_TRUE(m) << err;
    }
    // A configuration cycle to (bus, devfn, reg) of the link.
    uint32_t cfg_rd(unsigned bus, unsigned devfn, uint32_t reg, unsigned size = 4)
    {
        wr(conf_addr, 0x80000000 | ((reg & 0xf00) << 16) | bus << 16 | devfn << 8 | (reg & 0xfc));
        return rd(conf_data + (reg & 3), size);
    }
    void cfg_wr(unsigned bus, unsigned devfn, uint32_t reg, uint32_t v, unsigned size = 4)
    {
        wr(conf_addr, 0x80000000 | bus << 16 | devfn << 8 | (reg & 0xfc));
        wr(conf_data + (reg & 3), v, size);
    }
    // MBus window w: target 4 with the attribute, base and size; remap for
    // the windows that have it.
    void window(unsigned w, uint32_t attr, uint32_t base, uint32_t size, uint32_t remap = 0)
    {
        wr(0xf1020000 + w * 16 + 4, base);
        if (w < 4)
            wr(0xf1020000 + w * 16 + 8, remap);
        wr(0xf1020000 + w * 16, ((size - 1) & 0xffff0000) | attr << 8 | 4 << 4 | 1);
    }
    // The endpoint as the kernel leaves it: own bus 1, BAR0 at 0xe0000000,
    // BAR2 at 0xe0200000, BAR4 at port 0x10000, decoding on, and windows
    // for its memory (window 4) and I/O (window 0, remapped).
    void place_endpoint()
    {
        wr(status, 1 << 8);
        cfg_wr(1, 0, 0x10, 0xe0000000);
        cfg_wr(1, 0, 0x18, 0xe0200000);
        cfg_wr(1, 0, 0x1c, 0);
        cfg_wr(1, 0, 0x20, 0x10000);
        cfg_wr(1, 0, 0x04, 0x0007);
        window(4, m->spec().pcie_mem_attr, 0xe0000000, 0x400000);
        window(0, m->spec().pcie_io_attr, 0xf2010000, 0x10000, 0x10000);
    }
    bool main_input(unsigned n)
    {
        return (m->intc().cause(n / 32) >> (n % 32)) & 1;
    }
};

TEST_F(PcieTest, ConfigurationCyclesReachOnlyDeviceZeroOfTheOwnBusWhileTheLinkIsUp)
{
    struct Case {
        bool up;
        unsigned own_bus, bus, devfn;
        uint32_t id;
    } cases[] = {
        {false, 1, 1, 0, 0xffffffff}, // link down: nothing answers
        {true, 1, 1, 0, 0x00661b4b},  // the endpoint
        {true, 1, 1, 8, 0xffffffff},  // device 1
        {true, 1, 1, 1, 0xffffffff},  // function 1
        {true, 1, 2, 0, 0xffffffff},  // a bus beyond
        {true, 0, 1, 0, 0xffffffff},  // own bus still 0
        {true, 5, 5, 0, 0x00661b4b},  // own bus as the kernel sets it
    };
    for (const auto &c : cases) {
        make_link(c.up);
        wr(status, c.own_bus << 8);
        EXPECT_EQ(rd(status) & 1, c.up ? 0u : 1u) << "bit 0 is link down";
        EXPECT_EQ(cfg_rd(c.bus, c.devfn, 0), c.id) << c.up << " " << c.own_bus << " " << c.bus << " " << c.devfn;
    }
    // Byte and half-word lanes of the data register.
    EXPECT_EQ(cfg_rd(5, 0, 0x02, 2), 0x0066u);
    EXPECT_EQ(cfg_rd(5, 0, 0x0b, 1), 0xffu) << "base class";
    EXPECT_EQ(cfg_rd(5, 0, 0x3d, 1), 1u) << "INTA";
    EXPECT_EQ(cfg_rd(5, 0, 0x40, 4), 0x00025010u) << "PCI Express capability, endpoint, power management next";
}

TEST_F(PcieTest, BarsSizeByTheirMasksAndOnlyCommandBitsZeroToTwoAnd0x400Stick)
{
    make_link(true);
    wr(status, 1 << 8);
    struct {
        uint32_t reg, readback;
    } bars[] = {
        {0x10, 0xfffff000}, // 4 KiB memory
        {0x14, 0x00000000}, // none
        {0x18, 0xffe0000c}, // 2 MiB 64-bit prefetchable, low half
        {0x1c, 0xffffffff}, // its high half
        {0x20, 0xffffff01}, // 256-byte I/O
        {0x24, 0x00000000}, // none
        {0x30, 0x00000000}, // no ROM
    };
    for (auto b : bars) {
        cfg_wr(1, 0, b.reg, 0xffffffff);
        EXPECT_EQ(cfg_rd(1, 0, b.reg), b.readback) << std::hex << b.reg;
    }
    cfg_wr(1, 0, 0x04, 0xffff, 2);
    EXPECT_EQ(cfg_rd(1, 0, 0x04, 2), 0x0407u);
    EXPECT_EQ(cfg_rd(1, 0, 0x06, 2) & 0x10, 0x10u) << "capability list";
    cfg_wr(1, 0, 0x00, 0);
    EXPECT_EQ(cfg_rd(1, 0, 0x00), 0x00661b4bu) << "ids are read-only";
}

TEST_F(PcieTest, MemoryAndIoTransactionsReachTheBarsThroughTheWindows)
{
    make_link(true);
    place_endpoint();
    EXPECT_EQ(rd(0xe0000000), id_word) << "BAR0 identification";
    EXPECT_EQ(rd(0xe0000002, 2), id_word >> 16);
    wr(0xe0000004, 0x12345678);
    wr(0xe0000007, 0xab, 1);
    EXPECT_EQ(rd(0xe0000004), 0xab345678u) << "BAR0 scratch";
    wr(0xe0000000, 0);
    EXPECT_EQ(rd(0xe0000000), id_word) << "read-only";
    wr(0xe03ffffc, 0xcafe0001);
    EXPECT_EQ(rd(0xe03ffffc), 0xcafe0001u) << "the last word of BAR2";
    EXPECT_EQ(rd(0xf2010000), id_word) << "BAR4 through the remapped I/O window";
    wr(0xf2010004, 0x5a5a5a5a);
    EXPECT_EQ(rd(0xf2010004), 0x5a5a5a5au);
    EXPECT_EQ(rd(0xe0001000), 0xffffffffu) << "between BARs: nobody claims it";
    EXPECT_EQ(rd(0xf2010100, 1), 0xffu) << "past BAR4";

    // Decoding off, and the window closed.
    cfg_wr(1, 0, 0x04, 0x0001);
    EXPECT_EQ(rd(0xe0000000), 0xffffffffu) << "memory decoding off";
    EXPECT_EQ(rd(0xf2010000), id_word) << "I/O still on";
    wr(0xf1020040, 0);
    uint32_t v;
    EXPECT_EQ(m->read(0xe0000000, 4, v), BusStatus::abort) << "no window";
    // A window of another target or attribute decodes to nothing modelled.
    window(5, 0x01, 0xe8000000, 0x100000);
    EXPECT_EQ(m->read(0xe8000000, 4, v), BusStatus::abort);

    // The link down, the windows lead nowhere: all ones.
    make_link(false);
    place_endpoint();
    EXPECT_EQ(rd(0xe0000000), 0xffffffffu);
}

TEST_F(PcieTest, TheRomBarSizesDecodesWhenEnabledAndHoldsOneImage)
{
    make_link(true, 0, sim::BoardKind::kirkwood, false, 0, true);
    place_endpoint();
    cfg_wr(1, 0, 0x30, 0xffffffff);
    EXPECT_EQ(cfg_rd(1, 0, 0x30), 0xffff0001u) << "64 KiB and the enable bit";
    cfg_wr(1, 0, 0x30, 0xe0010000);
    EXPECT_EQ(rd(0xe0010000, 2), 0xffffu) << "not decoding until enabled";
    cfg_wr(1, 0, 0x30, 0xe0010001);
    EXPECT_EQ(rd(0xe0010000, 2), 0xaa55u) << "image signature";
    EXPECT_EQ(rd(0xe0010018, 2), 0x1cu) << "pointer to the data structure";
    EXPECT_EQ(rd(0xe001001c), 0x52494350u) << "PCIR";
    EXPECT_EQ(rd(0xe001002c, 2), 0x40u) << "32 KiB in 512-byte units";
    EXPECT_EQ(rd(0xe0010031, 1), 0x80u) << "the last image";
    EXPECT_EQ(rd(0xe0018000, 1), sim::PcieEndpoint::rom_byte(0x8000));
    wr(0xe0010040, 0);
    EXPECT_EQ(rd(0xe0010040, 1), sim::PcieEndpoint::rom_byte(0x40)) << "read-only";
    cfg_wr(1, 0, 0x04, 0x0001);
    EXPECT_EQ(rd(0xe0010000, 2), 0xffffu) << "memory decoding off";

    // Without the option the ROM BAR is hard-wired to zero.
    make_link(true);
    place_endpoint();
    cfg_wr(1, 0, 0x30, 0xffffffff);
    EXPECT_EQ(cfg_rd(1, 0, 0x30), 0u);
}

TEST_F(PcieTest, TheVpdCapabilityReadsAndStoresDwordsAndFlagsCompletion)
{
    make_link(true, 0, sim::BoardKind::kirkwood, false, 0, false, true);
    place_endpoint();
    EXPECT_EQ(cfg_rd(1, 0, 0x61, 1), 0x70u) << "after MSI";
    EXPECT_EQ(cfg_rd(1, 0, 0x70, 1), 0x03u);
    cfg_wr(1, 0, 0x72, 0x0000, 2);
    EXPECT_EQ(cfg_rd(1, 0, 0x72, 2), 0x8000u) << "the read is done";
    EXPECT_EQ(cfg_rd(1, 0, 0x74), 0x4f000582u) << "tag, length, 'O'";
    cfg_wr(1, 0, 0x72, 0x0010, 2);
    EXPECT_EQ(cfg_rd(1, 0, 0x74), 0x78353433u) << "the end of SN and the end tag";
    cfg_wr(1, 0, 0x74, 0x64636261);
    cfg_wr(1, 0, 0x72, 0x8020, 2);
    EXPECT_EQ(cfg_rd(1, 0, 0x72, 2), 0x0020u) << "the write is done";
    cfg_wr(1, 0, 0x74, 0);
    cfg_wr(1, 0, 0x72, 0x0020, 2);
    EXPECT_EQ(cfg_rd(1, 0, 0x74), 0x64636261u) << "stored";

    make_link(true);
    place_endpoint();
    EXPECT_EQ(cfg_rd(1, 0, 0x61, 1), 0u) << "no capability without the option";
}

TEST_F(PcieTest, PmeStatusIsRaisedThroughRegister0xf0AndClearedByWritingOne)
{
    for (bool pme : {false, true}) {
        make_link(true, 0, sim::BoardKind::kirkwood, false, 0, false, false, pme);
        place_endpoint();
        EXPECT_EQ(cfg_rd(1, 0, 0x52, 2) >> 11, pme ? 0x09u : 0u) << "PME from D0 and D3hot";
        cfg_wr(1, 0, 0x54, 0x0100, 2);
        EXPECT_EQ(cfg_rd(1, 0, 0x54, 2), pme ? 0x0100u : 0u) << "PME_En";
        cfg_wr(1, 0, 0xf0, 1);
        EXPECT_EQ(cfg_rd(1, 0, 0x54, 2), pme ? 0x8100u : 0u) << "raised";
        EXPECT_EQ(cfg_rd(1, 0, 0xf0), 0u) << "reads as zero";
        cfg_wr(1, 0, 0x54, 0x0100, 2);
        EXPECT_EQ(cfg_rd(1, 0, 0x54, 2), pme ? 0x8100u : 0u) << "writing 0 keeps it";
        cfg_wr(1, 0, 0x54, 0x8000, 2);
        EXPECT_EQ(cfg_rd(1, 0, 0x54, 2), 0u) << "cleared, and PME_En with the write";
    }
}

TEST_F(PcieTest, IntaReachesTheMainInputWhileAssertedEnabledAndUnmasked)
{
    for (auto kind : {sim::BoardKind::kirkwood, sim::BoardKind::mv2120}) {
        make_link(true, 0, kind);
        unsigned input = m->spec().pcie_irq;
        place_endpoint();
        EXPECT_FALSE(main_input(input));
        wr(0xe0000008, 1);
        EXPECT_EQ(rd(0xe0000008), 1u);
        EXPECT_EQ(cfg_rd(1, 0, 0x06, 2) & 0x08, 0x08u) << "interrupt status";
        EXPECT_FALSE(main_input(input)) << "masked at the port";
        wr(mask, 1u << 24);
        EXPECT_TRUE(main_input(input)) << input;
        cfg_wr(1, 0, 0x04, 0x0407, 2);
        EXPECT_FALSE(main_input(input)) << "INTx disabled";
        EXPECT_EQ(cfg_rd(1, 0, 0x06, 2) & 0x08, 0x08u) << "still pending";
        cfg_wr(1, 0, 0x04, 0x0007, 2);
        EXPECT_TRUE(main_input(input));
        wr(0xe0000008, 0);
        EXPECT_FALSE(main_input(input)) << "released";
    }
}

TEST_F(PcieTest, RetryStatusForTheGivenTimeFromTheFirstRead)
{
    make_link(true, 10);
    m->advance_to(1000000); // the window starts at the first read, not at power-on
    wr(status, 1 << 8);
    uint64_t per_ms = m->spec().cpu_hz / 1000;
    EXPECT_EQ(cfg_rd(1, 0, 0), 0xffff0001u);
    EXPECT_EQ(cfg_rd(1, 0, 0, 2), 0x0001u);
    m->advance_to(1000000 + 9 * per_ms);
    EXPECT_EQ(cfg_rd(1, 0, 0), 0xffff0001u);
    m->advance_to(1000000 + 10 * per_ms + 1);
    EXPECT_EQ(cfg_rd(1, 0, 0), 0x00661b4bu);
}

TEST_F(PcieTest, CapabilitiesExpressPowerManagementAndMsi)
{
    make_link(true);
    wr(status, 1 << 8);
    EXPECT_EQ(cfg_rd(1, 0, 0x34, 1), 0x40u);
    struct cap {
        uint32_t at, id, next;
    } chain[] = {{0x40, 0x10, 0x50}, {0x50, 0x01, 0x60}, {0x60, 0x05, 0x00}};
    for (const cap &c : chain) {
        EXPECT_EQ(cfg_rd(1, 0, c.at, 1), c.id) << c.at;
        EXPECT_EQ(cfg_rd(1, 0, c.at + 1, 1), c.next) << c.at;
    }
    EXPECT_EQ(cfg_rd(1, 0, 0x44) & 0x10000000u, 0x10000000u) << "Function Level Reset capable";
    EXPECT_EQ(cfg_rd(1, 0, 0x52, 2) & 7u, 3u) << "power management version 3";
    EXPECT_EQ(cfg_rd(1, 0, 0x62, 2), 0x0084u) << "4 vectors, 64-bit";
    cfg_wr(1, 0, 0x60, 0x00710000);
    EXPECT_EQ(cfg_rd(1, 0, 0x62, 2), 0x00f5u) << "enable and multiple message enable stick";
}

// D3hot turns decoding off; back in D0 the BARs are lost unless the
// function keeps its state (No_Soft_Reset).
TEST_F(PcieTest, LeavingD3hotLosesTheBarsUnlessNoSoftReset)
{
    for (bool keep : {false, true}) {
        make_link(true, 0, sim::BoardKind::kirkwood, keep);
        place_endpoint();
        wr(0xe0000004, 0x600d);
        EXPECT_EQ(cfg_rd(1, 0, 0x54, 2) & 0x8u, keep ? 0x8u : 0u);
        cfg_wr(1, 0, 0x54, 0x3, 2);
        EXPECT_EQ(cfg_rd(1, 0, 0x54, 2) & 3u, 3u);
        EXPECT_EQ(rd(0xe0000000), 0xffffffffu) << "no decoding in D3hot";
        cfg_wr(1, 0, 0x54, 0x0, 2);
        if (keep) {
            EXPECT_EQ(cfg_rd(1, 0, 0x10), 0xe0000000u);
            EXPECT_EQ(rd(0xe0000004), 0x600du);
        } else {
            EXPECT_EQ(cfg_rd(1, 0, 0x10), 0u) << "BAR0 cleared";
            EXPECT_EQ(cfg_rd(1, 0, 0x04, 2) & 0x7u, 0x7u) << "Command kept";
            EXPECT_EQ(rd(0xe0000000), 0xffffffffu) << "BAR0 no longer where it was";
            cfg_wr(1, 0, 0x10, 0xe0000000);
            EXPECT_EQ(rd(0xe0000000), id_word) << "back once written again";
        }
    }
}

TEST_F(PcieTest, FunctionLevelResetAnswersAllOnesForTheGivenTime)
{
    make_link(true, 0, sim::BoardKind::kirkwood, false, 5);
    place_endpoint();
    wr(0xe0000004, 0x600d);
    wr(0xe0000008, 1);
    uint64_t per_ms = m->spec().cpu_hz / 1000;
    uint64_t t0 = m->now();
    cfg_wr(1, 0, 0x48, 0x8000, 2);
    EXPECT_EQ(cfg_rd(1, 0, 0x00), 0xffffffffu) << "still resetting";
    m->advance_to(t0 + 4 * per_ms);
    EXPECT_EQ(cfg_rd(1, 0, 0x00), 0xffffffffu);
    m->advance_to(t0 + 5 * per_ms + 1);
    EXPECT_EQ(cfg_rd(1, 0, 0x00), 0x00661b4bu);
    EXPECT_EQ(cfg_rd(1, 0, 0x10), 0u);
    EXPECT_EQ(cfg_rd(1, 0, 0x04, 2) & 0x7u, 0u);
    EXPECT_EQ(cfg_rd(1, 0, 0x48, 2) & 0x8000u, 0u) << "Initiate FLR reads as 0";
    EXPECT_EQ(cfg_rd(1, 0, 0x06, 2) & 0x08u, 0u) << "INTA released";
}

TEST_F(PcieTest, HotResetFromThePortResetsTheWholeEndpointAndSilencesItWhileHeld)
{
    make_link(true);
    place_endpoint();
    cfg_wr(1, 0, 0x0c, 0x10, 1); // cache line size
    cfg_wr(1, 0, 0x3c, 0x2a, 1); // interrupt line
    cfg_wr(1, 0, 0x54, 0x3, 2);  // D3hot
    cfg_wr(1, 0, 0x54, 0x0, 2);
    cfg_wr(1, 0, 0x10, 0xe0000000);
    wr(0xe0000004, 0x600d);
    wr(0xe0000008, 1);
    EXPECT_EQ(rd(0xe0000004), 0x600du);

    wr(control, 1u << 24);
    EXPECT_EQ(cfg_rd(1, 0, 0x00), 0xffffffffu) << "no answer while held";
    EXPECT_EQ(rd(0xe0000000), 0xffffffffu);
    cfg_wr(1, 0, 0x04, 0x0007, 2); // dropped
    wr(control, 0);
    EXPECT_EQ(cfg_rd(1, 0, 0x00), 0x00661b4bu);
    EXPECT_EQ(cfg_rd(1, 0, 0x04, 2) & 0x7u, 0u) << "Command cleared, the write while held lost";
    EXPECT_EQ(cfg_rd(1, 0, 0x10), 0u);
    EXPECT_EQ(cfg_rd(1, 0, 0x18), 0x0000000cu) << "BAR2 back to its type bits";
    EXPECT_EQ(cfg_rd(1, 0, 0x0c, 1), 0u) << "cache line size cleared, unlike a function reset";
    EXPECT_EQ(cfg_rd(1, 0, 0x3c, 1), 0u);
    EXPECT_EQ(cfg_rd(1, 0, 0x06, 2) & 0x08u, 0u) << "INTA released";
    EXPECT_EQ(cfg_rd(1, 0, 0x54, 2) & 3u, 0u);

    // Placed again, the scratch register starts from zero.
    place_endpoint();
    EXPECT_EQ(rd(0xe0000000), id_word);
    EXPECT_EQ(rd(0xe0000004), 0u);
    // Other control bits do not reset it.
    wr(0xe0000004, 0x600d);
    wr(control, 0x2);
    EXPECT_EQ(rd(0xe0000004), 0x600du);
}

} // namespace

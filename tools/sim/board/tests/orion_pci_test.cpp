// The Orion5x board's PCI pieces and device bus: the 88F5181/5182
// configuration window of the PCIe block (open only through its MBus
// window), the conventional bridge answering for its own device alone, the
// device-bus windows reading flash or all ones, the TS-78xx FPGA word, and
// the Buffalo power microcontroller on UART1.
#include "board_fixture.h"

namespace {

constexpr uint32_t pci = 0xf1030000, pcie = 0xf1040000;

class OrionPciTest : public simtest::BoardTest {
protected:
    void SetUp() override
    {
        make(sim::BoardKind::mv2120);
    }
    void make_with(const std::vector<uint8_t> &flash, uint32_t fpga_id, uint32_t flash_offset = 0)
    {
        sim::MachineConfig cfg;
        cfg.board = sim::BoardKind::mv2120;
        cfg.flash = flash;
        cfg.flash_offset = flash_offset;
        cfg.fpga_id = fpga_id;
        std::string err;
        m = sim::Machine::create(cfg, err);
        ASSERT_TRUE(m) << err;
    }
    // MBus window w: target, attribute, base and size.
    void window(unsigned w, uint32_t target, uint32_t attr, uint32_t base, uint32_t size)
    {
        wr(0xf1020000 + w * 16 + 4, base);
        wr(0xf1020000 + w * 16, ((size - 1) & 0xffff0000) | attr << 8 | target << 4 | 1);
    }
    uint32_t pci_cfg(unsigned bus, unsigned dev, unsigned fn, uint32_t reg)
    {
        wr(pci + 0xc78, 0x80000000 | bus << 16 | dev << 11 | fn << 8 | reg);
        return rd(pci + 0xc7c);
    }
};

TEST_F(OrionPciTest, ConfigurationWindowAnswersForTheRootComplexOnly)
{
    uint32_t v;
    // Closed: nothing there.
    EXPECT_EQ(m->read(0xf0000000, 4, v), sim::BusStatus::abort);
    window(5, 4, 0x79, 0xf0000000, 0x01000000);
    EXPECT_EQ(rd(0xf0000000), 0x518211abu);
    EXPECT_EQ(rd(0xf0000008) & 0xff, 2u);
    EXPECT_EQ(rd(0xf0000002, 2), 0x5182u);
    // Device 1 and 2 of bus 0, function 1 of device 0, bus 1: all ones.
    for (uint32_t off : {0x00000800u, 0x00001000u, 0x00000100u, 0x00010000u})
        EXPECT_EQ(rd(0xf0000000 + off), 0xffffffffu) << std::hex << off;
    // The local bus number moves the root complex with it.
    wr(pcie + 0x1a04, 2 << 8);
    EXPECT_EQ(rd(0xf0020000), 0x518211abu);
    EXPECT_EQ(rd(0xf0000000), 0xffffffffu);
    // Writes through the window go nowhere.
    wr(0xf0020004, 0);
    EXPECT_EQ(rd(0xf0020000), 0x518211abu);
}

TEST_F(OrionPciTest, ConventionalBridgeAnswersForItsOwnDevice)
{
    EXPECT_EQ(rd(pci + 0xd00), 0u); // conventional, not PCI-X
    // Registers keep what is written.
    wr(pci + 0xc3c, 0xfffffffe);
    EXPECT_EQ(rd(pci + 0xc3c), 0xfffffffeu);
    // Own device: bus 1, device 0 after the kernel numbers it.
    wr(pci + 0x1d14, 1u << 16);
    EXPECT_EQ(pci_cfg(1, 0, 0, 0x00), 0x518211abu);
    EXPECT_EQ(pci_cfg(1, 0, 0, 0x08) >> 8, 0x058000u);
    wr(pci + 0xc78, 0x80000000 | 1 << 16 | 0x04);
    wr(pci + 0xc7c, 0x7, 2);
    EXPECT_EQ(pci_cfg(1, 0, 0, 0x04) & 0xffff, 0x7u);
    // Identification is read-only.
    wr(pci + 0xc78, 0x80000000 | 1 << 16);
    wr(pci + 0xc7c, 0);
    EXPECT_EQ(pci_cfg(1, 0, 0, 0x00), 0x518211abu);
    // Elsewhere all ones: another function, device or bus, or no enable.
    EXPECT_EQ(pci_cfg(1, 0, 5, 0x00), 0xffffffffu);
    EXPECT_EQ(pci_cfg(1, 1, 0, 0x00), 0xffffffffu);
    EXPECT_EQ(pci_cfg(0, 0, 0, 0x00), 0xffffffffu);
    wr(pci + 0xc78, 1 << 16);
    EXPECT_EQ(rd(pci + 0xc7c), 0xffffffffu);
}

TEST_F(OrionPciTest, DeviceBusReadsFlashOrAllOnes)
{
    make_with({'0', '0', ':', '1', '1'}, 0xb48001);
    window(2, 1, 0x0f, 0xf4000000, 0x00800000);
    EXPECT_EQ(rd(0xf4000000), 0x313a3030u);
    EXPECT_EQ(rd(0xf4000004, 1), 0x31u);
    EXPECT_EQ(rd(0xf4000005, 1), 0xffu);
    EXPECT_EQ(rd(0xf4700000), 0xffffffffu);
    wr(0xf4000000, 0);
    EXPECT_EQ(rd(0xf4000000), 0x313a3030u);
    // Placed further into each window.
    make_with({'0', '0', ':'}, 0xb48001, 0x700400);
    window(2, 1, 0x0f, 0xf4000000, 0x00800000);
    EXPECT_EQ(rd(0xf4000000), 0xffffffffu);
    EXPECT_EQ(rd(0xf47003fe, 2), 0xffffu);
    EXPECT_EQ(rd(0xf4700400), 0xff3a3030u);
}

TEST_F(OrionPciTest, FpgaWordAndItsChange)
{
    make_with({}, 0xb48001);
    EXPECT_EQ(rd(0xe8000000), 0xb48001u);
    EXPECT_EQ(rd(0xe8000804), 0u);
    wr(sim::test_control_address, uint32_t(sim::test_target_fpga_id) << 24 | 0xb48002);
    EXPECT_EQ(rd(0xe8000000), 0xb48002u);
    // Reloaded at a later time.
    m->set_fpga_id_at(0xb48003, 1000);
    m->advance_to(999);
    EXPECT_EQ(rd(0xe8000000), 0xb48002u);
    m->advance_to(1000);
    EXPECT_EQ(rd(0xe8000000), 0xb48003u);
}

TEST(OrionMicon, AcknowledgesCommandsAndPowersOffAt0006)
{
    std::vector<uint8_t> sent;
    struct Out final : sim::SerialBackend {
        std::vector<uint8_t> *log;
        void transmit(uint8_t b) override
        {
            log->push_back(b);
        }
        int receive() override
        {
            return -1;
        }
    } out;
    out.log = &sent;
    int offs = 0, answers = 0;
    sim::Micon micon([&] { offs++; }, &out);
    micon.on_answer([&] { answers++; });
    auto send = [&](std::vector<uint8_t> bytes) {
        for (uint8_t b : bytes)
            micon.transmit(b);
    };
    auto answer = [&] {
        std::vector<uint8_t> a;
        for (int c; (c = micon.receive()) >= 0;)
            a.push_back(uint8_t(c));
        return a;
    };
    send({0x01, 0x35, 0x00, 0xca});
    EXPECT_EQ(answer(), (std::vector<uint8_t>{0x01, 0x35, 0x00, 0xca}));
    // The resynchronisation run of 0xff is no command.
    send(std::vector<uint8_t>(40, 0xff));
    EXPECT_EQ(answer(), std::vector<uint8_t>{});
    send({0x00, 0x0c, 0xf4});
    EXPECT_EQ(answer(), (std::vector<uint8_t>{0x01, 0x0c, 0x00, 0xf3}));
    EXPECT_EQ(offs, 0);
    send({0x00, 0x06, 0xfa});
    EXPECT_EQ(offs, 1);
    EXPECT_EQ(answers, 3);
    EXPECT_EQ(sent.size(), 4u + 40 + 3 + 3);

    // Faults: the first command gets no answer, the next answers are
    // garbled; a garbled power-off acknowledgement does not power off.
    sim::Micon faulty([&] { offs++; }, nullptr);
    faulty.set_faults(2, 1);
    auto answer_of = [&](std::vector<uint8_t> cmd) {
        for (uint8_t b : cmd)
            faulty.transmit(b);
        std::vector<uint8_t> a;
        for (int c; (c = faulty.receive()) >= 0;)
            a.push_back(uint8_t(c));
        return a;
    };
    EXPECT_EQ(answer_of({0x00, 0x0c, 0xf4}), std::vector<uint8_t>{});
    EXPECT_EQ(answer_of({0x00, 0x0c, 0xf4}), (std::vector<uint8_t>{0x01, 0x0c, 0x00, 0xf4}));
    EXPECT_EQ(answer_of({0x00, 0x06, 0xfa}), (std::vector<uint8_t>{0x01, 0x06, 0x00, 0xfa}));
    EXPECT_EQ(offs, 1);
    EXPECT_EQ(answer_of({0x00, 0x06, 0xfa}), (std::vector<uint8_t>{0x01, 0x06, 0x00, 0xf9}));
    EXPECT_EQ(offs, 2);
}

} // namespace

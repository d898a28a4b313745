// XOR engine: the driver's probe self-tests (copy, 4-source XOR), chains,
// completion status and causes, the interrupt line, descriptor mode, and the
// address-decode error.
#include "board_fixture.h"

#include <cstring>

namespace {

constexpr uint32_t LOW = 0xf1060800, HIGH = 0xf1060a00; // Kirkwood XOR0
enum : uint32_t {
    CONFIG = LOW + 0x10,
    ACTIVATE = LOW + 0x20,
    CAUSE = LOW + 0x30,
    MASK = LOW + 0x40,
    ERR_CAUSE = LOW + 0x50,
    ERR_ADDR = LOW + 0x60,
    NEXT = HIGH,
    CURRENT = HIGH + 0x10
};

class XorTest : public simtest::BoardTest {
protected:
    // A descriptor at addr; sources[i] enabled in the command.
    void desc(uint32_t addr, uint32_t command, uint32_t next, uint32_t count, uint32_t dest,
              std::vector<uint32_t> sources)
    {
        uint32_t d[16] = {0x80000000, 0, command, next, count, dest};
        for (size_t i = 0; i < sources.size(); i++) {
            d[6 + i] = sources[i];
            d[2] |= ((command >> 24) & 0x7f) ? 0 : 1u << i;
        }
        ASSERT_TRUE(m->load(addr, d, sizeof d));
    }
    void fill(uint32_t addr, uint8_t byte, size_t n)
    {
        std::vector<uint8_t> v(n, byte);
        ASSERT_TRUE(m->load(addr, v.data(), n));
    }
    void start(uint32_t first)
    {
        wr(NEXT, first);
        wr(ACTIVATE, 1);
    }
    bool main_irq(unsigned input)
    {
        return rd(0xf1020200) >> input & 1;
    }
};

TEST_F(XorTest, CopySelfTestCompletesAtActivation)
{
    std::vector<uint8_t> src(4096);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(m->load(0x100000, src.data(), src.size()));
    desc(0x10000, 0, 0, 4096, 0x200000, {0x100000});
    start(0x10000);
    std::vector<uint8_t> dst(4096);
    ASSERT_TRUE(m->peek(0x200000, dst.data(), dst.size()));
    EXPECT_EQ(dst, src);
    EXPECT_EQ(rd(0x10000), 0x40000000u) << "done, no longer engine-owned";
    EXPECT_EQ((rd(ACTIVATE) >> 4) & 3, 0u) << "idle again";
    EXPECT_EQ(rd(CURRENT), 0x10000u);
    EXPECT_EQ(rd(CAUSE), 0x2u) << "end of chain only: no interrupt asked for";
}

TEST_F(XorTest, FourSourceXorGivesTheSelfTestPattern)
{
    for (unsigned k = 0; k < 4; k++)
        fill(0x100000 + 0x1000 * k, static_cast<uint8_t>(1u << k), 4096);
    desc(0x10000, 0x80000000, 0, 4096, 0x200000, {0x100000, 0x101000, 0x102000, 0x103000});
    start(0x10000);
    for (uint32_t a = 0x200000; a < 0x201000; a += 4)
        ASSERT_EQ(rd(a), 0x0f0f0f0fu) << std::hex << a;
    EXPECT_EQ(rd(CAUSE), 0x3u) << "end of descriptor and end of chain";
}

TEST_F(XorTest, ChainsRunToTheEndAndInterruptThroughTheMask)
{
    fill(0x100000, 0xaa, 256);
    desc(0x10000, 0x80000000, 0x10040, 128, 0x200000, {0x100000});
    desc(0x10040, 0x80000000, 0, 128, 0x200080, {0x100080});
    wr(MASK, 0x3f7);
    EXPECT_FALSE(main_irq(5));
    start(0x10000);
    EXPECT_EQ(rd(0x200000), 0xaaaaaaaau);
    EXPECT_EQ(rd(0x2000fc), 0xaaaaaaaau);
    EXPECT_EQ(rd(0x10040), 0x40000000u);
    EXPECT_EQ(rd(CURRENT), 0x10040u) << "stopped at the last descriptor";
    EXPECT_TRUE(main_irq(5)) << "XOR0 channel 0 is main input 5";
    wr(CAUSE, ~0x7u); // the driver's acknowledge
    EXPECT_EQ(rd(CAUSE), 0u);
    EXPECT_FALSE(main_irq(5));
    // Appending after the engine stopped: the driver restarts at the new one.
    desc(0x10080, 0, 0, 128, 0x300000, {0x100000});
    start(0x10080);
    EXPECT_EQ(rd(0x300000), 0xaaaaaaaau);
}

TEST_F(XorTest, DescriptorModeTakesTheOperationFromTheDescriptor)
{
    fill(0x100000, 0x5a, 128);
    fill(0x101000, 0xff, 128);
    wr(CONFIG, 7);
    // Copy (op 2): only source 0, whatever the source bits say.
    uint32_t d[16] = {0x80000000, 0, 0x02000003, 0, 128, 0x200000, 0x100000, 0x101000};
    ASSERT_TRUE(m->load(0x10000, d, sizeof d));
    start(0x10000);
    EXPECT_EQ(rd(0x200000), 0x5a5a5a5au);
}

TEST_F(XorTest, AddressOutsideRamIsADecodeError)
{
    desc(0x10000, 0x80000000, 0, 128, 0x200000, {0xe0000000});
    wr(MASK, 0x3f7);
    start(0x10000);
    EXPECT_EQ(rd(CAUSE) & 0x10, 0x10u);
    EXPECT_EQ(rd(ERR_ADDR), 0xe0000000u);
    EXPECT_EQ(rd(0x10000), 0x80000000u) << "not completed";
    EXPECT_TRUE(main_irq(5));
    // Acknowledging only the completion causes leaves the level up; the
    // error cause goes only when written 0 itself.
    wr(CAUSE, ~0x7u);
    EXPECT_TRUE(main_irq(5));
    wr(CAUSE, ~0x17u);
    EXPECT_EQ(rd(CAUSE), 0u);
    EXPECT_FALSE(main_irq(5));
}

TEST_F(XorTest, CyclicChainDoesNotHangTheSimulator)
{
    desc(0x10000, 0, 0x10040, 128, 0x200000, {0x100000});
    desc(0x10040, 0, 0x10000, 128, 0x200000, {0x100000});
    start(0x10000);
    EXPECT_EQ(rd(CAUSE) & 0x2, 0u) << "never reached an end";
}

TEST_F(XorTest, OrionEngineSitsAt0x60900WithLegacyInterrupts)
{
    make(sim::BoardKind::mv2120);
    fill(0x100000, 0x11, 128);
    desc(0x10000, 0x80000000, 0, 128, 0x200000, {0x100000});
    wr(0xf1060940, 0x3f7);
    wr(0xf1060b00, 0x10000);
    wr(0xf1060920, 1);
    EXPECT_EQ(rd(0x200000), 0x11111111u);
    EXPECT_EQ(rd(0xf1020200), 1u << 30);
}

} // namespace

// The TWSI controller driven step by step as the kernel's state machine
// does: writes and reads of the EEPROM at 0x50, repeated START, absent
// devices, ten-bit addresses, a device refusing data, a stuck bus, the
// interrupt level, soft reset.
#include "board_fixture.h"

namespace {

constexpr uint32_t I2C = 0xf1011000;
enum : uint32_t { DATA = I2C + 4, CTRL = I2C + 8, STATUS = I2C + 0xc, BAUD = I2C + 0xc, RESET = I2C + 0x1c };
constexpr uint32_t BITS = 0xc4; // ACK | enable | interrupt enable

class I2cTest : public simtest::BoardTest {
protected:
    void SetUp() override
    {
        make();
        wr(RESET, 0);
        wr(BAUD, 12 << 3 | 3);
        wr(CTRL, 0x50);
        EXPECT_EQ(rd(STATUS), 0xf8u);
    }
    // Writes control and returns the status of the step, which must have
    // raised IFLG.
    uint32_t step(uint32_t ctrl)
    {
        wr(CTRL, ctrl);
        EXPECT_TRUE(rd(CTRL) & 0x08) << "IFLG after control 0x" << std::hex << ctrl;
        return rd(STATUS);
    }
    uint32_t send(uint8_t byte)
    {
        wr(DATA, byte);
        return step(BITS);
    }
    void stop()
    {
        wr(CTRL, (BITS & ~0x80u) | 0x10);
        EXPECT_EQ(rd(STATUS), 0xf8u);
        EXPECT_FALSE(rd(CTRL) & 0x08);
    }
};

TEST_F(I2cTest, WriteThenReadBackThroughARepeatedStart)
{
    EXPECT_EQ(step(BITS | 0x20), 0x08u);
    EXPECT_EQ(send(0x50 << 1), 0x18u);
    EXPECT_EQ(send(0x10), 0x28u); // word address
    EXPECT_EQ(send('h'), 0x28u);
    EXPECT_EQ(send('i'), 0x28u);
    stop();
    EXPECT_EQ(m->eeprom().contents()[0x10], 'h');
    EXPECT_EQ(m->eeprom().contents()[0x11], 'i');

    EXPECT_EQ(step(BITS | 0x20), 0x08u);
    EXPECT_EQ(send(0x50 << 1), 0x18u);
    EXPECT_EQ(send(0x10), 0x28u);
    EXPECT_EQ(step(BITS | 0x20), 0x10u) << "repeated START";
    EXPECT_EQ(send(0x50 << 1 | 1), 0x40u);
    EXPECT_EQ(step(BITS), 0x50u);
    EXPECT_EQ(rd(DATA), uint32_t('h'));
    EXPECT_EQ(step(BITS & ~0x04u), 0x58u) << "last byte without ACK";
    EXPECT_EQ(rd(DATA), uint32_t('i'));
    stop();
}

TEST_F(I2cTest, AbsentDevicesAreNotAcknowledged)
{
    // 0xf0/0xf1: no ten-bit device has high bits 00 (the one there is has 01).
    struct {
        uint8_t addr_byte;
        uint32_t status;
    } cases[] = {
        {0x51 << 1, 0x20},
        {0x51 << 1 | 1, 0x48},
        {0xf0, 0x20},
        {0xf1, 0x48},
    };
    for (auto c : cases) {
        EXPECT_EQ(step(BITS | 0x20), 0x08u);
        EXPECT_EQ(send(c.addr_byte), c.status) << std::hex << int(c.addr_byte);
        stop();
    }
}

TEST_F(I2cTest, TenBitAddressesTakeASecondByte)
{
    // 0x1a0: prefix 0xf2 (high bits 01), low byte 0xa0.
    EXPECT_EQ(step(BITS | 0x20), 0x08u);
    EXPECT_EQ(send(0xf2), 0x18u);
    EXPECT_EQ(send(0xa0), 0xd0u);
    EXPECT_EQ(send(0x07), 0x28u);
    EXPECT_EQ(send('t'), 0x28u);
    stop();
    EXPECT_EQ(m->ten_bit_eeprom().contents()[0x07], 't');

    EXPECT_EQ(step(BITS | 0x20), 0x08u);
    EXPECT_EQ(send(0xf2), 0x18u);
    EXPECT_EQ(send(0xa0), 0xd0u);
    EXPECT_EQ(send(0x07), 0x28u);
    EXPECT_EQ(step(BITS | 0x20), 0x10u);
    EXPECT_EQ(send(0xf3), 0x40u);
    EXPECT_EQ(send(0xa0), 0xe0u);
    EXPECT_EQ(step(BITS & ~0x04u), 0x58u);
    EXPECT_EQ(rd(DATA), uint32_t('t'));
    stop();

    // The right high bits with a low byte nobody has.
    EXPECT_EQ(step(BITS | 0x20), 0x08u);
    EXPECT_EQ(send(0xf2), 0x18u);
    EXPECT_EQ(send(0xa1), 0x20u);
    stop();
    EXPECT_EQ(step(BITS | 0x20), 0x08u);
    EXPECT_EQ(send(0xf3), 0x40u);
    EXPECT_EQ(send(0xa1), 0x48u);
    stop();
}

TEST_F(I2cTest, DeviceAt0x30RefusesData)
{
    EXPECT_EQ(step(BITS | 0x20), 0x08u);
    EXPECT_EQ(send(0x30 << 1), 0x18u);
    EXPECT_EQ(send(0x00), 0x30u);
    stop();
}

TEST_F(I2cTest, StuckBusNeverAnswersAnAddress)
{
    sim::MachineConfig cfg;
    cfg.i2c_stuck = true;
    std::string err;
    m = sim::Machine::create(cfg, err);
    ASSERT_TRUE(m) << err;
    wr(CTRL, 0x50);
    EXPECT_EQ(step(BITS | 0x20), 0x08u);
    wr(DATA, 0x50 << 1);
    wr(CTRL, BITS);
    EXPECT_FALSE(rd(CTRL) & 0x08) << "no flag after the address";
    stop();
}

TEST_F(I2cTest, InterruptIsTheFlagGatedByTheEnable)
{
    wr(0xf1020200 + 4, 1u << 29);
    wr(CTRL, BITS | 0x20);
    EXPECT_TRUE(m->intc().output());
    wr(CTRL, 0x44 | 0x08); // interrupt enable off, flag kept
    EXPECT_FALSE(m->intc().output());
    stop();
    wr(CTRL, BITS | 0x20);
    wr(RESET, 0);
    EXPECT_FALSE(m->intc().output());
    EXPECT_EQ(rd(STATUS), 0xf8u);
    EXPECT_EQ(rd(CTRL), 0u);
}

} // namespace

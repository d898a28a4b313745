// The 16550A model: reset state, the transmit-empty interrupt as the serial
// driver's start-up test probes it, receive FIFO with trigger levels and
// time-out, the interrupt level, loopback.
#include "board_fixture.h"

#include <deque>

namespace {

constexpr uint32_t U = 0xf1012000;
enum : uint32_t {
    RBR = U,
    THR = U,
    DLL = U,
    IER = U + 4,
    DLM = U + 4,
    IIR = U + 8,
    FCR = U + 8,
    LCR = U + 0xc,
    MCR = U + 0x10,
    LSR = U + 0x14,
    MSR = U + 0x18,
    SCR = U + 0x1c
};

struct TestSerial final : sim::SerialBackend {
    std::string out;
    std::deque<uint8_t> in;
    void transmit(uint8_t b) override
    {
        out += static_cast<char>(b);
    }
    int receive() override
    {
        if (in.empty())
            return -1;
        int c = in.front();
        in.pop_front();
        return c;
    }
};

class UartTest : public simtest::BoardTest {
protected:
    void SetUp() override
    {
        make();
        m->uart(0).set_backend(&serial);
        ct = m->uart(0).char_time();
    }
    void feed(const std::string &s)
    {
        serial.in.insert(serial.in.end(), s.begin(), s.end());
        m->uart(0).input_ready();
    }
    void at(uint64_t c)
    {
        m->advance_to(c);
    }
    bool irq_at_intc()
    {
        return rd(0xf1020210) & 0x2;
    } // main input 33

    TestSerial serial;
    uint64_t ct = 0;
};

TEST_F(UartTest, ResetStateIsWhatTheBootLoaderLeaves)
{
    EXPECT_EQ(rd(LCR, 1), 0x03u);
    EXPECT_EQ(rd(LSR, 1), 0x60u) << "THRE and TEMT, nothing received";
    EXPECT_EQ(rd(IIR, 1), 0x01u);
    wr(LCR, 0x83, 1);
    EXPECT_EQ(rd(DLL, 1), 109u) << "115200 baud at 200 MHz";
    EXPECT_EQ(rd(DLM, 1), 0u);
    wr(LCR, 0x03, 1);
    EXPECT_EQ(ct, 104166u) << "10 bits at 115200 baud at 1.2 GHz";
}

TEST_F(UartTest, TransmitIsImmediateAndLsrStaysEmpty)
{
    for (char c : std::string("ok\r\n")) {
        wr(THR, static_cast<uint8_t>(c), 1);
        EXPECT_EQ(rd(LSR, 1) & 0x60, 0x60u);
    }
    wr(THR, 'A', 4); // mmio32 access (earlycon, power-off code)
    EXPECT_EQ(serial.out, "ok\r\nA");
    EXPECT_EQ(rd(SCR), 0u);
    wr(SCR, 0x5a, 4);
    EXPECT_EQ(rd(SCR, 4), 0x5au);
    wr(THR + 1, 'B', 1); // a byte lane that does not exist
    EXPECT_EQ(serial.out, "ok\r\nA");
}

TEST_F(UartTest, TransmitEmptyInterruptPassesTheDriverStartupTest)
{
    // IER.THRI on with THR empty raises THRE; reading it clears it; turning
    // THRI off and on again raises it again.
    wr(IER, 0x02, 1);
    EXPECT_EQ(rd(IIR, 1) & 0x0f, 0x02u);
    EXPECT_EQ(rd(IIR, 1) & 0x0f, 0x01u) << "cleared by the read that reported it";
    wr(IER, 0x00, 1);
    wr(IER, 0x02, 1);
    EXPECT_TRUE(m->uart(0).irq_level());
    EXPECT_EQ(rd(IIR, 1) & 0x0f, 0x02u);
    EXPECT_FALSE(m->uart(0).irq_level());
    // Every THR write empties at once and raises it again.
    wr(THR, 'x', 1);
    EXPECT_TRUE(m->uart(0).irq_level());
    wr(IER, 0x00, 1);
    EXPECT_FALSE(m->uart(0).irq_level()) << "the output is a level gated by IER";
}

TEST_F(UartTest, ReceiveFifoTriggerTimeoutAndLevel)
{
    wr(FCR, 0x81, 1); // FIFO on, trigger 8
    wr(IER, 0x01, 1);
    wr(0xf1020214, 0x2); // main mask: UART0
    EXPECT_EQ(rd(IIR, 1), 0xc1u) << "FIFO bits set, nothing pending";
    feed("0123456789abcdefXYZW");
    at(7 * ct);
    EXPECT_EQ(m->uart(0).rx_level(), 7u);
    EXPECT_EQ(rd(IIR, 1), 0xc1u) << "below the trigger, characters still arriving";
    at(8 * ct);
    EXPECT_EQ(rd(IIR, 1), 0xc4u);
    EXPECT_TRUE(irq_at_intc());
    at(40 * ct);
    EXPECT_EQ(m->uart(0).rx_level(), 16u) << "input waits while the FIFO is full";
    EXPECT_EQ(serial.in.size(), 4u);
    std::string got;
    while (rd(LSR, 1) & 0x01)
        got += static_cast<char>(rd(RBR, 1));
    EXPECT_EQ(got, "0123456789abcdef");
    EXPECT_EQ(rd(LSR, 1) & 0x02, 0u) << "no overrun";
    EXPECT_FALSE(irq_at_intc()) << "the level drops once the FIFO is drained";
    at(40 * ct + 4 * ct);
    EXPECT_EQ(m->uart(0).rx_level(), 4u);
    EXPECT_EQ(rd(IIR, 1), 0xc1u);
    at(40 * ct + 8 * ct);
    EXPECT_EQ(rd(IIR, 1), 0xccu) << "receive time-out after four idle character times";
    for (int i = 0; i < 4; i++)
        got += static_cast<char>(rd(RBR, 1));
    EXPECT_EQ(got, "0123456789abcdefXYZW");
    EXPECT_EQ(rd(IIR, 1), 0xc1u);
    EXPECT_FALSE(irq_at_intc());
}

TEST_F(UartTest, WithoutFifoEachCharacterInterrupts)
{
    wr(IER, 0x01, 1);
    feed("ab");
    at(ct);
    EXPECT_EQ(rd(IIR, 1), 0x04u);
    at(5 * ct);
    EXPECT_EQ(m->uart(0).rx_level(), 1u) << "a one-byte holding register";
    EXPECT_EQ(rd(RBR, 1), 'a');
    at(6 * ct);
    EXPECT_EQ(rd(RBR, 1), 'b');
    EXPECT_EQ(rd(IIR, 1), 0x01u);
}

// The probes a 16550-family autodetection makes, in its order: the answers
// must identify a plain 16550A with a 16-byte FIFO.
TEST_F(UartTest, AutodetectionFindsA16550AWithSixteenByteFifo)
{
    // Scratch and IER read back.
    wr(IER, 0x00, 1);
    EXPECT_EQ(rd(IER, 1) & 0x0f, 0u);
    wr(IER, 0x0f, 1);
    EXPECT_EQ(rd(IER, 1) & 0x0f, 0x0fu);
    wr(IER, 0x00, 1);
    // Loopback: MCR 0x1a shows CTS and DCD only.
    wr(MCR, 0x1a, 1);
    EXPECT_EQ(rd(MSR, 1) & 0xf0, 0x90u);
    wr(MCR, 0x00, 1);
    // FIFO: IIR bits 7:6 = 3 once enabled.
    wr(FCR, 0x01, 1);
    EXPECT_EQ(rd(IIR, 1) >> 6, 3u);
    // No EFR behind LCR 0xbf: offset 2 still reads the IIR, not 0.
    wr(LCR, 0xbf, 1);
    EXPECT_NE(rd(IIR, 1), 0u);
    wr(LCR, 0x80, 1);
    // No 64-byte mode: FCR bit 5 does not show in IIR bit 5.
    wr(FCR, 0x21, 1);
    EXPECT_EQ(rd(IIR, 1) >> 5, 6u);
    wr(LCR, 0x03, 1);
    // FIFO depth by loopback: 16 bytes held, the rest overrun.
    wr(MCR, 0x10, 1);
    wr(FCR, 0x07, 1);
    for (int i = 0; i < 256; i++)
        wr(THR, static_cast<uint8_t>(i), 1);
    int count = 0;
    while ((rd(LSR, 1) & 0x01) && count < 256) {
        EXPECT_EQ(rd(RBR, 1), uint32_t(count));
        count++;
    }
    EXPECT_EQ(count, 16);
    wr(MCR, 0x00, 1);
    EXPECT_EQ(serial.out, "") << "nothing left through the line";
}

TEST_F(UartTest, LoopbackReflectsModemLinesAndData)
{
    wr(MCR, 0x1a, 1);
    EXPECT_EQ(rd(MSR, 1) & 0xf0, 0x90u);
    wr(MCR, 0x1f, 1);
    EXPECT_EQ(rd(MSR, 1), 0xf0u | 0x02u) << "DSR delta; a rising RI is no delta";
    EXPECT_EQ(rd(MSR, 1), 0xf0u) << "deltas clear on read";
    wr(THR, 'L', 1);
    EXPECT_EQ(serial.out, "") << "loopback keeps data off the line";
    EXPECT_EQ(rd(LSR, 1) & 0x01, 0x01u);
    EXPECT_EQ(rd(RBR, 1), 'L');
    wr(THR, '1', 1);
    wr(THR, '2', 1); // one-byte receiver: overrun
    EXPECT_EQ(rd(LSR, 1) & 0x02, 0x02u);
    EXPECT_EQ(rd(LSR, 1) & 0x02, 0x00u) << "errors clear when LSR is read";
    wr(MCR, 0x00, 1);
    EXPECT_EQ(rd(MSR, 1) & 0xf0, 0xb0u) << "a terminal is attached";
}

// Line errors travel with their character: LSR shows the errors of the
// character at the FIFO head, bit 7 while any bad character is queued, and
// a line-status interrupt; reading LSR clears them.
TEST_F(UartTest, LineErrorsFollowTheirCharacterThroughTheFifo)
{
    using sim::SerialBackend;
    wr(FCR, 0x01, 1);
    wr(IER, 0x05, 1);
    // A deque of bytes cannot carry the error bits: feed through a backend
    // that can.
    struct ErrSerial final : sim::SerialBackend {
        std::deque<int> in;
        void transmit(uint8_t) override
        {
        }
        int receive() override
        {
            if (in.empty())
                return -1;
            int c = in.front();
            in.pop_front();
            return c;
        }
    } es;
    es.in = {'a', SerialBackend::line_error('p', 0x04), SerialBackend::line_error('f', 0x08),
             SerialBackend::line_error(0, 0x18), 'z'};
    m->uart(0).set_backend(&es);
    at(6 * ct);
    ASSERT_EQ(m->uart(0).rx_level(), 5u);
    struct Step {
        uint8_t lsr_errors; // PE, FE, BI of the head character
        char byte;
    };
    static constexpr Step steps[] = {{0x00, 'a'}, {0x04, 'p'}, {0x08, 'f'}, {0x18, 0}, {0x00, 'z'}};
    for (const Step &st : steps) {
        uint8_t lsr = static_cast<uint8_t>(rd(LSR, 1));
        EXPECT_EQ(lsr & 0x1c, st.lsr_errors) << "before '" << st.byte << "'";
        EXPECT_EQ(lsr & 0x01, 0x01u);
        if (st.lsr_errors) {
            EXPECT_EQ(rd(LSR, 1) & 0x1c, 0u) << "cleared by the LSR read";
        }
        EXPECT_EQ(rd(RBR, 1), static_cast<uint8_t>(st.byte));
    }
    EXPECT_EQ(rd(LSR, 1), 0x60u);
    m->uart(0).set_backend(&serial);
}

TEST_F(UartTest, FifoErrorBitAndLineStatusInterrupt)
{
    wr(FCR, 0x01, 1);
    wr(IER, 0x04, 1);
    wr(MCR, 0x10, 1);
    wr(THR, 'a', 1);
    wr(LSR, 0x04, 1); // the next character arrives with a parity error
    wr(THR, 'b', 1);
    EXPECT_EQ(rd(IIR, 1), 0xc1u) << "the bad character is not at the head yet";
    uint8_t lsr = static_cast<uint8_t>(rd(LSR, 1));
    EXPECT_EQ(lsr & 0x80, 0x80u) << "FIFO holds a bad character";
    EXPECT_EQ(lsr & 0x1c, 0u);
    EXPECT_EQ(rd(RBR, 1), 'a');
    EXPECT_EQ(rd(IIR, 1), 0xc6u) << "line status once it reaches the head";
    EXPECT_TRUE(m->uart(0).irq_level());
    EXPECT_EQ(rd(LSR, 1) & 0x9c, 0x84u);
    EXPECT_FALSE(m->uart(0).irq_level()) << "the LSR read acknowledges it";
    EXPECT_EQ(rd(RBR, 1), 'b');
    EXPECT_EQ(rd(LSR, 1) & 0x9c, 0u);
}

TEST_F(UartTest, BreakInLoopbackAndInjectedOverrun)
{
    wr(MCR, 0x10, 1);
    wr(LCR, 0x43, 1);
    EXPECT_EQ(rd(LSR, 1) & 0x1d, 0x19u) << "a 0 with BI and FE";
    EXPECT_EQ(rd(RBR, 1), 0u);
    wr(LCR, 0x43, 1);
    EXPECT_EQ(rd(LSR, 1) & 0x01, 0u) << "only the start of a break is a character";
    wr(LCR, 0x03, 1);
    wr(LSR, 0x02, 1);
    EXPECT_EQ(rd(LSR, 1) & 0x02, 0x02u);
    EXPECT_EQ(rd(LSR, 1) & 0x02, 0u);
    wr(MCR, 0x00, 1);
    wr(LCR, 0x43, 1);
    wr(LCR, 0x03, 1);
    EXPECT_EQ(rd(LSR, 1) & 0x01, 0u) << "outside loopback a break goes to the line";
}

} // namespace

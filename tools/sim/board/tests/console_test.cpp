// The console watchers: exit and failure texts, instruction-count markers,
// expect/send pairs, and option escapes.
#include "board_fixture.h"
#include "console.h"

#include <unistd.h>

#include <cstdio>

namespace {

class ConsoleTest : public simtest::BoardTest {
protected:
    void SetUp() override
    {
        make();
        con = std::make_unique<sim::Console>(*m);
        con->capture(true);
    }
    void print(const std::string &s, uint64_t at = 0)
    {
        if (at)
            m->advance_to(at);
        for (char c : s)
            con->transmit(static_cast<uint8_t>(c));
    }
    std::unique_ptr<sim::Console> con;
};

TEST_F(ConsoleTest, ExitAndFailTextsStopTheRun)
{
    struct {
        const char *exit_on, *fail_on, *output;
        std::optional<sim::StopKind> stop;
    } cases[] = {
        {"login:", "Kernel panic", "Welcome\r\nlogin: ", sim::StopKind::exit_text},
        {"login:", "Kernel panic", "Kernel panic - not syncing", sim::StopKind::fail_text},
        {"login:", "Kernel panic", "log in: Kernel pan", std::nullopt},
    };
    for (const auto &c : cases) {
        SetUp();
        con->exit_on(c.exit_on);
        con->fail_on(c.fail_on);
        print(c.output);
        EXPECT_EQ(m->stop() ? std::optional(m->stop()->kind) : std::nullopt, c.stop) << c.output;
        EXPECT_EQ(con->captured(), c.output);
    }
}

TEST_F(ConsoleTest, MarkersMeasureEveryStartEndPair)
{
    con->marks("<<", ">>");
    print("boot <<", 1000);
    print("work", 1500);
    print(">> and >> again", 4000); // a second end without a start is ignored
    print("<<", 5000);
    print(">>", 5100);
    ASSERT_EQ(con->intervals().size(), 2u);
    EXPECT_EQ(con->intervals()[0].end_cycle - con->intervals()[0].start_cycle, 3000u);
    EXPECT_EQ(con->intervals()[1].end_cycle - con->intervals()[1].start_cycle, 100u);
}

TEST_F(ConsoleTest, SendOnRepliesInOrderOnce)
{
    con->send_on("# ", "ls\n");
    con->send_on("# ", "exit\n");
    auto drain = [&] {
        std::string s;
        for (int c; (c = con->receive()) >= 0;)
            s += static_cast<char>(c);
        return s;
    };
    print("login# ");
    EXPECT_EQ(drain(), "ls\n");
    print("bin etc\r\n");
    EXPECT_EQ(drain(), "");
    print("# ");
    EXPECT_EQ(drain(), "exit\n");
    print("# ");
    EXPECT_EQ(drain(), "") << "the script is used up";
}

TEST_F(ConsoleTest, InputIsPacedIntoTheUart)
{
    con->queue_input("hi");
    m->uart(0).set_backend(con.get());
    m->advance_to(3 * m->uart(0).char_time());
    EXPECT_EQ(m->uart(0).rx_level(), 1u) << "FIFO off: one byte waits, the other stays queued";
    EXPECT_EQ(rd(0xf1012000, 1), 'h');
    m->advance_to(5 * m->uart(0).char_time());
    EXPECT_EQ(rd(0xf1012000, 1), 'i');
}

// What UART0 hands the processor: each character with the LSR bits it
// arrived with (DR, and the error bits of the character at the FIFO's head).
struct Received {
    uint8_t lsr, byte;
    bool operator==(const Received &o) const
    {
        return lsr == o.lsr && byte == o.byte;
    }
};

class BreakTest : public ConsoleTest {
protected:
    static constexpr uint32_t RBR = 0xf1012000, LSR = 0xf1012014;
    // Runs the UART for n character times, reading each character once it
    // is there, as a polling driver would.
    std::vector<Received> drain(unsigned n)
    {
        std::vector<Received> out;
        for (unsigned i = 1; i <= n; i++) {
            m->advance_to(m->now() + m->uart(0).char_time());
            uint8_t lsr = static_cast<uint8_t>(rd(LSR, 1));
            if (lsr & 0x01)
                out.push_back({static_cast<uint8_t>(lsr & 0x1d), static_cast<uint8_t>(rd(RBR, 1))});
        }
        return out;
    }
    static constexpr Received BREAK{0x01 | 0x10 | 0x08, 0};
};

TEST_F(BreakTest, ABreakThenACharacterArriveInOrder)
{
    con->queue_input(sim::input_text("\\Bh"));
    m->uart(0).set_backend(con.get());
    std::vector<Received> want{BREAK, {0x01, 'h'}};
    EXPECT_EQ(drain(4), want) << "the break is a 0 with BI and FE, paced as a character";
}

TEST_F(BreakTest, CtrlABOnTheTerminalSendsABreak)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    con->use_terminal(p[0]);
    ASSERT_EQ(write(p[1],
                    "\x01"
                    "bh\x01\x01",
                    5),
              5);
    EXPECT_EQ(con->receive(), sim::serial_break);
    EXPECT_EQ(con->receive(), 'h');
    EXPECT_EQ(con->receive(), 0x01) << "Ctrl-A Ctrl-A is still Ctrl-A";
    EXPECT_EQ(con->receive(), -1);
    close(p[0]);
    close(p[1]);
}

TEST_F(BreakTest, ARecordedBreakReplays)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *rec = open_memstream(&text, &len);
    ASSERT_TRUE(rec);
    std::fputs("ovrin-sim input record\n", rec);
    con->record_to(rec);
    con->queue_input(sim::input_text("s\\Bt"));
    m->uart(0).set_backend(con.get());
    std::vector<Received> first = drain(6);
    std::fclose(rec);
    std::string record(text, len);
    std::free(text);
    EXPECT_NE(record.find(" break\n"), std::string::npos) << record;

    make();
    sim::Console again(*m);
    std::string err;
    ASSERT_TRUE(again.replay(record, err)) << err;
    m->uart(0).set_backend(&again);
    std::vector<Received> want{{0x01, 's'}, BREAK, {0x01, 't'}};
    EXPECT_EQ(first, want);
    EXPECT_EQ(drain(6), want);
}

TEST(InputText, BreaksAmongEscapes)
{
    const int B = sim::serial_break;
    struct {
        const char *in;
        std::vector<int> out;
    } cases[] = {
        {"\\Bh", {B, 'h'}},     {"a\\B\\B\\n", {'a', B, B, '\n'}},
        {"\\\\B", {'\\', 'B'}}, // an escaped backslash, then a plain B
        {"\\x41\\B", {'A', B}}, {"end\\", {'e', 'n', 'd', '\\'}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim::input_text(c.in), c.out) << c.in;
}

TEST(Unescape, DecodesOptionEscapes)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"ls\\n", "ls\n"},     {"a\\r\\tb", "a\r\tb"}, {"\\x41\\x7e", "A~"}, {"\\\\", "\\"},
        {"\\e[0m", "\x1b[0m"}, {"end\\", "end\\"},     {"\\x4g", "\x04g"},
    };
    for (auto c : cases)
        EXPECT_EQ(sim::unescape(c.in), c.out) << c.in;
}

} // namespace

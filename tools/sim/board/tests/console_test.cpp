// The console watchers: exit and failure texts, instruction-count markers,
// expect/send pairs, and option escapes.
#include "board_fixture.h"
#include "console.h"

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
    struct { const char *exit_on, *fail_on, *output; std::optional<sim::StopKind> stop; } cases[] = {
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
    print(">> and >> again", 4000);   // a second end without a start is ignored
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

TEST(Unescape, DecodesOptionEscapes)
{
    struct { const char *in, *out; } cases[] = {
        {"ls\\n", "ls\n"}, {"a\\r\\tb", "a\r\tb"}, {"\\x41\\x7e", "A~"}, {"\\\\", "\\"},
        {"\\e[0m", "\x1b[0m"}, {"end\\", "end\\"}, {"\\x4g", "\x04g"},
    };
    for (auto c : cases)
        EXPECT_EQ(sim::unescape(c.in), c.out) << c.in;
}

} // namespace

// The fuzzer's port as the board's fuzzer drives it (registers written
// and read as a worker does), with the runs of code the core would report
// fed in by hand, and a host on the other end of a real channel.
#include "fuzz_port.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace sim::cov;

namespace {

constexpr uint32_t lo = 0xc0008000u, hi = 0xc0010000u;
constexpr uint32_t task_a = 0xc7a00000u, task_b = 0xc7a02000u;

struct Board {
    uint32_t stack = task_a;
    FuzzPort port{lo, hi, [this] { return stack; }};

    void put(unsigned slot, uint32_t reg, uint32_t v)
    {
        port.write(slot * slot_regs + reg, 4, v);
    }
    uint32_t get(unsigned slot, uint32_t reg)
    {
        return port.read(slot * slot_regs + reg, 4);
    }
    // The core's report of a run in the task running now.
    void run(uint32_t start, uint32_t end)
    {
        int s = port.slot_of(stack);
        if (s >= 0)
            port.ran(s, start, end);
    }
};

// The host's end: every message, and a program for each request.
struct Host {
    int sim_r = -1, sim_w = -1, host_r = -1, host_w = -1;
    std::vector<Message> got;
    std::string program;
    uint32_t full_call = no_call;
    std::vector<uint32_t> forget; // sent before each answer
    std::thread t;

    Host()
    {
        int a[2], b[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
        sim_r = a[0];
        host_w = a[1];
        host_r = b[0];
        sim_w = b[1];
        t = std::thread([this] {
            Decoder d;
            Message m;
            while (read_message(host_r, d, m)) {
                got.push_back(m);
                if (m.type == 'Q' && !forget.empty())
                    write_all(host_w, encode({'U', forget, {}}));
                if (m.type == 'Q')
                    write_all(host_w, encode({'P', {77, full_call}, program}));
            }
        });
    }
    // The simulator's end closed: the host has read everything.
    void finish()
    {
        close(sim_w);
        t.join();
        close(sim_r);
        close(host_r);
        close(host_w);
    }
};

} // namespace

TEST(FuzzPort, OnlyTheMarkedTaskRecordsAndOnlyCodeReachedFirstIsNew)
{
    Board b;
    EXPECT_EQ(b.get(0, reg_flags), 1u); // recording, no host
    b.put(2, reg_begin, 0);
    b.run(lo + 0x100, lo + 0x10c); // 4 words
    b.stack = task_b;              // another task: not the call's
    b.run(lo + 0x200, lo + 0x2fc);
    b.stack = task_a;
    b.put(2, reg_end, 0);
    EXPECT_EQ(b.get(2, reg_end), 4u);
    EXPECT_EQ(b.get(0, reg_words), 4u);
    EXPECT_EQ(b.get(0, reg_blocks), 1u);
    // After its end, the task records nothing.
    b.run(lo + 0x400, lo + 0x40c);
    EXPECT_EQ(b.get(0, reg_words), 4u);

    // The next call: the same code is nothing new, a run that goes on
    // past it counts the words past it, and a jump into the middle of old
    // code is a new block but no new word.
    b.put(2, reg_begin, 1);
    b.run(lo + 0x100, lo + 0x10c);
    b.run(lo + 0x104, lo + 0x114);
    b.put(2, reg_end, 0);
    EXPECT_EQ(b.get(2, reg_end), 2u);
    EXPECT_EQ(b.get(0, reg_words), 6u);
    EXPECT_EQ(b.get(0, reg_blocks), 2u);
    CoverageMaps m = b.port.maps();
    EXPECT_TRUE(m.reached(lo + 0x114));
    EXPECT_FALSE(m.reached(lo + 0x118));
    EXPECT_FALSE(m.reached(lo + 0x200));
}

TEST(FuzzPort, ForgottenCodeIsNewAgainAndStillInTheMaps)
{
    Board b;
    b.put(0, reg_begin, 0);
    b.run(lo + 0x100, lo + 0x10c);
    b.put(0, reg_end, 0);
    b.port.forget(lo + 0x100);
    b.port.forget(lo + 0x2000); // never reached: nothing to forget
    b.port.forget(hi + 0x100);  // outside the range
    EXPECT_EQ(b.get(0, reg_words), 3u);
    EXPECT_EQ(b.get(0, reg_blocks), 0u);
    // The same run: its first word, and its block, are new again.
    b.put(0, reg_begin, 1);
    b.run(lo + 0x100, lo + 0x10c);
    b.put(0, reg_end, 0);
    EXPECT_EQ(b.get(0, reg_end), 1u);
    EXPECT_EQ(b.get(0, reg_words), 4u);
    EXPECT_EQ(b.get(0, reg_blocks), 1u);
}

TEST(FuzzPort, RunsOutsideTheRangeOrTooLongToBeOneCountTheirLastWordAtMost)
{
    Board b;
    b.put(0, reg_begin, 0);
    b.run(lo - 8, lo - 4);                                              // before the range: nothing
    b.run(hi, hi + 8);                                                  // after it: nothing
    b.run(lo - 8, lo + 4);                                              // begun before it: its last word
    b.run(lo + 0x10, lo + 0x10 + 4 * sim::Coverage::max_run_words + 4); // a jump unseen: its last word
    b.put(0, reg_end, 0);
    EXPECT_EQ(b.get(0, reg_end), 2u);
}

TEST(FuzzPort, ATaskMarkedAgainForAnotherSlotRecordsThere)
{
    // A worker killed in its call left its mark; its stack's next task is
    // another worker's.
    Board b;
    b.put(0, reg_begin, 5);
    b.put(1, reg_begin, 0);
    b.run(lo, lo + 12);
    b.put(1, reg_end, 0);
    EXPECT_EQ(b.get(1, reg_end), 4u);
    EXPECT_EQ(b.port.slot_of(task_a), -1);
}

TEST(FuzzPort, AHostGivesProgramsAndHearsWhatEachCallReached)
{
    Host h;
    h.program = std::string("\x11\x22\x33\x44\x55\x66", 6);
    h.full_call = 1;
    Board b;
    b.port.connect(h.sim_r, h.sim_w);
    EXPECT_EQ(b.get(3, reg_flags), 3u);
    b.put(3, reg_request, 2u << 24 | 9);
    EXPECT_EQ(b.get(3, reg_request), 77u);
    EXPECT_EQ(b.get(3, reg_length), 6u);
    EXPECT_EQ(b.get(3, reg_data), 0x44332211u);
    EXPECT_EQ(b.get(3, reg_data), 0x6655u);
    EXPECT_EQ(b.get(3, reg_data), 0u);
    // Call 0 reaches new code; call 1, reported in full, old and new.
    b.put(3, reg_begin, 0);
    b.run(lo, lo + 12);
    b.put(3, reg_end, 0);
    b.put(3, reg_begin, 1);
    b.run(lo + 4, lo + 8);
    b.run(lo + 0x40, lo + 0x44);
    b.run(lo + 4, lo + 8); // twice: reported once
    b.put(3, reg_end, 0);
    // Call 2 reaches new code and its process dies in it.
    b.put(3, reg_begin, 2);
    b.run(lo + 0x80, lo + 0x80);
    b.put(3, reg_hash_lo, 0x89abcdef);
    b.put(3, reg_hash_hi, 0x01234567);
    b.put(3, reg_done, 3 | 9u << 16 | 1u << 24);
    EXPECT_EQ(b.port.channel_error(), "");
    h.finish();

    ASSERT_EQ(h.got.size(), 6u);
    EXPECT_EQ(h.got[0].type, 'Q');
    EXPECT_EQ(h.got[0].words, (std::vector<uint32_t>{3, 2, 9, 0}));
    EXPECT_EQ(h.got[1].type, 'N');
    EXPECT_EQ(h.got[1].words, (std::vector<uint32_t>{3, 77, 0, 4, lo}));
    // Call 1: a new block at lo + 4 (old words), and new words at 0x40.
    EXPECT_EQ(h.got[2].type, 'N');
    EXPECT_EQ(h.got[2].words, (std::vector<uint32_t>{3, 77, 1, 2, lo + 4, lo + 0x40}));
    EXPECT_EQ(h.got[3].type, 'F');
    EXPECT_EQ(h.got[3].words, (std::vector<uint32_t>{3, 77, 1, lo + 4, lo + 8, lo + 0x40, lo + 0x44}));
    // The call its process died in: its new code, but no full report.
    EXPECT_EQ(h.got[4].type, 'N');
    EXPECT_EQ(h.got[4].words, (std::vector<uint32_t>{3, 77, 2, 1, lo + 0x80}));
    EXPECT_EQ(h.got[5].type, 'D');
    EXPECT_EQ(h.got[5].words, (std::vector<uint32_t>{3, 77, 3, 0x109, 0x89abcdef, 0x01234567}));
}

TEST(FuzzPort, TheHostsForgettingBeforeItsAnswerMakesThatCodeNewAgain)
{
    Host h;
    h.program = "abcd";
    h.forget = {lo + 0x10, lo + 0x400};
    Board b;
    b.port.connect(h.sim_r, h.sim_w);
    b.put(0, reg_begin, 0);
    b.run(lo + 0x10, lo + 0x1c);
    b.put(0, reg_end, 0);
    b.put(0, reg_request, 0);
    EXPECT_EQ(b.get(0, reg_request), 77u);
    EXPECT_EQ(b.get(0, reg_words), 3u);
    // The coverage file still has what was reached.
    EXPECT_TRUE(b.port.maps().reached(lo + 0x10));
    EXPECT_TRUE(b.port.maps().began(lo + 0x10));
    EXPECT_EQ(b.port.maps().blocks_reached(), 1u);
    EXPECT_FALSE(b.port.maps().reached(lo + 0x400));
    b.put(0, reg_begin, 0);
    b.run(lo + 0x10, lo + 0x1c);
    b.put(0, reg_end, 0);
    EXPECT_EQ(b.get(0, reg_end), 1u);
    EXPECT_EQ(b.port.channel_error(), "");
    h.finish();
}

TEST(FuzzPort, TheValuesCodeReachedFirstComparesAgainstGoToTheHostOnce)
{
    Host h;
    h.program = "abcd";
    Board b;
    // cmp r0, #0x4600; ldr r3, [pc, #0] (the pool's word after the next);
    // bx lr; the pool.
    const std::map<uint32_t, uint32_t> text = {
        {lo, 0xe3500c46u}, {lo + 4, 0xe59f3000u}, {lo + 8, 0xe12fff1eu}, {lo + 12, 0x5eed1e55u}};
    b.port.read_code_with([&](uint32_t a, uint32_t &w) {
        auto it = text.find(a);
        if (it == text.end())
            return false;
        w = it->second;
        return true;
    });
    b.port.connect(h.sim_r, h.sim_w);
    b.put(0, reg_request, 0);
    b.put(0, reg_begin, 0);
    b.run(lo, lo + 8);
    b.put(0, reg_end, 0);
    // The same code again: nothing new, no values.
    b.put(0, reg_begin, 1);
    b.run(lo, lo + 8);
    b.put(0, reg_end, 0);
    b.put(0, reg_done, 2);
    EXPECT_EQ(b.port.channel_error(), "");
    h.finish();

    ASSERT_EQ(h.got.size(), 4u);
    EXPECT_EQ(h.got[1].type, 'N');
    EXPECT_EQ(h.got[2].type, 'K');
    EXPECT_EQ(h.got[2].words, (std::vector<uint32_t>{0, 77, 0, 0x4600, 0x5eed1e55u}));
    EXPECT_EQ(h.got[3].type, 'D');
}

TEST(FuzzPort, AChannelThatClosesStopsTheRunAndGivesNoProgram)
{
    int a[2], c[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, c), 0);
    close(a[1]); // the host's writing end: gone
    Board b;
    std::string why;
    b.port.on_channel_error([&](const std::string &w) { why = w; });
    b.port.connect(a[0], c[1]);
    b.put(0, reg_request, 0);
    EXPECT_EQ(b.get(0, reg_length), 0u);
    EXPECT_NE(why, "");
    EXPECT_EQ(b.get(0, reg_flags), 1u);
    close(a[0]);
    close(c[0]);
    close(c[1]);
}

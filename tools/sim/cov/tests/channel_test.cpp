// The fuzz channel's messages and the coverage files: what one side
// writes, the other reads back whole, however the bytes arrive.
#include "channel.h"
#include "coverage_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace sim::cov;

TEST(FuzzChannel, MessagesComeBackWholeFromBytesArrivingInPieces)
{
    std::vector<Message> sent = {
        {'Q', {3, 1, 7, 0}, {}},
        {'N', {3, 12, 4, 9, 0xc0100000u, 0xc0100abcu}, {}},
        {'P', {12, 5}, std::string("\x01\x02\x03\x00\x05", 5)},
        {'P', {13, no_call}, {}},
        {'D', {3, 12, 6, 0x10009, 0xdeadbeef, 0x12345678}, {}},
    };
    std::string bytes;
    for (const auto &m : sent)
        bytes += encode(m);
    // A byte at a time: nothing is taken before it is whole.
    Decoder d;
    std::vector<Message> got;
    for (char c : bytes) {
        d.feed(&c, 1);
        Message m;
        while (d.next(m))
            got.push_back(m);
    }
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(got[i].type, sent[i].type) << i;
        EXPECT_EQ(got[i].words, sent[i].words) << i;
        EXPECT_EQ(got[i].bytes, sent[i].bytes) << i;
    }
    EXPECT_FALSE(d.bad());
}

TEST(FuzzChannel, ALengthPastTheLimitIsRefusedAndNothingAfterIt)
{
    std::string bytes = encode({'Q', {1, 2, 3, 4}, {}});
    bytes += std::string("N\0\0\0\xff\xff\xff\xff", 8);
    Decoder d;
    d.feed(bytes.data(), bytes.size());
    Message m;
    EXPECT_TRUE(d.next(m));
    EXPECT_FALSE(d.next(m));
    EXPECT_TRUE(d.bad());
}

TEST(FuzzChannel, AMessageCrossesAPipe)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Message big{'F', {1, 2, 3}, {}};
    for (uint32_t i = 0; i < 5000; i++)
        big.words.push_back(0xc0008000u + 4 * i);
    std::string bytes = encode(big);
    // Written from another process: more than a pipe holds at once.
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        _exit(write_all(p[1], bytes) ? 0 : 1);
    }
    close(p[1]);
    Decoder d;
    Message m;
    ASSERT_TRUE(read_message(p[0], d, m));
    EXPECT_EQ(m.words, big.words);
    EXPECT_FALSE(read_message(p[0], d, m)); // closed
    close(p[0]);
}

TEST(CoverageFile, TheMapsSurviveTheFileAndJoinOnlyTheirOwnRange)
{
    CoverageMaps a;
    a.lo = 0xbf000000u;
    a.hi = 0xc0001000u;
    size_t n = ((a.hi - a.lo) / 4 + 63) / 64 + 1;
    a.words.assign(n, 0);
    a.starts.assign(n, 0);
    a.words[3] = 0xf0;
    a.starts[3] = 0x10;
    std::string err;
    CoverageMaps back;
    ASSERT_TRUE(parse_coverage(coverage_bytes(a), back, err)) << err;
    EXPECT_EQ(back.words, a.words);
    EXPECT_EQ(back.starts, a.starts);
    EXPECT_TRUE(back.reached(a.lo + 4 * (3 * 64 + 4)));
    EXPECT_FALSE(back.reached(a.lo + 4 * (3 * 64 + 3)));
    EXPECT_TRUE(back.began(a.lo + 4 * (3 * 64 + 4)));
    EXPECT_EQ(back.words_reached(), 4u);
    EXPECT_EQ(back.blocks_reached(), 1u);

    CoverageMaps b = a;
    b.words[3] = 0x0f;
    b.words[9] = 1;
    ASSERT_TRUE(a.join(b));
    EXPECT_EQ(a.words[3], 0xffu);
    EXPECT_EQ(a.words_reached(), 9u);
    CoverageMaps other = a;
    other.hi += 4096;
    EXPECT_FALSE(a.join(other));
    // A file cut short, or of another range's size, is no file.
    std::string bytes = coverage_bytes(a);
    EXPECT_FALSE(parse_coverage(bytes.substr(0, bytes.size() - 1), back, err));
    EXPECT_FALSE(parse_coverage("OVCOVER0" + bytes.substr(8), back, err));
}

// The user library's formatter (usr/lib/format.c), on the host: what test
// programs print is what boot tests match, so conversions, flags, widths,
// sizes and cutting must be right.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include <user/format.h>

namespace {

struct Result {
    int len;
    std::string text;
};

Result format(size_t size, const char *fmt, ...)
{
    char buf[128];
    std::memset(buf, '#', sizeof buf);
    va_list ap;
    va_start(ap, fmt);
    int len = user_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return {len, size ? std::string(buf) : std::string(buf, 1)};
}

#define CASE(want, ...)                                                                                                \
    do {                                                                                                               \
        Result r = format(128, __VA_ARGS__);                                                                           \
        EXPECT_EQ(r.text, want) << #__VA_ARGS__;                                                                       \
        EXPECT_EQ(r.len, int(std::string(want).size())) << #__VA_ARGS__;                                               \
    } while (0)

TEST(UserFormat, Conversions)
{
    CASE("-42", "%d", -42);
    CASE("4294967295", "%u", 4294967295u);
    CASE("beef BEEF 17", "%x %X %o", 0xbeefu, 0xbeefu, 017u);
    CASE("0xff 0XFF 010 0", "%#x %#X %#o %#o", 255u, 255u, 8u, 0u);
    CASE("x|(null)|100%", "%c|%s|100%%", 'x', static_cast<const char *>(nullptr));
    CASE("-9223372036854775808", "%lld", LLONG_MIN);
    CASE("fedcba9876543210", "%llx", 0xfedcba9876543210ull);
    CASE("-1 9029 200", "%hhd %hu %hhu", 0x1ff, 0x12345, 0x1c8);
    CASE("-2147483648", "%ld", long(INT_MIN));
    CASE("%q and %", "%q and %");
}

TEST(UserFormat, FlagsWidthsAndPrecision)
{
    CASE("   42|42   |-0042|00042", "%5d|%-5d|%05d|%05u", 42, 42, -42, 42u);
    CASE("0x00ff", "%#06x", 255u);
    CASE("   7|7   ", "%*d|%*d", 4, 7, -4, 7);
    CASE("abc|ab    |  abc", "%.3s|%-6s|%5.3s", "abcdef", "ab", "abcdef");
    CASE("12345", "%3d", 12345);
}

TEST(UserFormat, CutsToTheBufferAndCountsTheWhole)
{
    static const struct {
        size_t size;
        const char *text;
    } cases[] = {{0, "#"}, {1, ""}, {4, "abc"}, {7, "abcdef"}, {8, "abcdef"}};
    for (const auto &c : cases) {
        Result r = format(c.size, "%s", "abcdef");
        EXPECT_EQ(r.len, 6) << c.size;
        EXPECT_EQ(r.text, c.text) << c.size;
    }
}

} // namespace

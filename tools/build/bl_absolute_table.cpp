#include "bl_absolute.h"

#include <sstream>

namespace ovrin {

namespace {

constexpr uint32_t BL_ALWAYS = 0xeb000000;

uint32_t word_at(const std::vector<uint8_t> &b, uint32_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void put_word(std::vector<uint8_t> &b, uint32_t at, uint32_t w)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(w >> (8 * i));
}

template <typename F>
void each_call(std::vector<uint8_t> &image, uint32_t from, uint32_t to, F f)
{
    if (to > image.size())
        to = uint32_t(image.size());
    for (uint32_t at = from & ~3u; at + 4 <= to; at += 4) {
        uint32_t w = word_at(image, at);
        if ((w & 0xff000000) == BL_ALWAYS)
            put_word(image, at, BL_ALWAYS | (f(w, at / 4 + 2) & 0x00ffffff));
    }
}

} // namespace

void bl_make_absolute(std::vector<uint8_t> &image, uint32_t from, uint32_t to)
{
    each_call(image, from, to, [](uint32_t w, uint32_t here) { return w + here; });
}

void bl_make_relative(std::vector<uint8_t> &image, uint32_t from, uint32_t to)
{
    each_call(image, from, to, [](uint32_t w, uint32_t here) { return w - here; });
}

bool bl_offsets_from_map(const std::string &map_text, BlStretches &s, std::string &err)
{
    static const char *const names[] = {"_text",      "__head_end", "_etext",
                                        "_sinittext", "_einittext", "__bl_absolute_stretches"};
    constexpr size_t N = sizeof names / sizeof names[0];
    uint32_t at[N] = {};
    bool have[N] = {};
    std::istringstream in(map_text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string addr, type, name;
        if (!(l >> addr >> type >> name))
            continue;
        for (size_t i = 0; i < N; i++) {
            if (name == names[i]) {
                at[i] = uint32_t(std::stoul(addr, nullptr, 16));
                have[i] = true;
            }
        }
    }
    for (size_t i = 0; i < N; i++) {
        if (!have[i]) {
            err = std::string(names[i]) + " missing from the symbol map";
            return false;
        }
        if (at[i] % 4 || at[i] < at[0]) {
            err = std::string(names[i]) + " is out of place";
            return false;
        }
    }
    const uint32_t text = at[0], head_end = at[1], etext = at[2], sinit = at[3], einit = at[4], table = at[5];
    if (table + 16 > head_end || head_end > etext || etext > sinit || sinit > einit) {
        err = "the entry's table or the code's stretches are out of place";
        return false;
    }
    s.text_from = head_end - text;
    s.text_to = etext - text;
    s.init_from = sinit - text;
    s.init_to = einit - text;
    s.table = table - text;
    return true;
}

} // namespace ovrin

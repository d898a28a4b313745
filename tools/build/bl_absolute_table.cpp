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

template <typename F> void each_call(std::vector<uint8_t> &image, uint32_t from, uint32_t to, F f)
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

bool bl_offsets_from_map(const std::string &map_text, uint32_t &from, uint32_t &end_word, std::string &err)
{
    std::istringstream in(map_text);
    std::string line;
    bool have_text = false, have_from = false, have_end = false;
    uint32_t text = 0, head_end = 0, word = 0;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string addr, type, name;
        if (!(l >> addr >> type >> name))
            continue;
        uint32_t a = uint32_t(std::stoul(addr, nullptr, 16));
        if (name == "_text")
            text = a, have_text = true;
        else if (name == "__head_end")
            head_end = a, have_from = true;
        else if (name == "__bl_absolute_end")
            word = a, have_end = true;
    }
    if (!have_text || !have_from || !have_end) {
        err = "_text, __head_end or __bl_absolute_end missing from the symbol map";
        return false;
    }
    if (head_end < text || word < text || word >= head_end || (head_end - text) % 4 || (word - text) % 4) {
        err = "the entry's symbols are out of place";
        return false;
    }
    from = head_end - text;
    end_word = word - text;
    return true;
}

} // namespace ovrin

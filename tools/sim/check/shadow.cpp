// The shadow of RAM and its watched granules (shadow.h).
#include "shadow.h"

#include <algorithm>
#include <cstring>

namespace sim::check {

namespace {

constexpr uint32_t GRANULE = 1024;
constexpr uint32_t PER_GRANULE = GRANULE / 8; // shadow bytes

} // namespace

Shadow::Shadow(uint32_t ram_base, uint64_t ram_size)
    : base_(ram_base), size_(ram_size), shadow_(size_t(ram_size / 8), 0), bits_(size_t(1) << 16, 0)
{
}

void Shadow::allow(uint32_t pa, uint32_t len)
{
    if (!len || !covers(pa, len))
        return;
    size_t i = (pa - base_) / 8;
    std::memset(&shadow_[i], 0, len / 8);
    if (len & 7)
        shadow_[i + len / 8] = uint8_t(len & 7);
    update(pa, len);
}

void Shadow::deny(uint32_t pa, uint32_t len, Code why)
{
    if (!len || !covers(pa, len))
        return;
    size_t i = (pa - base_) / 8;
    std::memset(&shadow_[i], int(why), (len + 7) / 8);
    update(pa, len);
}

void Shadow::object(uint32_t pa, uint32_t size, uint32_t room)
{
    if (room < size)
        room = size;
    if (!covers(pa, room))
        return;
    size_t i = (pa - base_) / 8;
    std::memset(&shadow_[i], 0, size / 8);
    uint32_t done = size & ~7u;
    if (size & 7) {
        shadow_[i + size / 8] = uint8_t(size & 7);
        done += 8;
    }
    if (room > done)
        std::memset(&shadow_[i + done / 8], int(Code::tail), (room - done + 7) / 8);
    update(pa, std::max(room, done));
}

bool Shadow::check(uint32_t pa, uint32_t len, uint32_t &bad, Code &why) const
{
    for (uint32_t a = pa; a < pa + len; a++) {
        if (!covers(a, 1))
            continue;
        uint8_t s = shadow_[(a - base_) / 8];
        if (!s || (s < 8 && (a & 7) < s))
            continue;
        bad = a;
        why = s < 8 ? Code::tail : Code(s);
        return true;
    }
    return false;
}

void Shadow::pin(uint32_t pa)
{
    pinned_.push_back(pa & ~(GRANULE - 1));
    update(pa, 1);
}

// The granules of [pa, pa + len) watched again when any of their bytes is
// not accessible (or they are pinned), and not when all are.
void Shadow::update(uint32_t pa, uint32_t len)
{
    uint32_t first = (pa - base_) & ~(GRANULE - 1);
    uint64_t end = uint64_t(pa - base_) + len;
    for (uint64_t g = first; g < end && g < size_; g += GRANULE) {
        const uint8_t *s = &shadow_[g / 8];
        uint64_t any = 0;
        for (uint32_t k = 0; k < PER_GRANULE; k += 8) {
            uint64_t w;
            std::memcpy(&w, s + k, 8);
            any |= w;
        }
        uint32_t gpa = base_ + uint32_t(g);
        uint64_t &word = bits_[gpa >> 16];
        uint64_t bit = uint64_t(1) << ((gpa >> 10) & 63);
        bool was = word & bit;
        if (!any)
            for (uint32_t p : pinned_)
                any |= p == gpa;
        if (any)
            word |= bit;
        else
            word &= ~bit;
        if (any && !was && on_watched_)
            on_watched_(gpa);
    }
}

} // namespace sim::check

// Kernel code coverage (sim/coverage.h): the marks, and code reached for
// the first time.
#include "sim/coverage.h"

namespace sim {

Coverage::Coverage(uint32_t lo, uint32_t hi)
    : lo_(lo & ~3u), hi_(hi > lo ? (hi + 3) & ~3u : lo & ~3u), span_(hi_ - lo_), words_((span_ / 4 + 63) / 64 + 1),
      starts_(words_.size())
{
}

int Coverage::find_slot(uint32_t stack) const
{
    int found = -1;
    for (int i = 0; i < max_slots; i++)
        if (marked_[i] && stack_[i] == stack) {
            found = i;
            break;
        }
    memo_stack_ = stack;
    memo_slot_ = found;
    return found;
}

void Coverage::mark(int slot, uint32_t stack)
{
    if (slot < 0 || slot >= max_slots)
        return;
    // A stack names one task: a mark left by a task that ended without
    // unmarking (killed in its call) goes to the one that has it now.
    for (int i = 0; i < max_slots; i++)
        if (i != slot && marked_[i] && stack_[i] == stack)
            marked_[i] = false;
    stack_[slot] = stack;
    marked_[slot] = true;
    memo_stack_ = 1;
}

void Coverage::unmark(int slot)
{
    if (slot < 0 || slot >= max_slots)
        return;
    marked_[slot] = false;
    memo_stack_ = 1;
}

void Coverage::reached(int slot, uint32_t i0, uint32_t i1, bool fresh_start)
{
    unsigned n = 0;
    uint32_t first = fresh_start ? i0 : ~0u;
    for (uint32_t w = i0 >> 6; w <= i1 >> 6; w++) {
        uint32_t a = w == i0 >> 6 ? i0 & 63 : 0, b = w == i1 >> 6 ? i1 & 63 : 63;
        uint64_t mask = (~uint64_t(0) >> (63 - (b - a))) << a, add = mask & ~words_[w];
        if (add && first == ~0u)
            first = (w << 6) + uint32_t(__builtin_ctzll(add));
        n += unsigned(__builtin_popcountll(add));
        words_[w] |= mask;
    }
    words_count_ += n;
    starts_count_ += fresh_start;
    if (n || fresh_start)
        fresh(slot, first, n, fresh_start);
    if (full_[slot])
        in_call(slot, i0, i1);
}

void Coverage::forget(uint32_t addr)
{
    if (addr - lo_ >= span_)
        return;
    uint32_t i = (addr - lo_) >> 2;
    uint64_t bit = uint64_t(1) << (i & 63);
    if (words_[i >> 6] & bit) {
        words_[i >> 6] &= ~bit;
        words_count_--;
    }
    if (starts_[i >> 6] & bit) {
        starts_[i >> 6] &= ~bit;
        starts_count_--;
    }
}

} // namespace sim

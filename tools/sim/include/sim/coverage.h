// Kernel code coverage as the processor core records it: the straight-line
// runs of code that marked tasks execute in a privileged mode, taken from
// the core's taken branches, with nothing in the kernel's image changed.
//
// A task is marked by the board (the fuzzer's port, tools/sim/cov) while it
// is in a call it wants measured; the core tells one task from another by
// the base of its kernel stack (the supervisor stack pointer with its low
// 13 bits cleared: the kernel's stacks are 8 KiB and aligned, and its
// interrupts run on the stack of the task they interrupt).  User mode and
// every unmarked task (the idle task, kernel threads, other processes) are
// left out.  What is recorded is a bit per instruction word of [lo, hi)
// that ran in some marked call, and a bit per word that began a run (the
// target of a taken branch): code reached and blocks entered.
//
// The core calls ran() at each taken branch while the running task is
// marked (slot_of); only code never reached before leaves the inline path.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class Coverage {
public:
    // The largest number of tasks marked at once.
    static constexpr int max_slots = 16;
    // What a run may span: longer ones come from a jump the core did not
    // see (an exception taken between slices) and count as their last word.
    static constexpr uint32_t max_run_words = 4096;

    Coverage(uint32_t lo, uint32_t hi);
    virtual ~Coverage() = default;
    Coverage(const Coverage &) = delete;
    Coverage &operator=(const Coverage &) = delete;

    uint32_t lo() const
    {
        return lo_;
    }
    uint32_t hi() const
    {
        return hi_;
    }

    // The slot of the task whose kernel stack starts at stack, or -1 when
    // it is not marked.
    int slot_of(uint32_t stack) const
    {
        if (stack == memo_stack_)
            return memo_slot_;
        return find_slot(stack);
    }

    // The run [start, end] (the addresses of its first and last
    // instruction) ran in slot's task.
    void ran(int slot, uint32_t start, uint32_t end)
    {
        uint32_t i1 = (end - lo_) >> 2, i0 = (start - lo_) >> 2;
        if (end - lo_ >= span_)
            return;
        if (start - lo_ >= span_ || i0 > i1 || i1 - i0 >= max_run_words)
            i0 = i1;
        uint64_t &s = starts_[i0 >> 6], sbit = uint64_t(1) << (i0 & 63);
        bool fresh_start = !(s & sbit);
        s |= sbit;
        unsigned w0 = i0 >> 6, w1 = i1 >> 6;
        if (w0 == w1) [[likely]] {
            uint64_t mask = (~uint64_t(0) >> (63 - (i1 - i0))) << (i0 & 63);
            uint64_t &w = words_[w0];
            if ((w & mask) != mask || fresh_start) [[unlikely]]
                reached(slot, i0, i1, fresh_start);
            else if (full_[slot]) [[unlikely]]
                in_call(slot, i0, i1);
            return;
        }
        reached(slot, i0, i1, fresh_start);
    }

    // Marks: the task of a kernel stack records into slot (a task marked
    // for another slot before is no longer), or slot records no more.
    void mark(int slot, uint32_t stack);
    void unmark(int slot);
    // Whether slot's calls are recorded in full (every run, not only the
    // new ones: in_call sees them).
    void set_full(int slot, bool on)
    {
        full_[slot] = on;
    }

    // The word at addr (and the block it begins) counts as never reached:
    // the next run through it is new code again.  The fuzzer's host
    // forgets the code of calls it had no room to triage, so that a later
    // call that reaches it gets its chance.
    void forget(uint32_t addr);

    // Words reached and blocks entered so far.
    uint64_t words_reached() const
    {
        return words_count_;
    }
    uint64_t blocks_reached() const
    {
        return starts_count_;
    }
    const std::vector<uint64_t> &words() const
    {
        return words_;
    }
    const std::vector<uint64_t> &starts() const
    {
        return starts_;
    }

protected:
    // Code no marked call had reached before, in a run: the index of its
    // first new word (its first word when it began at a new address), the
    // words it reached first, and whether it began at a new address.
    virtual void fresh(int slot, uint32_t first, unsigned n, bool new_start) = 0;
    // Every run of a slot recorded in full, new or not.
    virtual void in_call(int slot, uint32_t i0, uint32_t i1) = 0;

private:
    int find_slot(uint32_t stack) const;
    void reached(int slot, uint32_t i0, uint32_t i1, bool fresh_start);

    uint32_t lo_, hi_, span_;
    std::vector<uint64_t> words_, starts_;
    uint64_t words_count_ = 0, starts_count_ = 0;
    uint32_t stack_[max_slots] = {};
    bool marked_[max_slots] = {};
    bool full_[max_slots] = {};
    mutable uint32_t memo_stack_ = 1; // never a stack base
    mutable int memo_slot_ = -1;
};

} // namespace sim

// The checking mode's records of calls in progress and of tasks, shared by
// its source files (checker.h).
#pragma once

#include "checker.h"
#include "hooks.h"

namespace sim::check {

// A hooked call that has not returned yet.
struct Checker::Pending {
    const Hook *hook = nullptr;
    uint32_t ret = 0, sp = 0;
    uint32_t a[4] = {}; // r0-r3 at the entry
    Chain chain;        // the outermost allocator call's
    // Page blocks to look at when the call returns: physical address and
    // pages, in pairs.
    std::vector<uint32_t> blocks;
    unsigned cls = 0;   // a lock call's class
    bool outer = false; // a lock call not inside another: the one that counts
};

// Registers saved while the checks make the kernel give back the held
// objects of a cache it is destroying, one kmem_cache_free at a time,
// each returning to the destroy's first instruction.
struct Checker::Injection {
    bool active = false;
    bool releasing = false; // the next kmem_cache_free is one of them
    uint32_t at = 0, cache = 0;
    uint32_t saved[16] = {};
    std::vector<uint32_t> todo;
};

// An interrupt taken on a kernel stack: where it was taken (the
// interrupted instruction, mode and stack pointer, which its exception
// return restores) and the interrupted context's calls in progress, set
// aside while the interrupt runs.
struct Checker::Frame {
    uint32_t pc = 0, mode = 0, sp = 0;
    std::vector<Pending> calls;
    unsigned memory = 0, lock = 0, sleep = 0;
    bool releasing = false;
};

// A kernel stack's state: the hooked calls in progress on it (innermost
// last) in the context running on it, how many of each family, the
// interrupts taken on it that have not returned (innermost last), and the
// sleeping locks its task holds.
struct Checker::Task {
    uint32_t stack = 0;
    std::vector<Pending> calls;
    unsigned memory = 0, lock = 0, sleep = 0;
    std::vector<Frame> frames;
    std::vector<HeldLock> held;
    Injection inj;

    void count(Family f, int by)
    {
        unsigned &n = f == Family::memory ? memory : f == Family::lock ? lock : sleep;
        n += unsigned(by);
    }
};

} // namespace sim::check

// The checks' own frame walk: the call chain of the running kernel code,
// from the registers and the stack, over the image's unwind index (the
// ARM exception-handling tables that -funwind-tables leaves in every
// function), as the kernel's own unwinder reads them.
#pragma once

#include "kernel_image.h"

#include <array>
#include <cstdint>
#include <functional>

namespace sim::check {

// A call chain: the first entry is where the walk started, each next one
// a return address.  At most its capacity is kept.
struct Chain {
    static constexpr unsigned max_frames = 12;
    std::array<uint32_t, max_frames> pc{};
    uint8_t n = 0;
    void push(uint32_t a)
    {
        if (n < max_frames)
            pc[n++] = a;
    }
};

// Reads a word of kernel memory (a virtual address); false when unmapped.
using ReadWord = std::function<bool(uint32_t va, uint32_t &v)>;

// The chain of the code running with registers r (r[15] its pc).  At a
// function's first instruction (at_entry), nothing is on the stack yet:
// its caller is lr, with the caller's registers as they are.  The walk
// stays inside the 8 KiB stack that sp is in, and ends at code the index
// does not cover (a module, user space) or cannot unwind, or after max
// frames.
Chain walk_stack(const KernelImage &k, const uint32_t (&r)[16], bool at_entry, const ReadWord &read,
                 unsigned max = Chain::max_frames);

} // namespace sim::check

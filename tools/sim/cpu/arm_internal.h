// What the ARM instruction set's three files share (arm.cpp, the table
// handlers; arm_decoded.cpp, the decoded forms and the decoder; arm_run.cpp,
// the run loop): the step to the next slot, the table's index and the
// handlers of the table that the decoded forms fall back on.
#pragma once

#include "core.h"

#include <array>

namespace sim::cpu::arm_isa {

using Handler = void (*)(Core &, uint32_t);

constexpr unsigned table_index(uint32_t insn)
{
    return ((insn >> 16) & 0xff0) | ((insn >> 4) & 15);
}

// A decoded form returns next(c, d) to go on in sequence, or &d.  The next
// slot's handler, unless the run stops there (a tail call).
[[gnu::always_inline]] inline const Decoded *next(Core &c, const Decoded &d)
{
    const Decoded *n = &d + 1;
    if (n == c.run_stop_) [[unlikely]]
        return n;
    return n->fn(c, *n);
}

// Every table handler in the decoded signature (synced, it reads the
// instruction word from the slot), by table_index.
extern const std::array<DecodedFn, 4096> arm_dtable;

// What the fast paths do not take (faults, devices, rotation, watched
// memory): the table handler from the start, as nothing has changed yet.
[[gnu::noinline]] const Decoded *slow(Core &c, const Decoded &d);

// Condition 0b1111 (Core::exec_arm_uncond), synced.
const Decoded *unconditional(Core &c, const Decoded &d);

} // namespace sim::cpu::arm_isa

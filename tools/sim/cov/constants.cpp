// The values kernel code compares against (constants.h).
#include "constants.h"

#include <algorithm>

namespace sim::cov {

namespace {

// The opcodes of the data-processing instructions that only set flags
// from a comparison of their operands.
constexpr uint32_t op_teq = 0x9, op_cmp = 0xa, op_cmn = 0xb;

// The kernel's half: its text, data, modules and the vmalloc area.
constexpr uint32_t kernel_space = 0xbf000000u, kernel_space_end = 0xf0000000u;

void add(uint32_t v, std::vector<uint32_t> &out)
{
    if (worth_comparing(v) && std::find(out.begin(), out.end(), v) == out.end())
        out.push_back(v);
}

} // namespace

bool worth_comparing(uint32_t v)
{
    // Small ones either way: the negative errors compare as small too.
    if (v < 0x100 || v > 0xffffff00u)
        return false;
    return v < kernel_space || v >= kernel_space_end;
}

void comparison_values(uint32_t insn, uint32_t addr, const CodeReader &read, std::vector<uint32_t> &out)
{
    // The unconditional space holds neither.
    if (insn >> 28 == 0xf)
        return;
    // A data-processing instruction with an immediate that sets the flags.
    if ((insn & 0x0e100000u) == 0x02100000u) {
        uint32_t op = (insn >> 21) & 0xf;
        if (op != op_cmp && op != op_cmn && op != op_teq)
            return;
        uint32_t imm = insn & 0xff, rot = 2 * ((insn >> 8) & 0xf);
        uint32_t v = rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
        add(op == op_cmn ? 0u - v : v, out);
        return;
    }
    // LDR Rd, [PC, #+/-offset]: a word of the literal pool.
    if ((insn & 0x0f7f0000u) == 0x051f0000u && read) {
        uint32_t off = insn & 0xfff, at = addr + 8 + ((insn >> 23) & 1 ? off : 0u - off);
        uint32_t v = 0;
        if (read(at, v))
            add(v, out);
    }
}

} // namespace sim::cov

// The frame walk over the unwind index (unwind.h).  The instructions are
// the ARM EHABI's compact ones (personality routines 0 and 1) that the
// kernel's unwinder executes; a frame is undone by running them on a copy
// of the registers, popping from the stack.
#include "unwind.h"

namespace sim::check {

namespace {

constexpr unsigned SP = 13, LR = 14, PC = 15;
constexpr uint32_t STACK = 8192;

struct Frame {
    uint32_t vrs[16];
    uint32_t low, high; // the stack the walk may read
    const KernelImage &k;
    const ReadWord &read;
    // The instruction bytes: a word at a time, most significant first.
    uint32_t insn_addr = 0; // 0: the bytes are held in `held`
    uint32_t held = 0;
    int entries = 0, byte = 0;
    bool failed = false;

    uint32_t fetch_word(uint32_t at)
    {
        auto w = k.word(at);
        if (!w) {
            failed = true;
            return 0;
        }
        return *w;
    }
    uint32_t next_byte()
    {
        if (entries <= 0) {
            failed = true;
            return 0xb0;
        }
        uint32_t w = insn_addr ? fetch_word(insn_addr) : held;
        uint32_t b = (w >> (byte * 8)) & 0xff;
        if (byte == 0) {
            if (insn_addr)
                insn_addr += 4;
            entries--;
            byte = 3;
        } else {
            byte--;
        }
        return b;
    }
    bool pop(uint32_t &vsp, unsigned reg)
    {
        if (vsp < low || vsp + 4 > high || !read(vsp, vrs[reg]))
            return false;
        vsp += 4;
        return true;
    }
    bool exec()
    {
        uint32_t insn = next_byte();
        if (failed)
            return false;
        if ((insn & 0xc0) == 0x00) {
            vrs[SP] += ((insn & 0x3f) << 2) + 4;
        } else if ((insn & 0xc0) == 0x40) {
            vrs[SP] -= ((insn & 0x3f) << 2) + 4;
        } else if ((insn & 0xf0) == 0x80) {
            uint32_t mask = ((insn << 8) | next_byte()) & 0x0fff;
            if (!mask)
                return false; // refuse to unwind
            uint32_t vsp = vrs[SP];
            bool load_sp = mask & (1u << (13 - 4));
            for (unsigned reg = 4; mask; mask >>= 1, reg++)
                if ((mask & 1) && !pop(vsp, reg))
                    return false;
            if (!load_sp)
                vrs[SP] = vsp;
        } else if ((insn & 0xf0) == 0x90 && (insn & 0x0d) != 0x0d) {
            vrs[SP] = vrs[insn & 0x0f];
        } else if ((insn & 0xf0) == 0xa0) {
            uint32_t vsp = vrs[SP];
            for (unsigned reg = 4; reg <= 4 + (insn & 7); reg++)
                if (!pop(vsp, reg))
                    return false;
            if ((insn & 0x8) && !pop(vsp, LR))
                return false;
            vrs[SP] = vsp;
        } else if (insn == 0xb0) {
            if (!vrs[PC])
                vrs[PC] = vrs[LR];
            entries = 0;
        } else if (insn == 0xb1) {
            uint32_t mask = next_byte();
            if (!mask || (mask & 0xf0))
                return false;
            uint32_t vsp = vrs[SP];
            for (unsigned reg = 0; mask; mask >>= 1, reg++)
                if ((mask & 1) && !pop(vsp, reg))
                    return false;
            vrs[SP] = vsp;
        } else if (insn == 0xb2) {
            uint32_t v = 0;
            for (unsigned i = 0; i < 4; i++) {
                uint32_t b = next_byte();
                v |= (b & 0x7f) << (i * 7);
                if (!(b & 0x80))
                    break;
            }
            vrs[SP] += 0x204 + (v << 2);
        } else {
            return false;
        }
        return !failed;
    }

    // One frame up from the function holding `where`; false at the end.
    bool step(uint32_t where)
    {
        const KernelImage::UnwindEntry *e = k.unwind_entry(where);
        if (!e || e->kind == KernelImage::UnwindEntry::cannot)
            return false;
        uint32_t first;
        if (e->kind == KernelImage::UnwindEntry::held) {
            insn_addr = 0;
            held = first = e->data;
        } else {
            insn_addr = e->data;
            first = fetch_word(insn_addr);
        }
        if ((first & 0xff000000u) == 0x80000000u) {
            byte = 2;
            entries = 1;
        } else if ((first & 0xff000000u) == 0x81000000u) {
            byte = 1;
            entries = 1 + int((first >> 16) & 0xff);
        } else {
            return false;
        }
        uint32_t pc0 = vrs[PC], sp0 = vrs[SP];
        vrs[PC] = 0;
        while (entries > 0) {
            if (!exec())
                return false;
            if (vrs[SP] < low || vrs[SP] >= high)
                return false;
        }
        if (!vrs[PC])
            vrs[PC] = vrs[LR];
        return !(vrs[PC] == pc0 && vrs[SP] == sp0);
    }
};

} // namespace

Chain walk_stack(const KernelImage &k, const uint32_t (&r)[16], bool at_entry, const ReadWord &read, unsigned max)
{
    Chain c;
    Frame f{{}, 0, 0, k, read};
    for (unsigned i = 0; i < 16; i++)
        f.vrs[i] = r[i];
    f.low = r[SP];
    f.high = (r[SP] + STACK) & ~(STACK - 1);
    if (f.high == f.low)
        f.high += STACK;
    c.push(r[PC]);
    if (!k.in_text(r[PC]))
        return c;
    uint32_t where = r[PC];
    if (at_entry) {
        f.vrs[PC] = r[LR];
        if (!k.in_text(r[LR]))
            return c;
        c.push(r[LR]);
        // A return address may be the first word of the next function
        // (after a call that does not return): look up the call's.
        where = r[LR] - 4;
    }
    bool first = !at_entry;
    while (c.n < max && c.n < Chain::max_frames) {
        bool stepped = f.step(where);
        uint32_t ret = f.vrs[PC];
        if ((!stepped || !k.in_text(ret)) && first && k.in_text(r[LR]) && r[LR] != r[PC]) {
            // A function's first frame does not undo where its prologue
            // has not run yet or its epilogue already has (an access after
            // the registers came back, before a tail call): its caller is
            // lr then, with the registers as they are.
            for (unsigned i = 0; i < 16; i++)
                f.vrs[i] = r[i];
            f.vrs[PC] = ret = r[LR];
            stepped = true;
        }
        first = false;
        if (!stepped || !k.in_text(ret))
            break;
        c.push(ret);
        where = ret - 4;
    }
    return c;
}

} // namespace sim::check

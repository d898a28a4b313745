// The Thumb (16-bit, ARMv5T) instruction set: its fetch/execute loop and a
// decoder switching on the top five bits.  BL/BLX are executed as their two
// halves, each a separate instruction, as ARMv5 cores do.
#include "core.h"

#include <bit>

namespace sim::cpu {

namespace {

inline void add_flags(Core &c, uint32_t a, uint32_t b, uint32_t carry_in, uint32_t &res)
{
    uint64_t sum = uint64_t(a) + b + carry_in;
    res = uint32_t(sum);
    c.set_nzcv(res, sum >> 32, (~(a ^ b) & (a ^ res)) >> 31);
}

// a - b - borrow, with ARM carry = NOT borrow.
inline void sub_flags(Core &c, uint32_t a, uint32_t b, uint32_t borrow, uint32_t &res)
{
    res = a - b - borrow;
    c.set_nzcv(res, uint64_t(a) >= uint64_t(b) + borrow, ((a ^ b) & (a ^ res)) >> 31);
}

} // namespace

void Core::exec_thumb(uint32_t insn)
{
    int u = uidx_;
    switch (insn >> 11) {
    case 0:
    case 1:
    case 2: { // shift by immediate
        unsigned op = insn >> 11, amt = (insn >> 6) & 31;
        uint32_t m = r[(insn >> 3) & 7], res;
        bool cf = carry();
        if (op == 0) {
            if (amt) {
                cf = (m >> (32 - amt)) & 1;
                res = m << amt;
            } else
                res = m;
        } else if (op == 1) {
            if (amt) {
                cf = (m >> (amt - 1)) & 1;
                res = m >> amt;
            } else {
                cf = m >> 31;
                res = 0;
            }
        } else {
            if (amt) {
                cf = (m >> (amt - 1)) & 1;
                res = uint32_t(int32_t(m) >> amt);
            } else {
                cf = m >> 31;
                res = uint32_t(int32_t(m) >> 31);
            }
        }
        r[insn & 7] = res;
        set_nzc(res, cf);
        return;
    }
    case 3: { // add/subtract register or 3-bit immediate
        uint32_t a = r[(insn >> 3) & 7];
        uint32_t b = (insn & (1u << 10)) ? (insn >> 6) & 7 : r[(insn >> 6) & 7];
        uint32_t res;
        if (insn & (1u << 9))
            sub_flags(*this, a, b, 0, res);
        else
            add_flags(*this, a, b, 0, res);
        r[insn & 7] = res;
        return;
    }
    case 4:
    case 5:
    case 6:
    case 7: { // MOV/CMP/ADD/SUB 8-bit immediate
        unsigned d = (insn >> 8) & 7;
        uint32_t imm = insn & 0xff, res;
        switch ((insn >> 11) & 3) {
        case 0:
            r[d] = imm;
            set_nz(imm);
            break;
        case 1:
            sub_flags(*this, r[d], imm, 0, res);
            break;
        case 2:
            add_flags(*this, r[d], imm, 0, res);
            r[d] = res;
            break;
        default:
            sub_flags(*this, r[d], imm, 0, res);
            r[d] = res;
            break;
        }
        return;
    }
    case 8: {
        if (!(insn & (1u << 10))) { // data processing
            unsigned d = insn & 7;
            uint32_t a = r[d], b = r[(insn >> 3) & 7], res;
            switch ((insn >> 6) & 15) {
            case 0:
                r[d] = res = a & b;
                set_nz(res);
                break;
            case 1:
                r[d] = res = a ^ b;
                set_nz(res);
                break;
            case 2:
            case 3:
            case 4:
            case 7: { // register shifts
                unsigned s = b & 0xff, op = (insn >> 6) & 15;
                bool cf = carry();
                res = a;
                if (s) {
                    if (op == 2) {
                        if (s < 32) {
                            cf = (a >> (32 - s)) & 1;
                            res = a << s;
                        } else {
                            cf = s == 32 ? a & 1 : 0;
                            res = 0;
                        }
                    } else if (op == 3) {
                        if (s < 32) {
                            cf = (a >> (s - 1)) & 1;
                            res = a >> s;
                        } else {
                            cf = s == 32 ? a >> 31 : 0;
                            res = 0;
                        }
                    } else if (op == 4) {
                        if (s < 32) {
                            cf = (a >> (s - 1)) & 1;
                            res = uint32_t(int32_t(a) >> s);
                        } else {
                            cf = a >> 31;
                            res = uint32_t(int32_t(a) >> 31);
                        }
                    } else {
                        unsigned rot = s & 31;
                        if (rot) {
                            cf = (a >> (rot - 1)) & 1;
                            res = ror32(a, rot);
                        } else
                            cf = a >> 31;
                    }
                }
                r[d] = res;
                set_nzc(res, cf);
                break;
            }
            case 5:
                add_flags(*this, a, b, carry(), res);
                r[d] = res;
                break;
            case 6:
                sub_flags(*this, a, b, !carry(), res);
                r[d] = res;
                break;
            case 8:
                set_nz(a & b);
                break;
            case 9:
                sub_flags(*this, 0, b, 0, res);
                r[d] = res;
                break;
            case 10:
                sub_flags(*this, a, b, 0, res);
                break;
            case 11:
                add_flags(*this, a, b, 0, res);
                break;
            case 12:
                r[d] = res = a | b;
                set_nz(res);
                break;
            case 13:
                r[d] = res = a * b;
                set_nz(res);
                break;
            case 14:
                r[d] = res = a & ~b;
                set_nz(res);
                break;
            default:
                r[d] = res = ~b;
                set_nz(res);
                break;
            }
            return;
        }
        // High-register operations and branch exchange.
        unsigned op = (insn >> 8) & 3;
        unsigned d = (insn & 7) | ((insn >> 4) & 8), m = (insn >> 3) & 15;
        uint32_t b = r[m];
        switch (op) {
        case 0: {
            uint32_t res = r[d] + b;
            if (d == 15)
                next_pc_ = res & ~1u;
            else
                r[d] = res;
            break;
        }
        case 1: {
            uint32_t res;
            sub_flags(*this, r[d], b, 0, res);
            break;
        }
        case 2:
            if (d == 15)
                next_pc_ = b & ~1u;
            else
                r[d] = b;
            break;
        default:
            if (insn & 0x80)
                r[14] = (cur_pc() + 2) | 1; // BLX register
            branch_interwork(b);
            break;
        }
        return;
    }
    case 9: { // LDR pc-relative
        uint32_t v;
        if (!read<4>((r[15] & ~3u) + (insn & 0xff) * 4, v, u))
            return;
        r[(insn >> 8) & 7] = v;
        return;
    }
    case 10:
    case 11: { // load/store with register offset
        uint32_t addr = r[(insn >> 3) & 7] + r[(insn >> 6) & 7], v;
        unsigned d = insn & 7;
        switch ((insn >> 9) & 7) {
        case 0:
            write_word_aligned(addr, r[d], u);
            return;
        case 1:
            write_half(addr, r[d], u);
            return;
        case 2:
            write<1>(addr, r[d], u);
            return;
        case 3:
            if (read<1>(addr, v, u))
                r[d] = uint32_t(int32_t(int8_t(v)));
            return;
        case 4:
            if (read_word_rot(addr, v, u))
                r[d] = v;
            return;
        case 5:
            if (read_half(addr, v, u))
                r[d] = v;
            return;
        case 6:
            if (read<1>(addr, v, u))
                r[d] = v;
            return;
        default:
            if (read_half(addr, v, u))
                r[d] = uint32_t(int32_t(int16_t(v)));
            return;
        }
    }
    case 12:
    case 13:
    case 14:
    case 15: { // LDR/STR (byte) with 5-bit immediate
        bool byte = insn & (1u << 12), load = insn & (1u << 11);
        uint32_t off = (insn >> 6) & 31;
        uint32_t addr = r[(insn >> 3) & 7] + (byte ? off : off * 4), v;
        unsigned d = insn & 7;
        if (load) {
            if (byte ? read<1>(addr, v, u) : read_word_rot(addr, v, u))
                r[d] = v;
        } else {
            if (byte)
                write<1>(addr, r[d], u);
            else
                write_word_aligned(addr, r[d], u);
        }
        return;
    }
    case 16:
    case 17: { // LDRH/STRH immediate
        uint32_t addr = r[(insn >> 3) & 7] + ((insn >> 6) & 31) * 2, v;
        unsigned d = insn & 7;
        if (insn & (1u << 11)) {
            if (read_half(addr, v, u))
                r[d] = v;
        } else
            write_half(addr, r[d], u);
        return;
    }
    case 18:
    case 19: { // sp-relative
        uint32_t addr = r[13] + (insn & 0xff) * 4, v;
        unsigned d = (insn >> 8) & 7;
        if (insn & (1u << 11)) {
            if (read_word_rot(addr, v, u))
                r[d] = v;
        } else
            write_word_aligned(addr, r[d], u);
        return;
    }
    case 20:
        r[(insn >> 8) & 7] = (r[15] & ~3u) + (insn & 0xff) * 4;
        return;
    case 21:
        r[(insn >> 8) & 7] = r[13] + (insn & 0xff) * 4;
        return;
    case 22:
    case 23: { // miscellaneous
        unsigned op = (insn >> 8) & 15;
        if (op == 0) {
            uint32_t imm = (insn & 0x7f) * 4;
            r[13] = (insn & 0x80) ? r[13] - imm : r[13] + imm;
            return;
        }
        if (op == 0xe) {
            bkpt();
            return;
        }
        if ((op & 6) != 4) {
            undefined();
            return;
        }
        uint32_t list = insn & 0xff;
        bool extra = insn & 0x100;
        unsigned count = popcount16(list) + extra;
        if (insn & (1u << 11)) { // POP
            uint32_t addr = r[13], vals[9];
            if ((addr & 3) && (cr_ & CR_A)) {
                alignment_fault(addr);
                return;
            }
            addr &= ~3u;
            unsigned k = 0;
            for (unsigned i = 0; i < 8; i++)
                if (list & (1u << i)) {
                    if (!read<4>(addr + 4 * k, vals[i], u))
                        return;
                    k++;
                }
            if (extra && !read<4>(addr + 4 * k, vals[8], u))
                return;
            r[13] += 4 * count;
            for (unsigned i = 0; i < 8; i++)
                if (list & (1u << i))
                    r[i] = vals[i];
            if (extra)
                branch_interwork(vals[8]);
        } else { // PUSH
            uint32_t addr = r[13] - 4 * count;
            if ((addr & 3) && (cr_ & CR_A)) {
                alignment_fault(addr);
                return;
            }
            uint32_t a = addr & ~3u;
            for (unsigned i = 0; i < 8; i++)
                if (list & (1u << i)) {
                    if (!write<4>(a, r[i], u))
                        return;
                    a += 4;
                }
            if (extra && !write<4>(a, r[14], u))
                return;
            r[13] = addr;
        }
        return;
    }
    case 24:
    case 25: { // LDMIA/STMIA
        unsigned n = (insn >> 8) & 7;
        uint32_t list = insn & 0xff, base = r[n];
        unsigned count = popcount16(list);
        if ((base & 3) && (cr_ & CR_A)) {
            alignment_fault(base);
            return;
        }
        uint32_t a = base & ~3u;
        if (insn & (1u << 11)) {
            uint32_t vals[8];
            for (unsigned i = 0, k = 0; i < 8; i++)
                if (list & (1u << i)) {
                    if (!read<4>(a + 4 * k, vals[i], u))
                        return;
                    k++;
                }
            r[n] = base + 4 * count; // a loaded base wins over the write-back
            for (unsigned i = 0; i < 8; i++)
                if (list & (1u << i))
                    r[i] = vals[i];
        } else {
            for (unsigned i = 0; i < 8; i++)
                if (list & (1u << i)) {
                    if (!write<4>(a, r[i], u))
                        return;
                    a += 4;
                }
            r[n] = base + 4 * count;
        }
        return;
    }
    case 26:
    case 27: { // conditional branch, SWI
        unsigned cond = (insn >> 8) & 15;
        if (cond == 15) {
            swi();
            return;
        }
        if (cond == 14) {
            undefined();
            return;
        }
        if ((cond_table.m[cond] >> (cpsr_ >> 28)) & 1)
            next_pc_ = r[15] + uint32_t(int32_t(insn << 24) >> 23);
        return;
    }
    case 28:
        next_pc_ = r[15] + uint32_t(int32_t(insn << 21) >> 20);
        return;
    case 29: { // BLX suffix
        if (insn & 1) {
            undefined();
            return;
        }
        uint32_t target = (r[14] + ((insn & 0x7ff) << 1)) & ~3u;
        r[14] = (cur_pc() + 2) | 1;
        next_pc_ = target;
        cpsr_ &= ~PSR_T;
        inner_limit_ = 0;
        return;
    }
    case 30:
        r[14] = r[15] + uint32_t(int32_t(insn << 21) >> 9);
        return;
    default: { // BL suffix
        uint32_t target = r[14] + ((insn & 0x7ff) << 1);
        r[14] = (cur_pc() + 2) | 1;
        next_pc_ = target & ~1u;
        return;
    }
    }
}

template <bool Checked>
void Core::run_thumb()
{
    uint32_t pc = r[15] & ~1u;
    uint64_t cyc = cycles_;
    while (cyc < inner_limit_) {
        if constexpr (Checked) {
            if (debug_active_ && at_breakpoint(pc))
                break;
        }
        uint32_t insn;
        cycles_ = ++cyc;
        r[15] = pc + 4;
        next_pc_ = pc + 2;
        if ((pc & ifetch_mask_) == ifetch_tag_ || quick_refill(pc)) [[likely]] {
            insn = ld16(reinterpret_cast<const uint8_t *>(ifetch_bias_ + pc));
        } else if (!refill_fetch(pc, insn, 2)) {
            if (!fault_)
                pc = next_pc_;
            continue;
        }
        if constexpr (Checked)
            trace(pc, insn, true);
        exec_thumb(insn);
        pc = next_pc_;
    }
    r[15] = pc;
}

template void Core::run_thumb<false>();
template void Core::run_thumb<true>();

} // namespace sim::cpu

// The ARM (32-bit) instruction set of ARMv5TE: one handler per instruction
// class, dispatched through a table indexed by bits 27-20 and 7-4 of the
// instruction.  The table is built at compile time from templates, so each
// entry is a handler specialised for its opcode, S bit and shifter form;
// fields that do not change behaviour are folded so only distinct handlers
// get instantiated.  Instructions run decoded (see Decoded in core.h): the
// commonest forms have handlers of their own (arm_decoded.cpp), which chain
// to the next instruction's; every other form runs its table handler, in
// the decoded signature here.  The loop that runs them is arm_run.cpp's.
#include "arm_internal.h"

#include <array>
#include <bit>
#include <utility>

namespace sim::cpu {

namespace arm_isa {

namespace {

inline uint32_t rd_field(uint32_t insn)
{
    return (insn >> 12) & 15;
}
inline uint32_t rn_field(uint32_t insn)
{
    return (insn >> 16) & 15;
}

// ---------------------------------------------------------------------------
// Shifter operands.

// Immediate-shifted register operand (also used for load/store offsets).
template <unsigned Type, bool NeedCarry>
inline uint32_t shift_imm(const Core &c, uint32_t insn, bool &carry)
{
    uint32_t rm = c.r[insn & 15];
    unsigned amt = (insn >> 7) & 31;
    if constexpr (Type == 0) {
        if (amt == 0) {
            if constexpr (NeedCarry)
                carry = c.carry();
            return rm;
        }
        if constexpr (NeedCarry)
            carry = (rm >> (32 - amt)) & 1;
        return rm << amt;
    } else if constexpr (Type == 1) {
        if (amt == 0) {
            if constexpr (NeedCarry)
                carry = rm >> 31;
            return 0;
        }
        if constexpr (NeedCarry)
            carry = (rm >> (amt - 1)) & 1;
        return rm >> amt;
    } else if constexpr (Type == 2) {
        if (amt == 0) {
            if constexpr (NeedCarry)
                carry = rm >> 31;
            return uint32_t(int32_t(rm) >> 31);
        }
        if constexpr (NeedCarry)
            carry = (rm >> (amt - 1)) & 1;
        return uint32_t(int32_t(rm) >> amt);
    } else {
        if (amt == 0) { // RRX
            if constexpr (NeedCarry)
                carry = rm & 1;
            return (c.carry() ? 0x80000000u : 0) | (rm >> 1);
        }
        if constexpr (NeedCarry)
            carry = (rm >> (amt - 1)) & 1;
        return ror32(rm, amt);
    }
}

// Register-shifted register operand; pc reads one word further on.
template <unsigned Type, bool NeedCarry>
inline uint32_t shift_reg(const Core &c, uint32_t insn, bool &carry)
{
    unsigned m = insn & 15;
    uint32_t rm = m == 15 ? c.r[15] + 4 : c.r[m];
    uint32_t s = c.r[(insn >> 8) & 15] & 0xff;
    if (s == 0) {
        if constexpr (NeedCarry)
            carry = c.carry();
        return rm;
    }
    if constexpr (Type == 0) {
        if (s < 32) {
            if constexpr (NeedCarry)
                carry = (rm >> (32 - s)) & 1;
            return rm << s;
        }
        if constexpr (NeedCarry)
            carry = s == 32 ? (rm & 1) : 0;
        return 0;
    } else if constexpr (Type == 1) {
        if (s < 32) {
            if constexpr (NeedCarry)
                carry = (rm >> (s - 1)) & 1;
            return rm >> s;
        }
        if constexpr (NeedCarry)
            carry = s == 32 ? (rm >> 31) : 0;
        return 0;
    } else if constexpr (Type == 2) {
        if (s < 32) {
            if constexpr (NeedCarry)
                carry = (rm >> (s - 1)) & 1;
            return uint32_t(int32_t(rm) >> s);
        }
        if constexpr (NeedCarry)
            carry = rm >> 31;
        return uint32_t(int32_t(rm) >> 31);
    } else {
        unsigned r = s & 31;
        if (r == 0) {
            if constexpr (NeedCarry)
                carry = rm >> 31;
            return rm;
        }
        if constexpr (NeedCarry)
            carry = (rm >> (r - 1)) & 1;
        return ror32(rm, r);
    }
}

// ---------------------------------------------------------------------------
// Data processing.

// A write to pc by a data-processing instruction; with S it is an exception
// return that restores the CPSR from the SPSR.
inline void dp_write_pc(Core &c, uint32_t v, bool s)
{
    if (s && c.has_spsr()) {
        c.write_cpsr(c.spsr());
        c.next_pc_ = (c.cpsr_ & PSR_T) ? v & ~1u : v & ~3u;
        if (c.hooks_)
            c.hooks_->exception_return(c.next_pc_);
    } else {
        c.next_pc_ = v & ~3u;
    }
}

template <uint32_t K>
void dp(Core &c, uint32_t insn)
{
    constexpr unsigned op = (K >> 5) & 15;
    constexpr bool S = (K >> 4) & 1;
    constexpr bool I = (K >> 9) & 1;
    constexpr bool RegShift = !I && (K & 1);
    constexpr unsigned Type = (K >> 1) & 3;
    constexpr bool logical = op == 0 || op == 1 || op == 8 || op == 9 || op >= 12;
    constexpr bool need_carry = S && logical;

    bool sc = false;
    uint32_t b;
    if constexpr (I) {
        unsigned rot = (insn >> 7) & 0x1e;
        b = ror32(insn & 0xff, rot);
        if constexpr (need_carry)
            sc = rot ? (b >> 31) : c.carry();
    } else if constexpr (RegShift) {
        b = shift_reg<Type, need_carry>(c, insn, sc);
    } else {
        b = shift_imm<Type, need_carry>(c, insn, sc);
    }
    unsigned n = rn_field(insn);
    uint32_t a = c.r[n];
    if constexpr (RegShift)
        if (n == 15)
            a += 4;

    uint32_t res = 0;
    bool cf = false, vf = false;
    if constexpr (op == 0 || op == 8)
        res = a & b;
    else if constexpr (op == 1 || op == 9)
        res = a ^ b;
    else if constexpr (op == 12)
        res = a | b;
    else if constexpr (op == 13)
        res = b;
    else if constexpr (op == 14)
        res = a & ~b;
    else if constexpr (op == 15)
        res = ~b;
    else if constexpr (op == 2 || op == 10) {
        res = a - b;
        cf = a >= b;
        vf = ((a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (op == 3) {
        res = b - a;
        cf = b >= a;
        vf = ((b ^ a) & (b ^ res)) >> 31;
    } else if constexpr (op == 4 || op == 11) {
        res = a + b;
        cf = res < a;
        vf = (~(a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (op == 5) {
        uint64_t sum = uint64_t(a) + b + (c.carry() ? 1 : 0);
        res = uint32_t(sum);
        cf = sum >> 32;
        vf = (~(a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (op == 6) {
        uint64_t borrow = c.carry() ? 0 : 1;
        res = a - b - uint32_t(borrow);
        cf = uint64_t(a) >= uint64_t(b) + borrow;
        vf = ((a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (op == 7) {
        uint64_t borrow = c.carry() ? 0 : 1;
        res = b - a - uint32_t(borrow);
        cf = uint64_t(b) >= uint64_t(a) + borrow;
        vf = ((b ^ a) & (b ^ res)) >> 31;
    }

    constexpr bool test = op >= 8 && op <= 11;
    unsigned d = rd_field(insn);
    if constexpr (!test) {
        if (d == 15) [[unlikely]] {
            dp_write_pc(c, res, S);
            return;
        }
        c.r[d] = res;
    }
    if constexpr (S) {
        if constexpr (logical)
            c.set_nzc(res, sc);
        else
            c.set_nzcv(res, cf, vf);
    }
}

// ---------------------------------------------------------------------------
// Single data transfer: LDR/STR/LDRB/STRB and the T (user) forms.

template <uint32_t K>
void ldst(Core &c, uint32_t insn)
{
    constexpr bool I = (K >> 9) & 1, P = (K >> 8) & 1, U = (K >> 7) & 1, B = (K >> 6) & 1, W = (K >> 5) & 1,
                   L = (K >> 4) & 1;
    constexpr unsigned Type = (K >> 1) & 3;
    uint32_t off;
    if constexpr (I) {
        bool dummy;
        off = shift_imm<Type, false>(c, insn, dummy);
    } else
        off = insn & 0xfff;
    unsigned n = rn_field(insn), d = rd_field(insn);
    uint32_t base = c.r[n];
    uint32_t moved = U ? base + off : base - off;
    uint32_t addr = P ? moved : base;
    int u = (!P && W) ? 1 : c.uidx_;
    if constexpr (L) {
        uint32_t v;
        if constexpr (B) {
            if (!c.read<1>(addr, v, u))
                return;
        } else {
            if (!c.read_word_rot(addr, v, u))
                return;
        }
        if (!P || W)
            c.r[n] = moved;
        if (d == 15) [[unlikely]] {
            c.branch_interwork(v);
            return;
        }
        c.r[d] = v;
    } else {
        uint32_t v = c.r[d];
        if constexpr (B) {
            if (!c.write<1>(addr, v, u))
                return;
        } else {
            if (!c.write_word_aligned(addr, v, u))
                return;
        }
        if (!P || W)
            c.r[n] = moved;
    }
}

// Halfword, signed and doubleword transfers.
template <uint32_t K>
void ldst_extra(Core &c, uint32_t insn)
{
    constexpr bool P = (K >> 8) & 1, U = (K >> 7) & 1, I = (K >> 6) & 1, W = (K >> 5) & 1, L = (K >> 4) & 1;
    constexpr unsigned SH = (K >> 1) & 3;
    uint32_t off = I ? (((insn >> 4) & 0xf0) | (insn & 15)) : c.r[insn & 15];
    unsigned n = rn_field(insn), d = rd_field(insn);
    uint32_t base = c.r[n];
    uint32_t moved = U ? base + off : base - off;
    uint32_t addr = P ? moved : base;
    int u = c.uidx_;
    if constexpr (!P && W) {
        c.undefined();
        return;
    } // no user-permission form
    uint32_t v;
    if constexpr (L) {
        if constexpr (SH == 1) {
            if (!c.read_half(addr, v, u))
                return;
        } else if constexpr (SH == 2) {
            if (!c.read<1>(addr, v, u))
                return;
            v = uint32_t(int32_t(int8_t(v)));
        } else {
            if (!c.read_half(addr, v, u))
                return;
            v = uint32_t(int32_t(int16_t(v)));
        }
        if (!P || W)
            c.r[n] = moved;
        if (d == 15) [[unlikely]] {
            c.branch_interwork(v);
            return;
        }
        c.r[d] = v;
    } else if constexpr (SH == 1) {
        if (!c.write_half(addr, c.r[d], u))
            return;
        if (!P || W)
            c.r[n] = moved;
    } else {
        if (d & 1) [[unlikely]] {
            c.undefined();
            return;
        }
        // Doublewords are 8-byte aligned when alignment checking is on.
        if ((addr & 7) && (c.cr_ & CR_A)) [[unlikely]] {
            c.alignment_fault(addr);
            return;
        }
        if (SH == 2) { // LDRD
            uint32_t lo, hi;
            if (!c.read_word_aligned(addr, lo, u) || !c.read_word_aligned(addr + 4, hi, u))
                return;
            if (!P || W)
                c.r[n] = moved;
            c.r[d] = lo;
            c.r[d + 1] = hi;
        } else { // STRD
            uint32_t lo = c.r[d], hi = d == 14 ? c.r[15] : c.r[d + 1];
            if (!c.write_word_aligned(addr, lo, u) || !c.write_word_aligned(addr + 4, hi, u))
                return;
            if (!P || W)
                c.r[n] = moved;
        }
    }
}

// ---------------------------------------------------------------------------
// Block transfer.

template <uint32_t K>
void ldm_stm(Core &c, uint32_t insn)
{
    constexpr bool P = (K >> 8) & 1, U = (K >> 7) & 1, S = (K >> 6) & 1, W = (K >> 5) & 1, L = (K >> 4) & 1;
    uint32_t list = insn & 0xffff;
    unsigned n = rn_field(insn);
    uint32_t base = c.r[n];
    unsigned count = popcount16(list);
    uint32_t start = U ? (P ? base + 4 : base) : (P ? base - 4 * count : base - 4 * count + 4);
    uint32_t newbase = U ? base + 4 * count : base - 4 * count;
    if ((start & 3) && (c.cr_ & CR_A)) {
        c.alignment_fault(start);
        return;
    }
    uint32_t addr = start & ~3u;
    int u = c.uidx_;
    // A block inside one granule with a fast tag goes straight to memory;
    // with the cache model, a block the data cache holds goes word by word
    // to the cache without a look-up per word.
    uint32_t idx = (addr >> 10) & (TLB_SIZE - 1);
    bool one_granule = count && ((addr ^ (addr + 4 * count - 4)) & GRANULE_MASK) == 0;
    bool direct = one_granule && c.fast_hit(L ? c.rtag_ : c.wtag_, addr, u, idx);
    bool cached = !direct && one_granule && c.fast_hit(L ? c.crtag_ : c.cwtag_, addr, u, idx);
    if constexpr (L) {
        if (direct && !S && !(list & 0x8000)) {
            // The common case: registers straight from memory (a loaded
            // base wins over the write-back).
            const uint8_t *p = c.fast_[idx].host + (addr & 0x3ff);
            if (W)
                c.r[n] = newbase;
            for (uint32_t m = list; m; m &= m - 1) {
                c.r[__builtin_ctz(m)] = ld32(p);
                p += 4;
            }
            return;
        }
        uint32_t vals[16];
        if (direct) {
            const uint8_t *p = c.fast_[idx].host + (addr & 0x3ff);
            for (uint32_t m = list; m; m &= m - 1) {
                vals[__builtin_ctz(m)] = ld32(p);
                p += 4;
            }
        } else if (cached) {
            uint32_t mva = c.mva(addr), pa = c.fast_[idx].pa | (addr & 0x3ff);
            for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4)
                c.cached_read(mva, pa, 4, vals[__builtin_ctz(m)]);
        } else {
            for (unsigned i = 0, a = addr; i < 16; i++)
                if (list & (1u << i)) {
                    if (!c.read<4>(a, vals[i], u))
                        return;
                    a += 4;
                }
        }
        if (W)
            c.r[n] = newbase;
        bool pc = list & 0x8000;
        if (S && !pc) {
            for (unsigned i = 0; i < 15; i++)
                if (list & (1u << i))
                    c.set_user_reg(i, vals[i]);
            return;
        }
        for (uint32_t m = list & 0x7fff; m; m &= m - 1)
            c.r[__builtin_ctz(m)] = vals[__builtin_ctz(m)];
        if (pc) {
            if (S && c.has_spsr()) {
                c.write_cpsr(c.spsr());
                c.next_pc_ = vals[15] & ((c.cpsr_ & PSR_T) ? ~1u : ~3u);
                if (c.hooks_)
                    c.hooks_->exception_return(c.next_pc_);
            } else {
                c.branch_interwork(vals[15]);
            }
        }
    } else if (direct) {
        uint8_t *p = c.fast_[idx].host + (addr & 0x3ff);
        for (uint32_t m = list; m; m &= m - 1) {
            unsigned i = __builtin_ctz(m);
            st32(p, S ? c.user_reg(i) : c.r[i]);
            p += 4;
        }
        if (W)
            c.r[n] = newbase;
    } else if (cached) {
        uint32_t mva = c.mva(addr), pa = c.fast_[idx].pa | (addr & 0x3ff);
        bool wb = c.fast_[idx].wb;
        for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4) {
            unsigned i = __builtin_ctz(m);
            c.cached_write(mva, pa, 4, S ? c.user_reg(i) : c.r[i], wb);
        }
        if (W)
            c.r[n] = newbase;
    } else {
        for (unsigned i = 0, a = addr; i < 16; i++) {
            if (!(list & (1u << i)))
                continue;
            uint32_t v = S ? c.user_reg(i) : c.r[i];
            if (!c.write<4>(a, v, u))
                return;
            a += 4;
        }
        if (W)
            c.r[n] = newbase;
    }
}

// ---------------------------------------------------------------------------
// Branches.

template <uint32_t K>
void branch(Core &c, uint32_t insn)
{
    constexpr bool Link = (K >> 8) & 1;
    int32_t off = int32_t(insn << 8) >> 6;
    if constexpr (Link)
        c.r[14] = c.cur_pc() + 4;
    c.next_pc_ = c.r[15] + uint32_t(off);
}

// ---------------------------------------------------------------------------
// Multiplies.

void mul(Core &c, uint32_t insn)
{
    bool acc = insn & (1u << 21), s = insn & (1u << 20);
    uint32_t res = c.r[insn & 15] * c.r[(insn >> 8) & 15];
    if (acc)
        res += c.r[(insn >> 12) & 15];
    c.r[rn_field(insn)] = res;
    if (s)
        c.set_nz(res);
}

void mul_long(Core &c, uint32_t insn)
{
    bool sign = insn & (1u << 22), acc = insn & (1u << 21), s = insn & (1u << 20);
    unsigned hi = rn_field(insn), lo = rd_field(insn);
    uint32_t a = c.r[insn & 15], b = c.r[(insn >> 8) & 15];
    uint64_t res = sign ? uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))) : uint64_t(a) * b;
    if (acc)
        res += (uint64_t(c.r[hi]) << 32) | c.r[lo];
    c.r[lo] = uint32_t(res);
    c.r[hi] = uint32_t(res >> 32);
    if (s) {
        c.cpsr_ = (c.cpsr_ & ~(PSR_N | PSR_Z)) | (uint32_t(res >> 32) & PSR_N) | (res ? 0 : PSR_Z);
    }
}

void swp(Core &c, uint32_t insn)
{
    if (insn & 0x00300f00) {
        c.undefined();
        return;
    }
    bool byte = insn & (1u << 22);
    uint32_t addr = c.r[rn_field(insn)], v, src = c.r[insn & 15];
    int u = c.uidx_;
    if (byte) {
        if (!c.read<1>(addr, v, u) || !c.write<1>(addr, src, u))
            return;
    } else {
        if (!c.read_word_rot(addr, v, u) || !c.write<4>(addr & ~3u, src, u))
            return;
    }
    c.r[rd_field(insn)] = v;
}

// ---------------------------------------------------------------------------
// DSP extension.

inline uint32_t sat_add(Core &c, uint32_t a, uint32_t b)
{
    int64_t r = int64_t(int32_t(a)) + int32_t(b);
    if (r > INT32_MAX) {
        c.cpsr_ |= PSR_Q;
        return 0x7fffffff;
    }
    if (r < INT32_MIN) {
        c.cpsr_ |= PSR_Q;
        return 0x80000000;
    }
    return uint32_t(r);
}
inline uint32_t sat_sub(Core &c, uint32_t a, uint32_t b)
{
    int64_t r = int64_t(int32_t(a)) - int32_t(b);
    if (r > INT32_MAX) {
        c.cpsr_ |= PSR_Q;
        return 0x7fffffff;
    }
    if (r < INT32_MIN) {
        c.cpsr_ |= PSR_Q;
        return 0x80000000;
    }
    return uint32_t(r);
}

void qarith(Core &c, uint32_t insn)
{
    uint32_t rm = c.r[insn & 15], rn = c.r[rn_field(insn)];
    unsigned op = (insn >> 21) & 3;
    if (op & 2)
        rn = sat_add(c, rn, rn);
    c.r[rd_field(insn)] = (op & 1) ? sat_sub(c, rm, rn) : sat_add(c, rm, rn);
}

inline int32_t half(uint32_t v, bool top)
{
    return top ? int32_t(v) >> 16 : int16_t(v);
}

void dsp_mul(Core &c, uint32_t insn)
{
    unsigned op = (insn >> 21) & 3;
    bool x = insn & (1u << 5), y = insn & (1u << 6);
    uint32_t rm = c.r[insn & 15], rs = c.r[(insn >> 8) & 15];
    unsigned d = rn_field(insn), n = rd_field(insn);
    switch (op) {
    case 0: // SMLAxy
    {
        int32_t p = half(rm, x) * half(rs, y);
        int64_t r = int64_t(p) + int32_t(c.r[n]);
        if (r != int32_t(r))
            c.cpsr_ |= PSR_Q;
        c.r[d] = uint32_t(r);
    } break;
    case 1: { // SMLAWy / SMULWy
        int64_t p = (int64_t(int32_t(rm)) * half(rs, y)) >> 16;
        if (x) {
            c.r[d] = uint32_t(p);
            break;
        }
        int64_t r = int64_t(int32_t(p)) + int32_t(c.r[n]);
        if (r != int32_t(r))
            c.cpsr_ |= PSR_Q;
        c.r[d] = uint32_t(r);
        break;
    }
    case 2: { // SMLALxy
        int64_t p = int64_t(half(rm, x)) * half(rs, y);
        uint64_t acc = (uint64_t(c.r[d]) << 32) | c.r[n];
        acc += uint64_t(p);
        c.r[n] = uint32_t(acc);
        c.r[d] = uint32_t(acc >> 32);
        break;
    }
    default: // SMULxy
        c.r[d] = uint32_t(half(rm, x) * half(rs, y));
        break;
    }
}

// ---------------------------------------------------------------------------
// Status register transfers and other miscellaneous instructions.

void mrs(Core &c, uint32_t insn)
{
    bool spsr = insn & (1u << 22);
    c.r[rd_field(insn)] = (spsr && c.has_spsr()) ? c.spsr() : c.cpsr_;
}

void msr_value(Core &c, uint32_t insn, uint32_t v)
{
    uint32_t mask = 0;
    if (insn & (1u << 16))
        mask |= 0x000000ff;
    if (insn & (1u << 17))
        mask |= 0x0000ff00;
    if (insn & (1u << 18))
        mask |= 0x00ff0000;
    if (insn & (1u << 19))
        mask |= 0xff000000;
    if (insn & (1u << 22)) {
        if (c.has_spsr())
            c.spsr() = (c.spsr() & ~mask) | (v & mask);
        return;
    }
    if ((c.cpsr_ & 0x1f) == MODE_USR)
        mask &= 0xff000000;
    // The T bit is not writable by MSR; state changes go through BX.
    mask &= ~PSR_T;
    c.write_cpsr_masked(v | 0x10, mask); // mode bit 4 is always one
}

void msr_reg(Core &c, uint32_t insn)
{
    msr_value(c, insn, c.r[insn & 15]);
}
void msr_imm(Core &c, uint32_t insn)
{
    msr_value(c, insn, ror32(insn & 0xff, (insn >> 7) & 0x1e));
}

void bx(Core &c, uint32_t insn)
{
    c.branch_interwork(c.r[insn & 15]);
}

void blx_reg(Core &c, uint32_t insn)
{
    uint32_t t = c.r[insn & 15];
    c.r[14] = c.cur_pc() + 4;
    c.branch_interwork(t);
}

void clz(Core &c, uint32_t insn)
{
    c.r[rd_field(insn)] = std::countl_zero(c.r[insn & 15]);
}

void bkpt(Core &c, uint32_t)
{
    c.bkpt();
}
void undef(Core &c, uint32_t)
{
    c.undefined();
}
void swi(Core &c, uint32_t)
{
    c.swi();
}
void coproc(Core &c, uint32_t insn)
{
    c.coproc_reg_transfer(insn);
}
void coproc_mem(Core &c, uint32_t insn)
{
    c.coproc_mem(insn);
}
void coproc_data(Core &c, uint32_t insn)
{
    c.coproc_data(insn);
}

// ---------------------------------------------------------------------------
// Table construction.

constexpr Handler misc_handler(uint32_t k)
{
    unsigned op = (k >> 5) & 3, lo = k & 15;
    switch (lo) {
    case 0:
        return op & 1 ? &msr_reg : &mrs;
    case 1:
        return op == 1 ? &bx : op == 3 ? &clz : &undef;
    case 3:
        return op == 1 ? &blx_reg : &undef;
    case 5:
        return &qarith;
    case 7:
        return op == 1 ? &bkpt : &undef;
    case 8:
    case 10:
    case 12:
    case 14:
        return &dsp_mul;
    default:
        return &undef;
    }
}

template <uint32_t K>
constexpr Handler pick()
{
    constexpr uint32_t hi = K >> 4, lo = K & 15;
    constexpr uint32_t cls = hi >> 5;
    if constexpr (cls == 0) {
        if constexpr (lo == 9) {
            if constexpr ((hi & 0xfc) == 0x00)
                return &mul;
            else if constexpr ((hi & 0xf8) == 0x08)
                return &mul_long;
            else if constexpr ((hi & 0xfb) == 0x10)
                return &swp;
            else
                return &undef;
        } else if constexpr ((lo & 9) == 9) {
            // Halfword/signed/doubleword: fold Rm/imm bits and bit 7.
            return &ldst_extra<(K & 0x1f6)>;
        } else if constexpr ((hi & 0x19) == 0x10) {
            return misc_handler(K);
        } else {
            constexpr uint32_t canon = (lo & 1) ? (K & 0x1ff7) : (K & 0x1ff6);
            return &dp<canon>;
        }
    } else if constexpr (cls == 1) {
        if constexpr ((hi & 0x1b) == 0x10)
            return &undef;
        else if constexpr ((hi & 0x1b) == 0x12)
            return &msr_imm;
        else
            return &dp<(K & 0xff0)>;
    } else if constexpr (cls == 2) {
        return &ldst<(K & 0x1f0)>;
    } else if constexpr (cls == 3) {
        if constexpr (lo & 1)
            return &undef;
        else
            return &ldst<(K & 0x3f6)>;
    } else if constexpr (cls == 4) {
        return &ldm_stm<(K & 0x1f0)>;
    } else if constexpr (cls == 5) {
        return &branch<(K & 0x100)>;
    } else if constexpr (cls == 6) {
        return &coproc_mem; // LDC/STC/MCRR/MRRC
    } else {
        if constexpr (hi & 0x10)
            return &swi;
        else if constexpr (lo & 1)
            return &coproc;
        else
            return &coproc_data;
    }
}

template <size_t... I>
constexpr std::array<Handler, 4096> make_table(std::index_sequence<I...>)
{
    return {{pick<uint32_t(I)>()...}};
}

constexpr std::array<Handler, 4096> arm_table = make_table(std::make_index_sequence<4096>{});

// ---------------------------------------------------------------------------
// The table handlers in the decoded signature.

template <Handler H>
const Decoded *adapt(Core &c, const Decoded &d)
{
    c.sync(d);
    H(c, d.insn);
    return c.continues() ? next(c, d) : &d;
}

template <size_t... I>
constexpr std::array<DecodedFn, 4096> make_dtable(std::index_sequence<I...>)
{
    return {{&adapt<pick<uint32_t(I)>()>...}};
}

} // namespace

constexpr std::array<DecodedFn, 4096> arm_dtable = make_dtable(std::make_index_sequence<4096>{});

const Decoded *slow(Core &c, const Decoded &d)
{
    c.sync(d);
    arm_table[table_index(d.insn)](c, d.insn);
    return c.continues() ? next(c, d) : &d;
}

const Decoded *unconditional(Core &c, const Decoded &d)
{
    c.sync(d);
    c.exec_arm_uncond(d.insn);
    return c.continues() ? next(c, d) : &d;
}

} // namespace arm_isa

using arm_isa::arm_table;
using arm_isa::table_index;

// Instructions with condition 0b1111: BLX (immediate), PLD, and the
// coprocessor "2" forms, which no coprocessor here accepts.
void Core::exec_arm_uncond(uint32_t insn)
{
    if ((insn & 0x0e000000) == 0x0a000000) {
        int32_t off = int32_t(insn << 8) >> 6;
        r[14] = cur_pc() + 4;
        next_pc_ = r[15] + uint32_t(off) + ((insn >> 23) & 2);
        cpsr_ |= PSR_T;
        inner_limit_ = 0;
        return;
    }
    if ((insn & 0x0d70f000) == 0x0550f000)
        return; // PLD
    undefined();
}

void Core::exec_arm(uint32_t insn)
{
    uint32_t cond = insn >> 28;
    if (cond == 14 || ((cond_table.m[cond] >> (cpsr_ >> 28)) & 1)) [[likely]] {
        arm_table[table_index(insn)](*this, insn);
    } else if (cond == 15) {
        exec_arm_uncond(insn);
    }
}

} // namespace sim::cpu

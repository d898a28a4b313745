// The ARM (32-bit) instruction set of ARMv5TE: the fetch/execute loop and
// one handler per instruction class, dispatched through a table indexed by
// bits 27-20 and 7-4 of the instruction.  The table is built at compile time
// from templates, so each entry is a handler specialised for its opcode,
// S bit and shifter form; fields that do not change behaviour are folded so
// only distinct handlers get instantiated.  Instructions run decoded (see
// Decoded in core.h): the commonest forms have handlers of their own, which
// chain to the next instruction's; every other form runs its table handler.
#include "core.h"
#include "sim/coverage.h"

#include <array>
#include <bit>
#include <utility>

namespace sim::cpu {

namespace {

using Handler = void (*)(Core &, uint32_t);

inline uint32_t rd_field(uint32_t insn) { return (insn >> 12) & 15; }
inline uint32_t rn_field(uint32_t insn) { return (insn >> 16) & 15; }

// ---------------------------------------------------------------------------
// Shifter operands.

// Immediate-shifted register operand (also used for load/store offsets).
template <unsigned Type, bool NeedCarry>
inline uint32_t shift_imm(const Core &c, uint32_t insn, bool &carry) {
    uint32_t rm = c.r[insn & 15];
    unsigned amt = (insn >> 7) & 31;
    if constexpr (Type == 0) {
        if (amt == 0) { if constexpr (NeedCarry) carry = c.carry(); return rm; }
        if constexpr (NeedCarry) carry = (rm >> (32 - amt)) & 1;
        return rm << amt;
    } else if constexpr (Type == 1) {
        if (amt == 0) { if constexpr (NeedCarry) carry = rm >> 31; return 0; }
        if constexpr (NeedCarry) carry = (rm >> (amt - 1)) & 1;
        return rm >> amt;
    } else if constexpr (Type == 2) {
        if (amt == 0) { if constexpr (NeedCarry) carry = rm >> 31; return uint32_t(int32_t(rm) >> 31); }
        if constexpr (NeedCarry) carry = (rm >> (amt - 1)) & 1;
        return uint32_t(int32_t(rm) >> amt);
    } else {
        if (amt == 0) { // RRX
            if constexpr (NeedCarry) carry = rm & 1;
            return (c.carry() ? 0x80000000u : 0) | (rm >> 1);
        }
        if constexpr (NeedCarry) carry = (rm >> (amt - 1)) & 1;
        return ror32(rm, amt);
    }
}

// Register-shifted register operand; pc reads one word further on.
template <unsigned Type, bool NeedCarry>
inline uint32_t shift_reg(const Core &c, uint32_t insn, bool &carry) {
    unsigned m = insn & 15;
    uint32_t rm = m == 15 ? c.r[15] + 4 : c.r[m];
    uint32_t s = c.r[(insn >> 8) & 15] & 0xff;
    if (s == 0) { if constexpr (NeedCarry) carry = c.carry(); return rm; }
    if constexpr (Type == 0) {
        if (s < 32) { if constexpr (NeedCarry) carry = (rm >> (32 - s)) & 1; return rm << s; }
        if constexpr (NeedCarry) carry = s == 32 ? (rm & 1) : 0;
        return 0;
    } else if constexpr (Type == 1) {
        if (s < 32) { if constexpr (NeedCarry) carry = (rm >> (s - 1)) & 1; return rm >> s; }
        if constexpr (NeedCarry) carry = s == 32 ? (rm >> 31) : 0;
        return 0;
    } else if constexpr (Type == 2) {
        if (s < 32) { if constexpr (NeedCarry) carry = (rm >> (s - 1)) & 1; return uint32_t(int32_t(rm) >> s); }
        if constexpr (NeedCarry) carry = rm >> 31;
        return uint32_t(int32_t(rm) >> 31);
    } else {
        unsigned r = s & 31;
        if (r == 0) { if constexpr (NeedCarry) carry = rm >> 31; return rm; }
        if constexpr (NeedCarry) carry = (rm >> (r - 1)) & 1;
        return ror32(rm, r);
    }
}

// ---------------------------------------------------------------------------
// Data processing.

// A write to pc by a data-processing instruction; with S it is an exception
// return that restores the CPSR from the SPSR.
inline void dp_write_pc(Core &c, uint32_t v, bool s) {
    if (s && c.has_spsr()) {
        c.write_cpsr(c.spsr());
        c.next_pc_ = (c.cpsr_ & PSR_T) ? v & ~1u : v & ~3u;
    } else {
        c.next_pc_ = v & ~3u;
    }
}

template <uint32_t K>
void dp(Core &c, uint32_t insn) {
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
        if constexpr (need_carry) sc = rot ? (b >> 31) : c.carry();
    } else if constexpr (RegShift) {
        b = shift_reg<Type, need_carry>(c, insn, sc);
    } else {
        b = shift_imm<Type, need_carry>(c, insn, sc);
    }
    unsigned n = rn_field(insn);
    uint32_t a = c.r[n];
    if constexpr (RegShift) if (n == 15) a += 4;

    uint32_t res = 0;
    bool cf = false, vf = false;
    if constexpr (op == 0 || op == 8) res = a & b;
    else if constexpr (op == 1 || op == 9) res = a ^ b;
    else if constexpr (op == 12) res = a | b;
    else if constexpr (op == 13) res = b;
    else if constexpr (op == 14) res = a & ~b;
    else if constexpr (op == 15) res = ~b;
    else if constexpr (op == 2 || op == 10) { res = a - b; cf = a >= b; vf = ((a ^ b) & (a ^ res)) >> 31; }
    else if constexpr (op == 3) { res = b - a; cf = b >= a; vf = ((b ^ a) & (b ^ res)) >> 31; }
    else if constexpr (op == 4 || op == 11) { res = a + b; cf = res < a; vf = (~(a ^ b) & (a ^ res)) >> 31; }
    else if constexpr (op == 5) {
        uint64_t sum = uint64_t(a) + b + (c.carry() ? 1 : 0);
        res = uint32_t(sum); cf = sum >> 32; vf = (~(a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (op == 6) {
        uint64_t borrow = c.carry() ? 0 : 1;
        res = a - b - uint32_t(borrow); cf = uint64_t(a) >= uint64_t(b) + borrow;
        vf = ((a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (op == 7) {
        uint64_t borrow = c.carry() ? 0 : 1;
        res = b - a - uint32_t(borrow); cf = uint64_t(b) >= uint64_t(a) + borrow;
        vf = ((b ^ a) & (b ^ res)) >> 31;
    }

    constexpr bool test = op >= 8 && op <= 11;
    unsigned d = rd_field(insn);
    if constexpr (!test) {
        if (d == 15) [[unlikely]] { dp_write_pc(c, res, S); return; }
        c.r[d] = res;
    }
    if constexpr (S) {
        if constexpr (logical) c.set_nzc(res, sc);
        else c.set_nzcv(res, cf, vf);
    }
}

// ---------------------------------------------------------------------------
// Single data transfer: LDR/STR/LDRB/STRB and the T (user) forms.

template <uint32_t K>
void ldst(Core &c, uint32_t insn) {
    constexpr bool I = (K >> 9) & 1, P = (K >> 8) & 1, U = (K >> 7) & 1, B = (K >> 6) & 1,
                   W = (K >> 5) & 1, L = (K >> 4) & 1;
    constexpr unsigned Type = (K >> 1) & 3;
    uint32_t off;
    if constexpr (I) { bool dummy; off = shift_imm<Type, false>(c, insn, dummy); }
    else off = insn & 0xfff;
    unsigned n = rn_field(insn), d = rd_field(insn);
    uint32_t base = c.r[n];
    uint32_t moved = U ? base + off : base - off;
    uint32_t addr = P ? moved : base;
    int u = (!P && W) ? 1 : c.uidx_;
    if constexpr (L) {
        uint32_t v;
        if constexpr (B) { if (!c.read<1>(addr, v, u)) return; }
        else { if (!c.read_word_rot(addr, v, u)) return; }
        if (!P || W) c.r[n] = moved;
        if (d == 15) [[unlikely]] { c.branch_interwork(v); return; }
        c.r[d] = v;
    } else {
        uint32_t v = c.r[d];
        if constexpr (B) { if (!c.write<1>(addr, v, u)) return; }
        else { if (!c.write_word_aligned(addr, v, u)) return; }
        if (!P || W) c.r[n] = moved;
    }
}

// Halfword, signed and doubleword transfers.
template <uint32_t K>
void ldst_extra(Core &c, uint32_t insn) {
    constexpr bool P = (K >> 8) & 1, U = (K >> 7) & 1, I = (K >> 6) & 1, W = (K >> 5) & 1,
                   L = (K >> 4) & 1;
    constexpr unsigned SH = (K >> 1) & 3;
    uint32_t off = I ? (((insn >> 4) & 0xf0) | (insn & 15)) : c.r[insn & 15];
    unsigned n = rn_field(insn), d = rd_field(insn);
    uint32_t base = c.r[n];
    uint32_t moved = U ? base + off : base - off;
    uint32_t addr = P ? moved : base;
    int u = c.uidx_;
    if constexpr (!P && W) { c.undefined(); return; }   // no user-permission form
    uint32_t v;
    if constexpr (L) {
        if constexpr (SH == 1) { if (!c.read_half(addr, v, u)) return; }
        else if constexpr (SH == 2) { if (!c.read<1>(addr, v, u)) return; v = uint32_t(int32_t(int8_t(v))); }
        else { if (!c.read_half(addr, v, u)) return; v = uint32_t(int32_t(int16_t(v))); }
        if (!P || W) c.r[n] = moved;
        if (d == 15) [[unlikely]] { c.branch_interwork(v); return; }
        c.r[d] = v;
    } else if constexpr (SH == 1) {
        if (!c.write_half(addr, c.r[d], u)) return;
        if (!P || W) c.r[n] = moved;
    } else {
        if (d & 1) [[unlikely]] { c.undefined(); return; }
        // Doublewords are 8-byte aligned when alignment checking is on.
        if ((addr & 7) && (c.cr_ & CR_A)) [[unlikely]] { c.alignment_fault(addr); return; }
        if (SH == 2) { // LDRD
            uint32_t lo, hi;
            if (!c.read_word_aligned(addr, lo, u) || !c.read_word_aligned(addr + 4, hi, u)) return;
            if (!P || W) c.r[n] = moved;
            c.r[d] = lo;
            c.r[d + 1] = hi;
        } else {       // STRD
            uint32_t lo = c.r[d], hi = d == 14 ? c.r[15] : c.r[d + 1];
            if (!c.write_word_aligned(addr, lo, u) || !c.write_word_aligned(addr + 4, hi, u)) return;
            if (!P || W) c.r[n] = moved;
        }
    }
}

// ---------------------------------------------------------------------------
// Block transfer.

template <uint32_t K>
void ldm_stm(Core &c, uint32_t insn) {
    constexpr bool P = (K >> 8) & 1, U = (K >> 7) & 1, S = (K >> 6) & 1, W = (K >> 5) & 1,
                   L = (K >> 4) & 1;
    uint32_t list = insn & 0xffff;
    unsigned n = rn_field(insn);
    uint32_t base = c.r[n];
    unsigned count = popcount16(list);
    uint32_t start = U ? (P ? base + 4 : base) : (P ? base - 4 * count : base - 4 * count + 4);
    uint32_t newbase = U ? base + 4 * count : base - 4 * count;
    if ((start & 3) && (c.cr_ & CR_A)) { c.alignment_fault(start); return; }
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
            if (W) c.r[n] = newbase;
            for (uint32_t m = list; m; m &= m - 1) { c.r[__builtin_ctz(m)] = ld32(p); p += 4; }
            return;
        }
        uint32_t vals[16];
        if (direct) {
            const uint8_t *p = c.fast_[idx].host + (addr & 0x3ff);
            for (uint32_t m = list; m; m &= m - 1) { vals[__builtin_ctz(m)] = ld32(p); p += 4; }
        } else if (cached) {
            uint32_t mva = c.mva(addr), pa = c.fast_[idx].pa | (addr & 0x3ff);
            for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4) c.cached_read(mva, pa, 4, vals[__builtin_ctz(m)]);
        } else {
            for (unsigned i = 0, a = addr; i < 16; i++)
                if (list & (1u << i)) { if (!c.read<4>(a, vals[i], u)) return; a += 4; }
        }
        if (W) c.r[n] = newbase;
        bool pc = list & 0x8000;
        if (S && !pc) {
            for (unsigned i = 0; i < 15; i++) if (list & (1u << i)) c.set_user_reg(i, vals[i]);
            return;
        }
        for (uint32_t m = list & 0x7fff; m; m &= m - 1) c.r[__builtin_ctz(m)] = vals[__builtin_ctz(m)];
        if (pc) {
            if (S && c.has_spsr()) {
                c.write_cpsr(c.spsr());
                c.next_pc_ = vals[15] & ((c.cpsr_ & PSR_T) ? ~1u : ~3u);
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
        if (W) c.r[n] = newbase;
    } else if (cached) {
        uint32_t mva = c.mva(addr), pa = c.fast_[idx].pa | (addr & 0x3ff);
        bool wb = c.fast_[idx].wb;
        for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4) {
            unsigned i = __builtin_ctz(m);
            c.cached_write(mva, pa, 4, S ? c.user_reg(i) : c.r[i], wb);
        }
        if (W) c.r[n] = newbase;
    } else {
        for (unsigned i = 0, a = addr; i < 16; i++) {
            if (!(list & (1u << i))) continue;
            uint32_t v = S ? c.user_reg(i) : c.r[i];
            if (!c.write<4>(a, v, u)) return;
            a += 4;
        }
        if (W) c.r[n] = newbase;
    }
}

// ---------------------------------------------------------------------------
// Branches.

template <uint32_t K>
void branch(Core &c, uint32_t insn) {
    constexpr bool Link = (K >> 8) & 1;
    int32_t off = int32_t(insn << 8) >> 6;
    if constexpr (Link) c.r[14] = c.cur_pc() + 4;
    c.next_pc_ = c.r[15] + uint32_t(off);
}

// ---------------------------------------------------------------------------
// Multiplies.

void mul(Core &c, uint32_t insn) {
    bool acc = insn & (1u << 21), s = insn & (1u << 20);
    uint32_t res = c.r[insn & 15] * c.r[(insn >> 8) & 15];
    if (acc) res += c.r[(insn >> 12) & 15];
    c.r[rn_field(insn)] = res;
    if (s) c.set_nz(res);
}

void mul_long(Core &c, uint32_t insn) {
    bool sign = insn & (1u << 22), acc = insn & (1u << 21), s = insn & (1u << 20);
    unsigned hi = rn_field(insn), lo = rd_field(insn);
    uint32_t a = c.r[insn & 15], b = c.r[(insn >> 8) & 15];
    uint64_t res = sign ? uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))) : uint64_t(a) * b;
    if (acc) res += (uint64_t(c.r[hi]) << 32) | c.r[lo];
    c.r[lo] = uint32_t(res);
    c.r[hi] = uint32_t(res >> 32);
    if (s) {
        c.cpsr_ = (c.cpsr_ & ~(PSR_N | PSR_Z)) | (uint32_t(res >> 32) & PSR_N) | (res ? 0 : PSR_Z);
    }
}

void swp(Core &c, uint32_t insn) {
    if (insn & 0x00300f00) { c.undefined(); return; }
    bool byte = insn & (1u << 22);
    uint32_t addr = c.r[rn_field(insn)], v, src = c.r[insn & 15];
    int u = c.uidx_;
    if (byte) {
        if (!c.read<1>(addr, v, u) || !c.write<1>(addr, src, u)) return;
    } else {
        if (!c.read_word_rot(addr, v, u) || !c.write<4>(addr & ~3u, src, u)) return;
    }
    c.r[rd_field(insn)] = v;
}

// ---------------------------------------------------------------------------
// DSP extension.

inline uint32_t sat_add(Core &c, uint32_t a, uint32_t b) {
    int64_t r = int64_t(int32_t(a)) + int32_t(b);
    if (r > INT32_MAX) { c.cpsr_ |= PSR_Q; return 0x7fffffff; }
    if (r < INT32_MIN) { c.cpsr_ |= PSR_Q; return 0x80000000; }
    return uint32_t(r);
}
inline uint32_t sat_sub(Core &c, uint32_t a, uint32_t b) {
    int64_t r = int64_t(int32_t(a)) - int32_t(b);
    if (r > INT32_MAX) { c.cpsr_ |= PSR_Q; return 0x7fffffff; }
    if (r < INT32_MIN) { c.cpsr_ |= PSR_Q; return 0x80000000; }
    return uint32_t(r);
}

void qarith(Core &c, uint32_t insn) {
    uint32_t rm = c.r[insn & 15], rn = c.r[rn_field(insn)];
    unsigned op = (insn >> 21) & 3;
    if (op & 2) rn = sat_add(c, rn, rn);
    c.r[rd_field(insn)] = (op & 1) ? sat_sub(c, rm, rn) : sat_add(c, rm, rn);
}

inline int32_t half(uint32_t v, bool top) { return top ? int32_t(v) >> 16 : int16_t(v); }

void dsp_mul(Core &c, uint32_t insn) {
    unsigned op = (insn >> 21) & 3;
    bool x = insn & (1u << 5), y = insn & (1u << 6);
    uint32_t rm = c.r[insn & 15], rs = c.r[(insn >> 8) & 15];
    unsigned d = rn_field(insn), n = rd_field(insn);
    switch (op) {
    case 0: // SMLAxy
        {
            int32_t p = half(rm, x) * half(rs, y);
            int64_t r = int64_t(p) + int32_t(c.r[n]);
            if (r != int32_t(r)) c.cpsr_ |= PSR_Q;
            c.r[d] = uint32_t(r);
        }
        break;
    case 1: { // SMLAWy / SMULWy
        int64_t p = (int64_t(int32_t(rm)) * half(rs, y)) >> 16;
        if (x) { c.r[d] = uint32_t(p); break; }
        int64_t r = int64_t(int32_t(p)) + int32_t(c.r[n]);
        if (r != int32_t(r)) c.cpsr_ |= PSR_Q;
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

void mrs(Core &c, uint32_t insn) {
    bool spsr = insn & (1u << 22);
    c.r[rd_field(insn)] = (spsr && c.has_spsr()) ? c.spsr() : c.cpsr_;
}

void msr_value(Core &c, uint32_t insn, uint32_t v) {
    uint32_t mask = 0;
    if (insn & (1u << 16)) mask |= 0x000000ff;
    if (insn & (1u << 17)) mask |= 0x0000ff00;
    if (insn & (1u << 18)) mask |= 0x00ff0000;
    if (insn & (1u << 19)) mask |= 0xff000000;
    if (insn & (1u << 22)) {
        if (c.has_spsr()) c.spsr() = (c.spsr() & ~mask) | (v & mask);
        return;
    }
    if ((c.cpsr_ & 0x1f) == MODE_USR) mask &= 0xff000000;
    // The T bit is not writable by MSR; state changes go through BX.
    mask &= ~PSR_T;
    c.write_cpsr_masked(v | 0x10, mask);   // mode bit 4 is always one
}

void msr_reg(Core &c, uint32_t insn) { msr_value(c, insn, c.r[insn & 15]); }
void msr_imm(Core &c, uint32_t insn) { msr_value(c, insn, ror32(insn & 0xff, (insn >> 7) & 0x1e)); }

void bx(Core &c, uint32_t insn) { c.branch_interwork(c.r[insn & 15]); }

void blx_reg(Core &c, uint32_t insn) {
    uint32_t t = c.r[insn & 15];
    c.r[14] = c.cur_pc() + 4;
    c.branch_interwork(t);
}

void clz(Core &c, uint32_t insn) {
    c.r[rd_field(insn)] = std::countl_zero(c.r[insn & 15]);
}

void bkpt(Core &c, uint32_t) { c.bkpt(); }
void undef(Core &c, uint32_t) { c.undefined(); }
void swi(Core &c, uint32_t) { c.swi(); }
void coproc(Core &c, uint32_t insn) { c.coproc_reg_transfer(insn); }
void coproc_mem(Core &c, uint32_t insn) { c.coproc_mem(insn); }
void coproc_data(Core &c, uint32_t insn) { c.coproc_data(insn); }

// ---------------------------------------------------------------------------
// Table construction.

constexpr Handler misc_handler(uint32_t k) {
    unsigned op = (k >> 5) & 3, lo = k & 15;
    switch (lo) {
    case 0: return op & 1 ? &msr_reg : &mrs;
    case 1: return op == 1 ? &bx : op == 3 ? &clz : &undef;
    case 3: return op == 1 ? &blx_reg : &undef;
    case 5: return &qarith;
    case 7: return op == 1 ? &bkpt : &undef;
    case 8: case 10: case 12: case 14: return &dsp_mul;
    default: return &undef;
    }
}

template <uint32_t K>
constexpr Handler pick() {
    constexpr uint32_t hi = K >> 4, lo = K & 15;
    constexpr uint32_t cls = hi >> 5;
    if constexpr (cls == 0) {
        if constexpr (lo == 9) {
            if constexpr ((hi & 0xfc) == 0x00) return &mul;
            else if constexpr ((hi & 0xf8) == 0x08) return &mul_long;
            else if constexpr ((hi & 0xfb) == 0x10) return &swp;
            else return &undef;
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
        if constexpr ((hi & 0x1b) == 0x10) return &undef;
        else if constexpr ((hi & 0x1b) == 0x12) return &msr_imm;
        else return &dp<(K & 0xff0)>;
    } else if constexpr (cls == 2) {
        return &ldst<(K & 0x1f0)>;
    } else if constexpr (cls == 3) {
        if constexpr (lo & 1) return &undef;
        else return &ldst<(K & 0x3f6)>;
    } else if constexpr (cls == 4) {
        return &ldm_stm<(K & 0x1f0)>;
    } else if constexpr (cls == 5) {
        return &branch<(K & 0x100)>;
    } else if constexpr (cls == 6) {
        return &coproc_mem;   // LDC/STC/MCRR/MRRC
    } else {
        if constexpr (hi & 0x10) return &swi;
        else if constexpr (lo & 1) return &coproc;
        else return &coproc_data;
    }
}

template <size_t... I>
constexpr std::array<Handler, 4096> make_table(std::index_sequence<I...>) {
    return {{pick<uint32_t(I)>()...}};
}

constexpr std::array<Handler, 4096> arm_table = make_table(std::make_index_sequence<4096>{});

constexpr unsigned table_index(uint32_t insn) { return ((insn >> 16) & 0xff0) | ((insn >> 4) & 15); }

// ---------------------------------------------------------------------------
// Decoded forms (see Decoded in core.h).  Every table handler also exists in
// the decoded signature (synced, it reads the instruction word from the
// slot); the commonest forms have handlers of their own that take their
// fields from the slot and need neither r[15] nor the cycle count.  A
// handler returns next(c, d) to go on in sequence, or &d.

// The next slot's handler, unless the run stops there (a tail call).
[[gnu::always_inline]] inline const Decoded *next(Core &c, const Decoded &d) {
    const Decoded *n = &d + 1;
    if (n == c.run_stop_) [[unlikely]] return n;
    return n->fn(c, *n);
}

template <Handler H>
const Decoded *adapt(Core &c, const Decoded &d) {
    c.sync(d);
    H(c, d.insn);
    return c.continues() ? next(c, d) : &d;
}

template <size_t... I>
constexpr std::array<DecodedFn, 4096> make_dtable(std::index_sequence<I...>) {
    return {{&adapt<pick<uint32_t(I)>()>...}};
}

constexpr std::array<DecodedFn, 4096> arm_dtable = make_dtable(std::make_index_sequence<4096>{});

// The condition checked, then the instruction; a failed condition does
// nothing.
template <unsigned C>
const Decoded *conditional(Core &c, const Decoded &d) {
    if ((cond_table.m[C] >> (c.cpsr_ >> 28)) & 1) return d.exec(c, d);
    return next(c, d);
}

template <size_t... C>
DecodedFn pick_cond(unsigned cond, std::index_sequence<C...>) {
    static constexpr DecodedFn fns[14] = {&conditional<C>...};
    return fns[cond];
}

const Decoded *unconditional(Core &c, const Decoded &d) {
    c.sync(d);
    c.exec_arm_uncond(d.insn);
    return c.continues() ? next(c, d) : &d;
}

constexpr bool is_logical(unsigned op) { return op == 0 || op == 1 || op == 8 || op == 9 || op >= 12; }
constexpr bool is_test(unsigned op) { return op >= 8 && op <= 11; }

// Data processing with operand 2 known (an immediate, or a register shifted
// by a constant); the destination is not pc.  Logical operations with S
// leave C alone here: the decoder only picks these for operands whose
// shifter carry is the old C.
template <unsigned Op, bool S>
[[gnu::always_inline]] inline const Decoded *dp_apply(Core &c, const Decoded &d, uint32_t a, uint32_t b) {
    uint32_t res = 0;
    bool cf = false, vf = false;
    if constexpr (Op == 0 || Op == 8) res = a & b;
    else if constexpr (Op == 1 || Op == 9) res = a ^ b;
    else if constexpr (Op == 12) res = a | b;
    else if constexpr (Op == 13) res = b;
    else if constexpr (Op == 14) res = a & ~b;
    else if constexpr (Op == 15) res = ~b;
    else if constexpr (Op == 2 || Op == 10) { res = a - b; cf = a >= b; vf = ((a ^ b) & (a ^ res)) >> 31; }
    else if constexpr (Op == 3) { res = b - a; cf = b >= a; vf = ((b ^ a) & (b ^ res)) >> 31; }
    else if constexpr (Op == 4 || Op == 11) { res = a + b; cf = res < a; vf = (~(a ^ b) & (a ^ res)) >> 31; }
    else if constexpr (Op == 5) {
        uint64_t sum = uint64_t(a) + b + (c.carry() ? 1 : 0);
        res = uint32_t(sum); cf = sum >> 32; vf = (~(a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (Op == 6) {
        uint64_t borrow = c.carry() ? 0 : 1;
        res = a - b - uint32_t(borrow); cf = uint64_t(a) >= uint64_t(b) + borrow;
        vf = ((a ^ b) & (a ^ res)) >> 31;
    } else {
        uint64_t borrow = c.carry() ? 0 : 1;
        res = b - a - uint32_t(borrow); cf = uint64_t(b) >= uint64_t(a) + borrow;
        vf = ((b ^ a) & (b ^ res)) >> 31;
    }
    if constexpr (!is_test(Op)) c.r[d.rd] = res;
    if constexpr (S) {
        if constexpr (is_logical(Op)) c.set_nz(res);
        else c.set_nzcv(res, cf, vf);
    }
    return next(c, d);
}

template <unsigned Op, bool S>
const Decoded *dp_imm(Core &c, const Decoded &d) { return dp_apply<Op, S>(c, d, c.r[d.rn], d.imm); }

// The same with pc as the first operand (ADR and its relatives).
template <unsigned Op, bool S>
const Decoded *dp_imm_pc(Core &c, const Decoded &d) { return dp_apply<Op, S>(c, d, c.pc_of(d) + 8, d.imm); }

template <unsigned Op, bool S>
const Decoded *dp_reg(Core &c, const Decoded &d) { return dp_apply<Op, S>(c, d, c.r[d.rn], c.r[d.rm]); }

// Register shifted by a constant 1-31 (LSL, LSR, ASR, ROR), no flags.
template <unsigned Op, unsigned Type>
const Decoded *dp_shifted(Core &c, const Decoded &d) {
    uint32_t m = c.r[d.rm], amt = d.imm, b;
    if constexpr (Type == 0) b = m << amt;
    else if constexpr (Type == 1) b = m >> amt;
    else if constexpr (Type == 2) b = uint32_t(int32_t(m) >> amt);
    else b = ror32(m, amt);
    return dp_apply<Op, false>(c, d, c.r[d.rn], b);
}

// What the fast paths do not take (faults, devices, rotation, watched
// memory): the table handler from the start, as nothing has changed yet.
[[gnu::noinline]] const Decoded *slow(Core &c, const Decoded &d) {
    c.sync(d);
    arm_table[table_index(d.insn)](c, d.insn);
    return c.continues() ? next(c, d) : &d;
}

// The model's data cache holds the memory, and the line used last is not
// the one: the access goes to the cache without a TLB look-up.  Out of
// line, so that the fast paths need no frame.
template <bool L, bool B, bool P, bool W>
[[gnu::noinline]] const Decoded *ldst_cached(Core &c, const Decoded &d, uint32_t moved, uint32_t addr, uint32_t idx) {
    uint32_t pa = c.fast_[idx].pa | (addr & 0x3ff);
    if constexpr (L) {
        uint32_t v;
        c.cached_read_line(c.mva(addr), pa, B ? 1 : 4, v);
        if (!P || W) c.r[d.rn] = moved;
        c.r[d.rd] = v;
    } else {
        c.cached_write_line(c.mva(addr), pa, B ? 1 : 4, c.r[d.rd], c.fast_[idx].wb);
        if (!P || W) c.r[d.rn] = moved;
    }
    return next(c, d);
}

// LDR/STR/LDRB/STRB with an immediate or a register offset: the access
// done here when it has a fast tag (aligned, plain RAM or the model's data
// cache, allowed).  M: the cache model is on, and memory it holds is
// looked for first.
template <bool M, bool L, bool B, bool P, bool W>
[[gnu::always_inline]] inline const Decoded *ldst_fast(Core &c, const Decoded &d, uint32_t base, uint32_t moved) {
    uint32_t addr = P ? moved : base;
    if (!B && (addr & 3)) [[unlikely]] return slow(c, d);
    uint32_t idx = (addr >> 10) & (TLB_SIZE - 1);
    if (M && c.fast_hit(L ? c.crtag_ : c.cwtag_, addr, idx)) {
        uint32_t m = c.mva(addr);
        if ((m & LINE_MASK) == c.dmemo_tag_ && (L || c.fast_[idx].wb)) [[likely]] {
            uint8_t *p = c.dmemo_->data + (m & (LINE - 1));
            if constexpr (L) {
                uint32_t v = B ? *p : ld32(p);
                if (!P || W) c.r[d.rn] = moved;
                c.r[d.rd] = v;
            } else {
                if constexpr (B) *p = uint8_t(c.r[d.rd]); else st32(p, c.r[d.rd]);
                c.dmemo_->dirty = true;
                if (!P || W) c.r[d.rn] = moved;
            }
            return next(c, d);
        }
        return ldst_cached<L, B, P, W>(c, d, moved, addr, idx);
    }
    if (c.fast_hit(L ? c.rtag_ : c.wtag_, addr, idx)) [[likely]] {
        uint8_t *p = c.fast_[idx].host + (addr & 0x3ff);
        if constexpr (L) {
            uint32_t v = B ? *p : ld32(p);
            if (!P || W) c.r[d.rn] = moved;
            c.r[d.rd] = v;
        } else {
            if constexpr (B) *p = uint8_t(c.r[d.rd]); else st32(p, c.r[d.rd]);
            if (!P || W) c.r[d.rn] = moved;
        }
        return next(c, d);
    }
    if (!M && c.fast_hit(L ? c.crtag_ : c.cwtag_, addr, idx)) return ldst_cached<L, B, P, W>(c, d, moved, addr, idx);
    return slow(c, d);
}

// Immediate offset (imm holds it signed); not the user-permission forms,
// not a load to pc, no pc operand.
template <bool M, bool L, bool B, bool P, bool W>
const Decoded *ldst_imm(Core &c, const Decoded &d) {
    uint32_t base = c.r[d.rn];
    return ldst_fast<M, L, B, P, W>(c, d, base, base + d.imm);
}

// A load from a literal pool: pc-relative, offset addressing.
template <bool M, bool B>
const Decoded *ldst_literal(Core &c, const Decoded &d) {
    uint32_t base = c.pc_of(d) + 8;
    return ldst_fast<M, true, B, true, false>(c, d, base, base + d.imm);
}

// Register offset shifted by a constant (LSL 0-31; LSR, ASR, ROR 1-31),
// offset addressing only.
template <bool M, bool L, bool B, bool U, unsigned Type>
const Decoded *ldst_reg(Core &c, const Decoded &d) {
    uint32_t base = c.r[d.rn], m = c.r[d.rm], off;
    if constexpr (Type == 0) off = m << d.imm;
    else if constexpr (Type == 1) off = m >> d.imm;
    else if constexpr (Type == 2) off = uint32_t(int32_t(m) >> d.imm);
    else off = ror32(m, d.imm);
    return ldst_fast<M, L, B, true, false>(c, d, base, U ? base + off : base - off);
}

// A branch to the window goes on there in the same run, a few times a run
// (so that the host stack stays bounded where a handler does not end in a
// tail call).
template <bool Link>
const Decoded *branch_d(Core &c, const Decoded &d) {
    uint32_t pc = c.pc_of(d), target = pc + 8 + d.imm;
    if constexpr (Link) c.r[14] = pc + 4;
    c.next_pc_ = target;
    if (!c.run_jumps_) return &d;
    uint32_t off = target - c.win_vbase_;
    uint64_t done = c.win_cyc0_ + uint32_t(&d - c.win_d0_) + 1;
    if (off < 4 * c.win_words_) {
        if (!c.run_free_ && done >= c.win_limit_) return &d;
        uint32_t t = off >> 2;
        const Decoded *n = c.win_d0_ + t;
        c.run_jumps_--;
        c.win_cyc0_ = done - t;
        if (!c.run_free_) {
            // The limit may fall in this window: the run stops there.
            uint64_t left = c.win_limit_ - done;
            uint32_t room = c.win_words_ - t;
            c.run_stop_ = left < room ? n + left : c.win_words_ == 256 ? n + room : nullptr;
        }
        return n->fn(c, *n);
    }
    // Another line of the granule.
    if (c.win_words_ == 256) return &d;
    const Decoded *n = c.run_into_line(target, done);
    if (!n) return &d;
    c.run_jumps_--;
    return n->fn(c, *n);
}

// LDM/STM without the S bit and without pc, its register list in imm and
// its length in rm: a block inside one granule with a fast tag goes
// straight to memory, or word by word to the model's data cache without a
// look-up per word (M: looked for first); anything else is the table
// handler's.
template <bool M, uint32_t K>
const Decoded *block_d(Core &c, const Decoded &d) {
    constexpr bool P = (K >> 8) & 1, U = (K >> 7) & 1, W = (K >> 5) & 1, L = (K >> 4) & 1;
    uint32_t list = d.imm;
    unsigned n = d.rn, count = d.rm;
    uint32_t base = c.r[n];
    uint32_t start = U ? (P ? base + 4 : base) : (P ? base - 4 * count : base - 4 * count + 4);
    uint32_t newbase = U ? base + 4 * count : base - 4 * count;
    uint32_t idx = (start >> 10) & (TLB_SIZE - 1);
    bool one_granule = !(start & 3) && ((start ^ (start + 4 * count - 4)) & GRANULE_MASK) == 0;
    if (!one_granule) [[unlikely]] return slow(c, d);
    auto cached = [&] {
        uint32_t mva = c.mva(start), pa = c.fast_[idx].pa | (start & 0x3ff);
        if constexpr (L) {
            uint32_t vals[16];
            for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4) c.cached_read(mva, pa, 4, vals[__builtin_ctz(m)]);
            if (W) c.r[n] = newbase;
            for (uint32_t m = list; m; m &= m - 1) c.r[__builtin_ctz(m)] = vals[__builtin_ctz(m)];
        } else {
            bool wb = c.fast_[idx].wb;
            for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4) c.cached_write(mva, pa, 4, c.r[__builtin_ctz(m)], wb);
            if (W) c.r[n] = newbase;
        }
        return next(c, d);
    };
    if (M && c.fast_hit(L ? c.crtag_ : c.cwtag_, start, idx)) return cached();
    if (c.fast_hit(L ? c.rtag_ : c.wtag_, start, idx)) [[likely]] {
        uint8_t *p = c.fast_[idx].host + (start & 0x3ff);
        if constexpr (L) {
            // A loaded base wins over the write-back.
            if (W) c.r[n] = newbase;
            for (uint32_t m = list; m; m &= m - 1) { c.r[__builtin_ctz(m)] = ld32(p); p += 4; }
        } else {
            for (uint32_t m = list; m; m &= m - 1) { st32(p, c.r[__builtin_ctz(m)]); p += 4; }
            if (W) c.r[n] = newbase;
        }
        return next(c, d);
    }
    if (!M && c.fast_hit(L ? c.crtag_ : c.cwtag_, start, idx)) return cached();
    return slow(c, d);
}

// LDMIA sp!, {..., pc} and its like, the return of a function: the block
// loaded as above, then the branch.
template <bool M, uint32_t K>
const Decoded *block_pc_d(Core &c, const Decoded &d) {
    constexpr bool P = (K >> 8) & 1, U = (K >> 7) & 1, W = (K >> 5) & 1;
    uint32_t list = d.imm;
    unsigned n = d.rn, count = d.rm;
    uint32_t base = c.r[n];
    uint32_t start = U ? (P ? base + 4 : base) : (P ? base - 4 * count : base - 4 * count + 4);
    uint32_t newbase = U ? base + 4 * count : base - 4 * count;
    uint32_t idx = (start >> 10) & (TLB_SIZE - 1);
    bool one_granule = !(start & 3) && ((start ^ (start + 4 * count - 4)) & GRANULE_MASK) == 0;
    if (!one_granule) [[unlikely]] return slow(c, d);
    uint32_t target;
    if (M && c.fast_hit(c.crtag_, start, idx)) {
        uint32_t vals[16];
        uint32_t mva = c.mva(start), pa = c.fast_[idx].pa | (start & 0x3ff);
        for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4) c.cached_read(mva, pa, 4, vals[__builtin_ctz(m)]);
        if (W) c.r[n] = newbase;
        for (uint32_t m = list & 0x7fff; m; m &= m - 1) c.r[__builtin_ctz(m)] = vals[__builtin_ctz(m)];
        target = vals[15];
    } else if (c.fast_hit(c.rtag_, start, idx)) {
        const uint8_t *p = c.fast_[idx].host + (start & 0x3ff);
        if (W) c.r[n] = newbase;
        for (uint32_t m = list & 0x7fff; m; m &= m - 1) { c.r[__builtin_ctz(m)] = ld32(p); p += 4; }
        target = ld32(p);
    } else {
        return slow(c, d);
    }
    c.branch_interwork(target);
    return &d;
}

// MOV pc, rm: no interworking on ARMv5.
const Decoded *mov_pc_d(Core &c, const Decoded &d) {
    c.next_pc_ = c.r[d.rm] & ~3u;
    return &d;
}

const Decoded *bx_d(Core &c, const Decoded &d) {
    c.branch_interwork(c.r[d.rm]);
    return &d;
}

template <size_t... Op>
DecodedFn pick_dp(unsigned op, bool imm, bool s, std::index_sequence<Op...>) {
    static constexpr DecodedFn imms[2][16] = {{&dp_imm<Op, false>...}, {&dp_imm<Op, true>...}};
    static constexpr DecodedFn regs[2][16] = {{&dp_reg<Op, false>...}, {&dp_reg<Op, true>...}};
    return imm ? imms[s][op] : regs[s][op];
}

template <size_t... Op>
DecodedFn pick_dp_pc(unsigned op, bool s, std::index_sequence<Op...>) {
    static constexpr DecodedFn fns[2][16] = {{&dp_imm_pc<Op, false>...}, {&dp_imm_pc<Op, true>...}};
    return fns[s][op];
}

template <size_t... Op>
DecodedFn pick_shifted(unsigned op, unsigned type, std::index_sequence<Op...>) {
    static constexpr DecodedFn fns[4][16] = {{&dp_shifted<Op, 0>...}, {&dp_shifted<Op, 1>...},
                                      {&dp_shifted<Op, 2>...}, {&dp_shifted<Op, 3>...}};
    return fns[type][op];
}

template <size_t... K>
DecodedFn pick_ldst_imm(bool model, unsigned k, std::index_sequence<K...>) {
    static constexpr DecodedFn fns[2][16] = {{&ldst_imm<false, bool(K & 8), bool(K & 4), bool(K & 2), bool(K & 1)>...},
                                      {&ldst_imm<true, bool(K & 8), bool(K & 4), bool(K & 2), bool(K & 1)>...}};
    return fns[model][k];
}

// By the model, then L, B, U and the shift type.
template <size_t... K>
DecodedFn pick_ldst_reg(bool model, unsigned k, std::index_sequence<K...>) {
    static constexpr DecodedFn fns[2][32] = {
        {&ldst_reg<false, bool(K & 16), bool(K & 8), bool(K & 4), unsigned(K & 3)>...},
        {&ldst_reg<true, bool(K & 16), bool(K & 8), bool(K & 4), unsigned(K & 3)>...}};
    return fns[model][k];
}

// P, U, W and L of a block transfer (bits 24, 23, 21, 20).
template <size_t... K>
DecodedFn pick_block(bool model, unsigned k, std::index_sequence<K...>) {
    static constexpr DecodedFn fns[2][16] = {
        {&block_d<false, uint32_t(((K & 8) << 5) | ((K & 4) << 5) | ((K & 2) << 4) | ((K & 1) << 4))>...},
        {&block_d<true, uint32_t(((K & 8) << 5) | ((K & 4) << 5) | ((K & 2) << 4) | ((K & 1) << 4))>...}};
    return fns[model][k];
}

// The same for loads of pc, by P, U and W.
template <size_t... K>
DecodedFn pick_block_pc(bool model, unsigned k, std::index_sequence<K...>) {
    static constexpr DecodedFn fns[2][8] = {
        {&block_pc_d<false, uint32_t(((K & 4) << 6) | ((K & 2) << 6) | ((K & 1) << 5) | 0x10)>...},
        {&block_pc_d<true, uint32_t(((K & 4) << 6) | ((K & 2) << 6) | ((K & 1) << 5) | 0x10)>...}};
    return fns[model][k];
}

} // namespace

// Instructions with condition 0b1111: BLX (immediate), PLD, and the
// coprocessor "2" forms, which no coprocessor here accepts.
void Core::exec_arm_uncond(uint32_t insn) {
    if ((insn & 0x0e000000) == 0x0a000000) {
        int32_t off = int32_t(insn << 8) >> 6;
        r[14] = cur_pc() + 4;
        next_pc_ = r[15] + uint32_t(off) + ((insn >> 23) & 2);
        cpsr_ |= PSR_T;
        inner_limit_ = 0;
        return;
    }
    if ((insn & 0x0d70f000) == 0x0550f000) return;   // PLD
    undefined();
}

void Core::exec_arm(uint32_t insn) {
    uint32_t cond = insn >> 28;
    if (cond == 14 || ((cond_table.m[cond] >> (cpsr_ >> 28)) & 1)) [[likely]] {
        arm_table[table_index(insn)](*this, insn);
    } else if (cond == 15) {
        exec_arm_uncond(insn);
    }
}

const Decoded Core::undecoded = {&Core::decode_here, &Core::decode_here, 0, 0, 0, 0, 0, 14, 0};

// The slot after a line's last: the run goes on into the next line.
const Decoded *Core::line_end(Core &c, const Decoded &d) {
    if (const Decoded *n = c.run_into_line(c.win_vbase_ + LINE, c.win_cyc0_ + LINE / 4)) return n->fn(c, *n);
    c.run_stop_ = &d;
    return &d;
}

// The word the core fetches at the slot, decoded into it and run.
const Decoded *Core::decode_here(Core &c, const Decoded &d) {
    uint32_t pc = c.pc_of(d);
    uint32_t insn = ld32(reinterpret_cast<const uint8_t *>(c.ifetch_bias_ + pc));
    Decoded &slot = const_cast<Decoded &>(d);
    slot = decode_arm(insn, c.cmodel_);
    if (!c.hooked_.empty() && c.hooked_.count(pc)) slot.fn = &hooked_slot;
    if (c.win_words_ == 256) {
        c.code_decoded(c.win_pa_ | (pc & 0x3ff));
        if (c.check_sync_) c.check_fetch(pc, c.win_pa_ | (pc & 0x3ff));
    } else {
        // An I-cache line's word: kept in the granule's slots too when
        // memory holds the same word, for the line's next fill.
        Decoded &g = c.dblk_[(pc & 0x3ff) >> 2];
        if (g.fn == &decode_here && ld32(c.dblk_host_ + (pc & 0x3ff)) == insn) {
            g = slot;
            c.code_decoded(c.win_pa_ | (pc & 0x3ff));
        }
    }
    return slot.fn(c, slot);
}

Decoded Core::decode_arm(uint32_t insn, bool model) {
    Decoded d{};
    d.insn = insn;
    d.cond = uint8_t(insn >> 28);
    d.rd = uint8_t((insn >> 12) & 15);
    d.rn = uint8_t((insn >> 16) & 15);
    d.rm = uint8_t(insn & 15);
    d.exec = arm_dtable[table_index(insn)];
    if (d.cond == 15) {
        d.fn = d.exec = &unconditional;
        return d;
    }
    unsigned cls = (insn >> 25) & 7, op = (insn >> 21) & 15;
    bool s = insn & (1u << 20);
    bool dp_space = !is_test(op) || s;   // tests without S are MRS/MSR space
    auto ops = std::make_index_sequence<16>{};
    if (cls == 1 && dp_space && d.rd != 15) {
        unsigned rot = (insn >> 7) & 0x1e;
        // Logical operations with S take C from a rotated immediate.
        if (!s || !is_logical(op) || rot == 0) {
            d.imm = ror32(insn & 0xff, rot);
            d.exec = d.rn == 15 ? pick_dp_pc(op, s, ops) : pick_dp(op, true, s, ops);
        }
    } else if (cls == 0 && !(insn & 0x10) && dp_space && d.rd != 15 && d.rn != 15 && d.rm != 15) {
        unsigned type = (insn >> 5) & 3, amt = (insn >> 7) & 31;
        if (type == 0 && amt == 0) {
            d.exec = pick_dp(op, false, s, ops);
        } else if (!s && amt != 0) {
            d.imm = amt;
            d.exec = pick_shifted(op, type, ops);
        }
    } else if (cls == 2) {
        bool p = insn & (1u << 24), w = insn & (1u << 21), l = insn & (1u << 20), b = insn & (1u << 22);
        uint32_t off = insn & 0xfff;
        int32_t signed_off = (insn & (1u << 23)) ? int32_t(off) : -int32_t(off);
        if (d.rn == 15) {
            if (l && p && !w && d.rd != 15) {
                d.imm = uint32_t(signed_off);
                d.exec = model ? (b ? &ldst_literal<true, true> : &ldst_literal<true, false>)
                               : (b ? &ldst_literal<false, true> : &ldst_literal<false, false>);
            }
        } else if (!(!p && w) && d.rd != 15) {   // not the user-permission forms, no pc
            d.imm = uint32_t(signed_off);
            d.exec = pick_ldst_imm(model, (l << 3) | (b << 2) | (p << 1) | w, std::make_index_sequence<16>{});
        }
    } else if (cls == 3 && !(insn & 0x10)) {
        bool p = insn & (1u << 24), w = insn & (1u << 21), l = insn & (1u << 20), b = insn & (1u << 22);
        unsigned type = (insn >> 5) & 3, amt = (insn >> 7) & 31;
        if (p && !w && (type == 0 || amt != 0) && d.rd != 15 && d.rn != 15 && d.rm != 15) {
            d.imm = amt;
            d.exec = pick_ldst_reg(model, (l << 4) | (b << 3) | (((insn >> 23) & 1) << 2) | type,
                                   std::make_index_sequence<32>{});
        }
    } else if (cls == 4) {
        bool sbit = insn & (1u << 22);
        uint32_t list = insn & 0xffff;
        bool load = insn & (1u << 20);
        if (!sbit && list && d.rn != 15 && !(list & (1u << d.rn) && (insn & (1u << 21)))) {
            d.imm = list;
            d.rm = uint8_t(popcount16(list));
            if (!(list & 0x8000))
                d.exec = pick_block(model, ((insn >> 21) & 0xc) | ((insn >> 20) & 3), std::make_index_sequence<16>{});
            else if (load)
                d.exec = pick_block_pc(model, ((insn >> 22) & 6) | ((insn >> 21) & 1), std::make_index_sequence<8>{});
        }
    } else if ((insn & 0x0ffffff0) == 0x012fff10 && d.rm != 15) {
        d.exec = &bx_d;
    } else if ((insn & 0x0ffffff0) == 0x01a0f000 && d.rm != 15) {
        d.exec = &mov_pc_d;
    } else if (cls == 5) {
        d.imm = uint32_t(int32_t(insn << 8) >> 6);
        d.exec = (insn & (1u << 24)) ? &branch_d<true> : &branch_d<false>;
    }
    d.fn = d.cond == 14 ? d.exec : pick_cond(d.cond, std::make_index_sequence<14>{});
    return d;
}

// The fetch-decode-execute loop.  pc and the cycle count are kept for each
// run through a fetch window (a granule of memory, or a line of the model's
// I-cache), not per instruction: the handlers of the window's slots run one
// after the other (core.h) until one returns with execution going
// elsewhere, the window ends or the cycle limit is reached.  A branch to
// the same granule, or running into the next line of the granule, goes on
// here while the I-cache holds the line.  Handlers that need r[15] or the
// cycle count sync them; r[15] is the next instruction's address again when
// the loop returns.  Checked runs one instruction at a time, to check
// breakpoints and record the trace.
// The coverage slot of the running task: the kernel's stacks are 8 KiB,
// aligned, and the supervisor stack is the task's own in every privileged
// mode (banked while an exception mode runs).
inline int Core::coverage_slot() const {
    uint32_t mode = cpsr_ & 0x1f;
    if (mode == MODE_USR) return -1;
    uint32_t sp = mode == MODE_SVC ? r[13] : bank_sp_[bank_of(MODE_SVC)];
    return cov_->slot_of(sp & ~8191u);
}

template <bool Checked, bool Cov>
void Core::run_arm() {
    uint32_t pc = r[15] & ~3u;
    // Cov: the first instruction of the run of code under way, and the
    // slot it is recorded for (-1: none).  While a slot records, branches
    // leave the handlers (run_jumps_ 0), so that each one ends a run here.
    [[maybe_unused]] uint32_t run_start = pc;
    [[maybe_unused]] int slot = -1;
    while (cycles_ < inner_limit_) {
        if constexpr (Checked) {
            if (debug_active_ && at_breakpoint(pc)) break;
        }
        if ((pc & ifetch_mask_) != ifetch_tag_ && !quick_refill(pc)) [[unlikely]] {
            uint32_t w;
            uint64_t cyc = cycles_;
            cycles_ = cyc + 1;
            r[15] = pc + 8;
            next_pc_ = pc + 4;
            if (!refill_fetch(pc, w, 4)) {
                // A prefetch abort has set up its vector; a fault stop
                // leaves pc at the fetch that failed.
                if (!fault_) pc = next_pc_;
                if constexpr (Cov) run_start = pc;
                continue;
            }
            if (ifetch_tag_ == TAG_INVALID) {   // not RAM: read through the bus every time
                if constexpr (Checked) trace(pc, w, false);
                exec_arm(w);
                pc = next_pc_;
                if constexpr (Cov) run_start = pc;
                continue;
            }
            cycles_ = cyc;
        }
        win_limit_ = inner_limit_;
        uint64_t done = cycles_;
        for (;;) {
            uint32_t first = (pc - win_vbase_) >> 2;
            const Decoded *d = win_d0_ + first;
            uint64_t left = Checked ? 1 : win_limit_ - done;
            uint32_t room = win_words_ - first;
            // A line ends in its slot that runs on into the next line.
            run_stop_ = left < room ? d + left : win_words_ == 256 ? d + room : nullptr;
            run_jumps_ = 16;
            if constexpr (Cov) {
                int now = coverage_slot();
                if (now != slot) {
                    if (slot >= 0 && pc != run_start) cov_->ran(slot, run_start, pc - 4);
                    run_start = pc;
                    slot = now;
                }
                if (slot >= 0) run_jumps_ = 0;
            }
            run_free_ = left >= RUN_REACH;
            win_cyc0_ = done - first;
            if constexpr (Checked) trace(pc, ld32(reinterpret_cast<const uint8_t *>(ifetch_bias_ + pc)), false);
            const Decoded *last = d->fn(*this, *d);
            uint32_t i = uint32_t(last - win_d0_);
            if (last == run_stop_) {
                done = win_cyc0_ + i;
                pc = win_vbase_ + 4 * i;
                // Into the next line of the granule, when the I-cache holds
                // it.
                if (Checked || done >= win_limit_ || i != win_words_ || win_words_ == 256 || !(pc & ~GRANULE_MASK))
                    break;
                const CacheLine *l = icache_.lookup(mva(pc));
                if (!l) break;
                set_line_window(pc, l);
                continue;
            }
            done = win_cyc0_ + i + 1;
            if constexpr (Cov) {
                uint32_t from = win_vbase_ + 4 * i;
                if (next_pc_ != from + 4) {
                    if (slot >= 0) cov_->ran(slot, run_start, from);
                    run_start = next_pc_;
                }
            }
            pc = next_pc_;
            // A branch within the granule, while the run's limit stands.
            if (Checked || inner_limit_ != win_limit_ || done >= win_limit_ ||
                ((pc ^ win_vbase_) & GRANULE_MASK) || ifetch_tag_ == TAG_INVALID || (pc & 3))
                break;
            if ((pc & ifetch_mask_) != ifetch_tag_) {
                const CacheLine *l = icache_.lookup(mva(pc));
                if (!l) break;
                set_line_window(pc, l);
            }
        }
        cycles_ = done;
    }
    if constexpr (Cov) {
        if (slot >= 0 && pc != run_start) cov_->ran(slot, run_start, pc - 4);
    }
    r[15] = pc;
}

template void Core::run_arm<false>();
template void Core::run_arm<true>();
template void Core::run_arm<false, true>();

} // namespace sim::cpu

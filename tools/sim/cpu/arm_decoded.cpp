// The ARM instruction set's decoded forms (see Decoded in core.h) and the
// decoder that picks them.  Every table handler also exists in the decoded
// signature (arm.cpp); the commonest forms have handlers of their own, here,
// that take their fields from the slot and need neither r[15] nor the cycle
// count.  A handler returns next(c, d) to go on in sequence, or &d.
#include "arm_internal.h"

#include <array>
#include <utility>

namespace sim::cpu {

namespace {

using namespace arm_isa;

// The condition checked, then the instruction; a failed condition does
// nothing.
template <unsigned C>
const Decoded *conditional(Core &c, const Decoded &d)
{
    if ((cond_table.m[C] >> (c.cpsr_ >> 28)) & 1)
        return d.exec(c, d);
    return next(c, d);
}

template <size_t... C>
DecodedFn pick_cond(unsigned cond, std::index_sequence<C...>)
{
    static constexpr DecodedFn fns[14] = {&conditional<C>...};
    return fns[cond];
}

constexpr bool is_logical(unsigned op)
{
    return op == 0 || op == 1 || op == 8 || op == 9 || op >= 12;
}
constexpr bool is_test(unsigned op)
{
    return op >= 8 && op <= 11;
}

// Data processing with operand 2 known (an immediate, or a register shifted
// by a constant); the destination is not pc.  Logical operations with S
// leave C alone here: the decoder only picks these for operands whose
// shifter carry is the old C.
template <unsigned Op, bool S>
[[gnu::always_inline]] inline const Decoded *dp_apply(Core &c, const Decoded &d, uint32_t a, uint32_t b)
{
    uint32_t res = 0;
    bool cf = false, vf = false;
    if constexpr (Op == 0 || Op == 8)
        res = a & b;
    else if constexpr (Op == 1 || Op == 9)
        res = a ^ b;
    else if constexpr (Op == 12)
        res = a | b;
    else if constexpr (Op == 13)
        res = b;
    else if constexpr (Op == 14)
        res = a & ~b;
    else if constexpr (Op == 15)
        res = ~b;
    else if constexpr (Op == 2 || Op == 10) {
        res = a - b;
        cf = a >= b;
        vf = ((a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (Op == 3) {
        res = b - a;
        cf = b >= a;
        vf = ((b ^ a) & (b ^ res)) >> 31;
    } else if constexpr (Op == 4 || Op == 11) {
        res = a + b;
        cf = res < a;
        vf = (~(a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (Op == 5) {
        uint64_t sum = uint64_t(a) + b + (c.carry() ? 1 : 0);
        res = uint32_t(sum);
        cf = sum >> 32;
        vf = (~(a ^ b) & (a ^ res)) >> 31;
    } else if constexpr (Op == 6) {
        uint64_t borrow = c.carry() ? 0 : 1;
        res = a - b - uint32_t(borrow);
        cf = uint64_t(a) >= uint64_t(b) + borrow;
        vf = ((a ^ b) & (a ^ res)) >> 31;
    } else {
        uint64_t borrow = c.carry() ? 0 : 1;
        res = b - a - uint32_t(borrow);
        cf = uint64_t(b) >= uint64_t(a) + borrow;
        vf = ((b ^ a) & (b ^ res)) >> 31;
    }
    if constexpr (!is_test(Op))
        c.r[d.rd] = res;
    if constexpr (S) {
        if constexpr (is_logical(Op))
            c.set_nz(res);
        else
            c.set_nzcv(res, cf, vf);
    }
    return next(c, d);
}

template <unsigned Op, bool S>
const Decoded *dp_imm(Core &c, const Decoded &d)
{
    return dp_apply<Op, S>(c, d, c.r[d.rn], d.imm);
}

// The same with pc as the first operand (ADR and its relatives).
template <unsigned Op, bool S>
const Decoded *dp_imm_pc(Core &c, const Decoded &d)
{
    return dp_apply<Op, S>(c, d, c.pc_of(d) + 8, d.imm);
}

template <unsigned Op, bool S>
const Decoded *dp_reg(Core &c, const Decoded &d)
{
    return dp_apply<Op, S>(c, d, c.r[d.rn], c.r[d.rm]);
}

// Register shifted by a constant 1-31 (LSL, LSR, ASR, ROR), no flags.
template <unsigned Op, unsigned Type>
const Decoded *dp_shifted(Core &c, const Decoded &d)
{
    uint32_t m = c.r[d.rm], amt = d.imm, b;
    if constexpr (Type == 0)
        b = m << amt;
    else if constexpr (Type == 1)
        b = m >> amt;
    else if constexpr (Type == 2)
        b = uint32_t(int32_t(m) >> amt);
    else
        b = ror32(m, amt);
    return dp_apply<Op, false>(c, d, c.r[d.rn], b);
}

// The model's data cache holds the memory, and the line used last is not
// the one: the access goes to the cache without a TLB look-up.  Out of
// line, so that the fast paths need no frame.
template <bool L, bool B, bool P, bool W>
[[gnu::noinline]] const Decoded *ldst_cached(Core &c, const Decoded &d, uint32_t moved, uint32_t addr, uint32_t idx)
{
    uint32_t pa = c.fast_[idx].pa | (addr & 0x3ff);
    if constexpr (L) {
        uint32_t v;
        c.cached_read_line(c.mva(addr), pa, B ? 1 : 4, v);
        if (!P || W)
            c.r[d.rn] = moved;
        c.r[d.rd] = v;
    } else {
        c.cached_write_line(c.mva(addr), pa, B ? 1 : 4, c.r[d.rd], c.fast_[idx].wb);
        if (!P || W)
            c.r[d.rn] = moved;
    }
    return next(c, d);
}

// LDR/STR/LDRB/STRB with an immediate or a register offset: the access
// done here when it has a fast tag (aligned, plain RAM or the model's data
// cache, allowed).  M: the cache model is on, and memory it holds is
// looked for first.
template <bool M, bool L, bool B, bool P, bool W>
[[gnu::always_inline]] inline const Decoded *ldst_fast(Core &c, const Decoded &d, uint32_t base, uint32_t moved)
{
    uint32_t addr = P ? moved : base;
    if (!B && (addr & 3)) [[unlikely]]
        return slow(c, d);
    uint32_t idx = (addr >> 10) & (TLB_SIZE - 1);
    if (M && c.fast_hit(L ? c.crtag_ : c.cwtag_, addr, idx)) {
        uint32_t m = c.mva(addr);
        if ((m & LINE_MASK) == c.dmemo_tag_ && (L || c.fast_[idx].wb)) [[likely]] {
            uint8_t *p = c.dmemo_->data + (m & (LINE - 1));
            if constexpr (L) {
                uint32_t v = B ? *p : ld32(p);
                if (!P || W)
                    c.r[d.rn] = moved;
                c.r[d.rd] = v;
            } else {
                if constexpr (B)
                    *p = uint8_t(c.r[d.rd]);
                else
                    st32(p, c.r[d.rd]);
                c.dmemo_->dirty = true;
                if (!P || W)
                    c.r[d.rn] = moved;
            }
            return next(c, d);
        }
        return ldst_cached<L, B, P, W>(c, d, moved, addr, idx);
    }
    if (c.fast_hit(L ? c.rtag_ : c.wtag_, addr, idx)) [[likely]] {
        uint8_t *p = c.fast_[idx].host + (addr & 0x3ff);
        if constexpr (L) {
            uint32_t v = B ? *p : ld32(p);
            if (!P || W)
                c.r[d.rn] = moved;
            c.r[d.rd] = v;
        } else {
            if constexpr (B)
                *p = uint8_t(c.r[d.rd]);
            else
                st32(p, c.r[d.rd]);
            if (!P || W)
                c.r[d.rn] = moved;
        }
        return next(c, d);
    }
    if (!M && c.fast_hit(L ? c.crtag_ : c.cwtag_, addr, idx))
        return ldst_cached<L, B, P, W>(c, d, moved, addr, idx);
    return slow(c, d);
}

// Immediate offset (imm holds it signed); not the user-permission forms,
// not a load to pc, no pc operand.
template <bool M, bool L, bool B, bool P, bool W>
const Decoded *ldst_imm(Core &c, const Decoded &d)
{
    uint32_t base = c.r[d.rn];
    return ldst_fast<M, L, B, P, W>(c, d, base, base + d.imm);
}

// A load from a literal pool: pc-relative, offset addressing.
template <bool M, bool B>
const Decoded *ldst_literal(Core &c, const Decoded &d)
{
    uint32_t base = c.pc_of(d) + 8;
    return ldst_fast<M, true, B, true, false>(c, d, base, base + d.imm);
}

// Register offset shifted by a constant (LSL 0-31; LSR, ASR, ROR 1-31),
// offset addressing only.
template <bool M, bool L, bool B, bool U, unsigned Type>
const Decoded *ldst_reg(Core &c, const Decoded &d)
{
    uint32_t base = c.r[d.rn], m = c.r[d.rm], off;
    if constexpr (Type == 0)
        off = m << d.imm;
    else if constexpr (Type == 1)
        off = m >> d.imm;
    else if constexpr (Type == 2)
        off = uint32_t(int32_t(m) >> d.imm);
    else
        off = ror32(m, d.imm);
    return ldst_fast<M, L, B, true, false>(c, d, base, U ? base + off : base - off);
}

// A branch to the window goes on there in the same run, a few times a run
// (so that the host stack stays bounded where a handler does not end in a
// tail call).
template <bool Link>
const Decoded *branch_d(Core &c, const Decoded &d)
{
    uint32_t pc = c.pc_of(d), target = pc + 8 + d.imm;
    if constexpr (Link)
        c.r[14] = pc + 4;
    c.next_pc_ = target;
    if (!c.run_jumps_)
        return &d;
    uint32_t off = target - c.win_vbase_;
    uint64_t done = c.win_cyc0_ + uint32_t(&d - c.win_d0_) + 1;
    if (off < 4 * c.win_words_) {
        if (!c.run_free_ && done >= c.win_limit_)
            return &d;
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
    if (c.win_words_ == 256)
        return &d;
    const Decoded *n = c.run_into_line(target, done);
    if (!n)
        return &d;
    c.run_jumps_--;
    return n->fn(c, *n);
}

// LDM/STM without the S bit and without pc, its register list in imm and
// its length in rm: a block inside one granule with a fast tag goes
// straight to memory, or word by word to the model's data cache without a
// look-up per word (M: looked for first); anything else is the table
// handler's.
template <bool M, uint32_t K>
const Decoded *block_d(Core &c, const Decoded &d)
{
    constexpr bool P = (K >> 8) & 1, U = (K >> 7) & 1, W = (K >> 5) & 1, L = (K >> 4) & 1;
    uint32_t list = d.imm;
    unsigned n = d.rn, count = d.rm;
    uint32_t base = c.r[n];
    uint32_t start = U ? (P ? base + 4 : base) : (P ? base - 4 * count : base - 4 * count + 4);
    uint32_t newbase = U ? base + 4 * count : base - 4 * count;
    uint32_t idx = (start >> 10) & (TLB_SIZE - 1);
    bool one_granule = !(start & 3) && ((start ^ (start + 4 * count - 4)) & GRANULE_MASK) == 0;
    if (!one_granule) [[unlikely]]
        return slow(c, d);
    auto cached = [&] {
        uint32_t mva = c.mva(start), pa = c.fast_[idx].pa | (start & 0x3ff);
        if constexpr (L) {
            uint32_t vals[16];
            for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4)
                c.cached_read(mva, pa, 4, vals[__builtin_ctz(m)]);
            if (W)
                c.r[n] = newbase;
            for (uint32_t m = list; m; m &= m - 1)
                c.r[__builtin_ctz(m)] = vals[__builtin_ctz(m)];
        } else {
            bool wb = c.fast_[idx].wb;
            for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4)
                c.cached_write(mva, pa, 4, c.r[__builtin_ctz(m)], wb);
            if (W)
                c.r[n] = newbase;
        }
        return next(c, d);
    };
    if (M && c.fast_hit(L ? c.crtag_ : c.cwtag_, start, idx))
        return cached();
    if (c.fast_hit(L ? c.rtag_ : c.wtag_, start, idx)) [[likely]] {
        uint8_t *p = c.fast_[idx].host + (start & 0x3ff);
        if constexpr (L) {
            // A loaded base wins over the write-back.
            if (W)
                c.r[n] = newbase;
            for (uint32_t m = list; m; m &= m - 1) {
                c.r[__builtin_ctz(m)] = ld32(p);
                p += 4;
            }
        } else {
            for (uint32_t m = list; m; m &= m - 1) {
                st32(p, c.r[__builtin_ctz(m)]);
                p += 4;
            }
            if (W)
                c.r[n] = newbase;
        }
        return next(c, d);
    }
    if (!M && c.fast_hit(L ? c.crtag_ : c.cwtag_, start, idx))
        return cached();
    return slow(c, d);
}

// LDMIA sp!, {..., pc} and its like, the return of a function: the block
// loaded as above, then the branch.
template <bool M, uint32_t K>
const Decoded *block_pc_d(Core &c, const Decoded &d)
{
    constexpr bool P = (K >> 8) & 1, U = (K >> 7) & 1, W = (K >> 5) & 1;
    uint32_t list = d.imm;
    unsigned n = d.rn, count = d.rm;
    uint32_t base = c.r[n];
    uint32_t start = U ? (P ? base + 4 : base) : (P ? base - 4 * count : base - 4 * count + 4);
    uint32_t newbase = U ? base + 4 * count : base - 4 * count;
    uint32_t idx = (start >> 10) & (TLB_SIZE - 1);
    bool one_granule = !(start & 3) && ((start ^ (start + 4 * count - 4)) & GRANULE_MASK) == 0;
    if (!one_granule) [[unlikely]]
        return slow(c, d);
    uint32_t target;
    if (M && c.fast_hit(c.crtag_, start, idx)) {
        uint32_t vals[16];
        uint32_t mva = c.mva(start), pa = c.fast_[idx].pa | (start & 0x3ff);
        for (uint32_t m = list; m; m &= m - 1, mva += 4, pa += 4)
            c.cached_read(mva, pa, 4, vals[__builtin_ctz(m)]);
        if (W)
            c.r[n] = newbase;
        for (uint32_t m = list & 0x7fff; m; m &= m - 1)
            c.r[__builtin_ctz(m)] = vals[__builtin_ctz(m)];
        target = vals[15];
    } else if (c.fast_hit(c.rtag_, start, idx)) {
        const uint8_t *p = c.fast_[idx].host + (start & 0x3ff);
        if (W)
            c.r[n] = newbase;
        for (uint32_t m = list & 0x7fff; m; m &= m - 1) {
            c.r[__builtin_ctz(m)] = ld32(p);
            p += 4;
        }
        target = ld32(p);
    } else {
        return slow(c, d);
    }
    c.branch_interwork(target);
    return &d;
}

// MOV pc, rm: no interworking on ARMv5.
const Decoded *mov_pc_d(Core &c, const Decoded &d)
{
    c.next_pc_ = c.r[d.rm] & ~3u;
    return &d;
}

const Decoded *bx_d(Core &c, const Decoded &d)
{
    c.branch_interwork(c.r[d.rm]);
    return &d;
}

template <size_t... Op>
DecodedFn pick_dp(unsigned op, bool imm, bool s, std::index_sequence<Op...>)
{
    static constexpr DecodedFn imms[2][16] = {{&dp_imm<Op, false>...}, {&dp_imm<Op, true>...}};
    static constexpr DecodedFn regs[2][16] = {{&dp_reg<Op, false>...}, {&dp_reg<Op, true>...}};
    return imm ? imms[s][op] : regs[s][op];
}

template <size_t... Op>
DecodedFn pick_dp_pc(unsigned op, bool s, std::index_sequence<Op...>)
{
    static constexpr DecodedFn fns[2][16] = {{&dp_imm_pc<Op, false>...}, {&dp_imm_pc<Op, true>...}};
    return fns[s][op];
}

template <size_t... Op>
DecodedFn pick_shifted(unsigned op, unsigned type, std::index_sequence<Op...>)
{
    static constexpr DecodedFn fns[4][16] = {
        {&dp_shifted<Op, 0>...}, {&dp_shifted<Op, 1>...}, {&dp_shifted<Op, 2>...}, {&dp_shifted<Op, 3>...}};
    return fns[type][op];
}

template <size_t... K>
DecodedFn pick_ldst_imm(bool model, unsigned k, std::index_sequence<K...>)
{
    static constexpr DecodedFn fns[2][16] = {{&ldst_imm<false, bool(K & 8), bool(K & 4), bool(K & 2), bool(K & 1)>...},
                                             {&ldst_imm<true, bool(K & 8), bool(K & 4), bool(K & 2), bool(K & 1)>...}};
    return fns[model][k];
}

// By the model, then L, B, U and the shift type.
template <size_t... K>
DecodedFn pick_ldst_reg(bool model, unsigned k, std::index_sequence<K...>)
{
    static constexpr DecodedFn fns[2][32] = {
        {&ldst_reg<false, bool(K & 16), bool(K & 8), bool(K & 4), unsigned(K & 3)>...},
        {&ldst_reg<true, bool(K & 16), bool(K & 8), bool(K & 4), unsigned(K & 3)>...}};
    return fns[model][k];
}

// P, U, W and L of a block transfer (bits 24, 23, 21, 20).
template <size_t... K>
DecodedFn pick_block(bool model, unsigned k, std::index_sequence<K...>)
{
    static constexpr DecodedFn fns[2][16] = {
        {&block_d<false, uint32_t(((K & 8) << 5) | ((K & 4) << 5) | ((K & 2) << 4) | ((K & 1) << 4))>...},
        {&block_d<true, uint32_t(((K & 8) << 5) | ((K & 4) << 5) | ((K & 2) << 4) | ((K & 1) << 4))>...}};
    return fns[model][k];
}

// The same for loads of pc, by P, U and W.
template <size_t... K>
DecodedFn pick_block_pc(bool model, unsigned k, std::index_sequence<K...>)
{
    static constexpr DecodedFn fns[2][8] = {
        {&block_pc_d<false, uint32_t(((K & 4) << 6) | ((K & 2) << 6) | ((K & 1) << 5) | 0x10)>...},
        {&block_pc_d<true, uint32_t(((K & 4) << 6) | ((K & 2) << 6) | ((K & 1) << 5) | 0x10)>...}};
    return fns[model][k];
}

} // namespace

const Decoded Core::undecoded = {&Core::decode_here, &Core::decode_here, 0, 0, 0, 0, 0, 14, 0};

// The slot after a line's last: the run goes on into the next line.
const Decoded *Core::line_end(Core &c, const Decoded &d)
{
    if (const Decoded *n = c.run_into_line(c.win_vbase_ + LINE, c.win_cyc0_ + LINE / 4))
        return n->fn(c, *n);
    c.run_stop_ = &d;
    return &d;
}

// The word the core fetches at the slot, decoded into it and run.
const Decoded *Core::decode_here(Core &c, const Decoded &d)
{
    uint32_t pc = c.pc_of(d);
    uint32_t insn = ld32(reinterpret_cast<const uint8_t *>(c.ifetch_bias_ + pc));
    Decoded &slot = const_cast<Decoded &>(d);
    slot = decode_arm(insn, c.cmodel_);
    if (!c.hooked_.empty() && c.hooked_.count(pc))
        slot.fn = &hooked_slot;
    if (c.win_words_ == 256) {
        c.code_decoded(c.win_pa_ | (pc & 0x3ff));
        if (c.check_sync_)
            c.check_fetch(pc, c.win_pa_ | (pc & 0x3ff));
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

Decoded Core::decode_arm(uint32_t insn, bool model)
{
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
    bool dp_space = !is_test(op) || s; // tests without S are MRS/MSR space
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
        } else if (!(!p && w) && d.rd != 15) { // not the user-permission forms, no pc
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

} // namespace sim::cpu

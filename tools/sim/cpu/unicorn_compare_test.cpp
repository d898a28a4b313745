// The core checked against Unicorn (ARM926 model), one instruction at a time,
// on seeded streams of generated user-mode ARM and Thumb instructions, and
// on runs of several instructions (with state switches and interrupts
// between them).  After each step the registers, the flags and the data
// area must agree.  Forms the architecture leaves UNPREDICTABLE are never
// generated.  With OVRIN_SIM_SOAK=SECONDS in the environment, a soak test
// runs every stream with fresh random seeds for that long (not part of
// make test); OVRIN_SIM_SEED=N repeats the seed a failure named.
#include "unicorn_differ.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace simtest {
namespace {

// ---------------------------------------------------------------------------
// ARM generators.

Case arm_data_processing(Differ &d)
{
    Case c;
    uint32_t op = d.bits(4), s = d.bits(1);
    if (op >= 8 && op <= 11)
        s = 1; // without S these are other instructions
    unsigned rd = d.reg_except({}), rn = d.rng() % 16;
    if (op >= 8 && op <= 11)
        rd = 0; // should-be-zero fields
    if (op == 13 || op == 15)
        rn = 0;
    uint32_t insn = d.cond() | (op << 21) | (s << 20) | (rn << 16) | (rd << 12);
    switch (d.rng() % 3) {
    case 0:
        insn |= (1u << 25) | (d.bits(4) << 8) | d.bits(8);
        break;
    case 1:
        insn |= (d.bits(5) << 7) | (d.bits(2) << 5) | (d.rng() % 16);
        break;
    default: {
        rn = d.reg_except({});
        unsigned rm = d.reg_except({}), rs = d.reg_except({});
        if (op != 13 && op != 15)
            insn = (insn & ~(15u << 16)) | (rn << 16);
        insn = insn | (rs << 8) | (d.bits(2) << 5) | 0x10 | rm;
        static const uint32_t amounts[] = {0, 1, 31, 32, 33, 255, 256, 0x1f, 0x20, 0x81};
        uint32_t amt = d.rng() % 2 ? amounts[d.rng() % std::size(amounts)] : d.rng();
        c.regs.push_back({rs, amt});
        if (rs != rm)
            c.regs.push_back({rm, d.value()});
        break;
    }
    }
    if (d.rng() % 2)
        c.regs.push_back({rn == 15 ? 0u : rn, d.value()});
    c.insn = insn;
    return c;
}

Case arm_multiply(Differ &d)
{
    Case c;
    uint32_t s = d.bits(1);
    if (d.rng() % 2) { // MUL/MLA
        unsigned rd = d.reg_except({}), rm = d.reg_except({rd}), rs = d.reg_except({}), rn = d.reg_except({});
        uint32_t acc = d.bits(1);
        c.insn = d.cond() | (acc << 21) | (s << 20) | (rd << 16) | (acc ? rn << 12 : 0) | (rs << 8) | 0x90 | rm;
    } else { // UMULL/UMLAL/SMULL/SMLAL
        unsigned hi = d.reg_except({}), lo = d.reg_except({hi}), rm = d.reg_except({hi, lo}), rs = d.reg_except({});
        c.insn = d.cond() | 0x00800090 | (d.bits(2) << 21) | (s << 20) | (hi << 16) | (lo << 12) | (rs << 8) | rm;
    }
    for (unsigned i = 0; i < 3; i++)
        c.regs.push_back({d.reg_except({}), d.value()});
    return c;
}

Case arm_load_store(Differ &d)
{
    Case c;
    uint32_t p = d.bits(1), u = d.bits(1), b = d.bits(1), w = d.bits(1), l = d.bits(1);
    unsigned rn = d.reg_except({}), rd = d.reg_except({rn});
    if (!(p && !w) && rd == rn)
        rd = (rn + 1) % 15;
    uint32_t insn =
        d.cond() | 0x04000000 | (p << 24) | (u << 23) | (b << 22) | (w << 21) | (l << 20) | (rn << 16) | (rd << 12);
    // Unicorn does not rotate unaligned word loads as ARMv5 does (a
    // hand-written test covers that), so words stay aligned here.
    bool aligned_only = !b || d.rng() % 4 != 0;
    if (d.rng() % 2) {
        uint32_t off = d.bits(10);
        if (aligned_only && !b)
            off &= ~3u;
        insn |= off;
    } else {
        unsigned rm = d.reg_except({rn, rd});
        unsigned type = d.rng() % 3, amt = type == 0 ? d.bits(3) : 1 + d.bits(2);
        insn |= (1u << 25) | (amt << 7) | (type << 5) | rm;
        uint32_t off = d.bits(9);
        if (aligned_only && !b)
            off &= ~0x7fu;
        if (type == 0)
            off >>= amt; // the shifted offset stays inside the data area
        c.regs.push_back({rm, off});
    }
    uint32_t base = MID + (d.bits(6) << 2) - 0x80;
    if (!aligned_only)
        base += d.bits(2);
    c.regs.insert(c.regs.begin(), {rn, base});
    c.insn = insn;
    return c;
}

Case arm_load_store_extra(Differ &d)
{
    Case c;
    uint32_t p = d.bits(1), u = d.bits(1), i = d.bits(1), l = d.bits(1), sh = 1 + d.rng() % 3;
    uint32_t w = p ? d.bits(1) : 0;
    unsigned rn = d.reg_except({});
    unsigned rd;
    bool dual = !l && sh >= 2;
    if (dual)
        rd = 2 * (d.rng() % 7);
    else
        rd = d.reg_except({rn});
    if (dual && (rn == rd || rn == rd + 1))
        rn = (rd + 2) % 14;
    uint32_t insn = d.cond() | (p << 24) | (u << 23) | (i << 22) | (w << 21) | (l << 20) | (rn << 16) | (rd << 12) |
                    (sh << 5) | 0x90;
    uint32_t align = dual ? 8 : sh == 2 && l ? 1 : 2;
    if (i) {
        uint32_t off = d.bits(8) & ~(align - 1);
        insn |= ((off & 0xf0) << 4) | (off & 15);
    } else {
        unsigned rm = d.reg_except({rn, rd, dual ? rd + 1 : rd});
        insn |= rm;
        c.regs.push_back({rm, d.bits(8) & ~(align - 1)});
    }
    c.regs.insert(c.regs.begin(), {rn, MID + (d.bits(6) << 3) - 0x100});
    c.insn = insn;
    return c;
}

Case arm_block(Differ &d)
{
    Case c;
    uint32_t p = d.bits(1), u = d.bits(1), w = d.bits(1), l = d.bits(1);
    unsigned rn = d.reg_except({});
    uint32_t list = d.bits(15);
    if (w || l)
        list &= ~(1u << rn);
    if (!list)
        list = 1u << ((rn + 1) % 15);
    c.insn = d.cond() | 0x08000000 | (p << 24) | (u << 23) | (w << 21) | (l << 20) | (rn << 16) | list;
    c.regs.push_back({rn, MID + (d.bits(6) << 2) - 0x80});
    return c;
}

Case arm_dsp(Differ &d)
{
    Case c;
    unsigned a = d.reg_except({}), b = d.reg_except({}), e = d.reg_except({}), f = d.reg_except({});
    switch (d.rng() % 4) {
    case 0:
        c.insn = d.cond() | 0x01000050 | (d.bits(2) << 21) | (a << 16) | (b << 12) | e;
        break;
    case 1: { // SMLAxy, SMLAWy/SMULWy, SMULxy (SMLALxy below)
        static const uint32_t ops[] = {0, 1, 3};
        uint32_t op = ops[d.rng() % 3], xy = d.bits(2);
        bool acc = op == 0 || (op == 1 && !(xy & 1));
        c.insn = d.cond() | 0x01000080 | (op << 21) | (a << 16) | (acc ? b << 12 : 0) | (e << 8) | (xy << 5) | f;
        break;
    }
    case 2:
        c.insn = d.cond() | 0x016f0f10 | (b << 12) | e;
        break; // CLZ
    default: { // SMLALxy with distinct RdHi/RdLo
        if (a == b)
            b = (a + 1) % 15;
        c.insn = d.cond() | 0x01400080 | (a << 16) | (b << 12) | (e << 8) | (d.bits(2) << 5) | f;
        break;
    }
    }
    for (unsigned i = 0; i < 3; i++)
        c.regs.push_back({d.reg_except({}), d.value()});
    return c;
}

Case arm_swap(Differ &d)
{
    Case c;
    unsigned rn = d.reg_except({}), rd = d.reg_except({rn}), rm = d.reg_except({rn});
    uint32_t b = d.bits(1);
    c.insn = d.cond() | 0x01000090 | (b << 22) | (rn << 16) | (rd << 12) | rm;
    c.regs.push_back({rn, MID + (d.bits(8) << 2) + (b ? d.bits(2) : 0)});
    return c;
}

Case arm_branch_status(Differ &d)
{
    Case c;
    switch (d.rng() % 4) {
    case 0:
        c.insn = d.cond() | 0x0a000000 | (d.bits(1) << 24) | (d.bits(8) - 0x80) % 0x1000000;
        break;
    case 1:
        c.insn = d.cond() | 0x010f0000 | (d.reg_except({}) << 12);
        break; // MRS cpsr
    case 2:
        c.insn = d.cond() | 0x0128f000 | d.reg_except({});
        break; // MSR cpsr_f, reg
    default:
        c.insn = d.cond() | 0x0328f000 | (d.bits(4) << 8) | d.bits(8);
        break; // MSR cpsr_f, #imm
    }
    return c;
}

// ---------------------------------------------------------------------------
// Thumb generators.

Case thumb_alu(Differ &d)
{
    Case c;
    uint32_t insn;
    switch (d.rng() % 8) {
    case 5:
        insn = 0x4800 | d.bits(3) << 8 | d.bits(8);
        break; // ldr rd, [pc, #imm]
    case 6:
        insn = 0xa000 | d.bits(1) << 11 | d.bits(3) << 8 | d.bits(8);
        break; // add rd, pc/sp, #imm
    case 7:
        insn = 0xb000 | d.bits(1) << 7 | d.bits(7);
        break; // add/sub sp, #imm
    case 0:
        insn = (d.rng() % 3) << 11 | d.bits(5) << 6 | d.bits(3) << 3 | d.bits(3);
        break;
    case 1:
        insn = 0x1800 | d.bits(2) << 9 | d.bits(3) << 6 | d.bits(3) << 3 | d.bits(3);
        break;
    case 2:
        insn = 0x2000 | d.bits(2) << 11 | d.bits(3) << 8 | d.bits(8);
        break;
    case 3:
        insn = 0x4000 | d.bits(4) << 6 | d.bits(3) << 3 | d.bits(3);
        break;
    default: { // hi-register ADD/CMP/MOV, destination not pc
        unsigned op = d.rng() % 3, rd = d.reg_except({}), rm = d.reg_except({}, 16);
        if (op == 1 && rd < 8 && rm < 8)
            rm += 8;
        if (op != 1 && rd < 8 && rm < 8)
            rd += 8 * (rd + 8 < 15);
        if (rd < 8 && rm < 8)
            rm = 8;
        insn = 0x4400 | op << 8 | (rd & 8) << 4 | rm << 3 | (rd & 7);
        break;
    }
    }
    static const uint32_t amounts[] = {0, 1, 31, 32, 33, 255, 256};
    c.regs.push_back({d.bits(3), d.rng() % 2 ? amounts[d.rng() % std::size(amounts)] : d.value()});
    c.regs.push_back({d.bits(3), d.value()});
    c.insn = insn;
    return c;
}

Case thumb_memory(Differ &d)
{
    Case c;
    uint32_t insn;
    unsigned rb = d.bits(3), rd = d.bits(3), ro = d.bits(3);
    switch (d.rng() % 6) {
    case 0: // register offset
        while (ro == rb)
            ro = d.bits(3);
        insn = 0x5000 | d.bits(3) << 9 | ro << 6 | rb << 3 | rd;
        c.regs.push_back({ro, d.bits(6) & ~3u});
        break;
    case 1:
        insn = 0x6000 | d.bits(2) << 11 | d.bits(5) << 6 | rb << 3 | rd;
        break;
    case 2:
        insn = 0x8000 | d.bits(1) << 11 | d.bits(5) << 6 | rb << 3 | rd;
        break;
    case 3:
        insn = 0x9000 | d.bits(1) << 11 | rd << 8 | d.bits(8);
        c.regs.push_back({13, MID - 0x400 + (d.bits(6) << 2)});
        break;
    case 4: { // PUSH/POP (POP without pc: the target would be random)
        uint32_t list = d.bits(8);
        if (!list)
            list = 1;
        bool pop = d.bits(1);
        insn = 0xb400 | pop << 11 | (pop ? 0 : d.bits(1) << 8) | list;
        c.regs.push_back({13, MID + (d.bits(6) << 2)});
        break;
    }
    default: { // LDMIA/STMIA, base not in the list
        uint32_t list = d.bits(8) & ~(1u << rb);
        if (!list)
            list = 1u << ((rb + 1) & 7);
        insn = 0xc000 | d.bits(1) << 11 | rb << 8 | list;
        break;
    }
    }
    c.regs.insert(c.regs.begin(), {rb, MID + (d.bits(6) << 2)});
    c.insn = insn;
    return c;
}

Case thumb_branch(Differ &d)
{
    Case c;
    // BL/BLX halves are left to hand-written tests: Unicorn runs them as a pair.
    switch (d.rng() % 3) {
    case 0:
        c.insn = 0xd000 | (d.rng() % 14) << 8 | d.bits(8);
        break;
    case 1:
        c.insn = 0xe000 | d.bits(11);
        break;
    default: { // BX/BLX register, to ARM or Thumb
        unsigned rm = d.reg_except({});
        c.insn = 0x4700 | d.bits(1) << 7 | rm << 3;
        c.regs.push_back({rm, CODE + (d.bits(8) << 2) + d.bits(1)});
        break;
    }
    }
    return c;
}

// Loads into pc: LDR and LDM interwork on ARMv5T.  The loaded target is
// planted so that both land somewhere mapped.
Case arm_load_pc(Differ &d)
{
    Case c;
    unsigned rn = d.reg_except({});
    uint32_t base = MID + (d.bits(6) << 2);
    uint32_t target = CODE + (d.bits(9) << 2) + (d.bits(1) ? 1 : 0);
    if (d.rng() % 2) {
        uint32_t off = d.bits(6) << 2;
        c.insn = d.cond() | 0x0590f000 | (rn << 16) | off; // ldr pc, [rn, #off]
        c.words.push_back({base + off, target});
    } else {
        uint32_t list = (d.bits(15) & ~(1u << rn)) | 0x8000;
        c.insn = d.cond() | 0x08900000 | (d.bits(1) << 21) | (rn << 16) | list; // ldmia rn{!}, {..., pc}
        c.words.push_back({base + 4 * (std::popcount(list) - 1), target});
    }
    c.regs.push_back({rn, base});
    c.uc_until = target & ~1u;
    return c;
}

// Privileged ARM code: mode changes, banked registers, SPSR transfers,
// user-bank block transfers and exception returns.
const uint32_t priv_modes[] = {0x11, 0x12, 0x13, 0x17, 0x1b, 0x1f};

uint32_t random_psr(Differ &d)
{
    return (d.bits(5) << 27) | (d.bits(2) << 6) | priv_modes[d.rng() % 6];
}

Case arm_privileged(Differ &d)
{
    Case c;
    bool sys = (d.cpu->cpsr() & 0x1f) == 0x1f;
    unsigned choice = d.rng() % 8;
    if (sys && choice >= 3 && choice != 4)
        choice = 2; // no SPSR, no separate user bank
    switch (choice) {
    case 0:
    case 1:
        c.insn = 0xe321f000 | (d.bits(2) << 6) | priv_modes[d.rng() % 6]; // msr cpsr_c, #mode
        break;
    case 2:
        c.insn = 0xe3a00000 | ((8 + d.rng() % 7) << 12) | d.bits(8); // mov r8-r14, #imm
        break;
    case 3: {
        unsigned rm = d.reg_except({});
        c.insn = 0xe16ff000 | rm; // msr spsr_fsxc, rm
        c.regs.push_back({rm, random_psr(d)});
        break;
    }
    case 4:
        c.insn = 0xe10f0000 | (sys ? 0 : d.bits(1) << 22) | (d.reg_except({}) << 12); // mrs
        break;
    case 5:
    case 6: {
        unsigned rn = d.reg_except({});
        uint32_t list = d.bits(15);
        if (!list)
            list = 1u << 14;
        // User-bank STM/LDM in every addressing mode.
        c.insn = (choice == 5 ? 0xe8400000 : 0xe8500000) | (d.bits(1) << 24) | (d.bits(1) << 23) | (rn << 16) | list;
        c.regs.push_back({rn, MID + (d.bits(6) << 2) - 0x40});
        break;
    }
    default: {
        bool sub = d.bits(1);
        uint32_t target = CODE + (d.bits(8) << 2);
        c.insn = sub ? 0xe25ef004 : 0xe1b0f00e; // subs pc, lr, #4 / movs pc, lr
        c.regs.push_back({14, sub ? target + 4 : target});
        break;
    }
    }
    return c;
}

// pc as a destination and as an operand: data processing that writes pc (a
// branch to an aligned target), pc read through a register-specified shift
// (one word further on), and stores of pc.
Case arm_pc_operands(Differ &d)
{
    Case c;
    switch (d.rng() % 4) {
    case 0: { // add/sub/mov/orr pc, ... without S
        static const uint32_t ops[] = {4, 2, 13, 12};
        uint32_t op = ops[d.rng() % 4];
        unsigned rn = d.reg_except({}), rm = d.reg_except({rn});
        uint32_t target = CODE + (d.bits(9) << 2);
        if (op == 13) {
            c.insn = d.cond() | 0x01a0f000 | rm;
            c.regs.push_back({rm, target});
        } else if (op == 12) {
            c.insn = d.cond() | 0x0380f000 | (rn << 16) | (target & 0xfc);
            c.regs.push_back({rn, target & ~0xfcu});
        } else {
            uint32_t off = d.bits(8) << 2;
            c.insn = d.cond() | (op << 21) | 0x0200f000 | (rn << 16) | (0xf << 8) | (off >> 2); // imm ror 30
            c.regs.push_back({rn, op == 4 ? target - off : target + off});
        }
        break;
    }
    case 1: { // pc as Rn or Rm of a register-shifted operand
        // The ARM9 pipeline reads pc one word further on here (pc + 12);
        // Unicorn reads pc + 8, so it runs the instruction with a register
        // holding pc + 12 instead.
        unsigned rd = d.reg_except({}), rs = d.reg_except({}), other = d.reg_except({}),
                 stand_in = d.reg_except({rd, rs, other});
        uint32_t op = d.bits(4);
        if (op >= 8 && op <= 11)
            op = 4;
        bool pc_is_rm = d.bits(1);
        if (op == 13 || op == 15)
            pc_is_rm = true;
        unsigned rn = pc_is_rm ? other : 15, rm = pc_is_rm ? 15 : other;
        if (op == 13 || op == 15)
            rn = 0;
        c.insn = d.cond() | (op << 21) | (d.bits(1) << 20) | (rn << 16) | (rd << 12) | (rs << 8) | (d.bits(2) << 5) |
                 0x10 | rm;
        uint32_t uc = pc_is_rm ? (c.insn & ~15u) | stand_in : (c.insn & ~(15u << 16)) | (stand_in << 16);
        c.uc_code = {uint8_t(uc), uint8_t(uc >> 8), uint8_t(uc >> 16), uint8_t(uc >> 24)};
        c.regs.push_back({rs, d.bits(6)});
        c.regs.push_back({other, d.value()});
        c.regs.push_back({stand_in, d.next_pc(4) + 12});
        break;
    }
    case 2: { // str pc, [rn, #off]
        unsigned rn = d.reg_except({});
        c.insn = d.cond() | 0x0580f000 | (rn << 16) | (d.bits(6) << 2);
        c.regs.push_back({rn, MID + (d.bits(6) << 2)});
        break;
    }
    default: { // stmia rn, {..., pc}
        unsigned rn = d.reg_except({});
        c.insn = d.cond() | 0x08808000 | (rn << 16) | (d.bits(14) & ~(1u << rn));
        c.regs.push_back({rn, MID + (d.bits(6) << 2)});
        break;
    }
    }
    return c;
}

// Loads at unaligned addresses: bytes, and words, which ARMv5 reads aligned
// and rotates (Unicorn does not: it gets the aligned load and the rotation
// as two instructions, reading the address through a stand-in register).
Case arm_unaligned_loads(Differ &d)
{
    Case c;
    unsigned rn = d.reg_except({}), rd = d.reg_except({rn}), stand_in = d.reg_except({rn, rd});
    bool byte = d.bits(1);
    uint32_t off = d.bits(6), base = MID + d.bits(8), addr = base + off;
    c.insn = 0xe5900000 | (byte << 22) | (rn << 16) | (rd << 12) | off;
    c.regs.push_back({rn, base});
    if (!byte && (addr & 3)) {
        for (uint32_t w : {c.insn, 0xe1a00000u})
            for (int i = 0; i < 4; i++)
                c.code.push_back(uint8_t(w >> (8 * i)));
        c.steps = 2;
        uint32_t ld = 0xe5900000 | (stand_in << 16) | (rd << 12);              // ldr rd, [stand_in]
        uint32_t ror = 0xe1a00060 | (rd << 12) | ((8 * (addr & 3)) << 7) | rd; // mov rd, rd, ror #n
        for (uint32_t w : {ld, ror})
            for (int i = 0; i < 4; i++)
                c.uc_code.push_back(uint8_t(w >> (8 * i)));
        c.uc_steps = 2;
        c.regs.push_back({stand_in, addr & ~3u});
    }
    return c;
}

// Thumb BL and BLX as their two halves, to Thumb or ARM code.
Case thumb_bl_pair(Differ &d)
{
    Case c;
    bool blx = d.bits(1);
    int32_t off = int32_t(d.bits(9) << 1) - 0x200; // within the code page
    if (blx)
        off &= ~3;
    uint32_t v = uint32_t(off) >> 1;
    uint16_t hi = uint16_t(0xf000 | ((v >> 11) & 0x7ff)), lo = uint16_t((blx ? 0xe800 : 0xf800) | (v & 0x7ff));
    c.code = {uint8_t(hi), uint8_t(hi >> 8), uint8_t(lo), uint8_t(lo >> 8)};
    c.steps = 2;
    c.uc_steps = 1;
    return c;
}

// A run of ARM instructions, a switch to Thumb, Thumb instructions and a
// switch back: r0-r7 are worked on, r8 and r9 stay the bases of the loads
// and stores.
Case mixed_run(Differ &d)
{
    Case c;
    auto put32w = [&](uint32_t w) {
        for (int i = 0; i < 4; i++)
            c.code.push_back(uint8_t(w >> (8 * i)));
    };
    auto put16w = [&](uint32_t h) {
        c.code.push_back(uint8_t(h));
        c.code.push_back(uint8_t(h >> 8));
    };
    unsigned n = 0;
    for (unsigned k = 3 + d.rng() % 8; k--; n++) {
        if (d.bits(1)) {
            uint32_t op = d.bits(4), s = d.bits(1);
            if (op >= 8 && op <= 11)
                s = 1;
            uint32_t rn = op == 13 || op == 15 ? 0 : d.bits(3), rd = op >= 8 && op <= 11 ? 0 : d.bits(3);
            put32w(d.cond() | (op << 21) | (s << 20) | (rn << 16) | (rd << 12) | (d.bits(5) << 7) | (d.bits(2) << 5) |
                   d.bits(3));
        } else {
            bool byte = d.bits(1);
            put32w(0xe5800000 | (byte << 22) | (d.bits(1) << 20) | ((8 + d.bits(1)) << 16) | (d.bits(3) << 12) |
                   (byte ? d.bits(8) : d.bits(6) << 2));
        }
    }
    put32w(0xe28fc001); // add r12, pc, #1: the Thumb code after the bx
    put32w(0xe12fff1c); // bx r12
    n += 2;
    for (unsigned k = 2 + d.rng() % 6; k--; n++)
        put16w(0x4000 | d.bits(4) << 6 | d.bits(3) << 3 | d.bits(3));
    if (c.code.size() % 4) {
        put16w(0x46c0);
        n++;
    }               // mov r8, r8: bx pc must be word aligned
    put16w(0x4778); // bx pc: ARM at the next word
    put16w(0x46c0);
    n++;
    put32w(0xe0800001 | (d.bits(3) << 12)); // add rX, r0, r1
    n++;
    c.steps = n;
    c.regs = {{8, MID}, {9, MID + 0x100}};
    for (unsigned r = 0; r < 8; r++)
        c.regs.push_back({r, d.value()});
    return c;
}

// Data processing with an interrupt taken before some instructions: the
// handler at 0x18 returns at once (sub lr, lr, #4; movs pc, lr).
Case interrupted(Differ &d)
{
    if (d.rng() % 3)
        return arm_data_processing(d);
    Case c;
    c.irq = true;
    c.insn = 0xe1a00000; // the instruction interrupted (not reached in this step)
    c.words = {{IRQ_VECTOR, 0xe24ee004}, {IRQ_VECTOR + 4, 0xe1b0f00e}};
    c.steps = 2;
    return c;
}

struct Stream {
    const char *name;
    bool thumb;
    Case (*gen)(Differ &);
    unsigned steps;
    bool privileged = false;
};
void PrintTo(const Stream &s, std::ostream *os)
{
    *os << s.name;
}

const Stream streams[] = {
    {"ArmDataProcessing", false, arm_data_processing, 6000},
    {"ArmMultiply", false, arm_multiply, 2000},
    {"ArmLoadStore", false, arm_load_store, 3000},
    {"ArmLoadStoreExtra", false, arm_load_store_extra, 3000},
    {"ArmBlockTransfer", false, arm_block, 2000},
    {"ArmDsp", false, arm_dsp, 3000},
    {"ArmSwap", false, arm_swap, 1000},
    {"ArmBranchStatus", false, arm_branch_status, 1000},
    {"ArmLoadPc", false, arm_load_pc, 1000},
    {"ArmPrivileged", false, arm_privileged, 3000, true},
    {"ThumbAlu", true, thumb_alu, 4000},
    {"ThumbMemory", true, thumb_memory, 3000},
    {"ThumbBranch", true, thumb_branch, 1500},
    {"ArmPcOperands", false, arm_pc_operands, 2000},
    {"ArmUnalignedLoads", false, arm_unaligned_loads, 1000},
    {"ThumbBlPairs", true, thumb_bl_pair, 1000},
    {"MixedRuns", false, mixed_run, 600},
    {"Interrupted", false, interrupted, 2000},
};

// Runs a stream from a seed; a difference is a fatal failure.
void check_stream(const Stream &s, uint32_t seed)
{
    Differ d(seed, s.thumb);
    auto set_cpsr = [&](uint32_t v) {
        d.cpu->set_cpsr(v);
        uc_reg_write(d.uc, UC_ARM_REG_CPSR, &v);
    };
    if (s.privileged) {
        // Give every mode a valid SPSR and its own sp/lr first.
        for (uint32_t m : priv_modes) {
            set_cpsr(0xd0 | m);
            d.set_reg(13, d.rng());
            d.set_reg(14, d.rng());
            if (m != 0x1f) {
                ASSERT_EQ(d.step(Case{0xe16ff000, {{0, random_psr(d)}}, {}}), "");
            }
        }
    }
    for (unsigned i = 0; i < s.steps; i++) {
        if (s.privileged && (d.cpu->cpsr() & 0x1f) == 0x10) // an exception return to user: come back
            set_cpsr((d.cpu->cpsr() & ~0x1fu) | 0x13);
        if (d.thumb != s.thumb) { // an interworking branch left the state: go back
            uint32_t cpsr = (d.cpu->cpsr() & ~0x20u) | (s.thumb ? 0x20 : 0);
            d.cpu->set_cpsr(cpsr);
            uc_reg_write(d.uc, UC_ARM_REG_CPSR, &cpsr);
            d.thumb = s.thumb;
        }
        std::string diff = d.step(s.gen(d));
        ASSERT_EQ(diff, "") << s.name << " seed " << seed << " step " << i << "\n" << d.cpu->dump();
    }
}

class UnicornCompare : public ::testing::TestWithParam<Stream> {};

TEST_P(UnicornCompare, AgreesStepByStep)
{
    const Stream &s = GetParam();
    check_stream(s, 0x5eed0000u + unsigned(s.steps) * 7 + (s.thumb ? 1 : 0));
}

// A developer's soak: every stream again and again with fresh seeds, for
// OVRIN_SIM_SOAK seconds (skipped without it).  A failure names the seed.
TEST(UnicornSoak, FreshSeedsForAsLongAsAsked)
{
    if (const char *seed = std::getenv("OVRIN_SIM_SEED")) {
        // Again with the seed a failure named.
        for (const Stream &s : streams) {
            check_stream(s, uint32_t(std::strtoul(seed, nullptr, 0)));
            if (::testing::Test::HasFatalFailure())
                return;
        }
        return;
    }
    const char *env = std::getenv("OVRIN_SIM_SOAK");
    if (!env)
        GTEST_SKIP() << "set OVRIN_SIM_SOAK=SECONDS to soak (OVRIN_SIM_SEED=N to repeat a seed)";
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(env));
    std::random_device entropy;
    unsigned rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (const Stream &s : streams) {
            check_stream(s, entropy());
            if (::testing::Test::HasFatalFailure())
                return;
        }
        rounds++;
    }
    std::printf("soak: %u rounds of every stream\n", rounds);
}

// Seed 2268122879 of the loads of pc, step 129: "ldmia r2!, {r0, r3, r5,
// r10, ip, lr, pc}" loads pc = 0x1110, where an earlier step left "ldmia
// r4!, {r0, r3, r5, r9, r10, fp, sp, lr, pc}".  Unicorn, asked for one
// instruction, ran that one too (r4 moved by 36, r9, fp and sp changed,
// though none is in the first list).  One LDM writes its list and its base
// and nothing else, and the next instruction waits for the next step: the
// core is right (LoadOfPcRunsOneInstruction checks it without Unicorn), and
// the comparison stops Unicorn at a loaded target.
TEST(UnicornCompare, SeedWhereUnicornRanPastALoadOfPc)
{
    for (const Stream &s : streams)
        if (std::string(s.name) == "ArmLoadPc")
            check_stream(s, 2268122879u);
}

class LoadOfPc : public CpuTest {};

TEST_F(LoadOfPc, RunsOneInstruction)
{
    constexpr uint32_t TARGET = CODE + 0x110, BASE = 0x110e0;
    code(CODE, {0xe8b2d429});   // ldmia r2!, {r0, r3, r5, r10, ip, lr, pc}
    code(TARGET, {0xe8b4ee29}); // ldmia r4!, {r0, r3, r5, r9, r10, fp, sp, lr, pc}
    const uint32_t words[7] = {0x100, 0x101, 0x102, 0x103, 0x104, 0x105, TARGET};
    for (unsigned i = 0; i < 7; i++)
        put32(BASE + 4 * i, words[i]);
    start(CODE, 0x10);
    for (unsigned i = 0; i < 15; i++)
        cpu->set_reg(i, 0x1000 + i);
    cpu->set_reg(2, BASE);
    step();
    const uint32_t want[16] = {0x100,  0x1001, BASE + 28, 0x101,  0x1004, 0x102,  0x1006, 0x1007,
                               0x1008, 0x1009, 0x103,     0x100b, 0x104,  0x100d, 0x105,  TARGET};
    for (unsigned i = 0; i < 16; i++)
        EXPECT_EQ(cpu->reg(i), want[i]) << "r" << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, UnicornCompare, ::testing::ValuesIn(streams),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace simtest

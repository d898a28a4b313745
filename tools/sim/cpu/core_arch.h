// The architecture's values the processor core acts on: program status
// register bits and modes, control register bits, fault status codes,
// exception vectors, and the table of the condition codes.
#pragma once

#include <cstdint>

namespace sim::cpu {

// Program status register bits.
constexpr uint32_t PSR_N = 1u << 31, PSR_Z = 1u << 30, PSR_C = 1u << 29, PSR_V = 1u << 28;
constexpr uint32_t PSR_Q = 1u << 27, PSR_I = 1u << 7, PSR_F = 1u << 6, PSR_T = 1u << 5;
constexpr uint32_t MODE_USR = 0x10, MODE_FIQ = 0x11, MODE_IRQ = 0x12, MODE_SVC = 0x13, MODE_ABT = 0x17, MODE_UND = 0x1b,
                   MODE_SYS = 0x1f;

// Control register bits the core acts on.
constexpr uint32_t CR_M = 1u << 0, CR_A = 1u << 1, CR_C = 1u << 2, CR_S = 1u << 8, CR_R = 1u << 9, CR_I = 1u << 12,
                   CR_V = 1u << 13;

// Fault status codes (FSR bits 3:0).
enum Fault : uint32_t {
    FAULT_ALIGN = 0x1,
    FAULT_EXT_SECTION = 0x8,
    FAULT_EXT_PAGE = 0xa,
    FAULT_EXT_L1 = 0xc,
    FAULT_EXT_L2 = 0xe,
    FAULT_TRANS_SECTION = 0x5,
    FAULT_TRANS_PAGE = 0x7,
    FAULT_DOMAIN_SECTION = 0x9,
    FAULT_DOMAIN_PAGE = 0xb,
    FAULT_PERM_SECTION = 0xd,
    FAULT_PERM_PAGE = 0xf,
};

// Which exception vector; the value is the vector offset.
enum class Exc : uint32_t { reset = 0x00, undef = 0x04, swi = 0x08, pabt = 0x0c, dabt = 0x10, irq = 0x18, fiq = 0x1c };

// Bit c of cond_table[cc] says whether condition cc passes with NZCV = c.
constexpr uint16_t make_cond(unsigned cc)
{
    uint16_t m = 0;
    for (unsigned f = 0; f < 16; f++) {
        bool n = f & 8, z = f & 4, c = f & 2, v = f & 1, r = false;
        switch (cc) {
        case 0:
            r = z;
            break;
        case 1:
            r = !z;
            break;
        case 2:
            r = c;
            break;
        case 3:
            r = !c;
            break;
        case 4:
            r = n;
            break;
        case 5:
            r = !n;
            break;
        case 6:
            r = v;
            break;
        case 7:
            r = !v;
            break;
        case 8:
            r = c && !z;
            break;
        case 9:
            r = !c || z;
            break;
        case 10:
            r = n == v;
            break;
        case 11:
            r = n != v;
            break;
        case 12:
            r = !z && n == v;
            break;
        case 13:
            r = z || n != v;
            break;
        case 14:
            r = true;
            break;
        default:
            r = false;
            break;
        }
        if (r)
            m |= uint16_t(1u << f);
    }
    return m;
}
struct CondTable {
    uint16_t m[16];
};
constexpr CondTable make_cond_table()
{
    CondTable t{};
    for (unsigned i = 0; i < 16; i++)
        t.m[i] = make_cond(i);
    return t;
}
inline constexpr CondTable cond_table = make_cond_table();

} // namespace sim::cpu

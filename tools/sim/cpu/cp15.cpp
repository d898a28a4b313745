// The system control coprocessor (CP15) as the Feroceon implements it:
// identification, control register, translation registers, fault status,
// the cache/TLB maintenance operations (caches are not modelled, so those are
// accepted as no-ops while TLB invalidation really flushes the software TLB),
// wait-for-interrupt, and the Feroceon-specific range, L2 and extra-feature
// operations.  Coprocessors 10 and 11 go to the VFP unit when it is present;
// every other coprocessor access is an undefined instruction, as is any CP15
// access from user mode or to an operation the core lacks.
#include "core.h"

namespace sim::cpu {

namespace {

// Control register: bits the kernel may change, and bits that read as one.
constexpr uint32_t CR_WRITABLE = 0x0000730f;   // M A C W S R I V RR
constexpr uint32_t CR_FIXED_ONE = 0x00050070;   // bits 4-6, 16, 18

constexpr uint32_t key(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2) {
    return (opc1 << 12) | (crn << 8) | (crm << 4) | opc2;
}

} // namespace

bool Core::cp15_read(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2, uint32_t &v) {
    switch (key(opc1, crn, crm, opc2)) {
    case key(0, 0, 0, 0): v = cfg_.midr; return true;
    case key(0, 0, 0, 1): v = cfg_.cache_type; return true;
    case key(0, 0, 0, 2): v = 0; return true;             // TCM type: none
    // Identification registers this core lacks read as the main ID, as ARMv5
    // defines, so probing code sees "not implemented".
    case key(0, 0, 0, 3): case key(0, 0, 0, 4): case key(0, 0, 0, 5):
    case key(0, 0, 0, 6): case key(0, 0, 0, 7):
        v = cfg_.midr;
        return true;
    case key(0, 1, 0, 0): v = cr_; return true;
    case key(0, 2, 0, 0): v = ttbr_; return true;
    case key(0, 3, 0, 0): v = dacr_; return true;
    case key(0, 5, 0, 0): v = fsr_; return true;
    case key(0, 6, 0, 0): v = far_; return true;
    // Test-and-clean loops finish at once: no dirty lines exist (Z set).
    case key(0, 7, 10, 3):
    case key(0, 7, 14, 3): v = PSR_Z; return true;
    case key(0, 13, 0, 0): v = fcse_; return true;
    case key(0, 13, 0, 1): v = context_id_; return true;
    case key(1, 15, 1, 0): v = extra_; return true;
    default: return false;
    }
}

bool Core::cp15_write(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2, uint32_t v) {
    switch (key(opc1, crn, crm, opc2)) {
    case key(0, 1, 0, 0): {
        uint32_t nv = (v & CR_WRITABLE) | CR_FIXED_ONE;
        // Translation, permission checks and vector base may all change.
        if (nv != cr_) tlb_flush_all();
        cr_ = nv;
        return true;
    }
    case key(0, 2, 0, 0): ttbr_ = v & 0xffffc000u; tlb_flush_all(); return true;
    case key(0, 3, 0, 0): dacr_ = v; new_epoch(); return true;
    case key(0, 5, 0, 0): fsr_ = v & 0xff; return true;
    case key(0, 6, 0, 0): far_ = v; return true;

    case key(0, 7, 0, 4):   // wait for interrupt
        if (!irq_line_ && !fiq_line_) { waiting_ = true; inner_limit_ = 0; }
        return true;
    case key(0, 7, 5, 0): case key(0, 7, 5, 1): case key(0, 7, 5, 2): case key(0, 7, 5, 4):
    case key(0, 7, 6, 0): case key(0, 7, 6, 1): case key(0, 7, 6, 2):
    case key(0, 7, 7, 0):
    case key(0, 7, 10, 1): case key(0, 7, 10, 2): case key(0, 7, 10, 4):
    case key(0, 7, 13, 1):
    case key(0, 7, 14, 1): case key(0, 7, 14, 2):
        return true;        // caches are not modelled

    case key(0, 8, 5, 0): case key(0, 8, 6, 0): case key(0, 8, 7, 0):
        tlb_flush_all();
        return true;
    case key(0, 8, 5, 1): case key(0, 8, 6, 1): case key(0, 8, 7, 1):
        tlb_flush_va(v);
        return true;

    case key(0, 13, 0, 0): fcse_ = v & 0xfe000000u; new_epoch(); return true;
    case key(0, 13, 0, 1): context_id_ = v; return true;

    // Feroceon D-cache range operations: start address, then inclusive end.
    case key(5, 15, 15, 0): case key(5, 15, 14, 0): case key(5, 15, 13, 0):
        range_start_ = v;
        return true;
    case key(5, 15, 15, 1): case key(5, 15, 14, 1): case key(5, 15, 13, 1):
        return true;

    // Feroceon L2 maintenance.
    case key(1, 15, 9, 0): case key(1, 15, 9, 1): case key(1, 15, 9, 4): case key(1, 15, 9, 5):
    case key(1, 15, 11, 0): case key(1, 15, 11, 4): case key(1, 15, 11, 5):
    case key(1, 15, 10, 3):
        return true;
    case key(1, 15, 1, 0): extra_ = v; return true;
    default: return false;
    }
}

void Core::coproc_mem(uint32_t insn) {
    unsigned cp = (insn >> 8) & 15;
    if (!cfg_.vfp || (cp != 10 && cp != 11)) { undefined(); return; }
    if ((insn & 0x0fe00000) == 0x0c400000) vfp_two_reg(insn); else vfp_mem(insn);
}

void Core::coproc_data(uint32_t insn) {
    unsigned cp = (insn >> 8) & 15;
    if (!cfg_.vfp || (cp != 10 && cp != 11)) { undefined(); return; }
    vfp_data(insn);
}

void Core::coproc_reg_transfer(uint32_t insn) {
    unsigned cp = (insn >> 8) & 15;
    if (cfg_.vfp && (cp == 10 || cp == 11)) { vfp_reg_transfer(insn); return; }
    if (cp != 15 || uidx_) { undefined(); return; }
    unsigned opc1 = (insn >> 21) & 7, crn = (insn >> 16) & 15, crm = insn & 15,
             opc2 = (insn >> 5) & 7, d = (insn >> 12) & 15;
    if (insn & (1u << 20)) {
        uint32_t v;
        if (!cp15_read(opc1, crn, crm, opc2, v)) { undefined(); return; }
        if (d == 15) cpsr_ = (cpsr_ & 0x0fffffff) | (v & 0xf0000000);
        else r[d] = v;
    } else {
        if (!cp15_write(opc1, crn, crm, opc2, r[d])) undefined();
    }
}

} // namespace sim::cpu

// The system control coprocessor (CP15) as the Feroceon implements it:
// identification, control register, translation registers, fault status,
// the cache and TLB maintenance operations (the cache operations act on the
// cache model when there is one and are accepted otherwise; TLB operations
// always invalidate the TLBs, and nothing else does), wait-for-interrupt,
// and the Feroceon-specific range, L2 and extra-feature operations.  Coprocessors 10 and 11 go to the VFP unit when it is present;
// every other coprocessor access is an undefined instruction, as is any CP15
// access from user mode or to an operation the core lacks.
#include "core.h"

namespace sim::cpu {

namespace {

// Control register: bits the kernel may change, and bits that read as one.
constexpr uint32_t CR_WRITABLE = 0x0000730f;  // M A C W S R I V RR
constexpr uint32_t CR_FIXED_ONE = 0x00050070; // bits 4-6, 16, 18

constexpr uint32_t key(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2)
{
    return (opc1 << 12) | (crn << 8) | (crm << 4) | opc2;
}

} // namespace

bool Core::cp15_read(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2, uint32_t &v)
{
    switch (key(opc1, crn, crm, opc2)) {
    case key(0, 0, 0, 0):
        v = cfg_.midr;
        return true;
    case key(0, 0, 0, 1):
        v = cfg_.cache_type;
        return true;
    case key(0, 0, 0, 2):
        v = 0;
        return true; // TCM type: none
    // Identification registers this core lacks read as the main ID, as ARMv5
    // defines, so probing code sees "not implemented".
    case key(0, 0, 0, 3):
    case key(0, 0, 0, 4):
    case key(0, 0, 0, 5):
    case key(0, 0, 0, 6):
    case key(0, 0, 0, 7):
        v = cfg_.midr;
        return true;
    case key(0, 1, 0, 0):
        v = cr_;
        return true;
    case key(0, 2, 0, 0):
        v = ttbr_;
        return true;
    case key(0, 3, 0, 0):
        v = dacr_;
        return true;
    case key(0, 5, 0, 0):
        v = fsr_;
        return true;
    case key(0, 6, 0, 0):
        v = far_;
        return true;
    // Test-and-clean loops: one dirty line per call, Z once none is left
    // (the flags go to the CPSR when the destination is pc).
    case key(0, 7, 10, 3):
    case key(0, 7, 14, 3):
        v = !cmodel_ || dcache_test_clean(crm == 14) ? PSR_Z : 0;
        return true;
    case key(0, 13, 0, 0):
        v = fcse_;
        return true;
    case key(0, 13, 0, 1):
        v = context_id_;
        return true;
    case key(1, 15, 1, 0):
        v = extra_;
        return true;
    default:
        return false;
    }
}

bool Core::cp15_write(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2, uint32_t v)
{
    // Cache operations: only with the model; the rest of the switch decides
    // whether the operation exists at all.
    const bool m = cmodel_;
    switch (key(opc1, crn, crm, opc2)) {
    case key(0, 1, 0, 0):
        // Translation, permissions, cacheability and the vector base may all
        // change; the TLBs keep their entries.
        cr_ = (v & CR_WRITABLE) | CR_FIXED_ONE;
        new_epoch();
        fetch_changed();
        return true;
    case key(0, 2, 0, 0):
        ttbr_ = v & 0xffffc000u;
        return true;
    case key(0, 3, 0, 0):
        set_dacr(v);
        return true;
    case key(0, 5, 0, 0):
        fsr_ = v & 0xff;
        return true;
    case key(0, 6, 0, 0):
        far_ = v;
        return true;

    case key(0, 7, 0, 4): // wait for interrupt, after draining the write buffer
        wbuf_drain();
        if (!irq_line_ && !fiq_line_) {
            waiting_ = true;
            inner_limit_ = 0;
        }
        return true;
    case key(0, 7, 5, 0):
        if (m)
            icache_invalidate_all();
        return true;
    case key(0, 7, 5, 1):
        if (m)
            icache_invalidate_mva(mva(v));
        return true;
    case key(0, 7, 5, 2):
        if (m)
            icache_invalidate_set_way(v);
        return true;
    case key(0, 7, 5, 4):
        drop_fetch_window();
        return true; // flush the prefetch buffer
    case key(0, 7, 6, 0):
        if (m)
            dcache_all(Op::invalidate);
        return true;
    case key(0, 7, 6, 1):
        if (m)
            dcache_mva(mva(v), Op::invalidate);
        return true;
    case key(0, 7, 6, 2):
        if (m)
            dcache_set_way(v, Op::invalidate);
        return true;
    case key(0, 7, 7, 0):
        if (m) {
            dcache_all(Op::invalidate);
            icache_invalidate_all();
        }
        return true;
    case key(0, 7, 10, 1):
        if (m)
            dcache_mva(mva(v), Op::clean);
        return true;
    case key(0, 7, 10, 2):
        if (m)
            dcache_set_way(v, Op::clean);
        return true;
    case key(0, 7, 10, 4):
        wbuf_drain();
        return true;
    case key(0, 7, 13, 1):
        if (m)
            icache_prefetch(v);
        return true;
    case key(0, 7, 14, 1):
        if (m)
            dcache_mva(mva(v), Op::flush);
        return true;
    case key(0, 7, 14, 2):
        if (m)
            dcache_set_way(v, Op::flush);
        return true;

    // TLBs: c5 instruction, c6 data, c7 both; opc2 0 all, 1 one entry (MVA).
    case key(0, 8, 5, 0):
        tlb_flush_all(itlb_);
        return true;
    case key(0, 8, 6, 0):
        tlb_flush_all(dtlb_);
        return true;
    case key(0, 8, 7, 0):
        tlb_flush_all(itlb_);
        tlb_flush_all(dtlb_);
        return true;
    case key(0, 8, 5, 1):
        tlb_flush_va(itlb_, v);
        return true;
    case key(0, 8, 6, 1):
        tlb_flush_va(dtlb_, v);
        return true;
    case key(0, 8, 7, 1):
        tlb_flush_va(itlb_, v);
        tlb_flush_va(dtlb_, v);
        return true;

    case key(0, 13, 0, 0):
        fcse_ = v & 0xfe000000u;
        new_epoch();
        fetch_changed();
        return true;
    case key(0, 13, 0, 1):
        context_id_ = v;
        return true;

    // Feroceon D-cache range operations by MVA: start address, then the
    // inclusive end, which does the work (c13 clean, c14 invalidate, c15
    // clean and invalidate).
    case key(5, 15, 15, 0):
    case key(5, 15, 14, 0):
    case key(5, 15, 13, 0):
        range_start_ = v;
        return true;
    case key(5, 15, 13, 1):
        if (m)
            dcache_range(mva(range_start_), mva(v), Op::clean);
        return true;
    case key(5, 15, 14, 1):
        if (m)
            dcache_range(mva(range_start_), mva(v), Op::invalidate);
        return true;
    case key(5, 15, 15, 1):
        if (m)
            dcache_range(mva(range_start_), mva(v), Op::flush);
        return true;

    // Feroceon L2 maintenance: c9 clean, c10 clean and invalidate, c11
    // invalidate; opc2 0 the whole cache, 1 a line by MVA, 3 a line by
    // physical address, 4 and 5 the start and inclusive end of a range of
    // virtual addresses.
    case key(1, 15, 9, 0):
        if (m)
            l2_all(Op::clean);
        return true;
    case key(1, 15, 11, 0):
        if (m)
            l2_all(Op::invalidate);
        return true;
    case key(1, 15, 9, 1):
    case key(1, 15, 10, 1):
    case key(1, 15, 11, 1): {
        uint32_t pa;
        if (m && l2_translate(v, pa))
            l2_line_op(pa, crm == 9 ? Op::clean : crm == 10 ? Op::flush : Op::invalidate);
        return true;
    }
    case key(1, 15, 9, 3):
    case key(1, 15, 10, 3):
    case key(1, 15, 11, 3):
        if (m)
            l2_line_op(v, crm == 9 ? Op::clean : crm == 10 ? Op::flush : Op::invalidate);
        return true;
    case key(1, 15, 9, 4):
    case key(1, 15, 11, 4):
        l2_range_start_ = v;
        return true;
    case key(1, 15, 9, 5):
        if (m)
            l2_range(l2_range_start_, v, Op::clean);
        return true;
    case key(1, 15, 11, 5):
        if (m)
            l2_range(l2_range_start_, v, Op::invalidate);
        return true;
    case key(1, 15, 1, 0):
        extra_ = v;
        return true;
    default:
        return false;
    }
}

void Core::coproc_mem(uint32_t insn)
{
    unsigned cp = (insn >> 8) & 15;
    if (!cfg_.vfp || (cp != 10 && cp != 11)) {
        undefined();
        return;
    }
    if ((insn & 0x0fe00000) == 0x0c400000)
        vfp_two_reg(insn);
    else
        vfp_mem(insn);
}

void Core::coproc_data(uint32_t insn)
{
    unsigned cp = (insn >> 8) & 15;
    if (!cfg_.vfp || (cp != 10 && cp != 11)) {
        undefined();
        return;
    }
    vfp_data(insn);
}

void Core::coproc_reg_transfer(uint32_t insn)
{
    unsigned cp = (insn >> 8) & 15;
    if (cfg_.vfp && (cp == 10 || cp == 11)) {
        vfp_reg_transfer(insn);
        return;
    }
    if (cp != 15 || uidx_) {
        undefined();
        return;
    }
    unsigned opc1 = (insn >> 21) & 7, crn = (insn >> 16) & 15, crm = insn & 15, opc2 = (insn >> 5) & 7,
             d = (insn >> 12) & 15;
    if (insn & (1u << 20)) {
        uint32_t v;
        if (!cp15_read(opc1, crn, crm, opc2, v)) {
            undefined();
            return;
        }
        if (d == 15)
            cpsr_ = (cpsr_ & 0x0fffffff) | (v & 0xf0000000);
        else
            r[d] = v;
    } else {
        if (!cp15_write(opc1, crn, crm, opc2, r[d]))
            undefined();
    }
}

} // namespace sim::cpu

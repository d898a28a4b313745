// The core's life cycle: creation, reset, the run loop that interleaves
// instruction execution with interrupt sampling, processor modes with their
// banked registers, exception entry, and the crash-report views (trace, dump).
#include "core.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>

namespace sim {

std::unique_ptr<Cpu> Cpu::create(Bus &bus, const CpuConfig &cfg)
{
    return std::make_unique<cpu::Core>(bus, cfg);
}

} // namespace sim

namespace sim::cpu {

namespace {

// Geometry of one half of the ARMv5 cache type register.
struct Geometry {
    unsigned sets, ways;
};
Geometry geometry(uint32_t field)
{
    unsigned size = 512u << ((field >> 6) & 7);
    unsigned ways = 1u << ((field >> 3) & 7);
    return {size / (ways * LINE), ways};
}

} // namespace

Core::Core(Bus &bus, const CpuConfig &cfg)
    : bus_(bus), cfg_(cfg), cmodel_(cfg.cache_model),
      dcache_(geometry(cfg.cache_type >> 12).sets, geometry(cfg.cache_type >> 12).ways),
      icache_(geometry(cfg.cache_type).sets, geometry(cfg.cache_type).ways), l2_(cfg.l2 ? 2048 : 1, 4)
{
    code_count_.assign(size_t(1) << 20, 0);
    if (cfg.cache_model && cfg.check_code_sync) {
        // A bit for every line of the 4 GiB space, zero until touched.
        void *p =
            mmap(nullptr, EVICTED_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            evicted_dirty_ = static_cast<uint64_t *>(p);
            check_sync_ = true;
            set_cleaned_.assign(dcache_.sets(), 0);
        }
    }
    line_slots_.assign(icache_.lines().size() * LINE_SLOTS, undecoded);
    for (size_t i = 0; i < icache_.lines().size(); i++) {
        icache_.lines()[i].code = &line_slots_[i * LINE_SLOTS];
        line_slots_[i * LINE_SLOTS + LINE / 4].fn = &line_end;
    }
    if (cfg.trace_depth) {
        unsigned depth = 1;
        while (depth < cfg.trace_depth)
            depth <<= 1;
        trace_.assign(depth, TraceEntry{0, 0, false});
        trace_mask_ = depth - 1;
    }
    reset();
}

Core::~Core()
{
    if (evicted_dirty_)
        munmap(evicted_dirty_, EVICTED_BYTES);
}

void Core::reset()
{
    std::memset(r, 0, sizeof r);
    std::memset(bank_sp_, 0, sizeof bank_sp_);
    std::memset(bank_lr_, 0, sizeof bank_lr_);
    std::memset(spsr_, 0, sizeof spsr_);
    std::memset(usr_hi_, 0, sizeof usr_hi_);
    std::memset(fiq_hi_, 0, sizeof fiq_hi_);
    cpsr_ = MODE_SVC | PSR_I | PSR_F;
    uidx_ = 0;
    uoff_ = 0;
    // Write buffer and the SBO bits 4-6 and 16/18 read as one, as on ARM9
    // class cores; B (big-endian) is clear.  MMU, caches, V off.
    cr_ = 0x00050078;
    ttbr_ = fsr_ = far_ = 0;
    fcse_ = context_id_ = extra_ = range_start_ = l2_range_start_ = 0;
    waiting_ = fault_ = stop_req_ = false;
    vfp_reset();
    r[15] = next_pc_ = 0;
    std::memset(rtag_, 0, sizeof rtag_);
    std::memset(wtag_, 0, sizeof wtag_);
    std::memset(crtag_, 0, sizeof crtag_);
    std::memset(cwtag_, 0, sizeof cwtag_);
    std::memset(iortag_, 0, sizeof iortag_);
    std::memset(iowtag_, 0, sizeof iowtag_);
    epoch_ = 1;
    set_dacr(0);
    tlb_flush_all(itlb_);
    tlb_flush_all(dtlb_);
    // The caches come out of reset disabled (control register) with
    // whatever they held; invalidating them is the boot code's job, but a
    // fresh model starts empty.
    for (Cache *c : {&dcache_, &icache_, &l2_})
        for (CacheLine &l : c->lines())
            l.drop();
    wbuf_drain();
    if (check_sync_)
        unmark_all();
    sync_fault_ = false;
    l2_wt_ = true;
    dmemo_tag_ = dmiss_tag_ = TAG_INVALID;
    fetch_changed();
    debug_event_ = DebugEvent::none;
    inner_limit_ = 0;
}

unsigned Core::bank_of(uint32_t mode)
{
    switch (mode) {
    case MODE_FIQ:
        return 1;
    case MODE_IRQ:
        return 2;
    case MODE_SVC:
        return 3;
    case MODE_ABT:
        return 4;
    case MODE_UND:
        return 5;
    default:
        return 0;
    }
}

void Core::switch_bank(uint32_t old_mode, uint32_t new_mode)
{
    unsigned ob = bank_of(old_mode), nb = bank_of(new_mode);
    if (ob == nb)
        return;
    bank_sp_[ob] = r[13];
    bank_lr_[ob] = r[14];
    if (ob == 1 || nb == 1) {
        uint32_t *save = ob == 1 ? fiq_hi_ : usr_hi_;
        const uint32_t *load = nb == 1 ? fiq_hi_ : usr_hi_;
        if (save != load) {
            std::memcpy(save, &r[8], sizeof usr_hi_);
            std::memcpy(&r[8], load, sizeof usr_hi_);
        }
    }
    r[13] = bank_sp_[nb];
    r[14] = bank_lr_[nb];
}

void Core::write_cpsr(uint32_t v)
{
    // No Jazelle and no ARMv6 state: bits 8-26 read as zero.
    v &= 0xf80000ffu;
    uint32_t old = cpsr_;
    if ((old ^ v) & 0x1f) {
        switch_bank(old & 0x1f, v & 0x1f);
        uidx_ = (v & 0x1f) == MODE_USR;
        uoff_ = uidx_ ? TLB_SIZE : 0;
        drop_fetch_window();
    }
    if ((old ^ v) & PSR_T)
        inner_limit_ = 0;
    cpsr_ = v;
    check_irq();
}

void Core::write_cpsr_masked(uint32_t v, uint32_t mask)
{
    write_cpsr((cpsr_ & ~mask) | (v & mask));
}

uint32_t Core::user_reg(unsigned n) const
{
    uint32_t mode = cpsr_ & 0x1f;
    if (n >= 8 && n <= 12 && mode == MODE_FIQ)
        return usr_hi_[n - 8];
    if ((n == 13 || n == 14) && bank_of(mode) != 0)
        return n == 13 ? bank_sp_[0] : bank_lr_[0];
    return r[n];
}

void Core::set_user_reg(unsigned n, uint32_t v)
{
    uint32_t mode = cpsr_ & 0x1f;
    if (n >= 8 && n <= 12 && mode == MODE_FIQ) {
        usr_hi_[n - 8] = v;
        return;
    }
    if ((n == 13 || n == 14) && bank_of(mode) != 0) {
        (n == 13 ? bank_sp_[0] : bank_lr_[0]) = v;
        return;
    }
    r[n] = v;
}

uint32_t Core::banked_reg(uint32_t mode, unsigned n) const
{
    n &= 15;
    unsigned cur = bank_of(cpsr_ & 0x1f), want = bank_of(mode & 0x1f);
    if (n >= 13 && n <= 14 && want != cur)
        return n == 13 ? bank_sp_[want] : bank_lr_[want];
    if (n >= 8 && n <= 12 && (want == 1) != (cur == 1))
        return (want == 1 ? fiq_hi_ : usr_hi_)[n - 8];
    return r[n];
}

namespace {
bool is_mode(uint32_t m)
{
    switch (m) {
    case MODE_USR:
    case MODE_FIQ:
    case MODE_IRQ:
    case MODE_SVC:
    case MODE_ABT:
    case MODE_UND:
    case MODE_SYS:
        return true;
    default:
        return false;
    }
}
} // namespace

bool Core::set_banked_reg(uint32_t mode, unsigned n, uint32_t v)
{
    if (!is_mode(mode) || n > 15)
        return false;
    unsigned cur = bank_of(cpsr_ & 0x1f), want = bank_of(mode);
    if (n >= 13 && n <= 14 && want != cur)
        (n == 13 ? bank_sp_[want] : bank_lr_[want]) = v;
    else if (n >= 8 && n <= 12 && (want == 1) != (cur == 1))
        (want == 1 ? fiq_hi_ : usr_hi_)[n - 8] = v;
    else
        set_reg(n, v);
    return true;
}

bool Core::set_spsr(uint32_t mode, uint32_t v)
{
    if (!is_mode(mode) || !bank_of(mode))
        return false;
    spsr_[bank_of(mode)] = v;
    return true;
}

void Core::enter_exception(Exc e, uint32_t lr)
{
    static constexpr struct {
        uint32_t mode;
        bool fiq_mask;
    } info[8] = {{MODE_SVC, true},  {MODE_UND, false}, {MODE_SVC, false}, {MODE_ABT, false},
                 {MODE_ABT, false}, {0, false},        {MODE_IRQ, false}, {MODE_FIQ, true}};
    uint32_t off = uint32_t(e);
    uint32_t mode = info[off / 4].mode;
    uint32_t old = cpsr_;
    uint32_t nv = (old & ~(0x1fu | PSR_T)) | mode | PSR_I | (info[off / 4].fiq_mask ? PSR_F : 0);
    write_cpsr(nv);
    spsr_[bank_of(mode)] = old;
    r[14] = lr;
    uint32_t base = (cr_ & CR_V) ? 0xffff0000u : 0;
    next_pc_ = base + off;
    r[15] = next_pc_;
    inner_limit_ = 0;
}

// The instruction being executed is cur_pc(); its width decides the return
// addresses the architecture defines for each exception.
void Core::undefined()
{
    enter_exception(Exc::undef, cur_pc() + ((cpsr_ & PSR_T) ? 2 : 4));
}

void Core::swi()
{
    enter_exception(Exc::swi, cur_pc() + ((cpsr_ & PSR_T) ? 2 : 4));
}

void Core::bkpt()
{
    enter_exception(Exc::pabt, cur_pc() + 4);
}

void Core::prefetch_abort()
{
    // ARMv5 cores without an instruction fault status register leave FSR and
    // FAR alone; the handler uses the return address.
    enter_exception(Exc::pabt, cur_pc() + 4);
}

void Core::data_abort(uint32_t va, uint32_t fsr)
{
    fsr_ = fsr;
    far_ = mva(va);
    enter_exception(Exc::dabt, cur_pc() + 8);
}

bool Core::debug_stop(DebugEvent ev, uint32_t addr)
{
    if (debug_event_ == DebugEvent::none) {
        debug_event_ = ev;
        debug_addr_ = addr;
    }
    inner_limit_ = 0;
    return true;
}

// A breakpoint stops before its instruction; resuming there runs it.
bool Core::at_breakpoint(uint32_t pc)
{
    bool resuming = pc == bp_resume_;
    bp_resume_ = TAG_INVALID;
    if (resuming || std::find(breakpoints_.begin(), breakpoints_.end(), pc) == breakpoints_.end())
        return false;
    bp_resume_ = pc;
    return debug_stop(DebugEvent::breakpoint, pc);
}

void Core::set_breakpoint(uint32_t va, bool on)
{
    auto it = std::find(breakpoints_.begin(), breakpoints_.end(), va);
    if (on && it == breakpoints_.end())
        breakpoints_.push_back(va);
    if (!on && it != breakpoints_.end())
        breakpoints_.erase(it);
    debug_active_ = !breakpoints_.empty();
}

void Core::set_watchpoint(uint32_t va, uint32_t len, DebugEvent kind, bool on)
{
    auto same = [&](const Watch &w) { return w.va == va && w.len == len && w.kind == kind; };
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(), same), watches_.end());
    if (on && len)
        watches_.push_back({va, len, kind});
    new_epoch(); // watched granules lose their fast tags
}

StopReason Core::run(uint64_t limit)
{
    debug_event_ = DebugEvent::none;
    for (;;) {
        if (debug_event_ != DebugEvent::none)
            return StopReason::debug;
        if (stop_req_) {
            stop_req_ = false;
            return StopReason::halted;
        }
        if (fault_)
            return StopReason::fault;
        if (waiting_) {
            if (!irq_line_ && !fiq_line_)
                return StopReason::wait;
            waiting_ = false;
        }
        // Interrupts are sampled between instructions; FIQ wins over IRQ.
        if (fiq_line_ && !(cpsr_ & PSR_F)) {
            enter_exception(Exc::fiq, r[15] + 4);
            if (hooks_)
                hooks_->interrupt(true, r[14] - 4, spsr());
        } else if (irq_line_ && !(cpsr_ & PSR_I)) {
            enter_exception(Exc::irq, r[15] + 4);
            if (hooks_)
                hooks_->interrupt(false, r[14] - 4, spsr());
        }
        if (cycles_ >= limit)
            return StopReason::limit;
        inner_limit_ = limit;
        if (debug_active_ || !trace_.empty()) {
            if (cpsr_ & PSR_T)
                run_thumb<true>();
            else
                run_arm<true>();
        } else if (cov_ && !(cpsr_ & PSR_T)) {
            run_arm<false, true>();
        } else {
            if (cpsr_ & PSR_T)
                run_thumb<false>();
            else
                run_arm<false>();
        }
    }
}

std::vector<std::string> Core::recent_instructions() const
{
    std::vector<std::string> out;
    uint64_t n = std::min<uint64_t>(trace_pos_, std::min<uint64_t>(trace_.size(), cfg_.trace_depth));
    if (trace_.empty())
        return out;
    for (uint64_t i = trace_pos_ - n; i < trace_pos_; i++) {
        const TraceEntry &t = trace_[i & trace_mask_];
        char head[40];
        if (t.thumb)
            std::snprintf(head, sizeof head, "%08x: %04x      ", t.pc, t.insn & 0xffff);
        else
            std::snprintf(head, sizeof head, "%08x: %08x  ", t.pc, t.insn);
        out.push_back(head + (t.thumb ? disassemble_thumb(t.pc, t.insn) : disassemble_arm(t.pc, t.insn)));
    }
    return out;
}

static const char *mode_name(uint32_t m)
{
    switch (m & 0x1f) {
    case MODE_USR:
        return "usr";
    case MODE_FIQ:
        return "fiq";
    case MODE_IRQ:
        return "irq";
    case MODE_SVC:
        return "svc";
    case MODE_ABT:
        return "abt";
    case MODE_UND:
        return "und";
    case MODE_SYS:
        return "sys";
    default:
        return "???";
    }
}

std::string Core::dump() const
{
    std::string s;
    char buf[160];
    auto psr = [](uint32_t v) {
        char b[48];
        std::snprintf(b, sizeof b, "%08x [%c%c%c%c%c %c%c%c %s]", v, v & PSR_N ? 'N' : 'n', v & PSR_Z ? 'Z' : 'z',
                      v & PSR_C ? 'C' : 'c', v & PSR_V ? 'V' : 'v', v & PSR_Q ? 'Q' : 'q', v & PSR_I ? 'I' : 'i',
                      v & PSR_F ? 'F' : 'f', v & PSR_T ? 'T' : 't', mode_name(v));
        return std::string(b);
    };
    for (unsigned i = 0; i < 16; i += 4) {
        std::snprintf(buf, sizeof buf, "r%-2u %08x  r%-2u %08x  r%-2u %08x  r%-2u %08x\n", i, r[i], i + 1, r[i + 1],
                      i + 2, r[i + 2], i + 3, r[i + 3]);
        s += buf;
    }
    s += "cpsr " + psr(cpsr_) + "\n";
    // Banked registers as stored; the live bank is in r[] above.
    static const char *banks[6] = {"usr", "fiq", "irq", "svc", "abt", "und"};
    unsigned cur = bank_of(cpsr_ & 0x1f);
    for (unsigned b = 0; b < 6; b++) {
        uint32_t sp = b == cur ? r[13] : bank_sp_[b], lr = b == cur ? r[14] : bank_lr_[b];
        std::snprintf(buf, sizeof buf, "%s: sp %08x lr %08x", banks[b], sp, lr);
        s += buf;
        if (b)
            s += " spsr " + psr(spsr_[b]);
        s += "\n";
    }
    const uint32_t *fiq = cur == 1 ? &r[8] : fiq_hi_;
    const uint32_t *usr = cur == 1 ? usr_hi_ : &r[8];
    std::snprintf(buf, sizeof buf, "r8-r12 usr %08x %08x %08x %08x %08x\n", usr[0], usr[1], usr[2], usr[3], usr[4]);
    s += buf;
    std::snprintf(buf, sizeof buf, "r8-r12 fiq %08x %08x %08x %08x %08x\n", fiq[0], fiq[1], fiq[2], fiq[3], fiq[4]);
    s += buf;
    std::snprintf(buf, sizeof buf, "cp15: id %08x ctrl %08x ttbr %08x dacr %08x fsr %08x far %08x extra %08x\n",
                  cfg_.midr, cr_, ttbr_, dacr_, fsr_, far_, extra_);
    s += buf;
    if (cfg_.vfp) {
        std::snprintf(buf, sizeof buf, "vfp: fpexc %08x fpscr %08x fpinst %08x\n", fpexc_, fpscr_, fpinst_);
        s += buf;
        for (unsigned i = 0; i < 16; i += 2) {
            std::snprintf(buf, sizeof buf, "d%-2u %08x%08x  d%-2u %08x%08x\n", i, vs_[2 * i + 1], vs_[2 * i], i + 1,
                          vs_[2 * i + 3], vs_[2 * i + 2]);
            s += buf;
        }
    }
    std::snprintf(buf, sizeof buf, "irq %d fiq %d wfi %d cycles %llu\n", irq_line_, fiq_line_, waiting_,
                  (unsigned long long)cycles_);
    s += buf;
    return s;
}

} // namespace sim::cpu

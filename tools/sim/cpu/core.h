// The processor core's internal state and the hot inline paths shared by the
// ARM and Thumb executors: register banks, the software TLBs' per-privilege
// fast tags, and the memory access helpers.  The architecture's values and
// the condition table are in core_arch.h, the TLBs' entries in core_tlb.h,
// the decoded slots in core_decoded.h, host words in core_words.h.
//
// Memory model: every data access first tries the fast tag of its 1 KiB
// virtual granule (two compares, then a host load/store straight into RAM).
// A miss goes to the slow path in mmu.cpp, which consults the data TLB,
// walks the tables when needed, checks domains and permissions, goes through
// the cache model for cacheable memory (cachemodel.cpp) and falls back to
// the Bus for anything that is not plain RAM.  An access that faults has
// already entered the abort handler when the helper returns false; the
// executors then return without touching any register (base-restored model).
//
// Code: ARM instructions run from decoded slots (Decoded, core_decoded.h),
// kept per granule of memory and per line of the model's I-cache, and
// undecoded when what they were decoded from changes: a page holding
// decoded code gets no fast write tag, so every write to it reaches
// code_written.
#pragma once

#include "cache.h"
#include "core_arch.h"
#include "core_decoded.h"
#include "core_tlb.h"
#include "core_words.h"
#include "sim/cpu.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sim::cpu {

class Core final : public Cpu {
public:
    Core(Bus &bus, const CpuConfig &cfg);
    ~Core() override;
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // Cpu interface (core.cpp).
    void reset() override;
    StopReason run(uint64_t limit) override;
    uint64_t cycles() const override
    {
        return cycles_;
    }
    void skip_to(uint64_t cycle) override
    {
        if (cycle > cycles_)
            cycles_ = cycle;
    }
    void request_stop() override
    {
        stop_req_ = true;
        inner_limit_ = 0;
    }
    void set_irq(bool level) override
    {
        irq_line_ = level;
        check_irq();
    }
    void set_fiq(bool level) override
    {
        fiq_line_ = level;
        check_irq();
    }
    void wake() override
    {
        waiting_ = false;
    }
    uint32_t reg(unsigned n) const override
    {
        return r[n & 15];
    }
    // Moving pc (a loader or debugger restarting the core) also clears a
    // previous fault stop.
    void set_reg(unsigned n, uint32_t v) override
    {
        r[n & 15] = v;
        // Restarting the core, the loader or debugger may have changed
        // memory behind its back: decoded code is decoded again.
        if ((n & 15) == 15) {
            forget_code();
            drop_fetch_window();
            fault_ = false;
        }
    }
    uint32_t cpsr() const override
    {
        return cpsr_;
    }
    void set_cpsr(uint32_t v) override
    {
        write_cpsr(v);
    }
    uint32_t banked_reg(uint32_t mode, unsigned n) const override;
    uint32_t spsr(uint32_t mode) const override
    {
        return bank_of(mode & 0x1f) ? spsr_[bank_of(mode & 0x1f)] : 0;
    }
    bool set_banked_reg(uint32_t mode, unsigned n, uint32_t v) override;
    bool set_spsr(uint32_t mode, uint32_t v) override;
    bool translate(uint32_t va, uint32_t &pa) override;
    bool debug_read(uint32_t va, void *buf, uint32_t len) override;
    bool debug_write(uint32_t va, const void *buf, uint32_t len) override;
    void set_breakpoint(uint32_t va, bool on) override;
    void set_watchpoint(uint32_t va, uint32_t len, DebugEvent kind, bool on) override;
    DebugEvent debug_event(uint32_t &addr) const override
    {
        addr = debug_addr_;
        return debug_event_;
    }
    void set_l2_write_through(bool on) override
    {
        l2_wt_ = on;
    }
    void set_l2_enabled(bool on) override
    {
        extra_ = on ? extra_ | (1u << 22) : extra_ & ~(1u << 22);
    }
    std::vector<CacheStats> cache_stats() const override;
    void ram_written(uint32_t pa, uint32_t len) override
    {
        if (len)
            code_written(pa, len);
    }
    void set_coverage(Coverage *c) override
    {
        cov_ = c;
    }
    void set_code_hooks(CodeHooks *h) override
    {
        hooks_ = h;
    }
    void hook_code(uint32_t va, bool on) override;
    void set_access_watch(AccessWatch *w, const uint64_t *bits) override;
    void watch_changed(uint32_t va) override;
    bool code_sync_fault(uint32_t &pc, uint32_t &pa) const override
    {
        pc = sync_fault_pc_;
        pa = sync_fault_pa_;
        return sync_fault_;
    }
    std::vector<std::string> recent_instructions() const override;
    std::string dump() const override;

    // ---- state (public to the executors in this directory) ----
    uint32_t r[16];
    uint32_t cpsr_ = 0;
    uint32_t next_pc_ = 0; // where execution continues after this instruction
    // The address of the instruction being executed: r[15] reads 8 (ARM) or
    // 4 (Thumb) beyond it until the instruction ends.
    uint32_t cur_pc() const
    {
        return r[15] - ((cpsr_ & PSR_T) ? 4 : 8);
    }

    // Banks: index 0 usr/sys, 1 fiq, 2 irq, 3 svc, 4 abt, 5 und.
    uint32_t bank_sp_[6] = {}, bank_lr_[6] = {}, spsr_[6] = {};
    uint32_t usr_hi_[5] = {}, fiq_hi_[5] = {}; // r8-r12 of the user and FIQ banks

    // CP15.
    uint32_t cr_ = 0, ttbr_ = 0, dacr_ = 0, fsr_ = 0, far_ = 0;
    uint32_t fcse_ = 0, context_id_ = 0, extra_ = 0, range_start_ = 0, l2_range_start_ = 0;

    int uidx_ = 0;      // 1 when memory accesses use user permissions
    uint32_t uoff_ = 0; // uidx_ * TLB_SIZE: the current privilege's row of a tag array

    // Fast data tags per privilege: the granule address ORed with the current
    // epoch when the granule is plain RAM that the access may reach directly
    // and the descriptor's permissions allow it in a client domain.  The
    // granule's domain is kept beside the tag and checked against dom_ok_
    // (the domains that are client or manager now), so a DACR write needs no
    // tag change.  Bumping the epoch drops every tag at once; 0 never matches.
    uint32_t rtag_[2][TLB_SIZE];
    uint32_t wtag_[2][TLB_SIZE];
    // The same for granules the model's data cache holds (cacheable RAM with
    // the cache on: the access goes to the cache without a TLB look-up), and
    // for device registers (straight to the Bus).
    uint32_t crtag_[2][TLB_SIZE];
    uint32_t cwtag_[2][TLB_SIZE];
    uint32_t iortag_[2][TLB_SIZE];
    uint32_t iowtag_[2][TLB_SIZE];
    // What a tag stands for: host RAM, physical address, domain, whether the
    // memory is write-back, and the fault kind of the mapping.
    struct FastInfo {
        uint8_t *host;
        uint32_t pa;
        uint8_t dom, wb, page, pad;
    };
    FastInfo fast_[TLB_SIZE];
    uint32_t dom_ok_ = 1u << FLAT_DOMAIN;
    uint32_t epoch_ = 1;

    // Separate instruction and data TLBs, as the Feroceon has.
    Tlb itlb_, dtlb_;
    TlbEntry flat_; // the translation with the MMU off

    // Instruction fetch window: a RAM granule, or with the cache model an
    // I-cache line.  An instruction at pc is in it when
    // (pc & ifetch_mask_) == ifetch_tag_, and its bytes are at ifetch_bias_ + pc.
    uint32_t ifetch_tag_ = TAG_INVALID;
    uint32_t ifetch_mask_ = GRANULE_MASK;
    uintptr_t ifetch_bias_ = 0;
    // The decoded ARM slots of the fetch window's granule, found by the
    // granule's host address.
    Decoded *dblk_ = nullptr;
    const uint8_t *dblk_host_ = nullptr;
    // The slots of the fetch window (a granule's, or an I-cache line's),
    // the virtual address of its first word, its length in words, and for
    // a granule of memory its physical address.
    const Decoded *win_d0_ = nullptr;
    uint32_t win_vbase_ = 0, win_words_ = 0, win_pa_ = 0;
    // The run through the window (run_arm): the cycle count before slot 0,
    // the cycle limit the run was planned for, and the slot it stops at.
    uint64_t win_cyc0_ = 0, win_limit_ = 0;
    const Decoded *run_stop_ = nullptr;
    unsigned run_jumps_ = 0; // branches the run may still take within the window
    // The run's cycle limit is beyond anything its branches can reach (no
    // branch needs to look at it).
    bool run_free_ = false;
    static constexpr uint64_t RUN_REACH = 20 * 256;
    // The address of the instruction in slot d of the window.
    uint32_t pc_of(const Decoded &d) const
    {
        return win_vbase_ + uint32_t((reinterpret_cast<uintptr_t>(&d) - reinterpret_cast<uintptr_t>(win_d0_)) >> 3);
    }
    // r[15], next_pc_ and the cycle count as the instruction in slot d
    // runs: before a handler leaves the fast paths.
    void sync(const Decoded &d)
    {
        uint32_t i = uint32_t(&d - win_d0_);
        r[15] = win_vbase_ + 4 * i + 8;
        next_pc_ = r[15] - 4;
        cycles_ = win_cyc0_ + i + 1;
    }
    // After a synced instruction: whether nothing happened that the run
    // loop must see.
    bool continues() const
    {
        return next_pc_ == r[15] - 4 && ifetch_tag_ != TAG_INVALID && inner_limit_ == win_limit_;
    }
    // Slots not decoded yet; the handler that decodes them.
    static const Decoded undecoded;
    static const Decoded *decode_here(Core &c, const Decoded &d);
    // Decoded code, by physical page: slots of memory granules decoded from
    // it (a page with any gets no fast write tags).
    std::vector<uint16_t> code_count_;
    bool is_code(uint32_t pa) const
    {
        return code_count_[pa >> 12] != 0;
    }
    void code_decoded(uint32_t pa);
    // Memory at pa changed: its decoded words are decoded again when run.
    void code_written(uint32_t pa, uint32_t len)
    {
        if (len <= 4096 ? is_code(pa) || is_code(pa + len - 1) : true)
            code_rewritten(pa, len);
    }
    void code_rewritten(uint32_t pa, uint32_t len);
    void forget_code();
    // The slots of each line of the model's I-cache, and after them one
    // whose handler runs on into the next line of the granule (line_end).
    static constexpr unsigned LINE_SLOTS = LINE / 4 + 1;
    std::vector<Decoded> line_slots_;
    static Decoded *slots_of(const CacheLine *l)
    {
        return static_cast<Decoded *>(l->code);
    }
    static const Decoded *line_end(Core &c, const Decoded &d);
    // Moves the run to the instruction at pc in another line of the
    // window's granule, when the I-cache holds it and the run's limit
    // allows, done instructions in: its slot, or null.
    [[gnu::always_inline]] const Decoded *run_into_line(uint32_t pc, uint64_t done)
    {
        if ((!run_free_ && done >= win_limit_) || ((pc ^ win_vbase_) & GRANULE_MASK) || win_words_ == 256)
            return nullptr;
        const CacheLine *l = icache_.lookup(mva(pc));
        if (!l)
            return nullptr;
        set_line_window(pc, l);
        uint32_t first = (pc & (LINE - 4)) >> 2;
        const Decoded *n = win_d0_ + first;
        if (!run_free_) {
            uint64_t left = win_limit_ - done;
            run_stop_ = left < LINE / 4 - first ? n + left : nullptr;
        }
        win_cyc0_ = done - first;
        return n;
    }
    void line_filled(const CacheLine *l, uint32_t pa);
    // The fetch window: a line the I-cache holds, or a granule of memory.
    void set_line_window(uint32_t pc, const CacheLine *l)
    {
        ifetch_tag_ = pc & LINE_MASK;
        ifetch_mask_ = LINE_MASK;
        ifetch_bias_ = reinterpret_cast<uintptr_t>(l->data) - ifetch_tag_;
        win_d0_ = slots_of(l);
        win_vbase_ = ifetch_tag_;
        win_words_ = LINE / 4;
        win_pa_ = l->pa & GRANULE_MASK;
    }
    void set_granule_window(uint32_t pc, const uint8_t *host, uint32_t pa)
    {
        ifetch_tag_ = pc & GRANULE_MASK;
        ifetch_mask_ = GRANULE_MASK;
        ifetch_bias_ = reinterpret_cast<uintptr_t>(host) - ifetch_tag_;
        win_d0_ = dblk_;
        win_vbase_ = ifetch_tag_;
        win_words_ = 256;
        win_pa_ = pa;
    }
    std::unordered_map<const uint8_t *, std::unique_ptr<DecodedBlock>> blocks_;
    void select_block(const uint8_t *host, uint32_t pa);
    // Fetch translations of recent code granules per privilege, so that a
    // jump to another granule need not consult the instruction TLB; valid
    // while their epoch is fetch_epoch_.
    struct FetchSlot {
        uint32_t tag = TAG_INVALID, epoch = 0;
        uint32_t pa = 0;
        uint8_t *host = nullptr;
        Decoded *blk = nullptr;
        bool icached = false; // fetched through the model's I-cache
    };
    static constexpr unsigned FETCH_SLOTS = 1024;
    FetchSlot fcache_[2][FETCH_SLOTS];
    uint32_t fetch_epoch_ = 1;

    uint64_t cycles_ = 0;
    uint64_t inner_limit_ = 0; // inner loops stop when cycles_ reaches this
    bool irq_line_ = false, fiq_line_ = false, stop_req_ = false;
    bool waiting_ = false, fault_ = false;

    Bus &bus_;
    CpuConfig cfg_;
    // The host page of a physical address when it is RAM (the Bus's answer
    // for the last page asked about is kept).
    uint8_t *ram_page(uint32_t pa)
    {
        uint32_t page = pa & ~0xfffu;
        if (page != ram_memo_pa_) {
            uint8_t *p = bus_.ram_page(page);
            if (!p)
                return nullptr;
            ram_memo_pa_ = page;
            ram_memo_ = p;
        }
        return ram_memo_;
    }
    uint32_t ram_memo_pa_ = TAG_INVALID;
    uint8_t *ram_memo_ = nullptr;

    // The cache model (cachemodel.cpp).
    bool cmodel_ = false;
    Cache dcache_, icache_, l2_;
    bool l2_wt_ = true; // the L2 writes through (board register, forced at reset)
    // The data-cache line used last, found again without a set search; it
    // is forgotten whenever a maintenance operation may drop it.
    CacheLine *dmemo_ = nullptr;
    uint32_t dmemo_tag_ = TAG_INVALID;
    // A line the data cache was last found not to hold (a store that does
    // not allocate, so a run of stores to it misses again); a fill forgets it.
    uint32_t dmiss_tag_ = TAG_INVALID;
    // The write buffer as the table walker sees it: lines written to memory
    // since the last drain, with what memory held before.  The core itself
    // reads what it wrote; the walker reads the old bytes until a drain.
    struct PendingWrite {
        uint32_t line;
        uint8_t old[LINE];
    };
    static constexpr unsigned WBUF_ENTRIES = 8;
    PendingWrite wbuf_[WBUF_ENTRIES]; // a ring; free entries hold TAG_INVALID
    unsigned wbuf_next_ = 0, wbuf_last_ = 0;

    // Debugger stops: breakpoints by address, watched ranges (whose granules
    // never get fast tags, so every access to them takes the slow path).
    std::vector<uint32_t> breakpoints_;
    struct Watch {
        uint32_t va, len;
        DebugEvent kind;
    };
    std::vector<Watch> watches_;
    bool debug_active_ = false;        // breakpoints or single stepping: the checked loop
    uint32_t bp_resume_ = TAG_INVALID; // the breakpoint stopped at: resuming runs it
    DebugEvent debug_event_ = DebugEvent::none;
    uint32_t debug_addr_ = 0;

    // Kernel code coverage: the run loop that reports taken branches
    // (run_arm<false, true>) runs while it is set.
    Coverage *cov_ = nullptr;
    // The coverage slot of the task running now, or -1 (user mode, or a
    // task not marked).
    int coverage_slot() const;

    // Code hooks: the addresses whose slots are decoded as hooked_slot.
    CodeHooks *hooks_ = nullptr;
    std::unordered_set<uint32_t> hooked_;
    static const Decoded *hooked_slot(Core &c, const Decoded &d);
    // Watched memory: its granules get no fast tags, and the slow paths
    // report each access to it.
    AccessWatch *watch_ = nullptr;
    const uint64_t *watch_bits_ = nullptr;
    bool watched_pa(uint32_t pa) const
    {
        return (watch_bits_[pa >> 16] >> ((pa >> 10) & 63)) & 1;
    }

    // Trace ring.
    struct TraceEntry {
        uint32_t pc, insn;
        bool thumb;
    };
    std::vector<TraceEntry> trace_;
    uint32_t trace_mask_ = 0, trace_pos_ = 0;

    // ---- modes and exceptions (core.cpp) ----
    static unsigned bank_of(uint32_t mode);
    void switch_bank(uint32_t old_mode, uint32_t new_mode);
    void write_cpsr(uint32_t v); // full write incl. mode and T
    void write_cpsr_masked(uint32_t v, uint32_t mask);
    void check_irq()
    {
        if ((irq_line_ && !(cpsr_ & PSR_I)) || (fiq_line_ && !(cpsr_ & PSR_F)))
            inner_limit_ = 0;
    }
    bool has_spsr() const
    {
        uint32_t m = cpsr_ & 0x1f;
        return m != MODE_USR && m != MODE_SYS;
    }
    uint32_t &spsr()
    {
        return spsr_[bank_of(cpsr_ & 0x1f)];
    }
    void enter_exception(Exc e, uint32_t lr);
    void undefined(); // from the current instruction
    void data_abort(uint32_t va, uint32_t fsr);
    void prefetch_abort();
    void swi();
    void bkpt();
    uint32_t user_reg(unsigned n) const; // user-bank view for LDM/STM ^
    void set_user_reg(unsigned n, uint32_t v);
    bool debug_stop(DebugEvent ev, uint32_t addr);
    bool at_breakpoint(uint32_t pc);

    // ---- MMU (mmu.cpp) ----
    // The fast context-switch extension: the lowest 32 MiB are relocated by
    // the FCSE PID before translation.  The TLBs, the caches' tags, FAR and
    // the operations by address work on these modified addresses; the fast
    // tags on plain ones.
    uint32_t mva(uint32_t va) const
    {
        return (va < 0x02000000u && (cr_ & CR_M)) ? va | fcse_ : va;
    }
    void new_epoch(); // drop the fast data tags
    void drop_fetch_window()
    {
        ifetch_tag_ = TAG_INVALID;
    }
    // Translations for fetches may have changed (I-TLB, control register,
    // DACR, FCSE): forget the fetch cache too.
    void fetch_changed()
    {
        fetch_epoch_++;
        drop_fetch_window();
    }
    // A new fetch window from the fetch cache when it knows the granule and
    // (with the I-cache of the model) the I-cache holds the line: the common
    // case of a branch or of running into the next line, done inline.
    [[gnu::always_inline]] bool quick_refill(uint32_t pc)
    {
        const FetchSlot &f = fcache_[uidx_][(pc >> 10) & (FETCH_SLOTS - 1)];
        if (f.tag != (pc & GRANULE_MASK) || f.epoch != fetch_epoch_)
            return false;
        dblk_ = f.blk;
        dblk_host_ = f.host;
        if (f.icached) {
            const CacheLine *l = icache_.lookup(mva(pc));
            if (!l)
                return false;
            set_line_window(pc, l);
        } else {
            set_granule_window(pc, f.host, f.pa);
        }
        return true;
    }
    void tlb_flush_all(Tlb &t);
    void tlb_flush_va(Tlb &t, uint32_t mva);
    void set_dacr(uint32_t v);
    // Translate an access; returns 0 and the entry, or an FSR value.
    uint32_t access(uint32_t va, int u, bool write, const TlbEntry *&e);
    uint32_t fetch_access(uint32_t va, const TlbEntry *&e);
    const TlbEntry *lookup(Tlb &t, uint32_t mva, uint32_t &fault);
    uint32_t walk(uint32_t mva, TlbEntry &e);
    uint8_t perm(const TlbEntry &e) const; // client permissions with the S and R bits
    bool read_slow(uint32_t va, unsigned size, uint32_t &v, int u);
    bool write_slow(uint32_t va, unsigned size, uint32_t v, int u);
    bool refill_fetch(uint32_t pc, uint32_t &insn, unsigned size);
    bool alignment_fault(uint32_t va)
    {
        data_abort(va, FAULT_ALIGN);
        return false;
    }
    bool external_abort(uint32_t va, bool page, unsigned domain)
    {
        data_abort(va, (page ? FAULT_EXT_PAGE : FAULT_EXT_SECTION) | ((domain & 15) << 4));
        return false;
    }
    bool watched(uint32_t va, unsigned size, bool write);

    // ---- the code sync check (cachemodel.cpp) ----
    // Lines the data cache wrote back by eviction, by physical line, that
    // no clean has reached since; a set of the data cache is marked as
    // its lines are cleaned by set and way, and once every set is, all are
    // clear.
    bool check_sync_ = false;
    static constexpr size_t EVICTED_BYTES = (size_t(1) << 32) / LINE / 8;
    uint64_t *evicted_dirty_ = nullptr;   // a bit per line of the 4 GiB space
    std::vector<uint32_t> evicted_words_; // the words of it with a bit set
    std::vector<uint8_t> set_cleaned_;
    unsigned sets_cleaned_ = 0;
    bool sync_fault_ = false;
    uint32_t sync_fault_pc_ = 0, sync_fault_pa_ = 0;
    void mark_evicted(uint32_t pa)
    {
        uint64_t &w = evicted_dirty_[pa >> 11];
        if (!w)
            evicted_words_.push_back(pa >> 11);
        w |= uint64_t(1) << ((pa >> 5) & 63);
    }
    void unmark(uint32_t pa)
    {
        evicted_dirty_[pa >> 11] &= ~(uint64_t(1) << ((pa >> 5) & 63));
    }
    void unmark_all();
    void cleaned_by_mva(uint32_t mva_start, uint32_t mva_end);
    void cleaned_set(unsigned set);
    // An instruction at pc is fetched from physical line pa.
    void check_fetch(uint32_t pc, uint32_t pa);

    // ---- caches (cachemodel.cpp) ----
    bool dcache_on() const
    {
        return (cr_ & (CR_M | CR_C)) == (CR_M | CR_C);
    }
    bool l2_on() const
    {
        return cfg_.l2 && (extra_ & (1u << 22));
    }
    CacheLine *dcache_fill(uint32_t mva, uint32_t pa); // a miss: the line from below
    // An access that hits the line used last is done here; the rest out
    // of line.
    [[gnu::always_inline]] void cached_read(uint32_t mva, uint32_t pa, unsigned size, uint32_t &v)
    {
        if ((mva & LINE_MASK) == dmemo_tag_) [[likely]] {
            const uint8_t *p = dmemo_->data + (mva & (LINE - 1));
            v = size == 4 ? ld32(p) : size == 2 ? ld16(p) : *p;
            return;
        }
        cached_read_line(mva, pa, size, v);
    }
    [[gnu::always_inline]] void cached_write(uint32_t mva, uint32_t pa, unsigned size, uint32_t v, bool write_back)
    {
        if ((mva & LINE_MASK) == dmemo_tag_ && write_back) [[likely]] {
            st_size(dmemo_->data + (mva & (LINE - 1)), size, v);
            dmemo_->dirty = true;
            return;
        }
        cached_write_line(mva, pa, size, v, write_back);
    }
    void cached_read_line(uint32_t mva, uint32_t pa, unsigned size, uint32_t &v);
    void cached_write_line(uint32_t mva, uint32_t pa, unsigned size, uint32_t v, bool write_back);
    // The level below the L1 caches: the L2 when it is on and the access is
    // cacheable, else memory (with the write buffer for writes).
    void outer_read_line(uint32_t pa, uint8_t *out, bool cacheable);
    void outer_write(uint32_t pa, const uint8_t *data, unsigned len, bool cacheable);
    void memory_write(uint32_t pa, const uint8_t *data, unsigned len, bool buffered);
    [[gnu::noinline]] void bus_write(uint32_t pa, const uint8_t *data, unsigned len);
    [[gnu::noinline]] void wbuf_note(uint32_t line, const uint8_t *page);
    bool memory_read(uint32_t pa, uint8_t *out, unsigned len);
    void write_back(CacheLine &l, Cache &c);
    void l2_write_back(CacheLine &l);
    void wbuf_drain()
    {
        for (PendingWrite &w : wbuf_)
            w.line = TAG_INVALID;
    }
    bool walker_read(uint32_t pa, uint32_t &v); // a table descriptor as the walker sees it
    const CacheLine *icache_fetch(uint32_t mva, uint32_t pa, bool cacheable);
    // Maintenance.
    enum class Op { clean, invalidate, flush }; // flush = clean and invalidate
    void l1_line_op(Cache &c, CacheLine *l, Op op);
    void dcache_mva(uint32_t mva, Op op);
    void dcache_set_way(uint32_t v, Op op);
    void dcache_all(Op op);
    void dcache_range(uint32_t start, uint32_t end, Op op);
    void icache_invalidate_all();
    void icache_invalidate_mva(uint32_t mva);
    void icache_invalidate_set_way(uint32_t v);
    void icache_prefetch(uint32_t va);
    bool dcache_test_clean(bool invalidate); // true when the cache is clean
    void l2_line_op(uint32_t pa, Op op);
    void l2_all(Op op);
    void l2_range(uint32_t start_va, uint32_t end_va, Op op);
    bool l2_translate(uint32_t va, uint32_t &pa);

    // ---- CP15 (cp15.cpp) ----
    bool cp15_read(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2, uint32_t &v);
    bool cp15_write(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2, uint32_t v);
    void coproc_reg_transfer(uint32_t insn); // MCR/MRC

    // ---- VFP (vfp.cpp), present with cfg_.vfp ----
    uint32_t vs_[32] = {}; // s0-s31; d(n) is s(2n) (low) and s(2n+1)
    uint32_t fpexc_ = 0, fpscr_ = 0, fpinst_ = 0, fpinst2_ = 0;
    uint64_t vfp_d(unsigned n) const;
    void vfp_set_d(unsigned n, uint64_t v);
    bool vfp_usable() const;
    void vfp_reset();
    void vfp_reg_transfer(uint32_t insn); // FMSR/FMRS/FMDxR/FMRDx/FMXR/FMRX
    void vfp_two_reg(uint32_t insn);      // MCRR/MRRC forms
    void vfp_mem(uint32_t insn);          // loads and stores
    void vfp_data(uint32_t insn);         // data processing
    void vfp_refuse(uint32_t insn);
    void coproc_mem(uint32_t insn);  // LDC/STC/MCRR/MRRC space
    void coproc_data(uint32_t insn); // CDP space

    // ---- executors ----
    // Checked: record the trace ring and stop at breakpoints.  Cov:
    // report the runs of code to cov_ (taken branches end them).
    template <bool Checked, bool Cov = false>
    void run_arm();
    template <bool Checked>
    void run_thumb();
    void exec_arm(uint32_t insn);
    void exec_arm_uncond(uint32_t insn);
    // model: the cache model is on (handlers that look for its lines first).
    static Decoded decode_arm(uint32_t insn, bool model);
    void exec_thumb(uint32_t insn);

    // ---- hot memory helpers; size-aligned va unless noted ----
    [[gnu::always_inline]] bool fast_hit(const uint32_t (&tags)[2][TLB_SIZE], uint32_t va, int u, uint32_t idx) const
    {
        return tags[u][idx] == ((va & GRANULE_MASK) | epoch_) && ((dom_ok_ >> fast_[idx].dom) & 1);
    }
    // The same for the current privilege.
    [[gnu::always_inline]] bool fast_hit(const uint32_t (&tags)[2][TLB_SIZE], uint32_t va, uint32_t idx) const
    {
        return (&tags[0][0])[uoff_ + idx] == ((va & GRANULE_MASK) | epoch_) && ((dom_ok_ >> fast_[idx].dom) & 1);
    }
    template <unsigned Size>
    [[gnu::always_inline]] bool read(uint32_t va, uint32_t &v, int u)
    {
        uint32_t idx = (va >> 10) & (TLB_SIZE - 1);
        if (fast_hit(rtag_, va, u, idx)) [[likely]] {
            const uint8_t *p = fast_[idx].host + (va & 0x3ff);
            v = Size == 4 ? ld32(p) : Size == 2 ? ld16(p) : *p;
            return true;
        }
        return read_slow(va, Size, v, u);
    }
    template <unsigned Size>
    [[gnu::always_inline]] bool write(uint32_t va, uint32_t v, int u)
    {
        uint32_t idx = (va >> 10) & (TLB_SIZE - 1);
        if (fast_hit(wtag_, va, u, idx)) [[likely]] {
            uint8_t *p = fast_[idx].host + (va & 0x3ff);
            if (Size == 4)
                st32(p, v);
            else if (Size == 2)
                st16(p, uint16_t(v));
            else
                *p = uint8_t(v);
            return true;
        }
        return write_slow(va, Size, v, u);
    }
    // LDR: unaligned addresses rotate the aligned word, or fault with A set.
    [[gnu::always_inline]] bool read_word_rot(uint32_t va, uint32_t &v, int u)
    {
        if (va & 3) [[unlikely]] {
            if (cr_ & CR_A)
                return alignment_fault(va);
            if (!read<4>(va & ~3u, v, u))
                return false;
            v = ror32(v, (va & 3) * 8);
            return true;
        }
        return read<4>(va, v, u);
    }
    // Word accesses that ignore the low bits (LDM/STM/SWP, STR).
    [[gnu::always_inline]] bool read_word_aligned(uint32_t va, uint32_t &v, int u)
    {
        if ((va & 3) && (cr_ & CR_A)) [[unlikely]]
            return alignment_fault(va);
        return read<4>(va & ~3u, v, u);
    }
    [[gnu::always_inline]] bool write_word_aligned(uint32_t va, uint32_t v, int u)
    {
        if ((va & 3) && (cr_ & CR_A)) [[unlikely]]
            return alignment_fault(va);
        return write<4>(va & ~3u, v, u);
    }
    [[gnu::always_inline]] bool read_half(uint32_t va, uint32_t &v, int u)
    {
        if ((va & 1) && (cr_ & CR_A)) [[unlikely]]
            return alignment_fault(va);
        return read<2>(va & ~1u, v, u);
    }
    [[gnu::always_inline]] bool write_half(uint32_t va, uint32_t v, int u)
    {
        if ((va & 1) && (cr_ & CR_A)) [[unlikely]]
            return alignment_fault(va);
        return write<2>(va & ~1u, v, u);
    }

    // Flags.
    void set_nz(uint32_t res)
    {
        cpsr_ = (cpsr_ & ~(PSR_N | PSR_Z)) | (res & PSR_N) | (res ? 0 : PSR_Z);
    }
    void set_nzc(uint32_t res, bool c)
    {
        cpsr_ = (cpsr_ & ~(PSR_N | PSR_Z | PSR_C)) | (res & PSR_N) | (res ? 0 : PSR_Z) | (c ? PSR_C : 0);
    }
    void set_nzcv(uint32_t res, bool c, bool v)
    {
        cpsr_ = (cpsr_ & 0x0fffffff) | (res & PSR_N) | (res ? 0 : PSR_Z) | (c ? PSR_C : 0) | (v ? PSR_V : 0);
    }
    bool carry() const
    {
        return cpsr_ & PSR_C;
    }

    // Write to pc from an interworking-capable source (LDR/LDM/POP pc, BX).
    void branch_interwork(uint32_t target)
    {
        if (target & 1) {
            if (!(cpsr_ & PSR_T)) {
                cpsr_ |= PSR_T;
                inner_limit_ = 0;
            }
            next_pc_ = target & ~1u;
        } else {
            if (cpsr_ & PSR_T) {
                cpsr_ &= ~PSR_T;
                inner_limit_ = 0;
            }
            next_pc_ = target & ~3u;
        }
    }

    void trace(uint32_t pc, uint32_t insn, bool thumb)
    {
        if (trace_.empty())
            return;
        TraceEntry &t = trace_[trace_pos_ & trace_mask_];
        t.pc = pc;
        t.insn = insn;
        t.thumb = thumb;
        trace_pos_++;
    }
};

// Disassembly of one instruction (disasm.cpp).
std::string disassemble_arm(uint32_t pc, uint32_t insn);
std::string disassemble_thumb(uint32_t pc, uint32_t insn);

} // namespace sim::cpu

// The cache model: what the Feroceon's caches hold and when memory changes.
//
//   L1 D-cache  virtually indexed and tagged by MVA, write-back or
//               write-through as the page says, allocating on read misses,
//               and with write allocation (CpuConfig::write_allocate) on
//               store misses to write-back memory too; a store to a line it
//               holds changes the line, memory changes when the line is
//               cleaned or evicted.
//   L1 I-cache  virtually indexed and tagged, filled from the level below on
//               a miss; code written since the fill runs only once the
//               D-cache is cleaned and the I-cache line invalidated.
//   L2          (Kirkwood, on while CP15 extra-features bit 22 is set)
//               physically indexed, between the L1 caches and memory for
//               cacheable accesses, write-through or write-back as the L2
//               configuration register says.
//   write buffer  what the core wrote to memory reaches the table walker
//               only after a drain (memory keeps the old bytes for it).
//
// Devices and the table walker read memory.  The model is deterministic:
// victims go round robin.
#include "core.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

namespace sim::cpu {

std::vector<CacheStats> Core::cache_stats() const
{
    if (!cmodel_)
        return {};
    auto rec = [](const char *name, const CacheCounters &c) {
        return CacheStats{name, c.refilled, c.written_back, c.cleaned, c.invalidated};
    };
    std::vector<CacheStats> out = {rec("L1D", dcache_.counters), rec("L1I", icache_.counters)};
    if (cfg_.l2)
        out.push_back(rec("L2", l2_.counters));
    return out;
}

// ---------------------------------------------------------------------------
// Memory and the write buffer.

bool Core::memory_read(uint32_t pa, uint8_t *out, unsigned len)
{
    if (uint8_t *p = ram_page(pa & ~0xfffu)) {
        std::memcpy(out, p + (pa & 0xfff), len);
        return true;
    }
    // Cacheable device memory: read it a word at a time.
    wbuf_drain();
    bool ok = true;
    for (unsigned i = 0; i < len; i += 4) {
        uint32_t v = 0;
        if (bus_.read(pa + i, 4, v) != BusStatus::ok)
            ok = false;
        st32(out + i, v);
    }
    return ok;
}

// A write of at most a line, inside one page.  What the write buffer keeps
// and writes that are not to RAM are out of line.
void Core::memory_write(uint32_t pa, const uint8_t *data, unsigned len, bool buffered)
{
    uint8_t *page = ram_page(pa & ~0xfffu);
    if (!page) [[unlikely]] {
        bus_write(pa, data, len);
        return;
    }
    if (buffered && wbuf_[wbuf_last_].line != (pa & LINE_MASK))
        wbuf_note(pa & LINE_MASK, page);
    uint8_t *p = page + (pa & 0xfff);
    if (len == 4)
        st32(p, ld32(data));
    else
        std::memcpy(p, data, len);
    if (code_count_[pa >> 12]) [[unlikely]]
        code_rewritten(pa, len);
}

void Core::bus_write(uint32_t pa, const uint8_t *data, unsigned len)
{
    wbuf_drain();
    for (unsigned i = 0; i < len; i += 4) {
        uint32_t v = len >= 4 ? ld32(data + i) : len == 2 ? ld16(data) : data[0];
        bus_.write(pa + i, len >= 4 ? 4 : len, v);
    }
}

// A line written to memory: the write buffer keeps what memory held, for
// the table walker, unless it has the line already.
void Core::wbuf_note(uint32_t line, const uint8_t *page)
{
    // Entries not in use hold TAG_INVALID, so all eight are compared.
    for (unsigned i = 0; i < WBUF_ENTRIES; i++)
        if (wbuf_[i].line == line)
            return;
    // The next slot of the ring; when all are in use, its entry (the
    // oldest) has reached memory by now.
    wbuf_last_ = wbuf_next_;
    wbuf_next_ = (wbuf_next_ + 1) % WBUF_ENTRIES;
    wbuf_[wbuf_last_].line = line;
    std::memcpy(wbuf_[wbuf_last_].old, page + (line & 0xfff), LINE);
}

bool Core::walker_read(uint32_t pa, uint32_t &v)
{
    for (const PendingWrite &w : wbuf_)
        if (w.line == (pa & LINE_MASK)) {
            v = ld32(w.old + (pa & (LINE - 4)));
            return true;
        }
    if (uint8_t *p = ram_page(pa & ~0xfffu)) {
        v = ld32(p + (pa & 0xfff));
        return true;
    }
    return bus_.read(pa, 4, v) == BusStatus::ok;
}

// ---------------------------------------------------------------------------
// The level below the L1 caches.

void Core::l2_write_back(CacheLine &l)
{
    memory_write(l.pa, l.data, LINE, true);
    l.dirty = false;
    l2_.counters.written_back++;
}

void Core::outer_read_line(uint32_t pa, uint8_t *out, bool cacheable)
{
    if (cacheable && l2_on()) {
        CacheLine *l = l2_.lookup(pa);
        if (!l) {
            l = &l2_.victim(pa);
            if (l->valid() && l->dirty)
                l2_write_back(*l);
            memory_read(pa, l->data, LINE);
            l->fill(pa, pa);
            l2_.counters.refilled++;
        }
        std::memcpy(out, l->data, LINE);
        return;
    }
    memory_read(pa, out, LINE);
}

void Core::outer_write(uint32_t pa, const uint8_t *data, unsigned len, bool cacheable)
{
    if (cacheable && l2_on()) {
        if (CacheLine *l = l2_.lookup(pa)) {
            if (len == 4)
                st32(l->data + (pa & (LINE - 1)), ld32(data));
            else
                std::memcpy(l->data + (pa & (LINE - 1)), data, len);
            if (!l2_wt_) {
                l->dirty = true;
                return;
            }
        }
    }
    memory_write(pa, data, len, true);
}

void Core::write_back(CacheLine &l, Cache &c)
{
    outer_write(l.pa, l.data, LINE, true);
    l.dirty = false;
    c.counters.written_back++;
}

// ---------------------------------------------------------------------------
// L1 accesses.

CacheLine *Core::dcache_fill(uint32_t m, uint32_t pa)
{
    CacheLine *l = &dcache_.victim(m);
    if (l->valid() && l->dirty) {
        write_back(*l, dcache_);
        if (check_sync_)
            mark_evicted(l->pa);
    }
    outer_read_line(pa & LINE_MASK, l->data, true);
    l->fill(m, pa);
    dcache_.counters.refilled++;
    if ((m & LINE_MASK) == dmiss_tag_)
        dmiss_tag_ = TAG_INVALID;
    return l;
}

void Core::cached_read_line(uint32_t m, uint32_t pa, unsigned size, uint32_t &v)
{
    CacheLine *l = (m & LINE_MASK) == dmemo_tag_ ? dmemo_ : dcache_.lookup(m);
    if (!l)
        l = dcache_fill(m, pa);
    dmemo_ = l;
    dmemo_tag_ = m & LINE_MASK;
    const uint8_t *p = l->data + (m & (LINE - 1));
    v = size == 4 ? ld32(p) : size == 2 ? ld16(p) : *p;
}

void Core::cached_write_line(uint32_t m, uint32_t pa, unsigned size, uint32_t v, bool wb)
{
    uint8_t bytes[4];
    st32(bytes, v);
    uint32_t tag = m & LINE_MASK;
    CacheLine *l = tag == dmemo_tag_ ? dmemo_ : tag == dmiss_tag_ ? nullptr : dcache_.lookup(m);
    if (!l && wb && cfg_.write_allocate)
        l = dcache_fill(m, pa);
    if (l) {
        dmemo_ = l;
        dmemo_tag_ = tag;
        st_size(l->data + (m & (LINE - 1)), size, v);
        if (wb) {
            l->dirty = true;
            return;
        }
    } else {
        dmiss_tag_ = tag;
    }
    // Write-through, or a miss that does not allocate.
    outer_write(pa, bytes, size, true);
}

const CacheLine *Core::icache_fetch(uint32_t m, uint32_t pa, bool cacheable)
{
    CacheLine *l = icache_.lookup(m);
    if (!l) {
        if (check_sync_)
            check_fetch(m, pa);
        l = &icache_.victim(m);
        outer_read_line(pa & LINE_MASK, l->data, cacheable);
        l->fill(m, pa);
        line_filled(l, pa & LINE_MASK);
        icache_.counters.refilled++;
    }
    return l;
}

// ---------------------------------------------------------------------------
// Maintenance.

void Core::l1_line_op(Cache &c, CacheLine *l, Op op)
{
    if (!l || !l->valid())
        return;
    if (op != Op::invalidate && l->dirty) {
        write_back(*l, c);
        c.counters.cleaned++;
    }
    if (op != Op::clean) {
        l->drop();
        c.counters.invalidated++;
        if (l == dmemo_)
            dmemo_tag_ = TAG_INVALID;
    }
}

void Core::dcache_mva(uint32_t m, Op op)
{
    l1_line_op(dcache_, dcache_.lookup(m), op);
    if (check_sync_)
        cleaned_by_mva(m, m);
}

// Set/way operand: way in the top bits (31:30 for four ways), set index
// from bit 5.
void Core::dcache_set_way(uint32_t v, Op op)
{
    unsigned way_shift = 32 - __builtin_ctz(dcache_.ways());
    unsigned way = dcache_.ways() > 1 ? v >> way_shift : 0;
    l1_line_op(dcache_, &dcache_.at((v >> 5) & (dcache_.sets() - 1), way), op);
    if (check_sync_)
        cleaned_set((v >> 5) & (dcache_.sets() - 1));
}

void Core::dcache_all(Op op)
{
    for (CacheLine &l : dcache_.lines())
        l1_line_op(dcache_, &l, op);
    if (check_sync_)
        unmark_all();
}

// The Feroceon's range operations: every line from start to the inclusive
// end.  A range longer than the cache is done by looking at each line.
void Core::dcache_range(uint32_t start, uint32_t end, Op op)
{
    start &= LINE_MASK;
    end &= LINE_MASK;
    if (end < start)
        return;
    uint64_t lines = (uint64_t(end) - start) / LINE + 1;
    if (lines > dcache_.lines().size()) {
        for (CacheLine &l : dcache_.lines())
            if (l.valid() && l.tag() - start <= end - start)
                l1_line_op(dcache_, &l, op);
        if (check_sync_)
            cleaned_by_mva(start, end);
        return;
    }
    for (uint64_t a = start; a <= end; a += LINE)
        dcache_mva(uint32_t(a), op);
}

bool Core::dcache_test_clean(bool invalidate)
{
    for (CacheLine &l : dcache_.lines()) {
        if (l.valid() && l.dirty) {
            l1_line_op(dcache_, &l, invalidate ? Op::flush : Op::clean);
            return false;
        }
    }
    // Clean: the test-and-invalidate form empties the cache at the end.
    if (invalidate)
        dcache_all(Op::invalidate);
    if (check_sync_)
        unmark_all();
    return true;
}

// ---------------------------------------------------------------------------
// The code sync check.

void Core::unmark_all()
{
    for (uint32_t w : evicted_words_)
        evicted_dirty_[w] = 0;
    evicted_words_.clear();
    std::fill(set_cleaned_.begin(), set_cleaned_.end(), 0);
    sets_cleaned_ = 0;
}

// Lines from mva_start to the inclusive mva_end were cleaned or
// invalidated by address: whatever an eviction wrote of them is where a
// clean would have put it.  The addresses are mapped as the tables say now.
void Core::cleaned_by_mva(uint32_t mva_start, uint32_t mva_end)
{
    for (uint64_t a = mva_start & LINE_MASK; a <= mva_end;) {
        uint64_t granule_end = std::min<uint64_t>(a | 0x3ff, mva_end);
        uint32_t pa = uint32_t(a);
        TlbEntry e;
        if (cr_ & CR_M) {
            if (walk(uint32_t(a), e)) {
                a = granule_end + 1;
                continue;
            }
            pa = e.pa | (uint32_t(a) & 0x3ff);
        }
        for (; a <= granule_end; a += LINE, pa += LINE)
            unmark(pa);
        a = (granule_end | (LINE - 1)) + 1;
    }
}

// A set cleaned (or invalidated) by set and way: once every set has been
// since the last time, the whole cache has.
void Core::cleaned_set(unsigned set)
{
    if (set_cleaned_[set])
        return;
    set_cleaned_[set] = 1;
    if (++sets_cleaned_ == set_cleaned_.size())
        unmark_all();
}

void Core::check_fetch(uint32_t pc, uint32_t pa)
{
    if (sync_fault_)
        return;
    pa &= LINE_MASK;
    // The data cache's set of a line is the same for every alias (a way is
    // a page).
    bool stale = (evicted_dirty_[pa >> 11] >> ((pa >> 5) & 63)) & 1;
    for (unsigned w = 0; w < dcache_.ways() && !stale; w++) {
        const CacheLine &l = dcache_.at(dcache_.set_of(pa), w);
        stale = l.valid() && l.dirty && l.pa == pa;
    }
    if (!stale)
        return;
    sync_fault_ = true;
    sync_fault_pc_ = pc;
    sync_fault_pa_ = pa;
    inner_limit_ = 0;
}

void Core::icache_invalidate_all()
{
    for (CacheLine &l : icache_.lines())
        l1_line_op(icache_, &l, Op::invalidate);
    drop_fetch_window();
}

void Core::icache_invalidate_mva(uint32_t m)
{
    l1_line_op(icache_, icache_.lookup(m), Op::invalidate);
    drop_fetch_window();
}

void Core::icache_invalidate_set_way(uint32_t v)
{
    unsigned way_shift = 32 - __builtin_ctz(icache_.ways());
    unsigned way = icache_.ways() > 1 ? v >> way_shift : 0;
    l1_line_op(icache_, &icache_.at((v >> 5) & (icache_.sets() - 1), way), Op::invalidate);
    drop_fetch_window();
}

// Prefetch an I-cache line: as a fetch would, but no fault if it cannot be.
void Core::icache_prefetch(uint32_t va)
{
    if (!(cr_ & CR_I))
        return;
    const TlbEntry *e;
    if (fetch_access(va, e) || !e->host || !(e->mt & MT_C))
        return;
    icache_fetch(mva(va), e->pa | (va & 0x3ff), true);
    drop_fetch_window();
}

void Core::l2_line_op(uint32_t pa, Op op)
{
    CacheLine *l = l2_.lookup(pa);
    if (!l)
        return;
    if (op != Op::invalidate && l->dirty) {
        l2_write_back(*l);
        l2_.counters.cleaned++;
    }
    if (op != Op::clean) {
        l->drop();
        l2_.counters.invalidated++;
    }
}

void Core::l2_all(Op op)
{
    for (CacheLine &l : l2_.lines())
        if (l.valid())
            l2_line_op(l.pa, op);
}

// The L2 operations by address take virtual addresses, translated as a data
// access would be (through the data TLB), without faulting.
bool Core::l2_translate(uint32_t va, uint32_t &pa)
{
    if (!(cr_ & CR_M)) {
        pa = va;
        return true;
    }
    uint32_t fault;
    const TlbEntry *e = lookup(dtlb_, mva(va), fault);
    if (!e)
        return false;
    pa = e->pa | (va & 0x3ff);
    return true;
}

// A range is translated once, at its start: the hardware takes the physical
// lines that follow, so a range must stay inside one page.
void Core::l2_range(uint32_t start_va, uint32_t end_va, Op op)
{
    uint32_t pa;
    if (end_va < start_va || !l2_translate(start_va, pa))
        return;
    uint32_t first = pa & LINE_MASK;
    uint64_t last = uint64_t(first) + ((end_va & LINE_MASK) - (start_va & LINE_MASK));
    for (uint64_t a = first; a <= last; a += LINE)
        l2_line_op(uint32_t(a), op);
}

// ---------------------------------------------------------------------------
// The debugger's view.

bool Core::debug_read(uint32_t va, void *buf, uint32_t len)
{
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (uint32_t i = 0; i < len; i++) {
        uint32_t a = va + i, pa;
        TlbEntry e;
        uint8_t mt = 0;
        if (cr_ & CR_M) {
            if (walk(mva(a), e))
                return false;
            pa = e.pa | (a & 0x3ff);
            mt = e.mt;
        } else {
            pa = a;
        }
        if (!ram_page(pa & ~0xfffu))
            return false;
        const CacheLine *l = nullptr;
        if (cmodel_ && (mt & MT_C) && dcache_on())
            l = dcache_.lookup(mva(a));
        if (!l && cmodel_ && (mt & MT_C) && l2_on())
            l = l2_.lookup(pa);
        if (l)
            out[i] = l->data[a & (LINE - 1)];
        else
            memory_read(pa, &out[i], 1);
    }
    return true;
}

bool Core::debug_write(uint32_t va, const void *buf, uint32_t len)
{
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    for (uint32_t i = 0; i < len; i++) {
        uint32_t a = va + i, pa;
        TlbEntry e;
        if (cr_ & CR_M) {
            if (walk(mva(a), e))
                return false;
            pa = e.pa | (a & 0x3ff);
        } else {
            pa = a;
        }
        uint8_t *page = ram_page(pa & ~0xfffu);
        if (!page)
            return false;
        page[pa & 0xfff] = in[i];
        code_written(pa, 1);
        if (!cmodel_)
            continue;
        // Every copy the core could read changes with memory.
        if (CacheLine *l = dcache_.lookup(mva(a)))
            l->data[a & (LINE - 1)] = in[i];
        if (CacheLine *l = icache_.lookup(mva(a))) {
            l->data[a & (LINE - 1)] = in[i];
            line_filled(l, l->pa);
        }
        if (CacheLine *l = l2_.lookup(pa))
            l->data[pa & (LINE - 1)] = in[i];
    }
    drop_fetch_window();
    return true;
}

} // namespace sim::cpu

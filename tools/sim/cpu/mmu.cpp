// The memory management unit: ARMv5 table walks (sections, coarse and fine
// tables; large, small and tiny pages), domain and access-permission checks
// with the S and R bits, the separate instruction and data TLBs that keep
// walk results until a CP15 c8 operation invalidates them (as on the
// hardware, a TTBR, DACR or control-register write does not), and the slow
// access paths that reach the caches or the Bus.
#include "core.h"

#include <algorithm>
#include <cstring>

namespace sim::cpu {

void Core::new_epoch()
{
    if (++epoch_ == EPOCH_LIMIT) {
        std::memset(rtag_, 0, sizeof rtag_);
        std::memset(wtag_, 0, sizeof wtag_);
        std::memset(crtag_, 0, sizeof crtag_);
        std::memset(cwtag_, 0, sizeof cwtag_);
        std::memset(iortag_, 0, sizeof iortag_);
        std::memset(iowtag_, 0, sizeof iowtag_);
        epoch_ = 1;
    }
}

void Core::set_dacr(uint32_t v)
{
    dacr_ = v;
    uint32_t ok = 1u << FLAT_DOMAIN;
    for (unsigned d = 0; d < 16; d++) {
        unsigned type = (v >> (2 * d)) & 3;
        if (type == 1 || type == 3)
            ok |= 1u << d;
    }
    dom_ok_ = ok;
    fetch_changed();
}

void Core::tlb_flush_all(Tlb &t)
{
    if (++t.gen == 0) {
        for (auto &e : t.e)
            e.gen = 0;
        t.gen = 1;
    }
    if (&t == &dtlb_)
        new_epoch();
    else
        fetch_changed();
}

// Invalidates every entry whose mapping holds the modified address mva.  A
// section's granules share their MiB's generation; pages are at most 64 KiB,
// so their granules lie in the 64 KiB around mva.
void Core::tlb_flush_va(Tlb &t, uint32_t mva)
{
    bool data = &t == &dtlb_;
    uint32_t mib = mva >> 20;
    if (t.sec_live[mib]) {
        t.sec_live[mib] = 0;
        t.sec_gen[mib]++;
        if (data)
            new_epoch();
    }
    uint32_t first = (mva & 0xffff0000u) >> 10;
    bool fcse_alias = fcse_ != 0;
    for (unsigned k = 0; k < 64; k++) {
        unsigned i = (first + k) & (TLB_SIZE - 1);
        TlbEntry &e = t.e[i];
        if (e.page && e.gen == t.gen && e.vtag != TAG_INVALID && (mva & e.map_mask) == e.map_base) {
            e.vtag = TAG_INVALID;
            if (data) {
                rtag_[0][i] = rtag_[1][i] = wtag_[0][i] = wtag_[1][i] = 0;
                crtag_[0][i] = crtag_[1][i] = cwtag_[0][i] = cwtag_[1][i] = 0;
                iortag_[0][i] = iortag_[1][i] = iowtag_[0][i] = iowtag_[1][i] = 0;
            }
        }
    }
    // Fast tags are placed by unmodified address: with an FCSE PID they may
    // sit elsewhere.
    if (data && fcse_alias)
        new_epoch();
    if (!data)
        fetch_changed();
}

// Access permissions for a client domain: AP with the control register's
// S and R bits.  S=1,R=0,AP=00 is kernel read-only, user no access.
uint8_t Core::perm(const TlbEntry &e) const
{
    bool s = cr_ & CR_S, rb = cr_ & CR_R;
    switch (e.ap & 3) {
    case 0:
        if (s && !rb)
            return P_PRIV_R;
        if (rb && !s)
            return P_PRIV_R | P_USER_R;
        return 0;
    case 1:
        return P_PRIV_R | P_PRIV_W;
    case 2:
        return P_PRIV_R | P_PRIV_W | P_USER_R;
    default:
        return P_PRIV_R | P_PRIV_W | P_USER_R | P_USER_W;
    }
}

// Fills e for the granule holding the modified address va, or returns an FSR
// value.  The walker reads memory, not the level-1 caches.
uint32_t Core::walk(uint32_t va, TlbEntry &e)
{
    auto desc = [&](uint32_t pa, uint32_t &v) {
        if (cmodel_)
            return walker_read(pa, v);
        if (uint8_t *p = ram_page(pa & ~0xfffu)) {
            v = ld32(p + (pa & 0xfff));
            return true;
        }
        return bus_.read(pa, 4, v) == BusStatus::ok;
    };
    e.page = 0;
    uint32_t l1a = (ttbr_ & 0xffffc000u) | ((va >> 20) << 2);
    uint32_t l1;
    if (!desc(l1a, l1))
        return FAULT_EXT_L1;
    unsigned domain = (l1 >> 5) & 15;
    uint32_t mt_desc;
    switch (l1 & 3) {
    case 0:
        return FAULT_TRANS_SECTION;
    case 2: // section
        e.pa = (l1 & 0xfff00000u) | (va & 0x000ffc00u);
        e.map_base = va & 0xfff00000u;
        e.map_mask = 0xfff00000u;
        e.ap = (l1 >> 10) & 3;
        mt_desc = l1;
        break;
    default: { // 1 coarse, 3 fine
        bool fine = (l1 & 3) == 3;
        uint32_t l2a = fine ? (l1 & 0xfffff000u) | ((va >> 8) & 0xffcu) : (l1 & 0xfffffc00u) | ((va >> 10) & 0x3fcu);
        uint32_t l2;
        if (!desc(l2a, l2))
            return FAULT_EXT_L2 | (domain << 4);
        e.page = 1;
        mt_desc = l2;
        switch (l2 & 3) {
        case 0:
            return FAULT_TRANS_PAGE | (domain << 4);
        case 1: // large, 64 KiB, four 16 KiB subpages
            e.pa = (l2 & 0xffff0000u) | (va & 0x0000fc00u);
            e.map_base = va & 0xffff0000u;
            e.map_mask = 0xffff0000u;
            e.ap = (l2 >> (4 + 2 * ((va >> 14) & 3))) & 3;
            break;
        case 2: // small, 4 KiB, four 1 KiB subpages
            e.pa = (l2 & 0xfffff000u) | (va & 0x00000c00u);
            e.map_base = va & 0xfffff000u;
            e.map_mask = 0xfffff000u;
            e.ap = (l2 >> (4 + 2 * ((va >> 10) & 3))) & 3;
            break;
        default: // tiny, 1 KiB, fine tables only
            if (!fine)
                return FAULT_TRANS_PAGE | (domain << 4);
            e.pa = l2 & 0xfffffc00u;
            e.map_base = va & 0xfffffc00u;
            e.map_mask = 0xfffffc00u;
            e.ap = (l2 >> 4) & 3;
            break;
        }
    }
    }
    e.domain = uint8_t(domain);
    e.mt = uint8_t((mt_desc >> 2) & 3);
    uint8_t *page = ram_page(e.pa & ~0xfffu);
    e.host = page ? page + (e.pa & 0xc00) : nullptr;
    e.vtag = va & GRANULE_MASK;
    return 0;
}

const TlbEntry *Core::lookup(Tlb &t, uint32_t m, uint32_t &fault)
{
    uint32_t g = m & GRANULE_MASK;
    TlbEntry &e = t.e[(m >> 10) & (TLB_SIZE - 1)];
    if (!t.live(e, g)) {
        TlbEntry fresh;
        if ((fault = walk(m, fresh)))
            return nullptr; // faults are not cached
        fresh.gen = t.gen;
        if (!fresh.page) {
            fresh.sgen = t.sec_gen[m >> 20];
            t.sec_live[m >> 20] = 1;
        }
        e = fresh;
    }
    return &e;
}

bool Core::watched(uint32_t va, unsigned size, bool write)
{
    for (const Watch &w : watches_) {
        if (va + size <= w.va || va >= w.va + w.len)
            continue;
        if (w.kind == DebugEvent::watch_access || (w.kind == DebugEvent::watch_write) == write)
            return debug_stop(w.kind, va);
    }
    return false;
}

uint32_t Core::access(uint32_t va, int u, bool write, const TlbEntry *&out)
{
    uint32_t idx = (va >> 10) & (TLB_SIZE - 1);
    const TlbEntry *e;
    uint8_t client, allowed;
    constexpr uint8_t all = P_PRIV_R | P_PRIV_W | P_USER_R | P_USER_W;
    if (!(cr_ & CR_M)) {
        // MMU off: flat, uncached, nothing goes into the TLBs.
        flat_.pa = va & GRANULE_MASK;
        flat_.page = 0;
        flat_.mt = 0;
        flat_.domain = 0;
        uint8_t *page = ram_page(flat_.pa & ~0xfffu);
        flat_.host = page ? page + (flat_.pa & 0xc00) : nullptr;
        e = &flat_;
        client = allowed = all;
    } else {
        uint32_t fault;
        if (!(e = lookup(dtlb_, mva(va), fault)))
            return fault;
        client = perm(*e);
        unsigned dom_type = (dacr_ >> (2 * e->domain)) & 3;
        allowed = dom_type == 3 ? all : dom_type == 1 ? client : 0;
    }
    // Refresh the fast tags: plain RAM that the access may reach directly.
    // With the cache model that is memory the data cache does not hold, and
    // for writes memory that is not written through the write buffer;
    // memory the data cache holds gets the cached tags.  A granule with a
    // watchpoint gets none.
    // Memory with decoded code gets no direct write tag: every write to it
    // is seen (code_written).
    bool cached = cmodel_ && dcache_on() && (e->mt & MT_C);
    bool direct_r = e->host && !cached;
    bool direct_w = direct_r && !(cmodel_ && (e->mt & MT_B)) && !is_code(e->pa);
    bool via_cache = cached && e->host;
    uint32_t granule = va & GRANULE_MASK;
    bool watched_granule = std::any_of(watches_.begin(), watches_.end(), [&](const Watch &w) {
        return uint64_t(w.va) + w.len > granule && w.va < uint64_t(granule) + 0x400;
    });
    if (watched_granule || (watch_bits_ && e->host && watched_pa(e->pa)))
        direct_r = direct_w = via_cache = false;
    bool io = !e->host && !watched_granule;
    uint32_t tag = granule | epoch_;
    auto set = [&](uint32_t(&tags)[2][TLB_SIZE], bool on, uint8_t priv, uint8_t user) {
        tags[0][idx] = on && (client & priv) ? tag : 0;
        tags[1][idx] = on && (client & user) ? tag : 0;
    };
    set(rtag_, direct_r, P_PRIV_R, P_USER_R);
    set(wtag_, direct_w, P_PRIV_W, P_USER_W);
    set(crtag_, via_cache, P_PRIV_R, P_USER_R);
    set(cwtag_, via_cache, P_PRIV_W, P_USER_W);
    set(iortag_, io, P_PRIV_R, P_USER_R);
    set(iowtag_, io, P_PRIV_W, P_USER_W);
    fast_[idx] = {e->host, e->pa, uint8_t(e == &flat_ ? FLAT_DOMAIN : e->domain), uint8_t(e->mt & MT_B), e->page, 0};
    uint8_t need = u ? (write ? P_USER_W : P_USER_R) : (write ? P_PRIV_W : P_PRIV_R);
    if (!(allowed & need)) {
        unsigned dom_type = (dacr_ >> (2 * e->domain)) & 3;
        uint32_t status = dom_type == 1 ? (e->page ? FAULT_PERM_PAGE : FAULT_PERM_SECTION)
                                        : (e->page ? FAULT_DOMAIN_PAGE : FAULT_DOMAIN_SECTION);
        return status | (uint32_t(e->domain) << 4);
    }
    out = e;
    return 0;
}

// An instruction fetch: the instruction TLB, read permission in the
// current mode.
uint32_t Core::fetch_access(uint32_t va, const TlbEntry *&out)
{
    if (!(cr_ & CR_M)) {
        flat_.pa = va & GRANULE_MASK;
        flat_.page = 0;
        flat_.mt = MT_C; // with the MMU off the I-cache bit alone decides
        flat_.domain = 0;
        uint8_t *page = ram_page(flat_.pa & ~0xfffu);
        flat_.host = page ? page + (flat_.pa & 0xc00) : nullptr;
        out = &flat_;
        return 0;
    }
    uint32_t fault;
    const TlbEntry *e = lookup(itlb_, mva(va), fault);
    if (!e)
        return fault;
    unsigned dom_type = (dacr_ >> (2 * e->domain)) & 3;
    uint8_t allowed = dom_type == 3 ? 0xff : dom_type == 1 ? perm(*e) : 0;
    if (!(allowed & (uidx_ ? P_USER_R : P_PRIV_R)))
        return FAULT_PERM_SECTION;
    out = e;
    return 0;
}

bool Core::read_slow(uint32_t va, unsigned size, uint32_t &v, int u)
{
    uint32_t idx = (va >> 10) & (TLB_SIZE - 1);
    if (fast_hit(crtag_, va, u, idx)) {
        cached_read(mva(va), fast_[idx].pa | (va & 0x3ff), size, v);
        return true;
    }
    if (fast_hit(iortag_, va, u, idx)) {
        wbuf_drain();
        if (bus_.read(fast_[idx].pa | (va & 0x3ff), size, v) == BusStatus::ok)
            return true;
        return external_abort(va, fast_[idx].page, fast_[idx].dom);
    }
    const TlbEntry *e;
    if (uint32_t f = access(va, u, false, e)) {
        data_abort(va, f);
        return false;
    }
    uint32_t off = va & 0x3ff;
    if (e->host) {
        if (cmodel_ && dcache_on() && (e->mt & MT_C)) {
            cached_read(mva(va), e->pa | off, size, v);
        } else {
            const uint8_t *p = e->host + off;
            v = size == 4 ? ld32(p) : size == 2 ? ld16(p) : *p;
        }
        if (watch_ && watched_pa(e->pa))
            watch_->access(cur_pc(), va, e->pa | off, size, false, u);
    } else {
        // Device registers are strongly ordered: what the write buffer
        // holds reaches memory first.
        wbuf_drain();
        if (bus_.read(e->pa | off, size, v) != BusStatus::ok) {
            return external_abort(va, e->page, e->domain);
        }
    }
    if (!watches_.empty())
        watched(va, size, false);
    return true;
}

bool Core::write_slow(uint32_t va, unsigned size, uint32_t v, int u)
{
    uint32_t idx = (va >> 10) & (TLB_SIZE - 1);
    if (fast_hit(cwtag_, va, u, idx)) {
        cached_write(mva(va), fast_[idx].pa | (va & 0x3ff), size, v, fast_[idx].wb);
        return true;
    }
    if (fast_hit(iowtag_, va, u, idx)) {
        wbuf_drain();
        if (bus_.write(fast_[idx].pa | (va & 0x3ff), size, v) == BusStatus::ok)
            return true;
        return external_abort(va, fast_[idx].page, fast_[idx].dom);
    }
    const TlbEntry *e;
    if (uint32_t f = access(va, u, true, e)) {
        data_abort(va, f);
        return false;
    }
    uint32_t off = va & 0x3ff;
    if (e->host) {
        if (cmodel_ && dcache_on() && (e->mt & MT_C)) {
            cached_write(mva(va), e->pa | off, size, v, e->mt & MT_B);
        } else if (cmodel_ && (e->mt & MT_B)) {
            uint8_t bytes[4];
            st32(bytes, v);
            memory_write(e->pa | off, bytes, size, true);
        } else {
            uint8_t *p = e->host + off;
            if (size == 4)
                st32(p, v);
            else if (size == 2)
                st16(p, uint16_t(v));
            else
                *p = uint8_t(v);
            code_written(e->pa | off, size);
        }
        if (watch_ && watched_pa(e->pa))
            watch_->access(cur_pc(), va, e->pa | off, size, true, u);
    } else {
        wbuf_drain();
        if (bus_.write(e->pa | off, size, v) != BusStatus::ok) {
            return external_abort(va, e->page, e->domain);
        }
    }
    if (!watches_.empty())
        watched(va, size, true);
    return true;
}

// Fetches an instruction at pc when the fetch window misses.  RAM becomes the
// new window (an I-cache line when the fetch is cached in the model); other
// memory is read through the Bus every time.  A failing fetch is a prefetch
// abort, except with the MMU off where there is nothing to recover to and
// the simulation stops.
bool Core::refill_fetch(uint32_t pc, uint32_t &insn, unsigned size)
{
    FetchSlot &f = fcache_[uidx_][(pc >> 10) & (FETCH_SLOTS - 1)];
    uint32_t off = pc & 0x3ff;
    if (f.tag != (pc & GRANULE_MASK) || f.epoch != fetch_epoch_) {
        const TlbEntry *e;
        if (fetch_access(pc, e)) {
            prefetch_abort();
            return false;
        }
        if (!e->host) {
            drop_fetch_window();
            if (cmodel_)
                wbuf_drain();
            if (bus_.read(e->pa | off, size, insn) != BusStatus::ok) {
                if (!(cr_ & CR_M)) {
                    fault_ = true;
                    inner_limit_ = 0;
                    return false;
                }
                prefetch_abort();
                return false;
            }
            return true;
        }
        f.tag = pc & GRANULE_MASK;
        f.epoch = fetch_epoch_;
        f.pa = e->pa;
        f.host = e->host;
        f.icached = cmodel_ && (cr_ & CR_I) && (e->mt & MT_C);
        if (e->host != dblk_host_)
            select_block(e->host, e->pa);
        f.blk = dblk_;
    }
    dblk_ = f.blk;
    dblk_host_ = f.host;
    if (f.icached)
        set_line_window(pc, icache_fetch(mva(pc), f.pa | off, true));
    else
        set_granule_window(pc, f.host, f.pa);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(ifetch_bias_ + pc);
    insn = size == 4 ? ld32(p) : ld16(p);
    return true;
}

// The decoded slots of a RAM granule, made on first use, none decoded.
// The store is bounded: past 64 Ki granules it starts again.
void Core::select_block(const uint8_t *host, uint32_t pa)
{
    auto it = blocks_.find(host);
    if (it == blocks_.end()) {
        if (blocks_.size() >= 65536) {
            forget_code();
            blocks_.clear(); // no slot is in use across this
            fetch_epoch_++;  // the fetch cache holds block addresses
        }
        std::unique_ptr<DecodedBlock> b(new DecodedBlock); // filled below
        for (Decoded &d : b->slot)
            d = undecoded;
        b->pa = pa & GRANULE_MASK;
        it = blocks_.emplace(host, std::move(b)).first;
    }
    dblk_ = it->second->slot;
    dblk_host_ = host;
}

void Core::code_decoded(uint32_t pa)
{
    // The page's first decoded word: direct write tags that may reach it
    // go, and none is made for it while it holds decoded code.
    if (code_count_[pa >> 12]++ == 0)
        new_epoch();
}

// Memory at pa changed (its page holds decoded code): the granules' slots
// of the words written become undecoded.  Their fields stay, for a
// handler still reading its own slot.
void Core::code_rewritten(uint32_t pa, uint32_t len)
{
    uint64_t end = uint64_t(pa) + len;
    for (uint64_t a = pa & ~3u; a < end; a += 4) {
        uint32_t w = uint32_t(a);
        if (!is_code(w)) {
            a = (a | 0xfff) - 3; // on to the next page
            continue;
        }
        uint8_t *page = ram_page(w & ~0xfffu);
        if (!page)
            continue;
        auto it = blocks_.find(page + (w & 0xc00));
        if (it == blocks_.end())
            continue;
        Decoded &d = it->second->slot[(w & 0x3ff) >> 2];
        if (d.fn == &decode_here)
            continue;
        d.fn = d.exec = &decode_here;
        d.insn = ~0u;
        code_count_[w >> 12]--;
    }
}

// Memory may have changed anywhere (a loader, a debugger or a test
// restarting the core): nothing decoded from it stays.
void Core::forget_code()
{
    for (auto &b : blocks_) {
        for (Decoded &d : b.second->slot)
            d = undecoded;
        code_count_[b.second->pa >> 12] = 0;
    }
}

// An I-cache line filled from physical line pa: its slots are the
// granule's where those are decoded from the same words, else undecoded.
void Core::line_filled(const CacheLine *l, uint32_t pa)
{
    Decoded *s = slots_of(l);
    const Decoded *g = nullptr;
    if (uint8_t *page = ram_page(pa & ~0xfffu)) {
        const uint8_t *host = page + (pa & 0xc00);
        if (host == dblk_host_) {
            g = dblk_;
        } else {
            auto it = blocks_.find(host);
            if (it != blocks_.end())
                g = it->second->slot;
        }
    }
    if (g)
        g += (pa & 0x3e0) >> 2;
    for (unsigned i = 0; i < LINE / 4; i++)
        s[i] = g && g[i].fn != &decode_here && g[i].insn == ld32(l->data + 4 * i) ? g[i] : undecoded;
    // s[LINE / 4] stays line_end.
}

bool Core::translate(uint32_t va, uint32_t &pa)
{
    if (!(cr_ & CR_M)) {
        pa = va;
        return true;
    }
    TlbEntry e;
    va = mva(va);
    if (walk(va, e))
        return false;
    pa = e.pa | (va & 0x3ff);
    return true;
}

} // namespace sim::cpu

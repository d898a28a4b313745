// The memory management unit: ARMv5 table walks (sections, coarse and fine
// tables; large, small and tiny pages), domain and access-permission checks
// with the S and R bits, the software TLB that caches walk results until the
// kernel invalidates them, and the slow access paths that reach the Bus.
#include "core.h"

#include <cstring>

namespace sim::cpu {

void Core::new_epoch() {
    if (++epoch_ == EPOCH_LIMIT) {
        std::memset(rtag_, 0, sizeof rtag_);
        std::memset(wtag_, 0, sizeof wtag_);
        epoch_ = 1;
    }
    ifetch_tag_ = TAG_INVALID;
}

void Core::tlb_flush_all() {
    if (++tlb_gen_ == 0) {
        for (auto &e : tlb_) e.gen = 0;
        tlb_gen_ = 1;
    }
    new_epoch();
}

// Invalidates every entry whose mapping holds the modified address va.
// Mappings are at most a 1 MiB section, so (entries being placed by their
// unmodified address) only the granules of va's MiB can hold such an entry,
// or, with an FCSE PID set, also those of the MiB it was relocated from.
void Core::tlb_flush_va(uint32_t va) {
    uint32_t first = (va & 0xfff00000u) >> 10;
    unsigned count = 1024;
    if (fcse_ && va >= fcse_ && va - fcse_ < 0x02000000u) { first = 0; count = TLB_SIZE; }
    for (unsigned k = 0; k < count; k++) {
        unsigned i = (first + k) & (TLB_SIZE - 1);
        TlbEntry &e = tlb_[i];
        if (e.gen == tlb_gen_ && (va & e.map_mask) == e.map_base) {
            e.gen = 0;
            rtag_[0][i] = rtag_[1][i] = wtag_[0][i] = wtag_[1][i] = 0;
        }
    }
    ifetch_tag_ = TAG_INVALID;
}

// Access permissions for a client domain: AP with the control register's
// S and R bits.  S=1,R=0,AP=00 is kernel read-only, user no access.
static uint8_t ap_perm(unsigned ap, bool s, bool r) {
    switch (ap & 3) {
    case 0:
        if (s && !r) return P_PRIV_R;
        if (r && !s) return P_PRIV_R | P_USER_R;
        return 0;
    case 1: return P_PRIV_R | P_PRIV_W;
    case 2: return P_PRIV_R | P_PRIV_W | P_USER_R;
    default: return P_PRIV_R | P_PRIV_W | P_USER_R | P_USER_W;
    }
}

// Reads a table descriptor from physical memory; false on an external abort.
static bool read_desc(Bus &bus, uint32_t pa, uint32_t &v) {
    if (uint8_t *p = bus.ram_page(pa & ~0xfffu)) { v = ld32(p + (pa & 0xfff)); return true; }
    return bus.read(pa, 4, v) == BusStatus::ok;
}

// Fills e for the granule holding va, or returns an FSR value.
uint32_t Core::walk(uint32_t va, TlbEntry &e) {
    uint32_t gva = va & GRANULE_MASK;
    e.page = 0;
    e.flat = 0;
    if (!(cr_ & CR_M)) {
        e.pa = gva;
        e.map_base = gva;
        e.map_mask = GRANULE_MASK;
        e.client_perm = 0;
        e.domain = 0;
        e.flat = 1;
    } else {
        bool s = cr_ & CR_S, rb = cr_ & CR_R;
        uint32_t l1a = (ttbr_ & 0xffffc000u) | ((va >> 20) << 2);
        uint32_t l1;
        if (!read_desc(bus_, l1a, l1)) return FAULT_EXT_L1;
        unsigned domain = (l1 >> 5) & 15;
        unsigned ap;
        switch (l1 & 3) {
        case 0:
            return FAULT_TRANS_SECTION;
        case 2: // section
            e.pa = (l1 & 0xfff00000u) | (va & 0x000ffc00u);
            e.map_base = va & 0xfff00000u;
            e.map_mask = 0xfff00000u;
            ap = (l1 >> 10) & 3;
            break;
        default: { // 1 coarse, 3 fine
            bool fine = (l1 & 3) == 3;
            uint32_t l2a = fine ? (l1 & 0xfffff000u) | ((va >> 8) & 0xffcu)
                                : (l1 & 0xfffffc00u) | ((va >> 10) & 0x3fcu);
            uint32_t l2;
            if (!read_desc(bus_, l2a, l2)) return FAULT_EXT_L2 | (domain << 4);
            e.page = 1;
            switch (l2 & 3) {
            case 0:
                return FAULT_TRANS_PAGE | (domain << 4);
            case 1: // large, 64 KiB, four 16 KiB subpages
                e.pa = (l2 & 0xffff0000u) | (va & 0x0000fc00u);
                e.map_base = va & 0xffff0000u;
                e.map_mask = 0xffff0000u;
                ap = (l2 >> (4 + 2 * ((va >> 14) & 3))) & 3;
                break;
            case 2: // small, 4 KiB, four 1 KiB subpages
                e.pa = (l2 & 0xfffff000u) | (va & 0x00000c00u);
                e.map_base = va & 0xfffff000u;
                e.map_mask = 0xfffff000u;
                ap = (l2 >> (4 + 2 * ((va >> 10) & 3))) & 3;
                break;
            default: // tiny, 1 KiB, fine tables only
                if (!fine) return FAULT_TRANS_PAGE | (domain << 4);
                e.pa = l2 & 0xfffffc00u;
                e.map_base = va & 0xfffffc00u;
                e.map_mask = 0xfffffc00u;
                ap = (l2 >> 4) & 3;
                break;
            }
        }
        }
        e.domain = uint8_t(domain);
        e.client_perm = ap_perm(ap, s, rb);
    }
    uint8_t *page = bus_.ram_page(e.pa & ~0xfffu);
    e.host = page ? page + (e.pa & 0xc00) : nullptr;
    e.vtag = gva;
    e.gen = tlb_gen_;
    return 0;
}

uint32_t Core::access(uint32_t va, int u, bool write, TlbEntry *&out) {
    uint32_t idx = (va >> 10) & (TLB_SIZE - 1);
    TlbEntry &e = tlb_[idx];
    uint32_t gva = va & GRANULE_MASK;
    uint32_t m = mva(va);
    if (e.vtag != (m & GRANULE_MASK) || e.gen != tlb_gen_) {
        TlbEntry fresh;
        if (uint32_t f = walk(m, fresh)) return f;   // faults are not cached
        e = fresh;
    }
    constexpr uint8_t all = P_PRIV_R | P_PRIV_W | P_USER_R | P_USER_W;
    unsigned dom_type = e.flat ? 3 : (dacr_ >> (2 * e.domain)) & 3;
    uint8_t perm = dom_type == 3 ? all : dom_type == 1 ? e.client_perm : 0;
    // Refresh the fast tags for the current epoch.
    uint32_t tag = gva | epoch_;
    bool ram = e.host != nullptr;
    rtag_[0][idx] = ram && (perm & P_PRIV_R) ? tag : 0;
    wtag_[0][idx] = ram && (perm & P_PRIV_W) ? tag : 0;
    rtag_[1][idx] = ram && (perm & P_USER_R) ? tag : 0;
    wtag_[1][idx] = ram && (perm & P_USER_W) ? tag : 0;
    uint8_t need = u ? (write ? P_USER_W : P_USER_R) : (write ? P_PRIV_W : P_PRIV_R);
    if (!(perm & need)) {
        uint32_t status = dom_type == 1 ? (e.page ? FAULT_PERM_PAGE : FAULT_PERM_SECTION)
                                        : (e.page ? FAULT_DOMAIN_PAGE : FAULT_DOMAIN_SECTION);
        return status | (uint32_t(e.domain) << 4);
    }
    out = &e;
    return 0;
}

bool Core::read_slow(uint32_t va, unsigned size, uint32_t &v, int u) {
    TlbEntry *e;
    if (uint32_t f = access(va, u, false, e)) { data_abort(va, f); return false; }
    uint32_t off = va & 0x3ff;
    if (e->host) {
        const uint8_t *p = e->host + off;
        v = size == 4 ? ld32(p) : size == 2 ? ld16(p) : *p;
        return true;
    }
    if (bus_.read(e->pa | off, size, v) != BusStatus::ok) {
        data_abort(va, (e->page ? FAULT_EXT_PAGE : FAULT_EXT_SECTION) | (uint32_t(e->domain) << 4));
        return false;
    }
    return true;
}

bool Core::write_slow(uint32_t va, unsigned size, uint32_t v, int u) {
    TlbEntry *e;
    if (uint32_t f = access(va, u, true, e)) { data_abort(va, f); return false; }
    uint32_t off = va & 0x3ff;
    if (e->host) {
        uint8_t *p = e->host + off;
        if (size == 4) st32(p, v); else if (size == 2) st16(p, uint16_t(v)); else *p = uint8_t(v);
        return true;
    }
    if (bus_.write(e->pa | off, size, v) != BusStatus::ok) {
        data_abort(va, (e->page ? FAULT_EXT_PAGE : FAULT_EXT_SECTION) | (uint32_t(e->domain) << 4));
        return false;
    }
    return true;
}

// Fetches an instruction at pc when the fetch window misses.  RAM becomes the
// new window; other memory is read through the Bus every time.  A failing
// fetch is a prefetch abort, except with the MMU off where there is nothing
// to recover to and the simulation stops.
bool Core::refill_fetch(uint32_t pc, uint32_t &insn, unsigned size) {
    TlbEntry *e;
    if (access(pc, uidx_, false, e)) {
        prefetch_abort();
        return false;
    }
    uint32_t off = pc & 0x3ff;
    if (e->host) {
        ifetch_tag_ = pc & GRANULE_MASK;
        ifetch_host_ = e->host;
        insn = size == 4 ? ld32(e->host + off) : ld16(e->host + off);
        return true;
    }
    ifetch_tag_ = TAG_INVALID;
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

bool Core::translate(uint32_t va, uint32_t &pa) {
    TlbEntry e;
    va = mva(va);
    if (walk(va, e)) return false;
    pa = e.pa | (va & 0x3ff);
    return true;
}

} // namespace sim::cpu

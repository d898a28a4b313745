// The software TLBs' entries: one cached translation of a 1 KiB granule
// with what the hardware's TLB keeps of its descriptor, the direct-mapped
// table of them with its generations, and the permission and memory-type
// bits the entries and the fast tags carry.
#pragma once

#include <cstdint>

namespace sim::cpu {

constexpr unsigned TLB_BITS = 12; // 4096 granules of 1 KiB
constexpr unsigned TLB_SIZE = 1u << TLB_BITS;
constexpr uint32_t GRANULE_MASK = ~0x3ffu;
constexpr uint32_t TAG_INVALID = 1;     // never equal to an aligned granule
constexpr uint32_t EPOCH_LIMIT = 0x400; // fast tags carry the epoch in bits 9:0

// Permission bits after domain and S/R resolution.
constexpr uint8_t P_PRIV_R = 1, P_PRIV_W = 2, P_USER_R = 4, P_USER_W = 8;

// Memory types from a descriptor's C and B bits.
constexpr uint8_t MT_B = 1, MT_C = 2;

// Pseudo-domain of the flat (MMU off) fast tags: always accessible.
constexpr unsigned FLAT_DOMAIN = 16;

// One cached translation of a 1 KiB granule of modified virtual addresses.
// map_base/map_mask cover the whole mapping it came from, so a single-entry
// invalidation by address removes every granule of the page, as the hardware
// would.  What the entry keeps is what the hardware's TLB keeps: the
// descriptor's AP bits, domain and memory type, so the DACR and the S and R
// bits are applied as they are at the time of each access.
struct TlbEntry {
    uint32_t vtag = TAG_INVALID; // MVA granule
    uint32_t gen = 0;            // valid while equal to the TLB's generation
    uint32_t sgen = 0;           // sections: valid while equal to their MiB's generation
    uint32_t pa = 0;             // physical granule base
    uint32_t map_base = 0;
    uint32_t map_mask = 0;
    uint8_t ap = 0; // AP bits of this granule
    uint8_t domain = 0;
    uint8_t page = 0;        // 1 when from a second-level table (page fault codes)
    uint8_t mt = 0;          // MT_C | MT_B
    uint8_t *host = nullptr; // host pointer of the granule when it is RAM
};

// A TLB: direct-mapped by MVA granule.  Entries of a section carry their
// MiB's generation, so that invalidating one address of a section drops all
// its granules without a search; entries of pages are searched for in the
// 64 KiB around the address (the largest page).
struct Tlb {
    TlbEntry e[TLB_SIZE];
    uint32_t gen = 1;
    uint32_t sec_gen[4096] = {};
    uint8_t sec_live[4096] = {}; // a section entry of that MiB may be present
    bool live(const TlbEntry &x, uint32_t mva_granule) const
    {
        return x.vtag == mva_granule && x.gen == gen && (x.page || x.sgen == sec_gen[mva_granule >> 20]);
    }
};

} // namespace sim::cpu

// What the memory checks know of the kernel's allocations, learnt from its
// allocators' entries and returns: every object of the slab allocator
// (kmalloc buffers and named caches' objects) and of kmalloc's page-backed
// sizes, every vmalloc area, and the page blocks given back, each with
// the call chains that made and ended it.  It keeps the shadow (shadow.h)
// in step, and holds freed objects back from reuse for a while (the
// quarantine), so that a late access still lands on freed memory.
#pragma once

#include "shadow.h"
#include "unwind.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace sim::check {

enum class ObjKind : uint8_t {
    kmalloc, // a kmalloc buffer in a slab
    cache,   // an object of a named cache
    large,   // a kmalloc buffer of its own page block
    vmalloc, // a vmalloc area
};

struct Object {
    uint32_t va = 0;    // its address (the linear map's, or the area's)
    uint32_t size = 0;  // what was asked for
    uint32_t room = 0;  // its slot or block: the rest is its tail
    uint32_t cache = 0; // its kmem_cache, when it is a slab object
    ObjKind kind = ObjKind::kmalloc;
    bool freed = false;
    bool held = false;     // freed, and in the quarantine
    bool readable = false; // freed, and readers may still read it (typesafe)
    Chain alloc, free;
    std::vector<uint32_t> pages; // a vmalloc area's pages (physical)
};

// Memory still allocated, by where it was allocated (the first frames of
// its chain): what a leak, or a kernel that ran out of memory, holds.
struct LiveSite {
    Chain chain;        // the first object's, cut to the frames compared
    uint64_t bytes = 0; // asked for, over the site's objects
    unsigned objects = 0;
    uint32_t cache = 0; // the first object's kmem_cache, when a slab's
    ObjKind kind = ObjKind::kmalloc;
};

// A page block given back.
struct FreedPages {
    uint32_t pa = 0, pages = 0;
    Chain free;
};

struct QuarantineLimits {
    uint64_t bytes = 1 << 20;
    unsigned objects = 4096;
};

class Heap {
public:
    // delta: a linear-map address less its physical address.
    Heap(Shadow &shadow, uint32_t delta, QuarantineLimits q) : shadow_(shadow), delta_(delta), limits_(q)
    {
    }

    uint32_t pa_of(uint32_t va) const
    {
        return va - delta_;
    }
    uint32_t va_of(uint32_t pa) const
    {
        return pa + delta_;
    }

    // A slab or large object handed out: what the memory held before is
    // forgotten, the object accessible, its slot's rest its tail.
    void allocated(Object o);
    // An object whose size changed where it lies (krealloc in place,
    // ksize's caller given the whole slot).
    void resized(uint32_t va, uint32_t size);

    enum class FreeCheck { ok, double_free, not_allocated, inside };
    // What a free of va would be; found: the object it names or lies in.
    FreeCheck check_free(uint32_t va, const Object **found) const;
    // The object at va given back (check_free said ok): its memory is
    // freed memory from now on, unless readers may still read it
    // (typesafe caches: keep_readable).
    void freed(uint32_t va, const Chain &chain, bool keep_readable);
    // Into the quarantine (a freed slab object the kernel is not to have
    // back yet); then, while over its limits, the oldest held one is to be
    // given back for real: out, and true.
    void hold(uint32_t va);
    bool release(uint32_t &va);
    // The held objects of a cache (it is being destroyed): out of the
    // quarantine, to be given back now.
    std::vector<uint32_t> release_cache(uint32_t cache);
    size_t held_objects() const
    {
        return held_.size();
    }

    // Page blocks at pa: handed out (owned: to an allocator that hands its
    // parts out, so not accessible until it does), and given back.
    void pages_allocated(uint32_t pa, uint32_t pages, bool owned);
    void pages_freed(uint32_t pa, uint32_t pages, const Chain &chain);

    // vmalloc areas: size bytes mapped at va over the pages.
    void area_allocated(uint32_t va, uint32_t size, std::vector<uint32_t> pages, const Chain &chain);
    // The area at va given back; false when there is none.
    bool area_freed(uint32_t va, const Chain &chain);
    const Object *area_at(uint32_t va) const;
    // The area any of whose pages is at pa.
    const Object *area_of_page(uint32_t pa) const;

    // For reports: the object va lies in, or else the nearest one below it
    // within its slot's reach (an access past its end).
    const Object *object_near(uint32_t va) const;
    const FreedPages *freed_pages_at(uint32_t pa) const;

    // The top sites of what is allocated now (objects and vmalloc areas),
    // by bytes, their chains compared over their first frames.
    std::vector<LiveSite> live_sites(unsigned frames, size_t top) const;

private:
    void forget_objects(uint32_t va, uint32_t len);

    Shadow &shadow_;
    uint32_t delta_;
    QuarantineLimits limits_;
    std::map<uint32_t, Object> objects_; // by address
    std::map<uint32_t, Object> areas_;
    std::map<uint32_t, FreedPages> freed_pages_; // by physical address
    std::deque<uint32_t> held_;
    uint64_t held_bytes_ = 0;
};

} // namespace sim::check

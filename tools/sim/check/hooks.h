// The kernel functions the checks hook, by name, with what each entry and
// return tells them (checker.h).  The arguments are read from r0-r3 at the
// entry as the procedure call standard puts them; a return's value from r0.
#pragma once

#include "lock_order.h"

#include <cstdint>

namespace sim::check {

enum class Family : uint8_t { memory, lock, sleep };

enum class Role : uint8_t {
    // Slab objects.
    kmalloc,       // (size, gfp): a kmalloc buffer
    kmalloc_sized, // (cache, gfp, size): the same from its cache
    cache_alloc,   // (cache, gfp): an object of the cache
    kmalloc_large, // (size, gfp, order): a buffer of its own page block
    krealloc,      // (object, size, gfp)
    ksize,         // (object): the object's whole slot is its caller's
    alloc_bulk,    // (cache, gfp, count, array): returns how many
    free_bulk,     // (cache, count, array)
    kfree,         // (object)
    cache_free,    // (cache, object)
    cache_destroy, // (cache)
    // Page blocks.
    page_alloc,     // (gfp, order): a block's first page
    page_alloc_one, // (gfp): a page
    page_isolate,   // (page, order): a free block taken off the lists
    page_free,      // (page, order): a reference dropped, or a block freed
    page_free_one,  // (page)
    page_free_list, // (list of pages)
    page_free_addr, // (address, order)
    // The boot allocator's ranges: accessible once handed out (its arrays
    // grow into memory taken this way, the page allocator's or not).
    memblock_reserve, // (base, size): 0 when reserved
    // vmalloc areas.
    vmalloc, // (size)
    vfree,   // (address)
    // Allocator work outside the calls above (their accesses are theirs).
    internal,
    // Sleeping locks.
    lock_init,     // (lock): its class is the call's site
    lock,          // (lock): waits until it is had
    lock_or_error, // (lock): 0 when had
    trylock,       // (lock): 1 when had
    dec_and_lock,  // (count, lock): 1 when had
    unlock,        // (lock)
    downgrade,     // (lock): a writer becomes a reader
    // Calls that may sleep.
    sleeps,
};

struct Hook {
    const char *name;
    Role role;
    Family family;
    LockKind kind = LockKind::mutex;
    bool read = false;   // a reader's side of a lock
    bool sleeps = false; // may sleep: the sleeping-call check applies
    // An allocation that may sleep when its gfp argument (this register)
    // allows direct reclaim; -1: none.
    int8_t gfp = -1;
    // A lock whose takes make edges of the order graph: not a wound/wait
    // mutex's, whose protocol orders the takes of its class itself.
    bool ordered = true;
};

// Every hook, for start(): a name the image lacks is left out.
extern const Hook hooks[];
extern const unsigned hook_count;

} // namespace sim::check

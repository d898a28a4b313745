// What the simulator's checks read of the kernel's own records, from
// outside: a few offsets and flag bits of its structures.  The kernel's
// headers pin these with static_asserts of their own, and the unit image's
// tests/unit/mm/sim_check_abi_test.cpp compares every value here with
// them, so that a change to a structure that the checks read fails the
// build instead of making the checks read the wrong words.
//
// Plain constants, so that freestanding kernel code can include the file.
#pragma once

namespace sim_check_abi {

// struct page: eight words, one per frame of RAM from mem_map on.
constexpr unsigned page_size_bytes = 32;
constexpr unsigned page_flags = 0;         // bit page_head_bit: a compound block's first page
constexpr unsigned page_compound_head = 4; // a tail page's head page | 1
constexpr unsigned page_slab_cache = 12;   // a slab page's cache
constexpr unsigned page_refcount = 28;
constexpr unsigned page_head_bit = 16;
constexpr unsigned page_slab_bit = 9;

// struct kmem_cache.
constexpr unsigned cache_flags = 4;
constexpr unsigned cache_size = 12;        // bytes per slot
constexpr unsigned cache_object_size = 16; // bytes of the object
constexpr unsigned cache_name = 68;
// The flag of caches whose freed objects RCU readers may still read.
constexpr unsigned slab_typesafe_by_rcu = 0x00080000U;

// struct tracepoint: whether it is on (its static key's count).
constexpr unsigned tracepoint_enabled = 4;

// struct thread_info, at the base of each 8 KiB kernel stack.
constexpr unsigned thread_size = 8192;
constexpr unsigned ti_preempt_count = 4;
constexpr unsigned ti_task = 12;

// enum system_states: the sleeping-call check runs only while the system
// schedules or runs (boot takes locks with interrupts masked).
constexpr unsigned system_scheduling = 1;
constexpr unsigned system_running = 2;

// The linear map's first address in the kernel image (the unit images map
// nothing: their addresses are physical).
constexpr unsigned kernel_page_offset = 0xc0000000U;

// gfp_t: a request that may sleep.
constexpr unsigned gfp_direct_reclaim = 0x400U;

// The zero-size allocation's address: any pointer at or below it is no
// object.
constexpr unsigned zero_size_ptr = 16;

} // namespace sim_check_abi

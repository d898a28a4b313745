// The table of hooked kernel functions (hooks.h).
#include "hooks.h"

namespace sim::check {

namespace {

constexpr Family M = Family::memory, L = Family::lock, S = Family::sleep;
constexpr LockKind MX = LockKind::mutex, RW = LockKind::rwsem, RT = LockKind::rt_mutex;

} // namespace

const Hook hooks[] = {
    {"__kmalloc", Role::kmalloc, M, MX, false, false, 1},
    {"__kmalloc_track_caller", Role::kmalloc, M, MX, false, false, 1},
    {"kmem_cache_alloc_trace", Role::kmalloc_sized, M, MX, false, false, 1},
    {"kmem_cache_alloc", Role::cache_alloc, M, MX, false, false, 1},
    {"kmalloc_order", Role::kmalloc_large, M, MX, false, false, 1},
    {"kmalloc_order_trace", Role::kmalloc_large, M, MX, false, false, 1},
    {"krealloc", Role::krealloc, M, MX, false, false, 2},
    {"ksize", Role::ksize, M},
    {"kmem_cache_alloc_bulk", Role::alloc_bulk, M, MX, false, false, 1},
    {"__kmem_cache_alloc_bulk", Role::alloc_bulk, M},
    {"kmem_cache_free_bulk", Role::free_bulk, M},
    {"__kmem_cache_free_bulk", Role::free_bulk, M},
    {"kfree", Role::kfree, M},
    {"kmem_cache_free", Role::cache_free, M},
    {"kmem_cache_destroy", Role::cache_destroy, M},

    {"__alloc_pages_nodemask", Role::page_alloc, M, MX, false, false, 0},
    {"alloc_page_to_fill", Role::page_alloc_one, M, MX, false, false, 0},
    {"__isolate_free_page", Role::page_isolate, M},
    {"__free_pages", Role::page_free, M},
    {"__free_pages_ok", Role::page_free, M},
    {"free_the_page", Role::page_free, M},
    {"__free_pages_core", Role::page_free, M},
    {"free_unref_page", Role::page_free_one, M},
    {"free_unref_page_list", Role::page_free_list, M},
    {"free_pages", Role::page_free_addr, M},

    {"memblock_reserve", Role::memblock_reserve, M},
    {"memblock.cpp:memblock_double_array", Role::internal, M},
    {"vmalloc", Role::vmalloc, M, MX, false, true},
    {"vzalloc", Role::vmalloc, M, MX, false, true},
    {"vmalloc_node", Role::vmalloc, M, MX, false, true},
    {"vzalloc_node", Role::vmalloc, M, MX, false, true},
    {"__vmalloc", Role::vmalloc, M, MX, false, false, 1},
    {"vmalloc_32", Role::vmalloc, M, MX, false, true},
    {"vmalloc_user", Role::vmalloc, M, MX, false, true},
    {"vmalloc_32_user", Role::vmalloc, M, MX, false, true},
    {"__vmalloc_node", Role::vmalloc, M, MX, false, false, 2},
    {"__vmalloc_node_range", Role::vmalloc, M},
    {"vfree", Role::vfree, M},
    {"vfree_atomic", Role::vfree, M},
    {"__vfree", Role::vfree, M},
    // The allocators' work outside the calls above, on free objects and
    // areas: the slab's per-CPU and partial lists, its start-up, a cache's
    // making, shrinking and shutdown, slab pages freed after a grace
    // period, and the deferred frees of vfree_atomic, which read the
    // areas' first words.
    {"deactivate_slab", Role::internal, M},
    {"flush_all", Role::internal, M},
    {"__kmem_cache_shrink", Role::internal, M},
    {"kmem_cache_shrink", Role::internal, M},
    {"__kmem_cache_shutdown", Role::internal, M},
    {"slub_cpu_dead", Role::internal, M},
    {"__free_slab", Role::internal, M},
    {"free_slab", Role::internal, M},
    {"slub.cpp:rcu_free_slab", Role::internal, M},
    {"kmem_cache_init", Role::internal, M},
    {"kmem_cache_init_late", Role::internal, M},
    {"kmem_cache_create_usercopy", Role::internal, M},
    {"kmem_cache_create", Role::internal, M},
    {"vmalloc.cpp:free_work", Role::internal, M},
    // The unit image's cases and fixtures that look into the allocators'
    // own memory, as the allocators do: the allocators' own suites (a
    // freed object's contents, a slot's padding, free lists, a page
    // cleared when freed, the boot allocator's arrays in memory the page
    // allocator owns, frees the kernel refuses), the slab stand-in's count
    // of objects still out (it walks the free lists), and the memory node
    // of the page allocator's cases, which clears its RAM when it goes.
    {"ovtest_fn_slub_*", Role::internal, M},
    {"ovtest_fn_kmem_cache_*", Role::internal, M},
    {"ovtest_fn_kmalloc_*", Role::internal, M},
    {"ovtest_fn_buddy_*", Role::internal, M},
    {"ovtest_fn_memblock_*", Role::internal, M},
    {"stub_slab_outstanding", Role::internal, M},
    {"mmtest::scratch_node::init", Role::internal, M},
    {"mmtest::scratch_node::release", Role::internal, M},
    {"mmtest::scratch_node::~scratch_node", Role::internal, M},

    {"__mutex_init", Role::lock_init, L, MX},
    {"__init_rwsem", Role::lock_init, L, RW},
    {"__rt_mutex_init", Role::lock_init, L, RT},
    {"mutex_lock", Role::lock, L, MX, false, true},
    {"mutex_lock_io", Role::lock, L, MX, false, true},
    {"mutex_lock_interruptible", Role::lock_or_error, L, MX, false, true},
    {"mutex_lock_killable", Role::lock_or_error, L, MX, false, true},
    {"ww_mutex_lock", Role::lock_or_error, L, MX, false, true, -1, false},
    {"ww_mutex_lock_interruptible", Role::lock_or_error, L, MX, false, true, -1, false},
    {"ww_mutex_lock_slow", Role::lock, L, MX, false, true, -1, false},
    {"mutex_trylock", Role::trylock, L, MX},
    {"atomic_dec_and_mutex_lock", Role::dec_and_lock, L, MX, false, true},
    {"mutex_unlock", Role::unlock, L, MX},
    {"ww_mutex_unlock", Role::unlock, L, MX},
    {"down_read", Role::lock, L, RW, true, true},
    {"down_read_interruptible", Role::lock_or_error, L, RW, true, true},
    {"down_read_killable", Role::lock_or_error, L, RW, true, true},
    {"down_read_trylock", Role::trylock, L, RW, true},
    {"up_read", Role::unlock, L, RW, true},
    {"down_write", Role::lock, L, RW, false, true},
    {"down_write_killable", Role::lock_or_error, L, RW, false, true},
    {"down_write_trylock", Role::trylock, L, RW},
    {"up_write", Role::unlock, L, RW},
    {"downgrade_write", Role::downgrade, L, RW},
    {"rt_mutex_lock", Role::lock, L, RT, false, true},
    {"rt_mutex_lock_interruptible", Role::lock_or_error, L, RT, false, true},
    {"rt_mutex_timed_lock", Role::lock_or_error, L, RT, false, true},
    {"rt_mutex_trylock", Role::trylock, L, RT},
    {"rt_mutex_unlock", Role::unlock, L, RT},

    // A per-CPU rw-semaphore's readers take it inline, unseen, and a
    // frozen file system's writers hold it across system calls: it is
    // left out of the order, and only its sleeping is checked.
    {"percpu_down_write", Role::sleeps, S, MX, false, true},
    // Counting semaphores have no owner (one task's down, another's up):
    // they have no order either.
    {"down", Role::sleeps, S, MX, false, true},
    {"down_interruptible", Role::sleeps, S, MX, false, true},
    {"down_killable", Role::sleeps, S, MX, false, true},
    {"down_timeout", Role::sleeps, S, MX, false, true},
    {"wait_for_completion", Role::sleeps, S, MX, false, true},
    {"wait_for_completion_io", Role::sleeps, S, MX, false, true},
    {"wait_for_completion_timeout", Role::sleeps, S, MX, false, true},
    {"wait_for_completion_io_timeout", Role::sleeps, S, MX, false, true},
    {"wait_for_completion_interruptible", Role::sleeps, S, MX, false, true},
    {"wait_for_completion_interruptible_timeout", Role::sleeps, S, MX, false, true},
    {"wait_for_completion_killable", Role::sleeps, S, MX, false, true},
    {"wait_for_completion_killable_timeout", Role::sleeps, S, MX, false, true},
    {"msleep", Role::sleeps, S, MX, false, true},
    {"msleep_interruptible", Role::sleeps, S, MX, false, true},
    {"schedule_timeout", Role::sleeps, S, MX, false, true},
    {"schedule_timeout_interruptible", Role::sleeps, S, MX, false, true},
    {"schedule_timeout_killable", Role::sleeps, S, MX, false, true},
    {"schedule_timeout_uninterruptible", Role::sleeps, S, MX, false, true},
    {"synchronize_rcu", Role::sleeps, S, MX, false, true},
};

const unsigned hook_count = sizeof hooks / sizeof hooks[0];

} // namespace sim::check

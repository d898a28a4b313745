// The kernel's records as the simulator's checks read them from outside
// (tools/sim/check/kernel_abi.h): every offset and bit they use is the
// kernel's own, or this file does not compile.
#include "ovtest.h"

#include "../../../tools/sim/check/kernel_abi.h"

#include <asm/memory.h>
#include <asm/thread_info.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/preempt.h>
#include <ovrin/slab.h>
#include <ovrin/slub_def.h>
#include <ovrin/tracepoint.h>

namespace abi = sim_check_abi;

static_assert(sizeof(struct page) == abi::page_size_bytes);
static_assert(offsetof(struct page, flags) == abi::page_flags);
static_assert(offsetof(struct page, compound_head) == abi::page_compound_head);
static_assert(offsetof(struct page, slab_cache) == abi::page_slab_cache);
static_assert(offsetof(struct page, _refcount) == abi::page_refcount);
static_assert(PG_head == abi::page_head_bit);
static_assert(PG_slab == abi::page_slab_bit);

static_assert(offsetof(struct kmem_cache, flags) == abi::cache_flags);
static_assert(offsetof(struct kmem_cache, size) == abi::cache_size);
static_assert(offsetof(struct kmem_cache, object_size) == abi::cache_object_size);
static_assert(offsetof(struct kmem_cache, name) == abi::cache_name);
static_assert(SLAB_TYPESAFE_BY_RCU == abi::slab_typesafe_by_rcu);

static_assert(offsetof(struct tracepoint, key) + offsetof(struct static_key, enabled) == abi::tracepoint_enabled);

static_assert(THREAD_SIZE == abi::thread_size);
static_assert(offsetof(struct thread_info, preempt_count) == abi::ti_preempt_count);
static_assert(offsetof(struct thread_info, task) == abi::ti_task);

static_assert(SYSTEM_SCHEDULING == abi::system_scheduling);
static_assert(SYSTEM_RUNNING == abi::system_running);
static_assert(__GFP_DIRECT_RECLAIM == abi::gfp_direct_reclaim);
// ZERO_SIZE_PTR is a pointer: compared where it runs.

// The delivered kernel's linear map starts where the checks expect it; the
// unit image itself runs at physical addresses.
static_assert(PAGE_OFFSET == abi::kernel_page_offset);

OVTEST(sim_check_abi, a_slab_page_names_its_cache_where_the_checks_read_it)
{
	// The checks find a kmalloc object's slot size through its page: the
	// slab flag, the cache word and the cache's slot size.
	void *p = kmalloc(13, GFP_KERNEL);
	ASSERT_TRUE(p);
	struct page *page = virt_to_page(p);
	EXPECT_TRUE(page->flags & (1UL << abi::page_slab_bit));
	const struct kmem_cache *s = page->slab_cache;
	EXPECT_EQ(s->object_size, 32U);
	EXPECT_GE(s->size, s->object_size);
	kfree(p);
	EXPECT_EQ((unsigned long)ZERO_SIZE_PTR, (unsigned long)abi::zero_size_ptr);
}

// Test hooks on the object allocator, for code whose allocation-failure
// paths and leaks need checking: stub_slab_fail_next(n) makes the next n
// object allocations fail, stub_slab_fail_from(skip, n) lets skip of them
// through first (stub_slab_fails_left() says how many are still to come);
// stub_slab_call_next(fn) runs fn at the next allocation;
// stub_slab_outstanding() counts the objects of every cache
// that are allocated and not yet freed (page-block kmalloc buffers aside;
// the objects the simulator's memory checks hold back from reuse count as
// freed, as the kernel freed them).
#include "slab_fixture.h"

#include "../image/image.h"

namespace {

unsigned fail_skip, fail_next;

int fail_injected(struct kmem_cache *, gfp_t)
{
	if (!fail_next)
		return 0;
	if (fail_skip) {
		fail_skip--;
		return 0;
	}
	if (!--fail_next)
		failslab_hook = nullptr;
	return 1;
}

void (*call_next)(void);

int call_injected(struct kmem_cache *, gfp_t)
{
	// Once: what fn allocates goes through untouched.
	void (*fn)(void) = call_next;
	failslab_hook = nullptr;
	call_next = nullptr;
	fn();
	return 0;
}

// Free slots of a cache: on its partial slabs, and on its CPU slab (the
// page's own list and the CPU's list).  Full slabs have none.
unsigned long free_objects(struct kmem_cache *s)
{
	unsigned long n = 0;
	struct page *page;
	list_for_each_entry(page, &s->node[0]->partial, slab_list)
		n += page->objects - page->inuse;
	struct kmem_cache_cpu *c = s->cpu_slab;
	if (c->page) {
		n += c->page->objects - c->page->inuse;
		for (void *o = c->freelist; o; o = get_freepointer(s, o))
			n++;
	}
	return n;
}

} // namespace

extern "C" void stub_slab_fail_from(unsigned skip, unsigned n)
{
	fail_skip = skip;
	fail_next = n;
	failslab_hook = n ? fail_injected : nullptr;
}

extern "C" unsigned stub_slab_fails_left(void)
{
	return fail_next;
}

extern "C" void stub_slab_call_next(void (*fn)(void))
{
	call_next = fn;
	failslab_hook = fn ? call_injected : nullptr;
}

extern "C" void stub_slab_fail_next(unsigned n)
{
	stub_slab_fail_from(0, n);
}

extern "C" long stub_slab_outstanding(void)
{
	unsigned long flags;
	long n = 0;
	struct kmem_cache *s;
	local_irq_save(flags);
	list_for_each_entry(s, &slab_caches, list)
		n += long(s->node[0]->total_objects - free_objects(s));
	n -= long(unit_sim_held_objects());
	local_irq_restore(flags);
	return n;
}

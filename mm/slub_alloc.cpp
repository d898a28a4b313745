// SLUB: the allocation and free paths.  The fast paths touch only the CPU's
// structure and the object; the slow path refills the CPU slab from the
// node's partial list or a new slab, deactivation hands a CPU slab back to
// the node, and the free path moves slabs between full, partial and free.
// Also bulk allocation and freeing, shrinking and __ksize (the user-copy
// check of slab objects is in slub_usercopy.cpp).
#include <ovrin/export.h>
#include "slab.h"

#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/trace_kmem.h>

namespace {

// The slab page's counters word: inuse (bits 0-15), objects (16-30),
// frozen (31).
struct counters {
	unsigned long v;

	unsigned int inuse() const { return v & 0xffff; }
	unsigned int objects() const { return (v >> 16) & 0x7fff; }
	bool frozen() const { return v >> 31; }
	void set_inuse(unsigned int n) { v = (v & ~0xffffUL) | (n & 0xffff); }
	void set_frozen(bool f) { v = (v & 0x7fffffffUL) | (f ? 0x80000000UL : 0); }
};

enum class place { none, partial, full, free };

inline unsigned long next_tid(unsigned long tid)
{
	return tid + 1;
}

// Replaces the page's free list and counters if nobody changed them since
// they were read; interrupts are the only other party on this CPU.
inline bool cmpxchg_double_slab(struct page *page, void *freelist_old, unsigned long counters_old, void *freelist_new,
				unsigned long counters_new)
{
	unsigned long flags;
	local_irq_save(flags);
	bool ok = page->freelist == freelist_old && page->counters == counters_old;
	if (ok) {
		page->freelist = freelist_new;
		page->counters = counters_new;
	}
	local_irq_restore(flags);
	return ok;
}

// Every look at the CPU structure and its change run with interrupts masked
// throughout: on this single processor nothing else can then touch it, so
// no transaction id needs comparing.  The slow paths and bulk calls still
// move the id with their changes; the fast paths (slab_take_fast,
// slab_free_fast) leave it, as nothing reads it.
__always_inline void cpu_freelist_set(struct kmem_cache_cpu *c, void *head)
{
	c->freelist = static_cast<void **>(head);
	c->tid = next_tid(c->tid);
}

inline void add_partial(struct kmem_cache_node *n, struct page *page, bool tail)
{
	n->nr_partial++;
	if (tail)
		list_add_tail(&page->slab_list, &n->partial);
	else
		list_add(&page->slab_list, &n->partial);
}

inline void remove_partial(struct kmem_cache_node *n, struct page *page)
{
	list_del(&page->slab_list);
	n->nr_partial--;
}

inline bool pfmemalloc_match(struct page *page, gfp_t gfpflags)
{
	if (unlikely(PageSlabPfmemalloc(page)))
		return gfp_pfmemalloc_allowed(gfpflags);
	return true;
}

inline void discard_slab(struct kmem_cache *s, struct page *page)
{
	free_slab(s, page);
}

// Takes a partial slab over as the CPU slab: its whole free list.
void *acquire_slab(struct kmem_cache_node *n, struct page *page)
{
	void *freelist = page->freelist;
	counters c{page->counters};
	counters nc = c;
	nc.set_inuse(c.objects());
	nc.set_frozen(true);
	if (!cmpxchg_double_slab(page, freelist, c.v, nullptr, nc.v))
		return nullptr;
	remove_partial(n, page);
	WARN_ON(!freelist);
	return freelist;
}

void *get_partial_node(struct kmem_cache_node *n, struct kmem_cache_cpu *c, gfp_t flags)
{
	struct page *page, *page2;

	if (!n || !n->nr_partial)
		return nullptr;
	list_for_each_entry_safe(page, page2, &n->partial, slab_list) {
		if (!pfmemalloc_match(page, flags))
			continue;
		void *t = acquire_slab(n, page);
		if (!t)
			return nullptr;
		c->page = page;
		return t;
	}
	return nullptr;
}

// Takes the objects freed to a CPU slab's page while it was frozen.
void *get_freelist(struct page *page)
{
	void *freelist;
	counters c, nc;
	do {
		freelist = page->freelist;
		c.v = page->counters;
		nc = c;
		nc.set_inuse(c.objects());
		nc.set_frozen(freelist != nullptr);
	} while (!cmpxchg_double_slab(page, freelist, c.v, nullptr, nc.v));
	return freelist;
}

void *new_slab_objects(struct kmem_cache *s, gfp_t flags, struct kmem_cache_cpu *c)
{
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));

	void *freelist = get_partial_node(get_node(s, 0), c, flags);
	if (freelist)
		return freelist;

	struct page *page = new_slab(s, flags, 0);
	if (!page)
		return nullptr;
	// Interrupts may have been on while the page was found.
	c = this_cpu_ptr(s->cpu_slab);
	if (c->page)
		deactivate_slab(s, c->page, c->freelist, c);
	freelist = page->freelist;
	page->freelist = nullptr;
	c->page = page;
	return freelist;
}

// A request that may sleep offers to reschedule first.  Fault injection
// (should_failslab) lets every request through unless a test hooks it:
// false refuses the request.  The allowed mask takes away only the rights
// to reclaim and to do I/O, which no fast path looks at: it is applied
// where they count, here and on the slow path.
__always_inline bool slab_pre_alloc_hook(struct kmem_cache *s, gfp_t flags)
{
	if (unlikely(test_thread_flag(TIF_NEED_RESCHED)) && gfpflags_allow_blocking(flags & gfp_allowed_mask))
		_cond_resched();
	return likely(!static_branch_unlikely(&failslab_key)) || !should_failslab(s, flags & gfp_allowed_mask);
}

// Clears an object of the cache's size by the tail of a run of sixteen
// four-register stores (slots are 8-byte aligned), skipping the first skip
// of them: much cheaper than a memset call for small objects.
__always_inline void zero_object_by_stores(unsigned long skip, void *obj)
{
	// Not the argument registers: the callers' arguments stay where they
	// came in, for the calls that may follow.
	register unsigned long z0 asm("r4") = 0;
	register unsigned long z1 asm("r5") = 0;
	register unsigned long z2 asm("r6") = 0;
	register unsigned long z3 asm("r7") = 0;
	register void *p asm("ip") = obj;
	asm volatile("add	pc, pc, %[skip], lsl #2\n"
		     "nop\n"
		     ".rept 16\n"
		     "stmia	%[p]!, {%[z0], %[z1], %[z2], %[z3]}\n"
		     ".endr\n"
		     : [p] "+r"(p)
		     : [skip] "r"(skip), [z0] "r"(z0), [z1] "r"(z1), [z2] "r"(z2), [z3] "r"(z3)
		     : "memory");
}

__always_inline void maybe_wipe_obj_freeptr(struct kmem_cache *s, void *obj)
{
	if (unlikely(slab_want_init_on_free(s)))
		memset(static_cast<u8 *>(obj) + s->offset, 0, sizeof(void *));
}

// What the plan asks when it is not the run of stores: a larger object
// cleared, the free pointer wiped, or a __GFP_ZERO request on a cache that
// does not clear by default.
noinline void slab_init_other(struct kmem_cache *s, gfp_t gfpflags, void *object)
{
	unsigned int plan = s->alloc_plan;
	if (plan & ALLOC_PLAN_WIPE)
		memset(static_cast<u8 *>(object) + s->offset, 0, sizeof(void *));
	if ((plan & ALLOC_PLAN_CLEAR) || (gfpflags & __GFP_ZERO))
		memset(object, 0, s->object_size);
}

__always_inline void slab_post_alloc_init(struct kmem_cache *s, gfp_t gfpflags, void *object)
{
	unsigned long plan = s->alloc_plan;
	if (likely(plan < 16))
		zero_object_by_stores(plan, object);
	else if (plan != ALLOC_PLAN_OTHER || (gfpflags & __GFP_ZERO))
		slab_init_other(s, gfpflags, object);
}

// An object off the CPU freelist, or null if it has none.  A CPU freelist
// with objects always has its slab: the page is not looked at.
__always_inline void *slab_take_cpu_freelist(struct kmem_cache *s)
{
	unsigned long flags;
	local_irq_save(flags);
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	void *object = c->freelist;
	if (likely(object))
		c->freelist = static_cast<void **>(get_freepointer(s, object));
	local_irq_restore(flags);
	return object;
}

// The fast path of an allocation, which most requests take: no reschedule
// pending, no fault-injection hook installed and an object on the CPU
// freelist, taken off it.  It returns null, having done nothing, for
// anything else; the caller then goes the whole way (slab_alloc), out of
// line.  The object is not cleared yet.  The watched form is the one the
// entry points switch to while failslab_key is on (out of line, so that
// the delivered fast path keeps nothing across a call): none while a hook
// is installed (every request must reach it), otherwise the same take,
// counted, so that a test sees which path served its request.
template <bool watched>
__always_inline void *slab_take_fast(struct kmem_cache *s)
{
	if (unlikely(test_thread_flag(TIF_NEED_RESCHED)))
		return nullptr;
	if (watched && failslab_hook)
		return nullptr;
	void *object = slab_take_cpu_freelist(s);
	if (watched && object)
		slab_fast_path_taken++;
	return object;
}

__always_inline void *slab_alloc(struct kmem_cache *s, gfp_t gfpflags)
{
	if (unlikely(!slab_pre_alloc_hook(s, gfpflags)))
		return nullptr;

	unsigned long flags;
	local_irq_save(flags);
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	void *object = c->freelist;
	if (likely(object && c->page)) {
		cpu_freelist_set(c, get_freepointer(s, object));
		local_irq_restore(flags);
	} else {
		object = ___slab_alloc(s, gfpflags & gfp_allowed_mask, c);
		local_irq_restore(flags);
		if (!object)
			return nullptr;
	}
	slab_post_alloc_init(s, gfpflags, object);
	return object;
}

// Rebuilds the chain head..tail (reversed), clearing each object when
// init-on-free asks for it.  A chain of one ends with *tail null.
inline void slab_free_freelist_hook(struct kmem_cache *s, void **head, void **tail)
{
	void *next = *head;
	void *old_tail = *tail ? *tail : *head;
	void *object;

	*head = nullptr;
	*tail = nullptr;
	do {
		object = next;
		next = get_freepointer(s, object);
		if (slab_want_init_on_free(s)) {
			memset(object, 0, s->object_size);
			memset(static_cast<u8 *>(object) + s->inuse, 0, s->size - s->inuse);
		}
		set_freepointer(s, object, *head);
		*head = object;
		if (!*tail)
			*tail = object;
	} while (object != old_tail);
	if (*head == *tail)
		*tail = nullptr;
}

void __slab_free(struct kmem_cache *s, struct page *page, void *head, void *tail, int cnt)
{
	void *prior;
	counters c, nc;
	struct kmem_cache_node *n = nullptr;
	unsigned long flags = 0;

	do {
		if (unlikely(n)) {
			local_irq_restore(flags);
			n = nullptr;
		}
		prior = page->freelist;
		c.v = page->counters;
		set_freepointer(s, tail, prior);
		nc = c;
		nc.set_inuse(c.inuse() - cnt);
		// The node's lists change only when a slab that is not the CPU's
		// becomes empty or stops being full.
		if ((!nc.inuse() || !prior) && !c.frozen()) {
			n = get_node(s, 0);
			local_irq_save(flags);
		}
	} while (!cmpxchg_double_slab(page, prior, c.v, head, nc.v));

	if (likely(!n))
		return;

	if (unlikely(!nc.inuse() && n->nr_partial >= s->min_partial)) {
		if (prior)
			remove_partial(n, page);
		local_irq_restore(flags);
		discard_slab(s, page);
		return;
	}
	if (!prior)
		add_partial(n, page, true);
	local_irq_restore(flags);
}

__always_inline void do_slab_free(struct kmem_cache *s, struct page *page, void *head, void *tail, int cnt)
{
	void *tail_obj = tail ? tail : head;
	unsigned long flags;

	local_irq_save(flags);
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	if (likely(page == c->page)) {
		set_freepointer(s, tail_obj, c->freelist);
		cpu_freelist_set(c, head);
		local_irq_restore(flags);
		return;
	}
	local_irq_restore(flags);
	__slab_free(s, page, head, tail_obj, cnt);
}

__always_inline void slab_free(struct kmem_cache *s, struct page *page, void *head, void *tail, int cnt)
{
	slab_free_freelist_hook(s, &head, &tail);
	do_slab_free(s, page, head, tail, cnt);
}

// One object back to a slab that is not the CPU's.
noinline void slab_free_one_slow(struct kmem_cache *s, struct page *page, void *object)
{
	__slab_free(s, page, object, object, 1);
}

// slab_free of a single object, as kfree and kmem_cache_free give them: the
// free hook's chain of one is the object itself, and its free pointer is
// written once, with the list it joins.
__always_inline void slab_free_one(struct kmem_cache *s, struct page *page, void *object)
{
	if (unlikely(slab_want_init_on_free(s))) {
		void *tail = nullptr;
		slab_free_freelist_hook(s, &object, &tail);
	}
	unsigned long flags;
	local_irq_save(flags);
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	if (likely(page == c->page)) {
		set_freepointer(s, object, c->freelist);
		cpu_freelist_set(c, object);
		local_irq_restore(flags);
		return;
	}
	local_irq_restore(flags);
	slab_free_one_slow(s, page, object);
}

// The fast path of a free, which most take: the object onto the CPU
// freelist of its cache, its slab being the CPU's and no clearing asked
// for.  False, nothing done, otherwise.
__always_inline bool slab_free_fast(struct kmem_cache *s, struct page *page, void *object)
{
	if (static_branch_unlikely(&slab_init_on_free_key) && unlikely(slab_want_init_on_free(s)))
		return false;
	unsigned long flags;
	local_irq_save(flags);
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	if (unlikely(page != c->page)) {
		local_irq_restore(flags);
		return false;
	}
	set_freepointer(s, object, c->freelist);
	c->freelist = static_cast<void **>(object);
	local_irq_restore(flags);
	return true;
}

void free_nonslab_page(struct page *page)
{
	unsigned int order = compound_order(page);

	BUG_ON(!PageCompound(page));
	node_stat_pages(page, NR_SLAB_UNRECLAIMABLE_B, -(1L << order));
	__free_pages(page, order);
}

void flush_cpu_slab(struct kmem_cache *s)
{
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	if (c->page)
		deactivate_slab(s, c->page, c->freelist, c);
}

} // namespace

void deactivate_slab(struct kmem_cache *s, struct page *page, void *freelist, struct kmem_cache_cpu *c)
{
	struct kmem_cache_node *n = get_node(s, 0);
	place l = place::none, m = place::none;
	// Objects freed to the page while it was frozen mean it is likely to
	// get more back: put it at the tail, where it has time to fill.
	bool tail = page->freelist != nullptr;
	void *nextfree;

	// All but the last CPU-held object go back one at a time.
	while (freelist && (nextfree = get_freepointer(s, freelist))) {
		void *prior;
		counters cc, nc;
		do {
			prior = page->freelist;
			cc.v = page->counters;
			set_freepointer(s, freelist, prior);
			nc = cc;
			nc.set_inuse(cc.inuse() - 1);
		} while (!cmpxchg_double_slab(page, prior, cc.v, freelist, nc.v));
		freelist = nextfree;
	}

	// The last one goes back together with the unfreeze.
	for (;;) {
		void *old_freelist = page->freelist;
		counters old{page->counters};
		counters nc = old;
		void *new_freelist;

		if (freelist) {
			nc.set_inuse(old.inuse() - 1);
			set_freepointer(s, freelist, old_freelist);
			new_freelist = freelist;
		} else {
			new_freelist = old_freelist;
		}
		nc.set_frozen(false);

		if (!nc.inuse() && n->nr_partial >= s->min_partial)
			m = place::free;
		else if (new_freelist)
			m = place::partial;
		else
			m = place::full;

		if (l != m) {
			if (l == place::partial)
				remove_partial(n, page);
			if (m == place::partial)
				add_partial(n, page, tail);
		}
		l = m;
		if (cmpxchg_double_slab(page, old_freelist, old.v, new_freelist, nc.v))
			break;
	}

	if (m == place::free)
		discard_slab(s, page);
	c->page = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
}

void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, struct kmem_cache_cpu *c)
{
	void *freelist;
	struct page *page = c->page;

	if (!page)
		goto new_slab;
	if (unlikely(!pfmemalloc_match(page, gfpflags))) {
		deactivate_slab(s, page, c->freelist, c);
		goto new_slab;
	}
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;
	freelist = get_freelist(page);
	if (!freelist) {
		c->page = nullptr;
		c->tid = next_tid(c->tid);
		goto new_slab;
	}

load_freelist:
	c->freelist = static_cast<void **>(get_freepointer(s, freelist));
	c->tid = next_tid(c->tid);
	return freelist;

new_slab:
	freelist = new_slab_objects(s, gfpflags, c);
	if (unlikely(!freelist))
		return nullptr;
	c = this_cpu_ptr(s->cpu_slab);
	page = c->page;
	if (likely(pfmemalloc_match(page, gfpflags)))
		goto load_freelist;
	// A reserve slab serves this request with one object only.
	deactivate_slab(s, page, get_freepointer(s, freelist), c);
	return freelist;
}

void flush_all(struct kmem_cache *s)
{
	unsigned long flags;
	local_irq_save(flags);
	flush_cpu_slab(s);
	local_irq_restore(flags);
}

// The entry points try the fast paths inline; whatever those leave, and
// the trace events when they are on, goes to functions out of line, so that
// the fast paths make no call and keep nothing across one.  Those are
// called last (tail calls) with the caller's address passed on.  Their
// arguments stay as written (noipa), all in registers.

namespace {

__attribute__((noipa)) void *kmem_cache_alloc_other(struct kmem_cache *s, gfp_t gfpflags, unsigned long call_site)
{
	void *ret = slab_alloc(s, gfpflags);
	trace_event_unpatched(kmem_cache_alloc, call_site, ret, s->object_size, s->size, gfpflags);
	return ret;
}

// An object taken by the fast path, to be prepared as its cache's plan
// says when that is not the run of stores, and the event.
__attribute__((noipa)) void *kmem_cache_alloc_finish(struct kmem_cache *s, gfp_t gfpflags, unsigned long call_site,
						     void *ret)
{
	slab_post_alloc_init(s, gfpflags, ret);
	trace_event_unpatched(kmem_cache_alloc, call_site, ret, s->object_size, s->size, gfpflags);
	return ret;
}

// The same for kmalloc, whose event gives the slot size: the object's
// cache's.
__attribute__((noipa)) void *kmalloc_finish(unsigned long call_site, void *ret, size_t size, gfp_t gfpflags)
{
	struct kmem_cache *s = obj_to_head_page(ret)->slab_cache;
	slab_post_alloc_init(s, gfpflags, ret);
	trace_event_unpatched(kmalloc, call_site, ret, size, s->size, gfpflags);
	return ret;
}

__attribute__((noipa)) void *kmem_cache_alloc_trace_other(struct kmem_cache *s, gfp_t gfpflags, size_t size,
							  unsigned long call_site)
{
	void *ret = slab_alloc(s, gfpflags);
	trace_event_unpatched(kmalloc, call_site, ret, size, s->size, gfpflags);
	return ret;
}

// Whether the object the fast path took is done with by the run of stores
// (cleared by it): false leaves it to the finishing function.
__always_inline bool slab_init_fast(const struct kmem_cache *s, void *object)
{
	unsigned long plan = s->alloc_plan;
	if (unlikely(plan >= 16))
		return false;
	zero_object_by_stores(plan, object);
	return true;
}

} // namespace

namespace {

// The entry points' bodies, the delivered form and the watched one (see
// slab_take_fast) made from the same code; ip is the entry's caller.
template <bool watched>
__always_inline void *cache_alloc_entry(struct kmem_cache *s, gfp_t gfpflags, unsigned long ip)
{
	void *ret = slab_take_fast<watched>(s);
	if (unlikely(!ret))
		return kmem_cache_alloc_other(s, gfpflags, ip);
	if (unlikely(!slab_init_fast(s, ret)) || arch_static_branch(&__tracepoint_kmem_cache_alloc.key, false))
		return kmem_cache_alloc_finish(s, gfpflags, ip, ret);
	return ret;
}

template <bool watched>
__always_inline void *cache_alloc_trace_entry(struct kmem_cache *s, gfp_t gfpflags, size_t size, unsigned long ip)
{
	void *ret = slab_take_fast<watched>(s);
	if (unlikely(!ret))
		return kmem_cache_alloc_trace_other(s, gfpflags, size, ip);
	if (unlikely(!slab_init_fast(s, ret)) || arch_static_branch(&__tracepoint_kmalloc.key, false))
		return kmalloc_finish(ip, ret, size, gfpflags);
	return ret;
}

__attribute__((noipa)) void *cache_alloc_watched(struct kmem_cache *s, gfp_t gfpflags, unsigned long ip)
{
	return cache_alloc_entry<true>(s, gfpflags, ip);
}

__attribute__((noipa)) void *cache_alloc_trace_watched(struct kmem_cache *s, gfp_t gfpflags, size_t size,
						       unsigned long ip)
{
	return cache_alloc_trace_entry<true>(s, gfpflags, size, ip);
}

} // namespace

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t gfpflags)
{
	if (static_branch_unlikely(&failslab_key))
		return cache_alloc_watched(s, gfpflags, _RET_IP_);
	return cache_alloc_entry<false>(s, gfpflags, _RET_IP_);
}

void *kmem_cache_alloc_trace(struct kmem_cache *s, gfp_t gfpflags, size_t size)
{
	if (static_branch_unlikely(&failslab_key))
		return cache_alloc_trace_watched(s, gfpflags, size, _RET_IP_);
	return cache_alloc_trace_entry<false>(s, gfpflags, size, _RET_IP_);
}
EXPORT_SYMBOL(kmem_cache_alloc_trace);

namespace {

// __kmalloc for the caller at call_site.
__always_inline void *kmalloc_for(size_t size, gfp_t flags, unsigned long call_site)
{
	struct kmem_cache *s;
	// Zero wraps round to the large side.
	if (likely(size - 1 < 192))
		s = kmalloc_small_cache(size, flags);
	else if (size - 1 < KMALLOC_MAX_CACHE_SIZE)
		s = kmalloc_caches[kmalloc_type(flags)][kmalloc_large_index(size)];
	else if (!size)
		return ZERO_SIZE_PTR;
	else if (unlikely(failslab_hook) && should_failslab(nullptr, flags))
		return nullptr;
	else
		return kmalloc_order_trace(size, flags, get_order(size));
	if (unlikely(!s))
		return nullptr;
	void *ret = slab_alloc(s, flags);
	trace_kmalloc(call_site, ret, size, s->size, flags);
	return ret;
}

__attribute__((noipa)) void *kmalloc_other(size_t size, gfp_t flags, unsigned long call_site)
{
	return kmalloc_for(size, flags, call_site);
}

} // namespace

namespace {

template <bool watched>
__always_inline void *kmalloc_entry(size_t size, gfp_t flags, unsigned long ip)
{
	if (likely(size - 1 < 192)) {
		struct kmem_cache *s = kmalloc_small_cache(size, flags);
		void *ret;
		if (likely(s) && likely(ret = slab_take_fast<watched>(s))) {
			if (unlikely(!slab_init_fast(s, ret)) || arch_static_branch(&__tracepoint_kmalloc.key, false))
				return kmalloc_finish(ip, ret, size, flags);
			return ret;
		}
	}
	return kmalloc_other(size, flags, ip);
}

__attribute__((noipa)) void *kmalloc_watched(size_t size, gfp_t flags, unsigned long ip)
{
	return kmalloc_entry<true>(size, flags, ip);
}

} // namespace

void *__kmalloc(size_t size, gfp_t flags)
{
	if (static_branch_unlikely(&failslab_key))
		return kmalloc_watched(size, flags, _RET_IP_);
	return kmalloc_entry<false>(size, flags, _RET_IP_);
}

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	return kmalloc_for(size, flags, caller);
}

namespace {

// What the free fast path left: an object to clear first (it then left it
// whole), or one of a slab that is not the CPU's (it then looked already:
// should an interrupt since have made the slab the CPU's, the slab's own
// list takes the object as well).
__always_inline void slab_free_other(struct kmem_cache *s, struct page *page, void *object)
{
	if (unlikely(slab_want_init_on_free(s)))
		slab_free_one(s, page, object);
	else
		__slab_free(s, page, object, object, 1);
}

__attribute__((noipa)) void kmem_cache_free_other(struct kmem_cache *s, struct page *page, void *x,
						  unsigned long call_site)
{
	slab_free_other(s, page, x);
	trace_event_unpatched(kmem_cache_free, call_site, x);
}

__attribute__((noipa)) void kmem_cache_free_traced(unsigned long call_site, void *x)
{
	trace_event_unpatched(kmem_cache_free, call_site, x);
}

// The free of kfree's object (not null, not the zero-size address) when
// it is not a slab object or the fast path does not take it.
__attribute__((noipa)) void kfree_other(struct page *page, void *object)
{
	if (unlikely(!PageSlab(page))) {
		free_nonslab_page(page);
		return;
	}
	slab_free_other(page->slab_cache, page, object);
}

__always_inline void kfree_untraced(const void *x)
{
	if (unlikely(ZERO_OR_NULL_PTR(x)))
		return;
	void *object = const_cast<void *>(x);
	struct page *page = obj_to_head_page(x);
	if (likely(PageSlab(page)) && likely(slab_free_fast(page->slab_cache, page, object)))
		return;
	kfree_other(page, object);
}

__attribute__((noipa)) void kfree_traced(unsigned long call_site, const void *x)
{
	trace_event_unpatched(kfree, call_site, x);
	kfree_untraced(x);
}

} // namespace

void kmem_cache_free(struct kmem_cache *s, void *x)
{
	if (!s)
		return;
	struct page *page = obj_to_head_page(x);
	if (unlikely(!slab_free_fast(s, page, x)))
		return kmem_cache_free_other(s, page, x, _RET_IP_);
	if (arch_static_branch(&__tracepoint_kmem_cache_free.key, false))
		return kmem_cache_free_traced(_RET_IP_, x);
}

// The event comes first, also for null.
void kfree(const void *x)
{
	if (arch_static_branch(&__tracepoint_kfree.key, false))
		return kfree_traced(_RET_IP_, x);
	kfree_untraced(x);
}

size_t __ksize(const void *object)
{
	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;
	struct page *page = obj_to_head_page(object);
	if (unlikely(!PageSlab(page))) {
		WARN_ON(!PageCompound(page));
		return PAGE_SIZE << compound_order(page);
	}
	struct kmem_cache *s = page->slab_cache;
	// With RCU freeing the free pointer follows the object: not usable.
	return (s->flags & SLAB_DESTROY_BY_RCU) ? s->inuse : s->size;
}

// ---------------------------------------------------------------------------
// Bulk allocation and freeing.

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	size_t i;
	unsigned long irqs;

	if (unlikely(!slab_pre_alloc_hook(s, flags)))
		return 0;
	flags &= gfp_allowed_mask;

	// Restored rather than simply enabled, so that a caller with
	// interrupts masked gets them back masked.
	local_irq_save(irqs);
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	for (i = 0; i < size; i++) {
		void *object = c->freelist;
		if (unlikely(!object)) {
			// The slow path may turn interrupts on for a new slab;
			// a racing fast path must see the CPU structure change.
			c->tid = next_tid(c->tid);
			p[i] = ___slab_alloc(s, flags, c);
			if (unlikely(!p[i]))
				goto error;
			c = this_cpu_ptr(s->cpu_slab);
			maybe_wipe_obj_freeptr(s, p[i]);
			continue;
		}
		c->freelist = static_cast<void **>(get_freepointer(s, object));
		p[i] = object;
		maybe_wipe_obj_freeptr(s, p[i]);
	}
	c->tid = next_tid(c->tid);
	local_irq_restore(irqs);

	if (unlikely(slab_want_init_on_alloc(flags, s)))
		for (size_t j = 0; j < i; j++)
			memset(p[j], 0, s->object_size);
	return int(i);

error:
	local_irq_restore(irqs);
	__kmem_cache_free_bulk(s, i, p);
	return 0;
}

namespace {

struct detached_freelist {
	struct page *page;
	void *tail;
	void *freelist;
	int cnt;
	struct kmem_cache *s;
};

// Gathers objects of the last entry's slab into one chain, looking past at
// most three objects of other slabs.  Returns how many entries remain.
size_t build_detached_freelist(struct kmem_cache *s, size_t size, void **p, struct detached_freelist *df)
{
	size_t first_skipped_index = 0;
	int lookahead = 3;
	void *object;

	df->page = nullptr;
	do {
		object = p[--size];
	} while (!object && size);
	if (!object)
		return 0;

	struct page *page = obj_to_head_page(object);
	if (!s) {
		if (unlikely(!PageSlab(page))) {
			free_nonslab_page(page);
			p[size] = nullptr;
			return size;
		}
		df->s = page->slab_cache;
	} else {
		df->s = s;
	}

	df->page = page;
	set_freepointer(df->s, object, nullptr);
	df->tail = object;
	df->freelist = object;
	p[size] = nullptr;
	df->cnt = 1;

	while (size) {
		object = p[--size];
		if (!object)
			continue;
		if (df->page == obj_to_head_page(object)) {
			set_freepointer(df->s, object, df->freelist);
			df->freelist = object;
			df->cnt++;
			p[size] = nullptr;
			continue;
		}
		if (!--lookahead)
			break;
		if (!first_skipped_index)
			first_skipped_index = size + 1;
	}
	return first_skipped_index;
}

} // namespace

void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	if (WARN_ON(!size))
		return;
	do {
		struct detached_freelist df;
		size = build_detached_freelist(s, size, p, &df);
		if (!df.page)
			continue;
		slab_free(df.s, df.page, df.freelist, df.tail, df.cnt);
	} while (likely(size));
}

// ---------------------------------------------------------------------------
// Shrinking.

#define SHRINK_PROMOTE_MAX 32

__cold int __kmem_cache_shrink(struct kmem_cache *s)
{
	struct kmem_cache_node *n = get_node(s, 0);
	struct page *page, *t;
	struct list_head discard;
	struct list_head promote[SHRINK_PROMOTE_MAX];
	unsigned long flags;

	flush_all(s);

	INIT_LIST_HEAD(&discard);
	for (auto &l : promote)
		INIT_LIST_HEAD(&l);

	local_irq_save(flags);
	// Sort by free objects: the fullest slabs go first so later
	// allocations fill them and the emptier ones can drain.
	list_for_each_entry_safe(page, t, &n->partial, slab_list) {
		int free = int(page->objects) - int(page->inuse);
		BUG_ON(free <= 0);
		if (free == int(page->objects)) {
			list_move(&page->slab_list, &discard);
			n->nr_partial--;
		} else if (free <= SHRINK_PROMOTE_MAX) {
			list_move(&page->slab_list, promote + free - 1);
		}
	}
	for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
		list_splice(promote + i, &n->partial);
	local_irq_restore(flags);

	list_for_each_entry_safe(page, t, &discard, slab_list)
		discard_slab(s, page);
	return 0;
}

// Exported to modules.
EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(kfree);
EXPORT_SYMBOL(kmem_cache_alloc);
EXPORT_SYMBOL(kmem_cache_free);

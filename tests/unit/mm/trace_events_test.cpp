// The "kmem" trace events at their call sites: what the page allocator and
// the object allocator hand to each event while a probe is attached (it
// keeps the last call), and that a detached event is not called.
#include "mm_env.h"
#include "slab_fixture.h"

#include <ovrin/gfp.h>
#include <ovrin/slab.h>
#include <ovrin/slub_def.h>
#include <ovrin/trace_kmem.h>
#include <ovrin/tracepoint.h>

#include "../kernel/tp_install.h"

using namespace mmtest;

namespace {

// The last call an event made to the probe a case attached.
struct kmem_call {
	const char *name;
	unsigned long count; // calls so far
	struct page *page;
	unsigned int order;
	int migratetype;
	int fallback_order;
	int fallback_migratetype;
	gfp_t gfp_flags;
	unsigned long call_site;
	const void *ptr;
	size_t bytes_req;
	size_t bytes_alloc;
};
kmem_call last_call;

kmem_call &record(const char *name)
{
	unsigned long count = last_call.count;
	last_call = {};
	last_call.name = name;
	last_call.count = count + 1;
	return last_call;
}

void on_page(const char *name, struct page *page, unsigned int order, int migratetype)
{
	kmem_call &e = record(name);
	e.page = page;
	e.order = order;
	e.migratetype = migratetype;
}

void on_object(const char *name, unsigned long call_site, const void *ptr, size_t req, size_t alloc, gfp_t gfp)
{
	kmem_call &e = record(name);
	e.call_site = call_site;
	e.ptr = ptr;
	e.bytes_req = req;
	e.bytes_alloc = alloc;
	e.gfp_flags = gfp;
}

// Each event's probe, found by its tracepoint.
const struct {
	struct tracepoint *tp;
	void *probe;
} probes[] = {
	{&__tracepoint_mm_page_alloc,
	 reinterpret_cast<void *>(+[](void *, struct page *p, unsigned int o, gfp_t g, int mt) {
		 on_page("mm_page_alloc", p, o, mt);
		 last_call.gfp_flags = g;
	 })},
	{&__tracepoint_mm_page_alloc_zone_locked,
	 reinterpret_cast<void *>(+[](void *, struct page *p, unsigned int o, int mt) {
		 on_page("mm_page_alloc_zone_locked", p, o, mt);
	 })},
	{&__tracepoint_mm_page_alloc_extfrag,
	 reinterpret_cast<void *>(+[](void *, struct page *p, int ao, int fo, int amt, int fmt) {
		 on_page("mm_page_alloc_extfrag", p, unsigned(ao), amt);
		 last_call.fallback_order = fo;
		 last_call.fallback_migratetype = fmt;
	 })},
	{&__tracepoint_mm_page_free,
	 reinterpret_cast<void *>(+[](void *, struct page *p, unsigned int o) { on_page("mm_page_free", p, o, 0); })},
	{&__tracepoint_mm_page_free_batched,
	 reinterpret_cast<void *>(+[](void *, struct page *p) { on_page("mm_page_free_batched", p, 0, 0); })},
	{&__tracepoint_mm_page_pcpu_drain,
	 reinterpret_cast<void *>(
		 +[](void *, struct page *p, unsigned int o, int mt) { on_page("mm_page_pcpu_drain", p, o, mt); })},
	{&__tracepoint_kmalloc,
	 reinterpret_cast<void *>(+[](void *, unsigned long cs, const void *ptr, size_t r, size_t a, gfp_t g) {
		 on_object("kmalloc", cs, ptr, r, a, g);
	 })},
	{&__tracepoint_kmem_cache_alloc,
	 reinterpret_cast<void *>(+[](void *, unsigned long cs, const void *ptr, size_t r, size_t a, gfp_t g) {
		 on_object("kmem_cache_alloc", cs, ptr, r, a, g);
	 })},
	{&__tracepoint_kfree, reinterpret_cast<void *>(+[](void *, unsigned long cs, const void *ptr) {
		 on_object("kfree", cs, ptr, 0, 0, 0);
	 })},
	{&__tracepoint_kmem_cache_free, reinterpret_cast<void *>(+[](void *, unsigned long cs, const void *ptr) {
		 on_object("kmem_cache_free", cs, ptr, 0, 0, 0);
	 })},
};

void *probe_of(struct tracepoint &tp)
{
	last_call = {};
	for (const auto &p : probes)
		if (p.tp == &tp)
			return p.probe;
	return nullptr;
}

// Attaches an event's probe for a scope and clears the record.
struct traced : tp_install {
	explicit traced(struct tracepoint &tp) : tp_install(tp, probe_of(tp)) {}
};

bool is(const char *name)
{
	return last_call.name && !strcmp(last_call.name, name);
}

// The call sites the object events must name: these helpers' own code.
noinline void *kmalloc_here(size_t size)
{
	void *p = __kmalloc(size, GFP_KERNEL);
	__asm__ __volatile__("" ::: "memory");
	return p;
}

noinline void kfree_here(const void *p)
{
	kfree(p);
	__asm__ __volatile__("" ::: "memory");
}

bool called_from(void *(*fn)(size_t))
{
	unsigned long f = reinterpret_cast<unsigned long>(fn);
	return last_call.call_site > f && last_call.call_site < f + 64;
}

bool called_from(void (*fn)(const void *))
{
	unsigned long f = reinterpret_cast<unsigned long>(fn);
	return last_call.call_site > f && last_call.call_site < f + 64;
}

} // namespace

OVTEST(trace_kmem, page_allocator_events)
{
	env();
	snapshot before = take_snapshot();
	struct page *p;
	{
		traced on(__tracepoint_mm_page_alloc);
		p = alloc_pages(GFP_KERNEL, 2);
		ASSERT_TRUE(p != nullptr);
		EXPECT_TRUE(is("mm_page_alloc"));
		EXPECT_TRUE(last_call.page == p);
		EXPECT_EQ(last_call.order, 2u);
		EXPECT_EQ(last_call.gfp_flags, gfp_t(GFP_KERNEL));
		EXPECT_EQ(last_call.migratetype, int(MIGRATE_UNMOVABLE));
		EXPECT_EQ(last_call.count, 1ul);
	}
	{
		traced on(__tracepoint_mm_page_free);
		__free_pages(p, 2);
		EXPECT_TRUE(is("mm_page_free"));
		EXPECT_TRUE(last_call.page == p);
		EXPECT_EQ(last_call.order, 2u);
	}
	{
		traced on(__tracepoint_mm_page_alloc_zone_locked);
		p = alloc_pages(GFP_KERNEL, 3); // above order 0: straight from the buddy lists
		ASSERT_TRUE(p != nullptr);
		EXPECT_TRUE(is("mm_page_alloc_zone_locked"));
		EXPECT_TRUE(last_call.page == p);
		EXPECT_EQ(last_call.order, 3u);
		EXPECT_EQ(last_call.migratetype, int(MIGRATE_UNMOVABLE));
		__free_pages(p, 3);
	}
	{
		traced on(__tracepoint_mm_page_pcpu_drain);
		drain_local_pages(nullptr);
		p = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(p != nullptr);
		__free_page(p);
		drain_local_pages(nullptr);
		EXPECT_TRUE(is("mm_page_pcpu_drain"));
		EXPECT_EQ(last_call.order, 0u);
	}
	{
		traced on(__tracepoint_mm_page_free_batched);
		p = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(p != nullptr);
		set_page_count(p, 0);
		LIST_HEAD(list);
		list_add(&p->lru, &list);
		free_unref_page_list(&list);
		EXPECT_TRUE(is("mm_page_free_batched"));
		EXPECT_TRUE(last_call.page == p);
	}
	// Disabled events are never called.
	last_call = {};
	p = alloc_page(GFP_KERNEL);
	__free_page(p);
	EXPECT_EQ(last_call.count, 0ul);
	expect_no_leak(t, before);
}

OVTEST(trace_kmem, object_allocator_events)
{
	env();
	struct kmem_cache *s = kmem_cache_create("trace_ev", 40, 0, 0, nullptr);
	ASSERT_TRUE(s != nullptr);
	void *obj;
	{
		traced on(__tracepoint_kmem_cache_alloc);
		obj = kmem_cache_alloc(s, GFP_KERNEL);
		ASSERT_TRUE(obj != nullptr);
		EXPECT_TRUE(is("kmem_cache_alloc"));
		EXPECT_TRUE(last_call.ptr == obj);
		EXPECT_EQ(last_call.bytes_req, size_t(s->object_size));
		EXPECT_EQ(last_call.bytes_alloc, size_t(s->size));
		EXPECT_NE(last_call.call_site, 0ul);
	}
	{
		traced on(__tracepoint_kmem_cache_free);
		kmem_cache_free(s, obj);
		EXPECT_TRUE(is("kmem_cache_free"));
		EXPECT_TRUE(last_call.ptr == obj);
	}
	slabtest::destroy(s);

	static const struct {
		size_t size, bytes_alloc;
	} sizes[] = {{100, 128}, {8192, 8192}, {9000, 16384}};
	for (const auto &c : sizes) {
		traced on(__tracepoint_kmalloc);
		void *p = kmalloc_here(c.size);
		ASSERT_TRUE(p != nullptr);
		EXPECT_TRUE(is("kmalloc"));
		EXPECT_TRUE(last_call.ptr == p);
		EXPECT_EQ(last_call.bytes_req, c.size);
		EXPECT_EQ(last_call.bytes_alloc, c.bytes_alloc);
		EXPECT_EQ(last_call.gfp_flags, gfp_t(GFP_KERNEL));
		if (c.size <= 8192) // a large buffer is traced by the page-block path
			EXPECT_TRUE(called_from(kmalloc_here));
		traced off(__tracepoint_kfree);
		kfree_here(p);
		EXPECT_TRUE(is("kfree"));
		EXPECT_TRUE(last_call.ptr == p);
		EXPECT_TRUE(called_from(kfree_here));
	}
	// kfree(NULL) is traced and does nothing else.
	traced on(__tracepoint_kfree);
	kfree(nullptr);
	EXPECT_TRUE(is("kfree"));
	EXPECT_TRUE(last_call.ptr == nullptr);
}

// The "kmem" trace events at their call sites: what the page allocator and
// the object allocator hand to each event while it is enabled (the tracing
// stand-in keeps the last call), and that a disabled event is not called.
#include "mm_env.h"
#include "slab_fixture.h"

#include <ovrin/gfp.h>
#include <ovrin/slab.h>
#include <ovrin/slub_def.h>
#include <ovrin/trace_kmem.h>
#include <stubs/trace_kmem.h>

using namespace mmtest;

namespace {

// Enables one event for a scope and clears the record.
class traced {
public:
	explicit traced(struct tracepoint &tp) : tp_(tp)
	{
		stub_kmem_trace = {};
		static_key_enable(&tp_.key);
	}
	~traced() { static_key_disable(&tp_.key); }
	traced(const traced &) = delete;
	traced &operator=(const traced &) = delete;

private:
	struct tracepoint &tp_;
};

bool is(const char *name)
{
	return stub_kmem_trace.name && !strcmp(stub_kmem_trace.name, name);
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
	return stub_kmem_trace.call_site > f && stub_kmem_trace.call_site < f + 64;
}

bool called_from(void (*fn)(const void *))
{
	unsigned long f = reinterpret_cast<unsigned long>(fn);
	return stub_kmem_trace.call_site > f && stub_kmem_trace.call_site < f + 64;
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
		EXPECT_TRUE(stub_kmem_trace.page == p);
		EXPECT_EQ(stub_kmem_trace.order, 2u);
		EXPECT_EQ(stub_kmem_trace.gfp_flags, gfp_t(GFP_KERNEL));
		EXPECT_EQ(stub_kmem_trace.migratetype, int(MIGRATE_UNMOVABLE));
		EXPECT_EQ(stub_kmem_trace.count, 1ul);
	}
	{
		traced on(__tracepoint_mm_page_free);
		__free_pages(p, 2);
		EXPECT_TRUE(is("mm_page_free"));
		EXPECT_TRUE(stub_kmem_trace.page == p);
		EXPECT_EQ(stub_kmem_trace.order, 2u);
	}
	{
		traced on(__tracepoint_mm_page_alloc_zone_locked);
		p = alloc_pages(GFP_KERNEL, 3); // above order 0: straight from the buddy lists
		ASSERT_TRUE(p != nullptr);
		EXPECT_TRUE(is("mm_page_alloc_zone_locked"));
		EXPECT_TRUE(stub_kmem_trace.page == p);
		EXPECT_EQ(stub_kmem_trace.order, 3u);
		EXPECT_EQ(stub_kmem_trace.migratetype, int(MIGRATE_UNMOVABLE));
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
		EXPECT_EQ(stub_kmem_trace.order, 0u);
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
		EXPECT_TRUE(stub_kmem_trace.page == p);
	}
	// Disabled events are never called.
	stub_kmem_trace = {};
	p = alloc_page(GFP_KERNEL);
	__free_page(p);
	EXPECT_EQ(stub_kmem_trace.count, 0ul);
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
		EXPECT_TRUE(stub_kmem_trace.ptr == obj);
		EXPECT_EQ(stub_kmem_trace.bytes_req, size_t(s->object_size));
		EXPECT_EQ(stub_kmem_trace.bytes_alloc, size_t(s->size));
		EXPECT_NE(stub_kmem_trace.call_site, 0ul);
	}
	{
		traced on(__tracepoint_kmem_cache_free);
		kmem_cache_free(s, obj);
		EXPECT_TRUE(is("kmem_cache_free"));
		EXPECT_TRUE(stub_kmem_trace.ptr == obj);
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
		EXPECT_TRUE(stub_kmem_trace.ptr == p);
		EXPECT_EQ(stub_kmem_trace.bytes_req, c.size);
		EXPECT_EQ(stub_kmem_trace.bytes_alloc, c.bytes_alloc);
		EXPECT_EQ(stub_kmem_trace.gfp_flags, gfp_t(GFP_KERNEL));
		if (c.size <= 8192) // a large buffer is traced by the page-block path
			EXPECT_TRUE(called_from(kmalloc_here));
		traced off(__tracepoint_kfree);
		kfree_here(p);
		EXPECT_TRUE(is("kfree"));
		EXPECT_TRUE(stub_kmem_trace.ptr == p);
		EXPECT_TRUE(called_from(kfree_here));
	}
	// kfree(NULL) is traced and does nothing else.
	traced on(__tracepoint_kfree);
	kfree(nullptr);
	EXPECT_TRUE(is("kfree"));
	EXPECT_TRUE(stub_kmem_trace.ptr == nullptr);
}

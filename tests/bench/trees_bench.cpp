// Tree benchmarks: XArray stores, loads and cursor steps over a dense 1k
// range and a sparse 1M range, IDR allocation and removal, red-black tree
// insertion and erasure.
#include "bench.h"

#include <ovrin/idr.h>
#include <ovrin/rbtree.h>
#include <ovrin/xarray.h>

namespace {

u32 objs[1024];

void *obj(unsigned long i)
{
	return &objs[i % 1024];
}

void bench_xarray(const char *store_name, const char *load_name, unsigned long stride)
{
	constexpr unsigned long n = 1024;
	constexpr unsigned rounds = 8;
	DEFINE_XARRAY(xa);

	ovbench_start();
	for (unsigned long i = 0; i < n; i++)
		xa_store(&xa, i * stride, obj(i), GFP_KERNEL);
	ovbench_stop(store_name, n, "store");

	void *sum = nullptr;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++)
		for (unsigned long i = 0; i < n; i++)
			sum = (void *)((unsigned long)sum ^ (unsigned long)xa_load(&xa, i * stride));
	ovbench_stop(load_name, rounds * n, "load");
	ovbench_keep(sum);
	xa_destroy(&xa);
}

// Steps a cursor over the first 4096 indices and back: within a leaf most
// steps take the inline path; across leaves, and through the empty slots
// of upper nodes in the sparse array, every step is a call.
void bench_xas_steps(struct ovtest *t, const char *next_name, const char *prev_name, unsigned long stride)
{
	constexpr unsigned long n = 1024, span = 4096;
	DEFINE_XARRAY(xa);
	for (unsigned long i = 0; i < n; i++)
		xa_store(&xa, i * stride, obj(i), GFP_KERNEL);

	XA_STATE(xas, &xa, 0);
	void *sum = xas_load(&xas);
	ovbench_start();
	for (unsigned long i = 1; i < span; i++)
		sum = (void *)((unsigned long)sum ^ (unsigned long)xas_next(&xas));
	ovbench_stop(next_name, span - 1, "step");
	EXPECT_EQ(xas.xa_index, span - 1);
	ovbench_start();
	for (unsigned long i = 1; i < span; i++)
		sum = (void *)((unsigned long)sum ^ (unsigned long)xas_prev(&xas));
	ovbench_stop(prev_name, span - 1, "step");
	EXPECT_EQ(xas.xa_index, 0UL);
	ovbench_keep(sum);
	xa_destroy(&xa);
}

struct rb_item {
	struct rb_node rb;
	u32 key;
};

rb_item rb_items[1024];

} // namespace

OVTEST(bench, xarray_store_load)
{
	if (!radix_tree_node_cachep)
		radix_tree_init();
	// 1k: indices 0..1023, a two-level tree.  1M: 1024 indices spread
	// over 0..1M-1 (one every 1024), a four-level tree with a leaf per
	// entry.
	bench_xarray("xa_store.1k", "xa_load.1k", 1);
	bench_xarray("xa_store.1M", "xa_load.1M", 1024);
	bench_xas_steps(t, "xas_next.dense", "xas_prev.dense", 1);
	bench_xas_steps(t, "xas_next.sparse", "xas_prev.sparse", 1024);
	DEFINE_XARRAY(xa);
	EXPECT_TRUE(xa_empty(&xa));
}

OVTEST(bench, idr_alloc_remove)
{
	if (!radix_tree_node_cachep)
		radix_tree_init();
	constexpr unsigned n = 1024;
	DEFINE_IDR(idr);
	int last = 0;
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		last = idr_alloc(&idr, obj(i), 0, 0, GFP_KERNEL);
	ovbench_stop("idr_alloc", n, "id");
	EXPECT_EQ(last, int(n - 1));

	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		idr_remove(&idr, i);
	ovbench_stop("idr_remove", n, "id");
	EXPECT_TRUE(idr_is_empty(&idr));
	idr_destroy(&idr);
}

OVTEST(bench, rbtree_insert_erase)
{
	constexpr unsigned n = 1024;
	struct rb_root root = RB_ROOT;
	u32 x = 1;
	for (unsigned i = 0; i < n; i++) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		rb_items[i].key = x;
	}
	ovbench_start();
	for (unsigned i = 0; i < n; i++) {
		struct rb_node **link = &root.rb_node, *parent = nullptr;
		while (*link) {
			parent = *link;
			link = rb_items[i].key < rb_entry(parent, rb_item, rb)->key ? &parent->rb_left
										    : &parent->rb_right;
		}
		rb_link_node(&rb_items[i].rb, parent, link);
		rb_insert_color(&rb_items[i].rb, &root);
	}
	ovbench_stop("rbtree_insert", n, "node");
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		rb_erase(&rb_items[i].rb, &root);
	ovbench_stop("rbtree_erase", n, "node");
	EXPECT_TRUE(RB_EMPTY_ROOT(&root));
}

// Generic radix trees: 4096-byte nodes of 1024 child pointers above leaf
// pages of data; the tree grows at the top (the old root becomes child 0)
// and fills in below, each step published with compare-and-exchange.
#include <asm/cmpxchg.h>
#include <ovrin/errno.h>
#include <ovrin/generic-radix-tree.h>
#include <ovrin/gfp.h>
#include <ovrin/log2.h>

struct genradix_node {
	union {
		struct genradix_node *children[PAGE_SIZE / sizeof(void *)];
		u8 data[PAGE_SIZE];
	};
};

namespace {

constexpr unsigned int GENRADIX_ARY = PAGE_SIZE / sizeof(struct genradix_node *);
constexpr unsigned int GENRADIX_ARY_SHIFT = 10;
constexpr unsigned long DEPTH_MASK = 3;
static_assert(GENRADIX_ARY == 1u << GENRADIX_ARY_SHIFT);

constexpr unsigned int depth_shift(unsigned int depth)
{
	return PAGE_SHIFT + GENRADIX_ARY_SHIFT * depth;
}

constexpr size_t depth_size(unsigned int depth)
{
	return size_t(1) << depth_shift(depth);
}

// Whether offset lies within what a tree of that depth covers (depth 3
// covers the whole 32-bit space).
bool covers(unsigned int depth, size_t offset)
{
	return depth_shift(depth) >= 32 || offset < depth_size(depth);
}

unsigned int root_to_depth(struct genradix_root *r)
{
	return unsigned(reinterpret_cast<unsigned long>(r) & DEPTH_MASK);
}

struct genradix_node *root_to_node(struct genradix_root *r)
{
	return reinterpret_cast<struct genradix_node *>(reinterpret_cast<unsigned long>(r) & ~DEPTH_MASK);
}

struct genradix_root *make_root(struct genradix_node *n, unsigned int depth)
{
	return reinterpret_cast<struct genradix_root *>(reinterpret_cast<unsigned long>(n) | depth);
}

struct genradix_node *alloc_node(gfp_t gfp_mask)
{
	return reinterpret_cast<struct genradix_node *>(get_zeroed_page(gfp_mask));
}

void free_node(struct genradix_node *node)
{
	free_page(reinterpret_cast<unsigned long>(node));
}

void free_recurse(struct genradix_node *n, unsigned int level)
{
	if (level) {
		for (auto *child : n->children)
			if (child)
				free_recurse(child, level - 1);
	}
	free_node(n);
}

} // namespace

extern "C" {

void *__genradix_ptr(struct __genradix *radix, size_t offset)
{
	struct genradix_root *r = READ_ONCE(radix->root);
	struct genradix_node *n = root_to_node(r);
	unsigned int level = root_to_depth(r);
	if (!covers(level, offset))
		return nullptr;
	while (1) {
		if (!n)
			return nullptr;
		if (!level)
			break;
		level--;
		n = READ_ONCE(n->children[offset >> depth_shift(level)]);
		offset &= depth_size(level) - 1;
	}
	return &n->data[offset];
}

void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp_mask)
{
	struct genradix_root *v = READ_ONCE(radix->root);
	struct genradix_node *n, *new_node = nullptr;
	unsigned int level;

	// Grow at the top until the root covers offset.
	while (1) {
		struct genradix_root *r = v;
		n = root_to_node(r);
		level = root_to_depth(r);
		if (n && covers(level, offset))
			break;
		if (!new_node) {
			new_node = alloc_node(gfp_mask);
			if (!new_node)
				return nullptr;
		}
		new_node->children[0] = n;
		struct genradix_root *new_root = make_root(new_node, n ? level + 1 : 0);
		v = cmpxchg(&radix->root, r, new_root);
		if (v == r) {
			v = new_root;
			new_node = nullptr;
		}
	}
	// A spare page kept from a lost race is clean again for use below.
	if (new_node)
		new_node->children[0] = nullptr;

	while (level--) {
		struct genradix_node **p = &n->children[offset >> depth_shift(level)];
		offset &= depth_size(level) - 1;
		n = READ_ONCE(*p);
		if (!n) {
			if (!new_node) {
				new_node = alloc_node(gfp_mask);
				if (!new_node)
					return nullptr;
			}
			n = cmpxchg(p, static_cast<struct genradix_node *>(nullptr), new_node);
			if (!n) {
				n = new_node;
				new_node = nullptr;
			}
		}
	}
	if (new_node)
		free_node(new_node);
	return &n->data[offset];
}

void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page)
{
restart:
	struct genradix_root *r = READ_ONCE(radix->root);
	if (!r)
		return nullptr;
	struct genradix_node *n = root_to_node(r);
	unsigned int level = root_to_depth(r);
	if (!covers(level, iter->offset))
		return nullptr;
	while (level) {
		level--;
		size_t i = (iter->offset >> depth_shift(level)) & (GENRADIX_ARY - 1);
		// Missing subtrees are stepped over whole.
		while (!n->children[i]) {
			size_t size = depth_size(level);
			size_t next = (iter->offset + size) & ~(size - 1);
			if (next <= iter->offset)
				return nullptr; // the end of the space
			i++;
			iter->offset = next;
			iter->pos = (iter->offset >> PAGE_SHIFT) * objs_per_page;
			if (i == GENRADIX_ARY)
				goto restart;
		}
		n = n->children[i];
	}
	return &n->data[iter->offset & (PAGE_SIZE - 1)];
}

int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp_mask)
{
	for (size_t offset = 0; offset < size; offset += PAGE_SIZE)
		if (!__genradix_ptr_alloc(radix, offset, gfp_mask))
			return -ENOMEM;
	return 0;
}

void __genradix_free(struct __genradix *radix)
{
	struct genradix_root *r = xchg(&radix->root, static_cast<struct genradix_root *>(nullptr));
	if (r)
		free_recurse(root_to_node(r), root_to_depth(r));
}

} // extern "C"

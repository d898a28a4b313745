// Generic radix trees: a sparse array of small objects in pages, grown and
// filled with compare-and-exchange so that lookups and allocations may run
// together (freeing may not).  Objects never straddle pages: object i of
// size s is at page i / (4096 / s), byte (i mod (4096 / s)) x s.
//
//   GENRADIX(struct foo) tree;
//   genradix_init(&tree);
//   struct foo *f = genradix_ptr_alloc(&tree, 1000, GFP_KERNEL);
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/types.h>

struct genradix_root;

struct __genradix {
	// The top node, with the depth (0-3) in the low two bits.
	struct genradix_root *root;
};

struct genradix_iter {
	size_t offset;
	size_t pos;
};

__BEGIN_DECLS
// The byte at offset, or null where the tree does not reach or has no page.
void *__genradix_ptr(struct __genradix *radix, size_t offset);
// The same, allocating the missing pages (zeroed); null without memory.
void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp_mask);
// The byte at the iterator, after skipping missing subtrees; null at the end.
void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page);
int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp_mask);
void __genradix_free(struct __genradix *radix);
__END_DECLS

#define GENRADIX(_type)                     \
	struct {                            \
		struct __genradix tree;     \
		_type type[0] __aligned(1); \
	}

#define genradix_init(_radix) ((_radix)->tree.root = nullptr)
#define genradix_free(_radix) __genradix_free(&(_radix)->tree)

#define __genradix_cast(_radix) (decltype(&(_radix)->type[0]))
#define __genradix_obj_size(_radix) sizeof((_radix)->type[0])
#define __genradix_objs_per_page(_radix) (PAGE_SIZE / sizeof((_radix)->type[0]))
#define __genradix_page_remainder(_radix) (PAGE_SIZE % sizeof((_radix)->type[0]))

inline size_t __genradix_idx_to_offset(size_t idx, size_t obj_size)
{
	size_t objs_per_page = PAGE_SIZE / obj_size;
	return (idx / objs_per_page) * PAGE_SIZE + (idx % objs_per_page) * obj_size;
}

#define __genradix_idx_to_offset_t(_radix, _idx) __genradix_idx_to_offset(_idx, __genradix_obj_size(_radix))

#define genradix_ptr(_radix, _idx) \
	(__genradix_cast(_radix) __genradix_ptr(&(_radix)->tree, __genradix_idx_to_offset_t(_radix, _idx)))
#define genradix_ptr_alloc(_radix, _idx, _gfp) \
	(__genradix_cast(_radix) __genradix_ptr_alloc(&(_radix)->tree, __genradix_idx_to_offset_t(_radix, _idx), _gfp))
#define genradix_prealloc(_radix, _nr, _gfp) \
	__genradix_prealloc(&(_radix)->tree, __genradix_idx_to_offset_t(_radix, _nr + 1), _gfp)

inline struct genradix_iter genradix_iter_init(size_t start, size_t obj_size)
{
	struct genradix_iter iter = {__genradix_idx_to_offset(start, obj_size), start};
	return iter;
}

#define genradix_iter_peek(_iter, _radix) \
	(__genradix_cast(_radix) __genradix_iter_peek(_iter, &(_radix)->tree, __genradix_objs_per_page(_radix)))

inline void __genradix_iter_advance(struct genradix_iter *iter, size_t obj_size)
{
	iter->offset += obj_size;
	if (!is_power_of_2(obj_size) && (iter->offset & (PAGE_SIZE - 1)) + obj_size > PAGE_SIZE)
		iter->offset = (iter->offset + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	iter->pos++;
}

#define genradix_iter_advance(_iter, _radix) __genradix_iter_advance(_iter, __genradix_obj_size(_radix))

#define genradix_for_each(_radix, _iter, _p)                             \
	for (_iter = genradix_iter_init(0, __genradix_obj_size(_radix)); \
	     (_p = genradix_iter_peek(&_iter, _radix)) != nullptr; genradix_iter_advance(&_iter, _radix))

// A position in a scatterlist for the cipher and compression code, and the
// copies between scatterlists and buffers built on it.
#pragma once

#include <asm/cacheflush.h>
#include <ovrin/crypto.h>
#include <ovrin/highmem.h>
#include <ovrin/page-flags.h>
#include <ovrin/scatterlist.h>

struct scatter_walk {
	struct scatterlist *sg;
	unsigned int offset; // from the start of the entry's first page
};

__BEGIN_DECLS
// out: 0 copies from the list into buf, 1 from buf into the list, 2 only
// advances the position.
void scatterwalk_copychunks(void *buf, struct scatter_walk *walk, size_t nbytes, int out);
void scatterwalk_map_and_copy(void *buf, struct scatterlist *sg, unsigned int start, unsigned int nbytes, int out);
// The list len bytes into src: src itself for 0, else dst (two entries).
struct scatterlist *scatterwalk_ffwd(struct scatterlist dst[2], struct scatterlist *src, unsigned int len);
__END_DECLS

inline void scatterwalk_start(struct scatter_walk *walk, struct scatterlist *sg)
{
	walk->sg = sg;
	walk->offset = sg->offset;
}

// Bytes from the position to the end of its entry or of its page.
inline unsigned int scatterwalk_pagelen(struct scatter_walk *walk)
{
	unsigned int len = walk->sg->offset + walk->sg->length - walk->offset;
	unsigned int len_this_page = (~walk->offset & (PAGE_SIZE - 1)) + 1;
	return len_this_page > len ? len : len_this_page;
}

inline unsigned int scatterwalk_clamp(struct scatter_walk *walk, unsigned int nbytes)
{
	unsigned int len = scatterwalk_pagelen(walk);
	return nbytes > len ? len : nbytes;
}

inline void scatterwalk_advance(struct scatter_walk *walk, unsigned int nbytes)
{
	walk->offset += nbytes;
}

inline struct page *scatterwalk_page(struct scatter_walk *walk)
{
	return nth_page(sg_page(walk->sg), walk->offset >> PAGE_SHIFT);
}

inline void *scatterwalk_map(struct scatter_walk *walk)
{
	return (char *)kmap_atomic(scatterwalk_page(walk)) + (walk->offset & (PAGE_SIZE - 1));
}

inline void scatterwalk_unmap(void *vaddr)
{
	kunmap_atomic(vaddr);
}

// Finishes the page just walked: data written into it is flushed for
// other mappings; at the end of the entry, with more to come, moves on.
inline void scatterwalk_pagedone(struct scatter_walk *walk, int out, unsigned int more)
{
	if (out) {
		struct page *page = nth_page(sg_page(walk->sg), (walk->offset - 1) >> PAGE_SHIFT);
		if (!PageSlab(page))
			flush_dcache_page(page);
	}
	if (more && walk->offset >= walk->sg->offset + walk->sg->length)
		scatterwalk_start(walk, sg_next(walk->sg));
}

inline void scatterwalk_done(struct scatter_walk *walk, int out, int more)
{
	if (!more || walk->offset >= walk->sg->offset + walk->sg->length || !(walk->offset & (PAGE_SIZE - 1)))
		scatterwalk_pagedone(walk, out, more);
}

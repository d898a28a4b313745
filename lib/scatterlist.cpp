// Scatterlist entries and tables: walking chained arrays, allocating and
// releasing tables in page-sized arrays, and building a table from an
// array of pages with physically contiguous pages merged.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// The next entry of a table being built from pages: the following slot,
// unless that is the last slot of its array and more than one entry is
// still needed, in which case a new array is chained there.
struct scatterlist *get_next_sg(struct sg_table *table, struct scatterlist *cur, unsigned long needed, gfp_t gfp)
{
	struct scatterlist *next_sg = nullptr;

	if (cur) {
		next_sg = sg_next(cur);
		if (!sg_is_last(next_sg) || needed == 1)
			return next_sg;
	}

	unsigned int alloc_size = ovrin::min(needed, (unsigned long)SG_MAX_SINGLE_ALLOC);
	struct scatterlist *new_sg = sg_kmalloc(alloc_size, gfp);
	if (!new_sg)
		return (struct scatterlist *)ERR_PTR(-ENOMEM);
	sg_init_table(new_sg, alloc_size);
	if (cur) {
		next_sg->page_link = ((unsigned long)new_sg | SG_CHAIN) & ~SG_END;
		next_sg->offset = 0;
		next_sg->length = 0;
		table->orig_nents += alloc_size - 1;
	} else {
		table->sgl = new_sg;
		table->orig_nents = alloc_size;
		table->nents = 0;
	}
	return new_sg;
}

bool contiguous(struct page *prev, struct page *next)
{
	return page_to_pfn(next) == page_to_pfn(prev) + 1;
}

} // namespace

extern "C" {

struct scatterlist *sg_next(struct scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (sg_is_chain(sg))
		sg = sg_chain_ptr(sg);
	return sg;
}

int sg_nents(struct scatterlist *sg)
{
	int nents;
	for (nents = 0; sg; sg = sg_next(sg))
		nents++;
	return nents;
}

int sg_nents_for_len(struct scatterlist *sg, u64 len)
{
	if (!len)
		return 0;

	int nents = 0;
	u64 total = 0;
	for (; sg; sg = sg_next(sg)) {
		nents++;
		total += sg->length;
		if (total >= len)
			return nents;
	}
	return -EINVAL;
}

struct scatterlist *sg_last(struct scatterlist *sgl, unsigned int nents)
{
	struct scatterlist *sg, *ret = nullptr;
	unsigned int i;

	for_each_sg(sgl, sg, nents, i)
		ret = sg;
	BUG_ON(!ret || !sg_is_last(ret));
	return ret;
}

void sg_init_table(struct scatterlist *sgl, unsigned int nents)
{
	memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}

void sg_init_one(struct scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_init_table(sg, 1);
	sg_set_buf(sg, buf, buflen);
}

struct scatterlist *sg_kmalloc(unsigned int nents, gfp_t gfp)
{
	// A full array is exactly one page.
	if (nents == SG_MAX_SINGLE_ALLOC)
		return (struct scatterlist *)__get_free_page(gfp);
	if (nents > SIZE_MAX / sizeof(struct scatterlist))
		return nullptr;
	return (struct scatterlist *)kmalloc(nents * sizeof(struct scatterlist), gfp);
}

void sg_kfree(struct scatterlist *sg, unsigned int nents)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		free_page((unsigned long)sg);
	else
		kfree(sg);
}

void __sg_free_table(struct sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk, sg_free_fn *free_fn)
{
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	struct scatterlist *sgl = table->sgl;

	if (!sgl)
		return;
	while (table->orig_nents) {
		unsigned int alloc_size = table->orig_nents;
		unsigned int sg_size;
		struct scatterlist *next;

		if (alloc_size > curr_max_ents) {
			next = sg_chain_ptr(&sgl[curr_max_ents - 1]);
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
			next = nullptr;
		}
		table->orig_nents -= sg_size;
		// The caller's own first chunk is not ours to free.
		if (nents_first_chunk)
			nents_first_chunk = 0;
		else
			free_fn(sgl, alloc_size);
		sgl = next;
		curr_max_ents = max_ents;
	}
	table->sgl = nullptr;
}

void sg_free_table(struct sg_table *table)
{
	__sg_free_table(table, SG_MAX_SINGLE_ALLOC, 0, sg_kfree);
}

int __sg_alloc_table(struct sg_table *table, unsigned int nents, unsigned int max_ents, struct scatterlist *first_chunk,
		     unsigned int nents_first_chunk, gfp_t gfp, sg_alloc_fn *alloc_fn)
{
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	unsigned int prv_max_ents = 0;
	struct scatterlist *prv = nullptr;

	memset(table, 0, sizeof(*table));
	if (nents == 0)
		return -EINVAL;

	unsigned int left = nents;
	do {
		unsigned int alloc_size = left;
		unsigned int sg_size;
		if (alloc_size > curr_max_ents) {
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		left -= sg_size;

		struct scatterlist *sg;
		if (first_chunk) {
			sg = first_chunk;
			first_chunk = nullptr;
		} else {
			sg = alloc_fn(alloc_size, gfp);
		}
		if (!sg) {
			// The previous array's chain slot is counted as used, so
			// that the release walk frees it with its real size.
			if (prv)
				table->nents = ++table->orig_nents;
			return -ENOMEM;
		}

		sg_init_table(sg, alloc_size);
		table->nents = table->orig_nents += sg_size;
		if (prv)
			sg_chain(prv, prv_max_ents, sg);
		else
			table->sgl = sg;
		if (!left)
			sg_mark_end(&sg[sg_size - 1]);

		prv = sg;
		prv_max_ents = curr_max_ents;
		curr_max_ents = max_ents;
	} while (left);
	return 0;
}

int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp)
{
	int ret = __sg_alloc_table(table, nents, SG_MAX_SINGLE_ALLOC, nullptr, 0, gfp, sg_kmalloc);
	if (ret)
		sg_free_table(table);
	return ret;
}

struct scatterlist *__sg_alloc_table_from_pages(struct sg_table *sgt, struct page **pages, unsigned int n_pages,
						unsigned int offset, unsigned long size, unsigned int max_segment,
						struct scatterlist *prv, unsigned int left_pages, gfp_t gfp)
{
	struct scatterlist *s = prv;
	unsigned int prv_len = 0, added_nents = 0;

	max_segment &= ~(unsigned int)(PAGE_SIZE - 1);
	if (WARN_ON(max_segment < PAGE_SIZE))
		return (struct scatterlist *)ERR_PTR(-EINVAL);

	if (prv) {
		if (WARN_ON(offset))
			return (struct scatterlist *)ERR_PTR(-EINVAL);
		// Grow the previous entry over pages that continue it.
		unsigned long next_pfn =
			(page_to_pfn(sg_page(prv)) * PAGE_SIZE + prv->offset + prv->length) / PAGE_SIZE;
		prv_len = prv->length;
		while (n_pages && page_to_pfn(pages[0]) == next_pfn) {
			if (prv->length + PAGE_SIZE > max_segment)
				break;
			prv->length += PAGE_SIZE;
			next_pfn++;
			pages++;
			n_pages--;
		}
		if (!n_pages)
			goto out;
	} else {
		// A new table: releasable whatever happens below.
		memset(sgt, 0, sizeof(*sgt));
		if (!n_pages)
			return (struct scatterlist *)ERR_PTR(-EINVAL);
	}

	{
		// A chunk ends where the pages stop being contiguous or the
		// segment reaches its limit.
		unsigned int chunks = 1, seg_len = 0;
		for (unsigned int i = 1; i < n_pages; i++) {
			seg_len += PAGE_SIZE;
			if (seg_len >= max_segment || !contiguous(pages[i - 1], pages[i])) {
				chunks++;
				seg_len = 0;
			}
		}

		unsigned int cur_page = 0;
		for (unsigned int i = 0; i < chunks; i++) {
			unsigned int j;
			seg_len = 0;
			for (j = cur_page + 1; j < n_pages; j++) {
				seg_len += PAGE_SIZE;
				if (seg_len >= max_segment || !contiguous(pages[j - 1], pages[j]))
					break;
			}

			s = get_next_sg(sgt, s, chunks - i + left_pages, gfp);
			if (IS_ERR(s)) {
				if (prv)
					prv->length = prv_len;
				return s;
			}
			unsigned long chunk_size = ((unsigned long)(j - cur_page) << PAGE_SHIFT) - offset;
			sg_set_page(s, pages[cur_page], ovrin::min(size, chunk_size), offset);
			added_nents++;
			size -= ovrin::min(size, chunk_size);
			offset = 0;
			cur_page = j;
		}
		sgt->nents += added_nents;
	}
out:
	if (!left_pages)
		sg_mark_end(s);
	return s;
}

int sg_alloc_table_from_pages(struct sg_table *sgt, struct page **pages, unsigned int n_pages, unsigned int offset,
			      unsigned long size, gfp_t gfp)
{
	struct scatterlist *last =
		__sg_alloc_table_from_pages(sgt, pages, n_pages, offset, size, UINT_MAX, nullptr, 0, gfp);
	return IS_ERR(last) ? PTR_ERR(last) : 0;
}

} // extern "C"

// Whole scatterlists with their pages: one allocation of entries, each
// entry a block of 2^order pages.
#include <ovrin/bug.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>

extern "C" {

struct scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable, gfp_t gfp,
				    unsigned int *nent_p)
{
	unsigned long long piece = (unsigned long long)PAGE_SIZE << order;
	unsigned long long nent = (length + piece - 1) / piece;

	// Overflow of the rounding, or more entries than can be counted.
	if (length > nent * piece || nent > UINT_MAX - 1)
		return nullptr;
	unsigned int nalloc = (unsigned int)nent + (chainable ? 1 : 0);
	if (!nalloc || nalloc > SIZE_MAX / sizeof(struct scatterlist))
		return nullptr;

	auto *sgl = (struct scatterlist *)kmalloc(nalloc * sizeof(struct scatterlist), gfp & ~GFP_DMA);
	if (!sgl)
		return nullptr;
	sg_init_table(sgl, nalloc);

	struct scatterlist *sg = sgl;
	while (length) {
		unsigned int elem_len = (unsigned int)ovrin::min(length, piece);
		struct page *page = alloc_pages(gfp, order);
		if (!page) {
			sgl_free_order(sgl, order);
			return nullptr;
		}
		sg_set_page(sg, page, elem_len, 0);
		length -= elem_len;
		sg = sg_next(sg);
	}
	if (nent_p)
		*nent_p = (unsigned int)nent;
	return sgl;
}

struct scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p)
{
	return sgl_alloc_order(length, 0, false, gfp, nent_p);
}

void sgl_free_n_order(struct scatterlist *sgl, int nents, int order)
{
	struct scatterlist *sg;
	int i;

	for_each_sg(sgl, sg, nents, i) {
		if (!sg)
			break;
		if (struct page *page = sg_page(sg))
			__free_pages(page, order);
	}
	kfree(sgl);
}

void sgl_free_order(struct scatterlist *sgl, int order)
{
	sgl_free_n_order(sgl, INT_MAX, order);
}

void sgl_free(struct scatterlist *sgl)
{
	sgl_free_order(sgl, 0);
}

} // extern "C"

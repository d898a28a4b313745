// Walking scatterlists page by page, mapping each piece in turn, and the
// buffer copies built on that.
#include <asm/cacheflush.h>
#include <ovrin/bug.h>
#include <ovrin/highmem.h>
#include <ovrin/math.h>
#include <ovrin/page-flags.h>
#include <ovrin/scatterlist.h>
#include <ovrin/string.h>

namespace {

unsigned int sg_page_count(struct scatterlist *sg)
{
	return PAGE_ALIGN(sg->offset + sg->length) >> PAGE_SHIFT;
}

// Makes the current piece the next page's bytes when nothing remains of
// the current one.
bool sg_miter_get_next_page(struct sg_mapping_iter *miter)
{
	if (miter->__remaining)
		return true;
	if (!__sg_page_iter_next(&miter->piter))
		return false;

	struct scatterlist *sg = miter->piter.sg;
	miter->__offset = miter->piter.sg_pgoffset ? 0 : sg->offset;
	miter->piter.sg_pgoffset += miter->__offset >> PAGE_SHIFT;
	miter->__offset &= PAGE_SIZE - 1;
	miter->__remaining = sg->offset + sg->length - (miter->piter.sg_pgoffset << PAGE_SHIFT) - miter->__offset;
	miter->__remaining = ovrin::min(miter->__remaining, (unsigned int)PAGE_SIZE - miter->__offset);
	return true;
}

// Runs fn(piece, length, done) over the bytes of the list from skip on
// until buflen are done; the count done.
template <class F>
size_t sg_walk_buffer(struct scatterlist *sgl, unsigned int nents, size_t buflen, off_t skip, unsigned int dir, F fn)
{
	struct sg_mapping_iter miter;
	size_t offset = 0;

	sg_miter_start(&miter, sgl, nents, SG_MITER_ATOMIC | dir);
	if (!sg_miter_skip(&miter, skip))
		return 0;
	while (offset < buflen && sg_miter_next(&miter)) {
		size_t len = ovrin::min(miter.length, buflen - offset);
		fn(miter.addr, len, offset);
		offset += len;
	}
	sg_miter_stop(&miter);
	return offset;
}

} // namespace

extern "C" {

void __sg_page_iter_start(struct sg_page_iter *piter, struct scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset)
{
	piter->__pg_advance = 0;
	piter->__nents = nents;
	piter->sg = sglist;
	piter->sg_pgoffset = pgoffset;
}

bool __sg_page_iter_next(struct sg_page_iter *piter)
{
	if (!piter->__nents || !piter->sg)
		return false;

	piter->sg_pgoffset += piter->__pg_advance;
	piter->__pg_advance = 1;
	while (piter->sg_pgoffset >= sg_page_count(piter->sg)) {
		piter->sg_pgoffset -= sg_page_count(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->__nents || !piter->sg)
			return false;
	}
	return true;
}

// The DMA length shares the length field, so DMA pages count the same.
bool __sg_page_iter_dma_next(struct sg_dma_page_iter *dma_iter)
{
	return __sg_page_iter_next(&dma_iter->base);
}

void sg_miter_start(struct sg_mapping_iter *miter, struct scatterlist *sgl, unsigned int nents, unsigned int flags)
{
	memset(miter, 0, sizeof(*miter));
	__sg_page_iter_start(&miter->piter, sgl, nents, 0);
	WARN_ON(!(flags & (SG_MITER_TO_SG | SG_MITER_FROM_SG)));
	miter->__flags = flags;
}

bool sg_miter_skip(struct sg_mapping_iter *miter, off_t offset)
{
	sg_miter_stop(miter);
	while (offset) {
		if (!sg_miter_get_next_page(miter))
			return false;
		unsigned int consumed = ovrin::min((unsigned long)offset, (unsigned long)miter->__remaining);
		miter->__offset += consumed;
		miter->__remaining -= consumed;
		offset -= consumed;
	}
	return true;
}

bool sg_miter_next(struct sg_mapping_iter *miter)
{
	sg_miter_stop(miter);
	if (!sg_miter_get_next_page(miter))
		return false;

	miter->page = sg_page_iter_page(&miter->piter);
	miter->consumed = miter->length = miter->__remaining;
	void *base = (miter->__flags & SG_MITER_ATOMIC) ? kmap_atomic(miter->page) : kmap(miter->page);
	miter->addr = (char *)base + miter->__offset;
	return true;
}

void sg_miter_stop(struct sg_mapping_iter *miter)
{
	WARN_ON(miter->consumed > miter->length);
	if (!miter->addr)
		return;

	void *mapped = (char *)miter->addr - miter->__offset;
	miter->__offset += miter->consumed;
	miter->__remaining -= miter->consumed;
	// Data written through the kernel mapping must reach other mappings.
	if ((miter->__flags & SG_MITER_TO_SG) && !PageSlab(miter->page))
		flush_kernel_dcache_page(miter->page);
	if (miter->__flags & SG_MITER_ATOMIC)
		kunmap_atomic(mapped);
	else
		kunmap(miter->page);

	miter->page = nullptr;
	miter->addr = nullptr;
	miter->length = 0;
	miter->consumed = 0;
}

size_t sg_copy_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, off_t skip, bool to_buffer)
{
	char *b = (char *)buf;
	if (to_buffer)
		return sg_walk_buffer(sgl, nents, buflen, skip, SG_MITER_FROM_SG,
				      [b](void *piece, size_t len, size_t done) { memcpy(b + done, piece, len); });
	return sg_walk_buffer(sgl, nents, buflen, skip, SG_MITER_TO_SG,
			      [b](void *piece, size_t len, size_t done) { memcpy(piece, b + done, len); });
}

size_t sg_copy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, (void *)buf, buflen, 0, false);
}

size_t sg_copy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, 0, true);
}

size_t sg_pcopy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen, off_t skip)
{
	return sg_copy_buffer(sgl, nents, (void *)buf, buflen, skip, false);
}

size_t sg_pcopy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, off_t skip)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, skip, true);
}

size_t sg_zero_buffer(struct scatterlist *sgl, unsigned int nents, size_t buflen, off_t skip)
{
	return sg_walk_buffer(sgl, nents, buflen, skip, SG_MITER_TO_SG,
			      [](void *piece, size_t len, size_t) { memset(piece, 0, len); });
}

} // extern "C"

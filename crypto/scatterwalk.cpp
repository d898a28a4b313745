// Copies between scatterlists and buffers for the cipher and compression
// code, one transiently mapped page at a time.
#include <ovrin/crypto/scatterwalk.h>
#include <ovrin/string.h>

extern "C" {

void scatterwalk_copychunks(void *buf, struct scatter_walk *walk, size_t nbytes, int out)
{
	u8 *b = (u8 *)buf;

	for (;;) {
		unsigned int len_this_page = scatterwalk_pagelen(walk);
		if (len_this_page > nbytes)
			len_this_page = nbytes;
		if (out != 2) {
			u8 *vaddr = (u8 *)scatterwalk_map(walk);
			if (out)
				memcpy(vaddr, b, len_this_page);
			else
				memcpy(b, vaddr, len_this_page);
			scatterwalk_unmap(vaddr);
		}
		scatterwalk_advance(walk, len_this_page);
		if (nbytes == len_this_page)
			break;
		b += len_this_page;
		nbytes -= len_this_page;
		scatterwalk_pagedone(walk, out & 1, 1);
	}
}

void scatterwalk_map_and_copy(void *buf, struct scatterlist *sg, unsigned int start, unsigned int nbytes, int out)
{
	struct scatter_walk walk;
	struct scatterlist tmp[2];

	if (!nbytes)
		return;
	sg = scatterwalk_ffwd(tmp, sg, start);
	scatterwalk_start(&walk, sg);
	scatterwalk_copychunks(buf, &walk, nbytes, out);
	scatterwalk_pagedone(&walk, out, 0);
}

struct scatterlist *scatterwalk_ffwd(struct scatterlist dst[2], struct scatterlist *src, unsigned int len)
{
	if (!len)
		return src;
	// An entry ending exactly at len is skipped whole.
	while (src->length <= len) {
		len -= src->length;
		src = sg_next(src);
	}

	sg_init_table(dst, 2);
	sg_set_page(dst, sg_page(src), src->length - len, src->offset + len);
	if (struct scatterlist *next = sg_next(src))
		sg_chain(dst, 2, next);
	else
		sg_mark_end(dst);
	return dst;
}

} // extern "C"

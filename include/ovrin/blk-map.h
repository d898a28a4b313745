// Attaching a data buffer that no file system produced (a pass-through
// command's, from user space or from the kernel) to a request as bios, and
// taking it off again once the request has ended.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct bio;
struct iov_iter;
struct page;
struct request;
struct request_queue;

// Pages a caller supplies for copy mode, in blocks of 2^page_order pages.
struct rq_map_data {
	struct page **pages;
	int page_order;
	int nr_entries;
	unsigned long offset; // where the next data goes; advanced as it is mapped
	int null_mapped;      // nothing is copied in or out
	int from_user;	      // copy the user's data in even for a read
};

__BEGIN_DECLS
int blk_rq_append_bio(struct request *rq, struct bio **bio);
int blk_rq_map_user_iov(struct request_queue *q, struct request *rq, struct rq_map_data *map_data,
			const struct iov_iter *iter, gfp_t gfp_mask);
int blk_rq_map_user(struct request_queue *q, struct request *rq, struct rq_map_data *map_data, user_ptr<void> ubuf,
		    unsigned long len, gfp_t gfp_mask);
// Takes the first bio of the mapping (the request's bio right after
// mapping); 0 or the first error met, everything freed either way.
int blk_rq_unmap_user(struct bio *bio);
int blk_rq_map_kern(struct request_queue *q, struct request *rq, void *kbuf, unsigned int len, gfp_t gfp_mask);
__END_DECLS

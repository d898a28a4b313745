// Pipe iterators for the I/O vector iterator (lib/iov_iter_pipe.cpp).
#pragma once

#include <ovrin/types.h>

struct iov_iter;
struct csum_state;
struct page;

namespace ovrin::iov_iter_detail {

size_t copy_pipe_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t pipe_zero(size_t bytes, struct iov_iter *i);
size_t csum_and_copy_to_pipe_iter(const void *addr, size_t bytes, struct csum_state *csstate, struct iov_iter *i);
size_t copy_page_to_iter_pipe(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
void pipe_advance(struct iov_iter *i, size_t size);
void pipe_revert(struct iov_iter *i, size_t unroll);
unsigned long pipe_alignment(const struct iov_iter *i);
int pipe_npages(const struct iov_iter *i, int maxpages);
ssize_t pipe_get_pages(struct iov_iter *i, struct page **pages, size_t maxsize, unsigned maxpages, size_t *start);

} // namespace ovrin::iov_iter_detail

// Stand-in for the pipe buffer operations of the pipe code until it is
// built: releasing a buffer the pipe owns frees its page; releasing a
// page-cache buffer drops the page reference.
#include <ovrin/mm.h>
#include <ovrin/pipe_fs_i.h>

namespace {

void anon_release(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	__free_pages(buf->page, 0);
}

void page_cache_release(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	put_page(buf->page);
}

} // namespace

extern "C" const struct pipe_buf_operations default_pipe_buf_ops = {
	.release = anon_release,
};

extern "C" const struct pipe_buf_operations page_cache_pipe_buf_ops = {
	.release = page_cache_release,
};

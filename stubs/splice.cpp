// Stand-in for splicing until it is built: the buffer operations of
// page-cache pages a pipe iterator hands into a pipe; releasing one drops
// the page reference.
#include <ovrin/mm.h>
#include <ovrin/pipe_fs_i.h>

extern "C" const struct pipe_buf_operations page_cache_pipe_buf_ops = {
	.release = generic_pipe_buf_release,
	.get = generic_pipe_buf_get,
};

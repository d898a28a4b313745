// Stand-in for the buffer-backed page operations (buffer heads are not
// built yet): the write steps the extent-mapping library takes for a
// mapping that asks for buffer heads.  Weak, so that the real ones replace
// them without an edit.
#include <ovrin/buffer_head.h>
#include <ovrin/errno.h>

extern "C" {

__attribute__((weak)) int __block_write_begin_int(struct page *, loff_t, unsigned, get_block_t *, struct iomap *)
{
	return -EOPNOTSUPP;
}

__attribute__((weak)) int block_write_end(struct file *, struct address_space *, loff_t, unsigned, unsigned,
					  struct page *, void *)
{
	return 0;
}

__attribute__((weak)) int block_commit_write(struct page *, unsigned, unsigned)
{
	return 0;
}

} // extern "C"

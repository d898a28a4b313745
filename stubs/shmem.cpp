// Stand-in for shared memory files until they are built: a shared
// anonymous mapping cannot get its backing object (-ENOMEM), and its
// address is searched as any other.  No shared-memory file exists, so none
// holds swap entries.  A mount context of the file system is ramfs's.
#include <ovrin/errno.h>
#include <ovrin/mm_fault.h>
#include <ovrin/ramfs.h>
#include <ovrin/shmem.h>

extern "C" {

int shmem_zero_setup(struct vm_area_struct *)
{
	return -ENOMEM;
}

unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				      unsigned long pgoff, unsigned long flags)
{
	return current_mm()->get_unmapped_area(file, addr, len, pgoff, flags);
}

// No shared-memory file exists.
bool shmem_mapping(struct address_space *)
{
	return false;
}

int shmem_unuse(unsigned int, bool, unsigned long *)
{
	return 0;
}

int shmem_init_fs_context(struct fs_context *fc)
{
	return ramfs_init_fs_context(fc);
}

} // extern "C"

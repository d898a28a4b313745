// Shared memory files as the address-space code uses them: shared
// anonymous mappings are backed by one.
#pragma once

#include <ovrin/compiler.h>

struct address_space;
struct file;
struct fs_context;
struct vm_area_struct;

__BEGIN_DECLS
// Gives a shared anonymous area its backing object; 0 or a negative errno.
int shmem_zero_setup(struct vm_area_struct *vma);
unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				      unsigned long pgoff, unsigned long flags);
// Whether the mapping is a shared-memory file's (its value entries are swap
// entries, not shadows).
bool shmem_mapping(struct address_space *mapping);
// Brings back the pages of swap area type that shmem files hold; 0 or an
// errno (2: the frontswap quota was reached).
int shmem_unuse(unsigned int type, bool frontswap, unsigned long *fs_pages_to_unuse);
// Sets up a mount context of the shared-memory file system.
int shmem_init_fs_context(struct fs_context *fc);
__END_DECLS

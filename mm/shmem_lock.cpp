// Locking a shmem file's pages in memory (System V segments' lock
// command): the owner's locked-memory charge and the file's unevictable
// mark, and putting the pages back on the evictable lists on unlock.
#include <ovrin/fs.h>
#include <ovrin/limits.h>
#include <ovrin/mlock.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagevec.h>
#include <ovrin/sched.h>
#include <ovrin/shmem.h>
#include <ovrin/spinlock.h>
#include <ovrin/vm_area.h>

extern "C" {

int shmem_lock(struct file *file, int lock, struct user_struct *user)
{
	struct inode *inode = file_inode(file);
	struct shmem_inode_info *info = SHMEM_I(inode);
	ovrin::spin_lock_irqsave_guard guard(info->lock);
	if (lock && !(info->flags & VM_LOCKED)) {
		if (!user_shm_lock(static_cast<size_t>(inode->i_size), user))
			return -ENOMEM;
		info->flags |= VM_LOCKED;
		mapping_set_unevictable(file->f_mapping);
	}
	if (!lock && (info->flags & VM_LOCKED) && user) {
		user_shm_unlock(static_cast<size_t>(inode->i_size), user);
		info->flags &= ~VM_LOCKED;
		file->f_mapping->flags &= ~(1UL << AS_UNEVICTABLE);
	}
	return 0;
}

void shmem_unlock_mapping(struct address_space *mapping)
{
	struct pagevec pvec;
	unsigned long index = 0;
	pagevec_init(&pvec);
	while (!mapping_unevictable(mapping) && pagevec_lookup_range(&pvec, mapping, &index, ULONG_MAX)) {
		check_move_unevictable_pages(&pvec);
		pagevec_release(&pvec);
		_cond_resched();
	}
}

} // extern "C"

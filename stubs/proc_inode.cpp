// Stand-in for the parts of proc around the entry tree until they are
// built: proc inodes and the guarded file operations, the proc root and
// its mount, the per-process directories.
//
// Nothing mounts /proc yet, so no inode or open file is ever built from an
// entry: an entry's run-down has nobody to wait for, and an inode (as a
// test builds one) names its entry in i_private.  The start-up step
// creates the entry cache alone.
#include "../fs/proc/internal.h"

#include <ovrin/compiler.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>

extern "C" struct proc_dir_entry *PDE(const struct inode *inode)
{
	return static_cast<struct proc_dir_entry *>(inode->i_private);
}

extern "C" struct inode *proc_get_inode(struct super_block *, struct proc_dir_entry *de)
{
	pde_put(de);
	return nullptr;
}

extern "C" void proc_entry_rundown(struct proc_dir_entry *de)
{
	atomic_add(int(0x80000000U), &de->in_use);
}

extern "C" bool proc_fs_pid_only(const struct super_block *)
{
	return false;
}

extern "C" void proc_init_kmemcache(void)
{
	proc_dir_entry_cache = kmem_cache_create_usercopy("proc_dir_entry", SIZEOF_PDE, 0, SLAB_PANIC,
							  offsetof(struct proc_dir_entry, inline_name),
							  PDE_INLINE_NAME, nullptr);
}

extern "C" void proc_root_init(void)
{
	proc_init_kmemcache();
}

// A process number: canonical decimal below 4294967290, else ~0.
extern "C" unsigned int name_to_int(const struct qstr *qstr)
{
	const unsigned char *name = qstr->name;
	unsigned int len = qstr->len;
	unsigned int n = 0;
	if (len > 1 && *name == '0')
		return ~0U;
	while (len-- > 0) {
		unsigned int c = *name++ - '0';
		if (c > 9)
			return ~0U;
		if (n >= (~0U - 9) / 10)
			return ~0U;
		n = n * 10 + c;
	}
	return n;
}

extern "C" {
constinit const struct inode_operations proc_root_inode_operations = {};
constinit const struct file_operations proc_root_operations = {};
constinit const struct inode_operations proc_link_inode_operations = {};
}

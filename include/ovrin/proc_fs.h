// The registered /proc entries: files, directories and links that the
// subsystems create and remove under /proc at run time.
//
// Creators take a name that may contain "/" separators (the part before
// the last one is looked up below parent, NULL meaning /proc itself) and
// return the new entry, or NULL after a kernel warning on misuse.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct file;
struct inode;
struct kiocb;
struct iov_iter;
struct poll_table_struct;
struct pid_namespace;
struct proc_dir_entry;
struct seq_file;
struct seq_operations;
struct super_block;
struct vm_area_struct;

typedef unsigned int __poll_t;

// The entry is never removed, so calls into it need no use count.
#define PROC_ENTRY_PERMANENT 1U

// The callbacks of a regular /proc file.
struct proc_ops {
	unsigned int proc_flags;
	int (*proc_open)(struct inode *inode, struct file *file);
	ssize_t (*proc_read)(struct file *file, user_ptr<char> buf, size_t count, loff_t *pos);
	ssize_t (*proc_read_iter)(struct kiocb *iocb, struct iov_iter *iter);
	ssize_t (*proc_write)(struct file *file, user_ptr<const char> buf, size_t count, loff_t *pos);
	loff_t (*proc_lseek)(struct file *file, loff_t offset, int whence);
	// Runs exactly once per successful open, also when the entry goes
	// while the file is open.
	int (*proc_release)(struct inode *inode, struct file *file);
	__poll_t (*proc_poll)(struct file *file, struct poll_table_struct *pt);
	long (*proc_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	int (*proc_mmap)(struct file *file, struct vm_area_struct *vma);
	unsigned long (*proc_get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
						unsigned long pgoff, unsigned long flags);
};

// A write handler of proc_simple_write: buf holds the written bytes and a
// terminating zero.  0 or a negative error.
typedef int (*proc_write_t)(struct file *file, char *buf, size_t count);

// Inode number of /proc itself, and the magic number of its mounts.
#define PROC_ROOT_INO 1
#define PROC_SUPER_MAGIC 0x9fa0

struct file_system_type;
struct pid;

__BEGIN_DECLS
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct proc_ops *proc_ops, void *data);
struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
				   const struct proc_ops *proc_ops);
struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size, void *data);
struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data);
struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data);
struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *_proc_mkdir(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data,
				   bool force_lookup);
struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest);
struct proc_dir_entry *proc_create_mount_point(const char *name);

void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
int remove_proc_subtree(const char *name, struct proc_dir_entry *parent);
void proc_remove(struct proc_dir_entry *de);

void *PDE_DATA(const struct inode *inode);
void *proc_get_parent_data(const struct inode *inode);
void proc_set_size(struct proc_dir_entry *de, loff_t size);
void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid);

ssize_t proc_simple_write(struct file *f, user_ptr<const char> ubuf, size_t size, loff_t *_pos);

// The "proc" file-system type.
extern struct file_system_type proc_fs_type;
// Drops the cached /proc directories of a released process on every mount.
void proc_flush_pid(struct pid *pid);
// The pid of a file opened on a /proc/N directory, or -EBADF.
struct pid *tgid_pidfd_to_pid(const struct file *file);
// The pid namespace whose processes a proc mount shows.
struct pid_namespace *proc_mount_pid_ns(const struct super_block *sb);
// A free inode number of /proc (also the numbers of namespace files): 0
// or -errno.
int proc_alloc_inum(unsigned int *inum);
void proc_free_inum(unsigned int inum);
__END_DECLS

inline struct proc_dir_entry *proc_create_seq(const char *name, umode_t mode, struct proc_dir_entry *parent,
					      const struct seq_operations *ops)
{
	return proc_create_seq_private(name, mode, parent, ops, 0, nullptr);
}

inline struct proc_dir_entry *proc_create_single(const char *name, umode_t mode, struct proc_dir_entry *parent,
						 int (*show)(struct seq_file *, void *))
{
	return proc_create_single_data(name, mode, parent, show, nullptr);
}

// debugfs: a memory-only file system in which kernel code publishes
// debugging files (mounted by user space on /sys/kernel/debug).  Creators
// get an error pointer on failure, which they may pass on as a parent
// without checking.  A file may be removed while it is open: its
// operations, reached through removal-safe proxies, fail with -EIO from
// then on, and the removal waits for the calls already inside them.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/libfs.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct dentry;
struct device;
struct file_operations;
struct seq_file;
struct vfsmount;

struct debugfs_blob_wrapper {
	void *data;
	unsigned long size;
};

struct debugfs_reg32 {
	const char *name;
	unsigned long offset;
};

struct debugfs_regset32 {
	const struct debugfs_reg32 *regs;
	int nregs;
	void __iomem *base;
	struct device *dev;
};

struct debugfs_u32_array {
	u32 *array;
	u32 n_elements;
};

typedef struct vfsmount *(*debugfs_automount_t)(struct dentry *, void *);

__BEGIN_DECLS
struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops);
// Only the open is protected: the creator brackets its data accesses with
// debugfs_file_get and debugfs_file_put.
struct dentry *debugfs_create_file_unsafe(const char *name, umode_t mode, struct dentry *parent, void *data,
					  const struct file_operations *fops);
void debugfs_create_file_size(const char *name, umode_t mode, struct dentry *parent, void *data,
			      const struct file_operations *fops, loff_t file_size);
struct dentry *debugfs_create_dir(const char *name, struct dentry *parent);
struct dentry *debugfs_create_symlink(const char *name, struct dentry *parent, const char *dest);
struct dentry *debugfs_create_automount(const char *name, struct dentry *parent, debugfs_automount_t f, void *data);
// Removes the entry and everything below it, once the calls inside its
// files have left; null and error pointers are ignored.
void debugfs_remove(struct dentry *dentry);
void debugfs_lookup_and_remove(const char *name, struct dentry *parent);
struct dentry *debugfs_rename(struct dentry *old_dir, struct dentry *old_dentry, struct dentry *new_dir,
			      const char *new_name);
// A referenced entry of that name, or null.
struct dentry *debugfs_lookup(const char *name, struct dentry *parent);
bool debugfs_initialized(void);

int debugfs_file_get(struct dentry *dentry);
void debugfs_file_put(struct dentry *dentry);
const struct file_operations *debugfs_real_fops(const struct file *filp);

ssize_t debugfs_attr_read(struct file *file, user_ptr<char> buf, size_t len, loff_t *ppos);
ssize_t debugfs_attr_write(struct file *file, user_ptr<const char> buf, size_t len, loff_t *ppos);
ssize_t debugfs_attr_write_signed(struct file *file, user_ptr<const char> buf, size_t len, loff_t *ppos);

// Files of one value, read and written as numbers (writes take the low
// bits of the number); read-only or write-only by the mode's bits.
void debugfs_create_u8(const char *name, umode_t mode, struct dentry *parent, u8 *value);
void debugfs_create_u16(const char *name, umode_t mode, struct dentry *parent, u16 *value);
void debugfs_create_u32(const char *name, umode_t mode, struct dentry *parent, u32 *value);
void debugfs_create_u64(const char *name, umode_t mode, struct dentry *parent, u64 *value);
struct dentry *debugfs_create_ulong(const char *name, umode_t mode, struct dentry *parent, unsigned long *value);
void debugfs_create_x8(const char *name, umode_t mode, struct dentry *parent, u8 *value);
void debugfs_create_x16(const char *name, umode_t mode, struct dentry *parent, u16 *value);
void debugfs_create_x32(const char *name, umode_t mode, struct dentry *parent, u32 *value);
void debugfs_create_x64(const char *name, umode_t mode, struct dentry *parent, u64 *value);
void debugfs_create_size_t(const char *name, umode_t mode, struct dentry *parent, size_t *value);
void debugfs_create_atomic_t(const char *name, umode_t mode, struct dentry *parent, atomic_t *value);
// "Y" or "N"; a write of a boolean word or digit.
struct dentry *debugfs_create_bool(const char *name, umode_t mode, struct dentry *parent, bool *value);
ssize_t debugfs_read_file_bool(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos);
ssize_t debugfs_write_file_bool(struct file *file, user_ptr<const char> user_buf, size_t count, loff_t *ppos);
struct dentry *debugfs_create_blob(const char *name, umode_t mode, struct dentry *parent,
				   struct debugfs_blob_wrapper *blob);
void debugfs_create_u32_array(const char *name, umode_t mode, struct dentry *parent, struct debugfs_u32_array *array);
void debugfs_create_regset32(const char *name, umode_t mode, struct dentry *parent, struct debugfs_regset32 *regset);
void debugfs_print_regs32(struct seq_file *s, const struct debugfs_reg32 *regs, int nregs, void __iomem *base,
			  const char *prefix);
void debugfs_create_devm_seqfile(struct device *dev, const char *name, struct dentry *parent,
				 int (*read_fn)(struct seq_file *s, void *data));
__END_DECLS

// A file of one 64-bit value read and written as text through a getter
// and a setter (either may be null: that direction gives -EACCES).
#define DEFINE_DEBUGFS_ATTRIBUTE_XSIGNED(__fops, __get, __set, __fmt, __write) \
	static int __fops##_open(struct inode *inode, struct file *file)       \
	{                                                                      \
		return simple_attr_open(inode, file, __get, __set, __fmt);     \
	}                                                                      \
	static constinit const struct file_operations __fops = {               \
		.llseek = no_llseek,                                           \
		.read = debugfs_attr_read,                                     \
		.write = __write,                                              \
		.open = __fops##_open,                                         \
		.release = simple_attr_release,                                \
	}

#define DEFINE_DEBUGFS_ATTRIBUTE(__fops, __get, __set, __fmt) \
	DEFINE_DEBUGFS_ATTRIBUTE_XSIGNED(__fops, __get, __set, __fmt, debugfs_attr_write)
#define DEFINE_DEBUGFS_ATTRIBUTE_SIGNED(__fops, __get, __set, __fmt) \
	DEFINE_DEBUGFS_ATTRIBUTE_XSIGNED(__fops, __get, __set, __fmt, debugfs_attr_write_signed)

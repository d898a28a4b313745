// The removal-safe side of debugfs: every call into a creator's file
// operations registers as an active user of the file's dentry and fails
// once the file has been removed, so that a removal can wait for the
// calls inside and the creator's data is never touched after it.  The
// full proxy guards every call; the open-only proxy guards the open and
// leaves the rest to files that guard themselves, as the ready-made value
// files here do (numbers, booleans, blobs, arrays, register dumps and
// device-owned text files).
#include "internal.h"

#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/module.h>
#include <ovrin/poll.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

#include <asm/cmpxchg.h>
#include <asm/io.h>

namespace {

struct dentry *file_dentry_of(const struct file *file)
{
	return file->f_path.dentry;
}

ssize_t default_read_file(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return 0;
}

ssize_t default_write_file(struct file *, user_ptr<const char>, size_t count, loff_t *)
{
	return ssize_t(count);
}

// The access is harmless, and allowed whatever lockdown says, when the
// file can only be read and has no ioctl or mapping.
int debugfs_locked_down(struct inode *inode, struct file *filp, const struct file_operations *real_fops)
{
	if ((inode->i_mode & 07333) == 0 && !(filp->f_mode & FMODE_WRITE) && !real_fops->unlocked_ioctl &&
	    !real_fops->mmap)
		return 0;
	if (security_locked_down(LOCKDOWN_DEBUGFS))
		return -EPERM;
	return 0;
}

// The real table's owner is held for as long as the file uses it: a module
// that registered the file cannot go while it is open.  A module that left
// its file behind at exit has gone already.
int get_real_owner(struct dentry *dentry, const struct file_operations *real_fops)
{
	if (fops_get(real_fops))
		return 0;
	if (real_fops->owner && real_fops->owner->state == MODULE_STATE_GOING)
		return -ENXIO;
	WARN(1, "debugfs file owner did not clean up at exit: %pd", dentry);
	return -ENXIO;
}

int open_proxy_open(struct inode *inode, struct file *filp)
{
	struct dentry *dentry = file_dentry_of(filp);
	int r = debugfs_file_get(dentry);
	if (r)
		return r == -EIO ? -ENOENT : r;
	const struct file_operations *real_fops = debugfs_real_fops(filp);
	r = debugfs_locked_down(inode, filp, real_fops);
	if (!r)
		r = get_real_owner(dentry, real_fops);
	if (!r) {
		replace_fops(filp, real_fops);
		if (real_fops->open)
			r = real_fops->open(inode, filp);
	}
	debugfs_file_put(dentry);
	return r;
}

// Runs call() as an active user of the file: a file removed (or a record
// that could not be made) gives debugfs_file_get's error instead.
template <class F>
ssize_t as_active_user(struct file *file, F call)
{
	struct dentry *dentry = file_dentry_of(file);
	ssize_t r = debugfs_file_get(dentry);
	if (unlikely(r))
		return r;
	r = call();
	debugfs_file_put(dentry);
	return r;
}

// Runs call(real operations) as an active user: removed gives what a
// removed file answers.
template <class R, class F>
R guarded(struct file *filp, R removed, F call)
{
	struct dentry *dentry = file_dentry_of(filp);
	if (debugfs_file_get(dentry))
		return removed;
	R r = call(debugfs_real_fops(filp));
	debugfs_file_put(dentry);
	return r;
}

ssize_t full_proxy_read(struct file *filp, user_ptr<char> buf, size_t size, loff_t *ppos)
{
	return guarded<ssize_t>(filp, -EIO,
				[&](const struct file_operations *fops) { return fops->read(filp, buf, size, ppos); });
}

ssize_t full_proxy_write(struct file *filp, user_ptr<const char> buf, size_t size, loff_t *ppos)
{
	return guarded<ssize_t>(filp, -EIO,
				[&](const struct file_operations *fops) { return fops->write(filp, buf, size, ppos); });
}

// This system's sequence files read through read_iter: the proxy passes
// it on as it does read.
ssize_t full_proxy_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	return guarded<ssize_t>(iocb->ki_filp, -EIO,
				[&](const struct file_operations *fops) { return fops->read_iter(iocb, iter); });
}

ssize_t full_proxy_write_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	return guarded<ssize_t>(iocb->ki_filp, -EIO,
				[&](const struct file_operations *fops) { return fops->write_iter(iocb, iter); });
}

loff_t full_proxy_llseek(struct file *filp, loff_t offset, int whence)
{
	return guarded<loff_t>(filp, -EIO,
			       [&](const struct file_operations *fops) { return fops->llseek(filp, offset, whence); });
}

__poll_t full_proxy_poll(struct file *filp, struct poll_table_struct *wait)
{
	return guarded<__poll_t>(filp, POLLMASK_HUP,
				 [&](const struct file_operations *fops) { return fops->poll(filp, wait); });
}

long full_proxy_unlocked_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	return guarded<long>(filp, -EIO,
			     [&](const struct file_operations *fops) { return fops->unlocked_ioctl(filp, cmd, arg); });
}

// The release always runs, unguarded, and must not rely on the inode's
// private data.
int full_proxy_release(struct inode *inode, struct file *filp)
{
	const struct file_operations *real_fops = debugfs_real_fops(filp);
	const struct file_operations *proxy_fops = filp->f_op;
	int r = 0;
	if (real_fops->release)
		r = real_fops->release(inode, filp);
	filp->f_op = d_inode(file_dentry_of(filp))->i_fop;
	WARN_ON(!filp->f_op);
	kfree(proxy_fops);
	fops_put(real_fops);
	return r;
}

int full_proxy_open(struct inode *inode, struct file *filp)
{
	struct dentry *dentry = file_dentry_of(filp);
	int r = debugfs_file_get(dentry);
	if (r)
		return r == -EIO ? -ENOENT : r;
	const struct file_operations *real_fops = debugfs_real_fops(filp);
	auto *proxy_fops = static_cast<struct file_operations *>(kzalloc(sizeof(struct file_operations), GFP_KERNEL));
	r = debugfs_locked_down(inode, filp, real_fops);
	if (!r)
		r = get_real_owner(dentry, real_fops);
	if (r)
		goto free_proxy;
	r = -ENOMEM;
	if (!proxy_fops)
		goto put_owner;
	// Only what the creator has, and never a mapping: the proxy could not
	// guard the mapped pages.
	proxy_fops->release = full_proxy_release;
	if (real_fops->llseek)
		proxy_fops->llseek = full_proxy_llseek;
	if (real_fops->read)
		proxy_fops->read = full_proxy_read;
	if (real_fops->write)
		proxy_fops->write = full_proxy_write;
	if (real_fops->read_iter)
		proxy_fops->read_iter = full_proxy_read_iter;
	if (real_fops->write_iter)
		proxy_fops->write_iter = full_proxy_write_iter;
	if (real_fops->poll)
		proxy_fops->poll = full_proxy_poll;
	if (real_fops->unlocked_ioctl)
		proxy_fops->unlocked_ioctl = full_proxy_unlocked_ioctl;
	filp->f_op = proxy_fops;
	r = 0;
	if (real_fops->open) {
		r = real_fops->open(inode, filp);
		if (r) {
			filp->f_op = d_inode(dentry)->i_fop;
			goto put_owner;
		}
		if (filp->f_op != proxy_fops) {
			// The creator put its own operations in: they run
			// unguarded from now on.
			WARN(1, "debugfs file owner replaced proxy fops: %pd", dentry);
			goto put_owner;
		}
	}
	// The proxy's release gives the owner back.
	goto out;
put_owner:
	fops_put(real_fops);
free_proxy:
	kfree(proxy_fops);
out:
	debugfs_file_put(dentry);
	return r;
}

// Typed value files: a getter and a setter per width.
template <class T>
int get_value(void *data, u64 *val)
{
	*val = *static_cast<T *>(data);
	return 0;
}

template <class T>
int set_value(void *data, u64 val)
{
	*static_cast<T *>(data) = T(val);
	return 0;
}

int get_atomic(void *data, u64 *val)
{
	*val = u64(s64(atomic_read(static_cast<atomic_t *>(data))));
	return 0;
}

int set_atomic(void *data, u64 val)
{
	atomic_set(static_cast<atomic_t *>(data), int(val));
	return 0;
}

// A value file's three tables, chosen by the file's mode: read-write,
// read-only (no setter) and write-only (no getter).
struct value_fops {
	const struct file_operations *rw, *ro, *wo;
};

#define VALUE_FOPS_XSIGNED(name, get, set, fmt, attribute) \
	attribute(fops_##name##_rw, get, set, fmt);        \
	attribute(fops_##name##_ro, get, nullptr, fmt);    \
	attribute(fops_##name##_wo, nullptr, set, fmt);    \
	constexpr struct value_fops fops_##name = {&fops_##name##_rw, &fops_##name##_ro, &fops_##name##_wo}
#define VALUE_FOPS(name, get, set, fmt) VALUE_FOPS_XSIGNED(name, get, set, fmt, DEFINE_DEBUGFS_ATTRIBUTE)
#define VALUE_FOPS_SIGNED(name, get, set, fmt) VALUE_FOPS_XSIGNED(name, get, set, fmt, DEFINE_DEBUGFS_ATTRIBUTE_SIGNED)

VALUE_FOPS(u8, get_value<u8>, set_value<u8>, "%llu\n");
VALUE_FOPS(u16, get_value<u16>, set_value<u16>, "%llu\n");
VALUE_FOPS(u32, get_value<u32>, set_value<u32>, "%llu\n");
VALUE_FOPS(u64, get_value<u64>, set_value<u64>, "%llu\n");
VALUE_FOPS(ulong, get_value<unsigned long>, set_value<unsigned long>, "%llu\n");
VALUE_FOPS(x8, get_value<u8>, set_value<u8>, "0x%02llx\n");
VALUE_FOPS(x16, get_value<u16>, set_value<u16>, "0x%04llx\n");
VALUE_FOPS(x32, get_value<u32>, set_value<u32>, "0x%08llx\n");
VALUE_FOPS(x64, get_value<u64>, set_value<u64>, "0x%016llx\n");
VALUE_FOPS(size_t, get_value<size_t>, set_value<size_t>, "%llu\n");
VALUE_FOPS_SIGNED(atomic_t, get_atomic, set_atomic, "%lld\n");

// The table the mode asks for: read-only without write bits, write-only
// without read bits.
struct dentry *debugfs_create_mode_unsafe(const char *name, umode_t mode, struct dentry *parent, void *value,
					  const struct value_fops &fops)
{
	if (!(mode & S_IWUGO))
		return debugfs_create_file_unsafe(name, mode, parent, value, fops.ro);
	if (!(mode & S_IRUGO))
		return debugfs_create_file_unsafe(name, mode, parent, value, fops.wo);
	return debugfs_create_file_unsafe(name, mode, parent, value, fops.rw);
}

constinit const struct file_operations fops_bool_rw = {
	.llseek = default_llseek,
	.read = debugfs_read_file_bool,
	.write = debugfs_write_file_bool,
	.open = simple_open,
};

constinit const struct file_operations fops_bool_ro = {
	.llseek = default_llseek,
	.read = debugfs_read_file_bool,
	.open = simple_open,
};

constinit const struct file_operations fops_bool_wo = {
	.llseek = default_llseek,
	.write = debugfs_write_file_bool,
	.open = simple_open,
};

constexpr struct value_fops fops_bool = {&fops_bool_rw, &fops_bool_ro, &fops_bool_wo};

ssize_t read_file_blob(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	auto *blob = static_cast<struct debugfs_blob_wrapper *>(file->private_data);
	return as_active_user(file, [&] {
		return simple_read_from_buffer(user_buf.cast<void>(), count, ppos, blob->data, blob->size);
	});
}

constinit const struct file_operations fops_blob = {
	.llseek = default_llseek,
	.read = read_file_blob,
	.open = simple_open,
};

// The elements as text, taken when the file is opened.
int u32_array_open(struct inode *inode, struct file *file)
{
	auto *data = static_cast<struct debugfs_u32_array *>(inode->i_private);
	size_t size = size_t(data->n_elements) * 11;
	char *buf = static_cast<char *>(kmalloc(size + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	char *p = buf;
	for (u32 i = 0; i < data->n_elements; i++)
		p += snprintf(p, size + 1 - size_t(p - buf), "%u%c", data->array[i],
			      i + 1 < data->n_elements ? ' ' : '\n');
	*p = 0;
	file->private_data = buf;
	return nonseekable_open(inode, file);
}

ssize_t u32_array_read(struct file *file, user_ptr<char> buf, size_t len, loff_t *ppos)
{
	const char *text = static_cast<const char *>(file->private_data);
	return simple_read_from_buffer(buf.cast<void>(), len, ppos, text, strlen(text));
}

int u32_array_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

constinit const struct file_operations u32_array_fops = {
	.llseek = no_llseek,
	.read = u32_array_read,
	.open = u32_array_open,
	.release = u32_array_release,
};

int debugfs_show_regset32(struct seq_file *s, void *)
{
	auto *regset = static_cast<struct debugfs_regset32 *>(s->private_);
	debugfs_print_regs32(s, regset->regs, regset->nregs, regset->base, "");
	return 0;
}

int debugfs_open_regset32(struct inode *inode, struct file *file)
{
	return single_open(file, debugfs_show_regset32, inode->i_private);
}

constinit const struct file_operations fops_regset32 = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = debugfs_open_regset32,
	.release = single_release,
};

struct debugfs_devm_entry {
	int (*read)(struct seq_file *seq, void *data);
	struct device *dev;
};

int debugfs_devm_entry_show(struct seq_file *s, void *)
{
	auto *entry = static_cast<struct debugfs_devm_entry *>(s->private_);
	return entry->read(s, entry->dev);
}

int debugfs_devm_entry_open(struct inode *inode, struct file *f)
{
	return single_open(f, debugfs_devm_entry_show, inode->i_private);
}

constinit const struct file_operations debugfs_devm_entry_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = debugfs_devm_entry_open,
	.release = single_release,
};

} // namespace

extern "C" {

constinit const struct file_operations debugfs_noop_file_operations = {
	.llseek = noop_llseek,
	.read = default_read_file,
	.write = default_write_file,
	.open = simple_open,
};

constinit const struct file_operations debugfs_open_proxy_file_operations = {
	.open = open_proxy_open,
};

constinit const struct file_operations debugfs_full_proxy_file_operations = {
	.open = full_proxy_open,
};

const struct file_operations *debugfs_real_fops(const struct file *filp)
{
	void *fsd = READ_ONCE(file_dentry_of(filp)->d_fsdata);
	if (reinterpret_cast<unsigned long>(fsd) & DEBUGFS_FSDATA_IS_REAL_FOPS_BIT) {
		// Only a protected access may ask: it made the record.
		WARN_ON(1);
		return nullptr;
	}
	return static_cast<struct debugfs_fsdata *>(fsd)->real_fops;
}

int debugfs_file_get(struct dentry *dentry)
{
	if (WARN_ON(!d_inode(dentry) || !S_ISREG(d_inode(dentry)->i_mode)))
		return -EINVAL;
	void *d_fsd = READ_ONCE(dentry->d_fsdata);
	struct debugfs_fsdata *fsd;
	if (!(reinterpret_cast<unsigned long>(d_fsd) & DEBUGFS_FSDATA_IS_REAL_FOPS_BIT)) {
		fsd = static_cast<struct debugfs_fsdata *>(d_fsd);
	} else {
		fsd = static_cast<struct debugfs_fsdata *>(kmalloc(sizeof(struct debugfs_fsdata), GFP_KERNEL));
		if (!fsd)
			return -ENOMEM;
		fsd->real_fops = reinterpret_cast<const struct file_operations *>(
			reinterpret_cast<unsigned long>(d_fsd) & ~DEBUGFS_FSDATA_IS_REAL_FOPS_BIT);
		refcount_set(&fsd->active_users, 1);
		init_completion(&fsd->active_users_drained);
		void *installed = cmpxchg(&dentry->d_fsdata, d_fsd, static_cast<void *>(fsd));
		if (installed != d_fsd) {
			kfree(fsd);
			fsd = static_cast<struct debugfs_fsdata *>(READ_ONCE(dentry->d_fsdata));
		}
	}
	// The record is in place before the removal is looked at, so that a
	// removal running now sees it, or this sees the dead dentry.
	if (d_unhashed(dentry) && !IS_ROOT(dentry))
		return -EIO;
	if (!refcount_inc_not_zero(&fsd->active_users))
		return -EIO;
	return 0;
}

void debugfs_file_put(struct dentry *dentry)
{
	auto *fsd = static_cast<struct debugfs_fsdata *>(READ_ONCE(dentry->d_fsdata));
	if (refcount_dec_and_test(&fsd->active_users))
		complete(&fsd->active_users_drained);
}

ssize_t debugfs_attr_read(struct file *file, user_ptr<char> buf, size_t len, loff_t *ppos)
{
	return as_active_user(file, [&] { return simple_attr_read(file, buf, len, ppos); });
}

ssize_t debugfs_attr_write(struct file *file, user_ptr<const char> buf, size_t len, loff_t *ppos)
{
	return as_active_user(file, [&] { return simple_attr_write(file, buf, len, ppos); });
}

ssize_t debugfs_attr_write_signed(struct file *file, user_ptr<const char> buf, size_t len, loff_t *ppos)
{
	return as_active_user(file, [&] { return simple_attr_write_signed(file, buf, len, ppos); });
}

void debugfs_create_u8(const char *name, umode_t mode, struct dentry *parent, u8 *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_u8);
}

void debugfs_create_u16(const char *name, umode_t mode, struct dentry *parent, u16 *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_u16);
}

void debugfs_create_u32(const char *name, umode_t mode, struct dentry *parent, u32 *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_u32);
}

void debugfs_create_u64(const char *name, umode_t mode, struct dentry *parent, u64 *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_u64);
}

struct dentry *debugfs_create_ulong(const char *name, umode_t mode, struct dentry *parent, unsigned long *value)
{
	return debugfs_create_mode_unsafe(name, mode, parent, value, fops_ulong);
}

void debugfs_create_x8(const char *name, umode_t mode, struct dentry *parent, u8 *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_x8);
}

void debugfs_create_x16(const char *name, umode_t mode, struct dentry *parent, u16 *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_x16);
}

void debugfs_create_x32(const char *name, umode_t mode, struct dentry *parent, u32 *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_x32);
}

void debugfs_create_x64(const char *name, umode_t mode, struct dentry *parent, u64 *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_x64);
}

void debugfs_create_size_t(const char *name, umode_t mode, struct dentry *parent, size_t *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_size_t);
}

void debugfs_create_atomic_t(const char *name, umode_t mode, struct dentry *parent, atomic_t *value)
{
	debugfs_create_mode_unsafe(name, mode, parent, value, fops_atomic_t);
}

ssize_t debugfs_read_file_bool(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	bool val = false;
	ssize_t r = as_active_user(file, [&] {
		val = *static_cast<bool *>(file->private_data);
		return ssize_t(0);
	});
	if (r)
		return r;
	char buf[3] = {val ? 'Y' : 'N', '\n', 0};
	return simple_read_from_buffer(user_buf.cast<void>(), count, ppos, buf, 2);
}

// A text that is no boolean is refused and changes nothing.
ssize_t debugfs_write_file_bool(struct file *file, user_ptr<const char> user_buf, size_t count, loff_t *)
{
	bool bv;
	int r = kstrtobool_from_user(user_buf, count, &bv);
	if (r)
		return r;
	return as_active_user(file, [&] {
		*static_cast<bool *>(file->private_data) = bv;
		return ssize_t(count);
	});
}

struct dentry *debugfs_create_bool(const char *name, umode_t mode, struct dentry *parent, bool *value)
{
	return debugfs_create_mode_unsafe(name, mode, parent, value, fops_bool);
}

struct dentry *debugfs_create_blob(const char *name, umode_t mode, struct dentry *parent,
				   struct debugfs_blob_wrapper *blob)
{
	return debugfs_create_file_unsafe(name, mode, parent, blob, &fops_blob);
}

void debugfs_create_u32_array(const char *name, umode_t mode, struct dentry *parent, struct debugfs_u32_array *array)
{
	debugfs_create_file_unsafe(name, mode, parent, array, &u32_array_fops);
}

void debugfs_print_regs32(struct seq_file *s, const struct debugfs_reg32 *regs, int nregs, void __iomem *base,
			  const char *prefix)
{
	for (int i = 0; i < nregs; i++, regs++) {
		if (prefix)
			seq_printf(s, "%s", prefix);
		seq_printf(s, "%s = 0x%08x\n", regs->name,
			   readl_relaxed(static_cast<char __iomem *>(base) + regs->offset));
		if (seq_has_overflowed(s))
			break;
	}
}

void debugfs_create_regset32(const char *name, umode_t mode, struct dentry *parent, struct debugfs_regset32 *regset)
{
	debugfs_create_file(name, mode, parent, regset, &fops_regset32);
}

void debugfs_create_devm_seqfile(struct device *dev, const char *name, struct dentry *parent,
				 int (*read_fn)(struct seq_file *s, void *data))
{
	if (IS_ERR(parent))
		return;
	auto *entry = static_cast<struct debugfs_devm_entry *>(
		devm_kzalloc(dev, sizeof(struct debugfs_devm_entry), GFP_KERNEL));
	if (!entry)
		return;
	entry->read = read_fn;
	entry->dev = dev;
	debugfs_create_file(name, S_IRUGO, parent, entry, &debugfs_devm_entry_ops);
}

} // extern "C"

// Shared DMA buffers: exporting a buffer as a file of the internal "dmabuf"
// file system, descriptors, attachments and their mappings (cached, pinned
// for dynamic exporters), CPU access, kernel and user mappings, and the
// buffer file's seek, poll (on the reservation object's fences), ioctls,
// descriptor information and debug listing.
#include <ovrin/debugfs.h>
#include <ovrin/dcache.h>
#include <ovrin/dma-buf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/libfs.h>
#include <ovrin/module.h>
#include <ovrin/mount.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/user_ptr.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>

namespace {

constinit struct vfsmount *dma_buf_mnt;
constinit struct dentry *dma_buf_debugfs_dir;

bool is_dma_buf_file(struct file *file);

struct dma_buf *file_buf(struct file *file)
{
	return static_cast<struct dma_buf *>(file->private_data);
}

char *dmabuffs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	char name[DMA_BUF_NAME_LEN] = "";
	auto *dmabuf = static_cast<struct dma_buf *>(dentry->d_fsdata);
	{
		ovrin::spin_lock_guard guard(dmabuf->name_lock);
		if (dmabuf->name)
			strscpy(name, dmabuf->name, sizeof(name));
	}
	char temp[64];
	int sz = snprintf(temp, sizeof(temp), "/%s:%s", dentry->d_name.name, name) + 1;
	if (sz > int(sizeof(temp)) || sz > buflen)
		return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
	return static_cast<char *>(memcpy(buffer + buflen - sz, temp, size_t(sz)));
}

// A poller's callback still queued on a fence is taken off it, so that no
// fence calls into a buffer that is gone.
void poll_cb_cancel(struct dma_buf_poll_cb_t *dcb, struct dma_fence **armed)
{
	struct dma_fence *fence = nullptr;
	{
		ovrin::spin_lock_irqsave_guard guard(dcb->poll->lock);
		if (dcb->active && *armed)
			fence = dma_fence_get_rcu(*armed);
		dcb->active = 0;
	}
	if (fence) {
		dma_fence_remove_callback(fence, &dcb->cb);
		dma_fence_put(fence);
	}
}

// The fences the poll callbacks were queued on, kept behind the record.
struct armed_fences {
	struct dma_fence *excl, *shared;
};

struct armed_fences *armed(struct dma_buf *dmabuf)
{
	return reinterpret_cast<struct armed_fences *>(dmabuf + 1);
}

// The final release, when the buffer's dentry goes.
void dma_buf_release(struct dentry *dentry)
{
	auto *dmabuf = static_cast<struct dma_buf *>(dentry->d_fsdata);
	if (!dmabuf)
		return;
	poll_cb_cancel(&dmabuf->cb_excl, &armed(dmabuf)->excl);
	poll_cb_cancel(&dmabuf->cb_shared, &armed(dmabuf)->shared);
	WARN_ON(dmabuf->vmapping_counter);
	dmabuf->ops->release(dmabuf);
	auto *embedded = reinterpret_cast<struct dma_resv *>(armed(dmabuf) + 1);
	if (dmabuf->resv == embedded)
		dma_resv_fini(dmabuf->resv);
	WARN_ON(!list_empty(&dmabuf->attachments));
	module_put(dmabuf->owner);
	kfree(dmabuf->name);
	kfree(dmabuf);
}

constexpr struct dentry_operations dma_buf_dentry_ops = {
	.d_release = dma_buf_release,
	.d_dname = dmabuffs_dname,
};

int dma_buf_fs_init_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, DMA_BUF_MAGIC);
	if (!ctx)
		return -ENOMEM;
	ctx->dops = &dma_buf_dentry_ops;
	return 0;
}

constinit struct file_system_type dma_buf_fs_type;

int dma_buf_file_release(struct inode *, struct file *file)
{
	if (!is_dma_buf_file(file))
		return -EINVAL;
	struct dma_buf *dmabuf = file_buf(file);
	ovrin::mutex_guard guard(db_list.lock);
	list_del(&dmabuf->list_node);
	return 0;
}

int dma_buf_mmap_internal(struct file *file, struct vm_area_struct *vma)
{
	if (!is_dma_buf_file(file))
		return -EINVAL;
	struct dma_buf *dmabuf = file_buf(file);
	if (!dmabuf->ops->mmap)
		return -EINVAL;
	unsigned long pages = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	if (vma->vm_pgoff + pages < vma->vm_pgoff || vma->vm_pgoff + pages > PAGE_ALIGN(dmabuf->size) >> PAGE_SHIFT)
		return -EINVAL;
	return dmabuf->ops->mmap(dmabuf, vma);
}

loff_t dma_buf_llseek(struct file *file, loff_t offset, int whence)
{
	if (!is_dma_buf_file(file))
		return -EBADF;
	if (offset != 0)
		return -EINVAL;
	if (whence == SEEK_END)
		return loff_t(file_buf(file)->size);
	if (whence == SEEK_SET)
		return 0;
	return -EINVAL;
}

void dma_buf_poll_cb(struct dma_fence *, struct dma_fence_cb *cb)
{
	auto *dcb = container_of(cb, struct dma_buf_poll_cb_t, cb);
	ovrin::spin_lock_irqsave_guard guard(dcb->poll->lock);
	__wake_up_locked_key(dcb->poll, TASK_NORMAL, reinterpret_cast<void *>(uintptr_t(dcb->active)));
	dcb->active = 0;
}

__poll_t dma_buf_poll(struct file *file, poll_table *poll)
{
	struct dma_buf *dmabuf = file_buf(file);
	if (!dmabuf || !dmabuf->resv)
		return EPOLLERR;
	struct dma_resv *resv = dmabuf->resv;
	poll_wait(file, &dmabuf->poll, poll);
	__poll_t events = poll_requested_events(poll) & (EPOLLIN | EPOLLOUT);
	if (!events)
		return 0;

	struct dma_resv_list *list;
	struct dma_fence *excl;
	unsigned int shared_count;
	for (;;) {
		unsigned int seq = read_seqcount_begin(&resv->seq);
		rcu_read_lock();
		list = dma_resv_get_list(resv);
		shared_count = list ? list->shared_count : 0;
		excl = dma_resv_get_excl(resv);
		if (!read_seqcount_retry(&resv->seq, seq))
			break;
		rcu_read_unlock();
	}

	if (excl && (!(events & EPOLLOUT) || !shared_count)) {
		struct dma_buf_poll_cb_t *dcb = &dmabuf->cb_excl;
		__poll_t pevents = EPOLLIN | (shared_count ? 0 : EPOLLOUT);
		{
			ovrin::spin_lock_irqsave_guard guard(dmabuf->poll.lock);
			if (dcb->active) {
				dcb->active |= pevents;
				events &= ~pevents;
			} else {
				dcb->active = pevents;
			}
		}
		if (events & pevents) {
			if (!dma_fence_get_rcu(excl)) {
				// The fence is going: a new check will see it gone.
				events &= ~pevents;
				dma_buf_poll_cb(nullptr, &dcb->cb);
			} else {
				armed(dmabuf)->excl = excl;
				if (!dma_fence_add_callback(excl, &dcb->cb, dma_buf_poll_cb))
					events &= ~pevents;
				else
					dma_buf_poll_cb(nullptr, &dcb->cb);
				dma_fence_put(excl);
			}
		}
	}

	if ((events & EPOLLOUT) && shared_count) {
		struct dma_buf_poll_cb_t *dcb = &dmabuf->cb_shared;
		bool busy;
		{
			ovrin::spin_lock_irqsave_guard guard(dmabuf->poll.lock);
			busy = dcb->active;
			if (busy)
				events &= ~EPOLLOUT;
			else
				dcb->active = EPOLLOUT;
		}
		if (!busy) {
			unsigned int i;
			for (i = 0; i < shared_count; i++) {
				struct dma_fence *fence = READ_ONCE(list->shared[i]);
				if (!dma_fence_get_rcu(fence)) {
					events &= ~EPOLLOUT;
					dma_buf_poll_cb(nullptr, &dcb->cb);
					break;
				}
				armed(dmabuf)->shared = fence;
				bool queued = !dma_fence_add_callback(fence, &dcb->cb, dma_buf_poll_cb);
				dma_fence_put(fence);
				if (queued) {
					events &= ~EPOLLOUT;
					break;
				}
			}
			if (i == shared_count)
				dma_buf_poll_cb(nullptr, &dcb->cb);
		}
	}
	rcu_read_unlock();
	return events;
}

long dma_buf_set_name(struct dma_buf *dmabuf, user_ptr<const char> buf)
{
	char *name = strndup_user(buf, DMA_BUF_NAME_LEN);
	if (IS_ERR(name))
		return PTR_ERR(name);
	dma_resv_lock(dmabuf->resv, nullptr);
	if (!list_empty(&dmabuf->attachments)) {
		dma_resv_unlock(dmabuf->resv);
		kfree(name);
		return -EBUSY;
	}
	const char *old;
	{
		ovrin::spin_lock_guard guard(dmabuf->name_lock);
		old = dmabuf->name;
		dmabuf->name = name;
	}
	dma_resv_unlock(dmabuf->resv);
	kfree(old);
	return 0;
}

long dma_buf_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct dma_buf *dmabuf = file_buf(file);
	switch (cmd) {
	case DMA_BUF_IOCTL_SYNC: {
		struct dma_buf_sync sync;
		if (copy_from_user(&sync, user_ptr<struct dma_buf_sync>(arg), sizeof(sync)))
			return -EFAULT;
		if (sync.flags & ~u64(DMA_BUF_SYNC_VALID_FLAGS_MASK))
			return -EINVAL;
		enum dma_data_direction dir;
		switch (sync.flags & DMA_BUF_SYNC_RW) {
		case DMA_BUF_SYNC_READ:
			dir = DMA_FROM_DEVICE;
			break;
		case DMA_BUF_SYNC_WRITE:
			dir = DMA_TO_DEVICE;
			break;
		case DMA_BUF_SYNC_RW:
			dir = DMA_BIDIRECTIONAL;
			break;
		default:
			return -EINVAL;
		}
		if (sync.flags & DMA_BUF_SYNC_END)
			return dma_buf_end_cpu_access(dmabuf, dir);
		return dma_buf_begin_cpu_access(dmabuf, dir);
	}
	case DMA_BUF_SET_NAME_A:
	case DMA_BUF_SET_NAME_B:
		return dma_buf_set_name(dmabuf, user_ptr<const char>(arg));
	default:
		return -ENOTTY;
	}
}

void dma_buf_show_fdinfo(struct seq_file *m, struct file *file)
{
	struct dma_buf *dmabuf = file_buf(file);
	seq_printf(m, "size:\t%zu\n", dmabuf->size);
	// The reference taken for this read is not the owner's.
	seq_printf(m, "count:\t%ld\n", atomic_long_read(&file->f_count) - 1);
	seq_printf(m, "exp_name:\t%s\n", dmabuf->exp_name);
	ovrin::spin_lock_guard guard(dmabuf->name_lock);
	if (dmabuf->name)
		seq_printf(m, "name:\t%s\n", dmabuf->name);
}

constexpr struct file_operations dma_buf_fops = {
	.llseek = dma_buf_llseek,
	.poll = dma_buf_poll,
	.unlocked_ioctl = dma_buf_ioctl,
	.mmap = dma_buf_mmap_internal,
	.release = dma_buf_file_release,
	.show_fdinfo = dma_buf_show_fdinfo,
};

bool is_dma_buf_file(struct file *file)
{
	return file->f_op == &dma_buf_fops;
}

void fence_line(struct seq_file *s, const char *kind, struct dma_fence *fence)
{
	seq_printf(s, "\t%s fence: %s %s %ssignalled\n", kind, fence->ops->get_driver_name(fence),
		   fence->ops->get_timeline_name(fence), dma_fence_is_signaled(fence) ? "" : "un");
}

int bufinfo_show(struct seq_file *s, void *)
{
	int ret = mutex_lock_interruptible(&db_list.lock);
	if (ret)
		return ret;
	seq_puts(s, "\nDma-buf Objects:\n");
	seq_printf(s, "%-8s\t%-8s\t%-8s\t%-8s\texp_name\t%-8s\n", "size", "flags", "mode", "count", "ino");
	int count = 0;
	size_t size = 0;
	struct dma_buf *buf;
	list_for_each_entry(buf, &db_list.head, list_node) {
		ret = dma_resv_lock_interruptible(buf->resv, nullptr);
		if (ret)
			break;
		seq_printf(s, "%08zu\t%08x\t%08x\t%08ld\t%s\t%08lu\t%s\n", buf->size, buf->file->f_flags,
			   unsigned(buf->file->f_mode), atomic_long_read(&buf->file->f_count), buf->exp_name,
			   file_inode(buf->file)->i_ino, buf->name ? buf->name : "");
		struct dma_fence *excl, **shared;
		unsigned int n;
		if (!dma_resv_get_fences_rcu(buf->resv, &excl, &n, &shared)) {
			if (excl)
				fence_line(s, "Exclusive", excl);
			for (unsigned int i = 0; i < n; i++)
				fence_line(s, "Shared", shared[i]);
			for (unsigned int i = 0; i < n; i++)
				dma_fence_put(shared[i]);
			dma_fence_put(excl);
			kfree(shared);
		}
		seq_puts(s, "\tAttached Devices:\n");
		int devices = 0;
		struct dma_buf_attachment *a;
		list_for_each_entry(a, &buf->attachments, node) {
			seq_printf(s, "\t%s\n", dev_name(a->dev));
			devices++;
		}
		dma_resv_unlock(buf->resv);
		seq_printf(s, "Total %d devices attached\n\n", devices);
		count++;
		size += buf->size;
	}
	if (!ret)
		seq_printf(s, "\nTotal %d objects, %zu bytes\n", count, size);
	mutex_unlock(&db_list.lock);
	return ret;
}

int bufinfo_open(struct inode *inode, struct file *file)
{
	return single_open(file, bufinfo_show, nullptr);
}

constexpr struct file_operations bufinfo_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = bufinfo_open,
	.release = single_release,
};

// Unpins when the exporter is dynamic.
void unpin_if_dynamic(struct dma_buf_attachment *attach)
{
	if (dma_buf_is_dynamic(attach->dmabuf))
		dma_buf_unpin(attach);
}

} // namespace

extern "C" {

constinit struct dma_buf_list db_list;

} // extern "C"

BSS_INIT_LIST_HEAD(db_list_head, &db_list.head);
BSS_INIT_LIST_HEAD(db_list_waiters, &db_list.lock.wait_list);
BSS_INIT_FIELD(dma_buf_fs_name, dma_buf_fs_type.name, "dmabuf");
BSS_INIT_FIELD(dma_buf_fs_init, dma_buf_fs_type.init_fs_context, dma_buf_fs_init_context);
BSS_INIT_FIELD(dma_buf_fs_kill, dma_buf_fs_type.kill_sb, kill_anon_super);

extern "C" {

struct dma_buf *dma_buf_export(const struct dma_buf_export_info *exp_info)
{
	const struct dma_buf_ops *ops = exp_info->ops;
	if (WARN_ON(!exp_info->priv || !ops || !ops->map_dma_buf || !ops->unmap_dma_buf || !ops->release))
		return static_cast<struct dma_buf *>(ERR_PTR(-EINVAL));
	if (WARN_ON(ops->cache_sgt_mapping && (ops->pin || ops->unpin)))
		return static_cast<struct dma_buf *>(ERR_PTR(-EINVAL));
	if (WARN_ON(!ops->pin != !ops->unpin))
		return static_cast<struct dma_buf *>(ERR_PTR(-EINVAL));
	if (!try_module_get(exp_info->owner))
		return static_cast<struct dma_buf *>(ERR_PTR(-ENOENT));
	// Room for an embedded reservation object, or one spare byte, so that
	// an exporter's object never sits where the embedded one would.
	size_t alloc =
		sizeof(struct dma_buf) + sizeof(struct armed_fences) + (exp_info->resv ? 1 : sizeof(struct dma_resv));
	auto *dmabuf = static_cast<struct dma_buf *>(kzalloc(alloc, GFP_KERNEL));
	if (!dmabuf) {
		module_put(exp_info->owner);
		return static_cast<struct dma_buf *>(ERR_PTR(-ENOMEM));
	}
	dmabuf->priv = exp_info->priv;
	dmabuf->ops = ops;
	dmabuf->size = exp_info->size;
	dmabuf->exp_name = exp_info->exp_name;
	dmabuf->owner = exp_info->owner;
	spin_lock_init(&dmabuf->name_lock);
	init_waitqueue_head(&dmabuf->poll);
	dmabuf->cb_excl.poll = dmabuf->cb_shared.poll = &dmabuf->poll;
	dmabuf->resv = exp_info->resv;
	if (!dmabuf->resv) {
		dmabuf->resv = reinterpret_cast<struct dma_resv *>(armed(dmabuf) + 1);
		dma_resv_init(dmabuf->resv);
	}

	struct file *file = static_cast<struct file *>(ERR_PTR(-ENODEV));
	struct inode *inode =
		dma_buf_mnt ? alloc_anon_inode(dma_buf_mnt->mnt_sb) : static_cast<struct inode *>(ERR_PTR(-ENODEV));
	if (IS_ERR(inode)) {
		file = static_cast<struct file *>(static_cast<void *>(inode));
	} else {
		inode->i_size = loff_t(exp_info->size);
		inode_set_bytes(inode, loff_t(exp_info->size));
		file = alloc_file_pseudo(inode, dma_buf_mnt, "dmabuf", exp_info->flags, &dma_buf_fops);
		if (IS_ERR(file))
			iput(inode);
	}
	if (IS_ERR(file)) {
		if (!exp_info->resv)
			dma_resv_fini(dmabuf->resv);
		module_put(exp_info->owner);
		kfree(dmabuf);
		return static_cast<struct dma_buf *>(static_cast<void *>(file));
	}
	file->f_flags = unsigned(exp_info->flags) & (O_ACCMODE | O_NONBLOCK);
	file->private_data = dmabuf;
	file->f_path.dentry->d_fsdata = dmabuf;
	file->f_mode |= FMODE_LSEEK;
	dmabuf->file = file;
	mutex_init(&dmabuf->lock);
	INIT_LIST_HEAD(&dmabuf->attachments);
	ovrin::mutex_guard guard(db_list.lock);
	list_add(&dmabuf->list_node, &db_list.head);
	return dmabuf;
}
EXPORT_SYMBOL_GPL(dma_buf_export);

int dma_buf_fd(struct dma_buf *dmabuf, int flags)
{
	if (!dmabuf || !dmabuf->file)
		return -EINVAL;
	int fd = get_unused_fd_flags(unsigned(flags));
	if (fd < 0)
		return fd;
	fd_install(unsigned(fd), dmabuf->file);
	return fd;
}
EXPORT_SYMBOL_GPL(dma_buf_fd);

struct dma_buf *dma_buf_get(int fd)
{
	struct file *file = fget(unsigned(fd));
	if (!file)
		return static_cast<struct dma_buf *>(ERR_PTR(-EBADF));
	if (!is_dma_buf_file(file)) {
		fput(file);
		return static_cast<struct dma_buf *>(ERR_PTR(-EINVAL));
	}
	return file_buf(file);
}
EXPORT_SYMBOL_GPL(dma_buf_get);

void dma_buf_put(struct dma_buf *dmabuf)
{
	if (WARN_ON(!dmabuf || !dmabuf->file))
		return;
	fput(dmabuf->file);
}
EXPORT_SYMBOL_GPL(dma_buf_put);

struct dma_buf_attachment *dma_buf_dynamic_attach(struct dma_buf *dmabuf, struct device *dev,
						  const struct dma_buf_attach_ops *importer_ops, void *importer_priv)
{
	if (WARN_ON(!dmabuf || !dev) || WARN_ON(importer_ops && !importer_ops->move_notify))
		return static_cast<struct dma_buf_attachment *>(ERR_PTR(-EINVAL));
	auto *attach = static_cast<struct dma_buf_attachment *>(kzalloc(sizeof(struct dma_buf_attachment), GFP_KERNEL));
	if (!attach)
		return static_cast<struct dma_buf_attachment *>(ERR_PTR(-ENOMEM));
	attach->dev = dev;
	attach->dmabuf = dmabuf;
	if (importer_ops)
		attach->peer2peer = importer_ops->allow_peer2peer;
	attach->importer_ops = importer_ops;
	attach->importer_priv = importer_priv;
	if (dmabuf->ops->attach) {
		int ret = dmabuf->ops->attach(dmabuf, attach);
		if (ret) {
			kfree(attach);
			return static_cast<struct dma_buf_attachment *>(ERR_PTR(ret));
		}
	}
	dma_resv_lock(dmabuf->resv, nullptr);
	list_add(&attach->node, &dmabuf->attachments);
	dma_resv_unlock(dmabuf->resv);

	// One side dynamic, the other not: map once now and keep it.
	if (dma_buf_attachment_is_dynamic(attach) != dma_buf_is_dynamic(dmabuf)) {
		bool dynamic = dma_buf_is_dynamic(dmabuf);
		int ret = 0;
		struct sg_table *sgt = nullptr;
		if (dynamic) {
			dma_resv_lock(dmabuf->resv, nullptr);
			ret = dma_buf_pin(attach);
		}
		if (!ret) {
			sgt = dmabuf->ops->map_dma_buf(attach, DMA_BIDIRECTIONAL);
			if (!sgt)
				sgt = static_cast<struct sg_table *>(ERR_PTR(-ENOMEM));
			if (IS_ERR(sgt)) {
				ret = int(PTR_ERR(sgt));
				if (dynamic)
					dma_buf_unpin(attach);
			}
		}
		if (dynamic)
			dma_resv_unlock(dmabuf->resv);
		if (ret) {
			dma_buf_detach(dmabuf, attach);
			return static_cast<struct dma_buf_attachment *>(ERR_PTR(ret));
		}
		attach->sgt = sgt;
		attach->dir = DMA_BIDIRECTIONAL;
	}
	return attach;
}
EXPORT_SYMBOL_GPL(dma_buf_dynamic_attach);

struct dma_buf_attachment *dma_buf_attach(struct dma_buf *dmabuf, struct device *dev)
{
	return dma_buf_dynamic_attach(dmabuf, dev, nullptr, nullptr);
}
EXPORT_SYMBOL_GPL(dma_buf_attach);

void dma_buf_detach(struct dma_buf *dmabuf, struct dma_buf_attachment *attach)
{
	if (WARN_ON(!dmabuf || !attach))
		return;
	if (attach->sgt) {
		bool dynamic = dma_buf_is_dynamic(dmabuf);
		if (dynamic)
			dma_resv_lock(dmabuf->resv, nullptr);
		dmabuf->ops->unmap_dma_buf(attach, attach->sgt, attach->dir);
		if (dynamic) {
			dma_buf_unpin(attach);
			dma_resv_unlock(dmabuf->resv);
		}
	}
	dma_resv_lock(dmabuf->resv, nullptr);
	list_del(&attach->node);
	dma_resv_unlock(dmabuf->resv);
	if (dmabuf->ops->detach)
		dmabuf->ops->detach(dmabuf, attach);
	kfree(attach);
}
EXPORT_SYMBOL_GPL(dma_buf_detach);

int dma_buf_pin(struct dma_buf_attachment *attach)
{
	struct dma_buf *dmabuf = attach->dmabuf;
	return dmabuf->ops->pin ? dmabuf->ops->pin(attach) : 0;
}
EXPORT_SYMBOL_GPL(dma_buf_pin);

void dma_buf_unpin(struct dma_buf_attachment *attach)
{
	struct dma_buf *dmabuf = attach->dmabuf;
	if (dmabuf->ops->unpin)
		dmabuf->ops->unpin(attach);
}
EXPORT_SYMBOL_GPL(dma_buf_unpin);

struct sg_table *dma_buf_map_attachment(struct dma_buf_attachment *attach, enum dma_data_direction direction)
{
	if (WARN_ON(!attach || !attach->dmabuf))
		return static_cast<struct sg_table *>(ERR_PTR(-EINVAL));
	if (attach->sgt) {
		if (attach->dir != direction && attach->dir != DMA_BIDIRECTIONAL)
			return static_cast<struct sg_table *>(ERR_PTR(-EBUSY));
		return attach->sgt;
	}
	if (dma_buf_is_dynamic(attach->dmabuf)) {
		int ret = dma_buf_pin(attach);
		if (ret)
			return static_cast<struct sg_table *>(ERR_PTR(ret));
	}
	struct sg_table *sgt = attach->dmabuf->ops->map_dma_buf(attach, direction);
	if (!sgt)
		sgt = static_cast<struct sg_table *>(ERR_PTR(-ENOMEM));
	if (IS_ERR(sgt)) {
		unpin_if_dynamic(attach);
		return sgt;
	}
	if (attach->dmabuf->ops->cache_sgt_mapping) {
		attach->sgt = sgt;
		attach->dir = direction;
	}
	return sgt;
}
EXPORT_SYMBOL_GPL(dma_buf_map_attachment);

void dma_buf_unmap_attachment(struct dma_buf_attachment *attach, struct sg_table *table,
			      enum dma_data_direction direction)
{
	if (WARN_ON(!attach || !attach->dmabuf || !table))
		return;
	if (attach->sgt == table)
		return;
	attach->dmabuf->ops->unmap_dma_buf(attach, table, direction);
	unpin_if_dynamic(attach);
}
EXPORT_SYMBOL_GPL(dma_buf_unmap_attachment);

void dma_buf_move_notify(struct dma_buf *dmabuf)
{
	struct dma_buf_attachment *attach;
	list_for_each_entry(attach, &dmabuf->attachments, node)
		if (attach->importer_ops)
			attach->importer_ops->move_notify(attach);
}
EXPORT_SYMBOL_GPL(dma_buf_move_notify);

int dma_buf_begin_cpu_access(struct dma_buf *dmabuf, enum dma_data_direction direction)
{
	if (WARN_ON(!dmabuf))
		return -EINVAL;
	int ret = dmabuf->ops->begin_cpu_access ? dmabuf->ops->begin_cpu_access(dmabuf, direction) : 0;
	if (!ret) {
		// A CPU write waits for every device user, a read for the writer.
		bool write = direction == DMA_BIDIRECTIONAL || direction == DMA_TO_DEVICE;
		long wait = dma_resv_wait_timeout_rcu(dmabuf->resv, write, true, MAX_SCHEDULE_TIMEOUT);
		if (wait < 0)
			return int(wait);
	}
	return ret;
}
EXPORT_SYMBOL_GPL(dma_buf_begin_cpu_access);

int dma_buf_end_cpu_access(struct dma_buf *dmabuf, enum dma_data_direction direction)
{
	if (WARN_ON(!dmabuf))
		return -EINVAL;
	return dmabuf->ops->end_cpu_access ? dmabuf->ops->end_cpu_access(dmabuf, direction) : 0;
}
EXPORT_SYMBOL_GPL(dma_buf_end_cpu_access);

int dma_buf_mmap(struct dma_buf *dmabuf, struct vm_area_struct *vma, unsigned long pgoff)
{
	if (WARN_ON(!dmabuf || !vma))
		return -EINVAL;
	if (!dmabuf->ops->mmap)
		return -EINVAL;
	unsigned long pages = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	if (pgoff + pages < pgoff)
		return -EOVERFLOW;
	if (pgoff + pages > PAGE_ALIGN(dmabuf->size) >> PAGE_SHIFT)
		return -EINVAL;
	struct file *oldfile = vma->vm_file;
	vma->vm_file = get_file(dmabuf->file);
	vma->vm_pgoff = pgoff;
	int ret = dmabuf->ops->mmap(dmabuf, vma);
	struct file *drop = ret ? vma->vm_file : oldfile;
	if (ret)
		vma->vm_file = oldfile;
	if (drop)
		fput(drop);
	return ret;
}
EXPORT_SYMBOL_GPL(dma_buf_mmap);

void *dma_buf_vmap(struct dma_buf *dmabuf)
{
	if (WARN_ON(!dmabuf) || !dmabuf->ops->vmap)
		return nullptr;
	ovrin::mutex_guard guard(dmabuf->lock);
	if (dmabuf->vmapping_counter) {
		dmabuf->vmapping_counter++;
		return dmabuf->vmap_ptr;
	}
	void *ptr = dmabuf->ops->vmap(dmabuf);
	if (WARN_ON_ONCE(IS_ERR(ptr)))
		ptr = nullptr;
	if (ptr) {
		dmabuf->vmap_ptr = ptr;
		dmabuf->vmapping_counter = 1;
	}
	return ptr;
}
EXPORT_SYMBOL_GPL(dma_buf_vmap);

void dma_buf_vunmap(struct dma_buf *dmabuf, void *vaddr)
{
	if (WARN_ON(!dmabuf))
		return;
	if (WARN_ON(!dmabuf->vmapping_counter || dmabuf->vmap_ptr != vaddr))
		return;
	ovrin::mutex_guard guard(dmabuf->lock);
	if (--dmabuf->vmapping_counter == 0) {
		if (dmabuf->ops->vunmap)
			dmabuf->ops->vunmap(dmabuf, vaddr);
		dmabuf->vmap_ptr = nullptr;
	}
}
EXPORT_SYMBOL_GPL(dma_buf_vunmap);

int dma_buf_init(void)
{
	dma_buf_mnt = kern_mount(&dma_buf_fs_type);
	if (IS_ERR(dma_buf_mnt)) {
		int err = int(PTR_ERR(dma_buf_mnt));
		dma_buf_mnt = nullptr;
		return err;
	}
	dma_buf_debugfs_dir = debugfs_create_dir("dma_buf", nullptr);
	if (IS_ERR(debugfs_create_file("bufinfo", 0444, dma_buf_debugfs_dir, nullptr, &bufinfo_fops))) {
		printk(KERN_DEBUG "dma_buf: debugfs: failed to create node bufinfo\n");
		debugfs_remove(dma_buf_debugfs_dir);
		dma_buf_debugfs_dir = nullptr;
	}
	return 0;
}

void dma_buf_deinit(void)
{
	debugfs_remove(dma_buf_debugfs_dir);
	dma_buf_debugfs_dir = nullptr;
	kern_unmount(dma_buf_mnt);
	dma_buf_mnt = nullptr;
}

} // extern "C"

subsys_initcall(dma_buf_init);

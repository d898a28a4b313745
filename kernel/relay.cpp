// Relay channels: opening and closing channels and their buffers, the
// sub-buffer switch with its padding bookkeeping, and the buffer file's
// read, poll, mmap and splice paths.  The build is uniprocessor: a channel
// has one buffer, CPU 0's.
#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/relay.h>
#include <ovrin/rwsem.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>
#include <ovrin/sprintf.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmalloc.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/stat.h>

namespace {

// Every open channel; the mutex also orders channel-wide operations.
constinit struct list_head relay_channels = {};
constinit struct mutex relay_channels_mutex = {};
BSS_INIT_LIST_HEAD(relay_channels_init, &relay_channels);
BSS_INIT_LIST_HEAD(relay_channels_mutex_waiters, &relay_channels_mutex.wait_list);

// ---------------------------------------------------------------------------
// Default callbacks.

// Switches only while a sub-buffer is free: nothing is overwritten.
int subbuf_start_default_callback(struct rchan_buf *buf, void *, void *, size_t)
{
	return !relay_buf_full(buf);
}

void buf_mapped_default_callback(struct rchan_buf *, struct file *)
{
}

void buf_unmapped_default_callback(struct rchan_buf *, struct file *)
{
}

struct dentry *create_buf_file_default_callback(const char *, struct dentry *, umode_t, struct rchan_buf *, int *)
{
	return nullptr;
}

int remove_buf_file_default_callback(struct dentry *)
{
	return -EINVAL;
}

constexpr struct rchan_callbacks default_channel_callbacks = {
	.subbuf_start = subbuf_start_default_callback,
	.buf_mapped = buf_mapped_default_callback,
	.buf_unmapped = buf_unmapped_default_callback,
	.create_buf_file = create_buf_file_default_callback,
	.remove_buf_file = remove_buf_file_default_callback,
};

void setup_callbacks(struct rchan *chan, const struct rchan_callbacks *cb)
{
	const struct rchan_callbacks &def = default_channel_callbacks;
	struct rchan_callbacks &c = chan->callbacks;
	c = cb ? *cb : def;
	if (!c.subbuf_start)
		c.subbuf_start = def.subbuf_start;
	if (!c.buf_mapped)
		c.buf_mapped = def.buf_mapped;
	if (!c.buf_unmapped)
		c.buf_unmapped = def.buf_unmapped;
	if (!c.create_buf_file)
		c.create_buf_file = def.create_buf_file;
	if (!c.remove_buf_file)
		c.remove_buf_file = def.remove_buf_file;
	chan->cb = &c;
}

// ---------------------------------------------------------------------------
// Buffers.

void relay_free_page_array(struct page **array)
{
	kvfree(array);
}

struct page **relay_alloc_page_array(unsigned int n_pages)
{
	const size_t size = size_t(n_pages) * sizeof(struct page *);
	if (size > PAGE_SIZE)
		return static_cast<struct page **>(vzalloc(size));
	return static_cast<struct page **>(kzalloc(size, GFP_KERNEL));
}

// The buffer's pages, each pointing back at it, mapped in one piece and
// zeroed.  The caches are virtually indexed: the writer's view and a
// reader's mapping of the buffer file are aliases with lines of their
// own, so both are uncached (bufferable), and the pages' linear-map lines
// are flushed once here, so that none is ever written back over data.
void *relay_alloc_buf(struct rchan_buf *buf, size_t size)
{
	const unsigned int n_pages = unsigned(size >> PAGE_SHIFT);
	if (!n_pages)
		return nullptr;
	buf->page_array = relay_alloc_page_array(n_pages);
	if (!buf->page_array)
		return nullptr;
	unsigned int i;
	for (i = 0; i < n_pages; i++) {
		buf->page_array[i] = alloc_page(GFP_KERNEL);
		if (unlikely(!buf->page_array[i]))
			goto depopulate;
		set_page_private(buf->page_array[i], reinterpret_cast<unsigned long>(buf));
		void *addr = page_address(buf->page_array[i]);
		cpu_cache.flush_kern_dcache_area(addr, PAGE_SIZE);
		outer_flush_range(__pa(addr), __pa(addr) + PAGE_SIZE);
	}
	void *mem;
	mem = vmap(buf->page_array, n_pages, VMAREA_VMAP, pgprot_writecombine(PAGE_KERNEL));
	if (!mem)
		goto depopulate;
	memset(mem, 0, size);
	buf->page_count = n_pages;
	return mem;

depopulate:
	while (i--)
		__free_page(buf->page_array[i]);
	relay_free_page_array(buf->page_array);
	buf->page_array = nullptr;
	return nullptr;
}

void relay_destroy_channel(struct kref *kref)
{
	struct rchan *chan = container_of(kref, struct rchan, kref);
	free_percpu(chan->buf);
	kfree(chan);
}

void relay_destroy_buf(struct rchan_buf *buf)
{
	struct rchan *chan = buf->chan;
	if (likely(buf->start)) {
		vunmap(buf->start);
		for (unsigned int i = 0; i < buf->page_count; i++)
			__free_page(buf->page_array[i]);
		relay_free_page_array(buf->page_array);
	}
	if (*per_cpu_ptr(chan->buf, buf->cpu) == buf)
		*per_cpu_ptr(chan->buf, buf->cpu) = nullptr;
	kfree(buf->padding);
	kfree(buf);
	kref_put(&chan->kref, relay_destroy_channel);
}

void relay_remove_buf(struct kref *kref)
{
	relay_destroy_buf(container_of(kref, struct rchan_buf, kref));
}

struct rchan_buf *relay_create_buf(struct rchan *chan)
{
	if (chan->n_subbufs > RELAY_MAX_SUBBUFS)
		return nullptr;
	auto *buf = static_cast<struct rchan_buf *>(kzalloc(sizeof(struct rchan_buf), GFP_KERNEL));
	if (!buf)
		return nullptr;
	buf->padding = static_cast<size_t *>(kmalloc_array(chan->n_subbufs, sizeof(size_t), GFP_KERNEL));
	if (!buf->padding)
		goto free_buf;
	buf->start = relay_alloc_buf(buf, chan->alloc_size);
	if (!buf->start)
		goto free_buf;
	buf->chan = chan;
	kref_get(&buf->chan->kref);
	return buf;

free_buf:
	kfree(buf->padding);
	kfree(buf);
	return nullptr;
}

void wakeup_readers(struct irq_work *work)
{
	struct rchan_buf *buf = container_of(work, struct rchan_buf, wakeup_work);
	wake_up_interruptible(&buf->read_wait);
}

void __relay_reset(struct rchan_buf *buf, bool init)
{
	if (init) {
		init_waitqueue_head(&buf->read_wait);
		kref_init(&buf->kref);
		init_irq_work(&buf->wakeup_work, wakeup_readers);
	} else {
		irq_work_sync(&buf->wakeup_work);
	}
	buf->subbufs_produced = 0;
	buf->subbufs_consumed = 0;
	buf->bytes_consumed = 0;
	buf->finalized = 0;
	buf->data = buf->start;
	buf->offset = 0;
	for (size_t i = 0; i < buf->chan->n_subbufs; i++)
		buf->padding[i] = 0;
	buf->chan->cb->subbuf_start(buf, buf->data, nullptr, 0);
}

void relay_set_buf_dentry(struct rchan_buf *buf, struct dentry *dentry)
{
	buf->dentry = dentry;
	d_inode(buf->dentry)->i_size = loff_t(buf->early_bytes);
}

struct dentry *relay_create_buf_file(struct rchan *chan, struct rchan_buf *buf, unsigned int cpu)
{
	char name[RELAY_NAME_MAX + 1];
	snprintf(name, sizeof(name), "%s%d", chan->base_filename, int(cpu));
	struct dentry *dentry = chan->cb->create_buf_file(name, chan->parent, S_IRUSR, buf, &chan->is_global);
	return IS_ERR(dentry) ? nullptr : dentry;
}

// The caller holds relay_channels_mutex.
struct rchan_buf *relay_open_buf(struct rchan *chan, unsigned int cpu)
{
	if (chan->is_global)
		return *per_cpu_ptr(chan->buf, 0);
	struct rchan_buf *buf = relay_create_buf(chan);
	if (!buf)
		return nullptr;
	if (chan->has_base_filename) {
		struct dentry *dentry = relay_create_buf_file(chan, buf, cpu);
		if (!dentry)
			goto free_buf;
		relay_set_buf_dentry(buf, dentry);
	} else {
		// Only to learn whether the buffer is global.
		struct dentry *dentry = chan->cb->create_buf_file(nullptr, nullptr, S_IRUSR, buf, &chan->is_global);
		if (IS_ERR_OR_NULL(dentry))
			goto free_buf;
	}
	buf->cpu = cpu;
	__relay_reset(buf, true);
	if (chan->is_global) {
		*per_cpu_ptr(chan->buf, 0) = buf;
		buf->cpu = 0;
	}
	return buf;

free_buf:
	relay_destroy_buf(buf);
	return nullptr;
}

void relay_close_buf(struct rchan_buf *buf)
{
	buf->finalized = 1;
	irq_work_sync(&buf->wakeup_work);
	buf->chan->cb->remove_buf_file(buf->dentry);
	kref_put(&buf->kref, relay_remove_buf);
}

int relay_buf_empty(const struct rchan_buf *buf)
{
	return buf->subbufs_produced == buf->subbufs_consumed;
}

// ---------------------------------------------------------------------------
// The buffer file.

int relay_file_open(struct inode *inode, struct file *filp)
{
	auto *buf = static_cast<struct rchan_buf *>(inode->i_private);
	kref_get(&buf->kref);
	filp->private_data = buf;
	return nonseekable_open(inode, filp);
}

vm_fault_t relay_buf_fault(struct vm_fault *vmf)
{
	auto *buf = static_cast<struct rchan_buf *>(vmf->vma->vm_private_data);
	if (!buf)
		return VM_FAULT_OOM;
	if (vmf->pgoff >= buf->page_count)
		return VM_FAULT_SIGBUS;
	struct page *page = buf->page_array[vmf->pgoff];
	get_page(page);
	vmf->page = page;
	return 0;
}

void relay_file_mmap_close(struct vm_area_struct *vma)
{
	auto *buf = static_cast<struct rchan_buf *>(vma->vm_private_data);
	buf->chan->cb->buf_unmapped(buf, vma->vm_file);
}

constexpr struct vm_operations_struct relay_file_mmap_ops = {
	.close = relay_file_mmap_close,
	.fault = relay_buf_fault,
};

int relay_file_mmap(struct file *filp, struct vm_area_struct *vma)
{
	auto *buf = static_cast<struct rchan_buf *>(filp->private_data);
	if (!buf)
		return -EBADF;
	if (vma->vm_end - vma->vm_start != buf->chan->alloc_size)
		return -EINVAL;
	vma->vm_ops = &relay_file_mmap_ops;
	vma->vm_flags |= VM_DONTEXPAND;
	// Uncached as the writer's view is (relay_alloc_buf).
	vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
	vma->vm_private_data = buf;
	buf->chan->cb->buf_mapped(buf, filp);
	return 0;
}

__poll_t relay_file_poll(struct file *filp, poll_table *wait)
{
	auto *buf = static_cast<struct rchan_buf *>(filp->private_data);
	if (buf->finalized)
		return EPOLLERR;
	__poll_t mask = 0;
	if (filp->f_mode & FMODE_READ) {
		poll_wait(filp, &buf->read_wait, wait);
		if (!relay_buf_empty(buf))
			mask |= EPOLLIN | EPOLLRDNORM;
	}
	return mask;
}

int relay_file_release(struct inode *, struct file *filp)
{
	auto *buf = static_cast<struct rchan_buf *>(filp->private_data);
	kref_put(&buf->kref, relay_remove_buf);
	return 0;
}

// Notes that bytes were read from read_pos on.
void relay_file_read_consume(struct rchan_buf *buf, size_t read_pos, size_t bytes_consumed)
{
	const size_t subbuf_size = buf->chan->subbuf_size;
	const size_t n_subbufs = buf->chan->n_subbufs;
	if (buf->subbufs_produced == buf->subbufs_consumed && buf->offset == buf->bytes_consumed)
		return;
	if (buf->bytes_consumed + bytes_consumed > subbuf_size) {
		relay_subbufs_consumed(buf->chan, buf->cpu, 1);
		buf->bytes_consumed = 0;
	}
	buf->bytes_consumed += bytes_consumed;
	const size_t read_subbuf = read_pos ? read_pos / subbuf_size : buf->subbufs_consumed % n_subbufs;
	if (buf->bytes_consumed + buf->padding[read_subbuf] == subbuf_size) {
		if (read_subbuf == buf->subbufs_produced % n_subbufs && buf->offset == subbuf_size)
			return;
		relay_subbufs_consumed(buf->chan, buf->cpu, 1);
		buf->bytes_consumed = 0;
	}
}

bool relay_file_read_avail(struct rchan_buf *buf)
{
	const size_t subbuf_size = buf->chan->subbuf_size;
	const size_t n_subbufs = buf->chan->n_subbufs;
	relay_file_read_consume(buf, 0, 0);
	size_t produced = buf->subbufs_produced;
	size_t consumed = buf->subbufs_consumed;
	// Writing stopped: whatever sub-buffers were finished.
	if (unlikely(buf->offset > subbuf_size))
		return produced != consumed;
	// The writer went round: the oldest readable one is after it.
	if (unlikely(produced - consumed >= n_subbufs)) {
		consumed = produced - n_subbufs + 1;
		buf->subbufs_consumed = consumed;
		buf->bytes_consumed = 0;
	}
	produced = (produced % n_subbufs) * subbuf_size + buf->offset;
	consumed = (consumed % n_subbufs) * subbuf_size + buf->bytes_consumed;
	if (consumed > produced)
		produced += n_subbufs * subbuf_size;
	if (consumed == produced)
		return buf->offset == subbuf_size && buf->subbufs_produced > buf->subbufs_consumed;
	return true;
}

// Bytes readable in the sub-buffer of read_pos from there on.
size_t relay_file_read_subbuf_avail(size_t read_pos, const struct rchan_buf *buf)
{
	const size_t subbuf_size = buf->chan->subbuf_size;
	const size_t write_subbuf =
		size_t(static_cast<const char *>(buf->data) - static_cast<const char *>(buf->start)) / subbuf_size;
	const size_t write_offset = buf->offset > subbuf_size ? subbuf_size : buf->offset;
	const size_t read_subbuf = read_pos / subbuf_size;
	const size_t read_offset = read_pos % subbuf_size;
	const size_t padding = buf->padding[read_subbuf];
	if (read_subbuf == write_subbuf)
		return read_offset + padding < write_offset ? write_offset - (read_offset + padding) : 0;
	return read_offset + padding < subbuf_size ? subbuf_size - padding - read_offset : 0;
}

size_t relay_file_read_start_pos(const struct rchan_buf *buf)
{
	const size_t subbuf_size = buf->chan->subbuf_size;
	const size_t n_subbufs = buf->chan->n_subbufs;
	const size_t consumed = buf->subbufs_consumed % n_subbufs;
	size_t read_pos = (consumed * subbuf_size + buf->bytes_consumed) % (n_subbufs * subbuf_size);
	size_t read_subbuf = read_pos / subbuf_size;
	const size_t padding_end = (read_subbuf + 1) * subbuf_size;
	const size_t padding_start = padding_end - buf->padding[read_subbuf];
	if (read_pos >= padding_start && read_pos < padding_end) {
		read_subbuf = (read_subbuf + 1) % n_subbufs;
		read_pos = read_subbuf * subbuf_size;
	}
	return read_pos;
}

size_t relay_file_read_end_pos(const struct rchan_buf *buf, size_t read_pos, size_t count)
{
	const size_t subbuf_size = buf->chan->subbuf_size;
	const size_t read_subbuf = read_pos / subbuf_size;
	size_t end_pos;
	if (read_pos % subbuf_size + count + buf->padding[read_subbuf] == subbuf_size)
		end_pos = (read_subbuf + 1) * subbuf_size;
	else
		end_pos = read_pos + count;
	return end_pos >= subbuf_size * buf->chan->n_subbufs ? 0 : end_pos;
}

ssize_t relay_file_read(struct file *filp, user_ptr<char> buffer, size_t count, loff_t *ppos)
{
	auto *buf = static_cast<struct rchan_buf *>(filp->private_data);
	size_t copied = 0;
	if (!count)
		return 0;
	struct rw_semaphore *lock = &file_inode(filp)->i_rwsem;
	down_write(lock);
	do {
		if (!relay_file_read_avail(buf))
			break;
		const size_t read_start = relay_file_read_start_pos(buf);
		size_t avail = relay_file_read_subbuf_avail(read_start, buf);
		if (!avail)
			break;
		if (avail > count)
			avail = count;
		if (copy_to_user(buffer, static_cast<const char *>(buf->start) + read_start, avail))
			break;
		buffer += avail;
		copied += avail;
		count -= avail;
		relay_file_read_consume(buf, read_start, avail);
		*ppos = loff_t(relay_file_read_end_pos(buf, read_start, avail));
	} while (count);
	up_write(lock);
	return ssize_t(copied);
}

// ---------------------------------------------------------------------------
// Splicing.  Every page handed to a pipe holds a reference on its buffer,
// so neither the buffer nor its pages go while a pipe still points at them.

void relay_consume_bytes(struct rchan_buf *rbuf, size_t bytes_consumed)
{
	rbuf->bytes_consumed += bytes_consumed;
	if (rbuf->bytes_consumed >= rbuf->chan->subbuf_size) {
		relay_subbufs_consumed(rbuf->chan, rbuf->cpu, 1);
		rbuf->bytes_consumed %= rbuf->chan->subbuf_size;
	}
}

struct rchan_buf *page_buf(const struct page *page)
{
	return reinterpret_cast<struct rchan_buf *>(page_private(page));
}

void relay_pipe_buf_release(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	struct rchan_buf *rbuf = page_buf(buf->page);
	relay_consume_bytes(rbuf, buf->private_);
	kref_put(&rbuf->kref, relay_remove_buf);
}

bool relay_pipe_buf_get(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	kref_get(&page_buf(buf->page)->kref);
	return true;
}

constexpr struct pipe_buf_operations relay_pipe_buf_ops = {
	.release = relay_pipe_buf_release,
	.get = relay_pipe_buf_get,
};

// A page the pipe did not take gives its buffer reference back.
void relay_page_release(struct splice_pipe_desc *spd, unsigned int i)
{
	kref_put(&page_buf(spd->pages[i])->kref, relay_remove_buf);
}

// Splices from the sub-buffer of *ppos up to the start of its padding.
// The result moves the file position (past the padding when the pipe
// took everything before it); *nonpad_ret is what the pipe got.
ssize_t subbuf_splice_actor(struct file *in, const loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
			    size_t *nonpad_ret)
{
	auto *rbuf = static_cast<struct rchan_buf *>(in->private_data);
	const size_t subbuf_size = rbuf->chan->subbuf_size;
	const size_t alloc_size = rbuf->chan->alloc_size;
	if (rbuf->subbufs_produced == rbuf->subbufs_consumed)
		return 0;
	const size_t read_start = size_t(u64(*ppos) % alloc_size);
	const size_t read_subbuf = read_start / subbuf_size;
	if (read_subbuf >= rbuf->chan->n_subbufs)
		return ssize_t(alloc_size - read_start); // the tail past the last sub-buffer
	const size_t padding = rbuf->padding[read_subbuf];
	const size_t nonpad_end = read_subbuf * subbuf_size + subbuf_size - padding;
	// A position inside the padding moves on to the next sub-buffer.
	if (read_start >= nonpad_end)
		return ssize_t((read_subbuf + 1) * subbuf_size - read_start);

	struct page *pages[PIPE_DEF_BUFFERS];
	struct partial_page partial[PIPE_DEF_BUFFERS];
	struct splice_pipe_desc spd = {
		.pages = pages,
		.partial = partial,
		.nr_pages = 0,
		.nr_pages_max = PIPE_DEF_BUFFERS,
		.ops = &relay_pipe_buf_ops,
		.spd_release = relay_page_release,
	};
	if (splice_grow_spd(pipe, &spd))
		return -ENOMEM;

	if (len > subbuf_size - read_start % subbuf_size)
		len = subbuf_size - read_start % subbuf_size;
	const unsigned int subbuf_pages = rbuf->page_count;
	unsigned int pidx = unsigned(read_start / PAGE_SIZE) % subbuf_pages;
	unsigned int poff = unsigned(read_start & ~PAGE_MASK);
	const unsigned int nr_pages = subbuf_pages < spd.nr_pages_max ? subbuf_pages : spd.nr_pages_max;
	size_t total_len = 0;
	while (unsigned(spd.nr_pages) < nr_pages && len) {
		const size_t cur_pos = read_start + total_len;
		size_t this_len = len < PAGE_SIZE - poff ? len : PAGE_SIZE - poff;
		size_t priv = this_len;
		const size_t this_end = cur_pos + this_len;
		const bool reaches_padding = this_end >= nonpad_end;
		if (reaches_padding) {
			this_len = nonpad_end - cur_pos;
			priv = this_len + padding;
		}
		spd.pages[spd.nr_pages] = rbuf->page_array[pidx];
		// Old lines of the pipe reader's (linear) view go; the writer's
		// are written back below.
		flush_kernel_vmap_range(static_cast<char *>(page_address(rbuf->page_array[pidx])) + poff,
					int(this_len));
		spd.partial[spd.nr_pages] = {.offset = poff, .len = unsigned(this_len), .private_ = priv};
		kref_get(&rbuf->kref);
		spd.nr_pages++;
		len -= this_len;
		total_len += this_len;
		poff = 0;
		pidx = (pidx + 1) % subbuf_pages;
		if (reaches_padding)
			break;
	}

	ssize_t ret = 0;
	if (spd.nr_pages) {
		// The pipe's reader sees the pages through their linear mapping.
		flush_kernel_vmap_range(static_cast<char *>(rbuf->start) + read_start, int(total_len));
		ret = splice_to_pipe(pipe, &spd);
		if (ret > 0) {
			*nonpad_ret = size_t(ret);
			if (size_t(ret) == total_len && read_start + size_t(ret) == nonpad_end)
				ret += ssize_t(padding);
		}
	}
	splice_shrink_spd(&spd);
	return ret;
}

ssize_t relay_file_splice_read(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
			       unsigned int flags)
{
	ssize_t ret = 0;
	size_t spliced = 0;
	while (len && !spliced) {
		size_t nonpad_ret = 0;
		ret = subbuf_splice_actor(in, ppos, pipe, len, &nonpad_ret);
		if (ret < 0)
			break;
		if (!ret) {
			if (flags & SPLICE_F_NONBLOCK)
				ret = -EAGAIN;
			break;
		}
		*ppos += ret;
		len = size_t(ret) > len ? 0 : len - size_t(ret);
		spliced += nonpad_ret;
	}
	return spliced ? ssize_t(spliced) : ret;
}

} // namespace

extern "C" {

const struct file_operations relay_file_operations = {
	.llseek = no_llseek,
	.read = relay_file_read,
	.poll = relay_file_poll,
	.mmap = relay_file_mmap,
	.open = relay_file_open,
	.release = relay_file_release,
	.splice_read = relay_file_splice_read,
};

int relay_buf_full(struct rchan_buf *buf)
{
	return buf->subbufs_produced - buf->subbufs_consumed >= buf->chan->n_subbufs;
}

size_t relay_switch_subbuf(struct rchan_buf *buf, size_t length)
{
	struct rchan *chan = buf->chan;
	const size_t subbuf_size = chan->subbuf_size;
	if (unlikely(length > subbuf_size))
		goto toobig;
	if (buf->offset != subbuf_size + 1) {
		buf->prev_padding = subbuf_size - buf->offset;
		const size_t old_subbuf = buf->subbufs_produced % chan->n_subbufs;
		buf->padding[old_subbuf] = buf->prev_padding;
		buf->subbufs_produced++;
		const size_t produced = subbuf_size - buf->padding[old_subbuf];
		if (buf->dentry)
			d_inode(buf->dentry)->i_size += loff_t(produced);
		else
			buf->early_bytes += produced;
		// Uniprocessor: the wake-up test need only follow the count.
		barrier();
		if (waitqueue_active(&buf->read_wait))
			irq_work_queue(&buf->wakeup_work);
	}
	{
		void *old = buf->data;
		const size_t new_subbuf = buf->subbufs_produced % chan->n_subbufs;
		void *next = static_cast<char *>(buf->start) + new_subbuf * subbuf_size;
		buf->offset = 0;
		if (!chan->cb->subbuf_start(buf, next, old, buf->prev_padding)) {
			buf->offset = subbuf_size + 1;
			return 0;
		}
		buf->data = next;
		buf->padding[new_subbuf] = 0;
	}
	if (unlikely(length + buf->offset > subbuf_size))
		goto toobig;
	return length;

toobig:
	chan->last_toobig = length;
	return 0;
}

void relay_subbufs_consumed(struct rchan *chan, unsigned int cpu, size_t subbufs_consumed)
{
	if (!chan || cpu >= NR_CPUS)
		return;
	struct rchan_buf *buf = *per_cpu_ptr(chan->buf, cpu);
	if (!buf || subbufs_consumed > chan->n_subbufs)
		return;
	if (subbufs_consumed > buf->subbufs_produced - buf->subbufs_consumed)
		buf->subbufs_consumed = buf->subbufs_produced;
	else
		buf->subbufs_consumed += subbufs_consumed;
}

void relay_reset(struct rchan *chan)
{
	if (!chan)
		return;
	struct rchan_buf *buf = *per_cpu_ptr(chan->buf, 0);
	if (chan->is_global && buf) {
		__relay_reset(buf, false);
		return;
	}
	ovrin::mutex_guard guard(relay_channels_mutex);
	unsigned int i;
	for_each_possible_cpu(i)
		if ((buf = *per_cpu_ptr(chan->buf, i)))
			__relay_reset(buf, false);
}

int relay_prepare_cpu(unsigned int cpu)
{
	struct rchan *chan;
	ovrin::mutex_guard guard(relay_channels_mutex);
	list_for_each_entry(chan, &relay_channels, list) {
		if (*per_cpu_ptr(chan->buf, cpu))
			continue;
		struct rchan_buf *buf = relay_open_buf(chan, cpu);
		if (!buf) {
			pr_err("relay: cpu %d buffer creation failed\n", int(cpu));
			return -ENOMEM;
		}
		*per_cpu_ptr(chan->buf, cpu) = buf;
	}
	return 0;
}

struct rchan *relay_open(const char *base_filename, struct dentry *parent, size_t subbuf_size, size_t n_subbufs,
			 const struct rchan_callbacks *cb, void *private_data)
{
	if (!subbuf_size || !n_subbufs)
		return nullptr;
	if (subbuf_size > UINT_MAX / n_subbufs)
		return nullptr;
	auto *chan = static_cast<struct rchan *>(kzalloc(sizeof(struct rchan), GFP_KERNEL));
	if (!chan)
		return nullptr;
	chan->buf = alloc_percpu(struct rchan_buf *);
	if (!chan->buf) {
		kfree(chan);
		return nullptr;
	}
	chan->version = RELAYFS_CHANNEL_VERSION;
	chan->n_subbufs = n_subbufs;
	chan->subbuf_size = subbuf_size;
	// Past the last page the size wraps to 0, which no buffer can have.
	chan->alloc_size = PAGE_ALIGN(subbuf_size * n_subbufs);
	chan->parent = parent;
	chan->private_data = private_data;
	INIT_LIST_HEAD(&chan->list);
	if (base_filename) {
		chan->has_base_filename = 1;
		strscpy(chan->base_filename, base_filename, sizeof(chan->base_filename));
	}
	setup_callbacks(chan, cb);
	kref_init(&chan->kref);

	ovrin::mutex_guard guard(relay_channels_mutex);
	unsigned int i;
	for_each_possible_cpu(i) {
		struct rchan_buf *buf = relay_open_buf(chan, i);
		if (!buf)
			goto free_bufs;
		*per_cpu_ptr(chan->buf, i) = buf;
	}
	list_add(&chan->list, &relay_channels);
	return chan;

free_bufs:
	for_each_possible_cpu(i) {
		struct rchan_buf *buf = *per_cpu_ptr(chan->buf, i);
		if (buf)
			relay_close_buf(buf);
	}
	kref_put(&chan->kref, relay_destroy_channel);
	return nullptr;
}

int relay_late_setup_files(struct rchan *chan, const char *base_filename, struct dentry *parent)
{
	if (!chan || !base_filename)
		return -EINVAL;
	ovrin::mutex_guard guard(relay_channels_mutex);
	// The name is only taken by a channel that has none yet.
	if (unlikely(chan->has_base_filename))
		return -EEXIST;
	strscpy(chan->base_filename, base_filename, sizeof(chan->base_filename));
	chan->has_base_filename = 1;
	chan->parent = parent;

	if (chan->is_global) {
		struct rchan_buf *buf = *per_cpu_ptr(chan->buf, 0);
		if (WARN_ON_ONCE(!buf))
			return -EINVAL;
		struct dentry *dentry = relay_create_buf_file(chan, buf, 0);
		if (!dentry || WARN_ON_ONCE(!chan->is_global))
			return -EINVAL;
		relay_set_buf_dentry(buf, dentry);
		return 0;
	}
	unsigned int i;
	for_each_possible_cpu(i) {
		struct rchan_buf *buf = *per_cpu_ptr(chan->buf, i);
		if (unlikely(!buf)) {
			WARN_ONCE(1, "CPU has no buffer!\n");
			return -EINVAL;
		}
		struct dentry *dentry = relay_create_buf_file(chan, buf, i);
		if (unlikely(!dentry))
			return -EINVAL;
		ovrin::irq_save_guard irqs;
		relay_set_buf_dentry(buf, dentry);
	}
	return 0;
}

void relay_close(struct rchan *chan)
{
	if (!chan)
		return;
	ovrin::mutex_guard guard(relay_channels_mutex);
	struct rchan_buf *buf = *per_cpu_ptr(chan->buf, 0);
	if (chan->is_global && buf) {
		relay_close_buf(buf);
	} else {
		unsigned int i;
		for_each_possible_cpu(i)
			if ((buf = *per_cpu_ptr(chan->buf, i)))
				relay_close_buf(buf);
	}
	if (chan->last_toobig)
		pr_warn("relay: one or more items not logged [item size (%zd) > sub-buffer size (%zd)]\n",
			int(chan->last_toobig), int(chan->subbuf_size));
	list_del(&chan->list);
	kref_put(&chan->kref, relay_destroy_channel);
}

void relay_flush(struct rchan *chan)
{
	if (!chan)
		return;
	struct rchan_buf *buf = *per_cpu_ptr(chan->buf, 0);
	if (chan->is_global && buf) {
		relay_switch_subbuf(buf, 0);
		return;
	}
	ovrin::mutex_guard guard(relay_channels_mutex);
	unsigned int i;
	for_each_possible_cpu(i)
		if ((buf = *per_cpu_ptr(chan->buf, i)))
			relay_switch_subbuf(buf, 0);
}

} // extern "C"

// The consuming readers: "trace_pipe" (text, one reader per CPU at a
// time, blocking until records arrive; spliced as pages of whole lines), "trace_pipe_raw" (whole pages of
// one CPU's buffer) and a CPU's "stats".
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/libfs.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/poll.h>
#include <uapi/ovrin/epoll.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/uaccess.h>

namespace {

// A "trace_pipe" reader: a reader without buffer iterators (every step
// peeks at the live buffer) and the mutex its reads share.
struct pipe_reader {
	struct trace_reader r;
	struct mutex mutex;
	// Something was read: an empty buffer with recording off is the end.
	bool read_some;
};

struct pipe_reader *file_pipe(struct file *filp)
{
	return static_cast<struct pipe_reader *>(filp->private_data);
}

unsigned long ns2usecs(u64 nsec)
{
	return (unsigned long)((nsec + 500) / 1000);
}

int wait_on_pipe(struct trace_reader *r, int full)
{
	return ring_buffer_wait(r->array_buffer->buffer, r->cpu_file, full);
}

// 1 when records are there, 0 for the end, else an error.
int tracing_wait_pipe(struct file *filp)
{
	struct pipe_reader *pr = file_pipe(filp);
	struct trace_iterator *iter = &pr->r.iter;
	while (trace_empty(iter)) {
		if (filp->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (!tracer_tracing_is_on(iter->tr) && pr->read_some)
			break;
		mutex_unlock(&pr->mutex);
		int ret = wait_on_pipe(&pr->r, 0);
		mutex_lock(&pr->mutex);
		if (ret)
			return ret;
	}
	return 1;
}

void consume(struct trace_reader *r)
{
	ring_buffer_consume(r->array_buffer->buffer, r->iter.cpu, nullptr, nullptr);
}

__poll_t trace_poll(struct trace_reader *r, struct file *filp, struct poll_table_struct *pt)
{
	struct trace_array *tr = r->iter.tr;
	if (tr->trace_flags & TRACE_ITER(BLOCK))
		return EPOLLIN | EPOLLRDNORM;
	return ring_buffer_poll_wait(r->array_buffer->buffer, r->cpu_file, filp, pt, tr->buffer_percent);
}

void release_cpus(struct trace_array *tr, int cpu)
{
	if (cpu == -1)
		tr->pipe_cpumask.bits[0] = 0;
	else
		cpumask_clear_cpu(unsigned(cpu), &tr->pipe_cpumask);
}

int tracing_open_pipe(struct inode *inode, struct file *filp)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	int cpu = tracing_get_cpu(inode);
	mutex_lock(&trace_types_lock);
	if (cpu == -1 ? !cpumask_empty(&tr->pipe_cpumask) : cpumask_test_cpu(unsigned(cpu), &tr->pipe_cpumask)) {
		ret = -EBUSY;
		goto fail;
	}
	if (cpu == -1)
		cpumask_setall(&tr->pipe_cpumask);
	else
		cpumask_set_cpu(unsigned(cpu), &tr->pipe_cpumask);
	{
		auto *pr = static_cast<struct pipe_reader *>(kzalloc(sizeof(struct pipe_reader), GFP_KERNEL));
		if (!pr) {
			release_cpus(tr, cpu);
			ret = -ENOMEM;
			goto fail;
		}
		struct trace_reader *r = &pr->r;
		struct trace_iterator *iter = &r->iter;
		trace_seq_init(&iter->seq);
		trace_seq_init(&iter->tmp_seq);
		mutex_init(&pr->mutex);
		iter->tr = tr;
		r->trace = tr->current_trace;
		r->array_buffer = &tr->array_buffer;
		r->cpu_file = cpu;
		r->pos = -1;
		r->idx = -1;
		cpumask_setall(&r->started);
		if (tr->trace_flags & TRACE_ITER_LATENCY_FMT)
			iter->iter_flags |= TRACE_FILE_LAT_FMT;
		if (trace_clock_in_ns(tr))
			iter->iter_flags |= TRACE_FILE_TIME_IN_NS;
		if (r->trace->pipe_open)
			r->trace->pipe_open(iter);
		filp->private_data = pr;
		nonseekable_open(inode, filp);
		tr->trace_ref++;
	}
	mutex_unlock(&trace_types_lock);
	return 0;
fail:
	mutex_unlock(&trace_types_lock);
	trace_array_put(tr);
	return ret;
}

int tracing_release_pipe(struct inode *inode, struct file *filp)
{
	struct pipe_reader *pr = file_pipe(filp);
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	mutex_lock(&trace_types_lock);
	tr->trace_ref--;
	if (pr->r.trace->pipe_close)
		pr->r.trace->pipe_close(&pr->r.iter);
	release_cpus(tr, pr->r.cpu_file);
	mutex_unlock(&trace_types_lock);
	kfree(pr->r.temp);
	kfree(pr->r.iter.fmt);
	kfree(pr);
	trace_array_put(tr);
	return 0;
}

ssize_t tracing_read_pipe(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *)
{
	struct pipe_reader *pr = file_pipe(filp);
	struct trace_reader *r = &pr->r;
	struct trace_iterator *iter = &r->iter;
	ovrin::mutex_guard lock(pr->mutex);
	ssize_t sret = trace_seq_to_user(&iter->seq, ubuf, int(cnt > 0x7fffffff ? 0x7fffffff : cnt));
	if (sret != -EBUSY)
		return sret;
	trace_seq_init(&iter->seq);
	for (;;) {
		sret = tracing_wait_pipe(filp);
		if (sret <= 0)
			return sret;
		if (trace_empty(iter))
			return 0;
		if (cnt >= PAGE_SIZE)
			cnt = PAGE_SIZE - 1;
		iter->ent = nullptr;
		iter->lost_events = 0;
		iter->ent_size = 0;
		r->started.bits[0] = 0;
		r->pos = -1;
		while (trace_find_next_entry_inc(iter)) {
			int save_len = trace_seq_used(&iter->seq);
			enum print_line_t ret = print_trace_line(iter);
			if (ret == TRACE_TYPE_PARTIAL_LINE) {
				if (save_len) {
					iter->seq.seq.len = size_t(save_len);
					iter->seq.full = 0;
					break;
				}
				// One line larger than the whole text.
				trace_seq_init(&iter->seq);
				trace_seq_puts(&iter->seq, "[LINE TOO BIG]\n");
				consume(r);
				break;
			}
			if (ret != TRACE_TYPE_NO_CONSUME)
				consume(r);
			if (size_t(trace_seq_used(&iter->seq)) >= cnt)
				break;
		}
		pr->read_some = true;
		sret = trace_seq_to_user(&iter->seq, ubuf, int(cnt));
		if (iter->seq.seq.readpos >= trace_seq_used(&iter->seq))
			trace_seq_init(&iter->seq);
		if (sret != -EBUSY)
			return sret;
	}
}

// Formats and consumes the records from iter->ent on into seq, whole
// lines only and at most rem bytes; what room is left (0 once the records
// ran out or the next line does not fit).
size_t tracing_fill_pipe_page(size_t rem, struct trace_reader *r)
{
	struct trace_iterator *iter = &r->iter;
	for (;;) {
		int save_len = trace_seq_used(&iter->seq);
		enum print_line_t ret = print_trace_line(iter);
		if (trace_seq_has_overflowed(&iter->seq) || ret == TRACE_TYPE_PARTIAL_LINE) {
			iter->seq.seq.len = size_t(save_len);
			iter->seq.full = 0;
			if (save_len)
				break;
			// One line larger than a page.
			trace_seq_puts(&iter->seq, "[LINE TOO BIG]\n");
			ret = TRACE_TYPE_HANDLED;
		}
		size_t count = size_t(trace_seq_used(&iter->seq) - save_len);
		if (rem < count) {
			rem = 0;
			iter->seq.seq.len = size_t(save_len);
			break;
		}
		if (ret != TRACE_TYPE_NO_CONSUME)
			consume(r);
		rem -= count;
		if (!trace_find_next_entry_inc(iter)) {
			rem = 0;
			iter->ent = nullptr;
			break;
		}
	}
	return rem;
}

// Text pages handed to a pipe: each a page of its own, freed when the
// pipe lets it go.
ssize_t tracing_splice_read_pipe(struct file *filp, loff_t *, struct pipe_inode_info *pipe, size_t len, unsigned int)
{
	struct pipe_reader *pr = file_pipe(filp);
	struct trace_reader *r = &pr->r;
	struct trace_iterator *iter = &r->iter;
	ovrin::mutex_guard lock(pr->mutex);
	ssize_t ret = tracing_wait_pipe(filp);
	if (ret <= 0)
		return ret;
	iter->ent = nullptr;
	iter->lost_events = 0;
	iter->ent_size = 0;
	r->started.bits[0] = 0;
	r->pos = -1;
	if (!trace_find_next_entry_inc(iter))
		return -EFAULT;
	trace_seq_init(&iter->seq);
	ssize_t total = 0;
	while (len && iter->ent && !pipe_full(pipe->head, pipe->tail, pipe->max_usage)) {
		struct page *page = alloc_page(GFP_KERNEL);
		if (!page)
			break;
		size_t rem = len < PAGE_SIZE ? len : PAGE_SIZE;
		tracing_fill_pipe_page(rem, r);
		size_t used = size_t(trace_seq_used(&iter->seq));
		if (!used) {
			__free_page(page);
			break;
		}
		memcpy(page_address(page), iter->seq.buffer, used);
		trace_seq_init(&iter->seq);
		struct pipe_buffer buf = {page, 0, unsigned(used), &default_pipe_buf_ops, 0, 0};
		ssize_t added = add_to_pipe(pipe, &buf);
		if (added < 0) {
			if (!total)
				total = added;
			break;
		}
		pr->read_some = true;
		total += ssize_t(used);
		len -= used;
	}
	return total;
}

__poll_t tracing_poll_pipe(struct file *filp, struct poll_table_struct *pt)
{
	return trace_poll(&file_pipe(filp)->r, filp, pt);
}

// --- "trace_pipe_raw" ---

struct ftrace_buffer_info {
	struct trace_reader r;
	void *spare;
	int spare_cpu;
	unsigned read;
};

constexpr unsigned READ_NONE = ~0U;

int buffers_open(struct inode *inode, struct file *filp, bool snapshot);

int tracing_buffers_open(struct inode *inode, struct file *filp)
{
	return buffers_open(inode, filp, false);
}

// "snapshot_raw": the pages of the spare buffer.
int snapshot_raw_open(struct inode *inode, struct file *filp)
{
	return buffers_open(inode, filp, true);
}

int buffers_open(struct inode *inode, struct file *filp, bool snapshot)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	auto *info = static_cast<struct ftrace_buffer_info *>(kzalloc(sizeof(struct ftrace_buffer_info), GFP_KERNEL));
	if (!info) {
		trace_array_put(tr);
		return -ENOMEM;
	}
	mutex_lock(&trace_types_lock);
	if (snapshot && tr->current_trace->use_max_tr) {
		mutex_unlock(&trace_types_lock);
		kfree(info);
		trace_array_put(tr);
		return -EBUSY;
	}
	info->r.iter.tr = tr;
	info->r.cpu_file = tracing_get_cpu(inode);
	info->r.trace = tr->current_trace;
	info->r.snapshot = snapshot;
	info->r.array_buffer = snapshot ? &tr->max_buffer : &tr->array_buffer;
	info->read = READ_NONE;
	filp->private_data = info;
	tr->trace_ref++;
	mutex_unlock(&trace_types_lock);
	nonseekable_open(inode, filp);
	return 0;
}

ssize_t tracing_buffers_read(struct file *filp, user_ptr<char> ubuf, size_t count, loff_t *ppos)
{
	auto *info = static_cast<struct ftrace_buffer_info *>(filp->private_data);
	struct trace_buffer *buffer = info->r.array_buffer->buffer;
	int cpu = info->r.cpu_file;
	if (!count)
		return 0;
	if (info->r.snapshot && info->r.iter.tr->current_trace->use_max_tr)
		return -EBUSY;
	if (!info->spare) {
		info->spare = ring_buffer_alloc_read_page(buffer, cpu);
		if (IS_ERR(info->spare)) {
			long err = PTR_ERR(info->spare);
			info->spare = nullptr;
			return err;
		}
		info->spare_cpu = cpu;
	}
	if (info->read >= PAGE_SIZE) {
		for (;;) {
			int ret = ring_buffer_read_page(buffer, &info->spare, PAGE_SIZE, cpu, 0);
			if (ret >= 0)
				break;
			if (!ring_buffer_empty_cpu(buffer, cpu))
				return 0;
			if (filp->f_flags & O_NONBLOCK)
				return -EAGAIN;
			ret = wait_on_pipe(&info->r, 0);
			if (ret)
				return ret;
		}
		info->read = 0;
	}
	size_t size = PAGE_SIZE - info->read;
	if (size > count)
		size = count;
	if (copy_to_user(ubuf, static_cast<char *>(info->spare) + info->read, size) == size)
		return -EFAULT;
	info->read += unsigned(size);
	*ppos += ssize_t(size);
	return ssize_t(size);
}

// One ring-buffer page lent to a pipe: back to the ring buffer when the
// pipe's last reference drops.  The page keeps the buffer's array, which
// may otherwise go (an instance's rmdir) once its reader is closed and
// before the pipe lets the page go.
struct buffer_ref {
	struct trace_buffer *buffer;
	struct trace_array *tr;
	void *page;
	int cpu;
	int refcount;
};

void buffer_ref_release(struct buffer_ref *ref)
{
	if (--ref->refcount)
		return;
	ring_buffer_free_read_page(ref->buffer, ref->cpu, ref->page);
	trace_array_put(ref->tr);
	kfree(ref);
}

void buffer_pipe_buf_release(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	buffer_ref_release(reinterpret_cast<struct buffer_ref *>(buf->private_));
	buf->private_ = 0;
}

bool buffer_pipe_buf_get(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	auto *ref = reinterpret_cast<struct buffer_ref *>(buf->private_);
	if (ref->refcount >= 0x40000000)
		return false;
	ref->refcount++;
	return true;
}

const struct pipe_buf_operations buffer_pipe_buf_ops = {
	.confirm = nullptr,
	.release = buffer_pipe_buf_release,
	.try_steal = nullptr,
	.get = buffer_pipe_buf_get,
};

ssize_t tracing_buffers_splice_read(struct file *file, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
				    unsigned int flags)
{
	auto *info = static_cast<struct ftrace_buffer_info *>(file->private_data);
	struct trace_buffer *buffer = info->r.array_buffer->buffer;
	int cpu = info->r.cpu_file;
	if (info->r.snapshot && info->r.iter.tr->current_trace->use_max_tr)
		return -EBUSY;
	if (*ppos & (PAGE_SIZE - 1))
		return -EINVAL;
	if (len & (PAGE_SIZE - 1)) {
		if (len < PAGE_SIZE)
			return -EINVAL;
		len &= PAGE_MASK;
	}
	for (;;) {
		ssize_t total = 0;
		int err = 0;
		while (len && !pipe_full(pipe->head, pipe->tail, pipe->max_usage) &&
		       !ring_buffer_empty_cpu(buffer, cpu)) {
			auto *ref = static_cast<struct buffer_ref *>(kzalloc(sizeof(struct buffer_ref), GFP_KERNEL));
			if (!ref) {
				err = -ENOMEM;
				break;
			}
			// One more reference on the array the reader holds already.
			struct trace_array *tr = info->r.iter.tr;
			if (trace_array_get(tr) < 0) {
				kfree(ref);
				err = -ENODEV;
				break;
			}
			ref->refcount = 1;
			ref->buffer = buffer;
			ref->tr = tr;
			ref->cpu = cpu;
			ref->page = ring_buffer_alloc_read_page(buffer, cpu);
			if (IS_ERR(ref->page)) {
				err = int(PTR_ERR(ref->page));
				trace_array_put(tr);
				kfree(ref);
				break;
			}
			// Only whole pages go out.
			if (ring_buffer_read_page(buffer, &ref->page, PAGE_SIZE, cpu, 1) < 0) {
				ring_buffer_free_read_page(buffer, cpu, ref->page);
				trace_array_put(tr);
				kfree(ref);
				break;
			}
			struct pipe_buffer buf = {virt_to_page(ref->page), 0, unsigned(PAGE_SIZE),
						  &buffer_pipe_buf_ops,	   0, reinterpret_cast<unsigned long>(ref)};
			ssize_t r = add_to_pipe(pipe, &buf);
			if (r < 0) {
				err = int(r);
				break;
			}
			total += ssize_t(PAGE_SIZE);
			*ppos += loff_t(PAGE_SIZE);
			len -= PAGE_SIZE;
		}
		if (total)
			return total;
		if (err)
			return err;
		if ((file->f_flags & O_NONBLOCK) || (flags & SPLICE_F_NONBLOCK))
			return -EAGAIN;
		int ret = wait_on_pipe(&info->r, info->r.snapshot ? 0 : info->r.iter.tr->buffer_percent);
		if (ret)
			return ret;
	}
}

int tracing_buffers_release(struct inode *inode, struct file *filp)
{
	auto *info = static_cast<struct ftrace_buffer_info *>(filp->private_data);
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	mutex_lock(&trace_types_lock);
	tr->trace_ref--;
	if (info->spare)
		ring_buffer_free_read_page(info->r.array_buffer->buffer, info->spare_cpu, info->spare);
	mutex_unlock(&trace_types_lock);
	trace_array_put(tr);
	kfree(info);
	return 0;
}

__poll_t tracing_buffers_poll(struct file *filp, struct poll_table_struct *pt)
{
	auto *info = static_cast<struct ftrace_buffer_info *>(filp->private_data);
	return trace_poll(&info->r, filp, pt);
}

// --- a CPU's "stats" ---

ssize_t tracing_stats_read(struct file *filp, user_ptr<char> ubuf, size_t count, loff_t *ppos)
{
	struct trace_array *tr = static_cast<struct trace_array *>(filp->private_data);
	struct trace_buffer *b = tr->array_buffer.buffer;
	int cpu = tracing_get_cpu(file_inode(filp));
	char *s = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!s)
		return -ENOMEM;
	size_t n = 0;
	n += scnprintf(s + n, PAGE_SIZE - n, "entries: %ld\n", long(ring_buffer_entries_cpu(b, cpu)));
	n += scnprintf(s + n, PAGE_SIZE - n, "overrun: %ld\n", long(ring_buffer_overrun_cpu(b, cpu)));
	n += scnprintf(s + n, PAGE_SIZE - n, "commit overrun: %ld\n", long(ring_buffer_commit_overrun_cpu(b, cpu)));
	n += scnprintf(s + n, PAGE_SIZE - n, "bytes: %ld\n", long(ring_buffer_bytes_cpu(b, cpu)));
	u64 oldest = ring_buffer_oldest_event_ts(b, cpu), now = ring_buffer_time_stamp(b, cpu);
	if (trace_clock_in_ns(tr)) {
		unsigned long usec = ns2usecs(oldest);
		n += scnprintf(s + n, PAGE_SIZE - n, "oldest event ts: %5llu.%06lu\n",
			       (unsigned long long)(usec / 1000000), usec % 1000000);
		usec = ns2usecs(now);
		n += scnprintf(s + n, PAGE_SIZE - n, "now ts: %5llu.%06lu\n", (unsigned long long)(usec / 1000000),
			       usec % 1000000);
	} else {
		n += scnprintf(s + n, PAGE_SIZE - n, "oldest event ts: %llu\n", (unsigned long long)oldest);
		n += scnprintf(s + n, PAGE_SIZE - n, "now ts: %llu\n", (unsigned long long)now);
	}
	n += scnprintf(s + n, PAGE_SIZE - n, "dropped events: %ld\n", long(ring_buffer_dropped_events_cpu(b, cpu)));
	n += scnprintf(s + n, PAGE_SIZE - n, "read events: %ld\n", long(ring_buffer_read_events_cpu(b, cpu)));
	ssize_t ret = simple_read_from_buffer(ubuf, count, ppos, s, n);
	kfree(s);
	return ret;
}

} // namespace

extern "C" {

const struct file_operations tracing_pipe_fops = {
	.read = tracing_read_pipe,
	.poll = tracing_poll_pipe,
	.open = tracing_open_pipe,
	.release = tracing_release_pipe,
	.splice_read = tracing_splice_read_pipe,
};

const struct file_operations tracing_buffers_fops = {
	.read = tracing_buffers_read,
	.poll = tracing_buffers_poll,
	.open = tracing_buffers_open,
	.release = tracing_buffers_release,
	.splice_read = tracing_buffers_splice_read,
};

const struct file_operations snapshot_raw_fops = {
	.read = tracing_buffers_read,
	.open = snapshot_raw_open,
	.release = tracing_buffers_release,
	.splice_read = tracing_buffers_splice_read,
};

const struct file_operations tracing_stats_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_stats_read,
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

} // extern "C"

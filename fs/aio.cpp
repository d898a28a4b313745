// Asynchronous I/O: a context is a ring of completion records mapped into
// the process (its identifier is the ring's user address), requests are
// reads, writes, syncs and polls that complete into it, and io_getevents
// takes the records.  The ring's pages live in the page cache of a file
// of the small "aio" file system, so that the mapping is an ordinary
// shared file mapping; the kernel writes them through its own alias and
// cleans that alias after every write (and before it reads what the
// program wrote), as the virtually indexed cache needs.  The requests of
// each kind live in aio_submit.cpp.
//
// Slots: a context accepts at most nr_events - 1 outstanding requests; a
// slot comes back only once the program has moved head past the event.
#include <ovrin/aio.h>
#include <ovrin/ioprio.h>
#include <ovrin/completion.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/eventfd.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/highmem.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/libfs.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/mount.h>
#include <ovrin/pagemap.h>
#include <ovrin/percpu-refcount.h>
#include <ovrin/panic.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/sysctl.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/truncate.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>
#include <uapi/ovrin/aio_abi.h>

#include <asm/cacheflush.h>

#include "aio_internal.h"

namespace {

constinit unsigned long aio_nr = 0;
constinit unsigned long aio_max_nr = 0x10000;
constinit DEFINE_SPINLOCK(aio_nr_lock);
constinit struct vfsmount *aio_mnt = nullptr;
constinit struct kmem_cache *kiocb_cachep = nullptr;
constinit struct kmem_cache *kioctx_cachep = nullptr;

// ---- the ring's file ----

int aio_ring_mremap(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	struct mm_struct *mm = vma->vm_mm;
	int res = -EINVAL;
	ovrin::spin_lock_guard lock(mm->ioctx_lock);
	rcu_read_lock();
	auto *table = static_cast<struct kioctx_table *>(READ_ONCE(mm->ioctx_table));
	for (unsigned int i = 0; table && i < table->nr; i++) {
		struct kioctx *ctx = READ_ONCE(table->table[i]);
		if (ctx && ctx->aio_ring_file == file) {
			// The identifier moves with the mapping.
			if (!atomic_read(&ctx->dead)) {
				ctx->user_id = ctx->mmap_base = vma->vm_start;
				res = 0;
			}
			break;
		}
	}
	rcu_read_unlock();
	return res;
}

constinit const struct vm_operations_struct aio_ring_vm_ops = {
	.mremap = aio_ring_mremap,
	.fault = filemap_fault,
	.map_pages = filemap_map_pages,
	.page_mkwrite = filemap_page_mkwrite,
};

int aio_ring_mmap(struct file *, struct vm_area_struct *vma)
{
	vma->vm_flags |= VM_DONTEXPAND;
	vma->vm_ops = &aio_ring_vm_ops;
	return 0;
}

constinit const struct file_operations aio_ring_fops = {
	.mmap = aio_ring_mmap,
};

constinit const struct address_space_operations aio_ctx_aops = {
	.set_page_dirty = __set_page_dirty_no_writeback,
};

int aio_init_fs_context(struct fs_context *fc)
{
	if (!init_pseudo(fc, AIO_RING_MAGIC))
		return -ENOMEM;
	fc->s_iflags |= SBI_NOEXEC;
	return 0;
}

constinit struct file_system_type aio_fs = {
	.name = "aio",
	.init_fs_context = aio_init_fs_context,
	.kill_sb = kill_anon_super,
};

struct file *aio_private_file(struct kioctx *ctx, loff_t nr_pages)
{
	struct inode *inode = alloc_anon_inode(aio_mnt->mnt_sb);
	if (IS_ERR(inode))
		return reinterpret_cast<struct file *>(inode);
	inode->i_mapping->a_ops = &aio_ctx_aops;
	inode->i_mapping->private_data = ctx;
	inode->i_size = PAGE_SIZE * nr_pages;
	struct file *file = alloc_file_pseudo(inode, aio_mnt, "[aio]", O_RDWR, &aio_ring_fops);
	if (IS_ERR(file))
		iput(inode);
	return file;
}

void put_aio_ring_file(struct kioctx *ctx)
{
	struct file *aio_ring_file = ctx->aio_ring_file;
	if (!aio_ring_file)
		return;
	truncate_setsize(file_inode(aio_ring_file), 0);
	{
		ovrin::spin_lock_guard lock(file_inode(aio_ring_file)->i_mapping->private_lock);
		file_inode(aio_ring_file)->i_mapping->private_data = nullptr;
	}
	ctx->aio_ring_file = nullptr;
	fput(aio_ring_file);
}

void aio_free_ring(struct kioctx *ctx)
{
	// The page cache holds its own references; ours go first.
	put_aio_ring_file(ctx);
	for (long i = 0; i < ctx->nr_pages; i++) {
		struct page *page = ctx->ring_pages[i];
		if (!page)
			continue;
		pr_debug("%s: pid(%d) [%ld] page->count=%d\n", __func__, current->pid, i, page_count(page));
		put_page(page);
	}
	if (ctx->ring_pages && ctx->ring_pages != ctx->internal_pages)
		kfree(ctx->ring_pages);
	ctx->ring_pages = nullptr;
	ctx->nr_pages = 0;
}

struct aio_ring *map_header(struct kioctx *ctx)
{
	return static_cast<struct aio_ring *>(kmap_atomic(ctx->ring_pages[0]));
}

void unmap_header(struct kioctx *ctx, struct aio_ring *ring, bool written)
{
	kunmap_atomic(ring);
	if (written)
		flush_dcache_page(ctx->ring_pages[0]);
}

// The program's head, as it last wrote it.
unsigned int read_user_head(struct kioctx *ctx)
{
	// Its alias may hold a newer line than ours.
	flush_dcache_page(ctx->ring_pages[0]);
	struct aio_ring *ring = map_header(ctx);
	unsigned int head = READ_ONCE(ring->head);
	unmap_header(ctx, ring, false);
	return head;
}

int aio_setup_ring(struct kioctx *ctx, unsigned int nr_events)
{
	unsigned int size = sizeof(struct aio_ring) + sizeof(struct io_event) * (nr_events + 2);
	long nr_pages = long((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (nr_pages < 0)
		return -EINVAL;
	struct file *file = aio_private_file(ctx, nr_pages);
	if (IS_ERR(file)) {
		ctx->aio_ring_file = nullptr;
		return -ENOMEM;
	}
	ctx->aio_ring_file = file;
	nr_events = unsigned((PAGE_SIZE * nr_pages - sizeof(struct aio_ring)) / sizeof(struct io_event));
	ctx->ring_pages = ctx->internal_pages;
	if (nr_pages > long(AIO_RING_PAGES)) {
		ctx->ring_pages =
			static_cast<struct page **>(kcalloc(size_t(nr_pages), sizeof(struct page *), GFP_KERNEL));
		if (!ctx->ring_pages) {
			put_aio_ring_file(ctx);
			return -ENOMEM;
		}
	}
	for (long i = 0; i < nr_pages; i++) {
		struct page *page = find_or_create_page(file->f_mapping, (unsigned long)(i), GFP_HIGHUSER | __GFP_ZERO);
		if (!page)
			break;
		pr_debug("%s: pid(%d) page[%ld]->count=%d\n", __func__, current->pid, i, page_count(page));
		SetPageUptodate(page);
		unlock_page(page);
		ctx->ring_pages[i] = page;
	}
	ctx->nr_pages = nr_pages;
	for (long i = 0; i < nr_pages; i++) {
		if (!ctx->ring_pages[i]) {
			aio_free_ring(ctx);
			return -ENOMEM;
		}
	}

	ctx->mmap_size = size_t(nr_pages) * PAGE_SIZE;
	pr_debug("%s: attempting mmap of %lu bytes\n", __func__, (unsigned long)ctx->mmap_size);
	struct mm_struct *mm = current->mm;
	if (mmap_write_lock_killable(mm)) {
		ctx->mmap_size = 0;
		aio_free_ring(ctx);
		return -EINTR;
	}
	unsigned long populate;
	ctx->mmap_base = do_mmap(ctx->aio_ring_file, 0, ctx->mmap_size, PROTECT_READ | PROTECT_WRITE, MMAP_SHARED, 0,
				 &populate, nullptr);
	mmap_write_unlock(mm);
	if (IS_ERR_VALUE(ctx->mmap_base)) {
		ctx->mmap_size = 0;
		aio_free_ring(ctx);
		return -ENOMEM;
	}
	pr_debug("%s: mmap address: 0x%08lx\n", __func__, ctx->mmap_base);
	ctx->user_id = ctx->mmap_base;
	ctx->nr_events = nr_events;

	struct aio_ring *ring = map_header(ctx);
	ring->nr = nr_events;
	ring->id = ~0U;
	ring->head = ring->tail = 0;
	ring->magic = AIO_RING_MAGIC;
	ring->compat_features = AIO_RING_COMPAT_FEATURES;
	ring->incompat_features = AIO_RING_INCOMPAT_FEATURES;
	ring->header_length = sizeof(struct aio_ring);
	unmap_header(ctx, ring, true);
	return 0;
}

// ---- slots ----

} // namespace

void put_reqs_available(struct kioctx *ctx, unsigned int nr)
{
	ovrin::irq_save_guard irq;
	ctx->reqs_cached += nr;
	while (ctx->reqs_cached >= ctx->req_batch * 2) {
		ctx->reqs_cached -= ctx->req_batch;
		atomic_add(int(ctx->req_batch), &ctx->reqs_available);
	}
}

namespace {

bool __get_reqs_available(struct kioctx *ctx)
{
	ovrin::irq_save_guard irq;
	if (!ctx->reqs_cached) {
		int avail = atomic_read(&ctx->reqs_available);
		if (avail < int(ctx->req_batch))
			return false;
		atomic_sub(int(ctx->req_batch), &ctx->reqs_available);
		ctx->reqs_cached += ctx->req_batch;
	}
	ctx->reqs_cached--;
	return true;
}

// Gives back the slots of events the program has consumed (completion
// lock held).  Whatever head holds, it is reduced first.
void refill_reqs_available(struct kioctx *ctx, unsigned int head, unsigned int tail)
{
	head %= ctx->nr_events;
	unsigned int events_in_ring = head <= tail ? tail - head : ctx->nr_events - (head - tail);
	if (ctx->completed_events > events_in_ring) {
		unsigned int refill = ctx->completed_events - events_in_ring;
		ctx->completed_events -= refill;
		put_reqs_available(ctx, refill);
	}
}

void user_refill_reqs_available(struct kioctx *ctx)
{
	ovrin::spin_lock_irqsave_guard lock(ctx->completion_lock);
	if (ctx->completed_events)
		refill_reqs_available(ctx, read_user_head(ctx), ctx->tail);
}

bool get_reqs_available(struct kioctx *ctx)
{
	if (__get_reqs_available(ctx))
		return true;
	user_refill_reqs_available(ctx);
	return __get_reqs_available(ctx);
}

// ---- the context's life ----

void free_ioctx(struct work_struct *work)
{
	struct kioctx *ctx = container_of(to_rcu_work(work), struct kioctx, free_rwork);
	pr_debug("%s: freeing %p\n", __func__, ctx);
	aio_free_ring(ctx);
	percpu_ref_exit(&ctx->reqs);
	percpu_ref_exit(&ctx->users);
	kmem_cache_free(kioctx_cachep, ctx);
}

void free_ioctx_reqs(struct percpu_ref *ref)
{
	struct kioctx *ctx = container_of(ref, struct kioctx, reqs);
	// io_destroy waits for this.
	if (ctx->rq_wait && atomic_dec_and_test(&ctx->rq_wait->count))
		complete(&ctx->rq_wait->comp);
	INIT_RCU_WORK(&ctx->free_rwork, free_ioctx);
	queue_rcu_work(system_wq, &ctx->free_rwork);
}

// The last user is gone: what is outstanding is cancelled.
void free_ioctx_users(struct percpu_ref *ref)
{
	struct kioctx *ctx = container_of(ref, struct kioctx, users);
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->ctx_lock);
		while (!list_empty(&ctx->active_reqs)) {
			struct aio_kiocb *req = list_first_entry(&ctx->active_reqs, struct aio_kiocb, ki_list);
			req->ki_cancel(&req->rw);
			list_del_init(&req->ki_list);
		}
	}
	percpu_ref_kill(&ctx->reqs);
	percpu_ref_put(&ctx->reqs);
}

int ioctx_add_table(struct kioctx *ctx, struct mm_struct *mm)
{
	for (;;) {
		unsigned int old_nr;
		{
			ovrin::spin_lock_guard lock(mm->ioctx_lock);
			auto *table = static_cast<struct kioctx_table *>(mm->ioctx_table);
			old_nr = table ? table->nr : 0;
			for (unsigned int i = 0; i < old_nr; i++) {
				if (table->table[i])
					continue;
				ctx->id = i;
				barrier();
				WRITE_ONCE(table->table[i], ctx);
				// The ring's header learns its slot.
				struct aio_ring *ring = map_header(ctx);
				ring->id = ctx->id;
				unmap_header(ctx, ring, true);
				return 0;
			}
		}
		unsigned int new_nr = old_nr ? old_nr * 4 : 4;
		auto *table = static_cast<struct kioctx_table *>(
			kzalloc(sizeof(struct kioctx_table) + sizeof(struct kioctx *) * new_nr, GFP_KERNEL));
		if (!table)
			return -ENOMEM;
		table->nr = new_nr;
		ovrin::spin_lock_guard lock(mm->ioctx_lock);
		auto *old = static_cast<struct kioctx_table *>(mm->ioctx_table);
		if (!old) {
			barrier();
			WRITE_ONCE(mm->ioctx_table, table);
		} else if (table->nr > old->nr) {
			memcpy(table->table, old->table, old->nr * sizeof(struct kioctx *));
			barrier();
			WRITE_ONCE(mm->ioctx_table, table);
			kfree_rcu(old, rcu);
		} else {
			kfree(table);
		}
	}
}

void aio_nr_sub(unsigned int nr)
{
	ovrin::spin_lock_guard lock(aio_nr_lock);
	if (WARN_ON(aio_nr - nr > aio_nr))
		aio_nr = 0;
	else
		aio_nr -= nr;
}

struct kioctx *ioctx_alloc(unsigned int nr_events)
{
	struct mm_struct *mm = current->mm;
	unsigned int max_reqs = nr_events;
	// Room for the slots cached per CPU (one here).
	nr_events = (nr_events > 4 ? nr_events : 4) * 2;
	if (nr_events > 0x10000000U / sizeof(struct io_event)) {
		pr_debug("%s: ENOMEM: nr_events too high\n", __func__);
		return static_cast<struct kioctx *>(ERR_PTR(-EINVAL));
	}
	if (!nr_events || (unsigned long)max_reqs > aio_max_nr)
		return static_cast<struct kioctx *>(ERR_PTR(-EAGAIN));

	struct kioctx *ctx = static_cast<struct kioctx *>(kmem_cache_zalloc(kioctx_cachep, GFP_KERNEL));
	if (!ctx)
		return static_cast<struct kioctx *>(ERR_PTR(-ENOMEM));
	ctx->max_reqs = max_reqs;
	spin_lock_init(&ctx->ctx_lock);
	spin_lock_init(&ctx->completion_lock);
	mutex_init(&ctx->ring_lock);
	// Held until setup is done: a migration of the ring waits.
	mutex_lock(&ctx->ring_lock);
	init_waitqueue_head(&ctx->wait);
	INIT_LIST_HEAD(&ctx->active_reqs);
	int err = -ENOMEM;
	if (percpu_ref_init(&ctx->users, free_ioctx_users, 0, GFP_KERNEL))
		goto err;
	if (percpu_ref_init(&ctx->reqs, free_ioctx_reqs, 0, GFP_KERNEL))
		goto err;
	err = aio_setup_ring(ctx, nr_events);
	if (err < 0)
		goto err;
	atomic_set(&ctx->reqs_available, int(ctx->nr_events - 1));
	ctx->req_batch = (ctx->nr_events - 1) / 4;
	if (ctx->req_batch < 1)
		ctx->req_batch = 1;
	{
		ovrin::spin_lock_guard lock(aio_nr_lock);
		if (aio_nr + ctx->max_reqs > aio_max_nr || aio_nr + ctx->max_reqs < aio_nr) {
			err = -EAGAIN;
			goto err_ctx;
		}
		aio_nr += ctx->max_reqs;
	}
	percpu_ref_get(&ctx->users); // io_setup's, dropped by it
	percpu_ref_get(&ctx->reqs);  // dropped when the users go
	err = ioctx_add_table(ctx, mm);
	if (err)
		goto err_cleanup;
	mutex_unlock(&ctx->ring_lock);
	pr_debug("%s: allocated ioctx %p[%ld]: mm=%p mask=0x%x\n", __func__, ctx, ctx->user_id, mm, ctx->nr_events);
	return ctx;

err_cleanup:
	aio_nr_sub(ctx->max_reqs);
err_ctx:
	atomic_set(&ctx->dead, 1);
	if (ctx->mmap_size)
		vm_munmap(ctx->mmap_base, ctx->mmap_size);
	aio_free_ring(ctx);
err:
	mutex_unlock(&ctx->ring_lock);
	percpu_ref_exit(&ctx->reqs);
	percpu_ref_exit(&ctx->users);
	kmem_cache_free(kioctx_cachep, ctx);
	pr_debug("%s: error allocating ioctx %d\n", __func__, err);
	return static_cast<struct kioctx *>(ERR_PTR(err));
}

int kill_ioctx(struct mm_struct *mm, struct kioctx *ctx, struct ctx_rq_wait *wait)
{
	{
		ovrin::spin_lock_guard lock(mm->ioctx_lock);
		if (atomic_xchg(&ctx->dead, 1))
			return -EINVAL;
		auto *table = static_cast<struct kioctx_table *>(mm->ioctx_table);
		WARN_ON(ctx != table->table[ctx->id]);
		WRITE_ONCE(table->table[ctx->id], nullptr);
	}
	wake_up_all(&ctx->wait);
	aio_nr_sub(ctx->max_reqs);
	if (ctx->mmap_size)
		vm_munmap(ctx->mmap_base, ctx->mmap_size);
	ctx->rq_wait = wait;
	percpu_ref_kill(&ctx->users);
	return 0;
}

struct kioctx *lookup_ioctx(unsigned long ctx_id)
{
	unsigned int id;
	if (get_user(id, user_ptr<unsigned int>(ctx_id)))
		return nullptr;
	struct mm_struct *mm = current->mm;
	struct kioctx *ret = nullptr;
	rcu_read_lock();
	auto *table = static_cast<struct kioctx_table *>(READ_ONCE(mm->ioctx_table));
	if (table && id < table->nr) {
		struct kioctx *ctx = READ_ONCE(table->table[id]);
		if (ctx && ctx->user_id == ctx_id && percpu_ref_tryget_live(&ctx->users))
			ret = ctx;
	}
	rcu_read_unlock();
	return ret;
}

// ---- completions ----

void aio_complete(struct aio_kiocb *iocb)
{
	struct kioctx *ctx = iocb->ki_ctx;
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->completion_lock);
		unsigned int tail = ctx->tail;
		unsigned int pos = tail + AIO_EVENTS_OFFSET;
		if (++tail >= ctx->nr_events)
			tail = 0;
		struct page *page = ctx->ring_pages[pos / AIO_EVENTS_PER_PAGE];
		auto *ev_page = static_cast<struct io_event *>(kmap_atomic(page));
		ev_page[pos % AIO_EVENTS_PER_PAGE] = iocb->ki_res;
		kunmap_atomic(ev_page);
		flush_dcache_page(page);
		pr_debug("%s: %p[%u]: %p: %p %llx %llx %llx\n", __func__, ctx, tail, iocb,
			 reinterpret_cast<void *>(uintptr_t(iocb->ki_res.obj)), (unsigned long long)iocb->ki_res.data,
			 (unsigned long long)iocb->ki_res.res, (unsigned long long)iocb->ki_res.res2);
		// The event is there before the tail says so.
		barrier();
		ctx->tail = tail;
		flush_dcache_page(ctx->ring_pages[0]);
		struct aio_ring *ring = map_header(ctx);
		unsigned int head = ring->head;
		ring->tail = tail;
		unmap_header(ctx, ring, true);
		pr_debug("%s: added to ring %p at [%u]\n", __func__, iocb, tail);
		ctx->completed_events++;
		if (ctx->completed_events > 1)
			refill_reqs_available(ctx, head, tail);
	}
	if (iocb->ki_eventfd)
		eventfd_signal(iocb->ki_eventfd, 1);
	barrier();
	if (waitqueue_active(&ctx->wait))
		wake_up(&ctx->wait);
}

} // namespace

void iocb_destroy(struct aio_kiocb *iocb)
{
	if (iocb->ki_eventfd)
		eventfd_ctx_put(iocb->ki_eventfd);
	if (iocb->ki_filp)
		fput(iocb->ki_filp);
	percpu_ref_put(&iocb->ki_ctx->reqs);
	kmem_cache_free(kiocb_cachep, iocb);
}

// Each request publishes exactly one event, when both the submitter's
// and the completion's references are gone.
void iocb_put(struct aio_kiocb *iocb)
{
	if (refcount_dec_and_test(&iocb->ki_refcnt)) {
		aio_complete(iocb);
		iocb_destroy(iocb);
	}
}

namespace {

// ---- reading events ----

long aio_read_events_ring(struct kioctx *ctx, user_ptr<struct io_event> event, long nr)
{
	mutex_lock(&ctx->ring_lock);
	struct aio_ring *ring;
	unsigned int head, tail;
	flush_dcache_page(ctx->ring_pages[0]);
	ring = map_header(ctx);
	head = ring->head;
	tail = ring->tail;
	unmap_header(ctx, ring, false);
	pr_debug("%s: h%u t%u m%u\n", __func__, head, tail, ctx->nr_events);
	long ret = 0;
	if (head == tail)
		goto out;
	head %= ctx->nr_events;
	tail %= ctx->nr_events;
	while (ret < nr) {
		if (head == tail)
			break;
		long avail = long(head <= tail ? tail : ctx->nr_events) - long(head);
		unsigned int pos = head + AIO_EVENTS_OFFSET;
		struct page *page = ctx->ring_pages[pos / AIO_EVENTS_PER_PAGE];
		pos %= AIO_EVENTS_PER_PAGE;
		if (avail > nr - ret)
			avail = nr - ret;
		if (avail > long(AIO_EVENTS_PER_PAGE - pos))
			avail = long(AIO_EVENTS_PER_PAGE - pos);
		void *ev = kmap(page);
		unsigned long copy_ret = copy_to_user(event + ret, static_cast<struct io_event *>(ev) + pos,
						      sizeof(struct io_event) * size_t(avail));
		kunmap(page);
		if (unlikely(copy_ret)) {
			ret = -EFAULT;
			goto out;
		}
		ret += avail;
		head = unsigned((head + unsigned(avail)) % ctx->nr_events);
	}
	ring = map_header(ctx);
	ring->head = head;
	unmap_header(ctx, ring, true);
	pr_debug("%s: %li  h%u t%u\n", __func__, ret, head, tail);
out:
	mutex_unlock(&ctx->ring_lock);
	return ret;
}

bool aio_read_events(struct kioctx *ctx, long min_nr, long nr, user_ptr<struct io_event> event, long *i)
{
	long ret = aio_read_events_ring(ctx, event + *i, nr - *i);
	if (ret > 0)
		*i += ret;
	if (unlikely(atomic_read(&ctx->dead)))
		ret = -EINVAL;
	if (!*i)
		*i = ret;
	return ret < 0 || *i >= min_nr;
}

long read_events(struct kioctx *ctx, long min_nr, long nr, user_ptr<struct io_event> event, ktime_t until)
{
	long ret = 0;
	if (until == 0) {
		aio_read_events(ctx, min_nr, nr, event, &ret);
		return ret;
	}
	if (aio_read_events(ctx, min_nr, nr, event, &ret))
		return ret;
	ktime_t expires = ktime_add_safe(ktime_get(), until);
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&ctx->wait, &wait, TASK_INTERRUPTIBLE);
		if (aio_read_events(ctx, min_nr, nr, event, &ret))
			break;
		if (signal_pending(current))
			break;
		if (until == KTIME_MAX) {
			schedule();
		} else if (!schedule_hrtimeout_range(&expires, current->timer_slack_ns, HRTIMER_MODE_ABS)) {
			break;
		}
	}
	finish_wait(&ctx->wait, &wait);
	return ret;
}

long do_io_getevents(unsigned long ctx_id, long min_nr, long nr, user_ptr<struct io_event> events,
		     const struct timespec64 *ts)
{
	ktime_t until = ts ? timespec64_to_ktime(*ts) : KTIME_MAX;
	struct kioctx *ioctx = lookup_ioctx(ctx_id);
	long ret = -EINVAL;
	if (likely(ioctx)) {
		if (likely(min_nr <= nr && min_nr >= 0))
			ret = read_events(ioctx, min_nr, nr, events, until);
		percpu_ref_put(&ioctx->users);
	}
	return ret;
}

// ---- requests ----

} // namespace

struct aio_kiocb *aio_get_req(struct kioctx *ctx)
{
	struct aio_kiocb *req = static_cast<struct aio_kiocb *>(kmem_cache_alloc(kiocb_cachep, GFP_KERNEL));
	if (unlikely(!req))
		return nullptr;
	if (unlikely(!get_reqs_available(ctx))) {
		kmem_cache_free(kiocb_cachep, req);
		return nullptr;
	}
	percpu_ref_get(&ctx->reqs);
	req->ki_ctx = ctx;
	req->ki_cancel = nullptr;
	INIT_LIST_HEAD(&req->ki_list);
	refcount_set(&req->ki_refcnt, 2);
	req->ki_eventfd = nullptr;
	req->ki_filp = nullptr;
	return req;
}

namespace {

constinit struct ctl_table aio_sysctls[] = {
	{.procname = "aio-nr",
	 .data = &aio_nr,
	 .maxlen = sizeof(aio_nr),
	 .mode = 0444,
	 .proc_handler = proc_doulongvec_minmax},
	{.procname = "aio-max-nr",
	 .data = &aio_max_nr,
	 .maxlen = sizeof(aio_max_nr),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{},
};

int __init aio_setup(void)
{
	aio_mnt = kern_mount(&aio_fs);
	if (IS_ERR(aio_mnt))
		panic("Failed to create aio fs mount.");
	kiocb_cachep =
		kmem_cache_create("aio_kiocb", sizeof(struct aio_kiocb), 8, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	kioctx_cachep = kmem_cache_create("kioctx", sizeof(struct kioctx), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	register_sysctl("fs", aio_sysctls);
	return 0;
}

template <class Timespec, class Get>
long pgetevents(unsigned long ctx_id, long min_nr, long nr, user_ptr<struct io_event> events,
		user_ptr<Timespec> timeout, user_ptr<const struct __aio_sigset> usig, Get get)
{
	struct __aio_sigset ksig = {nullptr, 0};
	struct timespec64 ts;
	if (timeout && unlikely(get(&ts, timeout)))
		return -EFAULT;
	if (usig && copy_from_user(&ksig, usig, sizeof(ksig)))
		return -EFAULT;
	long ret = set_user_sigmask(user_ptr<const sigset_t>(reinterpret_cast<unsigned long>(ksig.sigmask)),
				    ksig.sigsetsize);
	if (ret)
		return ret;
	ret = do_io_getevents(ctx_id, min_nr, nr, events, timeout ? &ts : nullptr);
	bool interrupted = signal_pending(current);
	restore_saved_sigmask_unless(interrupted);
	if (interrupted && !ret)
		ret = -ERESTARTNOHAND;
	return ret;
}

} // namespace

fs_initcall(aio_setup);

extern "C" {

void kiocb_set_cancel_fn(struct kiocb *iocb, int (*cancel)(struct kiocb *))
{
	if (!(iocb->ki_flags & IOCB_AIO_RW))
		return;
	struct aio_kiocb *req = container_of(iocb, struct aio_kiocb, rw);
	if (WARN_ON_ONCE(!list_empty(&req->ki_list)))
		return;
	struct kioctx *ctx = req->ki_ctx;
	ovrin::spin_lock_irqsave_guard lock(ctx->ctx_lock);
	list_add_tail(&req->ki_list, &ctx->active_reqs);
	req->ki_cancel = cancel;
}

void exit_aio(struct mm_struct *mm)
{
	auto *table = static_cast<struct kioctx_table *>(READ_ONCE(mm->ioctx_table));
	if (!table)
		return;
	struct ctx_rq_wait wait;
	atomic_set(&wait.count, int(table->nr));
	init_completion(&wait.comp);
	int skipped = 0;
	for (unsigned int i = 0; i < table->nr; i++) {
		struct kioctx *ctx = READ_ONCE(table->table[i]);
		if (!ctx) {
			skipped++;
			continue;
		}
		// The mapping goes with the address space.
		ctx->mmap_size = 0;
		kill_ioctx(mm, ctx, &wait);
	}
	if (!atomic_sub_and_test(skipped, &wait.count))
		wait_for_completion(&wait.comp);
	WRITE_ONCE(mm->ioctx_table, nullptr);
	kfree(table);
}

long sys_io_setup(unsigned int nr_events, user_ptr<unsigned long> ctxp)
{
	unsigned long ctx;
	long ret = get_user(ctx, ctxp);
	if (unlikely(ret))
		return ret;
	if (unlikely(ctx || nr_events == 0)) {
		pr_debug("%s: EINVAL: ctx %lu nr_events %u\n", __func__, ctx, nr_events);
		return -EINVAL;
	}
	struct kioctx *ioctx = ioctx_alloc(nr_events);
	if (IS_ERR(ioctx))
		return PTR_ERR(ioctx);
	ret = put_user(ioctx->user_id, ctxp);
	if (ret)
		kill_ioctx(current->mm, ioctx, nullptr);
	percpu_ref_put(&ioctx->users);
	return ret;
}

long sys_io_destroy(unsigned long ctx)
{
	struct kioctx *ioctx = lookup_ioctx(ctx);
	if (likely(ioctx)) {
		struct ctx_rq_wait wait;
		init_completion(&wait.comp);
		atomic_set(&wait.count, 1);
		int ret = kill_ioctx(current->mm, ioctx, &wait);
		percpu_ref_put(&ioctx->users);
		// Once it returns, nothing of the context runs.
		if (!ret)
			wait_for_completion(&wait.comp);
		return ret;
	}
	pr_debug("%s: EINVAL: invalid context id\n", __func__);
	return -EINVAL;
}

long sys_io_submit(unsigned long ctx_id, long nr, user_ptr<user_ptr<struct iocb>> iocbpp)
{
	if (unlikely(nr < 0))
		return -EINVAL;
	struct kioctx *ctx = lookup_ioctx(ctx_id);
	if (unlikely(!ctx))
		return -EINVAL;
	if (nr > long(ctx->nr_events))
		nr = long(ctx->nr_events);
	long i = 0;
	int ret = 0;
	for (; i < nr; i++) {
		unsigned long user_iocb;
		if (unlikely(get_user(user_iocb, user_ptr<unsigned long>(iocbpp.addr() + sizeof(unsigned long) * i)))) {
			ret = -EFAULT;
			break;
		}
		ret = io_submit_one(ctx, user_ptr<struct iocb>(user_iocb));
		if (ret)
			break;
	}
	percpu_ref_put(&ctx->users);
	return i ? i : ret;
}

long sys_io_cancel(unsigned long ctx_id, user_ptr<struct iocb> iocb, user_ptr<struct io_event>)
{
	u32 key;
	if (unlikely(get_user(key, user_ptr<u32>(iocb.addr() + offsetof(struct iocb, aio_key)))))
		return -EFAULT;
	if (unlikely(key))
		return -EINVAL;
	struct kioctx *ctx = lookup_ioctx(ctx_id);
	if (unlikely(!ctx))
		return -EINVAL;
	long ret = -EINVAL;
	u64 obj = u64(iocb.addr());
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->ctx_lock);
		struct aio_kiocb *kiocb;
		list_for_each_entry(kiocb, &ctx->active_reqs, ki_list) {
			if (kiocb->ki_res.obj == obj) {
				ret = kiocb->ki_cancel(&kiocb->rw);
				list_del_init(&kiocb->ki_list);
				break;
			}
		}
	}
	// The event still arrives through the ring.
	if (!ret)
		ret = -EINPROGRESS;
	percpu_ref_put(&ctx->users);
	return ret;
}

long sys_io_getevents_time32(unsigned long ctx_id, long min_nr, long nr, user_ptr<struct io_event> events,
			     user_ptr<struct old_timespec32> timeout)
{
	struct timespec64 t;
	if (timeout && get_old_timespec32(&t, timeout))
		return -EFAULT;
	long ret = do_io_getevents(ctx_id, min_nr, nr, events, timeout ? &t : nullptr);
	if (!ret && signal_pending(current))
		ret = -EINTR;
	return ret;
}

long sys_io_pgetevents(unsigned long ctx_id, long min_nr, long nr, user_ptr<struct io_event> events,
		       user_ptr<struct __kernel_timespec> timeout, user_ptr<const struct __aio_sigset> usig)
{
	return pgetevents(ctx_id, min_nr, nr, events, user_ptr<const struct __kernel_timespec>(timeout), usig,
			  get_timespec64);
}

long sys_io_pgetevents_time32(unsigned long ctx_id, long min_nr, long nr, user_ptr<struct io_event> events,
			      user_ptr<struct old_timespec32> timeout, user_ptr<const struct __aio_sigset> usig)
{
	return pgetevents(ctx_id, min_nr, nr, events, user_ptr<const struct old_timespec32>(timeout), usig,
			  get_old_timespec32);
}

} // extern "C"

// Copying between the caller's memory and another process's: the target's
// pages are pinned in batches and copied through the kernel's view of
// them, so neither side's mappings change.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uio.h>

namespace {

constexpr unsigned PVM_MAX_PP_ARRAY_COUNT = 16;
// Pointers allocated for one batch: at most 8192 bytes.
constexpr unsigned long PVM_MAX_KMALLOC_PAGES = 2 * PAGE_SIZE;

int process_vm_rw_pages(struct page **pages, unsigned long offset, size_t len, struct iov_iter *iter, int vm_write)
{
	while (len && iov_iter_count(iter)) {
		struct page *page = *pages++;
		size_t copy = PAGE_SIZE - offset;
		if (copy > len)
			copy = len;
		size_t copied = vm_write ? copy_page_from_iter(page, offset, copy, iter)
					 : copy_page_to_iter(page, offset, copy, iter);
		len -= copied;
		if (copied < copy && iov_iter_count(iter))
			return -EFAULT;
		offset = 0;
	}
	return 0;
}

int process_vm_rw_single_vec(unsigned long addr, unsigned long len, struct iov_iter *iter, struct page **process_pages,
			     struct mm_struct *mm, int vm_write)
{
	unsigned long pa = addr & PAGE_MASK;
	unsigned long start_offset = addr - pa;
	unsigned long max_pages_per_loop = PVM_MAX_KMALLOC_PAGES / sizeof(struct page *);
	unsigned int flags = vm_write ? GUP_WRITE : 0;
	if (!len)
		return 0;
	unsigned long nr_pages = (addr + len - 1) / PAGE_SIZE - addr / PAGE_SIZE + 1;
	int rc = 0;
	while (!rc && nr_pages && iov_iter_count(iter)) {
		unsigned long want = nr_pages < max_pages_per_loop ? nr_pages : max_pages_per_loop;
		int locked = 1;
		mmap_read_lock(mm);
		long pinned = pin_user_pages_remote(mm, pa, want, flags, process_pages, nullptr, &locked);
		if (locked)
			mmap_read_unlock(mm);
		if (pinned <= 0)
			return -EFAULT;
		unsigned long bytes = static_cast<unsigned long>(pinned) * PAGE_SIZE - start_offset;
		if (bytes > len)
			bytes = len;
		rc = process_vm_rw_pages(process_pages, start_offset, bytes, iter, vm_write);
		len -= bytes;
		start_offset = 0;
		nr_pages -= static_cast<unsigned long>(pinned);
		pa += static_cast<unsigned long>(pinned) * PAGE_SIZE;
		// What was written into the target's pages must reach its files.
		unpin_user_pages_dirty_lock(process_pages, static_cast<unsigned long>(pinned), vm_write);
	}
	return rc;
}

ssize_t process_vm_rw_core(int pid, struct iov_iter *iter, const struct iovec *rvec, unsigned long riovcnt,
			   int vm_write)
{
	struct page *pp_stack[PVM_MAX_PP_ARRAY_COUNT];
	struct page **process_pages = pp_stack;
	size_t total_len = iov_iter_count(iter);
	unsigned long nr_pages = 0;
	for (unsigned long i = 0; i < riovcnt; i++) {
		if (rvec[i].iov_len > 0) {
			unsigned long base = rvec[i].iov_base.addr();
			unsigned long n = (base + rvec[i].iov_len) / PAGE_SIZE - base / PAGE_SIZE + 1;
			if (n > nr_pages)
				nr_pages = n;
		}
	}
	if (!nr_pages)
		return 0;
	if (nr_pages > PVM_MAX_PP_ARRAY_COUNT) {
		size_t bytes = sizeof(struct page *) * nr_pages;
		if (bytes > PVM_MAX_KMALLOC_PAGES)
			bytes = PVM_MAX_KMALLOC_PAGES;
		process_pages = static_cast<struct page **>(kmalloc(bytes, GFP_KERNEL));
		if (!process_pages)
			return -ENOMEM;
	}

	ssize_t rc = -ESRCH;
	if (ovrin::task_ref task(find_get_task_by_vpid(pid)); task) {
		struct mm_struct *mm = mm_access(task.get(), PTRACE_MODE_ATTACH_REALCREDS);
		if (!mm || IS_ERR(mm)) {
			rc = !mm ? -ESRCH : PTR_ERR(mm);
			// A target the caller may not reach is a permission
			// matter, not an access to a file.
			if (rc == -EACCES)
				rc = -EPERM;
		} else {
			rc = 0;
			for (unsigned long i = 0; i < riovcnt && iov_iter_count(iter) && !rc; i++)
				rc = process_vm_rw_single_vec(rvec[i].iov_base.addr(), rvec[i].iov_len, iter,
							      process_pages, mm, vm_write);
			// Partial success wins: the bytes that moved.
			size_t done = total_len - iov_iter_count(iter);
			if (done)
				rc = ssize_t(done);
			mmput(mm);
		}
	}
	if (process_pages != pp_stack)
		kfree(process_pages);
	return rc;
}

ssize_t process_vm_rw(int pid, user_ptr<const struct iovec> lvec, unsigned long liovcnt,
		      user_ptr<const struct iovec> rvec, unsigned long riovcnt, unsigned long flags, int vm_write)
{
	struct iovec iovstack_l[UIO_FASTIOV];
	struct iovec iovstack_r[UIO_FASTIOV];
	struct iovec *iov_l = iovstack_l;
	struct iovec *iov_r;
	struct iov_iter iter;
	int dir = vm_write ? WRITE : READ;
	if (flags != 0)
		return -EINVAL;
	ssize_t rc = import_iovec(dir, lvec, unsigned(liovcnt), UIO_FASTIOV, &iov_l, &iter);
	if (rc < 0)
		return rc;
	if (!iov_iter_count(&iter))
		goto free_iov_l;
	iov_r = iovec_from_user(rvec, riovcnt, UIO_FASTIOV, iovstack_r, false);
	if (IS_ERR(iov_r)) {
		rc = PTR_ERR(iov_r);
		goto free_iov_l;
	}
	rc = process_vm_rw_core(pid, &iter, iov_r, riovcnt, vm_write);
	if (iov_r != iovstack_r)
		kfree(iov_r);
free_iov_l:
	kfree(iov_l);
	return rc;
}

} // namespace

extern "C" long sys_process_vm_readv(int pid, user_ptr<const struct iovec> lvec, unsigned long liovcnt,
				     user_ptr<const struct iovec> rvec, unsigned long riovcnt, unsigned long flags)
{
	return process_vm_rw(pid, lvec, liovcnt, rvec, riovcnt, flags, 0);
}

extern "C" long sys_process_vm_writev(int pid, user_ptr<const struct iovec> lvec, unsigned long liovcnt,
				      user_ptr<const struct iovec> rvec, unsigned long riovcnt, unsigned long flags)
{
	return process_vm_rw(pid, lvec, liovcnt, rvec, riovcnt, flags, 1);
}

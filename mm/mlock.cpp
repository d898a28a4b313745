// Locking pages in memory.  Locking is a property of areas (VM_LOCKED,
// with VM_LOCKONFAULT only for pages faulted later); every page a locked
// area maps carries PG_mlocked and sits on the unevictable list, counted
// in NR_MLOCK.  Also the charge of locked shared memory to its user.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/mlock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/page-flags.h>
#include <ovrin/pagemap.h>
#include <ovrin/resource.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/syscalls.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmstat.h>

namespace {

constexpr int MLOCK2_ONFAULT = 1;
constexpr int MLOCKALL_CURRENT = 1;
constexpr int MLOCKALL_FUTURE = 2;
constexpr int MLOCKALL_ONFAULT = 4;
constexpr unsigned long VM_LOCK_FLAGS = VM_LOCKED | VM_LOCKONFAULT;

// The page was isolated (or could not be) with its mark cleared: another
// locked mapping may mark it again; then it goes back to a list.
void __munlock_isolated_page(struct page *page)
{
	if (page_mapcount(page) > 1)
		try_to_munlock(page);
	if (!PageMlocked(page))
		count_vm_event(UNEVICTABLE_PGMUNLOCKED);
	putback_lru_page(page);
}

int apply_vma_lock_flags(unsigned long start, size_t len, unsigned long flags)
{
	unsigned long end = start + len;
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;
	struct vm_area_struct *vma = find_vma(current->mm, start);
	if (!vma || vma->vm_start > start)
		return -ENOMEM;
	struct vm_area_struct *prev = vma->vm_prev;
	if (start > vma->vm_start)
		prev = vma;
	for (unsigned long nstart = start;;) {
		unsigned long newflags = (vma->vm_flags & ~VM_LOCK_FLAGS) | flags;
		unsigned long tmp = ovrin::min(vma->vm_end, end);
		int error = mlock_fixup(vma, &prev, nstart, tmp, newflags);
		if (error)
			return error;
		nstart = tmp;
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			return 0;
		vma = prev->vm_next;
		// A hole in the range.
		if (!vma || vma->vm_start != nstart)
			return -ENOMEM;
	}
}

// Pages of [start, start + len) already in locked areas: they need no
// more of the limit.
unsigned long count_mm_mlocked_page_nr(struct mm_struct *mm, unsigned long start, size_t len)
{
	unsigned long count = 0;
	unsigned long end = start + len;
	for (struct vm_area_struct *vma = find_vma(mm, start); vma && vma->vm_start < end; vma = vma->vm_next) {
		if (!(vma->vm_flags & VM_LOCKED))
			continue;
		unsigned long from = ovrin::max(start, vma->vm_start);
		unsigned long to = ovrin::min(end, vma->vm_end);
		count += to - from;
	}
	return count >> PAGE_SHIFT;
}

long do_mlock(unsigned long start, size_t len, unsigned long flags)
{
	if (!can_do_mlock())
		return -EPERM;
	len = PAGE_ALIGN(len + (offset_in_page(start)));
	start &= PAGE_MASK;
	unsigned long lock_limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	struct mm_struct *mm = current->mm;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	unsigned long locked = (len >> PAGE_SHIFT) + mm->locked_vm;
	if (locked > lock_limit && !capable(CAP_IPC_LOCK))
		locked -= count_mm_mlocked_page_nr(mm, start, len);
	long error = -ENOMEM;
	if (locked <= lock_limit || capable(CAP_IPC_LOCK))
		error = apply_vma_lock_flags(start, len, flags);
	mmap_write_unlock(mm);
	if (error)
		return error;
	error = __mm_populate(start, len, 0);
	if (error == -EFAULT)
		return -ENOMEM;
	if (error == -ENOMEM)
		return -EAGAIN;
	return error;
}

void apply_mlockall_flags(int flags)
{
	struct mm_struct *mm = current->mm;
	mm->def_flags &= ~VM_LOCK_FLAGS;
	if (flags & MLOCKALL_FUTURE) {
		mm->def_flags |= VM_LOCKED;
		if (flags & MLOCKALL_ONFAULT)
			mm->def_flags |= VM_LOCKONFAULT;
		if (!(flags & MLOCKALL_CURRENT))
			return;
	}
	unsigned long to_add = 0;
	if (flags & MLOCKALL_CURRENT) {
		to_add |= VM_LOCKED;
		if (flags & MLOCKALL_ONFAULT)
			to_add |= VM_LOCKONFAULT;
	}
	struct vm_area_struct *prev = nullptr;
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = prev->vm_next) {
		unsigned long newflags = (vma->vm_flags & ~VM_LOCK_FLAGS) | to_add;
		// Errors are ignored: the rest is still locked.
		(void)mlock_fixup(vma, &prev, vma->vm_start, vma->vm_end, newflags);
		cond_resched();
	}
}

} // namespace

extern "C" {

bool can_do_mlock(void)
{
	return rlimit(RLIMIT_MEMLOCK) != 0 || capable(CAP_IPC_LOCK);
}

void mlock_vma_page(struct page *page)
{
	BUG_ON(!PageLocked(page));
	if (!TestSetPageMlocked(page)) {
		mod_zone_page_state(page_zone(page), NR_MLOCK, 1);
		count_vm_event(UNEVICTABLE_PGMLOCKED);
		if (!isolate_lru_page(page))
			putback_lru_page(page);
	}
}

void munlock_vma_page(struct page *page)
{
	BUG_ON(!PageLocked(page));
	if (!TestClearPageMlocked(page))
		return;
	mod_zone_page_state(page_zone(page), NR_MLOCK, -1);
	if (!isolate_lru_page(page)) {
		__munlock_isolated_page(page);
		return;
	}
	count_vm_event(PageUnevictable(page) ? UNEVICTABLE_PGSTRANDED : UNEVICTABLE_PGMUNLOCKED);
}

void clear_page_mlock(struct page *page)
{
	if (!TestClearPageMlocked(page))
		return;
	mod_zone_page_state(page_zone(page), NR_MLOCK, -1);
	count_vm_event(UNEVICTABLE_PGCLEARED);
	if (!isolate_lru_page(page))
		putback_lru_page(page);
	else if (PageUnevictable(page))
		count_vm_event(UNEVICTABLE_PGSTRANDED);
}

void munlock_vma_pages_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	// First, so that the reverse-map walks below no longer see this area
	// as locked.
	vma->vm_flags &= VM_LOCKED_CLEAR_MASK;
	for (; start < end; start += PAGE_SIZE) {
		struct page *page = follow_page(vma, start, GUP_GET | GUP_DUMP);
		if (page && !IS_ERR(page)) {
			lock_page(page);
			munlock_vma_page(page);
			unlock_page(page);
			put_page(page);
		}
		cond_resched();
	}
}

int mlock_fixup(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start, unsigned long end,
		unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	if (newflags == vma->vm_flags || (vma->vm_flags & VM_SPECIAL) || vma == get_gate_vma(current->mm)) {
		*prev = vma;
		return 0;
	}
	unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	struct vm_area_struct *merged =
		vma_merge(mm, *prev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff, nullptr, nullptr);
	if (merged) {
		vma = merged;
	} else {
		if (start != vma->vm_start) {
			if (int ret = split_vma(mm, vma, start, 1))
				return ret;
		}
		if (end != vma->vm_end) {
			if (int ret = split_vma(mm, vma, end, 0))
				return ret;
		}
	}
	*prev = vma;
	long nr_pages = long((end - start) >> PAGE_SHIFT);
	bool lock = newflags & VM_LOCKED;
	if (!lock)
		nr_pages = -nr_pages;
	else if (vma->vm_flags & VM_LOCKED)
		nr_pages = 0;
	mm->locked_vm += (unsigned long)nr_pages;
	// Locking only marks the area: population brings the pages in.
	if (lock)
		vma->vm_flags = newflags;
	else
		munlock_vma_pages_range(vma, start, end);
	return 0;
}

int user_shm_lock(size_t size, struct user_struct *user)
{
	unsigned long locked = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long lock_limit = rlimit(RLIMIT_MEMLOCK);
	if (lock_limit != RLIM_INFINITY) {
		lock_limit >>= PAGE_SHIFT;
		if (locked + user->locked_shm > lock_limit && !capable(CAP_IPC_LOCK))
			return 0;
	}
	get_uid(user);
	user->locked_shm += locked;
	return 1;
}

void user_shm_unlock(size_t size, struct user_struct *user)
{
	user->locked_shm -= (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	free_uid(user);
}

long sys_mlock(unsigned long start, size_t len)
{
	return do_mlock(start, len, VM_LOCKED);
}

long sys_mlock2(unsigned long start, size_t len, int flags)
{
	if (flags & ~MLOCK2_ONFAULT)
		return -EINVAL;
	return do_mlock(start, len, VM_LOCKED | ((flags & MLOCK2_ONFAULT) ? VM_LOCKONFAULT : 0));
}

long sys_munlock(unsigned long start, size_t len)
{
	len = PAGE_ALIGN(len + (offset_in_page(start)));
	start &= PAGE_MASK;
	struct mm_struct *mm = current->mm;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	long ret = apply_vma_lock_flags(start, len, 0);
	mmap_write_unlock(mm);
	return ret;
}

long sys_mlockall(int flags)
{
	if (!flags || (flags & ~(MLOCKALL_CURRENT | MLOCKALL_FUTURE | MLOCKALL_ONFAULT)) || flags == MLOCKALL_ONFAULT)
		return -EINVAL;
	if (!can_do_mlock())
		return -EPERM;
	unsigned long lock_limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	struct mm_struct *mm = current->mm;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	long ret = -ENOMEM;
	if (!(flags & MLOCKALL_CURRENT) || mm->total_vm <= lock_limit || capable(CAP_IPC_LOCK)) {
		apply_mlockall_flags(flags);
		ret = 0;
	}
	mmap_write_unlock(mm);
	if (!ret && (flags & MLOCKALL_CURRENT))
		(void)__mm_populate(0, USER_SPACE_END, 1);
	return ret;
}

long sys_munlockall(void)
{
	struct mm_struct *mm = current->mm;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	apply_mlockall_flags(0);
	mmap_write_unlock(mm);
	return 0;
}

} // extern "C"

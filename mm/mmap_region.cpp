// Creating mappings: the checks of a request in their fixed order, the
// choice of an address, the new area (merged with a neighbour where it
// can be), the limits on a space's size and the system call.
#include "internal.h"
#include "mmap_internal.h"

#include <ovrin/audit.h>
#include <ovrin/perf_event.h>
#include <ovrin/binfmts.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/filelock.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/file.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/mlock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mman.h>
#include <ovrin/personality.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/start_kernel.h>
#include <ovrin/sched_mm.h>
#include <ovrin/security.h>
#include <ovrin/cred.h>
#include <ovrin/shmem.h>
#include <ovrin/syscalls.h>

extern "C" {
int sysctl_legacy_va_layout;
}

namespace {

// A hint below the lowest allowed address moves up to it.
unsigned long round_hint_to_min(unsigned long hint)
{
	hint &= PAGE_MASK;
	if (hint && hint < mmap_min_addr)
		return PAGE_ALIGN(mmap_min_addr);
	return hint;
}

unsigned long calc_vm_flag_bits(unsigned long flags)
{
	return ((flags & MMAP_GROWSDOWN) ? VM_GROWSDOWN : 0) | ((flags & MMAP_DENYWRITE) ? VM_DENYWRITE : 0) |
	       ((flags & MMAP_LOCKED) ? VM_LOCKED : 0) | ((flags & MMAP_SYNC) ? VM_SYNC : 0);
}

} // namespace

int mlock_future_check(struct mm_struct *mm, unsigned long flags, unsigned long len)
{
	if (!(flags & VM_LOCKED))
		return 0;
	unsigned long locked = (len >> PAGE_SHIFT) + mm->locked_vm;
	unsigned long lock_limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	if (locked > lock_limit && !capable(CAP_IPC_LOCK))
		return -EAGAIN;
	return 0;
}

namespace {

// The largest offset a mapping of the file may reach, in bytes (0: no
// limit).
unsigned long long file_mmap_size_max(struct file *file)
{
	if (file->f_mode & FMODE_UNSIGNED_OFFSET)
		return 0;
	umode_t mode = file->f_inode ? file->f_inode->i_mode : 0;
	if (S_ISREG(mode) || S_ISBLK(mode) || S_ISSOCK(mode))
		return MAX_LFS_FILESIZE;
	return 0xffffffffULL;
}

// The file lies on a mount that forbids execution.  A file made inside
// the kernel without a mount has nothing to forbid it.
bool file_noexec(struct file *file)
{
	return file->f_path.mnt && path_noexec(&file->f_path);
}

bool file_mmap_ok(struct file *file, unsigned long pgoff, unsigned long len)
{
	unsigned long long maxsize = file_mmap_size_max(file);
	if (maxsize && len > maxsize)
		return false;
	maxsize -= len;
	return !maxsize || pgoff <= maxsize >> PAGE_SHIFT;
}

// The file side of the checks: -errno, or the flags the area gets.
long file_vm_flags(struct file *file, unsigned long prot, unsigned long flags, unsigned long vm_flags)
{
	struct inode *inode = file->f_inode;
	switch (flags & MMAP_TYPE) {
	case MMAP_SHARED:
		// Unknown bits of the old call are dropped, not refused.
		flags &= MMAP_LEGACY_MASK;
		[[fallthrough]];
	case MMAP_SHARED_VALIDATE:
		if (flags & ~(MMAP_LEGACY_MASK | (file->f_op ? file->f_op->mmap_supported_flags : 0)))
			return -EOPNOTSUPP;
		if (prot & PROTECT_WRITE) {
			if (!(file->f_mode & FMODE_WRITE))
				return -EACCES;
			if (inode && (inode->i_flags & S_SWAPFILE))
				return -ETXTBSY;
		}
		if (inode && (inode->i_flags & S_APPEND) && (file->f_mode & FMODE_WRITE))
			return -EACCES;
		// A shared mapping's writes would pass other owners' mandatory
		// locks.
		if (inode && locks_verify_locked(file))
			return -EAGAIN;
		vm_flags |= VM_SHARED | VM_MAYSHARE;
		if (!(file->f_mode & FMODE_WRITE))
			vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
		[[fallthrough]];
	case MMAP_PRIVATE:
		if (!(file->f_mode & FMODE_READ))
			return -EACCES;
		// Code is never run from such a mount, nor made runnable later.
		if (file_noexec(file)) {
			if (vm_flags & VM_EXEC)
				return -EPERM;
			vm_flags &= ~VM_MAYEXEC;
		}
		if (!file->f_op || !file->f_op->mmap)
			return -ENODEV;
		if (vm_flags & VM_GROWSDOWN)
			return -EINVAL;
		return long(vm_flags);
	default:
		return -EINVAL;
	}
}

// Pages of areas inside [addr, end) that a new mapping there replaces.
unsigned long count_vma_pages_range(struct mm_struct *mm, unsigned long addr, unsigned long end)
{
	unsigned long nr_pages = 0;
	struct vm_area_struct *vma = find_vma_intersection(mm, addr, end);
	for (; vma && vma->vm_start < end; vma = vma->vm_next) {
		unsigned long s = vma->vm_start > addr ? vma->vm_start : addr;
		unsigned long e = vma->vm_end < end ? vma->vm_end : end;
		nr_pages += (e - s) >> PAGE_SHIFT;
	}
	return nr_pages;
}

// A private writable area without the no-reserve request is charged.
bool accountable_mapping(unsigned long vm_flags)
{
	return (vm_flags & (VM_NORESERVE | VM_SHARED | VM_WRITE)) == VM_WRITE;
}

} // namespace

extern "C" {

struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct vm_area_struct *vma = find_vma(mm, start);
	if (vma && end <= vma->vm_start)
		vma = nullptr;
	return vma;
}

__cold void mmap_init(void)
{
	vm_committed_as = 0;
}

bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages)
{
	if (mm->total_vm + npages > rlimit(RLIMIT_AS) >> PAGE_SHIFT)
		return false;
	if ((flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE &&
	    mm->data_vm + npages > rlimit(RLIMIT_DATA) >> PAGE_SHIFT) {
		// A zero soft limit lets the hard one decide.
		if (rlimit(RLIMIT_DATA) == 0 && mm->data_vm + npages <= rlimit_max(RLIMIT_DATA) >> PAGE_SHIFT)
			return true;
		pr_warn_once("mmap: %s (%d): VmData %lu exceed data ulimit %lu. Update limits%s.\n", current_comm(),
			     task_pid_nr(get_current()), (mm->data_vm + npages) << PAGE_SHIFT, rlimit(RLIMIT_DATA),
			     ignore_rlimit_data ? "" : " or use boot option ignore_rlimit_data");
		return ignore_rlimit_data;
	}
	return true;
}

unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags)
{
	if ((flags & MMAP_FIXED) && addr < USER_SPACE_START)
		return -EINVAL;
	if (len > USER_SPACE_END)
		return -ENOMEM;
	struct mm_struct *mm = current_mm();
	unsigned long (*get_area)(struct file *, unsigned long, unsigned long, unsigned long, unsigned long) =
		mm->get_unmapped_area;
	if (file) {
		if (file->f_op && file->f_op->get_unmapped_area)
			get_area = file->f_op->get_unmapped_area;
	} else if (flags & MMAP_SHARED) {
		pgoff = 0;
		get_area = shmem_get_unmapped_area;
	}
	addr = get_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr > USER_SPACE_END - len)
		return -ENOMEM;
	if (addr & ~PAGE_MASK)
		return -EINVAL;
	int error = security_mmap_addr(addr);
	return error ? (unsigned long)error : addr;
}

unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		      unsigned long pgoff, unsigned long *populate, struct list_head *uf)
{
	struct mm_struct *mm = current_mm();
	*populate = 0;
	if (!len)
		return -EINVAL;
	if ((prot & PROTECT_READ) && (get_current()->personality & READ_IMPLIES_EXEC) && !(file && file_noexec(file)))
		prot |= PROTECT_EXEC;
	if (flags & MMAP_FIXED_NOREPLACE)
		flags |= MMAP_FIXED;
	if (!(flags & MMAP_FIXED))
		addr = round_hint_to_min(addr);
	len = PAGE_ALIGN(len);
	if (!len)
		return -ENOMEM;
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return -EOVERFLOW;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;

	addr = get_unmapped_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (flags & MMAP_FIXED_NOREPLACE) {
		struct vm_area_struct *vma = find_vma(mm, addr);
		if (vma && vma->vm_start < addr + len)
			return -EEXIST;
	}

	unsigned long vm_flags = (prot & (PROTECT_READ | PROTECT_WRITE | PROTECT_EXEC)) | calc_vm_flag_bits(flags) |
				 mm->def_flags | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
	if ((flags & MMAP_LOCKED) && !can_do_mlock())
		return -EPERM;
	if (mlock_future_check(mm, vm_flags, len))
		return -EAGAIN;

	if (file) {
		if (!file_mmap_ok(file, pgoff, len))
			return -EOVERFLOW;
		long r = file_vm_flags(file, prot, flags, vm_flags);
		if (r < 0)
			return r;
		vm_flags = (unsigned long)r;
	} else {
		switch (flags & MMAP_TYPE) {
		case MMAP_SHARED:
			if (vm_flags & VM_GROWSDOWN)
				return -EINVAL;
			pgoff = 0;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			break;
		case MMAP_PRIVATE:
			pgoff = addr >> PAGE_SHIFT;
			break;
		default:
			return -EINVAL;
		}
	}
	if ((flags & MMAP_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
		vm_flags |= VM_NORESERVE;

	addr = mmap_region(file, addr, len, vm_flags, pgoff, uf);
	if (!IS_ERR_VALUE(addr) &&
	    ((vm_flags & VM_LOCKED) || (flags & (MMAP_POPULATE | MMAP_NONBLOCK)) == MMAP_POPULATE))
		*populate = len;
	return addr;
}

unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff, struct list_head *uf)
{
	struct mm_struct *mm = current_mm();
	struct vm_area_struct *vma, *prev;
	struct rb_node **rb_link, *rb_parent;
	unsigned long charged = 0;
	struct address_space *writable = nullptr;
	int error;

	// A temporary count that keeps a seal from being set meanwhile.
	if (file && (vm_flags & VM_SHARED)) {
		struct address_space *mapping = file->f_mapping;
		if (!atomic_inc_unless_negative(&mapping->i_mmap_writable))
			return -EPERM;
		writable = mapping;
	}

	if (!may_expand_vm(mm, vm_flags, len >> PAGE_SHIFT)) {
		unsigned long nr_pages = count_vma_pages_range(mm, addr, addr + len);
		if (!may_expand_vm(mm, vm_flags, (len >> PAGE_SHIFT) - nr_pages)) {
			error = -ENOMEM;
			goto out_writable;
		}
	}

	// Whatever is in the way goes.
	while (find_vma_links(mm, addr, addr + len, &prev, &rb_link, &rb_parent)) {
		if (do_munmap(mm, addr, len, uf)) {
			error = -ENOMEM;
			goto out_writable;
		}
	}

	if (accountable_mapping(vm_flags)) {
		charged = len >> PAGE_SHIFT;
		if (security_vm_enough_memory_mm(mm, long(charged))) {
			error = -ENOMEM;
			goto out_writable;
		}
		vm_flags |= VM_ACCOUNT;
	}

	vma = vma_merge(mm, prev, addr, addr + len, vm_flags, nullptr, file, pgoff, nullptr, nullptr);
	if (vma)
		goto out;

	vma = vm_area_alloc(mm);
	if (!vma) {
		error = -ENOMEM;
		goto unacct_error;
	}
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	vma->vm_pgoff = pgoff;

	if (file) {
		struct inode *inode = file->f_inode;
		if (vm_flags & VM_DENYWRITE) {
			// Writers of the file are refused while it is mapped so.
			if (inode && !atomic_dec_unless_positive(&inode->i_writecount)) {
				error = -ETXTBSY;
				goto free_vma;
			}
		}
		vma->vm_file = get_file(file);
		error = mmap_file(file, vma);
		if (error)
			goto unmap_and_free_vma;
		WARN_ON_ONCE(addr != vma->vm_start);
		addr = vma->vm_start;
		// The file's mmap may have changed the flags: merge again.
		if (unlikely(vm_flags != vma->vm_flags && prev)) {
			struct vm_area_struct *merge =
				vma_merge(mm, prev, vma->vm_start, vma->vm_end, vma->vm_flags, nullptr, vma->vm_file,
					  vma->vm_pgoff, nullptr, nullptr);
			if (merge) {
				fput(vma->vm_file);
				vm_area_free(vma);
				vma = merge;
				vm_flags = vma->vm_flags;
				goto unmap_writable;
			}
		}
		vm_flags = vma->vm_flags;
	} else if (vm_flags & VM_SHARED) {
		error = shmem_zero_setup(vma);
		if (error)
			goto free_vma;
	} else {
		vma_set_anonymous(vma);
	}

	vma_link(mm, vma, prev, rb_link, rb_parent);
	// The linked area holds its own denial of writes.
	if (file && (vm_flags & VM_DENYWRITE) && file->f_inode)
		atomic_inc(&file->f_inode->i_writecount);
unmap_writable:
	if (writable) {
		atomic_dec(&writable->i_mmap_writable);
		writable = nullptr;
	}
out:
	perf_event_mmap(vma);
	vm_stat_account(mm, vm_flags, long(len >> PAGE_SHIFT));
	if (vm_flags & VM_LOCKED) {
		if ((vm_flags & VM_SPECIAL) || vma == get_gate_vma(mm))
			vma->vm_flags &= VM_LOCKED_CLEAR_MASK;
		else
			mm->locked_vm += len >> PAGE_SHIFT;
	}
	vma_set_page_prot(vma);
	return addr;

unmap_and_free_vma:
	vma->vm_file = nullptr;
	fput(file);
	// A partial mapping of the driver's goes.
	unmap_region(mm, vma, prev, vma->vm_start, vma->vm_end);
	if ((vm_flags & VM_DENYWRITE) && file->f_inode)
		atomic_inc(&file->f_inode->i_writecount);
free_vma:
	vm_area_free(vma);
unacct_error:
	if (charged)
		vm_unacct_memory(long(charged));
out_writable:
	if (writable)
		atomic_dec(&writable->i_mmap_writable);
	return (unsigned long)error;
}

unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			      unsigned long fd, unsigned long pgoff)
{
	struct file *file = nullptr;
	if (!(flags & MMAP_ANONYMOUS)) {
		audit_mmap_fd(int(fd), int(flags));
		file = fget((unsigned int)fd);
		if (!file)
			return -EBADF;
		if (flags & MMAP_HUGETLB) {
			fput(file);
			return -EINVAL;
		}
	} else if (flags & MMAP_HUGETLB) {
		return -EINVAL;
	}
	flags &= ~(MMAP_EXECUTABLE | MMAP_DENYWRITE);
	unsigned long retval = vm_mmap_pgoff(file, addr, len, prot, flags, pgoff);
	if (file)
		fput(file);
	return retval;
}

long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
		    unsigned long pgoff)
{
	return (long)ksys_mmap_pgoff(addr, len, prot, flags, fd, pgoff);
}

} // extern "C"

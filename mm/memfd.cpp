// Memory files: anonymous shmem files a process holds only by descriptor,
// and the seals that restrict, from then on, what anyone may do with one.
// Seals are only ever added; shmem enforces them on writes, size changes
// and mappings.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/memfd.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>
#include <ovrin/xarray.h>
#include <uapi/ovrin/memfd.h>

namespace {

constexpr unsigned int F_ALL_SEALS = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_FUTURE_WRITE;
constexpr char MFD_NAME_PREFIX[] = "memfd:";
constexpr long MFD_NAME_PREFIX_LEN = sizeof MFD_NAME_PREFIX - 1;
constexpr long MFD_NAME_MAX_LEN = 255 - MFD_NAME_PREFIX_LEN;
constexpr unsigned int MFD_ALL_FLAGS = MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_HUGETLB;
constexpr unsigned int MFD_HUGE_SHIFT = 26;
constexpr unsigned int MFD_HUGE_MASK = 0x3f;
constexpr int MEMFD_PIN_SCANS = 5;

u32 *memfd_file_seals_ptr(struct file *file)
{
	if (!file->f_mapping || !shmem_mapping(file->f_mapping))
		return nullptr;
	return &SHMEM_I(file_inode(file))->seals;
}

// Whether someone beside the page cache and the page tables holds a page
// of the mapping (a direct or asynchronous I/O in flight, say).
bool memfd_has_pinned_page(struct address_space *mapping)
{
	XA_STATE(xas, &mapping->i_pages, 0);
	void *entry;
	bool pinned = false;
	xas_lock_irq(&xas);
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (xa_is_value(entry))
			continue;
		auto *page = static_cast<struct page *>(entry);
		if (page_count(page) - page_mapcount(page) != 1) {
			pinned = true;
			break;
		}
	}
	xas_unlock_irq(&xas);
	return pinned;
}

// Waits, about 150 ms at most, for the pins on the file's pages to go.
int memfd_wait_for_pins(struct address_space *mapping)
{
	lru_add_drain();
	for (int scan = 0; scan < MEMFD_PIN_SCANS; ++scan) {
		if (!memfd_has_pinned_page(mapping))
			return 0;
		if (!scan) {
			lru_add_drain_all();
		} else if (schedule_timeout_killable((HZ << scan) / 200)) {
			break;
		}
	}
	return memfd_has_pinned_page(mapping) ? -EBUSY : 0;
}

long memfd_add_seals(struct file *file, unsigned int seals)
{
	struct inode *inode = file_inode(file);
	if (!(file->f_mode & FMODE_WRITE))
		return -EPERM;
	if (seals & ~F_ALL_SEALS)
		return -EINVAL;
	inode_lock(inode);
	long error = 0;
	u32 *file_seals = memfd_file_seals_ptr(file);
	if (!file_seals) {
		error = -EINVAL;
	} else if (*file_seals & F_SEAL_SEAL) {
		error = -EPERM;
	} else if ((seals & F_SEAL_WRITE) && !(*file_seals & F_SEAL_WRITE)) {
		// No new writable shared mapping from here on; then the
		// writers that hold pages must finish.
		if (!atomic_dec_unless_positive(&file->f_mapping->i_mmap_writable)) {
			error = -EBUSY;
		} else if (memfd_wait_for_pins(file->f_mapping)) {
			atomic_inc(&file->f_mapping->i_mmap_writable);
			error = -EBUSY;
		}
	}
	if (!error)
		*file_seals |= seals;
	inode_unlock(inode);
	return error;
}

} // namespace

extern "C" {

long memfd_fcntl(struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case FCNTL_ADD_SEALS:
		return memfd_add_seals(file, unsigned(arg));
	case FCNTL_GET_SEALS: {
		u32 *seals = memfd_file_seals_ptr(file);
		return seals ? long(*seals) : -EINVAL;
	}
	default:
		return -EINVAL;
	}
}

long sys_memfd_create(user_ptr<const char> uname, unsigned int flags)
{
	if (!(flags & MFD_HUGETLB)) {
		if (flags & ~MFD_ALL_FLAGS)
			return -EINVAL;
	} else if (flags & ~(MFD_ALL_FLAGS | (MFD_HUGE_MASK << MFD_HUGE_SHIFT))) {
		return -EINVAL;
	}
	long len = strnlen_user(uname, MFD_NAME_MAX_LEN + 1);
	if (len <= 0)
		return -EFAULT;
	if (len > MFD_NAME_MAX_LEN + 1)
		return -EINVAL;
	auto *name = static_cast<char *>(kmalloc(size_t(len + MFD_NAME_PREFIX_LEN), GFP_KERNEL));
	if (!name)
		return -ENOMEM;
	memcpy(name, MFD_NAME_PREFIX, MFD_NAME_PREFIX_LEN);
	long error;
	int fd;
	struct file *file;
	if (copy_from_user(name + MFD_NAME_PREFIX_LEN, uname, size_t(len))) {
		error = -EFAULT;
		goto err_name;
	}
	// The name changed under us.
	if (name[len + MFD_NAME_PREFIX_LEN - 1]) {
		error = -EFAULT;
		goto err_name;
	}
	fd = get_unused_fd_flags((flags & MFD_CLOEXEC) ? O_CLOEXEC : 0);
	if (fd < 0) {
		error = fd;
		goto err_name;
	}
	// No huge-page file system on this system.
	if (flags & MFD_HUGETLB) {
		error = -ENOSYS;
		goto err_fd;
	}
	file = shmem_file_setup(name, 0, VM_NORESERVE);
	if (IS_ERR(file)) {
		error = PTR_ERR(file);
		goto err_fd;
	}
	file->f_mode |= FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
	file->f_flags |= O_LARGEFILE;
	if (flags & MFD_ALLOW_SEALING)
		SHMEM_I(file_inode(file))->seals &= ~F_SEAL_SEAL;
	fd_install(unsigned(fd), file);
	kfree(name);
	return fd;

err_fd:
	put_unused_fd(unsigned(fd));
err_name:
	kfree(name);
	return error;
}

} // extern "C"

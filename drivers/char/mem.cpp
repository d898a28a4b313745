// The memory devices of character major 1: the byte sinks and sources
// (null, zero, full), the windows on physical memory (mem) and on the I/O
// ports (port), and the nodes of the random generator and the kernel log,
// whose operations live with them.  Their start-up also starts the
// terminal layer.
#include <asm/io.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <asm/uaccess.h>
#include <ovrin/cdev.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/devkmsg.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/kdev_t.h>
#include <ovrin/libfs.h>
#include <ovrin/memdev.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mount.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>
#include <ovrin/tty.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/mman.h>

#include "mem_internal.h"

namespace {

constexpr unsigned int DEVMEM_MINOR = 1;
constexpr unsigned long DEVMEM_MAGIC = 0x454d444d;
// Port numbers run below this; port n is byte n of the I/O window.
constexpr unsigned long PORT_LIMIT = 65536;

// Copies into a mapping of a page whose access the platform restricts:
// reads see zeros, writes are dropped.
constexpr int DEVMEM_RESTRICTED = 2;

// The size of the part of [addr, addr + size) inside addr's page.
size_t size_inside_page(unsigned long addr, size_t size)
{
	size_t left = PAGE_SIZE - (addr & (PAGE_SIZE - 1));
	return left < size ? left : size;
}

// Between pages of a long transfer: yield when asked, stop for SIGKILL.
bool should_stop_iteration()
{
	if (need_resched())
		cond_resched();
	return fatal_signal_pending(current);
}

bool range_is_allowed(unsigned long pfn, unsigned long size)
{
	u64 cursor = u64(pfn) << PAGE_SHIFT;
	u64 end = cursor + size;
	while (cursor < end) {
		if (!devmem_is_allowed(unsigned(cursor >> PAGE_SHIFT)))
			return false;
		cursor += PAGE_SIZE;
	}
	return true;
}

// Physical memory that the linear map covers: valid_phys_addr_range keeps
// /dev/mem inside it.
void *xlate_dev_mem_ptr(phys_addr_t p)
{
	return __va(p);
}

// Ports reach the window with faults turned into a refusal: without a PCI
// bus nothing is mapped behind it.
bool window_in(unsigned long port, u8 *value)
{
	const void *src = reinterpret_cast<const void *>(PCI_IO_VIRT_BASE + port);
	return copy_from_kernel_nofault(value, src, 1) == 0;
}

bool window_out(unsigned long port, u8 value)
{
	void *dst = reinterpret_cast<void *>(PCI_IO_VIRT_BASE + port);
	return copy_to_kernel_nofault(dst, &value, 1) == 0;
}

constinit const struct devport_io_ops window_io = {
	.in = window_in,
	.out = window_out,
};

ssize_t read_mem(struct file *, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	phys_addr_t p = phys_addr_t(*ppos);
	ssize_t read = 0;
	int err = 0;

	if (loff_t(p) != *ppos)
		return 0;
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;

	char *bounce = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!bounce)
		return -ENOMEM;

	while (count > 0) {
		size_t sz = size_inside_page(p, count);
		int allowed = devmem_is_allowed(PHYS_PFN(p));

		err = -EPERM;
		if (!allowed)
			goto failed;
		err = -EFAULT;
		if (allowed == DEVMEM_RESTRICTED) {
			if (clear_user(buf, sz))
				goto failed;
		} else {
			void *ptr = xlate_dev_mem_ptr(p);
			if (!ptr)
				goto failed;
			if (copy_from_kernel_nofault(bounce, ptr, sz))
				goto failed;
			if (copy_to_user(buf, bounce, sz))
				goto failed;
		}
		buf = buf + long(sz);
		p += sz;
		count -= sz;
		read += ssize_t(sz);
		if (should_stop_iteration())
			break;
	}
	kfree(bounce);
	*ppos += read;
	return read;

failed:
	kfree(bounce);
	return err;
}

ssize_t write_mem(struct file *, user_ptr<const char> buf, size_t count, loff_t *ppos)
{
	phys_addr_t p = phys_addr_t(*ppos);
	ssize_t written = 0;

	if (loff_t(p) != *ppos)
		return -EFBIG;
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;

	while (count > 0) {
		size_t sz = size_inside_page(p, count);
		int allowed = devmem_is_allowed(PHYS_PFN(p));
		if (!allowed)
			return -EPERM;
		if (allowed != DEVMEM_RESTRICTED) {
			void *ptr = xlate_dev_mem_ptr(p);
			if (!ptr) {
				if (written)
					break;
				return -EFAULT;
			}
			unsigned long left = copy_from_user(ptr, buf, sz);
			if (left) {
				written += ssize_t(sz - left);
				if (written)
					break;
				return -EFAULT;
			}
		}
		buf = buf + long(sz);
		p += sz;
		count -= sz;
		written += ssize_t(sz);
		if (should_stop_iteration())
			break;
	}
	*ppos += written;
	return written;
}

constinit const struct vm_operations_struct mmap_mem_ops = {};

int mmap_mem(struct file *file, struct vm_area_struct *vma)
{
	size_t size = vma->vm_end - vma->vm_start;
	u64 offset = u64(vma->vm_pgoff) << PAGE_SHIFT;

	// Physical addresses are 32 bits, and the range must not wrap.
	if (offset >> 32 || offset + size - 1 < offset)
		return -EINVAL;
	if (!valid_mmap_phys_addr_range(vma->vm_pgoff, size))
		return -EINVAL;
	if (!range_is_allowed(vma->vm_pgoff, size))
		return -EPERM;

	if ((file->f_flags & O_DSYNC) || offset >= u64(__pa(static_cast<char *>(high_memory) - 1)) + 1)
		vma->vm_page_prot = (vma->vm_page_prot & ~pgprot_t(L_PTE_MT_MASK)) | L_PTE_MT_UNCACHED;

	vma->vm_ops = &mmap_mem_ops;
	if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, size, vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

ssize_t read_port(struct file *, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	unsigned long i = static_cast<unsigned long>(*ppos);
	user_ptr<char> tmp = buf;

	if (!access_ok(buf, count))
		return -EFAULT;
	while (count > 0 && i < PORT_LIMIT) {
		u8 value;
		// A port that does not answer is an I/O error, not a fault of
		// the caller's buffer.
		if (!devport_io->in(i, &value)) {
			if (tmp.addr() == buf.addr())
				return -EIO;
			break;
		}
		if (put_user(char(value), tmp))
			return -EFAULT;
		i++;
		tmp = tmp + 1;
		count--;
	}
	*ppos = loff_t(i);
	return ssize_t(tmp.addr() - buf.addr());
}

ssize_t write_port(struct file *, user_ptr<const char> buf, size_t count, loff_t *ppos)
{
	unsigned long i = static_cast<unsigned long>(*ppos);
	user_ptr<const char> tmp = buf;

	if (!access_ok(buf, count))
		return -EFAULT;
	for (; count > 0 && i < PORT_LIMIT; count--) {
		char c;
		if (get_user(c, tmp)) {
			if (tmp.addr() > buf.addr())
				break;
			return -EFAULT;
		}
		if (!devport_io->out(i, u8(c))) {
			if (tmp.addr() > buf.addr())
				break;
			return -EIO;
		}
		i++;
		tmp = tmp + 1;
	}
	*ppos = loff_t(i);
	return ssize_t(tmp.addr() - buf.addr());
}

ssize_t read_null(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return 0;
}

ssize_t write_null(struct file *, user_ptr<const char>, size_t count, loff_t *)
{
	return ssize_t(count);
}

ssize_t read_iter_null(struct kiocb *, struct iov_iter *)
{
	return 0;
}

ssize_t write_iter_null(struct kiocb *, struct iov_iter *from)
{
	size_t count = iov_iter_count(from);
	iov_iter_advance(from, count);
	return ssize_t(count);
}

int pipe_to_null(struct pipe_inode_info *, struct pipe_buffer *, struct splice_desc *sd)
{
	return int(sd->len);
}

ssize_t splice_write_null(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	return splice_from_pipe(pipe, out, ppos, len, flags, pipe_to_null);
}

ssize_t read_iter_zero(struct kiocb *, struct iov_iter *iter)
{
	size_t written = 0;

	while (iov_iter_count(iter)) {
		size_t chunk = iov_iter_count(iter);
		if (chunk > PAGE_SIZE)
			chunk = PAGE_SIZE;
		size_t n = iov_iter_zero(chunk, iter);
		if (!n)
			return written ? ssize_t(written) : -EFAULT;
		written += n;
		if (signal_pending(current))
			return written ? ssize_t(written) : -ERESTARTSYS;
		_cond_resched();
	}
	return ssize_t(written);
}

ssize_t read_zero(struct file *, user_ptr<char> buf, size_t count, loff_t *)
{
	size_t cleared = 0;

	while (count) {
		size_t chunk = count < PAGE_SIZE ? count : PAGE_SIZE;
		size_t left = clear_user(buf + long(cleared), chunk);
		if (unlikely(left)) {
			cleared += chunk - left;
			if (!cleared)
				return -EFAULT;
			break;
		}
		cleared += chunk;
		count -= chunk;
		if (signal_pending(current))
			break;
		_cond_resched();
	}
	return ssize_t(cleared);
}

int mmap_zero(struct file *, struct vm_area_struct *vma)
{
	if (vma->vm_flags & VM_SHARED)
		return shmem_zero_setup(vma);
	// A private mapping is plain anonymous memory.
	vma_set_anonymous(vma);
	return 0;
}

unsigned long get_unmapped_area_zero(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				     unsigned long flags)
{
	if (flags & MAP_SHARED)
		return shmem_get_unmapped_area(nullptr, addr, len, pgoff, flags);
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

ssize_t write_full(struct file *, user_ptr<const char>, size_t, loff_t *)
{
	return -ENOSPC;
}

// Positions that would read as error codes are refused.
loff_t memory_lseek(struct file *file, loff_t offset, int orig)
{
	loff_t ret;

	inode_lock(file_inode(file));
	switch (orig) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (u64(offset) >= u64(-MAX_ERRNO)) {
			ret = -EOVERFLOW;
			break;
		}
		file->f_pos = offset;
		ret = file->f_pos;
		break;
	default:
		ret = -EINVAL;
	}
	inode_unlock(file_inode(file));
	return ret;
}

loff_t null_lseek(struct file *file, loff_t, int)
{
	file->f_pos = 0;
	return 0;
}

int open_port(struct inode *inode, struct file *filp)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	int rc = security_locked_down(LOCKDOWN_DEV_MEM);
	if (rc)
		return rc;
	if (MINOR(inode->i_rdev) != DEVMEM_MINOR)
		return 0;

	// Every /dev/mem file shares one address space, so that a claimed
	// range's mappings can all be found.  Without it they could not be
	// revoked: no node is made then, and a hand-made one does not open.
	struct inode *shared = READ_ONCE(devmem_inode);
	if (!shared)
		return -ENXIO;
	inode->i_mapping = shared->i_mapping;
	filp->f_mapping = inode->i_mapping;
	return 0;
}

struct memdev {
	const char *name;
	umode_t mode;
	const struct file_operations *fops;
	fmode_t fmode;
};

// Indexed by minor; empty slots have no operations.
constinit const struct memdev devlist[] = {
	{},
	{.name = "mem", .mode = 0, .fops = &mem_fops, .fmode = FMODE_UNSIGNED_OFFSET},
	{},
	{.name = "null", .mode = 0666, .fops = &null_fops, .fmode = 0},
	{.name = "port", .mode = 0, .fops = &port_fops, .fmode = 0},
	{.name = "zero", .mode = 0666, .fops = &zero_fops, .fmode = 0},
	{},
	{.name = "full", .mode = 0666, .fops = &full_fops, .fmode = 0},
	{.name = "random", .mode = 0666, .fops = &random_fops, .fmode = FMODE_NOWAIT},
	{.name = "urandom", .mode = 0666, .fops = &urandom_fops, .fmode = FMODE_NOWAIT},
	{},
	{.name = "kmsg", .mode = 0644, .fops = &kmsg_fops, .fmode = 0},
};

int memory_open(struct inode *inode, struct file *filp)
{
	unsigned int minor = MINOR(inode->i_rdev);
	if (minor >= sizeof devlist / sizeof devlist[0])
		return -ENXIO;
	const struct memdev *dev = &devlist[minor];
	if (!dev->fops)
		return -ENXIO;

	replace_fops(filp, dev->fops);
	filp->f_mode |= dev->fmode;
	if (dev->fops->open)
		return dev->fops->open(inode, filp);
	return 0;
}

char *mem_devnode(struct device *dev, umode_t *mode)
{
	unsigned int minor = MINOR(dev->devt);
	if (mode && minor < sizeof devlist / sizeof devlist[0] && devlist[minor].mode)
		*mode = devlist[minor].mode;
	return nullptr;
}

int devmem_fs_init_fs_context(struct fs_context *fc)
{
	return init_pseudo(fc, DEVMEM_MAGIC) ? 0 : -ENOMEM;
}

constinit struct file_system_type devmem_fs_type = {
	.name = "devmem",
	.init_fs_context = devmem_fs_init_fs_context,
	.kill_sb = kill_anon_super,
};

constinit struct vfsmount *devmem_vfs_mount;
constinit int devmem_fs_cnt;

constinit struct class_ *mem_class;

} // namespace

extern "C" {

constinit struct inode *devmem_inode = nullptr;
constinit const struct devport_io_ops *devport_io = &window_io;

const struct file_operations memory_fops = {
	.llseek = noop_llseek,
	.open = memory_open,
};

const struct file_operations mem_fops = {
	.llseek = memory_lseek,
	.read = read_mem,
	.write = write_mem,
	.mmap = mmap_mem,
	.open = open_port,
};

const struct file_operations port_fops = {
	.llseek = memory_lseek,
	.read = read_port,
	.write = write_port,
	.open = open_port,
};

const struct file_operations null_fops = {
	.llseek = null_lseek,
	.read = read_null,
	.write = write_null,
	.read_iter = read_iter_null,
	.write_iter = write_iter_null,
	.splice_write = splice_write_null,
};

const struct file_operations zero_fops = {
	.llseek = null_lseek,
	.read = read_zero,
	.write = write_null,
	.read_iter = read_iter_zero,
	.write_iter = write_iter_null,
	.mmap = mmap_zero,
	.get_unmapped_area = get_unmapped_area_zero,
};

const struct file_operations full_fops = {
	.llseek = null_lseek,
	.write = write_full,
	.read_iter = read_iter_zero,
};

int devmem_init_inode(void)
{
	int rc = simple_pin_fs(&devmem_fs_type, &devmem_vfs_mount, &devmem_fs_cnt);
	if (rc < 0) {
		pr_err("Cannot mount /dev/mem pseudo filesystem: %d\n", rc);
		return rc;
	}
	struct inode *inode = alloc_anon_inode(devmem_vfs_mount->mnt_sb);
	if (IS_ERR(inode)) {
		rc = int(PTR_ERR(inode));
		pr_err("Cannot allocate inode for /dev/mem: %d\n", rc);
		simple_release_fs(&devmem_vfs_mount, &devmem_fs_cnt);
		return rc;
	}
	// Published only once whole: revoke_devmem may look at any time.
	barrier();
	WRITE_ONCE(devmem_inode, inode);
	return 0;
}

void revoke_devmem(struct resource *res)
{
	struct inode *inode = READ_ONCE(devmem_inode);
	if (!inode)
		return;
	// Not claimed exclusively: mappings of it may stay.
	if (devmem_is_allowed(PHYS_PFN(res->start)) && devmem_is_allowed(PHYS_PFN(res->end)))
		return;
	unmap_mapping_range(inode->i_mapping, loff_t(res->start), loff_t(resource_size(res)), 1);
}

int __init chr_dev_init(void)
{
	if (register_chrdev(MEM_MAJOR, "mem", &memory_fops))
		printk("unable to get major %d for memory devs\n", MEM_MAJOR);

	struct class_ *cls = class_create(nullptr, "mem");
	if (IS_ERR(cls))
		return int(PTR_ERR(cls));
	cls->devnode = mem_devnode;
	mem_class = cls;

	for (unsigned int minor = 1; minor < sizeof devlist / sizeof devlist[0]; minor++) {
		if (!devlist[minor].name)
			continue;
		// Without the shared inode /dev/mem could not be revoked.
		if (minor == DEVMEM_MINOR && devmem_init_inode())
			continue;
		device_create(mem_class, nullptr, MKDEV(MEM_MAJOR, minor), nullptr, devlist[minor].name);
	}
	return tty_init();
}
fs_initcall(chr_dev_init);

} // extern "C"

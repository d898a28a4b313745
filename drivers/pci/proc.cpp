// /proc/bus/pci: the "devices" summary and one file per function for its
// configuration space (read, written, sought, mapped onto a memory BAR and
// controlled with ioctls), and the pciconfig_read and pciconfig_write
// calls that reach one register of a function of domain 0.
#include "pci.h"

#include <asm/uaccess.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/proc_fs.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/syscalls.h>
#include <ovrin/vm_area.h>

constinit int proc_initialized;
constinit struct proc_dir_entry *proc_bus_pci_dir;

namespace {

// The ioctls of a function file.
constexpr unsigned int PCIIOC_CONTROLLER = 0x50434900;	// the function's domain
constexpr unsigned int PCIIOC_MMAP_IS_MEM = 0x50434902; // map memory space

struct pci_filp_private {
	enum pci_mmap_state mmap_state;
	int write_combine;
};

struct pci_dev *dev_of(struct file *file)
{
	return static_cast<struct pci_dev *>(PDE_DATA(file_inode(file)));
}

// One configuration access of the value's width.
template <typename T>
void config_read(struct pci_dev *dev, int where, T *val)
{
	if constexpr (sizeof(T) == 1)
		pci_user_read_config_byte(dev, where, val);
	else if constexpr (sizeof(T) == 2)
		pci_user_read_config_word(dev, where, val);
	else
		pci_user_read_config_dword(dev, where, val);
}

template <typename T>
void config_write(struct pci_dev *dev, int where, T val)
{
	if constexpr (sizeof(T) == 1)
		pci_user_write_config_byte(dev, where, val);
	else if constexpr (sizeof(T) == 2)
		pci_user_write_config_word(dev, where, val);
	else
		pci_user_write_config_dword(dev, where, val);
}

loff_t proc_bus_pci_lseek(struct file *file, loff_t off, int whence)
{
	return fixed_size_llseek(file, off, whence, dev_of(file)->cfg_size);
}

ssize_t proc_bus_pci_read(struct file *file, user_ptr<char> buf, size_t nbytes, loff_t *ppos)
{
	struct pci_dev *dev = dev_of(file);
	loff_t pos = *ppos;
	loff_t size;
	if (capable(CAP_SYS_ADMIN))
		size = dev->cfg_size;
	else if ((dev->hdr_type & 0x7f) == PCI_HEADER_TYPE_CARDBUS)
		size = 128;
	else
		size = 64;
	// The whole position counts: 4 GiB + k is past the end, not k.
	if (pos < 0 || pos >= size)
		return 0;
	if (loff_t(nbytes) > size - pos)
		nbytes = size_t(size - pos);
	size_t cnt = nbytes;
	if (!access_ok(buf, cnt))
		return -EINVAL;
	int where = int(pos);

	pci_config_pm_runtime_get(dev);
	int err = 0;
	// Bytes and words up to the first aligned dword, dwords, then the tail.
	auto step = [&](auto val) {
		using T = decltype(val);
		config_read(dev, where, &val);
		err |= put_user(val, buf.cast<T>());
		buf = buf + sizeof(T);
		where += int(sizeof(T));
		cnt -= sizeof(T);
	};
	if ((where & 1) && cnt)
		step(u8{});
	if ((where & 3) && cnt > 2)
		step(u16{});
	while (cnt >= 4) {
		step(u32{});
		cond_resched();
	}
	if (cnt >= 2)
		step(u16{});
	if (cnt)
		step(u8{});
	pci_config_pm_runtime_put(dev);
	if (err)
		return -EFAULT;
	*ppos = pos + loff_t(nbytes);
	return ssize_t(nbytes);
}

ssize_t proc_bus_pci_write(struct file *file, user_ptr<const char> buf, size_t nbytes, loff_t *ppos)
{
	struct inode *ino = file_inode(file);
	struct pci_dev *dev = dev_of(file);
	int ret = security_locked_down(LOCKDOWN_PCI_ACCESS);
	if (ret)
		return ret;
	loff_t pos = *ppos;
	loff_t size = dev->cfg_size;
	if (pos < 0 || pos >= size)
		return 0;
	if (loff_t(nbytes) > size - pos)
		nbytes = size_t(size - pos);
	size_t cnt = nbytes;
	if (!access_ok(buf, cnt))
		return -EINVAL;
	int where = int(pos);

	// A value is written only once it was read from the caller's buffer.
	pci_config_pm_runtime_get(dev);
	int err = 0;
	auto step = [&](auto val) {
		using T = decltype(val);
		if (err)
			return;
		err = get_user(val, buf.cast<const T>());
		if (!err)
			config_write(dev, where, val);
		buf = buf + sizeof(T);
		where += int(sizeof(T));
		cnt -= sizeof(T);
	};
	if ((where & 1) && cnt)
		step(u8{});
	if ((where & 3) && cnt > 2)
		step(u16{});
	while (!err && cnt >= 4)
		step(u32{});
	if (cnt >= 2)
		step(u16{});
	if (cnt)
		step(u8{});
	pci_config_pm_runtime_put(dev);
	if (err)
		return -EFAULT;
	*ppos = pos + loff_t(nbytes);
	i_size_write(ino, dev->cfg_size);
	return ssize_t(nbytes);
}

long proc_bus_pci_ioctl(struct file *file, unsigned int cmd, unsigned long)
{
	struct pci_dev *dev = dev_of(file);
	struct pci_filp_private *fpriv = static_cast<struct pci_filp_private *>(file->private_data);
	int ret = security_locked_down(LOCKDOWN_PCI_ACCESS);
	if (ret)
		return ret;
	switch (cmd) {
	case PCIIOC_CONTROLLER:
		return pci_domain_nr(dev->bus);
	case PCIIOC_MMAP_IS_MEM:
		fpriv->mmap_state = pci_mmap_mem;
		return 0;
	default:
		return -EINVAL;
	}
}

int proc_bus_pci_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct pci_dev *dev = dev_of(file);
	struct pci_filp_private *fpriv = static_cast<struct pci_filp_private *>(file->private_data);
	if (!capable(CAP_SYS_RAWIO) || security_locked_down(LOCKDOWN_PCI_ACCESS))
		return -EPERM;
	// Port space cannot be mapped here.
	if (fpriv->mmap_state == pci_mmap_io)
		return -EINVAL;
	int i;
	for (i = 0; i < PCI_STD_NUM_BARS; i++) {
		if ((pci_resource_flags(dev, i) & IORES_TYPE_MEM) && pci_mmap_fits(dev, i, vma, PCI_MMAP_PROCFS))
			break;
	}
	if (i >= PCI_STD_NUM_BARS)
		return -ENODEV;
	if (fpriv->write_combine && !(pci_resource_flags(dev, i) & IORES_PREFETCH))
		return -EINVAL;
	int ret = pci_mmap_page_range(dev, i, vma, fpriv->mmap_state, fpriv->write_combine);
	return ret < 0 ? ret : 0;
}

int proc_bus_pci_open(struct inode *, struct file *file)
{
	struct pci_filp_private *fpriv = static_cast<struct pci_filp_private *>(kzalloc(sizeof(*fpriv), GFP_KERNEL));
	if (!fpriv)
		return -ENOMEM;
	fpriv->mmap_state = pci_mmap_io;
	file->private_data = fpriv;
	return 0;
}

int proc_bus_pci_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	file->private_data = nullptr;
	return 0;
}

constinit const struct proc_ops proc_bus_pci_ops = {
	.proc_open = proc_bus_pci_open,
	.proc_read = proc_bus_pci_read,
	.proc_write = proc_bus_pci_write,
	.proc_lseek = proc_bus_pci_lseek,
	.proc_release = proc_bus_pci_release,
	.proc_ioctl = proc_bus_pci_ioctl,
	.proc_mmap = proc_bus_pci_mmap,
};

// ---- "devices" -------------------------------------------------------------

void *pci_seq_start(struct seq_file *, loff_t *pos)
{
	struct pci_dev *dev = nullptr;
	loff_t n = *pos;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		if (!n--)
			break;
	}
	return dev;
}

void *pci_seq_next(struct seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return pci_get_device(PCI_ANY_ID, PCI_ANY_ID, static_cast<struct pci_dev *>(v));
}

void pci_seq_stop(struct seq_file *, void *v)
{
	if (v)
		pci_dev_put(static_cast<struct pci_dev *>(v));
}

int show_device(struct seq_file *m, void *v)
{
	const struct pci_dev *dev = static_cast<const struct pci_dev *>(v);
	seq_printf(m, "%02x%02x\t%04x%04x\t%x", dev->bus->number, dev->devfn, dev->vendor, dev->device, dev->irq);
	for (int i = 0; i < 7; i++) {
		resource_size_t start, end;
		pci_resource_to_user(dev, i, &dev->resource[i], &start, &end);
		seq_printf(m, "\t%16llx", static_cast<unsigned long long>(start | (dev->resource[i].flags & 0x0fu)));
	}
	for (int i = 0; i < 7; i++) {
		resource_size_t start, end;
		pci_resource_to_user(dev, i, &dev->resource[i], &start, &end);
		unsigned long long size = dev->resource[i].start < dev->resource[i].end ? end - start + 1 : 0;
		seq_printf(m, "\t%16llx", size);
	}
	seq_putc(m, '\t');
	struct pci_driver *drv = pci_dev_driver(dev);
	if (drv)
		seq_puts(m, drv->name);
	seq_putc(m, '\n');
	return 0;
}

constinit const struct seq_operations proc_bus_pci_devices_op = {
	.start = pci_seq_start,
	.stop = pci_seq_stop,
	.next = pci_seq_next,
	.show = show_device,
};

// One register of a function of domain 0 by the bus and devfn numbers.
long config_read(unsigned long bus, unsigned long dfn, unsigned long off, unsigned long len, user_ptr<void> buf)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct pci_dev *dev = pci_get_domain_bus_and_slot(0, unsigned(bus), unsigned(dfn));
	if (!dev)
		return -ENODEV;
	long err = 0;
	int cfg_ret;
	u32 value = 0;
	switch (len) {
	case 1: {
		u8 b;
		cfg_ret = pci_user_read_config_byte(dev, int(off), &b);
		value = b;
		break;
	}
	case 2: {
		u16 w;
		cfg_ret = pci_user_read_config_word(dev, int(off), &w);
		value = w;
		break;
	}
	case 4:
		cfg_ret = pci_user_read_config_dword(dev, int(off), &value);
		break;
	default:
		pci_dev_put(dev);
		return -EINVAL;
	}
	if (cfg_ret)
		err = -EIO;
	else if (len == 1)
		err = put_user(u8(value), buf.cast<u8>());
	else if (len == 2)
		err = put_user(u16(value), buf.cast<u16>());
	else
		err = put_user(value, buf.cast<u32>());
	pci_dev_put(dev);
	return err;
}

} // namespace

extern "C" {

int pci_proc_attach_device(struct pci_dev *dev)
{
	struct pci_bus *bus = dev->bus;
	if (!proc_initialized)
		return -EACCES;
	struct proc_dir_entry *dir = static_cast<struct proc_dir_entry *>(bus->procdir);
	if (!dir) {
		char name[16];
		if (pci_domain_nr(bus))
			snprintf(name, sizeof name, "%04x:%02x", pci_domain_nr(bus), bus->number);
		else
			snprintf(name, sizeof name, "%02x", bus->number);
		dir = proc_mkdir(name, proc_bus_pci_dir);
		if (!dir)
			return -ENOMEM;
		bus->procdir = dir;
	}
	char name[16];
	snprintf(name, sizeof name, "%02x.%x", PCI_SLOT(dev->devfn), PCI_FUNC(dev->devfn));
	struct proc_dir_entry *e = proc_create_data(name, 0644, dir, &proc_bus_pci_ops, dev);
	if (!e)
		return -ENOMEM;
	proc_set_size(e, dev->cfg_size);
	dev->procent = e;
	return 0;
}

int pci_proc_detach_device(struct pci_dev *dev)
{
	proc_remove(static_cast<struct proc_dir_entry *>(dev->procent));
	dev->procent = nullptr;
	return 0;
}

int pci_proc_detach_bus(struct pci_bus *bus)
{
	proc_remove(static_cast<struct proc_dir_entry *>(bus->procdir));
	bus->procdir = nullptr;
	return 0;
}

int __init pci_proc_init(void)
{
	proc_bus_pci_dir = proc_mkdir("bus/pci", nullptr);
	proc_create_seq("devices", 0, proc_bus_pci_dir, &proc_bus_pci_devices_op);
	proc_initialized = 1;
	struct pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr)
		pci_proc_attach_device(dev);
	return 0;
}

long sys_pciconfig_read(unsigned long bus, unsigned long dfn, unsigned long off, unsigned long len, user_ptr<void> buf)
{
	long err = config_read(bus, dfn, off, len, buf);
	if (err && err != -EFAULT) {
		// A failed read leaves all ones of the asked width; a fault of
		// this store changes nothing.
		if (len == 1)
			(void)put_user(u8(0xff), buf.cast<u8>());
		else if (len == 2)
			(void)put_user(u16(0xffff), buf.cast<u16>());
		else if (len == 4)
			(void)put_user(u32(0xffffffff), buf.cast<u32>());
	}
	return err;
}

long sys_pciconfig_write(unsigned long bus, unsigned long dfn, unsigned long off, unsigned long len, user_ptr<void> buf)
{
	if (!capable(CAP_SYS_ADMIN) || security_locked_down(LOCKDOWN_PCI_ACCESS))
		return -EPERM;
	struct pci_dev *dev = pci_get_domain_bus_and_slot(0, unsigned(bus), unsigned(dfn));
	if (!dev)
		return -ENODEV;
	long err = 0;
	switch (len) {
	case 1: {
		u8 b;
		err = get_user(b, buf.cast<const u8>());
		if (!err && pci_user_write_config_byte(dev, int(off), b))
			err = -EIO;
		break;
	}
	case 2: {
		u16 w;
		err = get_user(w, buf.cast<const u16>());
		if (!err && pci_user_write_config_word(dev, int(off), w))
			err = -EIO;
		break;
	}
	case 4: {
		u32 d;
		err = get_user(d, buf.cast<const u32>());
		if (!err && pci_user_write_config_dword(dev, int(off), d))
			err = -EIO;
		break;
	}
	default:
		err = -EINVAL;
		break;
	}
	pci_dev_put(dev);
	return err;
}

} // extern "C"

device_initcall(pci_proc_init);

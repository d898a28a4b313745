// Mounting the root when the initial RAM file system holds no program to
// run: the device "root=" names is mounted on /root with the first
// file-system type that takes it, then moved onto / and made the root.
#include <ovrin/async.h>
#include <ovrin/dcache.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/genhd.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/root_dev.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <uapi/ovrin/stat.h>

#include "do_mounts.h"

namespace {

// The RAM disk's number, which the old initrd path still makes a node for.
constexpr dev_t Root_RAM0 = MKDEV(1, 0);

int __init create_dev(const char *name, dev_t dev)
{
	init_unlink(name);
	return init_mknod(name, S_IFBLK | 0600, new_encode_dev(MAJOR(dev), MINOR(dev)));
}

// "rootfstype=" as a list of NUL-terminated names ending in an empty one.
void __init split_fs_names(char *page, size_t size, const char *names)
{
	strscpy(page, names, size - 1);
	size_t len = strlen(page);
	page[len + 1] = '\0';
	for (char *p = page; *p; p++)
		if (*p == ',')
			*p = '\0';
}

// The registered types that need a device, in registration order, as the
// same kind of list: the type list's lines that begin with a tab.
void __init list_bdev_fs_names(char *page)
{
	int len = get_filesystem_list(page);
	page[len] = '\0';
	char *out = page;
	for (char *line = page; *line;) {
		char *end = strchr(line, '\n');
		if (!end)
			break;
		if (*line == '\t') {
			size_t n = size_t(end - line - 1);
			memmove(out, line + 1, n);
			out += n;
			*out++ = '\0';
		}
		line = end + 1;
	}
	*out = '\0';
}

int __init do_mount_root(const char *name, const char *fs, unsigned long flags, const char *data)
{
	char *data_page = nullptr;
	if (data) {
		data_page = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL));
		if (!data_page)
			return -ENOMEM;
		strscpy(data_page, data, PAGE_SIZE);
	}
	int ret = init_mount(name, "/root", fs, flags, data_page);
	if (!ret) {
		init_chdir("/root");
		struct super_block *s = current_fs()->pwd.dentry->d_sb;
		ROOT_DEV = s->s_dev;
		pr_info("VFS: Mounted root (%s filesystem)%s on device %u:%u.\n", s->s_type->name,
			(s->s_flags & SBF_READONLY) ? " readonly" : "", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	}
	if (data_page)
		free_page(reinterpret_cast<unsigned long>(data_page));
	return ret;
}

} // namespace

extern "C" void __init mount_block_root(const char *name, unsigned long flags)
{
	char *fs_names = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL));
	char b[32];
	snprintf(b, sizeof b, "unknown-block(%u,%u)", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	if (!fs_names)
		panic("VFS: Unable to mount root fs on %s", b);
	if (root_fs_names)
		split_fs_names(fs_names, PAGE_SIZE, root_fs_names);
	else
		list_bdev_fs_names(fs_names);

	for (;;) {
		for (const char *p = fs_names; *p; p += strlen(p) + 1) {
			int err = do_mount_root(name, p, flags, root_mount_data);
			if (!err) {
				free_page(reinterpret_cast<unsigned long>(fs_names));
				return;
			}
			if (err == -EACCES || err == -EINVAL)
				continue;
			// Anything else is not a wrong guess of the type: the
			// device itself is unusable.
			pr_err("VFS: Cannot open root device \"%s\" or %s: error %d\n", root_device_name, b, err);
			printk("Please append a correct \"root=\" boot option; here are the available partitions:\n");
			printk_all_partitions();
			panic("VFS: Unable to mount root fs on %s", b);
		}
		// A device that refuses to be written may still mount read-only.
		if (flags & MS_RDONLY)
			break;
		flags |= MS_RDONLY;
	}

	printk("List of all partitions:\n");
	printk_all_partitions();
	printk("No filesystem could mount root, tried: ");
	for (const char *p = fs_names; *p; p += strlen(p) + 1)
		pr_cont(" %s", p);
	pr_cont("\n");
	panic("VFS: Unable to mount root fs on %s", b);
}

extern "C" void __init mount_root(void)
{
	int err = create_dev("/dev/root", ROOT_DEV);
	if (err < 0)
		pr_emerg("Failed to create /dev/root: %d\n", err);
	mount_block_root("/dev/root", root_mountflags);
}

extern "C" bool __init initrd_load(void)
{
	if (mount_initrd)
		create_dev("/dev/ram", Root_RAM0);
	init_unlink("/initrd.image");
	return false;
}

extern "C" void __init prepare_namespace(void)
{
	if (root_delay) {
		pr_info("Waiting %d sec before mounting root device...\n", root_delay);
		msleep(unsigned(root_delay) * 1000);
	}

	// The root may be a device whose driver is still probing.
	wait_for_device_probe();

	bool mounted = false;
	if (saved_root_name[0]) {
		root_device_name = saved_root_name;
		if (!strncmp(root_device_name, "mtd", 3) || !strncmp(root_device_name, "ubi", 3)) {
			mount_block_root(root_device_name, root_mountflags);
			mounted = true;
		} else {
			ROOT_DEV = name_to_dev_t(root_device_name);
			if (!strncmp(root_device_name, "/dev/", 5))
				root_device_name += 5;
		}
	}

	if (!mounted && !initrd_load()) {
		if (ROOT_DEV == 0 && root_wait) {
			pr_info("Waiting for root device %s...\n", saved_root_name);
			while (driver_probe_done() != 0 || (ROOT_DEV = name_to_dev_t(saved_root_name)) == 0)
				msleep(5);
			async_synchronize_full();
		}
		mount_root();
	}

	devtmpfs_mount();
	init_mount(".", "/", nullptr, MS_MOVE, nullptr);
	init_chroot(".");
}

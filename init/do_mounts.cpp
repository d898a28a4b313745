// The root device: the boot options that name it and its file system, and
// the textual device names "root=" accepts.
#include <ovrin/export.h>
#include <ovrin/cmdline.h>
#include <ovrin/ctype.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/genhd.h>
#include <ovrin/init.h>
#include <ovrin/of_fdt.h>
#include <ovrin/printk.h>
#include <ovrin/ramfs.h>
#include <ovrin/root_dev.h>
#include <ovrin/shmem.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "do_mounts.h"

extern "C" {
u32 ROOT_DEV;
int real_root_dev;
unsigned long root_mountflags = MS_RDONLY | MS_SILENT;
char saved_root_name[64];
char *root_device_name;
int root_wait;
char *root_fs_names;
char *root_mount_data;
int root_delay;
// There is no RAM-disk driver: an initrd is only ever an initramfs.
int mount_initrd = 1;
bool is_tmpfs;
}

namespace {

int __init root_dev_setup(char *line)
{
	strscpy(saved_root_name, line, sizeof saved_root_name);
	return 1;
}
__setup("root=", root_dev_setup);

// "ro" and "rw" are whole words: "root=..." begins with "ro" too.
int __init readonly(char *str)
{
	if (*str)
		return 0;
	root_mountflags |= MS_RDONLY;
	return 1;
}
__setup("ro", readonly);

int __init readwrite(char *str)
{
	if (*str)
		return 0;
	root_mountflags &= ~MS_RDONLY;
	return 1;
}
__setup("rw", readwrite);

int __init rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait = 1;
	return 1;
}
__setup("rootwait", rootwait_setup);

int __init root_data_setup(char *str)
{
	root_mount_data = str;
	return 1;
}
__setup("rootflags=", root_data_setup);

int __init fs_names_setup(char *str)
{
	root_fs_names = str;
	return 1;
}
__setup("rootfstype=", fs_names_setup);

int __init root_delay_setup(char *str)
{
	root_delay = int(simple_strtoul(str, nullptr, 0));
	return 1;
}
__setup("rootdelay=", root_delay_setup);

int __init no_initrd(char *)
{
	mount_initrd = 0;
	return 1;
}
__setup("noinitrd", no_initrd);

int __init load_ramdisk(char *)
{
	pr_warn("ignoring the deprecated load_ramdisk= option\n");
	return 1;
}
__setup("load_ramdisk=", load_ramdisk);

// "initrd=start,size": both parts or nothing.
int __init early_initrd(char *p)
{
	if (!p)
		return 0;
	char *endp;
	phys_addr_t start = phys_addr_t(memparse(p, &endp));
	if (*endp == ',') {
		unsigned long size = static_cast<unsigned long>(memparse(endp + 1, nullptr));
		phys_initrd_start = start;
		phys_initrd_size = size;
	}
	return 0;
}
early_param("initrd", early_initrd);

int __init early_initrdmem(char *p)
{
	return early_initrd(p);
}
early_param("initrdmem", early_initrdmem);

// "PARTUUID=uuid[/PARTNROFF=n]"; 0 and a complaint when malformed.
dev_t devt_from_partuuid(const char *uuid_str)
{
	int offset = 0;
	char uuid[40];
	const char *slash = strchr(uuid_str, '/');
	size_t len = slash ? size_t(slash - uuid_str) : strlen(uuid_str);
	bool valid = len > 0 && len < sizeof uuid;
	if (valid && slash) {
		char c = 0;
		valid = sscanf(slash + 1, "PARTNROFF=%d%c", &offset, &c) == 1;
	}
	if (!valid) {
		pr_err("VFS: PARTUUID= is invalid.\nExpected PARTUUID=<valid-uuid-id>[/PARTNROFF=%%d]\n");
		if (root_wait)
			pr_err("Disabling rootwait; root= is invalid.\n");
		root_wait = 0;
		return 0;
	}
	memcpy(uuid, uuid_str, len);
	uuid[len] = '\0';
	return devt_from_partuuid_offset(uuid, offset);
}

// "/dev/name": a disk, or a partition named by trailing digits ("sda1",
// "mmcblk0p2").
dev_t devt_from_devname(const char *name)
{
	if (!strcmp(name, "nfs"))
		return MKDEV(0, 255);
	if (!strcmp(name, "cifs"))
		return MKDEV(0, 254);
	if (!strcmp(name, "ram"))
		return MKDEV(1, 0);

	char s[32];
	if (strlen(name) > 31)
		return 0;
	strscpy(s, name, sizeof s);
	for (char *p = s; *p; p++)
		if (*p == '/')
			*p = '!';
	dev_t devt = blk_lookup_devt(s, 0);
	if (devt)
		return devt;

	// The trailing digits are a partition number: not the whole name,
	// not starting with 0.
	char *p = s + strlen(s);
	while (p > s && isdigit(p[-1]))
		p--;
	if (p == s || !*p || *p == '0')
		return 0;
	int part = int(simple_strtoul(p, nullptr, 10));
	*p = '\0';
	devt = blk_lookup_devt(s, part);
	if (devt)
		return devt;
	// "mmcblk0p2": the "p" only separates two numbers.
	if (p < s + 2 || !isdigit(p[-2]) || p[-1] != 'p')
		return 0;
	p[-1] = '\0';
	return blk_lookup_devt(s, part);
}

dev_t devt_from_devnum(const char *name)
{
	unsigned int maj, min, offset;
	char dummy;
	if (sscanf(name, "%u:%u%c", &maj, &min, &dummy) == 2 ||
	    sscanf(name, "%u:%u:%u:%c", &maj, &min, &offset, &dummy) == 3) {
		if (maj >= (1u << 12) || min >= (1u << MINORBITS))
			return 0;
		return MKDEV(maj, min);
	}
	char *end;
	unsigned long packed = simple_strtoul(name, &end, 16);
	if (end == name || *end)
		return 0;
	return new_decode_dev(u32(packed));
}

} // namespace

extern "C" dev_t name_to_dev_t(const char *name)
{
	if (!strncmp(name, "PARTUUID=", 9))
		return devt_from_partuuid(name + 9);
	if (!strncmp(name, "PARTLABEL=", 10))
		return devt_from_partlabel(name + 10);
	if (!strncmp(name, "/dev/", 5))
		return devt_from_devname(name + 5);
	return devt_from_devnum(name);
}

namespace {

int rootfs_init_fs_context(struct fs_context *fc)
{
	if (is_tmpfs)
		return shmem_init_fs_context(fc);
	return ramfs_init_fs_context(fc);
}

// The instance's own teardown: tmpfs frees its record as the superblock
// goes, ramfs before.
void rootfs_kill_sb(struct super_block *sb)
{
	if (sb->s_magic == TMPFS_MAGIC)
		kill_litter_super(sb);
	else
		ramfs_kill_sb(sb);
}

} // namespace

extern "C" {
// The initial root: a tmpfs or a ramfs.
constinit struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.init_fs_context = rootfs_init_fs_context,
	.kill_sb = rootfs_kill_sb,
};

// A root that no device provides (no "root=", no "rootfstype=") or that
// asks for tmpfs lives in a tmpfs; any other initial root is a ramfs.
void __init init_rootfs(void)
{
	is_tmpfs = (!saved_root_name[0] && !root_fs_names) || (root_fs_names && strstr(root_fs_names, "tmpfs"));
	register_filesystem(&rootfs_fs_type);
}
}

EXPORT_SYMBOL(name_to_dev_t);

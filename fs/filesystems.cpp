// The registry of file-system types, found by exact name, and their
// listing for /proc/filesystems.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/init.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constinit struct file_system_type *file_systems = nullptr;

struct file_system_type **find_filesystem(const char *name, size_t len)
{
	struct file_system_type **p;
	for (p = &file_systems; *p; p = &(*p)->next)
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	return p;
}

struct file_system_type *__get_fs_type(const char *name, size_t len)
{
	struct file_system_type *fs = *find_filesystem(name, len);
	if (fs && !try_module_get(fs->owner))
		fs = nullptr;
	return fs;
}

int filesystems_proc_show(struct seq_file *m, void *)
{
	for (struct file_system_type *tmp = file_systems; tmp; tmp = tmp->next)
		seq_printf(m, "%s\t%s\n", (tmp->fs_flags & FSTYPE_REQUIRES_DEV) ? "" : "nodev", tmp->name);
	return 0;
}

int proc_filesystems_init(void)
{
	proc_create_single("filesystems", 0, nullptr, filesystems_proc_show);
	return 0;
}
device_initcall(proc_filesystems_init);

} // namespace

extern "C" struct file_system_type *get_filesystem(struct file_system_type *fs)
{
	__module_get(fs->owner);
	return fs;
}

extern "C" void put_filesystem(struct file_system_type *fs)
{
	module_put(fs->owner);
}

extern "C" int register_filesystem(struct file_system_type *fs)
{
	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;
	struct file_system_type **p = find_filesystem(fs->name, strlen(fs->name));
	if (*p)
		return -EBUSY;
	*p = fs;
	return 0;
}

extern "C" int unregister_filesystem(struct file_system_type *fs)
{
	for (struct file_system_type **tmp = &file_systems; *tmp; tmp = &(*tmp)->next) {
		if (fs == *tmp) {
			*tmp = fs->next;
			fs->next = nullptr;
			synchronize_rcu();
			return 0;
		}
	}
	return -EINVAL;
}

extern "C" int get_filesystem_list(char *buf)
{
	int len = 0;
	for (struct file_system_type *tmp = file_systems; tmp && len < PAGE_SIZE - 80; tmp = tmp->next)
		len += sprintf(buf + len, "%s\t%s\n", (tmp->fs_flags & FSTYPE_REQUIRES_DEV) ? "" : "nodev", tmp->name);
	return len;
}

extern "C" struct file_system_type *get_fs_type(const char *name)
{
	const char *dot = strchr(name, '.');
	size_t len = dot ? size_t(dot - name) : strlen(name);
	struct file_system_type *fs = __get_fs_type(name, len);
	if (!fs && request_module("fs-%.*s", int(len), name) == 0) {
		fs = __get_fs_type(name, len);
		if (!fs)
			pr_warn_once("request_module fs-%.*s succeeded, but still no fs?\n", int(len), name);
	}
	if (dot && fs && !(fs->fs_flags & FSTYPE_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

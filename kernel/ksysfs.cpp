// /sys/kernel: the directory other subsystems hang theirs under, with a
// few facts about the running kernel (file capabilities, the uevent
// count, the kexec images and crash region, VMCOREINFO's place) and the
// image's ELF notes.
#include <ovrin/export.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kexec.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/sections.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

extern "C" {
constinit struct kobject *kernel_kobj = nullptr;
}

namespace {

ssize_t fscaps_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", file_caps_enabled);
}

ssize_t uevent_seqnum_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "%llu\n", (unsigned long long)uevent_seqnum);
}

ssize_t kexec_loaded_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", !!READ_ONCE(kexec_image));
}

ssize_t kexec_crash_loaded_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", kexec_crash_loaded());
}

ssize_t kexec_crash_size_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	ssize_t size = crash_get_memory_size();
	if (size < 0)
		return size;
	return sysfs_emit(buf, "%ld\n", long(size));
}

ssize_t kexec_crash_size_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	unsigned long cnt;
	if (kstrtoul(buf, 0, &cnt))
		return -EINVAL;
	int ret = crash_shrink_memory(cnt);
	return ret < 0 ? ret : ssize_t(count);
}

ssize_t vmcoreinfo_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	phys_addr_t vmcore_base = paddr_vmcoreinfo_note();
	return sysfs_emit(buf, "%pa %x\n", &vmcore_base, (unsigned int)VMCOREINFO_NOTE_SIZE);
}

ssize_t notes_read(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	memcpy(buf, __start_notes + off, count);
	return ssize_t(count);
}

constexpr struct kobj_attribute kernel_files[] = {
	{.attr = {"fscaps", 0444}, .show = fscaps_show},
	{.attr = {"uevent_seqnum", 0444}, .show = uevent_seqnum_show},
	{.attr = {"kexec_loaded", 0444}, .show = kexec_loaded_show},
	{.attr = {"kexec_crash_loaded", 0444}, .show = kexec_crash_loaded_show},
	{.attr = {"kexec_crash_size", 0644}, .show = kexec_crash_size_show, .store = kexec_crash_size_store},
	{.attr = {"vmcoreinfo", 0444}, .show = vmcoreinfo_show},
};
constexpr size_t NR_FILES = sizeof kernel_files / sizeof kernel_files[0];

// Filled at start-up, so that nothing here needs initialised data.
constinit struct attribute *kernel_attrs[NR_FILES + 1];
constinit struct attribute_group kernel_attr_group;
constinit struct bin_attribute notes_attr;

int __init ksysfs_init(void)
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!kernel_kobj)
		return -ENOMEM;
	for (size_t i = 0; i < NR_FILES; i++)
		kernel_attrs[i] = const_cast<struct attribute *>(&kernel_files[i].attr);
	kernel_attr_group.attrs = kernel_attrs;
	int error = sysfs_create_group(kernel_kobj, &kernel_attr_group);
	if (error)
		goto kset_exit;
	if (+__stop_notes > +__start_notes) {
		notes_attr.attr = {"notes", 0444};
		notes_attr.size = size_t(__stop_notes - __start_notes);
		notes_attr.read = notes_read;
		error = sysfs_create_bin_file(kernel_kobj, &notes_attr);
		if (error)
			goto group_exit;
	}
	return 0;

group_exit:
	sysfs_remove_group(kernel_kobj, &kernel_attr_group);
kset_exit:
	kobject_put(kernel_kobj);
	kernel_kobj = nullptr;
	return error;
}

} // namespace

core_initcall(ksysfs_init);

EXPORT_SYMBOL(kernel_kobj);

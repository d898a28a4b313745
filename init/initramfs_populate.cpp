// Filling the initial root at the "rootfs" initcall: the built-in archive,
// then the boot loader's initrd, whose memory is released afterwards unless
// an option keeps it.
#include <asm/map.h>
#include <ovrin/file.h>
#include <ovrin/init.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/initramfs.h>
#include <ovrin/of_fdt.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>

extern "C" {
bool do_retain_initrd;
}

namespace {

// Only the bare word: "retain_initrd=..." is something else.
int __init retain_initrd_param(char *str)
{
	if (*str)
		return 0;
	do_retain_initrd = true;
	return 1;
}

int __init keepinitrd_setup(char *)
{
	do_retain_initrd = true;
	return 1;
}

} // namespace

__setup("retain_initrd", retain_initrd_param);
__setup("keepinitrd", keepinitrd_setup);

extern "C" __init int populate_rootfs(void)
{
	const char *err = unpack_to_rootfs(__initramfs_start, __initramfs_size);
	if (err)
		panic("%s", err);

	if (initrd_start) {
		pr_info("Trying to unpack rootfs image as initramfs...\n");
		err = unpack_to_rootfs(reinterpret_cast<char *>(initrd_start), initrd_end - initrd_start);
		if (err)
			pr_emerg("Initramfs unpacking failed: %s\n", err);
		if (!do_retain_initrd)
			free_initrd_mem(initrd_start, initrd_end);
	}
	initrd_start = 0;
	initrd_end = 0;
	flush_delayed_fput();
	return 0;
}
rootfs_initcall(populate_rootfs);

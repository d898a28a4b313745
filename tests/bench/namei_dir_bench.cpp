// Directory-entry and mount benchmarks on the writable test file system:
// a mkdir and rmdir pair, a rename within one directory, and a mount and
// unmount through the calls' kernel-name paths.
#include "bench.h"

#include "../unit/fs/wfs.h"

#include <ovrin/init_syscalls.h>
#include <ovrin/syscalls.h>

OVTEST(bench, mkdir_rmdir)
{
	wfs::scratch s;
	constexpr unsigned int PAIRS = 256;
	long failed = 0;
	ovbench_start();
	for (unsigned int i = 0; i < PAIRS; i++) {
		failed += sys_mkdir(ovtest_user("d"), 0755) != 0;
		failed += sys_rmdir(ovtest_user("d")) != 0;
	}
	ovbench_stop("namei.mkdir_rmdir", PAIRS, "pair");
	ovbench_keep(failed);
}

OVTEST(bench, rename_within_a_directory)
{
	wfs::scratch s;
	BUG_ON(sys_mkdir(ovtest_user("d"), 0755));
	BUG_ON(sys_mknod(ovtest_user("d/a"), S_IFREG | 0644, 0));
	constexpr unsigned int RENAMES = 256;
	long failed = 0;
	ovbench_start();
	for (unsigned int i = 0; i < RENAMES; i += 2) {
		failed += sys_rename(ovtest_user("d/a"), ovtest_user("d/b")) != 0;
		failed += sys_rename(ovtest_user("d/b"), ovtest_user("d/a")) != 0;
	}
	ovbench_stop("namei.rename_same_dir", RENAMES, "rename");
	ovbench_keep(failed);
}

OVTEST(bench, mount_umount_calls)
{
	wfs::scratch s;
	BUG_ON(sys_mkdir(ovtest_user("d"), 0755));
	constexpr unsigned int PAIRS = 64;
	long failed = 0;
	ovbench_start();
	for (unsigned int i = 0; i < PAIRS; i++) {
		failed += init_mount("none", "/d", "wfs", 0, nullptr) != 0;
		failed += init_umount("/d", 0) != 0;
	}
	ovbench_stop("namespace.mount_umount", PAIRS, "pair");
	ovbench_keep(failed);
}

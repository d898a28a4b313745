// Open files on the test file system "ofs": an open and close of a cached
// file by name (the release included, as the return to user space runs
// it), and a 64 KiB read of a file whose data is in memory, per byte.
#include "bench.h"

#include "../unit/fs/ofs.h"

#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/syscalls.h>

OVTEST(bench, open_close_cached_file)
{
	ofs::session s;
	ofs::session::close(ofs::session::open("file", O_RDONLY)); // warm the caches
	constexpr unsigned int ROUNDS = 128;
	unsigned long opened = 0;
	ovbench_start();
	for (unsigned int i = 0; i < ROUNDS; i++) {
		long fd = sys_openat(ofs::ROOTFD, ovtest_user("file"), O_RDONLY, 0);
		opened += fd >= 0;
		sys_close(unsigned(fd));
		task_work_run();
	}
	ovbench_stop("file.open_close_cached", ROUNDS, "open");
	ovbench_keep(opened);
}

OVTEST(bench, read_64k_cached)
{
	ofs::session s;
	constexpr size_t SIZE = 64 * 1024;
	static char buf[SIZE];
	long fd = ofs::session::open("file", O_RDWR);
	BUG_ON(fd < 0);
	BUG_ON(sys_pwrite64(unsigned(fd), ovtest_user(buf), SIZE, 0) != long(SIZE));
	constexpr unsigned int ROUNDS = 8;
	long moved = 0;
	ovbench_start();
	for (unsigned int i = 0; i < ROUNDS; i++)
		moved += sys_pread64(unsigned(fd), ovtest_user(buf), SIZE, 0);
	ovbench_stop("file.read_64k_cached", ROUNDS * SIZE, "byte");
	ovbench_keep(moved);
	BUG_ON(moved != long(ROUNDS * SIZE));
}

// A POSIX write lock of a byte range taken and dropped through file
// control, with no other lock on the file.
OVTEST(bench, fcntl_write_lock_unlock)
{
	ofs::session s;
	long fd = ofs::session::open("file", O_RDWR);
	BUG_ON(fd < 0);
	static struct flock64 lock = {F_WRLCK, SEEK_SET, 0, 10, 0};
	static struct flock64 unlock = {F_UNLCK, SEEK_SET, 0, 10, 0};
	BUG_ON(sys_fcntl64(unsigned(fd), F_SETLK64, ovtest_user(&lock).addr()) != 0); // the context is made
	BUG_ON(sys_fcntl64(unsigned(fd), F_SETLK64, ovtest_user(&unlock).addr()) != 0);
	constexpr unsigned int ROUNDS = 128;
	long failed = 0;
	ovbench_start();
	for (unsigned int i = 0; i < ROUNDS; i++) {
		failed += sys_fcntl64(unsigned(fd), F_SETLK64, ovtest_user(&lock).addr());
		failed += sys_fcntl64(unsigned(fd), F_SETLK64, ovtest_user(&unlock).addr());
	}
	ovbench_stop("file.fcntl_lock_unlock", ROUNDS, "pair");
	ovbench_keep(failed);
	BUG_ON(failed);
}

// An exclusive flock lock taken and dropped.
OVTEST(bench, flock_lock_unlock)
{
	ofs::session s;
	long fd = ofs::session::open("file", O_RDWR);
	BUG_ON(fd < 0);
	BUG_ON(sys_flock(unsigned(fd), 2) != 0);
	BUG_ON(sys_flock(unsigned(fd), 8) != 0);
	constexpr unsigned int ROUNDS = 128;
	long failed = 0;
	ovbench_start();
	for (unsigned int i = 0; i < ROUNDS; i++) {
		failed += sys_flock(unsigned(fd), 2);
		failed += sys_flock(unsigned(fd), 8);
	}
	ovbench_stop("file.flock_lock_unlock", ROUNDS, "pair");
	ovbench_keep(failed);
	BUG_ON(failed);
}

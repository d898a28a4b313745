/* System V shared memory between processes: segments across fork,
 * rounded attach, removal while attached, attach counts, locking and
 * information, and segments removed with their last user under
 * shm_rmid_forced. */
#include "sysvipc_fixture.h"

/* ---- shared memory -------------------------------------------------- */

UTEST(shm_segment_written_by_child_is_read_by_parent)
{
	int id = (int)shmget(IPC_KEY_PRIVATE, 3 * 4096, 0600);
	UT_ASSERT(id >= 0);
	long pid = sys_fork();
	if (pid == 0) {
		long a = shmat(id, 0, 0);
		if (a < 0 && a > -4096)
			sys_exit(1);
		char *p = (char *)a;
		for (int i = 0; i < 3 * 4096; i++)
			p[i] = (char)(i * 13);
		sys_exit(shmdt(p) ? 2 : 0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	long a = shmat(id, 0, SHM_FLAG_RDONLY);
	UT_ASSERT(a > 0 || a < -4096);
	const char *p = (const char *)a;
	int same = 1;
	for (int i = 0; i < 3 * 4096; i++)
		same &= p[i] == (char)(i * 13);
	UT_EXPECT(same);
	UT_EXPECT_EQ(nattch(id), 1);
	UT_EXPECT_EQ(shmdt(p), 0);
	UT_EXPECT_EQ(shmdt(p), -EINVAL);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);
}

UTEST(shm_attach_address_rules)
{
	int id = (int)shmget(IPC_KEY_PRIVATE, 1, 0600);
	UT_ASSERT(id >= 0);
	struct shmid64_ds ds;
	memset(&ds, 0, sizeof ds);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), 0);
	UT_EXPECT_EQ(ds.shm_segsz, 1);
	UT_EXPECT_EQ(shmget(IPC_KEY_PRIVATE, 0, 0600), -EINVAL);
	UT_EXPECT_EQ(shmget(IPC_KEY_PRIVATE, 4096, SHM_FLAG_HUGETLB | 0600), -EINVAL);

	/* A free, aligned window to attach in. */
	long area = sys_mmap2(0, 8 * SHM_ATTACH_ALIGN, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(area > 0 || area < -4096);
	unsigned long base = ((unsigned long)area + SHM_ATTACH_ALIGN - 1) & ~(unsigned long)(SHM_ATTACH_ALIGN - 1);
	sys_munmap((void *)area, 8 * SHM_ATTACH_ALIGN);

	UT_EXPECT_EQ(shmat(id, (void *)(base + 4096), 0), -EINVAL);
	UT_EXPECT_EQ(shmat(id, (void *)(base + 4096), SHM_FLAG_ROUND), (long)base);
	/* Overlapping an attachment needs the remap flag. */
	UT_EXPECT_EQ(shmat(id, (void *)base, 0), -EINVAL);
	UT_EXPECT_EQ(shmat(id, (void *)base, SHM_FLAG_REMAP), (long)base);
	UT_EXPECT_EQ(shmat(id, 0, SHM_FLAG_REMAP), -EINVAL);
	UT_EXPECT_EQ(shmat(-1, 0, 0), -EINVAL);
	/* Detaching in the middle of nothing attached fails. */
	UT_EXPECT_EQ(shmdt((void *)(base + 4096)), -EINVAL);
	UT_EXPECT_EQ(shmdt((void *)(base + 1)), -EINVAL);
	UT_EXPECT_EQ(shmdt((void *)base), 0);
	UT_EXPECT_EQ(nattch(id), 0);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);
}

UTEST(shm_removal_while_attached)
{
	const int key = 0x7302;
	int id = (int)shmget(key, 4096, IPC_FLAG_CREATE | 0600);
	UT_ASSERT(id >= 0);
	long a = shmat(id, 0, 0);
	UT_ASSERT(a > 0 || a < -4096);
	*(volatile int *)a = 42;
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);

	/* Still there by id, no longer by key. */
	struct shmid64_ds ds;
	memset(&ds, 0, sizeof ds);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), 0);
	UT_EXPECT_EQ(ds.shm_perm.key, 0);
	UT_EXPECT(ds.shm_perm.mode & SHM_MODE_DEST);
	UT_EXPECT_EQ(*(volatile int *)a, 42);
	long other = shmget(key, 4096, IPC_FLAG_CREATE | IPC_FLAG_EXCLUSIVE | 0600);
	UT_EXPECT(other >= 0 && other != id);

	UT_EXPECT_EQ(shmdt((void *)a), 0);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), -EINVAL);
	UT_EXPECT_EQ(shmctl((int)other, IPC_CMD_REMOVE, 0), 0);
}

UTEST(shm_nattch_follows_fork_and_exit)
{
	int id = (int)shmget(IPC_KEY_PRIVATE, 4096, 0600);
	UT_ASSERT(id >= 0);
	long a = shmat(id, 0, 0);
	UT_ASSERT(a > 0 || a < -4096);
	UT_EXPECT_EQ(nattch(id), 1);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c;
		sys_read(fds[0], &c, 1);
		sys_exit(0);
	}
	UT_EXPECT_EQ(nattch(id), 2);
	sys_write(fds[1], "x", 1);
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT_EQ(nattch(id), 1);
	sys_close(fds[0]);
	sys_close(fds[1]);

	/* Removed while attached, the segment goes when its last user exits. */
	pid = sys_fork();
	if (pid == 0)
		sys_exit(shmdt((void *)a) ? 1 : 0);
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);
	UT_EXPECT_EQ(nattch(id), 1);
	UT_EXPECT_EQ(shmdt((void *)a), 0);
	UT_EXPECT_EQ(nattch(id), ~0ul);
}

UTEST(shm_lock_and_info)
{
	int id = (int)shmget(IPC_KEY_PRIVATE, 8192, 0600);
	UT_ASSERT(id >= 0);
	struct shmid64_ds ds;
	UT_EXPECT_EQ(shmctl(id, SHM_CMD_UNLOCK, 0), 0);
	UT_EXPECT_EQ(shmctl(id, SHM_CMD_LOCK, 0), 0);
	memset(&ds, 0, sizeof ds);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), 0);
	UT_EXPECT(ds.shm_perm.mode & SHM_MODE_LOCKED);
	UT_EXPECT_EQ(shmctl(id, SHM_CMD_UNLOCK, 0), 0);
	memset(&ds, 0, sizeof ds);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_STAT | IPC_VERSION_64, &ds), 0);
	UT_EXPECT(!(ds.shm_perm.mode & SHM_MODE_LOCKED));

	struct shminfo64 info;
	memset(&info, 0, sizeof info);
	UT_EXPECT(shmctl(0, IPC_CMD_INFO | IPC_VERSION_64, &info) >= 0);
	UT_EXPECT_EQ(info.shmmax, 0xFEFFFFFF);
	UT_EXPECT_EQ(info.shmmni, 4096);
	struct shminfo oldinfo;
	UT_EXPECT(shmctl(0, IPC_CMD_INFO, &oldinfo) >= 0);
	UT_EXPECT_EQ(oldinfo.shmmax, 0x7FFFFFFF);
	UT_EXPECT_EQ(shmctl(id, IPC_CMD_REMOVE, 0), 0);
}

/* ---- shm_rmid_forced ------------------------------------------------ */

static int set_rmid_forced(const char *v)
{
	int fd = (int)sys_openat(AT_FDCWD, "/proc/sys/kernel/shm_rmid_forced", O_RDWR, 0);
	if (fd < 0)
		return fd;
	long r = sys_write(fd, v, 1);
	sys_close(fd);
	return r == 1 ? 0 : (int)r;
}

/* A child that makes a segment (attached when attach is set), hands its
 * id over the pipe and exits. */
static long creator_exits(int attach)
{
	int fds[2];
	if (sys_pipe2(fds, 0))
		return -1;
	long pid = sys_fork();
	if (pid == 0) {
		long id = shmget(IPC_KEY_PRIVATE, 4096, 0600);
		if (attach)
			shmat((int)id, 0, 0);
		sys_write(fds[1], &id, sizeof id);
		sys_exit(0);
	}
	long id = -1;
	sys_read(fds[0], &id, sizeof id);
	reap(pid);
	sys_close(fds[0]);
	sys_close(fds[1]);
	return id;
}

UTEST(shm_rmid_forced)
{
	UT_ASSERT(utest_mount_proc());
	if (set_rmid_forced("1") < 0) {
		user_printf("sysvipc: skipped shm_rmid_forced: no /proc/sys/kernel/shm_rmid_forced\n");
		return;
	}
	/* Never attached: destroyed when its creator exits. */
	long id = creator_exits(0);
	UT_EXPECT(id >= 0);
	UT_EXPECT_EQ(nattch((int)id), ~0ul);

	/* Attached elsewhere: destroyed at the last detach. */
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		long sid = shmget(IPC_KEY_PRIVATE, 4096, 0600);
		sys_write(fds[1], &sid, sizeof sid);
		char c;
		sys_read(fds[0], &c, 1);
		sys_exit(0);
	}
	long sid = -1;
	UT_ASSERT(sys_read(fds[0], &sid, sizeof sid) == sizeof sid);
	long a = shmat((int)sid, 0, 0);
	UT_ASSERT(a > 0 || a < -4096);
	sys_write(fds[1], "x", 1);
	UT_EXPECT_EQ(reap(pid), 0);
	sys_close(fds[0]);
	sys_close(fds[1]);
	UT_EXPECT_EQ(nattch((int)sid), 1);
	UT_EXPECT_EQ(shmdt((void *)a), 0);
	UT_EXPECT_EQ(nattch((int)sid), ~0ul);

	/* Unforced, an orphan stays; forcing again sweeps it. */
	UT_ASSERT(set_rmid_forced("0") == 0);
	id = creator_exits(0);
	UT_EXPECT_EQ(nattch((int)id), 0);
	UT_ASSERT(set_rmid_forced("1") == 0);
	UT_EXPECT_EQ(nattch((int)id), ~0ul);
	UT_EXPECT_EQ(set_rmid_forced("0"), 0);
}

/* A fault of the system-call fuzzer's own (seed 265, phase root, then
 * the phases nobody and userns): a root worker opened
 * /proc/self/ns/mnt and joined that namespace, which put it at the
 * namespace's root, then made "." mode 0000: "/" itself.  Root went on
 * through it; every worker of the later phases looks up an absolute
 * path as 65534 and found none: the nobody phase's calls on /proc, /dev,
 * /sys and the shared directory all failed, and no worker of the userns
 * phase could write its namespace's maps, so that phase made no call.
 * A worker's set-up now gives the system's directories back the owner,
 * mode and (lack of) access ACL the environment prepared them with. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/sched.h>
#include <ovrin/stat.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../fuzz/runtime.h"

#define WORKER 1

/* The directories every phase looks up, as fz_env_prepare leaves them. */
static const char *const dirs[] = {"/", "/proc", "/dev", "/tmp", FZ_SCRATCH, FZ_SHARED_DIR};
#define DIRS (sizeof dirs / sizeof dirs[0])

struct rights {
	__u32 mode, uid, gid;
	long acl; /* the access ACL's size, or the error reading it gave */
};

static void rights_of(const char *path, struct rights *r)
{
	struct stat64 st;
	memset(r, 0xff, sizeof *r);
	if (sys_fstatat64(AT_FDCWD, path, &st, 0x100 /* AT_SYMLINK_NOFOLLOW */))
		return;
	r->mode = st.st_mode & 07777;
	r->uid = st.st_uid;
	r->gid = st.st_gid;
	char acl[64];
	r->acl = syscall4(__NR_lgetxattr, __SC(path), __SC("system.posix_acl_access"), __SC(acl), sizeof acl);
	if (r->acl < 0)
		r->acl = -ENODATA; /* none, whatever the file system says of it */
}

static int waited(long pid)
{
	if (pid < 0)
		return -1;
	int status = 0;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	return w == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* ---- what root's calls leave ---- */

/* The seed's own calls: the mount namespace joined, which moves the
 * caller to its root, and "." changed from there. */
static long joined_then_dot(void)
{
	long fd = sys_openat(AT_FDCWD, "/proc/self/ns/mnt", O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long r = syscall2(__NR_setns, fd, 0);
	sys_close((int)fd);
	if (r)
		return r;
	return syscall2(__NR_chmod, __SC("."), 0);
}

/* The scratch directories' parent given away through "..", as the same
 * run left it: a worker of the later phases could then rename its
 * neighbours' trees. */
static long parent_given_away(void)
{
	long r = syscall3(__NR_chown, __SC(".."), FZ_NOBODY_ID, FZ_NOBODY_ID);
	return r ? r : syscall2(__NR_chmod, __SC(".."), 0777);
}

static long dev_setgid(void)
{
	return syscall2(__NR_chmod, __SC("/dev"), 02755);
}

/* An access ACL that leaves user 65534 nothing, its mode as it was. */
static long root_acl_denying_nobody(void)
{
	struct {
		__u16 tag, perm;
		__u32 id;
	} acl[] = {
		{0x01, 7, ~0u},		 /* the owner */
		{0x02, 0, FZ_NOBODY_ID}, /* user 65534 */
		{0x04, 5, ~0u},		 /* the group */
		{0x10, 5, ~0u},		 /* the mask */
		{0x20, 5, ~0u},		 /* others */
	};
	struct {
		__u32 version;
		__u8 entries[sizeof acl];
	} blob = {.version = 2};
	memcpy(blob.entries, acl, sizeof acl);
	return syscall5(__NR_setxattr, __SC("/"), __SC("system.posix_acl_access"), __SC(&blob), sizeof blob, 0);
}

static const struct {
	const char *name;
	long (*leave)(void);
	const char *changed;
} left[] = {
	{"setns, then chmod of \".\"", joined_then_dot, "/"},
	{"chown and chmod of \"..\"", parent_given_away, FZ_SCRATCH},
	{"the set-gid bit on /dev", dev_setgid, "/dev"},
	{"an ACL on / denying 65534", root_acl_denying_nobody, "/"},
};

/* In a root child that starts where a worker does: its scratch tree. */
static long leave_as_root_worker(long (*leave)(void))
{
	long pid = sys_fork();
	if (pid == 0) {
		const char *what = "";
		if (fz_worker_setup(FZ_PHASE_ROOT, WORKER, 0, &what))
			sys_exit_group(2);
		sys_exit_group(leave() ? 1 : 0);
	}
	return waited(pid);
}

/* A worker of the userns phase set up, then opening a shared file by
 * its absolute path, as the unprivileged phases' calls do. */
static long start_userns_worker(void)
{
	long pid = sys_fork();
	if (pid == 0) {
		const char *what = "";
		long r = fz_worker_setup(FZ_PHASE_USERNS, WORKER, 0, &what);
		if (r) {
			user_printf("fuzz_system_dirs: the worker cannot start: %s: %ld\n", what, r);
			sys_exit_group(1);
		}
		long fd = sys_openat(AT_FDCWD, FZ_SHARED_DIR "/a", O_RDONLY, 0);
		sys_exit_group(fd < 0 ? 2 : 0);
	}
	return waited(pid);
}

UTEST(a_workers_set_up_gives_the_system_directories_back_their_rights)
{
	/* The environment changes the system for good: only as process 1 of
	 * its own boot. */
	if (sys_getpid() != 1) {
		user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
		return;
	}
	fz_env_prepare();
	struct rights prepared[DIRS];
	for (unsigned int i = 0; i < DIRS; i++)
		rights_of(dirs[i], &prepared[i]);
	UT_ASSERT(start_userns_worker() == 0);

	for (unsigned int c = 0; c < sizeof left / sizeof left[0]; c++) {
		struct rights before, after;
		rights_of(left[c].changed, &before);
		UT_ASSERT(leave_as_root_worker(left[c].leave) == 0);
		rights_of(left[c].changed, &after);
		UT_ASSERT(memcmp(&before, &after, sizeof before) != 0);

		UT_EXPECT_EQ(start_userns_worker(), 0);
		for (unsigned int i = 0; i < DIRS; i++) {
			rights_of(dirs[i], &after);
			if (memcmp(&after, &prepared[i], sizeof after)) {
				utest_fail(__FILE__, __LINE__, left[c].name, "%s is mode %o, owner %u:%u, ACL %ld",
					   dirs[i], after.mode, after.uid, after.gid, after.acl);
			}
		}
	}
}

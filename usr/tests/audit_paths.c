/* The link and sticky-directory rules' refusals as audit sees them: in a
 * sticky, world-writable directory of another owner, an unprivileged user
 * and the root of a new user namespace are refused the following of
 * root's symbolic link, a hard link to root's private file and an O_CREAT
 * open of root's FIFO and of root's regular file; each refusal is its
 * call's error and a record of its kind naming the operation, and the
 * refused link's inode is among the names of its call's event. */
#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "audit_fixture.h"

#define DIR "/audit_paths"

static int write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return (int)fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n == (long)strlen(text) ? 0 : -1;
}

static void refused_paths(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/link", O_RDONLY, 0), -EACCES);
	UT_EXPECT_EQ(syscall5(__NR_linkat, AT_FDCWD, (long)DIR "/private", AT_FDCWD, (long)DIR "/mine", 0), -EPERM);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/fifo", O_WRONLY | O_CREAT | O_NONBLOCK, 0666), -EACCES);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/file", O_RDWR | O_CREAT, 0666), -EACCES);
}

/* The records of one identity's refusals, in the order it made them: the
 * operation's record first, then its call's event. */
static void expect_records(int fd, unsigned long long link_ino)
{
	char inode[40];
	user_snprintf(inode, sizeof inode, " inode=%llu ", link_ino);
	UT_EXPECT(find_record(fd, 1702, "op=follow_link "));
	UT_EXPECT(find_text(reply.buf + NLMSG_HDRLEN, " uid=65534 "));
	UT_EXPECT(find_text(reply.buf + NLMSG_HDRLEN, " res=0"));
	UT_EXPECT(find_record(fd, 1302, inode));
	UT_EXPECT(find_record(fd, 1702, "op=linkat "));
	UT_EXPECT(find_text(reply.buf + NLMSG_HDRLEN, " res=0"));
	UT_EXPECT(find_record(fd, 1703, "op=sticky_create_fifo "));
	UT_EXPECT(find_record(fd, 1703, "op=sticky_create_regular "));
	UT_EXPECT(find_text(reply.buf + NLMSG_HDRLEN, " res=0"));
}

UTEST(refused_links_and_sticky_creates_are_audited)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_text("/proc/sys/fs/protected_fifos", "1") == 0);
	UT_ASSERT(write_text("/proc/sys/fs/protected_regular", "1") == 0);
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	UT_ASSERT(sys_mount("none", DIR, "tmpfs", 0, "mode=1777,uid=1000,gid=1000") == 0);
	UT_ASSERT(syscall3(__NR_symlinkat, (long)"file", AT_FDCWD, (long)DIR "/link") == 0);
	long f = sys_openat(AT_FDCWD, DIR "/private", O_WRONLY | O_CREAT, 0600);
	UT_ASSERT(f >= 0);
	sys_close((int)f);
	f = sys_openat(AT_FDCWD, DIR "/file", O_WRONLY | O_CREAT, 0666);
	UT_ASSERT(f >= 0);
	sys_close((int)f);
	UT_ASSERT(syscall4(__NR_mknodat, AT_FDCWD, (long)DIR "/fifo", S_IFIFO | 0666, 0) == 0);
	struct stat64 st;
	UT_ASSERT(sys_fstatat64(AT_FDCWD, DIR "/link", &st, AT_SYMLINK_NOFOLLOW) == 0);

	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	/* A rule gives the refused calls their events (and the callers a
	 * context that records them). */
	unsigned int len = make_rule(&rule.r, AUDIT_FILTER_EXIT, __NR_openat, 0);
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	UT_ASSERT(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0);

	utest_unprivileged(UTEST_NOBODY, refused_paths, 0);
	expect_records((int)fd, st.st_ino);
	utest_unprivileged(UTEST_USERNS_ROOT, refused_paths, 0);
	expect_records((int)fd, st.st_ino);

	/* Root owns the link: it follows it. */
	f = sys_openat(AT_FDCWD, DIR "/link", O_RDONLY, 0);
	UT_EXPECT(f >= 0);
	if (f >= 0)
		sys_close((int)f);

	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &rule, len), 0);
	memset(&s, 0, sizeof s);
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	sys_close((int)fd);
	UT_EXPECT_EQ(syscall2(__NR_umount, (long)DIR, 0), 0);
	write_text("/proc/sys/fs/protected_fifos", "0");
	write_text("/proc/sys/fs/protected_regular", "0");
}

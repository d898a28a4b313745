/* quotactl as a program calls it.  Everywhere: a bad type is refused
 * before anything is read, a missing device allows only the sync of every
 * file system, and names that are no mounted block device are refused,
 * for anyone.  On the block test image, "quotafs" mounted from memdisk0
 * (user and group quotas on, its root directory open to all): limits set
 * by the administrator read back in both record forms, a user's writes
 * and new files stop at the hard limits with -EDQUOT while the usage
 * reads back exact, truncation, removal and a refused change of owner
 * account as they should, and those without the right read only their
 * own user's and groups' records (a group's through the effective gid).  Where no such disk exists (the
 * delivered image) those cases have nothing to check. */
#include <ovrin/capability.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/quota.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define QDIR "/quota.d"
#define QDEV QDIR "/dev/memdisk0"
#define QMNT QDIR "/mnt"
#define NOBODY UTEST_UNPRIVILEGED_ID
/* The owner the administrator gives a 1 KiB limit, and one set through
 * the extended record. */
#define SMALL 4242
#define XSMALL 4243
/* nobody's limits: 16 KiB and two files. */
#define LIMIT_KIB 16
#define LIMIT_FILES 2
#define CAP_SYS_RESOURCE 24

static long quotactl(unsigned int cmd, const char *special, int id, void *addr)
{
	return syscall4(__NR_quotactl, (long)cmd, __SC(special), id, __SC(addr));
}

static long getquota(int type, int id, struct if_dqblk *d)
{
	memset(d, 0xa5, sizeof(*d));
	return quotactl(QCMD(Q_GETQUOTA, type), QDEV, id, d);
}

static long xgetquota(int type, int id, struct fs_disk_quota *d)
{
	memset(d, 0xa5, sizeof(*d));
	return quotactl(QCMD(Q_XGETQUOTA, type), QDEV, id, d);
}

static long setlimits(int type, int id, unsigned long long bhard_kib, unsigned long long ihard)
{
	struct if_dqblk d;
	memset(&d, 0, sizeof(d));
	d.dqb_bhardlimit = bhard_kib;
	d.dqb_ihardlimit = ihard;
	d.dqb_valid = QIF_LIMITS;
	return quotactl(QCMD(Q_SETQUOTA, type), QDEV, id, &d);
}

static int quotafs(void)
{
	static int state;
	if (!state) {
		sys_mkdirat(AT_FDCWD, QDIR, 0755);
		sys_mkdirat(AT_FDCWD, QDIR "/dev", 0755);
		sys_mkdirat(AT_FDCWD, QMNT, 0755);
		sys_mount("devtmpfs", QDIR "/dev", "devtmpfs", 0, 0);
		state = sys_mount(QDEV, QMNT, "quotafs", 0, 0) == 0 ? 1 : -1;
	}
	return state == 1;
}

UTEST(record_sizes)
{
	UT_EXPECT_EQ(sizeof(struct if_dqblk), 72);
	UT_EXPECT_EQ(sizeof(struct if_dqinfo), 24);
	UT_EXPECT_EQ(sizeof(struct fs_disk_quota), 112);
	UT_EXPECT_EQ(sizeof(struct fs_quota_stat), 80);
	UT_EXPECT_EQ(sizeof(struct fs_quota_statv), 160);
}

UTEST(bad_type_before_user_memory)
{
	/* Neither the device name nor the record is looked at. */
	UT_EXPECT_EQ(quotactl(QCMD(Q_GETQUOTA, 3), (const char *)8, 0, (void *)8), -EINVAL);
	UT_EXPECT_EQ(quotactl(QCMD(Q_SYNC, 0xff), 0, 0, 0), -EINVAL);
}

static void without_device(int who, void *arg)
{
	struct if_dqblk d;
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(quotactl(QCMD(Q_SYNC, USRQUOTA), 0, 0, 0), 0);
	UT_EXPECT_EQ(quotactl(QCMD(Q_SYNC, PRJQUOTA), 0, 0, 0), 0);
	UT_EXPECT_EQ(quotactl(QCMD(Q_GETQUOTA, USRQUOTA), 0, 0, &d), -ENODEV);
	UT_EXPECT_EQ(quotactl(QCMD(Q_XGETQSTAT, USRQUOTA), 0, 0, &d), -ENODEV);
	/* Not block devices, or nothing there at all. */
	UT_EXPECT_EQ(quotactl(QCMD(Q_GETQUOTA, USRQUOTA), "/", 0, &d), -ENOTBLK);
	UT_EXPECT_EQ(quotactl(QCMD(Q_GETQUOTA, USRQUOTA), "/quota.none", 0, &d), -ENOENT);
	UT_EXPECT_EQ(quotactl(QCMD(Q_GETQUOTA, USRQUOTA), (const char *)8, 0, &d), -EFAULT);
}

UTEST(without_a_device)
{
	without_device(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, without_device, 0);
}

/* The statistics and the warning switch under /proc/sys/fs/quota. */
UTEST(settings)
{
	char text[24];
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT_EQ(utest_read_file("/proc/sys/fs/quota/warnings", text, sizeof(text)), 2);
	UT_EXPECT_STREQ(text, "1\n");
	UT_EXPECT_EQ(utest_read_file("/proc/sys/fs/quota/allocated_dquots", text, sizeof(text)), 2);
	UT_EXPECT_STREQ(text, "0\n");
	UT_EXPECT_EQ(utest_read_file("/proc/sys/fs/quota/syncs", text, sizeof(text)), 2);
}

/* Limits as the administrator sets them, in 1 KiB blocks (classic) or
 * 512-byte ones (extended), read back both ways, rounded up. */
UTEST(limits_read_back_in_both_units)
{
	if (!quotafs())
		return;
	unsigned int fmt = 0;
	UT_EXPECT_EQ(quotactl(QCMD(Q_GETFMT, USRQUOTA), QDEV, 0, &fmt), 0);
	UT_EXPECT_EQ(fmt, QFMT_VFS_V0);

	struct if_dqblk d;
	struct fs_disk_quota x;
	UT_ASSERT(setlimits(USRQUOTA, SMALL, 1, 0) == 0);
	UT_EXPECT_EQ(getquota(USRQUOTA, SMALL, &d), 0);
	UT_EXPECT_EQ(d.dqb_bhardlimit, 1);
	UT_EXPECT_EQ(d.dqb_curspace, 0);
	UT_EXPECT_EQ(d.dqb_valid, QIF_ALL);
	UT_EXPECT_EQ(xgetquota(USRQUOTA, SMALL, &x), 0);
	UT_EXPECT_EQ(x.d_blk_hardlimit, 2);
	UT_EXPECT_EQ(x.d_id, SMALL);
	UT_EXPECT_EQ(x.d_flags, FS_USER_QUOTA);

	/* Three 512-byte blocks: 1.5 KiB, which the classic record rounds up. */
	memset(&x, 0, sizeof(x));
	x.d_version = FS_DQUOT_VERSION;
	x.d_fieldmask = FS_DQ_BHARD;
	x.d_blk_hardlimit = 3;
	UT_EXPECT_EQ(quotactl(QCMD(Q_XSETQLIM, USRQUOTA), QDEV, XSMALL, &x), 0);
	UT_EXPECT_EQ(getquota(USRQUOTA, XSMALL, &d), 0);
	UT_EXPECT_EQ(d.dqb_bhardlimit, 2);
	UT_EXPECT_EQ(xgetquota(USRQUOTA, XSMALL, &x), 0);
	UT_EXPECT_EQ(x.d_blk_hardlimit, 3);

	/* Timers given for owner 0 are the type's grace times. */
	memset(&x, 0, sizeof(x));
	x.d_version = FS_DQUOT_VERSION;
	x.d_fieldmask = FS_DQ_BTIMER;
	x.d_btimer = 3600;
	UT_EXPECT_EQ(quotactl(QCMD(Q_XSETQLIM, USRQUOTA), QDEV, 0, &x), 0);
	struct if_dqinfo info;
	UT_EXPECT_EQ(quotactl(QCMD(Q_GETINFO, USRQUOTA), QDEV, 0, &info), 0);
	UT_EXPECT_EQ(info.dqi_bgrace, 3600);
	UT_EXPECT_EQ(getquota(USRQUOTA, 0, &d), 0);
	UT_EXPECT_EQ(d.dqb_bhardlimit, 0);

	/* A record that cannot be read changes nothing. */
	UT_EXPECT_EQ(quotactl(QCMD(Q_SETQUOTA, USRQUOTA), QDEV, SMALL, (void *)8), -EFAULT);
	UT_EXPECT_EQ(getquota(USRQUOTA, SMALL, &d), 0);
	UT_EXPECT_EQ(d.dqb_bhardlimit, 1);

	struct fs_quota_statv sv;
	memset(&sv, 0, sizeof(sv));
	sv.qs_version = 2;
	UT_EXPECT_EQ(quotactl(QCMD(Q_XGETQSTATV, USRQUOTA), QDEV, 0, &sv), -EINVAL);
	sv.qs_version = FS_QSTATV_VERSION1;
	UT_EXPECT_EQ(quotactl(QCMD(Q_XGETQSTATV, USRQUOTA), QDEV, 0, &sv), 0);
	UT_EXPECT_EQ(sv.qs_flags & (FS_QUOTA_UDQ_ACCT | FS_QUOTA_UDQ_ENFD), FS_QUOTA_UDQ_ACCT | FS_QUOTA_UDQ_ENFD);
	UT_EXPECT_EQ(sv.qs_btimelimit, 3600);
}

static char chunk[4096];

static long make_file(const char *name)
{
	char path[64];
	user_snprintf(path, sizeof(path), QMNT "/%s", name);
	return sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

/* Both identities are 65534 on the disk: nobody fills the 16 KiB in 4 KiB
 * writes, then finds no room; the root of a new namespace finds none from
 * its first byte, and no file left to make either. */
static void fill_to_the_limit(int who, void *arg)
{
	(void)arg;
	struct if_dqblk d;
	long fd = make_file(who == UTEST_NOBODY ? "nobody" : "nsroot");
	UT_ASSERT(fd >= 0);
	if (who == UTEST_NOBODY) {
		for (int i = 0; i < LIMIT_KIB / 4; i++)
			UT_EXPECT_EQ(sys_write((int)fd, chunk, sizeof(chunk)), (long)sizeof(chunk));
		/* Rewriting what is charged already needs no room. */
		UT_EXPECT_EQ(sys_pwrite64((int)fd, chunk, 100, 8192), 100);
	}
	UT_EXPECT_EQ(sys_write((int)fd, chunk, 1), -EDQUOT);
	sys_close((int)fd);
	/* Its own record, under its own name for the owner. */
	UT_EXPECT_EQ(getquota(USRQUOTA, who == UTEST_NOBODY ? NOBODY : 0, &d), 0);
	UT_EXPECT_EQ(d.dqb_curspace, LIMIT_KIB * 1024);
	UT_EXPECT_EQ(d.dqb_bhardlimit, LIMIT_KIB);
	UT_EXPECT_EQ(d.dqb_curinodes, who == UTEST_NOBODY ? 1 : 2);
	if (who == UTEST_USERNS_ROOT)
		UT_EXPECT_EQ(make_file("nsroot.2"), -EDQUOT);
}

/* An administrator without CAP_SYS_RESOURCE (which passes hard limits)
 * gives a file away: the error chown met, as the child's exit status. */
static int chown_without_resource_right(const char *path, int uid)
{
	long pid = sys_fork();
	if (pid == 0) {
		struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
		struct __user_cap_data_struct data[2];
		if (sys_capget(&hdr, data))
			sys_exit_group(255);
		data[0].effective &= ~(1u << CAP_SYS_RESOURCE);
		if (sys_capset(&hdr, data))
			sys_exit_group(254);
		sys_exit_group((int)-syscall5(__NR_fchownat, AT_FDCWD, __SC(path), uid, -1, 0));
	}
	int status = -1;
	sys_wait4((int)pid, &status, 0, 0);
	return (status >> 8) & 0xff;
}

UTEST(a_write_past_the_hard_limit)
{
	if (!quotafs())
		return;
	struct if_dqblk d;
	UT_ASSERT(setlimits(USRQUOTA, NOBODY, LIMIT_KIB, LIMIT_FILES) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, fill_to_the_limit, 0);

	/* The user's and the group's records both carry the usage. */
	UT_EXPECT_EQ(getquota(USRQUOTA, NOBODY, &d), 0);
	UT_EXPECT_EQ(d.dqb_curspace, LIMIT_KIB * 1024);
	UT_EXPECT_EQ(d.dqb_curinodes, LIMIT_FILES);
	UT_EXPECT_EQ(getquota(GRPQUOTA, NOBODY, &d), 0);
	UT_EXPECT_EQ(d.dqb_curspace, LIMIT_KIB * 1024);
	UT_EXPECT_EQ(d.dqb_curinodes, LIMIT_FILES);

	/* Cut to 5000 bytes: 5 KiB stay charged. */
	long fd = sys_openat(AT_FDCWD, QMNT "/nobody", O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(syscall2(__NR_ftruncate, fd, 5000), 0);
	sys_close((int)fd);
	UT_EXPECT_EQ(getquota(USRQUOTA, NOBODY, &d), 0);
	UT_EXPECT_EQ(d.dqb_curspace, 5 * 1024);

	/* A removed file gives its inode back. */
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, QMNT "/nsroot", 0), 0);
	UT_EXPECT_EQ(getquota(USRQUOTA, NOBODY, &d), 0);
	UT_EXPECT_EQ(d.dqb_curinodes, 1);

	/* The new owner has 1 KiB: the file stays where it was, charged as
	 * it was. */
	UT_EXPECT_EQ(chown_without_resource_right(QMNT "/nobody", SMALL), EDQUOT);
	UT_EXPECT_EQ(getquota(USRQUOTA, SMALL, &d), 0);
	UT_EXPECT_EQ(d.dqb_curspace, 0);
	UT_EXPECT_EQ(d.dqb_curinodes, 0);
	UT_EXPECT_EQ(getquota(USRQUOTA, NOBODY, &d), 0);
	UT_EXPECT_EQ(d.dqb_curspace, 5 * 1024);
	UT_EXPECT_EQ(d.dqb_curinodes, 1);
}

/* Without the right: one's own user record and one's groups' only. */
static void others_refused(int who, void *arg)
{
	(void)arg;
	struct if_dqblk d;
	struct fs_disk_quota x;
	/* Root of a namespace names 65534 as 0 and cannot name 65534. */
	int self = who == UTEST_NOBODY ? NOBODY : 0, other = who == UTEST_NOBODY ? 0 : NOBODY;
	UT_EXPECT_EQ(getquota(USRQUOTA, self, &d), 0);
	UT_EXPECT_EQ(d.dqb_bhardlimit, LIMIT_KIB);
	UT_EXPECT_EQ(xgetquota(USRQUOTA, self, &x), 0);
	UT_EXPECT_EQ(x.d_blk_hardlimit, 2 * LIMIT_KIB);
	UT_EXPECT_EQ(getquota(GRPQUOTA, self, &d), 0);
	UT_EXPECT_EQ(getquota(USRQUOTA, other, &d), -EPERM);
	UT_EXPECT_EQ(getquota(USRQUOTA, SMALL, &d), -EPERM);
	UT_EXPECT_EQ(xgetquota(USRQUOTA, other, &x), -EPERM);
	UT_EXPECT_EQ(getquota(GRPQUOTA, other, &d), -EPERM);
	/* Not even one's own limits may be raised. */
	UT_EXPECT_EQ(setlimits(USRQUOTA, self, 1 << 20, 0), -EPERM);
	UT_EXPECT_EQ(quotactl(QCMD(Q_QUOTAOFF, USRQUOTA), QDEV, 0, 0), -EPERM);
	/* What describes the file system is anyone's to read. */
	struct if_dqinfo info;
	UT_EXPECT_EQ(quotactl(QCMD(Q_GETINFO, USRQUOTA), QDEV, 0, &info), 0);
}

/* A group's record is one's own through the effective gid (or a
 * supplementary group), not through the filesystem gid: a child whose
 * fsgid names SMALL and whose egid is nobody's reads nobody's group
 * record and not SMALL's.  Exit codes name the failing step. */
static int group_record_by_effective_gid(void)
{
	struct if_dqblk d;
	if (sys_setgroups(0, 0) || sys_setresgid(SMALL, NOBODY, SMALL) || sys_setresuid(NOBODY, NOBODY, NOBODY))
		return 2;
	syscall1(__NR_setfsgid, SMALL);
	if (syscall1(__NR_setfsgid, -1) != SMALL)
		return 3;
	if (getquota(GRPQUOTA, NOBODY, &d) != 0)
		return 4;
	if (getquota(GRPQUOTA, SMALL, &d) != -EPERM)
		return 5;
	return 0;
}

UTEST(only_ones_own_records)
{
	if (!quotafs())
		return;
	utest_unprivileged(UTEST_UNPRIVILEGED, others_refused, 0);
	long child = sys_fork();
	if (child == 0)
		sys_exit_group(group_record_by_effective_gid());
	int status = -1;
	UT_ASSERT(sys_wait4((int)child, &status, 0, 0) == child);
	UT_EXPECT_EQ(status, 0);
	struct if_dqblk d;
	UT_EXPECT_EQ(getquota(USRQUOTA, NOBODY, &d), 0);
	UT_EXPECT_EQ(d.dqb_bhardlimit, LIMIT_KIB);
	UT_EXPECT_EQ(syscall2(__NR_umount, __SC(QMNT), 0), 0);
	user_printf("quota: quotafs checked\n");
}

/* quotactl as a program calls it where no file system of the image keeps
 * quotas: a bad type is refused before anything is read, a missing device
 * allows only the sync of every file system, and names that are no
 * mounted block device are refused, for anyone. */
#include <ovrin/errno.h>
#include <ovrin/quota.h>
#include <ovrin/unistd.h>
#include <user/syscall.h>
#include <user/test.h>

static long quotactl(unsigned int cmd, const char *special, int id, void *addr)
{
	return syscall4(__NR_quotactl, (long)cmd, __SC(special), id, __SC(addr));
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

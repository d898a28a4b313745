/* AppArmor's mount rules as confined tasks meet them: a mount matched
 * by mount point, source and type, an unmount by its own rule, options
 * and binds written into the record, pivot_root, which a rule names by
 * the new root and then the old one, and remounts, classic or through
 * fspick and fsconfig. */
#include <ovrin/mount.h>
#include <ovrin/sched.h>
#include <ovrin/statfs.h>

#include "apparmor_fixture.h"

#define M_PIVOTROOT 0x1
#define M_MOUNT 0x2
#define M_UMOUNT 0x4
#define CAP_SYS_ADMIN_BIT (1u << 21)

/* A mount rule: the class byte, the mount point, the source and the
 * type, each ended by a null transition (no flag bytes: flags 0). */
#define MNT_RULE(text, accept)                                  \
	{                                                       \
		"\x07" text, accept, sizeof("\x07" text) - 1, 0 \
	}
#define MNT_AUDITED(text, accept, audit)                            \
	{                                                           \
		"\x07" text, accept, sizeof("\x07" text) - 1, audit \
	}
static const struct rule mount_rules[] = {
	console,
	MNT_RULE("/aamnt/\0none\0tmpfs\0", M_MOUNT),
};
static const struct rule umount_rules[] = {
	console,
	MNT_RULE("/aamnt/\0none\0tmpfs\0", M_MOUNT),
	MNT_RULE("/aamnt/", M_UMOUNT),
};

static int mount_tmpfs(void)
{
	return sys_mount("none", "/aamnt", "tmpfs", 0, 0) == 0 ? 0 : 1;
}

static int mount_ramfs(void)
{
	long r = sys_mount("none", "/aamnt", "ramfs", 0, 0);
	return r == -EACCES ? 0 : 1;
}

static int mount_then_umount_refused(void)
{
	if (sys_mount("none", "/aamnt", "tmpfs", 0, 0))
		return 1;
	return syscall2(__NR_umount, __SC("/aamnt"), 0) == -EACCES ? 0 : 2;
}

static int mount_then_umount(void)
{
	if (sys_mount("none", "/aamnt", "tmpfs", 0, 0))
		return 1;
	return syscall2(__NR_umount, __SC("/aamnt"), 0) == 0 ? 0 : 2;
}

/* A rule for one mount point, source and type: that mount passes, another
 * type fails at the type ("failed type match"), and the unmount needs a
 * rule with the umount bit. */
UTEST(mount_rules)
{
	static const struct profile profiles[] = {
		{"mnt-only", 0, 0, 0, 0, 0, 0, CAP_SYS_ADMIN_BIT, mount_rules, 2},
		{"mnt-umount", 0, 0, 0, 0, 0, 0, CAP_SYS_ADMIN_BIT, umount_rules, 3},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	log_everything();
	sys_mkdirat(AT_FDCWD, "/aamnt", 0755);
	LOAD(profiles, 2);
	UT_EXPECT_EQ(confined("mnt-only", mount_tmpfs), 0);
	UT_EXPECT_EQ(syscall2(__NR_umount, __SC("/aamnt"), 0), 0);
	UT_EXPECT_EQ(confined("mnt-only", mount_ramfs), 0);
	UT_EXPECT_EQ(log_count("apparmor=\"DENIED\" operation=\"mount\" info=\"failed type match\" error=-13 "
			       "profile=\"mnt-only\" name=\"/aamnt/\"",
			       " fstype=\"ramfs\" srcname=\"none\"", 1),
		     1);
	UT_EXPECT_EQ(confined("mnt-only", mount_then_umount_refused), 0);
	UT_EXPECT_EQ(log_count("apparmor=\"DENIED\" operation=\"umount\"", "profile=\"mnt-only\" name=\"/aamnt/\"", 1),
		     1);
	UT_EXPECT_EQ(syscall2(__NR_umount, __SC("/aamnt"), 0), 0);
	UT_EXPECT_EQ(confined("mnt-umount", mount_then_umount), 0);
	sys_unlinkat(AT_FDCWD, "/aamnt", AT_REMOVEDIR);
}

static const struct rule option_rules[] = {
	MNT_RULE("/aamnt/\0none\0tmpfs\0", M_MOUNT | M_UMOUNT),
	MNT_RULE("/aamnt/", M_UMOUNT),
	/* Options go on matching after the flags (the continue bit). */
	MNT_RULE("/aamnt/\0opt\0tmpfs\0", 0x40),
	MNT_RULE("/aamnt/\0opt\0tmpfs\0\0size=64k", M_MOUNT),
	/* A plain bind (byte 13 for MS_BIND) of /aasrc. */
	MNT_RULE("/aamnt/\0/aasrc/\0\0\x0d", M_MOUNT),
	/* Audited noatime mounts (byte 11): with their options, and without. */
	MNT_AUDITED("/aamnt/\0aud\0tmpfs\0\x0b", M_MOUNT, M_MOUNT | 0x40),
	MNT_AUDITED("/aamnt/\0nod\0tmpfs\0\x0b", M_MOUNT, M_MOUNT),
};

static int option_mounts(void)
{
	static const struct {
		const char *source, *type;
		unsigned long flags;
		const char *data;
		long result;
	} rows[] = {
		{"opt", "tmpfs", 0, "size=64k", 0},
		{"opt", "tmpfs", 0, "size=128k", -EACCES},
		{"opt", "tmpfs", 0, 0, -EACCES},
		/* The old magic in the upper half leaves flags 0. */
		{"none", "tmpfs", 0xC0ED0000ul, 0, 0},
		{"/aasrc", 0, 0x1000, 0, 0},
		{"/aasrc", 0, 0x1000 | 0x4000, 0, -EACCES},
		{"", 0, 0x1000, 0, -EINVAL},
		{"none", "nosuchfs", 0, 0, -ENODEV},
		{"aud", "tmpfs", 0x400, "size=32k", 0},
		{"nod", "tmpfs", 0x400, "size=16k", 0},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long r = sys_mount(rows[i].source, "/aamnt", rows[i].type, rows[i].flags, rows[i].data);
		if (r != rows[i].result)
			return 10 + (int)i;
		if (!r && syscall2(__NR_umount, __SC("/aamnt"), 0))
			return 30 + (int)i;
	}
	return 0;
}

/* Options matched where the rule goes on past the flags, the old magic
 * dropped, and binds told apart by their recursive flag. */
UTEST(mount_options_and_binds)
{
	static const struct profile profiles[] = {
		{"mnt-opt", 0, 0, 0, 0, 0, 0, CAP_SYS_ADMIN_BIT, option_rules, 7},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	log_everything();
	sys_mkdirat(AT_FDCWD, "/aamnt", 0755);
	sys_mkdirat(AT_FDCWD, "/aasrc", 0755);
	LOAD(profiles, 1);
	UT_EXPECT_EQ(confined("mnt-opt", option_mounts), 0);
	const char *head = "apparmor=\"DENIED\" operation=\"mount\" info=\"";
	UT_EXPECT_EQ(log_count(head, "failed data match\" error=-13 profile=\"mnt-opt\" name=\"/aamnt/\"", 1), 1);
	UT_EXPECT_EQ(log_count(head, "failed perms check\" error=-13 profile=\"mnt-opt\" name=\"/aamnt/\"", 1), 1);
	UT_EXPECT_EQ(log_count(head, " srcname=\"/aasrc/\" flags=\"rw, rbind\"", 1), 1);
	/* Allowed mounts the rule audits; the options only with bit 0x40. */
	const char *audited = "apparmor=\"AUDIT\" operation=\"mount\" profile=\"mnt-opt\" name=\"/aamnt/\"";
	UT_EXPECT_EQ(
		log_count(audited, " fstype=\"tmpfs\" srcname=\"aud\" flags=\"rw, noatime\" options=\"size=32k\"", 1),
		1);
	UT_EXPECT_EQ(log_count(audited, " srcname=\"nod\" flags=\"rw, noatime\"", 1), 1);
	UT_EXPECT_EQ(log_count(audited, "size=16k", 0), 0);
	syscall2(__NR_umount, __SC("/aamnt"), 0);
	sys_unlinkat(AT_FDCWD, "/aamnt", AT_REMOVEDIR);
	sys_unlinkat(AT_FDCWD, "/aasrc", AT_REMOVEDIR);
}

static const struct rule pivot_rules[] = {MNT_RULE("/aamnt/\0/aamnt/old/", M_PIVOTROOT)};

/* The hook's verdict shows as -EACCES; past it, the root is no mount of
 * its own here, so the call ends with -EINVAL.  The label stays. */
static int try_pivot(void)
{
	static char before[64], after[64];
	read_attr("/proc/self/attr/current", before, sizeof before);
	long r = syscall2(__NR_pivot_root, __SC("/aamnt"), __SC("/aamnt/old"));
	read_attr("/proc/self/attr/current", after, sizeof after);
	if (strcmp(before, after))
		return 99;
	return r == -EACCES ? 1 : r == -EINVAL ? 2 : 3;
}

/* pivot_root: a profile without mount rules leaves it to the other
 * checks, one whose mount rules lack it refuses it, and a rule naming
 * the new root, then the old one, allows it; no label changes. */
UTEST(pivot_root_rules)
{
	static const struct profile profiles[] = {
		{"pr-none", 0, 0, 0, 0, 0, 0, CAP_SYS_ADMIN_BIT, 0, 0},
		{"pr-mount", 0, 0, 0, 0, 0, 0, CAP_SYS_ADMIN_BIT, mount_rules + 1, 1},
		{"pr-ok", 0, 0, 0, 0, 0, 0, CAP_SYS_ADMIN_BIT, pivot_rules, 1},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	log_everything();
	sys_mkdirat(AT_FDCWD, "/aamnt", 0755);
	sys_mkdirat(AT_FDCWD, "/aamnt/old", 0755);
	LOAD(profiles, 3);
	UT_EXPECT_EQ(confined("pr-none", try_pivot), 2);
	UT_EXPECT_EQ(confined("pr-mount", try_pivot), 1);
	UT_EXPECT_EQ(confined("pr-ok", try_pivot), 2);
	UT_EXPECT_EQ(log_count("apparmor=\"DENIED\" operation=\"pivotroot\" info=\"",
			       "profile=\"pr-mount\" name=\"/aamnt/\"", 1),
		     0);
	UT_EXPECT_EQ(log_count("apparmor=\"DENIED\" operation=\"pivotroot\" profile=\"pr-mount\" name=\"/aamnt/\"",
			       " srcname=\"/aamnt/old/\"", 1),
		     1);
	sys_unlinkat(AT_FDCWD, "/aamnt/old", AT_REMOVEDIR);
	sys_unlinkat(AT_FDCWD, "/aamnt", AT_REMOVEDIR);
}

/* ---- Remounts, classic and through fspick ---- */

#define FSCONFIG_SET_FLAG 0
#define FSCONFIG_SET_STRING 1
#define FSCONFIG_CMD_RECONFIGURE 7

/* Remounts of /aamnt: flags remount (byte 6), or read-only (byte 1) and
 * remount. */
static const struct rule remount_rw_rules[] = {console, MNT_RULE("/aamnt/\0\0\0\x06", M_MOUNT)};
static const struct rule remount_ro_rules[] = {console, MNT_RULE("/aamnt/\0\0\0\x01\x06", M_MOUNT)};

static long fsconfig(long fd, unsigned int cmd, const char *key, const char *value)
{
	return syscall5(__NR_fsconfig, fd, cmd, __SC(key), __SC(value), 0);
}

/* fspick's context for /aamnt with one parameter, reconfigured. */
static long pick_and_reconfigure(unsigned int cmd, const char *key, const char *value)
{
	long fd = syscall3(__NR_fspick, AT_FDCWD, __SC("/aamnt"), 0);
	if (fd < 0)
		return fd;
	long r = fsconfig(fd, cmd, key, value);
	if (!r)
		r = fsconfig(fd, FSCONFIG_CMD_RECONFIGURE, 0, 0);
	sys_close((int)fd);
	return r;
}

static long classic_larger(void)
{
	return sys_mount(0, "/aamnt", 0, MS_REMOUNT, "size=8192k");
}

static long classic_read_only(void)
{
	return sys_mount(0, "/aamnt", 0, MS_REMOUNT | MS_RDONLY, 0);
}

static long picked_larger(void)
{
	return pick_and_reconfigure(FSCONFIG_SET_STRING, "size", "8192k");
}

static long picked_read_only(void)
{
	return pick_and_reconfigure(FSCONFIG_SET_FLAG, "ro", 0);
}

static const struct remount_row {
	const char *how;
	long (*run)(void);
	int read_only;
} remounts[] = {
	{"mount -o remount,size=8192k", classic_larger, 0},
	{"mount -o remount,ro", classic_read_only, 1},
	{"fspick, size=8192k", picked_larger, 0},
	{"fspick, ro", picked_read_only, 1},
};

static const struct profile remount_profiles[] = {
	{"rm-none", 0, 0, 0, 0, 0, 0, CAP_SYS_ADMIN_BIT, mount_rules, 2},
	{"rm-rw", 0, 0, 0, 0, 0, 0, CAP_SYS_ADMIN_BIT, remount_rw_rules, 2},
	{"rm-ro", 0, 0, 0, 0, 0, 0, CAP_SYS_ADMIN_BIT, remount_ro_rules, 2},
};

static const struct remount_row *remount_running;

static int remount_confined(void)
{
	return (int)-remount_running->run();
}

/* /aamnt's size in KiB, negative when it is read-only. */
static long aamnt_state(void)
{
	struct statfs64 st;
	if (syscall3(__NR_statfs64, __SC("/aamnt"), sizeof st, __SC(&st)))
		return 0;
	long kib = (long)(st.f_blocks * st.f_bsize / 1024);
	return (st.f_flags & 1) ? -kib : kib;
}

/* Each remount under each profile, on a tmpfs of 1024k: refused (and the
 * file system as it was) unless the profile has the rule for it. */
static void remount_table(int who, void *arg)
{
	(void)arg;
	if (who == UTEST_USERNS_ROOT) {
		UT_ASSERT(sys_unshare(CLONE_NEWNS) == 0);
		UT_ASSERT(sys_mount(0, "/", 0, MS_REC | MS_PRIVATE, 0) == 0);
	}
	UT_ASSERT(sys_mount("none", "/aamnt", "tmpfs", 0, "size=1024k") == 0);
	for (unsigned int p = 0; p < sizeof remount_profiles / sizeof remount_profiles[0]; p++) {
		for (unsigned int i = 0; i < sizeof remounts / sizeof remounts[0]; i++) {
			const struct remount_row *row = &remounts[i];
			int allowed = p == 0 ? 0 : (p == 2) == row->read_only;
			remount_running = row;
			int code = confined(remount_profiles[p].name, remount_confined);
			long state = aamnt_state();
			long want = !allowed ? 1024 : row->read_only ? -1024 : 8192;
			if (code != (allowed ? 0 : EACCES) || state != want)
				utest_fail(__FILE__, __LINE__, row->how, "under %s: %d, %ld KiB (%ld wanted)",
					   remount_profiles[p].name, code, state, want);
			if (sys_mount(0, "/aamnt", 0, MS_REMOUNT, "size=1024k"))
				utest_fail(__FILE__, __LINE__, row->how, "not put back");
		}
	}
	UT_EXPECT_EQ(syscall2(__NR_umount, __SC("/aamnt"), 0), 0);
}

/* A reconfiguration through fspick and fsconfig is a remount: the same
 * rule decides it as decides the classic one, with the same record. */
UTEST(remount_rules)
{
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	log_everything();
	sys_mkdirat(AT_FDCWD, "/aamnt", 0755);
	LOAD(remount_profiles, 3);
	remount_table(0, 0);
	/* Each refused kind of remount: once classic, once through fspick. */
	static const struct {
		const char *info, *profile, *flags;
	} refusals[] = {
		{"srcname", "rm-none", " flags=\"rw, remount\""},
		{"srcname", "rm-none", " flags=\"ro, remount\""},
		{"flags", "rm-rw", " flags=\"ro, remount\""},
		{"flags", "rm-ro", " flags=\"rw, remount\""},
	};
	for (unsigned int i = 0; i < sizeof refusals / sizeof refusals[0]; i++) {
		char head[96];
		strcpy(head, "operation=\"mount\" info=\"failed ");
		strcpy(head + strlen(head), refusals[i].info);
		strcpy(head + strlen(head), " match\" error=-13 profile=\"");
		strcpy(head + strlen(head), refusals[i].profile);
		strcpy(head + strlen(head), "\" name=\"/aamnt/\"");
		if (log_count(head, refusals[i].flags, 2) != 2)
			utest_fail(__FILE__, __LINE__, refusals[i].profile, "not two records with%s",
				   refusals[i].flags);
	}
	utest_unprivileged(UTEST_USERNS_ROOT, remount_table, 0);
	sys_unlinkat(AT_FDCWD, "/aamnt", AT_REMOVEDIR);
}

/* AppArmor's private policy file system as policy tools walk it: the
 * "policy" link from securityfs, a namespace's load files and the
 * sub-namespaces its "namespaces" directory makes and removes, a
 * profile's directory (its mangled name, what it shows, its links to the
 * raw data it was loaded from) kept across a replacement, and who may
 * write policy there. */
#include <ovrin/dirent.h>
#include <ovrin/stat.h>

#include "apparmor_fixture.h"

#define POLICY AA "/policy"
#define NS1 POLICY "/namespaces/fs1"

static const struct rule one_rules[] = {console, {"/fs/a", BOTH(R_READ)}};
static const struct rule two_rules[] = {console, {"/fs/b", BOTH(R_READ)}};

/* One profile as a whole stream. */
static void stream_of(struct stream *s, const char *name, const struct rule *rules)
{
	struct profile p = {name, 0, 0, 0, rules, 2, 0};
	s->len = 0;
	put_u32(s, 5, "version");
	put_confining(s, &p);
}

static long read_link(const char *path, char *buf, long size)
{
	long n = syscall4(__NR_readlinkat, AT_FDCWD, (long)path, (long)buf, size - 1);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

static int is_dir(const char *path)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

/* The policy link leads to the root namespace's directory, which holds
 * a namespace's entries. */
UTEST(policy_link_and_namespace_entries)
{
	static const char *const dirs[] = {POLICY "/profiles", POLICY "/raw_data", POLICY "/namespaces"};
	static const char *const files[] = {POLICY "/revision", POLICY "/.load", POLICY "/.replace", POLICY "/.remove"};
	char buf[64];
	mount_securityfs();
	UT_ASSERT(read_link(POLICY, buf, sizeof buf) > 0);
	UT_EXPECT_EQ(strncmp(buf, "apparmorfs:[", 12), 0);
	for (unsigned int i = 0; i < sizeof dirs / sizeof dirs[0]; i++)
		if (!is_dir(dirs[i]))
			utest_fail(__FILE__, __LINE__, dirs[i], "not a directory");
	for (unsigned int i = 0; i < sizeof files / sizeof files[0]; i++) {
		struct stat64 st;
		if (sys_fstatat64(AT_FDCWD, files[i], &st, 0) != 0 || !S_ISREG(st.st_mode))
			utest_fail(__FILE__, __LINE__, files[i], "not a file");
	}
	struct stat64 st;
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, AA "/.null", &st, 0), 0);
	UT_EXPECT(S_ISCHR(st.st_mode) && st.st_rdev == 0x103);
}

/* Namespaces made by mkdir, nested, removed by rmdir from the inside out
 * or all at once with the outer one: every directory goes, the names can
 * be made again, and the kernel never complains of a directory entry's
 * count going wrong (checked before any other case of the program removes
 * a namespace, as a count gone wrong is reported only once). */
UTEST(nested_namespaces_made_and_removed_by_mkdir_and_rmdir)
{
#define OUTER POLICY "/namespaces/fsn"
#define INNER OUTER "/namespaces/in"
#define DEEP INNER "/namespaces/deep"
	static const char *const made[] = {OUTER, INNER, DEEP};
	static const struct {
		const char *removed[3]; /* rmdir in this order */
		int depth;		/* namespaces made */
	} cases[] = {
		{{OUTER}, 1}, {{OUTER}, 2}, {{INNER, OUTER}, 2}, {{OUTER}, 3}, {{DEEP, INNER, OUTER}, 3},
	};
	mount_securityfs();
	sys_unlinkat(AT_FDCWD, OUTER, AT_REMOVEDIR);
	long warnings = utest_warn_count();
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		for (int d = 0; d < cases[i].depth; d++)
			if (sys_mkdirat(AT_FDCWD, made[d], 0755) != 0)
				utest_fail(__FILE__, __LINE__, made[d], "case %u: mkdir failed", i);
		UT_EXPECT(is_dir(made[cases[i].depth - 1]) && is_dir(OUTER "/profiles"));
		for (int r = 0; r < 3 && cases[i].removed[r]; r++) {
			long got = sys_unlinkat(AT_FDCWD, cases[i].removed[r], AT_REMOVEDIR);
			if (got != 0)
				utest_fail(__FILE__, __LINE__, cases[i].removed[r], "case %u: rmdir: %ld", i, got);
		}
		for (int d = 0; d < 3; d++)
			if (is_dir(made[d]))
				utest_fail(__FILE__, __LINE__, made[d], "case %u: still there", i);
		UT_EXPECT_EQ(utest_warn_count(), warnings);
	}
#undef OUTER
#undef INNER
#undef DEEP
}

/* Finds the directory of profile name under dir: its path in out. */
static int find_profile(const char *dir, const char *prefix, char *out)
{
	static char ents[1024];
	long fd = sys_openat(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return 0;
	long n = sys_getdents64((int)fd, (struct dirent64 *)ents, sizeof ents);
	sys_close((int)fd);
	for (long at = 0; at < n;) {
		struct dirent64 *d = (struct dirent64 *)(ents + at);
		if (!strncmp(d->d_name, prefix, strlen(prefix))) {
			strcpy(out, dir);
			strcpy(out + strlen(out), "/");
			strcpy(out + strlen(out), d->d_name);
			return 1;
		}
		at += d->d_reclen;
	}
	return 0;
}

static void expect_text(const char *dir, const char *file, const char *want)
{
	static char path[160], buf[128];
	strcpy(path, dir);
	strcpy(path + strlen(path), file);
	long n = utest_read_file(path, buf, sizeof buf);
	buf[n > 0 ? n : 0] = 0;
	if (strcmp(buf, want))
		utest_fail(__FILE__, __LINE__, path, "\"%s\" != \"%s\"", buf, want);
}

/* Loads through a sub-namespace's own files: the writes' results, the
 * profile's directory, its raw data read back through its link, and the
 * same directory showing the replacement. */
UTEST(sub_namespace_loads_and_profile_directories)
{
	static struct stream one, two;
	static char dir[128], buf[16384];
	mount_securityfs();
	stream_of(&one, "/fs/my prog", one_rules);
	stream_of(&two, "/fs/my prog", two_rules);
	sys_unlinkat(AT_FDCWD, NS1, AT_REMOVEDIR);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, NS1, 0755) == 0);
	UT_EXPECT_EQ(sys_mkdirat(AT_FDCWD, NS1, 0755), -EEXIST);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, POLICY "/namespaces/fs-none", AT_REMOVEDIR), -ENOENT);
	UT_EXPECT(is_dir(NS1 "/profiles") && is_dir(NS1 "/namespaces"));

	static struct stream bad;
	bad.len = 0;
	put_u32(&bad, 4, "version");
	static const struct {
		const char *file;
		const struct stream *s;
		long long offset;
		long result; /* 0: the stream's length */
	} writes[] = {
		{NS1 "/.load", &one, 4, -ESPIPE}, {NS1 "/.load", &one, 0, 0},
		{NS1 "/.load", &one, 0, -EEXIST}, {NS1 "/.replace", &bad, 0, -EPROTONOSUPPORT},
		{NS1 "/.replace", &two, 0, 0},
	};
	for (unsigned int i = 0; i < sizeof writes / sizeof writes[0]; i++) {
		long r = write_file(writes[i].file, writes[i].s->b, writes[i].s->len, writes[i].offset);
		long want = writes[i].result ? writes[i].result : (long)writes[i].s->len;
		if (r != want)
			utest_fail(__FILE__, __LINE__, writes[i].file, "write %u: %ld != %ld", i, r, want);
		if (i == 1) {
			/* The first load: the name without its leading slash,
			 * dots for slashes, an underscore for the blank. */
			UT_ASSERT(find_profile(NS1 "/profiles", "fs.my_prog.", dir));
			expect_text(dir, "/name", "/fs/my prog\n");
			expect_text(dir, "/mode", "enforce\n");
			expect_text(dir, "/attach", "/fs/my prog\n");
			/* The load's record, named by the revision before it. */
			expect_text(NS1 "/raw_data/0", "/abi", "v5\n");
			expect_text(NS1 "/raw_data/0", "/revision", "1\n");
			/* One read: a second would wait for the next change. */
			char rev[16];
			UT_EXPECT_EQ(read_attr(NS1 "/revision", rev, sizeof rev), 2);
			UT_EXPECT_STREQ(rev, "1\n");
		}
	}
	/* The replacement shows in the directory the first load made. */
	static char again[128];
	UT_ASSERT(find_profile(NS1 "/profiles", "fs.my_prog.", again));
	UT_EXPECT_STREQ(again, dir);
	static char path[160];
	strcpy(path, dir);
	strcpy(path + strlen(path), "/raw_data");
	char target[64];
	UT_ASSERT(read_link(path, target, sizeof target) > 0);
	UT_EXPECT_EQ(strncmp(target, "../../raw_data/", 15), 0);
	UT_EXPECT_EQ(strcmp(target + strlen(target) - 9, "/raw_data"), 0);
	long n = utest_read_file(path, buf, sizeof buf);
	UT_EXPECT_EQ(n, (long)two.len);
	UT_EXPECT(n == (long)two.len && !memcmp(buf, two.b, two.len));

	/* Removed through the namespace's own file, with its directory. */
	UT_EXPECT_EQ(write_text(NS1 "/.remove", "/fs/my prog"), 11);
	UT_EXPECT(!find_profile(NS1 "/profiles", "fs.my_prog.", again));
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, NS1, AT_REMOVEDIR), 0);
	UT_EXPECT(!is_dir(NS1));
}

/* A namespace whose directory cannot be made ("." and ".." name no
 * entry) fails the load with the lookup's error and leaves nothing
 * behind: the half-made namespace is freed once its own lock is let go,
 * and a load into a good namespace goes on after. */
UTEST(a_namespace_whose_directory_cannot_be_made_fails_the_load)
{
	static struct stream s;
	static const char *const names[] = {".", ".."};
	struct profile p = {"fs-bad-ns", 0, 0, 0, one_rules, 2, 0};
	mount_securityfs();
	for (unsigned int i = 0; i < sizeof names / sizeof names[0]; i++) {
		s.len = 0;
		put_u32(&s, 5, "version");
		put_str(&s, names[i], "namespace");
		put_confining(&s, &p);
		long r = write_file(POLICY "/.replace", s.b, s.len, 0);
		if (r != -EACCES)
			utest_fail(__FILE__, __LINE__, names[i], "load into namespace %s: %ld", names[i], r);
	}
	s.len = 0;
	put_u32(&s, 5, "version");
	put_str(&s, "fs-good", "namespace");
	put_confining(&s, &p);
	UT_EXPECT_EQ(write_file(POLICY "/.replace", s.b, s.len, 0), (long)s.len);
	UT_EXPECT(is_dir(POLICY "/namespaces/fs-good/profiles"));
	UT_EXPECT_EQ(write_text(POLICY "/namespaces/fs-good/.remove", "fs-bad-ns"), 9);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, POLICY "/namespaces/fs-good", AT_REMOVEDIR), 0);
}

static void refused(int who, void *arg)
{
	(void)who;
	const struct stream *s = arg;
	UT_EXPECT_EQ(write_file(POLICY "/.load", s->b, s->len, 0), -EACCES);
	UT_EXPECT_EQ(write_file(POLICY "/.replace", s->b, s->len, 0), -EACCES);
	UT_EXPECT_EQ(sys_mkdirat(AT_FDCWD, POLICY "/namespaces/fs2", 0755), -EACCES);
}

UTEST(only_a_policy_admin_writes_the_policy_tree)
{
	static struct stream s;
	mount_securityfs();
	stream_of(&s, "fs-refused", one_rules);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, &s);
	UT_EXPECT(!is_dir(POLICY "/namespaces/fs2"));
}

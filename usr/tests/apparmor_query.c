/* AppArmor's label queries through securityfs, as policy tools ask them:
 * permission queries of a label's classes and its file rules, data
 * queries over every profile of a stack, the reply formats, the
 * refusals that keep the reply before them, and the size limit that holds
 * for any caller.  The policy streams are written by the packer of
 * apparmor_fixture.h. */
#include "apparmor_fixture.h"

/* One query written whole at position 0: the write's result. */
static long query(long fd, const void *q, unsigned long n)
{
	return sys_pwrite64((int)fd, q, n, 0);
}

/* The reply the open file holds, NUL-ended; its length. */
static long reply(long fd, char *out, unsigned long size)
{
	long n = sys_pread64((int)fd, out, size - 1, 0);
	out[n > 0 ? n : 0] = 0;
	return n;
}

#define Q(text) text, sizeof(text) - 1
#define NONE_ALLOWED "allow 0x00000000\ndeny 0x00000000\naudit 0x00000000\nquiet 0x00000000\n"
#define ALL_ALLOWED "allow 0xffffffff\ndeny 0x00000000\naudit 0x00000000\nquiet 0xffffffff\n"

/* Anyone may ask, within the same size limit. */
static void query_unprivileged(int who, void *arg)
{
	static char q[4100];
	(void)who;
	(void)arg;
	long fd = sys_openat(AT_FDCWD, AA "/.access", O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	memset(q, 'x', sizeof q);
	memcpy(q, "label\0query-test\0\x0a", 18);
	UT_EXPECT_EQ(query(fd, q, 4088), -EFBIG);
	UT_EXPECT_EQ(query(fd, q, 19), 19);
	sys_close((int)fd);
}

/* Permission and data queries on a profile that mediates signals and
 * grants none: the reply formats, the keywords and the refusals, each of
 * which keeps the reply before it. */
UTEST(label_queries)
{
	static struct stream s;
	static char big[4096], out[4096];
	mount_securityfs();
	s.len = 0;
	put_u32(&s, 5, "version");
	put_signal_profile(&s, "query-test");
	UT_ASSERT(write_file(AA "/.replace", s.b, s.len, 0) == (long)s.len);
	long fd = sys_openat(AT_FDCWD, AA "/.access", O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(reply(fd, out, sizeof out), 0);

	/* A mediated class reaching no accepting state grants nothing; the
	 * three keywords of a permission query give the same reply here. */
	static const struct {
		const char *q;
		unsigned long n;
		const char *want;
	} perms[] = {
		{Q("label\0query-test\0\x0a"
		   "x"),
		 NONE_ALLOWED},
		{Q("profile\0query-test\0\x0a"
		   "x"),
		 NONE_ALLOWED},
		{Q("labelall\0query-test\0\x0a"
		   "x"),
		 NONE_ALLOWED},
		/* A class the profile does not mediate changes nothing. */
		{Q("label\0query-test\0\x0c"
		   "x"),
		 ALL_ALLOWED},
	};
	for (unsigned int i = 0; i < sizeof perms / sizeof perms[0]; i++) {
		UT_EXPECT_EQ(query(fd, perms[i].q, perms[i].n), (long)perms[i].n);
		reply(fd, out, sizeof out);
		if (strcmp(out, perms[i].want))
			utest_fail(__FILE__, __LINE__, "reply", "%u: \"%s\"", i, out);
	}

	/* Refused queries; the last reply stays. */
	static const struct {
		const char *q;
		unsigned long n;
		long err;
	} bad[] = {
		{Q("labelx\0query-test\0\x0a"), -EINVAL},
		{Q("label"), -EINVAL},
		{Q("label\0"), -EINVAL},
		{Q("label\0\0\x0a"), -EINVAL},	   /* empty label name */
		{Q("label\0query-test"), -EINVAL}, /* no NUL after the name */
		{Q("label\0no-such-profile\0\x0a"), -ENOENT},
		{Q("data\0query-test\0k"), -EINVAL}, /* no NUL after the key */
		{Q("data\0query-test\0"), -EINVAL},  /* no room for a key */
		{Q("nothing\0"), -EINVAL},
	};
	for (unsigned int i = 0; i < sizeof bad / sizeof bad[0]; i++) {
		long r = query(fd, bad[i].q, bad[i].n);
		if (r != bad[i].err)
			utest_fail(__FILE__, __LINE__, "query", "%u: %ld != %ld", i, r, bad[i].err);
	}
	reply(fd, out, sizeof out);
	UT_EXPECT(!strcmp(out, ALL_ALLOWED));

	/* Sizes: a page less the reply's header and one byte at most. */
	memset(big, 'x', sizeof big);
	memcpy(big, "label\0query-test\0\x0a", 18);
	UT_EXPECT_EQ(query(fd, big, 4088), -EFBIG);
	UT_EXPECT_EQ(query(fd, big, 4087), 4087);
	UT_EXPECT_EQ(sys_pwrite64((int)fd, big, 20, 1), -ESPIPE);
	utest_unprivileged(UTEST_UNPRIVILEGED, query_unprivileged, 0);

	/* A key no profile holds: the length that follows (4) and no block. */
	UT_EXPECT_EQ(query(fd, Q("data\0query-test\0key\0")), 20);
	UT_EXPECT_EQ(reply(fd, out, sizeof out), 8);
	static const char empty_data[8] = {4, 0, 0, 0, 0, 0, 0, 0};
	UT_EXPECT(!memcmp(out, empty_data, 8));

	/* The file class is matched in the file rules, for an object the
	 * caller (root) owns: read brings open and getattr along. */
	static const struct rule file_rules[] = {{"/q/ok", BOTH(R_READ)}};
	static const struct profile file_profile[] = {{"query-file", 0, 0, 0, file_rules, 1, 0}};
	LOAD(file_profile, 1);
	UT_EXPECT_EQ(query(fd, Q("label\0query-file\0\x02/q/ok")), 23);
	reply(fd, out, sizeof out);
	UT_EXPECT(!strcmp(out, "allow 0x00000244\ndeny 0x00000000\naudit 0x00000000\nquiet 0x00000000\n"));
	UT_EXPECT_EQ(query(fd, Q("label\0query-file\0\x02/q/no")), 23);
	reply(fd, out, sizeof out);
	UT_EXPECT(!strcmp(out, NONE_ALLOWED));
	sys_close((int)fd);
}

static char big_value[4000];
static int stack_ready[2], stack_done[2];

/* Holds the stack of both profiles until told to go. */
static int hold_stack(void)
{
	char c = change_profile("qa//&qb") ? 'y' : 'n';
	sys_write(stack_ready[1], &c, 1);
	sys_read(stack_done[0], &c, 1);
	return 0;
}

/* Data queries: every profile of a stack that holds the key adds its
 * value, and a reply that would not fit in its page is refused. */
UTEST(data_queries)
{
	static const struct datum a_data[] = {{"k", "one", 3}, {"big", big_value, sizeof big_value}};
	static const struct datum b_data[] = {{"k", "two", 3}, {"big", big_value, sizeof big_value}};
	static const struct profile profiles[] = {
		{"qa", 0, 0, 0, 0, 0, 0, 0, 0, 0, a_data, 2},
		{"qb", 0, 0, 0, 0, 0, 0, 0, 0, 0, b_data, 2},
	};
	static char out[4096];
	mount_securityfs();
	memset(big_value, 'v', sizeof big_value);
	LOAD(profiles, 2);
	UT_ASSERT(sys_pipe2(stack_ready, 0) == 0 && sys_pipe2(stack_done, 0) == 0);
	long holder = sys_fork();
	if (holder == 0)
		sys_exit(hold_stack());
	char c = 0;
	sys_read(stack_ready[0], &c, 1);
	UT_EXPECT_EQ(c, 'y');
	long fd = sys_openat(AT_FDCWD, AA "/.access", O_RDWR, 0);
	UT_ASSERT(fd >= 0);

	UT_EXPECT_EQ(query(fd, Q("data\0qa//&qb\0k\0")), 15);
	static const char two[] = {18, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 'o', 'n', 'e', 3, 0, 0, 0, 't', 'w', 'o'};
	UT_EXPECT_EQ(reply(fd, out, sizeof out), (long)sizeof two);
	UT_EXPECT(!memcmp(out, two, sizeof two));
	/* One profile's value alone fits; both do not. */
	UT_EXPECT_EQ(query(fd, Q("data\0qb\0big\0")), 12);
	UT_EXPECT_EQ(reply(fd, out, sizeof out), 8 + 4 + 4000);
	UT_EXPECT_EQ(query(fd, Q("data\0qa//&qb\0big\0")), -EINVAL);
	UT_EXPECT_EQ(reply(fd, out, sizeof out), 8 + 4 + 4000);
	sys_close((int)fd);
	sys_write(stack_done[1], &c, 1);
	exit_code(holder);
}

/* Keys through add_key, request_key and keyctl as a program sees them:
 * the limits on names, payloads and error codes, describe and read into
 * short and long buffers, process keyrings across exec, refusals for
 * callers without privilege, an invalidated key collected from beside a
 * keyring, and request-key upcalls through a recorder
 * that this program becomes when started as /sbin/request-key. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/keyctl.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/start.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SELF "/bin/keys"
#define HELPER "/sbin/request-key"
#define UPCALL_LOG "/keys-upcalls"

/* Kernel space: no user access reaches it. */
#define FAULT ((void *)0xc0000000)

static long add_key(const char *type, const char *desc, const void *payload, unsigned long plen, int ring)
{
	return syscall5(__NR_add_key, (long)type, (long)desc, (long)payload, (long)plen, ring);
}

static long request_key(const char *type, const char *desc, const char *callout, int dest)
{
	return syscall4(__NR_request_key, (long)type, (long)desc, (long)callout, dest);
}

static long keyctl(int op, long a2, long a3, long a4, long a5)
{
	return syscall5(__NR_keyctl, op, a2, a3, a4, a5);
}

/* A session keyring of the case's own, so its keys go away with it. */
static long new_session(void)
{
	long ses = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
	UT_EXPECT(ses > 0);
	return ses;
}

UTEST(limits_on_names_payloads_and_commands)
{
	static char big[1048576];
	new_session();
	static const struct {
		const char *type, *desc;
		unsigned long plen;
		long want;
	} adds[] = {
		{"user", "big", sizeof big, -EINVAL},
		{"user", "almost", sizeof big - 1, -EINVAL}, /* the type's own cap: 32767 */
		{".dead", "x", 1, -EPERM},
		{".request_key_auth", "x", 1, -EPERM},
		{"keyring", ".hidden", 0, -EPERM},
		{"", "x", 1, -EINVAL},
		{"a_type_name_of_thirty_two_bytes_", "x", 1, -EINVAL},
		{"no_such_type", "x", 1, -ENODEV},
		{"user", "", 1, -EINVAL},
		{"logon", "nocolon", 1, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof adds / sizeof adds[0]; i++) {
		long r = add_key(adds[i].type, adds[i].desc, big, adds[i].plen, KEY_SPEC_SESSION_KEYRING);
		if (r != adds[i].want)
			utest_fail(__FILE__, __LINE__, "add_key", "row %u (%s): %ld, want %ld", i, adds[i].type, r,
				   adds[i].want);
	}
	UT_EXPECT_EQ(add_key("user", FAULT, "x", 1, KEY_SPEC_SESSION_KEYRING), -EFAULT);
	UT_EXPECT_EQ(add_key("user", "f", FAULT, 1, KEY_SPEC_SESSION_KEYRING), -EFAULT);
	UT_EXPECT_EQ(keyctl(32, 0, 0, 0, 0), -EOPNOTSUPP);
	UT_EXPECT_EQ(keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_GROUP_KEYRING, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(keyctl(KEYCTL_GET_KEYRING_ID, -9, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(keyctl(KEYCTL_GET_KEYRING_ID, 0, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(keyctl(KEYCTL_PKEY_QUERY, 1, 1, 0, 0), -EINVAL);
	UT_EXPECT_EQ(keyctl(KEYCTL_DH_COMPUTE, 0, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(keyctl(KEYCTL_MOVE, 1, 2, 3, 2), -EINVAL);
	UT_EXPECT_EQ(keyctl(KEYCTL_SET_REQKEY_KEYRING, KEY_REQKEY_DEFL_GROUP_KEYRING, 0, 0, 0), -EINVAL);

	/* The error a key may be rejected with is checked before the
	 * caller's authority: no restart code, nothing past 4094. */
	static const struct {
		unsigned error;
		long want;
	} rejects[] = {{0, -EINVAL},  {512, -EINVAL}, {513, -EINVAL}, {514, -EINVAL},
		       {515, -EPERM}, {516, -EINVAL}, {4094, -EPERM}, {4095, -EINVAL}};
	long k = add_key("user", "target", "x", 1, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(k > 0);
	for (unsigned i = 0; i < sizeof rejects / sizeof rejects[0]; i++) {
		long r = keyctl(KEYCTL_REJECT, k, 10, rejects[i].error, 0);
		if (r != rejects[i].want)
			utest_fail(__FILE__, __LINE__, "reject", "error %u: %ld, want %ld", rejects[i].error, r,
				   rejects[i].want);
	}
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, k, 0x40000000, 0, 0), -EINVAL);
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, k, 0x00000080, 0, 0), -EINVAL);

	unsigned char caps[4] = {0x55, 0x55, 0x55, 0x55};
	UT_EXPECT_EQ(keyctl(KEYCTL_CAPABILITIES, (long)caps, sizeof caps, 0, 0), 2);
	UT_EXPECT(caps[0] == 0xef && caps[1] == 0x03 && caps[2] == 0 && caps[3] == 0);
}

UTEST(describe_and_read_into_short_and_long_buffers)
{
	new_session();
	long k = add_key("user", "abc", "secret", 6, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(k > 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, k, 0x3f010000, 0, 0), 0);
	char text[32];
	memset(text, '#', sizeof text);
	UT_EXPECT_EQ(keyctl(KEYCTL_DESCRIBE, k, (long)text, 21, 0), 22);
	UT_EXPECT_EQ(text[0], '#');
	UT_EXPECT_EQ(keyctl(KEYCTL_DESCRIBE, k, (long)text, 22, 0), 22);
	UT_EXPECT_STREQ(text, "user;0;0;3f010000;abc");
	UT_EXPECT_EQ(keyctl(KEYCTL_DESCRIBE, k, (long)FAULT, 22, 0), -EFAULT);

	/* A key bigger than the first kernel buffer: the size is learnt,
	 * then read whole. */
	static char payload[5000], back[8192];
	for (unsigned i = 0; i < sizeof payload; i++)
		payload[i] = (char)(i * 7 + 1);
	long big = add_key("user", "big", payload, sizeof payload, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(big > 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, big, 0, 0, 0), 5000);
	memset(back, 0, sizeof back);
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, big, (long)back, 10, 0), 5000);
	UT_EXPECT_EQ(back[0], 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, big, (long)back, sizeof back, 0), 5000);
	UT_EXPECT(memcmp(back, payload, sizeof payload) == 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, big, (long)FAULT, sizeof back, 0), -EFAULT);

	/* Updating replaces the payload; a timeout set before goes. */
	UT_EXPECT_EQ(keyctl(KEYCTL_UPDATE, k, (long)"new", 3, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, k, (long)text, sizeof text, 0), 3);
	UT_EXPECT(memcmp(text, "new", 3) == 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_UPDATE, k, (long)payload, 4097, 0), -EINVAL);

	/* A logon key is possessed yet never read back. */
	long logon = add_key("logon", "svc:name", "pw", 2, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(logon > 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, logon, (long)text, sizeof text, 0), -EOPNOTSUPP);

	/* Revoked, then gone from reads; unlinked, then not found. */
	UT_EXPECT_EQ(keyctl(KEYCTL_REVOKE, k, 0, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, k, (long)text, sizeof text, 0), -EKEYREVOKED);
	UT_EXPECT_EQ(keyctl(KEYCTL_UNLINK, big, KEY_SPEC_SESSION_KEYRING, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_UNLINK, big, KEY_SPEC_SESSION_KEYRING, 0, 0), -ENOENT);
	UT_EXPECT_EQ(keyctl(KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, (long)"user", (long)"big", 0), -ENOKEY);
	UT_EXPECT_EQ(keyctl(KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, (long)"logon", (long)"svc:name", 0), logon);
}

UTEST(keyrings_link_move_and_clear)
{
	long ses = new_session();
	long ring = add_key("keyring", "box", 0, 0, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(ring > 0);
	long k = add_key("user", "inner", "v", 1, ring);
	UT_ASSERT(k > 0);
	/* A keyring holding the session keyring would close a cycle. */
	UT_EXPECT_EQ(keyctl(KEYCTL_LINK, ses, ring, 0, 0), -EDEADLK);
	UT_EXPECT_EQ(keyctl(KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, (long)"user", (long)"inner", 0), k);
	/* A nested keyring the caller may view but not search hides what
	 * it holds. */
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, ring, 0x21210000, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, (long)"user", (long)"inner", 0), -ENOKEY);
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, ring, 0x3f010000, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_MOVE, k, ring, KEY_SPEC_SESSION_KEYRING, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_UNLINK, k, ring, 0, 0), -ENOENT);
	UT_EXPECT_EQ(keyctl(KEYCTL_LINK, k, ring, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_MOVE, k, ring, KEY_SPEC_SESSION_KEYRING, KEYCTL_MOVE_EXCL), -EEXIST);
	int ids[4];
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, ring, (long)ids, sizeof ids, 0), 4);
	UT_EXPECT_EQ(ids[0], k);
	UT_EXPECT_EQ(keyctl(KEYCTL_CLEAR, ring, 0, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, ring, (long)ids, sizeof ids, 0), 0);
	/* A restricted keyring takes no new links. */
	UT_EXPECT_EQ(keyctl(KEYCTL_RESTRICT_KEYRING, ring, 0, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_LINK, k, ring, 0, 0), -EPERM);
	UT_EXPECT_EQ(keyctl(KEYCTL_RESTRICT_KEYRING, ring, 0, 0, 0), -EEXIST);
	UT_EXPECT_EQ(keyctl(KEYCTL_RESTRICT_KEYRING, ring, (long)"user", 0, 0), -EINVAL);

	/* The persistent keyring: the same one on every request, linked
	 * where asked, with its life renewed (three days). */
	long p1 = keyctl(KEYCTL_GET_PERSISTENT, -1, KEY_SPEC_SESSION_KEYRING, 0, 0);
	UT_ASSERT(p1 > 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_GET_PERSISTENT, -1, ses, 0, 0), p1);
	char desc[64];
	UT_EXPECT(keyctl(KEYCTL_DESCRIBE, p1, (long)desc, sizeof desc, 0) > 0);
	UT_EXPECT_STREQ(desc, "keyring;0;65534;1f030000;_persistent.0");
	UT_EXPECT_EQ(keyctl(KEYCTL_GET_PERSISTENT, -1, k, 0, 0), -ENOTDIR);

	/* A named session keyring is found by name once its owner may
	 * search it (it is made without that right); joining the one the
	 * caller has changes nothing. */
	long named = keyctl(KEYCTL_JOIN_SESSION_KEYRING, (long)"keys-test", 0, 0, 0);
	UT_ASSERT(named > 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, named, 0x3f1b0000, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_JOIN_SESSION_KEYRING, (long)"keys-test", 0, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0, 0, 0), named);
	UT_EXPECT_EQ(keyctl(KEYCTL_JOIN_SESSION_KEYRING, (long)".dot", 0, 0, 0), -EPERM);
}

/* The collector takes an invalidated key out of the keyring it shares with
 * a keyring (whose link the keyring's index tags as a keyring's), and the
 * service goes on. */
static void invalidated_beside_a_keyring(int who, void *arg)
{
	(void)who;
	(void)arg;
	long k = add_key("user", "gone", "v", 1, KEY_SPEC_PROCESS_KEYRING);
	long ring = add_key("keyring", "stays", 0, 0, KEY_SPEC_PROCESS_KEYRING);
	UT_ASSERT(k > 0 && ring > 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_INVALIDATE, k, 0, 0, 0), 0);
	int ids[4];
	long n = -1;
	for (int tries = 0; tries < 200; tries++) {
		n = keyctl(KEYCTL_READ, KEY_SPEC_PROCESS_KEYRING, (long)ids, sizeof ids, 0);
		if (n != 8)
			break;
		struct __kernel_timespec ts = {0, 5000000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
	}
	UT_EXPECT_EQ(n, 4);
	UT_EXPECT_EQ(ids[0], ring);
	long k2 = add_key("user", "after", "w", 1, KEY_SPEC_PROCESS_KEYRING);
	UT_ASSERT(k2 > 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_SEARCH, KEY_SPEC_PROCESS_KEYRING, (long)"user", (long)"after", 0), k2);
	UT_EXPECT_EQ(keyctl(KEYCTL_SEARCH, KEY_SPEC_PROCESS_KEYRING, (long)"keyring", (long)"stays", 0), ring);
	UT_EXPECT_EQ(keyctl(KEYCTL_SEARCH, KEY_SPEC_PROCESS_KEYRING, (long)"user", (long)"gone", 0), -ENOKEY);
	UT_EXPECT_EQ(keyctl(KEYCTL_INVALIDATE, k2, 0, 0, 0), 0);
}

UTEST(an_invalidated_key_is_collected_from_beside_a_keyring)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, invalidated_beside_a_keyring, 0);
}

/* Run after exec: the thread and process keyrings stayed behind, the
 * session keyring came along. */
static int probe_keyrings(const char *session)
{
	char want[16];
	user_snprintf(want, sizeof want, "%ld", keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0, 0, 0));
	if (keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_THREAD_KEYRING, 0, 0, 0) != -ENOKEY)
		return 1;
	if (keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_PROCESS_KEYRING, 0, 0, 0) != -ENOKEY)
		return 2;
	return strcmp(want, session) ? 3 : 0;
}

UTEST(thread_and_process_keyrings_are_dropped_at_exec)
{
	long ses = new_session();
	char session[16];
	user_snprintf(session, sizeof session, "%ld", ses);
	long child = sys_fork();
	if (child == 0) {
		/* A new process starts without them; it makes its own. */
		if (keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_THREAD_KEYRING, 0, 0, 0) != -ENOKEY)
			sys_exit_group(5);
		long tid = keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_THREAD_KEYRING, 1, 0, 0);
		long pid = keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_PROCESS_KEYRING, 1, 0, 0);
		if (tid <= 0 || pid <= 0 || tid == pid ||
		    keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_THREAD_KEYRING, 0, 0, 0) != tid)
			sys_exit_group(6);
		char *argv[] = {SELF, "--probe-keyrings", session, 0};
		char *envp[] = {0};
		sys_execve(SELF, argv, envp);
		sys_exit_group(9);
	}
	int status = -1;
	UT_ASSERT(sys_wait4((int)child, &status, 0, 0) == child);
	UT_EXPECT_EQ(status, 0);
}

static int has_text(const char *text, const char *part)
{
	for (; *text; text++)
		if (!strncmp(text, part, strlen(part)))
			return 1;
	return 0;
}

/* The line of /proc/keys for a serial, or null. */
static const char *proc_keys_line(char *text, long size, long serial)
{
	long len = utest_read_file("/proc/keys", text, size);
	if (len < 0)
		return 0;
	char id[16];
	user_snprintf(id, sizeof id, "%08lx ", serial);
	for (char *p = text; *p;) {
		char *end = strchr(p, '\n');
		if (end)
			*end = 0;
		if (!strncmp(p, id, strlen(id)))
			return p;
		if (!end)
			break;
		p = end + 1;
	}
	return 0;
}

UTEST(proc_keys_and_key_users)
{
	UT_ASSERT(utest_mount_proc());
	new_session();
	long k = add_key("user", "shown", "secret", 6, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(k > 0);
	static char text[8192];
	const char *line = proc_keys_line(text, sizeof text, k);
	UT_ASSERT(line);
	char want[128];
	user_snprintf(want, sizeof want, "%08lx I--Q--- ", k);
	UT_EXPECT(!strncmp(line, want, strlen(want)));
	const char *tail = " perm 3f010000     0     0 user      shown: 6";
	UT_EXPECT(strlen(line) > strlen(tail) && !strcmp(line + strlen(line) - strlen(tail), tail));

	/* The time left, in the largest unit it reaches. */
	static const struct {
		unsigned timeout;
		const char *shown;
	} left[] = {{90, "   1m "}, {5400, "   1h "}, {90000, "   1d "}, {700000, "   1w "}};
	for (unsigned i = 0; i < sizeof left / sizeof left[0]; i++) {
		UT_EXPECT_EQ(keyctl(KEYCTL_SET_TIMEOUT, k, left[i].timeout, 0, 0), 0);
		line = proc_keys_line(text, sizeof text, k);
		UT_ASSERT(line);
		if (!has_text(line, left[i].shown))
			utest_fail(__FILE__, __LINE__, "timeout", "%u: [%s]", left[i].timeout, line);
	}

	long len = utest_read_file("/proc/key-users", text, sizeof text);
	UT_ASSERT(len > 0);
	UT_EXPECT(!strncmp(text, "    0: ", 7));
	UT_EXPECT(has_text(text, "/1000000 ") && has_text(text, "/25000000\n"));
}

/* A child hands its session keyring to its parent, which takes it up
 * when it next returns to user mode; a parent that is process 1 is
 * refused. */
UTEST(session_keyring_to_parent)
{
	long ses = new_session();
	int pfd[2];
	UT_ASSERT(sys_pipe2(pfd, 0) == 0);
	long parent = sys_fork();
	if (parent == 0) {
		long child = sys_fork();
		if (child == 0) {
			long mine = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
			long r = keyctl(KEYCTL_SESSION_TO_PARENT, 0, 0, 0, 0);
			long same = keyctl(KEYCTL_SESSION_TO_PARENT, 0, 0, 0, 0);
			sys_write(pfd[1], &mine, sizeof mine);
			sys_exit_group(r == 0 && same == 0 ? 0 : 1);
		}
		int status = -1;
		sys_wait4((int)child, &status, 0, 0);
		long mine = 0;
		sys_read(pfd[0], &mine, sizeof mine);
		long now = keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0, 0, 0);
		sys_exit_group(status == 0 && mine > 0 && now == mine ? 0 : 2);
	}
	int status = -1;
	UT_ASSERT(sys_wait4((int)parent, &status, 0, 0) == parent);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0, 0, 0), ses);
	sys_close(pfd[0]);
	sys_close(pfd[1]);
	if (sys_getpid() == 1) {
		long child = sys_fork();
		if (child == 0)
			sys_exit_group(keyctl(KEYCTL_SESSION_TO_PARENT, 0, 0, 0, 0) == -EPERM ? 0 : 3);
		UT_ASSERT(sys_wait4((int)child, &status, 0, 0) == child);
		UT_EXPECT_EQ(status, 0);
	}
}

/* What nobody and root of a new user namespace may not do to keys they
 * do not own, and the key quota of their user. */
static void refused(int who, void *arg)
{
	long root_key = *(long *)arg;
	/* Out of root's session keyring: its key is no longer possessed. */
	long ses = new_session();
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, root_key, 0, 0, 0), -EACCES);
	UT_EXPECT_EQ(keyctl(KEYCTL_DESCRIBE, root_key, 0, 0, 0), -EACCES);
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, root_key, 0x3f3f3f3f, 0, 0), -EACCES);
	UT_EXPECT_EQ(keyctl(KEYCTL_REVOKE, root_key, 0, 0, 0), -EACCES);
	UT_EXPECT_EQ(keyctl(KEYCTL_INVALIDATE, root_key, 0, 0, 0), -EACCES);
	long k = add_key("user", "mine", "v", 1, ses);
	UT_ASSERT(k > 0);
	/* Handing a key to another user needs the administrator's right;
	 * to oneself it does not. */
	UT_EXPECT_EQ(keyctl(KEYCTL_CHOWN, k, 1, -1, 0), who == UTEST_NOBODY ? -EACCES : -EINVAL);
	UT_EXPECT_EQ(keyctl(KEYCTL_CHOWN, k, who == UTEST_NOBODY ? UTEST_UNPRIVILEGED_ID : 0, -1, 0), 0);
	/* Likewise a group: only one the caller is in (for root of the
	 * namespace, group 0 is its own). */
	UT_EXPECT_EQ(keyctl(KEYCTL_CHOWN, k, -1, 0, 0), who == UTEST_NOBODY ? -EACCES : 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, k, 0x3f3f0000, 0, 0), 0);
	if (who == UTEST_NOBODY)
		UT_EXPECT_EQ(keyctl(KEYCTL_GET_PERSISTENT, 0, ses, 0, 0), -EPERM);
	/* What the reader may not view is not listed. */
	static char text[8192];
	UT_EXPECT(utest_read_file("/proc/keys", text, sizeof text) >= 0);
	UT_EXPECT(proc_keys_line(text, sizeof text, root_key) == 0);
	UT_EXPECT(proc_keys_line(text, sizeof text, k) != 0);

	/* 200 keys a user: the session keyring counts as one, and so may
	 * keys the collector has not freed yet. */
	long last = 0;
	int made = 0;
	for (int i = 0; i < 210 && last >= 0; i++) {
		char desc[16];
		user_snprintf(desc, sizeof desc, "q%d", i);
		last = add_key("user", desc, "v", 1, ses);
		if (last >= 0)
			made++;
	}
	UT_EXPECT_EQ(last, -EDQUOT);
	UT_EXPECT(made <= 198);
	UT_EXPECT_EQ(keyctl(KEYCTL_CLEAR, ses, 0, 0, 0), 0);
}

UTEST(callers_without_privilege_are_refused)
{
	new_session();
	UT_ASSERT(utest_mount_proc());
	long root_key = add_key("user", "roots", "secret", 6, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(root_key > 0);
	UT_ASSERT(keyctl(KEYCTL_SETPERM, root_key, 0x3f3f0000, 0, 0) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, &root_key);
}

/* Writes a short text to a file: 0 or -errno. */
static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n < 0 ? n : 0;
}

/* A key given to another user counts against the new owner's quota: with
 * room for two keys, the third given is refused and stays where it was. */
UTEST(a_key_given_away_counts_against_its_new_owner)
{
	UT_ASSERT(utest_mount_proc());
	static const char maxkeys[] = "/proc/sys/kernel/keys/maxkeys";
	char saved[16];
	long n = utest_read_file(maxkeys, saved, sizeof saved);
	UT_ASSERT(n > 0);
	long ses = new_session();
	long k[3];
	for (int i = 0; i < 3; i++) {
		char desc[8];
		user_snprintf(desc, sizeof desc, "given%d", i);
		k[i] = add_key("user", desc, "v", 1, ses);
		UT_ASSERT(k[i] > 0);
	}
	UT_ASSERT(write_text(maxkeys, "2") == 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_CHOWN, k[0], 4321, -1, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_CHOWN, k[1], 4321, -1, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_CHOWN, k[2], 4321, -1, 0), -EDQUOT);
	char desc[64];
	UT_EXPECT(keyctl(KEYCTL_DESCRIBE, k[2], (long)desc, sizeof desc, 0) > 0 && !strncmp(desc, "user;0;", 7));
	UT_EXPECT_EQ(write_text(maxkeys, saved), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_CLEAR, ses, 0, 0, 0), 0);
}

/* A member of the key's group with every group right, the right to set
 * attributes among them, may set those attributes but not the
 * permissions: they are the owner's (or the administrator's). */
static void group_member_may_not_set_permissions(int who, void *arg)
{
	(void)who;
	long key = *(long *)arg;
	new_session();
	UT_EXPECT_EQ(keyctl(KEYCTL_SET_TIMEOUT, key, 0, 0, 0), 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, key, 0x3f3f3f3f, 0, 0), -EACCES);
	UT_EXPECT_EQ(keyctl(KEYCTL_SETPERM, key, 0x3f3f3f00, 0, 0), -EACCES);
	char desc[64];
	long n = keyctl(KEYCTL_DESCRIBE, key, (long)desc, sizeof desc, 0);
	/* The ids as the caller's namespace names them. */
	const char *want = who == UTEST_NOBODY ? "user;0;65534;3f3f3f00;grouped" : "user;65534;0;3f3f3f00;grouped";
	UT_EXPECT(n > 0 && !strcmp(desc, want));
}

/* The owner's rights go to a caller whose filesystem uid owns the key,
 * whatever its real uid; another filesystem uid gets the others'
 * (none here, nor the possessor's). */
UTEST(owner_rights_follow_the_filesystem_uid)
{
	new_session();
	long key = add_key("user", "by-fsuid", "v", 1, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(key > 0);
	UT_ASSERT(keyctl(KEYCTL_CHOWN, key, 4242, -1, 0) == 0);
	UT_ASSERT(keyctl(KEYCTL_SETPERM, key, 0x00010000, 0, 0) == 0);
	static const struct {
		long fsuid, ret;
	} cases[] = {
		{4242, 30},
		{4243, -EACCES},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		char desc[64];
		syscall1(__NR_setfsuid, cases[i].fsuid);
		long n = keyctl(KEYCTL_DESCRIBE, key, (long)desc, sizeof desc, 0);
		syscall1(__NR_setfsuid, 0);
		UT_EXPECT_EQ(n, cases[i].ret);
	}
}

UTEST(only_the_owner_sets_a_keys_permissions)
{
	new_session();
	long key = add_key("user", "grouped", "v", 1, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(key > 0);
	UT_ASSERT(keyctl(KEYCTL_CHOWN, key, -1, UTEST_UNPRIVILEGED_ID, 0) == 0);
	UT_ASSERT(keyctl(KEYCTL_SETPERM, key, 0x3f3f3f00, 0, 0) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, group_member_may_not_set_permissions, &key);
}

/* The recorder: started by the kernel as /sbin/request-key, it logs its
 * arguments and environment, takes the authority over the key, reads
 * the callout information and acts on it: "exit" leaves the key alone,
 * "slow:DATA" yields a while first, anything else is the payload. */
static int request_key_recorder(int argc, char **argv, char **envp)
{
	char line[512];
	int n = 0;
	for (int i = 0; i < argc && n < (int)sizeof line - 64; i++)
		n += user_snprintf(line + n, sizeof line - (unsigned)n, "%s ", argv[i]);
	n += user_snprintf(line + n, sizeof line - (unsigned)n, "|");
	for (int i = 0; envp[i] && n < (int)sizeof line - 64; i++)
		n += user_snprintf(line + n, sizeof line - (unsigned)n, " %s", envp[i]);
	n += user_snprintf(line + n, sizeof line - (unsigned)n, "\n");
	long fd = sys_openat(AT_FDCWD, UPCALL_LOG, O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd >= 0) {
		sys_write((int)fd, line, (unsigned long)n);
		sys_close((int)fd);
	}
	if (argc < 8)
		return 1;
	long serial = 0;
	for (const char *p = argv[2]; *p; p++)
		serial = serial * 10 + (*p - '0');
	if (keyctl(KEYCTL_ASSUME_AUTHORITY, serial, 0, 0, 0) <= 0)
		return 2;
	char callout[64];
	long len = keyctl(KEYCTL_READ, KEY_SPEC_REQKEY_AUTH_KEY, (long)callout, sizeof callout - 1, 0);
	if (len < 0)
		return 3;
	callout[len] = 0;
	if (!strcmp(callout, "exit"))
		return 0;
	const char *data = callout;
	if (!strncmp(callout, "slow:", 5)) {
		for (int i = 0; i < 200; i++)
			sys_sched_yield();
		data += 5;
	}
	return keyctl(KEYCTL_INSTANTIATE, serial, (long)data, (long)strlen(data), 0) == 0 ? 0 : 4;
}

static int install_recorder(void)
{
	sys_mkdirat(AT_FDCWD, "/sbin", 0755);
	syscall3(__NR_unlinkat, AT_FDCWD, (long)HELPER, 0);
	syscall3(__NR_unlinkat, AT_FDCWD, (long)UPCALL_LOG, 0);
	return syscall3(__NR_symlinkat, (long)SELF, AT_FDCWD, (long)HELPER) == 0;
}

static int count_lines(const char *text)
{
	int n = 0;
	for (; *text; text++)
		n += *text == '\n';
	return n;
}

/* What a member of group 4242 (a supplementary group only) may view: a
 * key of that group that lets its group view it, not a key of another
 * group that does the same.  0 when both hold. */
static int group_rights_of_a_member(const long *k)
{
	static const unsigned int extra[] = {4242};
	if (sys_setgroups(1, extra) ||
	    sys_setresgid(UTEST_UNPRIVILEGED_ID, UTEST_UNPRIVILEGED_ID, UTEST_UNPRIVILEGED_ID) ||
	    sys_setresuid(UTEST_UNPRIVILEGED_ID, UTEST_UNPRIVILEGED_ID, UTEST_UNPRIVILEGED_ID))
		return 1;
	/* Out of root's session keyring: none of them is possessed. */
	if (keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0) <= 0)
		return 2;
	char desc[64];
	if (keyctl(KEYCTL_DESCRIBE, k[0], (long)desc, sizeof desc, 0) <= 0)
		return 3;
	if (keyctl(KEYCTL_DESCRIBE, k[1], (long)desc, sizeof desc, 0) != -EACCES)
		return 4;
	return 0;
}

UTEST(group_rights_reach_members_of_a_supplementary_group)
{
	long ses = new_session();
	static const struct {
		const char *desc;
		unsigned int gid;
		unsigned int perm;
	} keys[] = {
		{"grp-extra", 4242, 0x3f000100}, /* the group may view */
		{"grp-other", 4243, 0x3f000100}, /* likewise, another group */
	};
	long k[2];
	for (int i = 0; i < 2; i++) {
		k[i] = add_key("user", keys[i].desc, "v", 1, (int)ses);
		UT_ASSERT(k[i] > 0);
		UT_ASSERT(keyctl(KEYCTL_CHOWN, k[i], -1, keys[i].gid, 0) == 0);
		UT_ASSERT(keyctl(KEYCTL_SETPERM, k[i], keys[i].perm, 0, 0) == 0);
	}
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(group_rights_of_a_member(k));
	int status = -1;
	UT_ASSERT(sys_wait4((int)pid, &status, 0, 0) == pid);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(keyctl(KEYCTL_CLEAR, ses, 0, 0, 0), 0);
}

UTEST(request_key_runs_the_program_once_and_remembers_failures)
{
	UT_ASSERT(install_recorder());
	long ses = new_session();
	static char log[2048];

	/* Without callout information nothing is started. */
	UT_EXPECT_EQ(request_key("user", "absent", 0, 0), -ENOKEY);
	UT_EXPECT_EQ(request_key("keyring", "ring", "x", 0), -EPERM);
	UT_EXPECT_EQ(utest_read_file(UPCALL_LOG, log, sizeof log), -ENOENT);

	long k = request_key("user", "made", "payload", 0);
	UT_EXPECT(k > 0);
	if (k <= 0)
		utest_fail(__FILE__, __LINE__, "request_key", "%ld", k);
	char back[16];
	UT_EXPECT_EQ(keyctl(KEYCTL_READ, k, (long)back, sizeof back, 0), 7);
	UT_EXPECT(memcmp(back, "payload", 7) == 0);
	/* Found now without an upcall, in the session keyring. */
	UT_EXPECT_EQ(request_key("user", "made", "other", 0), k);
	UT_EXPECT_EQ(keyctl(KEYCTL_SEARCH, ses, (long)"user", (long)"made", 0), k);
	long len = utest_read_file(UPCALL_LOG, log, sizeof log - 1);
	UT_ASSERT(len > 0);
	log[len] = 0;
	char want[256];
	user_snprintf(want, sizeof want, HELPER " create %ld 0 0 0 0 %ld | HOME=/ PATH=/sbin:/bin:/usr/sbin:/usr/bin\n",
		      k, ses);
	UT_EXPECT_STREQ(log, want);

	/* A program that leaves the key alone: -ENOKEY, and the negative key
	 * answers the next request without a new upcall. */
	UT_EXPECT_EQ(request_key("user", "left", "exit", 0), -ENOKEY);
	UT_EXPECT_EQ(request_key("user", "left", "payload", 0), -ENOKEY);
	len = utest_read_file(UPCALL_LOG, log, sizeof log - 1);
	UT_ASSERT(len > 0);
	log[len] = 0;
	UT_EXPECT_EQ(count_lines(log), 2);

	/* Two requesters at once: one upcall, one key. */
	int pfd[2];
	UT_ASSERT(sys_pipe2(pfd, 0) == 0);
	long kids[2];
	for (int i = 0; i < 2; i++) {
		kids[i] = sys_fork();
		if (kids[i] == 0) {
			long got = request_key("user", "dual", "slow:both", 0);
			sys_write(pfd[1], &got, sizeof got);
			sys_exit_group(0);
		}
	}
	long got[2] = {0, 0};
	for (int i = 0; i < 2; i++) {
		int status;
		UT_ASSERT(sys_wait4((int)kids[i], &status, 0, 0) == kids[i]);
		UT_EXPECT_EQ(sys_read(pfd[0], &got[i], sizeof got[i]), (long)sizeof got[i]);
	}
	UT_EXPECT(got[0] > 0);
	UT_EXPECT_EQ(got[0], got[1]);
	len = utest_read_file(UPCALL_LOG, log, sizeof log - 1);
	UT_ASSERT(len > 0);
	log[len] = 0;
	UT_EXPECT_EQ(count_lines(log), 3);
	sys_close(pfd[0]);
	sys_close(pfd[1]);
	syscall3(__NR_unlinkat, AT_FDCWD, (long)HELPER, 0);
	syscall3(__NR_unlinkat, AT_FDCWD, (long)UPCALL_LOG, 0);
}

int main(int argc, char **argv, char **envp)
{
	if (argc > 0 && !strcmp(argv[0], HELPER))
		return request_key_recorder(argc, argv, envp);
	if (argc == 3 && !strcmp(argv[1], "--probe-keyrings"))
		return probe_keyrings(argv[2]);
	return utest_run(argc > 0 ? argv[0] : 0);
}

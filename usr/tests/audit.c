/* Audit's netlink protocol as a control tool and a daemon use it: the
 * status and its limits, the daemon's registration and its refusals, user
 * messages, the feature bits and their locks, the login uid they guard,
 * rules added, listed and deleted (executable rules refused or deleted
 * leaving nothing behind), the records an audited call gives its daemon,
 * calls under a filter with auditing on and no rule, and who may speak
 * the protocol at all (rules with a module's label field:
 * audit_labels.c). */
#include <ovrin/audit.h>
#include <ovrin/capability.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/filter.h>
#include <ovrin/netlink.h>
#include <ovrin/prctl.h>
#include <ovrin/sched.h>
#include <ovrin/seccomp.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <ovrin/mman.h>
#include <ovrin/un.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "audit_fixture.h"

#define CAP_AUDIT_WRITE 29
#define CAP_AUDIT_CONTROL 30

UTEST(status_read_and_changed_within_its_limits)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	UT_ASSERT(get_status((int)fd, &s));
	UT_EXPECT_EQ(s.feature_bitmap, AUDIT_FEATURE_BITMAP_ALL);
	UT_EXPECT_EQ(s.mask, 0);
	unsigned int old_wait = s.backlog_wait_time;
	/* The lost count alone: answered in the ack and reset. */
	memset(&s, 0, sizeof s);
	UT_EXPECT(set_status((int)fd, AUDIT_STATUS_LOST, &s) >= 0);
	UT_ASSERT(get_status((int)fd, &s));
	UT_EXPECT_EQ(s.lost, 0);
	/* With another bit it is a plain change. */
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_LOST | AUDIT_STATUS_ENABLED, &s), 0);
	UT_ASSERT(get_status((int)fd, &s));
	UT_EXPECT_EQ(s.enabled, 1);
	s.enabled = 3;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), -EINVAL);
	s.failure = 3;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_FAILURE, &s), -EINVAL);
	/* The backlog wait: at most 150000 ticks, and only in a whole block. */
	s.backlog_wait_time = 150000;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_BACKLOG_WAIT_TIME, &s), 0);
	s.backlog_wait_time = 150001;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_BACKLOG_WAIT_TIME, &s), -EINVAL);
	s.mask = AUDIT_STATUS_BACKLOG_WAIT_TIME;
	s.backlog_wait_time = 100;
	send_req((int)fd, AUDIT_REQ_SET_STATUS, NLM_F_ACK, &s, sizeof s, 40);
	UT_ASSERT(recv_type((int)fd, NLMSG_ERROR) > 0);
	UT_EXPECT_EQ(((struct nlmsgerr *)(reply.buf + NLMSG_HDRLEN))->error, -EINVAL);
	UT_ASSERT(get_status((int)fd, &s));
	UT_EXPECT_EQ(s.backlog_wait_time, 150000);
	s.backlog_wait_time = old_wait;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_BACKLOG_WAIT_TIME, &s), 0);
	/* Failures are answered even unasked; the old list requests are gone. */
	send_req((int)fd, AUDIT_REQ_SET_STATUS, 0, &s, 4, 0);
	UT_EXPECT(recv_type((int)fd, NLMSG_ERROR) > 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_OLD_LIST, 0, 0), -EOPNOTSUPP);
	UT_EXPECT_EQ(request((int)fd, 1006, 0, 0), -EINVAL);
	sys_close((int)fd);
}

UTEST(one_daemon_at_a_time)
{
	int sync[2];
	UT_ASSERT(sys_pipe2(sync, 0) == 0);
	int done[2];
	UT_ASSERT(sys_pipe2(done, 0) == 0);
	long child = sys_fork();
	if (child == 0) {
		long fd = audit_socket(0);
		char c = (char)(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0 ? 'y' : 'n');
		sys_write(sync[1], &c, 1);
		sys_read(done[0], &c, 1);
		sys_exit(0);
	}
	char c = 0;
	sys_read(sync[0], &c, 1);
	UT_EXPECT_EQ(c, 'y');
	long fd = audit_socket(0);
	struct audit_status s;
	UT_ASSERT(get_status((int)fd, &s));
	UT_EXPECT_EQ(s.pid, child);
	/* A live daemon is not replaced, nor unregistered by another. */
	UT_EXPECT_EQ(register_daemon((int)fd, (unsigned int)sys_getpid()), -EEXIST);
	UT_EXPECT_EQ(register_daemon((int)fd, 0), -EACCES);
	UT_EXPECT_EQ(register_daemon((int)fd, (unsigned int)sys_getpid() + 1), -EINVAL);
	/* Once it is gone, its probe fails and a new one is taken. */
	sys_write(done[1], "x", 1);
	int status;
	sys_wait4((int)child, &status, 0, 0);
	UT_EXPECT_EQ(register_daemon((int)fd, (unsigned int)sys_getpid()), 0);
	UT_ASSERT(get_status((int)fd, &s));
	UT_EXPECT_EQ(s.pid, sys_getpid());
	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);
	UT_ASSERT(get_status((int)fd, &s));
	UT_EXPECT_EQ(s.pid, 0);
	sys_close((int)fd);
	sys_close(sync[0]);
	sys_close(sync[1]);
	sys_close(done[0]);
	sys_close(done[1]);
}

UTEST(user_messages_reach_the_daemon)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	UT_ASSERT(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0);
	/* The last byte is the end of the text, whatever it was. */
	UT_EXPECT_EQ(request((int)fd, AUDIT_FIRST_USER_MSG, "hello", 5), 0);
	UT_EXPECT(find_record((int)fd, AUDIT_FIRST_USER_MSG, "msg='hell'"));
	UT_EXPECT_EQ(request((int)fd, AUDIT_FIRST_USER_MSG, "h", 1), -EINVAL);
	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);
	sys_close((int)fd);
}

static long write_loginuid(const char *text)
{
	long fd = sys_openat(AT_FDCWD, "/proc/self/loginuid", O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r < 0 ? r : 0;
}

static long set_feature(int fd, unsigned int mask, unsigned int features, unsigned int lock)
{
	struct audit_features f = {AUDIT_FEATURE_VERSION, mask, features, lock};
	return request(fd, AUDIT_REQ_SET_FEATURE, &f, sizeof f);
}

UTEST(login_uid_once_and_feature_locks)
{
	UT_ASSERT(utest_mount_proc());
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	long child = sys_fork();
	if (child == 0) {
		/* Set once; again only while "only_unset_loginuid" is off. */
		int bad = write_loginuid("1000") != 0;
		bad |= set_feature((int)fd, 1, 1, 0) != 0;
		bad |= write_loginuid("1001") != -EPERM;
		bad |= write_loginuid("4294967295") != 0;
		bad |= set_feature((int)fd, 1, 0, 0) != 0;
		bad |= write_loginuid("1002") != 0;
		sys_exit(bad);
	}
	int status = -1;
	sys_wait4((int)child, &status, 0, 0);
	UT_EXPECT_EQ(status, 0);
	/* A locked bit stays as it is, and the whole request is refused. */
	UT_EXPECT_EQ(set_feature((int)fd, 1, 0, 1), 0);
	UT_EXPECT_EQ(set_feature((int)fd, 3, 3, 0), -EPERM);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_GET_FEATURE, 0, 0), 0);
	UT_ASSERT(recv_type((int)fd, AUDIT_REQ_GET_FEATURE) > 0);
	struct audit_features got;
	memcpy(&got, reply.buf + NLMSG_HDRLEN, sizeof got);
	UT_EXPECT_EQ(got.features, 0);
	UT_EXPECT_EQ(got.lock, 1);
	UT_EXPECT_EQ(set_feature((int)fd, 3, 0, 0), 0);
	UT_EXPECT_EQ(set_feature((int)fd, 1, 0, 0), 0);
	struct audit_features short_body = {1, 1, 1, 0};
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_SET_FEATURE, &short_body, 12), -EINVAL);
	sys_close((int)fd);
}

UTEST(an_exit_rule_gives_the_daemon_the_call_and_its_names)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	unsigned int len = make_rule(&rule.r, AUDIT_FILTER_EXIT, __NR_openat, "t");
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len), -EEXIST);
	/* Listed back as loaded, then the end of the list. */
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_LIST_RULES, 0, 0), 0);
	int listed = 0;
	while (recv_type((int)fd, 0) > 0 && reply.h.nlmsg_type == AUDIT_REQ_LIST_RULES)
		listed += !memcmp(reply.buf + NLMSG_HDRLEN + sizeof rule.r, "t", 1);
	UT_EXPECT_EQ(reply.h.nlmsg_type, NLMSG_DONE);
	UT_EXPECT_EQ(listed, 1);

	/* A forked child (which has a context) opens a file. */
	UT_ASSERT(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0);
	long child = sys_fork();
	if (child == 0) {
		long f = sys_openat(AT_FDCWD, "/proc/self/status", O_RDONLY, 0);
		sys_exit(f < 0);
	}
	int status = -1;
	sys_wait4((int)child, &status, 0, 0);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT(find_record((int)fd, 1300, "arch=40000028 syscall=322 "));
	UT_EXPECT(find_text(reply.buf + NLMSG_HDRLEN, " success=yes exit="));
	UT_EXPECT(find_text(reply.buf + NLMSG_HDRLEN, " key=\"t\""));
	UT_EXPECT(find_record((int)fd, 1302, "name=\"/proc/self/status\""));
	UT_EXPECT(find_record((int)fd, 1327, "proctitle="));
	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);

	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &rule, len), 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &rule, len), -ENOENT);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, 1000), -EINVAL);
	memset(&s, 0, sizeof s);
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	sys_close((int)fd);
}

/* A watch rule: the path, the kinds of access (0: any), a key. */
static unsigned int make_watch(struct audit_rule_data *r, unsigned int list, const char *path, unsigned int perm,
			       const char *key)
{
	memset(r, 0, sizeof *r);
	r->flags = list;
	r->action = AUDIT_ALWAYS;
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		r->mask[i] = ~0u;
	unsigned int len = sizeof *r, n = 0;
	r->fields[n] = 105;
	r->values[n] = strlen(path);
	r->fieldflags[n++] = AUDIT_EQUAL;
	memcpy(r->buf, path, strlen(path));
	len += strlen(path);
	if (perm) {
		r->fields[n] = 106;
		r->values[n] = perm;
		r->fieldflags[n++] = AUDIT_EQUAL;
	}
	r->fields[n] = 210;
	r->values[n] = strlen(key);
	r->fieldflags[n++] = AUDIT_EQUAL;
	memcpy(r->buf + strlen(path), key, strlen(key));
	len += strlen(key);
	r->field_count = n;
	return len;
}

/* The next message, or -EAGAIN after a quiet spell of some 100 ms. */
static long recv_quiet(int fd)
{
	for (int tries = 0; tries < 20; tries++) {
		long n = sys_recvfrom(fd, reply.buf, sizeof reply.buf, MSG_DONTWAIT, 0, 0);
		if (n != -EAGAIN)
			return n;
		struct __kernel_timespec ts = {0, 5000000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
	}
	return -EAGAIN;
}

UTEST(pipes_sockets_mappings_and_capability_changes_give_their_records)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	unsigned int len = make_rule(&rule.r, AUDIT_FILTER_EXIT, __NR_pipe2, "h");
	static const unsigned int calls[] = {__NR_mmap2, __NR_capset, __NR_connect};
	for (unsigned int i = 0; i < sizeof calls / sizeof calls[0]; i++)
		rule.r.mask[calls[i] / 32] |= 1u << (calls[i] % 32);
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	UT_ASSERT(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0);
	long child = sys_fork();
	if (child == 0) {
		/* The pipe takes the lowest free descriptors, 3 and 4. */
		sys_close((int)fd);
		int p[2];
		sys_pipe2(p, 0);
		/* Refused (a pipe cannot be mapped), but the call is still
		 * recorded with its descriptor and flags. */
		sys_mmap2(0, 4096, PROT_READ, MAP_PRIVATE, p[0], 0);
		struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
		struct __user_cap_data_struct data[2];
		sys_capget(&hdr, data);
		sys_capset(&hdr, data);
		long u = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		struct sockaddr_un a;
		memset(&a, 0, sizeof a);
		a.sun_family = AF_UNIX;
		memcpy(a.sun_path, "/nowhere", 8);
		sys_connect((int)u, (struct sockaddr *)&a, 2 + 8);
		sys_exit(p[0] != 3 || p[1] != 4);
	}
	int status = -1;
	sys_wait4((int)child, &status, 0, 0);
	UT_EXPECT_EQ(status, 0);
	static const struct {
		int type;
		const char *text;
	} want[] = {
		{1317, "fd0=3 fd1=4"},
		{1323, "fd=3 flags=0x2"},
		{1322, " cap_pi=0 cap_pp="},
		{1306, "saddr=01002F6E6F7768657265"},
	};
	int seen[sizeof want / sizeof want[0]] = {0};
	for (int i = 0; i < 200; i++) {
		long n = recv_quiet((int)fd);
		if (n < 0)
			break;
		reply.buf[n < (long)sizeof reply.buf ? n : (long)sizeof reply.buf - 1] = 0;
		for (unsigned int k = 0; k < sizeof want / sizeof want[0]; k++)
			if (reply.h.nlmsg_type == want[k].type && find_text(reply.buf + NLMSG_HDRLEN, want[k].text))
				seen[k]++;
	}
	for (unsigned int k = 0; k < sizeof want / sizeof want[0]; k++)
		UT_EXPECT_EQ(seen[k], 1);
	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &rule, len), 0);
	memset(&s, 0, sizeof s);
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	sys_close((int)fd);
}

UTEST(watches_follow_their_files_and_go_with_their_directory)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/auditw", 0755) == 0);
	static const struct {
		unsigned int list;
		const char *path;
		long want;
	} bad[] = {
		{AUDIT_FILTER_EXIT, "/", -EINVAL},	    {AUDIT_FILTER_EXIT, "auditw/f", -EINVAL},
		{AUDIT_FILTER_EXIT, "/auditw/", -EINVAL},   {AUDIT_FILTER_TASK, "/auditw/f", -EINVAL},
		{AUDIT_FILTER_EXIT, "/nowhere/f", -ENOENT},
	};
	for (unsigned int i = 0; i < sizeof bad / sizeof bad[0]; i++) {
		unsigned int len = make_watch(&rule.r, bad[i].list, bad[i].path, 0, "x");
		UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len), bad[i].want);
	}
	int before = count_rules((int)fd);
	/* Files not there yet: a write-or-attribute watch and a plain one. */
	unsigned int len = make_watch(&rule.r, AUDIT_FILTER_EXIT, "/auditw/f", 2 | 8, "w");
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len), -EEXIST);
	len = make_watch(&rule.r, AUDIT_FILTER_EXIT, "/auditw/g", 0, "g");
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	UT_EXPECT_EQ(count_rules((int)fd), before + 2);

	UT_ASSERT(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0);
	long child = sys_fork();
	if (child == 0) {
		/* Made, then written: both calls touch the watched file. */
		long f = sys_openat(AT_FDCWD, "/auditw/f", O_CREAT | O_WRONLY, 0644);
		sys_close((int)f);
		f = sys_openat(AT_FDCWD, "/auditw/f", O_WRONLY, 0);
		sys_write((int)f, "x", 1);
		sys_close((int)f);
		/* A read is not an access the rule asks for. */
		f = sys_openat(AT_FDCWD, "/auditw/f", O_RDONLY, 0);
		sys_close((int)f);
		sys_exit(f < 0);
	}
	int status = -1;
	sys_wait4((int)child, &status, 0, 0);
	UT_EXPECT_EQ(status, 0);
	int writes = 0, reads = 0, paths = 0;
	for (int i = 0; i < 200; i++) {
		long n = recv_quiet((int)fd);
		if (n < 0)
			break;
		reply.buf[n] = 0;
		const char *text = reply.buf + NLMSG_HDRLEN;
		if (reply.h.nlmsg_type == 1300 && find_text(text, " key=\"w\"")) {
			writes += find_text(text, " a2=41") != 0 || find_text(text, " a2=1 ") != 0;
			reads += find_text(text, " a2=0 ") != 0;
		}
		if (reply.h.nlmsg_type == 1302 && find_text(text, "name=\"/auditw/f\""))
			paths++;
	}
	UT_EXPECT_EQ(writes, 2);
	UT_EXPECT_EQ(reads, 0);
	UT_EXPECT(paths >= 2);

	/* The directory goes, and its watches' rules with it, one record
	 * each. */
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/auditw/f", 0), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/auditw", AT_REMOVEDIR), 0);
	int removed = 0;
	for (int i = 0; i < 200; i++) {
		long n = recv_quiet((int)fd);
		if (n < 0)
			break;
		reply.buf[n] = 0;
		removed += reply.h.nlmsg_type == 1305 &&
			   find_text(reply.buf + NLMSG_HDRLEN, " op=remove_rule path=\"/auditw/") != 0;
	}
	UT_EXPECT_EQ(removed, 2);
	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);
	UT_EXPECT_EQ(count_rules((int)fd), before);
	memset(&s, 0, sizeof s);
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	sys_close((int)fd);
}

/* A directory-tree rule: the directory, one call (all with ~0u), a key. */
static unsigned int make_tree(struct audit_rule_data *r, unsigned int list, const char *dir, unsigned int nr,
			      const char *key)
{
	memset(r, 0, sizeof *r);
	r->flags = list;
	r->action = AUDIT_ALWAYS;
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		r->mask[i] = nr == ~0u ? ~0u : 0;
	if (nr != ~0u)
		r->mask[nr / 32] |= 1u << (nr % 32);
	r->fields[0] = 107;
	r->values[0] = strlen(dir);
	r->fieldflags[0] = AUDIT_EQUAL;
	memcpy(r->buf, dir, strlen(dir));
	r->fields[1] = 210;
	r->values[1] = strlen(key);
	r->fieldflags[1] = AUDIT_EQUAL;
	memcpy(r->buf + strlen(dir), key, strlen(key));
	r->field_count = 2;
	return sizeof *r + strlen(dir) + strlen(key);
}

/* The calls with a key whose SYSCALL record names the call (or, with
 * removed, the configuration records holding that text), counted over
 * what the daemon has received until it goes quiet. */
static int count_keyed(int fd, const char *key, const char *call, const char *removed)
{
	int n = 0;
	for (int i = 0; i < 400; i++) {
		long r = recv_quiet(fd);
		if (r < 0)
			break;
		reply.buf[r < (long)sizeof reply.buf ? r : (long)sizeof reply.buf - 1] = 0;
		const char *text = reply.buf + NLMSG_HDRLEN;
		if (removed && reply.h.nlmsg_type == 1305)
			n += find_text(text, removed) != 0;
		if (!removed && reply.h.nlmsg_type == 1300 && find_text(text, key) && find_text(text, call))
			n++;
	}
	return n;
}

/* A child makes path and opens one file outside every tree; the calls
 * the daemon then hears of with key t1. */
static int opens_keyed_t1(int fd, const char *path)
{
	long child = sys_fork();
	if (child == 0) {
		long f = sys_openat(AT_FDCWD, path, O_CREAT | O_WRONLY, 0644);
		sys_close((int)f);
		long g = sys_openat(AT_FDCWD, "/proc/self/status", O_RDONLY, 0);
		sys_close((int)g);
		sys_exit(f < 0 || g < 0);
	}
	int status = -1;
	sys_wait4((int)child, &status, 0, 0);
	if (status != 0)
		return -1;
	return count_keyed(fd, " key=\"t1\"", " syscall=322 ", 0);
}

static long make_equiv(int fd, const char *old, const char *nw)
{
	static char body[128];
	unsigned int sizes[2] = {(unsigned int)strlen(old), (unsigned int)strlen(nw)};
	memcpy(body, sizes, sizeof sizes);
	memcpy(body + sizeof sizes, old, sizes[0]);
	memcpy(body + sizeof sizes + sizes[0], nw, sizes[1]);
	return request(fd, AUDIT_REQ_MAKE_EQUIV, body, sizeof sizes + sizes[0] + sizes[1]);
}

UTEST(tree_rules_cover_the_mounts_below_and_go_with_their_root)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/auditt", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/auditt/sub", 0755) == 0);
	UT_ASSERT(sys_mount("none", "/auditt/sub", "tmpfs", 0, 0) == 0);
	int before = count_rules((int)fd);
	static const struct {
		unsigned int list;
		const char *dir;
		long want;
	} bad[] = {
		{AUDIT_FILTER_EXIT, "auditt", -EINVAL},
		{AUDIT_FILTER_TASK, "/auditt", -EINVAL},
		{AUDIT_FILTER_EXIT, "/nowhere/t", -ENOENT},
	};
	for (unsigned int i = 0; i < sizeof bad / sizeof bad[0]; i++) {
		unsigned int len = make_tree(&rule.r, bad[i].list, bad[i].dir, ~0u, "x");
		UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len), bad[i].want);
	}
	UT_EXPECT_EQ(count_rules((int)fd), before);

	/* Two rules on one directory share its tree; a third on the mount. */
	static union {
		struct audit_rule_data r;
		char buf[2048];
	} t1, t2, m;
	unsigned int l1 = make_tree(&t1.r, AUDIT_FILTER_EXIT, "/auditt", __NR_openat, "t1");
	unsigned int l2 = make_tree(&t2.r, AUDIT_FILTER_EXIT, "/auditt", __NR_mkdirat, "t2");
	unsigned int lm = make_tree(&m.r, AUDIT_FILTER_EXIT, "/auditt/sub", __NR_mkdirat, "m");
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &t1, l1) == 0);
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &t2, l2) == 0);
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &m, lm) == 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_ADD_RULE, &t1, l1), -EEXIST);
	UT_EXPECT_EQ(count_rules((int)fd), before + 3);

	UT_ASSERT(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0);
	/* A file on the mount below; then the other rule of the tree goes
	 * and the tree stays for t1. */
	UT_EXPECT_EQ(opens_keyed_t1((int)fd, "/auditt/sub/f"), 1);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &t2, l2), 0);
	UT_EXPECT_EQ(opens_keyed_t1((int)fd, "/auditt/sub/f"), 1);

	/* Another place made part of every tree under a directory: none
	 * under /proc, so nothing; then the trees under /auditt; a trim
	 * drops it again, as it is not below /auditt. */
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/auditb", 0755) == 0);
	UT_EXPECT_EQ(make_equiv((int)fd, "/proc", "/auditb"), 0);
	UT_EXPECT_EQ(opens_keyed_t1((int)fd, "/auditb/f"), 0);
	UT_EXPECT_EQ(make_equiv((int)fd, "/nowhere", "/auditb"), -ENOENT);
	UT_EXPECT_EQ(make_equiv((int)fd, "/auditt", "/auditb"), 0);
	UT_EXPECT_EQ(opens_keyed_t1((int)fd, "/auditb/f"), 1);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_TRIM, 0, 0), 0);
	UT_EXPECT_EQ(opens_keyed_t1((int)fd, "/auditb/f"), 0);
	UT_EXPECT_EQ(opens_keyed_t1((int)fd, "/auditt/sub/f"), 1);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/auditb/f", 0), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/auditb", AT_REMOVEDIR), 0);

	/* Unmounting the root of the mount's tree takes its rule, with a
	 * record; the outer tree keeps its own. */
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/auditt/sub/f", 0), 0);
	UT_EXPECT_EQ(syscall2(__NR_umount, __SC("/auditt/sub"), 0), 0);
	UT_EXPECT_EQ(count_keyed((int)fd, 0, 0, "op=remove_rule dir=\"/auditt/sub\" key=\"m\" list=4 res=1"), 1);
	UT_EXPECT_EQ(count_rules((int)fd), before + 1);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &m, lm), -ENOENT);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &t1, l1), 0);
	UT_EXPECT_EQ(count_rules((int)fd), before);
	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/auditt/sub", AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/auditt", AT_REMOVEDIR), 0);
	memset(&s, 0, sizeof s);
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	sys_close((int)fd);
}

static void refused(int who, void *arg)
{
	(void)arg;
	long want = who == UTEST_USERNS_ROOT ? -ECONNREFUSED : -EPERM;
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_GET_STATUS, 0, 0), want);
	UT_EXPECT_EQ(request((int)fd, AUDIT_FIRST_USER_MSG, "hello", 6), want);
	UT_EXPECT_EQ(register_daemon((int)fd, (unsigned int)sys_getpid()), want);
	sys_close((int)fd);
	/* Reading the records takes the audit_read capability. */
	UT_EXPECT_EQ(audit_socket(AUDIT_NLGRP_READLOG), -EPERM);
}

UTEST(only_the_initial_namespace_and_the_audit_rights_speak)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	long fd = audit_socket(AUDIT_NLGRP_READLOG);
	UT_EXPECT(fd >= 0);
	if (fd >= 0)
		sys_close((int)fd);
}

/* The exit status of a child, or -1. */
static int status_of(long pid)
{
	int status = -1;
	if (pid <= 0 || sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return status;
}

/* Root of the initial user namespace, but in a pid namespace of its own:
 * the control requests are not its to make.  Exit 0 when refused. */
static int control_from_a_child_pid_namespace(void)
{
	if (sys_unshare(CLONE_NEWPID))
		return 1;
	long child = sys_fork();
	if (child == 0) {
		long fd = audit_socket(0);
		if (fd < 0)
			sys_exit_group(2);
		sys_exit_group(request((int)fd, AUDIT_REQ_GET_STATUS, 0, 0) == -EPERM ? 0 : 3);
	}
	return status_of(child) == 0 ? 0 : 4;
}

UTEST(control_requests_only_from_the_initial_pid_namespace)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(control_from_a_child_pid_namespace());
	UT_EXPECT_EQ(status_of(pid), 0);
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_GET_STATUS, 0, 0), 0);
	sys_close((int)fd);
}

/* A process with a filter takes the traced way in and out of every call;
 * with auditing on and no rule, each call it makes still opens and closes
 * its audit record, the refused ones too. */
static void calls_under_a_filter(int who, void *arg)
{
	(void)who;
	(void)arg;
	static const struct sock_filter refuse_getppid[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getppid, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog prog = {4, (struct sock_filter *)refuse_getppid};
	UT_ASSERT(sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
	UT_ASSERT(sys_seccomp(SECCOMP_SET_MODE_FILTER, 0, &prog) == 0);
	long pid = sys_getpid();
	for (int i = 0; i < 4; i++) {
		UT_EXPECT_EQ(sys_getpid(), pid);
		UT_EXPECT_EQ(sys_getppid(), -EPERM);
	}
}

UTEST(filtered_calls_with_auditing_on_and_no_rules)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	int rules = count_rules((int)fd);
	UT_EXPECT_EQ(rules, 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	UT_ASSERT(set_status((int)fd, AUDIT_STATUS_ENABLED, &s) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, calls_under_a_filter, 0);
	memset(&s, 0, sizeof s);
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	sys_close((int)fd);
}

/* A rule of the exit list for every call whose strings are fields of the
 * given types (105 a watch, 112 an executable, 210 the key). */
static unsigned int make_strings(struct audit_rule_data *r, const unsigned int *types, const char *const *texts,
				 unsigned int n)
{
	memset(r, 0, sizeof *r);
	r->flags = AUDIT_FILTER_EXIT;
	r->action = AUDIT_ALWAYS;
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		r->mask[i] = ~0u;
	unsigned int len = 0;
	for (unsigned int i = 0; i < n; i++) {
		r->fields[i] = types[i];
		r->values[i] = strlen(texts[i]);
		r->fieldflags[i] = AUDIT_EQUAL;
		memcpy(r->buf + len, texts[i], strlen(texts[i]));
		len += strlen(texts[i]);
	}
	r->field_count = n;
	return sizeof *r + len;
}

/* A rule refused or deleted leaves nothing on the executable's directory:
 * when the directory goes, only the rule that was added goes with it. */
UTEST(refused_and_deleted_executable_rules_leave_no_mark)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/audite", 0755) == 0);
	int before = count_rules((int)fd);
	static const unsigned int exe_key[] = {112, 210}, exe_watch_key[] = {112, 105, 210};
	static const char *const added[] = {"/audite/x", "e"};
	static const char *const unwatchable[] = {"/audite/x", "/nowhere/f", "w"};
	static const char *const absent[] = {"/audite/y", "e"};
	unsigned int len = make_strings(&rule.r, exe_key, added, 2);
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	static const struct {
		int type;
		const unsigned int *types;
		const char *const *texts;
		unsigned int n;
		long want;
	} refused[] = {
		{AUDIT_REQ_ADD_RULE, exe_key, added, 2, -EEXIST},
		{AUDIT_REQ_ADD_RULE, exe_watch_key, unwatchable, 3, -ENOENT},
		{AUDIT_REQ_DEL_RULE, exe_key, absent, 2, -ENOENT},
	};
	for (unsigned int i = 0; i < sizeof refused / sizeof refused[0]; i++) {
		len = make_strings(&rule.r, refused[i].types, refused[i].texts, refused[i].n);
		UT_EXPECT_EQ(request((int)fd, refused[i].type, &rule, len), refused[i].want);
	}
	/* Rules of other calls, which the freed rules' memory may now hold. */
	static union {
		struct audit_rule_data r;
		char buf[1100];
	} others[8];
	unsigned int lens[8];
	for (unsigned int i = 0; i < 8; i++) {
		char key[4] = {'o', (char)('0' + i), 0};
		lens[i] = make_rule(&others[i].r, AUDIT_FILTER_EXIT, __NR_getpid + i, key);
		UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_ADD_RULE, &others[i], lens[i]), 0);
	}
	UT_EXPECT_EQ(count_rules((int)fd), before + 9);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/audite", AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(count_rules((int)fd), before + 8);
	for (unsigned int i = 0; i < 8; i++)
		UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &others[i], lens[i]), 0);
	UT_EXPECT_EQ(count_rules((int)fd), before);
	sys_close((int)fd);
}

/* Root with one of the two rights alone: the control requests need
 * audit_control, the user's messages audit_write, and neither right stands
 * in for the other.  Exit 0 when both answers are as they should be. */
static int with_one_audit_right(int cap)
{
	struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
	struct __user_cap_data_struct data[2];
	memset(data, 0, sizeof data);
	data[cap / 32].effective = data[cap / 32].permitted = 1u << (cap % 32);
	if (sys_capset(&hdr, data))
		return 1;
	long fd = audit_socket(0);
	if (fd < 0)
		return 2;
	long status = request((int)fd, AUDIT_REQ_GET_STATUS, 0, 0);
	long msg = request((int)fd, AUDIT_FIRST_USER_MSG, "one right", 10);
	sys_close((int)fd);
	if (status != (cap == CAP_AUDIT_CONTROL ? 0 : -EPERM))
		return 3;
	if (msg != (cap == CAP_AUDIT_WRITE ? 0 : -EPERM))
		return 4;
	return 0;
}

UTEST(control_and_user_messages_each_need_their_own_right)
{
	static const int caps[] = {CAP_AUDIT_CONTROL, CAP_AUDIT_WRITE};
	for (unsigned int i = 0; i < sizeof caps / sizeof caps[0]; i++) {
		long pid = sys_fork();
		if (pid == 0)
			sys_exit_group(with_one_audit_right(caps[i]));
		UT_EXPECT_EQ(status_of(pid), 0);
	}
}

/* Audit rules with a security module's label field: AppArmor's subject
 * role, matched against the label of the task that made the call, and
 * kept while the profile it names is gone. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "apparmor_fixture.h"
#include "audit_fixture.h"

/* An exit rule on getppid with a subject label test (AppArmor's role
 * field); its length. */
static unsigned int label_rule(const char *label)
{
	unsigned int len = make_rule(&rule.r, AUDIT_FILTER_EXIT, __NR_getppid, 0);
	rule.r.fields[1] = 14; /* the subject's role: the module's label */
	rule.r.values[1] = strlen(label);
	rule.r.fieldflags[1] = AUDIT_EQUAL;
	rule.r.field_count = 2;
	memcpy(rule.r.buf, label, strlen(label));
	return len + strlen(label);
}

/* A child's getppid, under profile (unconfined when null): its pid. */
static long getppid_as(const char *profile)
{
	long pid = sys_fork();
	if (pid == 0) {
		if (profile && !change_profile(profile))
			sys_exit(1);
		syscall0(__NR_getppid);
		sys_exit(0);
	}
	return exit_code(pid) == 0 ? pid : -1;
}

/* How many of the getppid records the daemon's socket holds come from
 * each of the pids, up to the first of the last pid's (whose call came
 * last). */
static void count_records(int fd, const long *pids, int *seen, int n)
{
	char want[4][32];
	for (int i = 0; i < n; i++) {
		seen[i] = 0;
		strcpy(want[i], " pid=");
		number(want[i] + 5, pids[i]);
		strcpy(want[i] + strlen(want[i]), " ");
	}
	while (!seen[n - 1] && recv_type(fd, 1300) > 0) {
		reply.buf[sizeof reply.buf - 1] = 0;
		if (!find_text(reply.buf + NLMSG_HDRLEN, "syscall=64 "))
			continue;
		for (int i = 0; i < n; i++)
			seen[i] += find_text(reply.buf + NLMSG_HDRLEN, want[i]) != 0;
	}
}

static void enable(int fd, int on)
{
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = (unsigned int)on;
	UT_EXPECT_EQ(set_status(fd, AUDIT_STATUS_ENABLED, &s), 0);
}

/* The call of a task confined by the rule's profile is recorded, the
 * same call of an unconfined task is not. */
UTEST(a_label_rule_matches_only_the_confined_task)
{
	static const struct profile labelled[] = {{"au-labelled", 0, 0, 0, &console, 1, 0}};
	mount_securityfs();
	LOAD(labelled, 1);
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	enable((int)fd, 1);
	unsigned int len = label_rule("au-labelled");
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	UT_ASSERT(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0);
	long pids[2] = {getppid_as(0), getppid_as("au-labelled")};
	int seen[2];
	count_records((int)fd, pids, seen, 2);
	UT_EXPECT_EQ(seen[0], 0);
	UT_EXPECT_EQ(seen[1], 1);
	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &rule, len), 0);
	enable((int)fd, 0);
	sys_close((int)fd);
	write_text(AA "/.remove", "au-labelled");
}

/* A rule naming a profile that is removed stays listed, matching
 * nothing, and matches again once a load brings the profile back. */
UTEST(a_label_rule_outlives_its_profile)
{
	static const struct profile gone[] = {{"au-gone", 0, 0, 0, &console, 1, 0}};
	mount_securityfs();
	LOAD(gone, 1);
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	enable((int)fd, 1);
	int before = count_rules((int)fd);
	unsigned int len = label_rule("au-gone");
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	UT_EXPECT_EQ(write_text(AA "/.remove", "au-gone"), (long)strlen("au-gone"));
	UT_EXPECT_EQ(count_rules((int)fd), before + 1);
	UT_EXPECT_EQ(log_count("audit: error updating QFX filters", "", 0), 0);
	LOAD(gone, 1);
	UT_ASSERT(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0);
	long pids[2] = {getppid_as(0), getppid_as("au-gone")};
	int seen[2];
	count_records((int)fd, pids, seen, 2);
	UT_EXPECT_EQ(seen[0], 0);
	UT_EXPECT_EQ(seen[1], 1);
	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &rule, len), 0);
	enable((int)fd, 0);
	sys_close((int)fd);
	write_text(AA "/.remove", "au-gone");
}

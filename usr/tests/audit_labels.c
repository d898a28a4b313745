/* Audit rules with a security module's label field: AppArmor's subject
 * role, matched against the label of the task that made the call. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "apparmor_fixture.h"
#include "audit_fixture.h"

/* An exit rule with a subject label test (AppArmor's role field): the
 * call of a task confined by that profile is recorded, the same call of
 * an unconfined task is not. */
UTEST(a_label_rule_matches_only_the_confined_task)
{
	static const struct profile labelled[] = {{"au-labelled", 0, 0, 0, &console, 1, 0}};
	mount_securityfs();
	LOAD(labelled, 1);
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	unsigned int len = make_rule(&rule.r, AUDIT_FILTER_EXIT, __NR_getppid, 0);
	static const char label[] = "au-labelled";
	rule.r.fields[1] = 14; /* the subject's role: the module's label */
	rule.r.values[1] = sizeof label - 1;
	rule.r.fieldflags[1] = AUDIT_EQUAL;
	rule.r.field_count = 2;
	memcpy(rule.r.buf, label, sizeof label - 1);
	len += sizeof label - 1;
	UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	UT_ASSERT(register_daemon((int)fd, (unsigned int)sys_getpid()) == 0);
	long pids[2];
	for (int confine = 0; confine < 2; confine++) {
		pids[confine] = sys_fork();
		if (pids[confine] == 0) {
			if (confine && !change_profile(label))
				sys_exit(1);
			syscall0(__NR_getppid);
			sys_exit(0);
		}
		UT_EXPECT_EQ(exit_code(pids[confine]), 0);
	}
	char want[2][32];
	for (int i = 0; i < 2; i++) {
		strcpy(want[i], " pid=");
		number(want[i] + 5, pids[i]);
		strcpy(want[i] + strlen(want[i]), " ");
	}
	int confined_seen = 0, unconfined_seen = 0;
	while (recv_type((int)fd, 1300) > 0) {
		reply.buf[sizeof reply.buf - 1] = 0;
		if (!find_text(reply.buf + NLMSG_HDRLEN, "syscall=64 "))
			continue;
		unconfined_seen += find_text(reply.buf + NLMSG_HDRLEN, want[0]) != 0;
		confined_seen += find_text(reply.buf + NLMSG_HDRLEN, want[1]) != 0;
	}
	UT_EXPECT_EQ(confined_seen, 1);
	UT_EXPECT_EQ(unconfined_seen, 0);
	UT_EXPECT_EQ(register_daemon((int)fd, 0), 0);
	UT_EXPECT_EQ(request((int)fd, AUDIT_REQ_DEL_RULE, &rule, len), 0);
	memset(&s, 0, sizeof s);
	UT_EXPECT_EQ(set_status((int)fd, AUDIT_STATUS_ENABLED, &s), 0);
	sys_close((int)fd);
}

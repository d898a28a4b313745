/* A fault of the system-call fuzzer's own (seed 266, phase root): a
 * worker's audit rules for every call stayed loaded, so every call's
 * exit wrote records into a backlog that a worker registered as the
 * daemon never read; each record waited out the backlog's wait, and no
 * later call of that phase, or of the two after it, completed.  The
 * monitor's audit reset now takes every rule away with the backlog's
 * limits, whatever list the rules are on. */
#include <ovrin/errno.h>
#include <user/syscall.h>
#include <user/test.h>

#include "audit_fixture.h"
#include "../fuzz/runtime.h"

static int rules_loaded(int fd)
{
	if (request(fd, AUDIT_REQ_LIST_RULES, 0, 0) != 0)
		return -1;
	int listed = 0;
	while (recv_type(fd, 0) > 0 && reply.h.nlmsg_type == AUDIT_REQ_LIST_RULES)
		listed++;
	return reply.h.nlmsg_type == NLMSG_DONE ? listed : -1;
}

UTEST(the_audit_reset_takes_every_rule_and_the_long_backlog_wait_away)
{
	long fd = audit_socket(0);
	UT_ASSERT(fd >= 0);
	struct audit_status s;
	memset(&s, 0, sizeof s);
	s.enabled = 1;
	s.backlog_limit = 2;
	s.backlog_wait_time = 60000;
	UT_ASSERT(set_status((int)fd,
			     AUDIT_STATUS_ENABLED | AUDIT_STATUS_BACKLOG_LIMIT | AUDIT_STATUS_BACKLOG_WAIT_TIME,
			     &s) == 0);
	/* What a worker leaves: rules on the exit and task lists, every
	 * call's and one call's, with and without a key. */
	static const struct {
		unsigned int list, nr;
		const char *key;
	} rules[] = {
		{AUDIT_FILTER_EXIT, ~0u, 0},
		{AUDIT_FILTER_EXIT, __NR_getpid, "fz"},
		{AUDIT_FILTER_TASK, ~0u, 0},
	};
	for (unsigned int i = 0; i < sizeof rules / sizeof rules[0]; i++) {
		unsigned int len = make_rule(&rule.r, rules[i].list, rules[i].nr, rules[i].key);
		if (rules[i].nr == ~0u && rules[i].list == AUDIT_FILTER_EXIT)
			memset(rule.r.mask, 0xff, sizeof rule.r.mask);
		UT_ASSERT(request((int)fd, AUDIT_REQ_ADD_RULE, &rule, len) == 0);
	}
	UT_ASSERT(rules_loaded((int)fd) == (int)(sizeof rules / sizeof rules[0]));

	fz_env_reset_audit();

	UT_EXPECT_EQ(rules_loaded((int)fd), 0);
	UT_ASSERT(get_status((int)fd, &s));
	UT_EXPECT_EQ(s.backlog_limit, 64u);
	UT_EXPECT_EQ(s.backlog_wait_time, 250u);
	UT_EXPECT_EQ(s.enabled, 1u);
	sys_close((int)fd);
}

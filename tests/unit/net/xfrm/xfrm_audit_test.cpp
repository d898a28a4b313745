// The audit records of added and removed policies: the operation, the
// acting task or none, the result and the selector's addresses, with
// prefix lengths only when they are not whole.
#include "xfrm_fixture.h"

#include <ovrin/audit.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

#include "kernel/audit_internal.h"

using namespace xfrmtest;

namespace {

// Audit on as start-up leaves it, without kauditd: records stay queued
// for the case to read; the settings are put back afterwards.
struct audit_on {
	int initialized = audit_initialized;
	u32 enabled = audit_enabled;
	audit_on()
	{
		audit_records_init();
		audit_initialized = 1;
		audit_enabled = AUDIT_ON;
		drain();
	}
	~audit_on()
	{
		drain();
		audit_hold_queue_purge();
		audit_initialized = initialized;
		audit_enabled = enabled;
	}
	static void drain()
	{
		while (struct audit_msg *m = audit_queue_take())
			audit_msg_free(m);
	}
};

} // namespace

OVTEST(xfrm_audit, policy_records)
{
	own_net n;
	static const struct {
		pol_spec spec;
		bool add;
		bool task_valid;
		int result;
		const char *want;
	} cases[] = {
		{{},
		 true,
		 false,
		 1,
		 "op=SPD-add auid=4294967295 ses=4294967295 subj=unconfined res=1 src=10.0.0.1 dst=10.0.0.2"},
		{{.daddr = addr(192, 168, 1, 0), .saddr = addr(10, 0, 0, 0), .plen_d = 24, .plen_s = 8},
		 false,
		 false,
		 0,
		 "op=SPD-delete auid=4294967295 ses=4294967295 subj=unconfined res=0 src=10.0.0.0 src_prefixlen=8 "
		 "dst=192.168.1.0 "
		 "dst_prefixlen=24"},
	};
	audit_on scene;
	for (const auto &c : cases) {
		struct xfrm_policy *p = make_policy(n.net, c.spec);
		ASSERT_TRUE(p != nullptr);
		if (c.add)
			xfrm_audit_policy_add(p, c.result, c.task_valid);
		else
			xfrm_audit_policy_delete(p, c.result, c.task_valid);
		struct audit_msg *m = audit_queue_take();
		ASSERT_TRUE(m != nullptr);
		const char *body = strstr(audit_msg_text(m), "op=");
		ASSERT_TRUE(body != nullptr);
		EXPECT_STREQ(body, c.want);
		audit_msg_free(m);
		p->walk.dead = 1;
		xfrm_pol_put(p);
	}
	// An acting task gives its own login uid and session.
	struct xfrm_policy *p = make_policy(n.net, {});
	ASSERT_TRUE(p != nullptr);
	xfrm_audit_policy_add(p, 1, true);
	struct audit_msg *m = audit_queue_take();
	ASSERT_TRUE(m != nullptr);
	char want[64];
	snprintf(want, sizeof want, "op=SPD-add auid=%u ses=%u ", audit_get_loginuid(current),
		 audit_get_sessionid(current));
	EXPECT_EQ(strncmp(strstr(audit_msg_text(m), "op="), want, strlen(want)), 0);
	audit_msg_free(m);
	p->walk.dead = 1;
	xfrm_pol_put(p);
	settle();
}

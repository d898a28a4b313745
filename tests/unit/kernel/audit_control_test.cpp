// Audit's control requests as the netlink input hands them over: a reply
// that cannot be made is answered as a failure, a locked configuration
// refuses changes with a record, and a terminal-audit change out of range
// changes nothing.
#include "audit_fixture.h"
#include "../mm/slab_hooks.h"
#include "../net/netlink_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/sched_signal.h>

using namespace audittest;

namespace {

// One request from a user socket: its buffer and the header in it.
struct control_request {
	struct sk_buff *skb;
	struct nlmsghdr *nlh;
	control_request(const nltest::nl_sock &from, u16 type, const void *body, size_t len)
	{
		skb = nlmsg_new(unsigned(len), GFP_KERNEL);
		nlh = __nlmsg_put(skb, from.portid, 1, type, int(len), NLM_F_REQUEST | NLM_F_ACK);
		if (len)
			memcpy(nlmsg_data(nlh), body, len);
		NETLINK_CB(skb).sk = from.sk();
		NETLINK_CB(skb).portid = from.portid;
	}
	~control_request() { kfree_skb(skb); }
	int run()
	{
		bool ack = true;
		return audit_receive_msg(skb, nlh, &ack);
	}
};

} // namespace

OVTEST(audit_control, a_reply_that_cannot_be_made_is_a_failure)
{
	audit_scene scene;
	ASSERT_EQ(audit_netlink_init(), 0);
	socktest::session s;
	nltest::nl_sock rx(NETLINK_AUDIT);
	ASSERT_TRUE(rx.ok());
	control_request get(rx, AUDIT_REQ_GET_STATUS, nullptr, 0);
	// The reply's record, then its message.
	for (unsigned skip = 0; skip < 2; skip++) {
		t->context = skip ? "no message" : "no reply record";
		stub_slab_fail_from(skip, 1);
		EXPECT_EQ(get.run(), -ENOMEM);
		stub_slab_fail_next(0);
	}
	alignas(4) u8 buf[128];
	EXPECT_EQ(rx.recv(buf, sizeof buf), -EAGAIN);
	t->context = "made";
	EXPECT_EQ(get.run(), 0);
	EXPECT_EQ((schedule(), rx.recv(buf, sizeof buf)), long(NLMSG_HDRLEN + sizeof(struct audit_status)));
	auto *st = reinterpret_cast<struct audit_status *>(buf + NLMSG_HDRLEN);
	EXPECT_EQ(st->feature_bitmap, 0x7fu);
}

OVTEST(audit_control, a_locked_configuration_refuses_changes_with_a_record)
{
	audit_scene scene;
	ASSERT_EQ(audit_netlink_init(), 0);
	socktest::session s;
	nltest::nl_sock rx(NETLINK_AUDIT);
	ASSERT_TRUE(rx.ok());
	audit_enabled = AUDIT_LOCKED;
	u32 failure = audit_failure;
	struct audit_status st = {};
	st.mask = AUDIT_STATUS_FAILURE;
	st.failure = failure == 1 ? 2 : 1;
	control_request set(rx, AUDIT_REQ_SET_STATUS, &st, sizeof st);
	EXPECT_EQ(set.run(), -EPERM);
	EXPECT_EQ(audit_failure, failure);
	char text[256], want[64];
	EXPECT_EQ(take_records(AUDIT_REC_CONFIG_CHANGE, text, sizeof text), 1);
	snprintf(want, sizeof want, "op=set audit_failure=%u old=%u ", st.failure, failure);
	EXPECT_TRUE(strstr(text, want) == text);
	EXPECT_TRUE(strstr(text, " res=0") != nullptr);
	// Rules stay as they are.
	static struct audit_rule_data r = {};
	r.flags = AUDIT_FILTER_EXIT;
	r.action = AUDIT_ALWAYS;
	control_request add(rx, AUDIT_REQ_ADD_RULE, &r, sizeof r);
	EXPECT_EQ(add.run(), -EPERM);
	EXPECT_TRUE(list_empty(&audit_rules_list[AUDIT_FILTER_EXIT]));
	EXPECT_EQ(take_records(AUDIT_REC_CONFIG_CHANGE, text, sizeof text), 1);
	EXPECT_TRUE(strstr(text, " op=add_rule audit_enabled=2 res=0") != nullptr);
	// A terminal-audit change out of range changes nothing.
	unsigned int tty = current->signal->audit_tty;
	struct audit_tty_status ts = {2, 0};
	control_request tty_set(rx, AUDIT_REQ_TTY_SET, &ts, sizeof ts);
	EXPECT_EQ(tty_set.run(), -EINVAL);
	EXPECT_EQ(current->signal->audit_tty, tty);
	EXPECT_EQ(take_records(AUDIT_REC_CONFIG_CHANGE, text, sizeof text), 1);
	snprintf(want, sizeof want, " op=tty_set old-enabled=%u new-enabled=2 old-log_passwd=%u new-log_passwd=0 res=0",
		 tty & 1, (tty >> 1) & 1);
	EXPECT_TRUE(strstr(text, want) != nullptr);
}

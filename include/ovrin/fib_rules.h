// Policy routing rules: per namespace and family, rules in preference
// order that match a flow and pick a table (or jump, do nothing, or
// refuse); the family's operations decide what a table lookup means.
// RTM_NEWRULE, RTM_DELRULE and RTM_GETRULE reach them through routing
// netlink.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fib_notifier.h>
#include <ovrin/flow.h>
#include <ovrin/list.h>
#include <ovrin/netlink.h>
#include <ovrin/refcount.h>
#include <ovrin/slab.h>
#include <ovrin/types.h>
#include <uapi/ovrin/fib_rules.h>
#include <uapi/ovrin/if.h>

struct module;
struct net;

// The protocol of rules the kernel made itself.
#define RTPROT_KERNEL 2

struct fib_rule {
	struct list_head list;
	int iifindex;
	int oifindex;
	u32 mark;
	u32 mark_mask;
	u32 flags;
	u32 table;
	u8 action;
	u8 l3mdev;
	u8 proto;
	u8 ip_proto;
	// The preference a goto jumps to, and the rule there once found.
	u32 target;
	struct fib_rule *ctarget;
	struct net *fr_net;
	refcount_t refcnt;
	u32 pref;
	int suppress_ifgroup;
	int suppress_prefixlen;
	char iifname[IFNAMSIZ];
	char oifname[IFNAMSIZ];
	struct fib_rule_uid_range uid_range;
	struct fib_rule_port_range sport_range;
	struct fib_rule_port_range dport_range;
};

// A lookup's in and out: the family's data, the rule that answered.
struct fib_lookup_arg {
	void *lookup_ptr;
	const void *lookup_data;
	void *result;
	struct fib_rule *rule;
	u32 table;
	int flags;
};
// The answer's rule is not referenced.
#define FIB_LOOKUP_NOREF 1

struct fib_rules_ops {
	int family;
	struct list_head list;
	int rule_size;
	int addr_size;
	int unresolved_rules;
	int nr_goto_rules;
	unsigned int fib_rules_seq;
	// A matching rule's action: 0 (an answer), -EAGAIN (try the next
	// rule) or the lookup's error.
	int (*action)(struct fib_rule *rule, struct flowi *fl, int flags, struct fib_lookup_arg *arg);
	// Whether an answer is to be thrown away (and the next rule tried).
	bool (*suppress)(struct fib_rule *rule, int flags, struct fib_lookup_arg *arg);
	int (*match)(struct fib_rule *rule, struct flowi *fl, int flags);
	int (*configure)(struct fib_rule *rule, struct sk_buff *skb, struct fib_rule_hdr *frh, struct nlattr **tb,
			 struct netlink_ext_ack *extack);
	int (*delete_rule)(struct fib_rule *rule);
	int (*compare)(struct fib_rule *rule, struct fib_rule_hdr *frh, struct nlattr **tb);
	int (*fill)(struct fib_rule *rule, struct sk_buff *skb, struct fib_rule_hdr *frh);
	size_t (*nlmsg_payload)(struct fib_rule *rule);
	void (*flush_cache)(struct fib_rules_ops *ops);
	int nlgroup;
	const struct nla_policy *policy;
	// The family's rules in preference order.
	struct list_head rules_list;
	struct module *owner;
	struct net *fro_net;
};

// What a rule event tells FIB notifier listeners.
struct fib_rule_notifier_info {
	struct fib_notifier_info info;
	struct fib_rule *rule;
};

__BEGIN_DECLS
// A copy of the template for net: the copy, or an error pointer (-EEXIST
// when the family has rules operations there, -ENOMEM).
struct fib_rules_ops *fib_rules_register(const struct fib_rules_ops *tmpl, struct net *net);
// Unlinks the family and frees its rules and the copy.
void fib_rules_unregister(struct fib_rules_ops *ops);
// Walks the rules in preference order: 0 with arg->rule the answering
// rule, or -ESRCH when none gave an answer.
int fib_rules_lookup(struct fib_rules_ops *ops, struct flowi *fl, int flags, struct fib_lookup_arg *arg);
// Appends a table-lookup rule of the kernel: 0 or -ENOMEM.
int fib_default_rule_add(struct fib_rules_ops *ops, u32 pref, u32 table, u32 flags);
// Whether the rule matches every flow.
bool fib_rule_matchall(const struct fib_rule *rule);
// Replays the family's rules to a FIB notifier listener, and its counter.
int fib_rules_dump(struct net *net, struct notifier_block *nb, int family, struct netlink_ext_ack *extack);
unsigned int fib_rules_seq_read(struct net *net, int family);
// The routing-netlink handlers (start-up; again: nothing).
int fib_rules_init(void);
__END_DECLS

inline void fib_rule_get(struct fib_rule *rule)
{
	refcount_inc(&rule->refcnt);
}

inline void fib_rule_put(struct fib_rule *rule)
{
	if (refcount_dec_and_test(&rule->refcnt))
		kfree(rule);
}

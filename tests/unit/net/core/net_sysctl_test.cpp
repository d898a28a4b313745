// Per-namespace sysctls and the network core's settings: who owns an
// entry and who may write it, which namespace's tables a task sees, the
// settings' ranges and side effects, the message rate limit, and the
// keyed connection numbers.
#include "ovtest.h"
#include "../../image/image.h"
#include "../../kernel/deferred.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/busy_poll.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/secure_seq.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>

#include "../../../../fs/proc/sysctl_internal.h"

namespace {

// A user namespace below the initial one whose root is id 100000 outside,
// or has no mapping at all.
struct user_namespace child_ns(bool mapped)
{
	struct user_namespace ns = init_user_ns;
	ns.level = 1;
	ns.parent = &init_user_ns;
	ns.owner = GLOBAL_ROOT_UID;
	ns.uid_map.nr_extents = ns.gid_map.nr_extents = mapped ? 1 : 0;
	ns.uid_map.extent[0] = ns.gid_map.extent[0] = {0, 100000, 1000};
	return ns;
}

} // namespace

// An entry belongs to the namespace owner's root where that is mapped; a
// task with CAP_NET_ADMIN over the namespace has the owner's rights.
OVTEST(net_sysctl, ownership_and_permissions_follow_the_owning_user_namespace)
{
	static struct user_namespace mapped, unmapped;
	mapped = child_ns(true);
	unmapped = child_ns(false);
	struct row {
		struct user_namespace *owner;
		bool net_admin;
		umode_t mode;
		u32 uid, gid;
		int permissions;
	};
	const row rows[] = {
		{&init_user_ns, true, 0644, 0, 0, 0666},     {&init_user_ns, false, 0644, 0, 0, 0644},
		{&mapped, true, 0600, 100000, 100000, 0666}, {&mapped, false, 0600, 100000, 100000, 0600},
		{&mapped, true, 0444, 100000, 100000, 0444}, {&unmapped, true, 0640, 0, 0, 0666},
	};
	static struct net fake;
	static struct ctl_table_header head;
	head.set = &fake.sysctls;
	unsigned long long denied = stub_caps_denied;
	for (const row &r : rows) {
		fake.user_ns = r.owner;
		struct ctl_table entry = {.procname = "x", .mode = r.mode};
		kuid_t uid = GLOBAL_ROOT_UID;
		kgid_t gid = GLOBAL_ROOT_GID;
		net_sysctl_root.set_ownership(&head, &entry, &uid, &gid);
		EXPECT_EQ(uid.val, r.uid);
		EXPECT_EQ(gid.val, r.gid);
		if (!r.net_admin)
			stub_caps_denied |= 1ULL << CAP_NET_ADMIN;
		EXPECT_EQ(net_sysctl_root.permissions(&head, &entry), r.permissions);
		stub_caps_denied = denied;
	}
}

// A task sees its own namespace's tables, and a table registered for one
// namespace is in no other's.
OVTEST(net_sysctl, each_namespace_has_its_own_tables)
{
	EXPECT_TRUE(net_sysctl_root.lookup(&net_sysctl_root) == &init_net.sysctls);
	struct net *net = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	ASSERT_TRUE(!IS_ERR(net));
	EXPECT_TRUE(init_net.sysctls.is_seen(&init_net.sysctls));
	EXPECT_FALSE(net->sysctls.is_seen(&net->sysctls));
	static int value = 5;
	static struct ctl_table probe[] = {
		{.procname = "probe",
		 .data = &value,
		 .maxlen = sizeof(int),
		 .mode = 0644,
		 .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table_header *header = register_net_sysctl(net, "net/probe", probe);
	ASSERT_TRUE(header != nullptr);
	EXPECT_TRUE(!IS_ERR(sysctl_find_dir(&net->sysctls, "net/probe")));
	EXPECT_EQ(PTR_ERR(sysctl_find_dir(&init_net.sysctls, "net/probe")), -ENOENT);
	// The core settings are the initial namespace's only; another
	// namespace's net/core holds only its own IPsec settings.
	EXPECT_TRUE(!IS_ERR(sysctl_find_dir(&init_net.sysctls, "net/core")));
	struct ctl_dir *core = sysctl_find_dir(&net->sysctls, "net/core");
	ASSERT_TRUE(!IS_ERR(core));
	struct ctl_table_header *head;
	EXPECT_TRUE(sysctl_lookup_entry(core, "optmem_max", 10, &head) == nullptr);
	struct ctl_table *own = sysctl_lookup_entry(core, "xfrm_acq_expires", 16, &head);
	EXPECT_TRUE(own != nullptr);
	if (own)
		sysctl_head_finish(head);
	unregister_net_sysctl_table(header);
	put_net(net);
	for (int i = 0; i < 4; i++) {
		rcu_test::run_workers();
		rcu_test::grace_period();
	}
}

namespace {

// Reads or writes a net.core setting through its registered entry: the
// handler's result; a read leaves its text in out.
int setting(const char *name, const char *text, char *out = nullptr)
{
	struct ctl_dir *dir = sysctl_find_dir(&init_net.sysctls, "net/core");
	if (IS_ERR(dir))
		return int(PTR_ERR(dir));
	struct ctl_table_header *head;
	struct ctl_table *entry = sysctl_lookup_entry(dir, name, int(strlen(name)), &head);
	if (!entry)
		return -ENOENT;
	char buf[64] = {};
	size_t len = text ? strlen(text) : sizeof buf - 1;
	if (text)
		memcpy(buf, text, len);
	loff_t pos = 0;
	int ret = entry->proc_handler(entry, text != nullptr, buf, &len, &pos);
	if (out) {
		memcpy(out, buf, len);
		out[len] = '\0';
	}
	sysctl_head_finish(head);
	return ret;
}

} // namespace

OVTEST(net_core_settings, values_out_of_range_are_refused_and_kept)
{
	struct row {
		const char *name, *text;
		int ret;
		const void *var;
		long value; // what the variable holds afterwards
	};
	const row rows[] = {
		{"fib_sync_mem", "65535", -EINVAL, &sysctl_fib_sync_mem, 524288},
		{"fib_sync_mem", "67108865", -EINVAL, &sysctl_fib_sync_mem, 524288},
		{"fib_sync_mem", "65536", 0, &sysctl_fib_sync_mem, 65536},
		{"fib_sync_mem", "524288", 0, &sysctl_fib_sync_mem, 524288},
		{"devconf_inherit_init_net", "4", -EINVAL, &sysctl_devconf_inherit_init_net, 0},
		{"devconf_inherit_init_net", "-1", -EINVAL, &sysctl_devconf_inherit_init_net, 0},
		{"devconf_inherit_init_net", "3", 0, &sysctl_devconf_inherit_init_net, 3},
		{"devconf_inherit_init_net", "0", 0, &sysctl_devconf_inherit_init_net, 0},
		{"max_skb_frags", "18", -EINVAL, &sysctl_max_skb_frags, MAX_SKB_FRAGS},
		{"max_skb_frags", "0", -EINVAL, &sysctl_max_skb_frags, MAX_SKB_FRAGS},
		{"wmem_max", "100", -EINVAL, &sysctl_wmem_max, SK_WMEM_MAX},
		{"busy_poll", "-1", -EINVAL, &sysctl_net_busy_poll, 0},
		{"busy_poll", "50", 0, &sysctl_net_busy_poll, 50},
		{"busy_poll", "0", 0, &sysctl_net_busy_poll, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		EXPECT_EQ(setting(r.name, r.text), r.ret);
		EXPECT_EQ(long(*static_cast<const int *>(r.var)), r.value);
	}
	t->context = nullptr;
	char text[64];
	EXPECT_EQ(setting("optmem_max", nullptr, text), 0);
	EXPECT_STREQ(text, "10240\n");
	EXPECT_EQ(setting("no_such_setting", "1"), -ENOENT);
}

OVTEST(net_core_settings, the_transmit_quota_follows_weight_and_bias)
{
	EXPECT_EQ(dev_tx_weight, 64);
	EXPECT_EQ(setting("dev_weight", "32"), 0);
	EXPECT_EQ(dev_tx_weight, 32);
	EXPECT_EQ(setting("dev_weight_tx_bias", "3"), 0);
	EXPECT_EQ(dev_tx_weight, 96);
	EXPECT_EQ(setting("dev_weight", "64"), 0);
	EXPECT_EQ(setting("dev_weight_tx_bias", "1"), 0);
	EXPECT_EQ(dev_tx_weight, 64);
}

OVTEST(net_core_settings, the_default_qdisc_needs_net_admin_and_a_known_kind)
{
	char text[64];
	EXPECT_EQ(setting("default_qdisc", nullptr, text), 0);
	EXPECT_STREQ(text, "pfifo_fast\n");
	EXPECT_EQ(setting("default_qdisc", "noqueue"), 0);
	EXPECT_EQ(setting("default_qdisc", "no_such_kind"), -ENOENT);
	EXPECT_EQ(setting("default_qdisc", nullptr, text), 0);
	EXPECT_STREQ(text, "noqueue\n");
	unsigned long long denied = stub_caps_denied;
	stub_caps_denied |= 1ULL << CAP_NET_ADMIN;
	EXPECT_EQ(setting("default_qdisc", "pfifo_fast"), -EPERM);
	stub_caps_denied = denied;
	EXPECT_EQ(setting("default_qdisc", nullptr, text), 0);
	EXPECT_STREQ(text, "noqueue\n");
	EXPECT_EQ(setting("default_qdisc", "pfifo_fast"), 0);
}

OVTEST(net_core, messages_are_limited_to_bursts_of_ten)
{
	// Use up what is left of the current burst.
	int passed = 0;
	while (net_ratelimit() && passed < 20)
		passed++;
	EXPECT_LE(passed, 10);
	EXPECT_FALSE(net_ratelimit());
	time_test::pass_jiffies(5 * HZ + 1);
	for (int i = 0; i < 10; i++)
		EXPECT_TRUE(net_ratelimit());
	EXPECT_FALSE(net_ratelimit());
	// The next case's network messages get a window of their own.
	time_test::pass_jiffies(5 * HZ + 1);
}

OVTEST(net_core, connection_numbers_are_keyed_and_stable)
{
	const __be32 a = 0x0100000a, b = 0x0200000a;
	int saved = init_net.ipv4.sysctl_tcp_timestamps;
	// Time-stamp offsets only where time stamps are on with offsets (1).
	static const int modes[] = {0, 2};
	for (int mode : modes) {
		init_net.ipv4.sysctl_tcp_timestamps = mode;
		EXPECT_EQ(secure_tcp_ts_off(&init_net, a, b), 0U);
	}
	init_net.ipv4.sysctl_tcp_timestamps = 1;
	u32 off = secure_tcp_ts_off(&init_net, a, b);
	EXPECT_EQ(secure_tcp_ts_off(&init_net, a, b), off);
	EXPECT_NE(secure_tcp_ts_off(&init_net, b, a), off);
	init_net.ipv4.sysctl_tcp_timestamps = saved;
	// The same pair of ends keeps its ephemeral start; other ends do not
	// share it.
	u64 port = secure_ipv4_port_ephemeral(a, b, 80);
	EXPECT_EQ(secure_ipv4_port_ephemeral(a, b, 80), port);
	EXPECT_NE(secure_ipv4_port_ephemeral(a, b, 81), port);
	// Sequence numbers move with the clock only.
	u32 seq1 = secure_tcp_seq(a, b, 1000, 80), seq2 = secure_tcp_seq(a, b, 1000, 80);
	u32 other = secure_tcp_seq(a, b, 1001, 80);
	EXPECT_LT(seq2 - seq1, 1000000U);
	EXPECT_GE(other - seq1, 1000000U);
	const __be32 s6[4] = {1, 2, 3, 4}, d6[4] = {5, 6, 7, 8};
	EXPECT_EQ(secure_ipv6_port_ephemeral(s6, d6, 80), secure_ipv6_port_ephemeral(s6, d6, 80));
	EXPECT_NE(secure_ipv6_port_ephemeral(s6, d6, 80), secure_ipv6_port_ephemeral(d6, s6, 80));
}

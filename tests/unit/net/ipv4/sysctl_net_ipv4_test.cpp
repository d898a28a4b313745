// /proc/sys/net/ipv4 of a namespace: the bounds each key keeps, the pairs
// with their own rules (port range, first unprivileged port, ping
// groups), what a second namespace may change, and who may write at all.
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"
#include "../../kernel/printk/log_fixture.h"
#include "../../kernel/deferred.h"
#include "../../kernel/time/pass_time.h"
#include "../../security/cred_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/ip.h>
#include <ovrin/jump_label.h>
#include <ovrin/sprintf.h>
#include <ovrin/tcp.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/ratelimit.h>
#include <ovrin/route.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>

namespace {

// A namespace of the case's own, so its writes reach no other case; its
// files are read and written by a child task that lives in it.
class own_net {
public:
	own_net() : net(copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net)) {}
	~own_net()
	{
		if (!IS_ERR(net))
			put_net(net);
		for (int i = 0; i < 4; i++) {
			rcu_test::run_workers();
			rcu_test::grace_period();
		}
	}
	bool ok() const { return !IS_ERR(net); }

	// Writes text to net/ipv4/key: the count written or the error.
	long write(const char *key, const char *text) { return in_net(key, text, nullptr); }
	// The text of net/ipv4/key (into out) or the error.
	long read(const char *key, char *out, size_t size)
	{
		out[0] = '\0';
		return in_net(key, nullptr, out, size);
	}
	long stat(const char *key, struct kstat *st)
	{
		long r = -1;
		run([&](const proctest::mount &m, const char *path) { r = m.stat(path, st); }, key);
		return r;
	}

	struct net *net;

private:
	long in_net(const char *key, const char *text, char *out, size_t size = 0)
	{
		long r = -1;
		run([&](const proctest::mount &m,
			const char *path) { r = text ? m.write(path, text) : m.read(path, out, size); },
		    key);
		return r;
	}
	template <class F>
	void run(F step, const char *key)
	{
		proctest::mount m;
		char path[96] = "sys/net/ipv4/";
		strlcat(path, key, sizeof path);
		struct net *target = net;
		child_fixture::in_child([&] {
			struct nsproxy *nsp = create_new_namespaces(0, current, current_cred()->user_ns, current->fs);
			if (IS_ERR(nsp))
				return;
			put_net(nsp->net_ns);
			nsp->net_ns = get_net(target);
			switch_task_namespaces(current, nsp);
			step(m, path);
		});
	}
};

} // namespace

// Every kind of key, at and past its bounds: a refused value leaves the
// old one in place, seconds and milliseconds come back as written.
OVTEST(sysctl_net_ipv4, bounds_by_kind)
{
	own_net n;
	ASSERT_TRUE(n.ok());
	struct row {
		const char *key, *text;
		long err; // 0: taken
		const char *after;
	};
	static const row rows[] = {
		{"ip_default_ttl", "0", -EINVAL, "64\n"},
		{"ip_default_ttl", "256", -EINVAL, "64\n"},
		{"ip_default_ttl", "255", 0, "255\n"},
		{"tcp_syn_retries", "128", -EINVAL, "6\n"},
		{"tcp_syn_retries", "127", 0, "127\n"},
		{"tcp_retries2", "256", -EINVAL, "15\n"},
		{"tcp_sack", "-1", -EINVAL, "1\n"},
		{"tcp_app_win", "32", -EINVAL, "31\n"},
		{"tcp_adv_win_scale", "-32", -EINVAL, "1\n"},
		{"tcp_adv_win_scale", "-31", 0, "-31\n"},
		{"igmp_qrv", "0", -EINVAL, "2\n"},
		{"raw_l3mdev_accept", "2", -EINVAL, "1\n"},
		{"udp_l3mdev_accept", "2", -EINVAL, "0\n"},
		{"tcp_min_snd_mss", "47", -EINVAL, "48\n"},
		{"tcp_probe_interval", "17179870", -EINVAL, "600\n"},
		{"tcp_probe_interval", "17179869", 0, "17179869\n"},
		{"fib_multipath_hash_policy", "3", -EINVAL, "0\n"},
		{"ip_forward_update_priority", "2", -EINVAL, "1\n"},
		{"tcp_fastopen_blackhole_timeout_sec", "-1", -EINVAL, "0\n"},
		{"tcp_wmem", "4096 16384 0", -EINVAL, nullptr},
		{"icmp_ratelimit", "2000", 0, "2000\n"},
		{"tcp_keepalive_time", "600", 0, "600\n"},
		{"tcp_notsent_lowat", "4294967295", 0, "4294967295\n"},
		{"udp_early_demux", "0", 0, "0\n"},
		{"ip_local_reserved_ports", "8080,9000-9002", 0, "8080,9000-9002\n"},
	};
	for (const row &r : rows) {
		t->context = r.key;
		const long len = long(strlen(r.text));
		EXPECT_EQ(n.write(r.key, r.text), r.err ? r.err : len);
		if (!r.after)
			continue;
		char text[32];
		n.read(r.key, text, sizeof text);
		EXPECT_STREQ(text, r.after);
	}
	t->context = nullptr;
	// The reserved ports are the bitmap bind's search skips.
	EXPECT_TRUE(inet_is_local_reserved_port(n.net, 9001));
	EXPECT_FALSE(inet_is_local_reserved_port(n.net, 9003));
	EXPECT_FALSE(inet_is_local_reserved_port(&init_net, 9001));
	// The writes stayed in their namespace.
	EXPECT_EQ(init_net.ipv4.sysctl_ip_default_ttl, 64);
	EXPECT_EQ(n.net->ipv4.sysctl_tcp_syn_retries, 127);
}

// The port range against itself and the first unprivileged port, and
// the same-parity warning given once per namespace.
OVTEST(sysctl_net_ipv4, port_range_and_unprivileged_start)
{
	// The warning passes net_ratelimit, whose window every network
	// message shares: a fresh one, whatever the cases before it printed.
	time_test::pass_jiffies(DEFAULT_RATELIMIT_INTERVAL + 1);
	own_net n;
	ASSERT_TRUE(n.ok());
	static logtest::ring_storage<12, 5> storage;
	int warned = 0;
	{
		logtest::isolated_log log(storage);
		struct row {
			const char *key, *text;
			long err;
		};
		static const row rows[] = {
			{"ip_local_port_range", "40000 30000", -EINVAL},
			{"ip_local_port_range", "1000 2000", -EINVAL}, // below 1024
			{"ip_local_port_range", "0 2000", -EINVAL},
			{"ip_local_port_range", "32768 61000", 0},
			{"ip_local_port_range", "32770 61002", 0}, // same parity, no second warning
			{"ip_unprivileged_port_start", "40000", -EINVAL},
			{"ip_unprivileged_port_start", "65536", -EINVAL},
			{"ip_unprivileged_port_start", "2000", 0},
			{"ip_local_port_range", "2000 3001", 0},
		};
		for (const row &r : rows) {
			t->context = r.text;
			EXPECT_EQ(n.write(r.key, r.text), r.err ? r.err : long(strlen(r.text)));
		}
		t->context = nullptr;
		for (u64 seq = 0; seq < prb_next_seq(log.ring()); seq++) {
			printk_info info;
			char text[128];
			if (logtest::read_record(log.ring(), seq, &info, text, sizeof(text)) &&
			    strstr(text, "ip_local_port_range: prefer different parity for start/end values."))
				warned++;
		}
	}
	EXPECT_EQ(warned, 1);
	int low, high;
	inet_get_local_port_range(n.net, &low, &high);
	EXPECT_EQ(low, 2000);
	EXPECT_EQ(high, 3001);
	char text[32];
	n.read("ip_unprivileged_port_start", text, sizeof text);
	EXPECT_STREQ(text, "2000\n");
}

// A reversed ping range means nobody; ids without a mapping are refused.
OVTEST(sysctl_net_ipv4, ping_group_range)
{
	own_net n;
	ASSERT_TRUE(n.ok());
	char text[32];
	n.read("ping_group_range", text, sizeof text);
	EXPECT_STREQ(text, "1\t0\n");
	EXPECT_EQ(n.write("ping_group_range", "10 100"), 6L);
	n.read("ping_group_range", text, sizeof text);
	EXPECT_STREQ(text, "10\t100\n");
	EXPECT_EQ(n.write("ping_group_range", "100 10"), 6L);
	n.read("ping_group_range", text, sizeof text);
	EXPECT_STREQ(text, "1\t0\n");
	EXPECT_EQ(n.write("ping_group_range", "0 -1"), long(-EINVAL));
}

// Only the initial namespace may change the allowed algorithms; a new
// namespace starts with the initial one's algorithm and its own key.
OVTEST(sysctl_net_ipv4, second_namespace)
{
	own_net n;
	ASSERT_TRUE(n.ok());
	struct kstat st = {};
	ASSERT_EQ(n.stat("tcp_allowed_congestion_control", &st), 0L);
	EXPECT_EQ(int(st.mode & 0777), 0444);
	EXPECT_EQ(n.write("tcp_allowed_congestion_control", "reno"), long(-EACCES));
	proctest::mount m;
	ASSERT_EQ(m.stat("sys/net/ipv4/tcp_allowed_congestion_control", &st), 0);
	EXPECT_EQ(int(st.mode & 0777), 0644);
	// The global keys are the initial namespace's alone.
	EXPECT_EQ(n.stat("tcp_mem", &st), long(-ENOENT));
	EXPECT_EQ(m.stat("sys/net/ipv4/tcp_mem", &st), 0);
	char text[80];
	n.read("tcp_congestion_control", text, sizeof text);
	EXPECT_STREQ(text, "cubic\n");
	EXPECT_EQ(n.write("tcp_congestion_control", "nosuch"), long(-ENOENT));
	ASSERT_EQ(n.stat("tcp_fastopen_key", &st), 0L);
	EXPECT_EQ(int(st.mode & 0777), 0600);
	n.read("tcp_fastopen_key", text, sizeof text);
	EXPECT_STREQ(text, "00000000-00000000-00000000-00000000\n");
	EXPECT_EQ(n.write("tcp_fastopen_key", "not-a-key"), long(-EINVAL));
	// A primary and a backup key, read back in the same form.
	const char *keys = "01020304-05060708-090a0b0c-0d0e0f10,a0a1a2a3-a4a5a6a7-a8a9aaab-acadaeaf";
	EXPECT_EQ(n.write("tcp_fastopen_key", keys), long(strlen(keys)));
	char text2[80];
	n.read("tcp_fastopen_key", text2, sizeof text2);
	EXPECT_STREQ(text2, "01020304-05060708-090a0b0c-0d0e0f10,a0a1a2a3-a4a5a6a7-a8a9aaab-acadaeaf\n");
}

// The route settings: the global keys of the initial namespace with their
// defaults and units, the PMTU floor's bound; "flush" in every namespace,
// write-only, flushing that namespace alone.
OVTEST(sysctl_net_ipv4, route_settings_and_flush)
{
	proctest::mount m;
	char text[80];
	struct row {
		const char *key, *value;
	};
	static const row defaults[] = {
		{"gc_thresh", "-1\n"},		 {"max_size", "2147483647\n"}, {"gc_min_interval", "0\n"},
		{"gc_min_interval_ms", "500\n"}, {"gc_timeout", "300\n"},      {"gc_interval", "60\n"},
		{"redirect_load", "5\n"},	 {"redirect_number", "9\n"},   {"redirect_silence", "5120\n"},
		{"error_cost", "250\n"},	 {"error_burst", "1250\n"},    {"gc_elasticity", "8\n"},
		{"mtu_expires", "600\n"},	 {"min_pmtu", "552\n"},	       {"min_adv_mss", "256\n"},
	};
	char path[64];
	for (const row &c : defaults) {
		t->context = c.key;
		snprintf(path, sizeof path, "sys/net/ipv4/route/%s", c.key);
		ASSERT_TRUE(m.read(path, text, sizeof text) > 0);
		EXPECT_STREQ(text, c.value);
	}
	t->context = nullptr;
	EXPECT_EQ(m.write("sys/net/ipv4/route/min_pmtu", "67"), long(-EINVAL));
	EXPECT_EQ(ip_rt_min_pmtu, 552);
	EXPECT_EQ(m.write("sys/net/ipv4/route/min_pmtu", "68"), 2L);
	EXPECT_EQ(ip_rt_min_pmtu, 68);
	EXPECT_EQ(m.write("sys/net/ipv4/route/min_pmtu", "552"), 3L);

	own_net n;
	ASSERT_TRUE(n.ok());
	struct kstat st = {};
	EXPECT_EQ(n.stat("route/min_pmtu", &st), long(-ENOENT));
	ASSERT_EQ(n.stat("route/flush", &st), 0L);
	EXPECT_EQ(int(st.mode & 0777), 0200);
	const int genid = rt_genid_ipv4(n.net), fnhe = fnhe_genid(n.net);
	const int init_genid = rt_genid_ipv4(&init_net);
	EXPECT_EQ(n.write("route/flush", "1"), 1L);
	EXPECT_EQ(rt_genid_ipv4(n.net), genid + 1);
	EXPECT_EQ(fnhe_genid(n.net), fnhe + 1);
	EXPECT_EQ(rt_genid_ipv4(&init_net), init_genid);
	EXPECT_TRUE(n.read("route/flush", text, sizeof text) < 0);
}

namespace {

void nobody(struct cred *c)
{
	qfxtest::user1000(c);
}

// Root of a user namespace of its own, which owns no network namespace.
void userns_root(struct cred *c)
{
	static struct user_namespace ns;
	ns = init_user_ns;
	ns.level = 1;
	ns.parent = &init_user_ns;
	ns.owner = GLOBAL_ROOT_UID;
	ns.uid_map.nr_extents = ns.gid_map.nr_extents = 1;
	ns.uid_map.extent[0] = ns.gid_map.extent[0] = {0, 100000, 1000};
	c->user_ns = &ns;
	c->uid = c->euid = c->suid = c->fsuid = kuid_t{100000};
	c->gid = c->egid = c->sgid = c->fsgid = kgid_t{100000};
	c->cap_effective = c->cap_permitted = c->cap_bset = CAP_FULL_SET;
}

// Every right but CAP_SYS_ADMIN: the file opens, the switch refuses.
void root_without_sys_admin(struct cred *c)
{
	c->cap_effective.val &= ~(1ULL << CAP_SYS_ADMIN);
}

} // namespace

// Writers without rights over the initial namespace are refused and
// nothing changes; the packet-cache switches need CAP_SYS_ADMIN itself.
OVTEST(sysctl_net_ipv4, refusals)
{
	proctest::mount m;
	struct row {
		const char *who;
		void (*shape)(struct cred *);
		const char *key, *text;
		long err;
	};
	static const row rows[] = {
		{"nobody", nobody, "ip_default_ttl", "5", -EACCES},
		{"nobody", nobody, "ip_local_port_range", "40000 50001", -EACCES},
		{"nobody", nobody, "tcp_rx_skb_cache", "1", -EACCES},
		{"userns root", userns_root, "ip_default_ttl", "5", -EACCES},
		{"userns root", userns_root, "tcp_mem", "1 2 3", -EACCES},
		{"userns root", userns_root, "tcp_tx_skb_cache", "1", -EACCES},
		{"nobody", nobody, "route/min_pmtu", "600", -EACCES},
		{"userns root", userns_root, "route/error_cost", "1", -EACCES},
		{"userns root", userns_root, "route/flush", "1", -EACCES},
		{"root without CAP_SYS_ADMIN", root_without_sys_admin, "tcp_rx_skb_cache", "1", -EPERM},
	};
	char path[64];
	for (const row &r : rows) {
		t->context = r.key;
		snprintf(path, sizeof path, "sys/net/ipv4/%s", r.key);
		qfxtest::as_cred as(r.shape);
		EXPECT_EQ(m.write(path, r.text), r.err);
	}
	t->context = nullptr;
	EXPECT_EQ(init_net.ipv4.sysctl_ip_default_ttl, 64);
	EXPECT_EQ(ip_rt_min_pmtu, 552);
	EXPECT_EQ(ip_rt_error_cost, HZ);
	EXPECT_FALSE(static_key_enabled(&tcp_rx_skb_cache_key));
	EXPECT_FALSE(static_key_enabled(&tcp_tx_skb_cache_key));
	// With the right, the switch works both ways.
	EXPECT_EQ(m.write("sys/net/ipv4/tcp_rx_skb_cache", "1"), 1L);
	EXPECT_TRUE(static_key_enabled(&tcp_rx_skb_cache_key));
	EXPECT_EQ(m.write("sys/net/ipv4/tcp_rx_skb_cache", "2"), long(-EINVAL));
	EXPECT_EQ(m.write("sys/net/ipv4/tcp_rx_skb_cache", "0"), 1L);
	EXPECT_FALSE(static_key_enabled(&tcp_rx_skb_cache_key));
}

// /proc/sys/net/ipv4 outside the conf and route directories: the global
// keys of the initial namespace and the keys each namespace has for
// itself.  The per-namespace rows are one read-only list of offsets into
// netns_ipv4; each namespace gets its table built from it, so no table
// sits in initialised data.  A value written out of its bounds is
// refused (-EINVAL) and the old one kept.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/inet_common.h>
#include <ovrin/inetpeer.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netevent.h>
#include <ovrin/printk.h>
#include <ovrin/seqlock.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/tcp.h>
#include <ovrin/udp.h>
#include <ovrin/unaligned.h>

extern "C" {
constinit int sysctl_tcp_low_latency = 0;
DEFINE_STATIC_KEY_FALSE(tcp_rx_skb_cache_key);
DEFINE_STATIC_KEY_FALSE(tcp_tx_skb_cache_key);
}

namespace {

constinit const int port_bounds[2] = {1, 65535};
constinit const int ping_gid_bounds[2] = {0, INT_MAX};
constinit const int prot_sock_bounds[2] = {0, 65535};
constinit const int zero_one[2] = {0, 1};
constinit const unsigned int fib_sync_mem_bounds[2] = {64 * 1024, 64 * 1024 * 1024};

inline struct net *net_of_ports(struct ctl_table *table)
{
	return container_of(static_cast<int(*)[2]>(table->data), struct net, ipv4.ip_local_ports.range);
}

// Runs the integer handler on a copy of the entry that edits vals.
int edit_ints(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos, int *vals, int n,
	      const int *lo, const int *hi)
{
	struct ctl_table tmp = {
		.data = vals,
		.maxlen = int(n * sizeof(int)),
		.mode = table->mode,
		.extra1 = const_cast<int *>(lo),
		.extra2 = const_cast<int *>(hi),
	};
	return proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
}

int ipv4_local_port_range(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct net *net = net_of_ports(table);
	int range[2];
	inet_get_local_port_range(net, &range[0], &range[1]);
	int ret = edit_ints(table, write, buffer, lenp, ppos, range, 2, &port_bounds[0], &port_bounds[1]);
	if (!write || ret)
		return ret;
	if (range[1] < range[0] || range[0] < READ_ONCE(net->ipv4.sysctl_ip_prot_sock))
		return -EINVAL;
	auto &ports = net->ipv4.ip_local_ports;
	spin_lock_bh(&ports.lock);
	write_seqcount_begin(&ports.seq);
	if ((range[0] & 1) == (range[1] & 1) && !ports.warned) {
		ports.warned = true;
		if (net_ratelimit())
			pr_err("ip_local_port_range: prefer different parity for start/end values.\n");
	}
	ports.range[0] = range[0];
	ports.range[1] = range[1];
	write_seqcount_end(&ports.seq);
	spin_unlock_bh(&ports.lock);
	return 0;
}

int ipv4_privileged_ports(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct net *net = container_of(static_cast<int *>(table->data), struct net, ipv4.sysctl_ip_prot_sock);
	int val = READ_ONCE(net->ipv4.sysctl_ip_prot_sock);
	int ret = edit_ints(table, write, buffer, lenp, ppos, &val, 1, &prot_sock_bounds[0], &prot_sock_bounds[1]);
	if (!write || ret)
		return ret;
	int low, high;
	inet_get_local_port_range(net, &low, &high);
	if (val > low)
		return -EINVAL;
	WRITE_ONCE(net->ipv4.sysctl_ip_prot_sock, val);
	return 0;
}

int ipv4_ping_group_range(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct net *net = container_of(static_cast<kgid_t(*)[2]>(table->data), struct net, ipv4.ping_group_range.range);
	struct user_namespace *user_ns = current_cred()->user_ns;
	auto &pgr = net->ipv4.ping_group_range;
	kgid_t low, high;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&pgr.seq);
		low = pgr.range[0];
		high = pgr.range[1];
	} while (read_seqcount_retry(&pgr.seq, seq));
	int urange[2] = {int(from_kgid_munged(user_ns, low)), int(from_kgid_munged(user_ns, high))};
	int ret = edit_ints(table, write, buffer, lenp, ppos, urange, 2, &ping_gid_bounds[0], &ping_gid_bounds[1]);
	if (!write || ret)
		return ret;
	low = make_kgid(user_ns, u32(urange[0]));
	high = make_kgid(user_ns, u32(urange[1]));
	if (gid_eq(low, INVALID_GID) || gid_eq(high, INVALID_GID))
		return -EINVAL;
	if (urange[1] < urange[0] || high.val < low.val) {
		// An empty range: nobody.
		low = make_kgid(&init_user_ns, 1);
		high = make_kgid(&init_user_ns, 0);
	}
	spin_lock(&pgr.lock);
	write_seqcount_begin(&pgr.seq);
	pgr.range[0] = low;
	pgr.range[1] = high;
	write_seqcount_end(&pgr.seq);
	spin_unlock(&pgr.lock);
	return 0;
}

int ipv4_fwd_update_priority(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct net *net = container_of(static_cast<u8 *>(table->data), struct net, ipv4.sysctl_ip_fwd_update_priority);
	int val = READ_ONCE(net->ipv4.sysctl_ip_fwd_update_priority);
	int ret = edit_ints(table, write, buffer, lenp, ppos, &val, 1, &zero_one[0], &zero_one[1]);
	if (write && !ret) {
		WRITE_ONCE(net->ipv4.sysctl_ip_fwd_update_priority, u8(val));
		call_netevent_notifiers(NETEVENT_IPV4_FWD_UPDATE_PRIORITY_UPDATE, net);
	}
	return ret;
}

int proc_fib_multipath_hash_policy(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct net *net =
		container_of(static_cast<int *>(table->data), struct net, ipv4.sysctl_fib_multipath_hash_policy);
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (write && !ret)
		call_netevent_notifiers(NETEVENT_IPV4_MPATH_HASH_UPDATE, net);
	return ret;
}

int proc_tfo_blackhole_detect_timeout(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct net *net = container_of(static_cast<unsigned int *>(table->data), struct net,
				       ipv4.sysctl_tcp_fastopen_blackhole_timeout);
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (write && !ret)
		atomic_set(&net->ipv4.tfo_active_disable_times, 0);
	return ret;
}

int proc_tcp_congestion_control(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct net *net = container_of(static_cast<const struct tcp_congestion_ops **>(table->data), struct net,
				       ipv4.tcp_congestion_control);
	char val[TCP_CA_NAME_MAX];
	struct ctl_table tbl = {.data = val, .maxlen = TCP_CA_NAME_MAX};
	tcp_get_default_congestion_control(net, val);
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		ret = tcp_set_default_congestion_control(net, val);
	return ret;
}

// The lists: a 2048-byte text filled (or taken) by the registries.
constexpr int LIST_MAX = 2048;

int edit_list(int write, void *buffer, size_t *lenp, loff_t *ppos, void (*fill)(char *, size_t), int (*set)(char *))
{
	struct ctl_table tbl = {.maxlen = LIST_MAX};
	char *text = static_cast<char *>(kmalloc(LIST_MAX, GFP_USER));
	if (!text)
		return -ENOMEM;
	tbl.data = text;
	fill(text, LIST_MAX);
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		ret = set(text);
	kfree(text);
	return ret;
}

int proc_tcp_available_congestion_control(struct ctl_table *, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return edit_list(write, buffer, lenp, ppos, tcp_get_available_congestion_control, nullptr);
}

int proc_allowed_congestion_control(struct ctl_table *, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return edit_list(write, buffer, lenp, ppos, tcp_get_allowed_congestion_control,
			 tcp_set_allowed_congestion_control);
}

int proc_tcp_available_ulp(struct ctl_table *, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return edit_list(write, buffer, lenp, ppos, tcp_get_available_ulp, nullptr);
}

// Each key shows as its four little-endian words; the backup follows a
// comma.
constexpr int FO_KEY_TEXT = 2 * 35 + 4;

int proc_tcp_fastopen_key(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct net *net = container_of(static_cast<int *>(table->data), struct net, ipv4.sysctl_tcp_fastopen);
	u64 key[TCP_FASTOPEN_KEY_MAX * 2] = {};
	char text[FO_KEY_TEXT] = {};
	struct ctl_table tbl = {.data = text, .maxlen = FO_KEY_TEXT};
	int n_keys = tcp_fastopen_get_cipher(net, nullptr, key);
	if (!n_keys)
		n_keys = 1; // an all-zero key
	int off = 0;
	for (int i = 0; i < n_keys; i++) {
		const u8 *k = reinterpret_cast<const u8 *>(&key[i * 2]);
		off += snprintf(text + off, sizeof text - size_t(off), "%s%08x-%08x-%08x-%08x", i ? "," : "",
				get_unaligned_le32(k), get_unaligned_le32(k + 4), get_unaligned_le32(k + 8),
				get_unaligned_le32(k + 12));
	}
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (write && ret == 0) {
		u32 w[8];
		char *backup = strchr(text, ',');
		if (backup)
			*backup++ = '\0';
		if (sscanf(text, "%x-%x-%x-%x", &w[0], &w[1], &w[2], &w[3]) != 4 ||
		    (backup && sscanf(backup, "%x-%x-%x-%x", &w[4], &w[5], &w[6], &w[7]) != 4)) {
			ret = -EINVAL;
		} else {
			u8 bytes[2 * TCP_FASTOPEN_KEY_LENGTH];
			for (int i = 0; i < 8; i++)
				put_unaligned_le32(w[i], bytes + 4 * i);
			ret = tcp_fastopen_reset_cipher(net, nullptr, bytes,
							backup ? bytes + TCP_FASTOPEN_KEY_LENGTH : nullptr);
			memzero_explicit(bytes, sizeof bytes);
		}
		memzero_explicit(w, sizeof w);
	}
	memzero_explicit(key, sizeof key);
	memzero_explicit(text, sizeof text);
	return ret;
}

// One row of a namespace's table: where its value lies in netns_ipv4.
struct net_row {
	const char *name;
	proc_handler_fn *handler;
	u16 off;
	u16 maxlen;
	u16 mode;
	u8 flags;
	int lo, hi;
};

enum : u8 { HAS_LO = 1, HAS_HI = 2, NO_DATA = 4 };

#define NS_OFF(m) u16(offsetof(struct netns_ipv4, m))
#define NS_SIZE(m) u16(sizeof(((struct netns_ipv4 *)nullptr)->m))
// A number, bounded or not: one byte through the 8-bit handler (0..255
// at most), an int through the integer one.
#define NUM(name, m, fl, lo, hi)                                                                                 \
	{                                                                                                        \
		name, NS_SIZE(m) == 1 ? proc_dou8vec_minmax : proc_dointvec_minmax, NS_OFF(m), NS_SIZE(m), 0644, \
			u8(fl), lo, hi                                                                           \
	}
// A key kept in a byte: 0..255 whatever the field's width.
#define U8(name, m) NUM(name, m, HAS_LO | HAS_HI, 0, 255)
#define U8B(name, m, lo, hi) NUM(name, m, HAS_LO | HAS_HI, lo, hi)
#define INT(name, m) NUM(name, m, 0, 0, 0)
#define INTMIN(name, m, lo) NUM(name, m, HAS_LO, lo, 0)
#define INTB(name, m, lo, hi) NUM(name, m, HAS_LO | HAS_HI, lo, hi)
#define WITH(name, m, h)                                      \
	{                                                     \
		name, h, NS_OFF(m), NS_SIZE(m), 0644, 0, 0, 0 \
	}

constinit const struct net_row net_rows[] = {
	U8("icmp_echo_ignore_all", sysctl_icmp_echo_ignore_all),
	U8("icmp_echo_ignore_broadcasts", sysctl_icmp_echo_ignore_broadcasts),
	U8("icmp_ignore_bogus_error_responses", sysctl_icmp_ignore_bogus_error_responses),
	U8("icmp_errors_use_inbound_ifaddr", sysctl_icmp_errors_use_inbound_ifaddr),
	WITH("icmp_ratelimit", sysctl_icmp_ratelimit, proc_dointvec_ms_jiffies),
	INT("icmp_ratemask", sysctl_icmp_ratemask),
	WITH("ping_group_range", ping_group_range.range, ipv4_ping_group_range),
	U8B("raw_l3mdev_accept", sysctl_raw_l3mdev_accept, 0, 1),
	U8("tcp_ecn", sysctl_tcp_ecn),
	U8("tcp_ecn_fallback", sysctl_tcp_ecn_fallback),
	U8("ip_dynaddr", sysctl_ip_dynaddr),
	U8("ip_early_demux", sysctl_ip_early_demux),
	U8("udp_early_demux", sysctl_udp_early_demux),
	U8("tcp_early_demux", sysctl_tcp_early_demux),
	U8B("nexthop_compat_mode", sysctl_nexthop_compat_mode, 0, 1),
	U8B("ip_default_ttl", sysctl_ip_default_ttl, 1, 255),
	WITH("ip_local_port_range", ip_local_ports.range, ipv4_local_port_range),
	{"ip_local_reserved_ports", proc_do_large_bitmap, NS_OFF(sysctl_local_reserved_ports), 0, 0644, 0, 0, 0},
	U8("ip_no_pmtu_disc", sysctl_ip_no_pmtu_disc),
	U8("ip_forward_use_pmtu", sysctl_ip_fwd_use_pmtu),
	WITH("ip_forward_update_priority", sysctl_ip_fwd_update_priority, ipv4_fwd_update_priority),
	U8("ip_nonlocal_bind", sysctl_ip_nonlocal_bind),
	U8B("ip_autobind_reuse", sysctl_ip_autobind_reuse, 0, 1),
	U8("fwmark_reflect", sysctl_fwmark_reflect),
	U8("tcp_fwmark_accept", sysctl_tcp_fwmark_accept),
	U8B("tcp_l3mdev_accept", sysctl_tcp_l3mdev_accept, 0, 1),
	U8("tcp_mtu_probing", sysctl_tcp_mtu_probing),
	INT("tcp_base_mss", sysctl_tcp_base_mss),
	INTB("tcp_min_snd_mss", sysctl_tcp_min_snd_mss, 48, 65535),
	INTB("tcp_mtu_probe_floor", sysctl_tcp_mtu_probe_floor, 48, 65535),
	INT("tcp_probe_threshold", sysctl_tcp_probe_threshold),
	{"tcp_probe_interval", proc_douintvec_minmax, NS_OFF(sysctl_tcp_probe_interval),
	 NS_SIZE(sysctl_tcp_probe_interval), 0644, HAS_LO | HAS_HI, 0, int(UINT_MAX / HZ)},
	INT("igmp_link_local_mcast_reports", sysctl_igmp_llm_reports),
	INT("igmp_max_memberships", sysctl_igmp_max_memberships),
	INT("igmp_max_msf", sysctl_igmp_max_msf),
	INTMIN("igmp_qrv", sysctl_igmp_qrv, 1),
	{"tcp_congestion_control", proc_tcp_congestion_control, NS_OFF(tcp_congestion_control), TCP_CA_NAME_MAX, 0644,
	 0, 0, 0},
	{"tcp_available_congestion_control", proc_tcp_available_congestion_control, 0, LIST_MAX, 0444, NO_DATA, 0, 0},
	{"tcp_allowed_congestion_control", proc_allowed_congestion_control, 0, LIST_MAX, 0644, NO_DATA, 0, 0},
	WITH("tcp_keepalive_time", sysctl_tcp_keepalive_time, proc_dointvec_jiffies),
	U8("tcp_keepalive_probes", sysctl_tcp_keepalive_probes),
	WITH("tcp_keepalive_intvl", sysctl_tcp_keepalive_intvl, proc_dointvec_jiffies),
	U8B("tcp_syn_retries", sysctl_tcp_syn_retries, 1, 127),
	U8("tcp_synack_retries", sysctl_tcp_synack_retries),
	U8("tcp_syncookies", sysctl_tcp_syncookies),
	U8B("tcp_migrate_req", sysctl_tcp_migrate_req, 0, 1),
	INT("tcp_reordering", sysctl_tcp_reordering),
	U8("tcp_retries1", sysctl_tcp_retries1),
	U8("tcp_retries2", sysctl_tcp_retries2),
	U8("tcp_orphan_retries", sysctl_tcp_orphan_retries),
	WITH("tcp_fin_timeout", sysctl_tcp_fin_timeout, proc_dointvec_jiffies),
	WITH("tcp_notsent_lowat", sysctl_tcp_notsent_lowat, proc_douintvec),
	U8B("tcp_tw_reuse", sysctl_tcp_tw_reuse, 0, 2),
	INT("tcp_max_tw_buckets", tcp_death_row.sysctl_max_tw_buckets),
	INT("tcp_max_syn_backlog", sysctl_max_syn_backlog),
	INT("tcp_fastopen", sysctl_tcp_fastopen),
	{"tcp_fastopen_key", proc_tcp_fastopen_key, NS_OFF(sysctl_tcp_fastopen), FO_KEY_TEXT, 0600, 0, 0, 0},
	{"tcp_fastopen_blackhole_timeout_sec", proc_tfo_blackhole_detect_timeout,
	 NS_OFF(sysctl_tcp_fastopen_blackhole_timeout), NS_SIZE(sysctl_tcp_fastopen_blackhole_timeout), 0644, HAS_LO, 0,
	 0},
	INTB("fib_multipath_use_neigh", sysctl_fib_multipath_use_neigh, 0, 1),
	{"fib_multipath_hash_policy", proc_fib_multipath_hash_policy, NS_OFF(sysctl_fib_multipath_hash_policy),
	 NS_SIZE(sysctl_fib_multipath_hash_policy), 0644, HAS_LO | HAS_HI, 0, 2},
	WITH("ip_unprivileged_port_start", sysctl_ip_prot_sock, ipv4_privileged_ports),
	INTB("udp_l3mdev_accept", sysctl_udp_l3mdev_accept, 0, 1),
	U8("tcp_sack", sysctl_tcp_sack),
	U8("tcp_window_scaling", sysctl_tcp_window_scaling),
	U8("tcp_timestamps", sysctl_tcp_timestamps),
	U8B("tcp_early_retrans", sysctl_tcp_early_retrans, 0, 4),
	U8("tcp_recovery", sysctl_tcp_recovery),
	U8("tcp_thin_linear_timeouts", sysctl_tcp_thin_linear_timeouts),
	U8("tcp_slow_start_after_idle", sysctl_tcp_slow_start_after_idle),
	U8("tcp_retrans_collapse", sysctl_tcp_retrans_collapse),
	U8("tcp_stdurg", sysctl_tcp_stdurg),
	U8("tcp_rfc1337", sysctl_tcp_rfc1337),
	U8("tcp_abort_on_overflow", sysctl_tcp_abort_on_overflow),
	U8("tcp_fack", sysctl_tcp_fack),
	INT("tcp_max_reordering", sysctl_tcp_max_reordering),
	U8("tcp_dsack", sysctl_tcp_dsack),
	U8B("tcp_app_win", sysctl_tcp_app_win, 0, 31),
	INTB("tcp_adv_win_scale", sysctl_tcp_adv_win_scale, -31, 31),
	U8("tcp_frto", sysctl_tcp_frto),
	U8("tcp_no_metrics_save", sysctl_tcp_nometrics_save),
	U8B("tcp_no_ssthresh_metrics_save", sysctl_tcp_no_ssthresh_metrics_save, 0, 1),
	U8("tcp_moderate_rcvbuf", sysctl_tcp_moderate_rcvbuf),
	U8("tcp_tso_win_divisor", sysctl_tcp_tso_win_divisor),
	U8("tcp_workaround_signed_windows", sysctl_tcp_workaround_signed_windows),
	INT("tcp_limit_output_bytes", sysctl_tcp_limit_output_bytes),
	INT("tcp_challenge_ack_limit", sysctl_tcp_challenge_ack_limit),
	U8B("tcp_min_tso_segs", sysctl_tcp_min_tso_segs, 1, 255),
	INTB("tcp_min_rtt_wlen", sysctl_tcp_min_rtt_wlen, 0, 86400),
	U8B("tcp_autocorking", sysctl_tcp_autocorking, 0, 1),
	WITH("tcp_invalid_ratelimit", sysctl_tcp_invalid_ratelimit, proc_dointvec_ms_jiffies),
	INTB("tcp_pacing_ss_ratio", sysctl_tcp_pacing_ss_ratio, 0, 1000),
	INTB("tcp_pacing_ca_ratio", sysctl_tcp_pacing_ca_ratio, 0, 1000),
	INTMIN("tcp_wmem", sysctl_tcp_wmem, 1),
	INTMIN("tcp_rmem", sysctl_tcp_rmem, 1),
	WITH("tcp_comp_sack_delay_ns", sysctl_tcp_comp_sack_delay_ns, proc_doulongvec_minmax),
	WITH("tcp_comp_sack_slack_ns", sysctl_tcp_comp_sack_slack_ns, proc_doulongvec_minmax),
	INTB("tcp_comp_sack_nr", sysctl_tcp_comp_sack_nr, 0, 255),
	U8B("tcp_reflect_tos", sysctl_tcp_reflect_tos, 0, 1),
	INTMIN("udp_rmem_min", sysctl_udp_rmem_min, 1),
	INTMIN("udp_wmem_min", sysctl_udp_wmem_min, 1),
};
constexpr size_t NET_ROWS = sizeof net_rows / sizeof net_rows[0];
static_assert(NET_ROWS == 100);

#undef NUM
#undef U8
#undef U8B
#undef INT
#undef INTMIN
#undef INTB
#undef WITH

// The reserved-ports bitmap: 65536 bits.
constexpr int RESERVED_PORTS = 65536;

constinit const int zero = 0;

// The global keys: read-only rows, the registry never writes them.
constinit const struct ctl_table ipv4_table[] = {
	{.procname = "tcp_max_orphans",
	 .data = &sysctl_tcp_max_orphans,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "inet_peer_threshold",
	 .data = &inet_peer_threshold,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "inet_peer_minttl",
	 .data = &inet_peer_minttl,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "inet_peer_maxttl",
	 .data = &inet_peer_maxttl,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "tcp_mem",
	 .data = &sysctl_tcp_mem,
	 .maxlen = sizeof(sysctl_tcp_mem),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{.procname = "tcp_low_latency",
	 .data = &sysctl_tcp_low_latency,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_available_ulp", .maxlen = LIST_MAX, .mode = 0444, .proc_handler = proc_tcp_available_ulp},
	{.procname = "icmp_msgs_per_sec",
	 .data = &sysctl_icmp_msgs_per_sec,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = const_cast<int *>(&zero)},
	{.procname = "icmp_msgs_burst",
	 .data = &sysctl_icmp_msgs_burst,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = const_cast<int *>(&zero)},
	{.procname = "udp_mem",
	 .data = &sysctl_udp_mem,
	 .maxlen = sizeof(sysctl_udp_mem),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{.procname = "fib_sync_mem",
	 .data = &sysctl_fib_sync_mem,
	 .maxlen = sizeof(sysctl_fib_sync_mem),
	 .mode = 0644,
	 .proc_handler = proc_douintvec_minmax,
	 .extra1 = const_cast<unsigned int *>(&fib_sync_mem_bounds[0]),
	 .extra2 = const_cast<unsigned int *>(&fib_sync_mem_bounds[1])},
	{.procname = "tcp_rx_skb_cache",
	 .data = &tcp_rx_skb_cache_key.key,
	 .mode = 0644,
	 .proc_handler = proc_do_static_key},
	{.procname = "tcp_tx_skb_cache",
	 .data = &tcp_tx_skb_cache_key.key,
	 .mode = 0644,
	 .proc_handler = proc_do_static_key},
	{},
};

int __cold ipv4_sysctl_init_net_impl(struct net *net)
{
	auto *table = static_cast<struct ctl_table *>(kcalloc(NET_ROWS + 1, sizeof(struct ctl_table), GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	char *base = reinterpret_cast<char *>(&net->ipv4);
	for (size_t i = 0; i < NET_ROWS; i++) {
		const net_row &r = net_rows[i];
		struct ctl_table &t = table[i];
		t.procname = r.name;
		t.proc_handler = r.handler;
		t.maxlen = r.maxlen;
		t.mode = r.mode;
		if (r.flags & NO_DATA) {
			// The lists are the system's: only the initial
			// namespace may change them.
			if (net != &init_net)
				t.mode &= umode_t(~0222);
		} else {
			t.data = base + r.off;
		}
		if (r.flags & HAS_LO)
			t.extra1 = const_cast<int *>(&r.lo);
		if (r.flags & HAS_HI)
			t.extra2 = const_cast<int *>(&r.hi);
	}
	// The bitmap handler takes its size in bits.
	for (size_t i = 0; i < NET_ROWS; i++)
		if (table[i].proc_handler == proc_do_large_bitmap)
			table[i].maxlen = RESERVED_PORTS;
	net->ipv4.ipv4_hdr = register_net_sysctl(net, "net/ipv4", table);
	if (!net->ipv4.ipv4_hdr)
		goto err_reg;
	net->ipv4.sysctl_local_reserved_ports = static_cast<unsigned long *>(kzalloc(RESERVED_PORTS / 8, GFP_KERNEL));
	if (!net->ipv4.sysctl_local_reserved_ports)
		goto err_ports;
	return 0;

err_ports:
	unregister_net_sysctl_table(net->ipv4.ipv4_hdr);
	net->ipv4.ipv4_hdr = nullptr;
err_reg:
	kfree(table);
	return -ENOMEM;
}

// Its hooks are set at registration: zero until then, it stays out of
// initialised data.
constinit struct pernet_operations ipv4_sysctl_ops = {};

int __init sysctl_ipv4_initcall(void)
{
	return sysctl_ipv4_init();
}
fs_initcall(sysctl_ipv4_initcall);

constinit struct ctl_table_header *ipv4_global_hdr = nullptr;

} // namespace

extern "C" {

int ipv4_sysctl_init_net(struct net *net)
{
	return ipv4_sysctl_init_net_impl(net);
}

void ipv4_sysctl_exit_net(struct net *net)
{
	kfree(net->ipv4.sysctl_local_reserved_ports);
	net->ipv4.sysctl_local_reserved_ports = nullptr;
	if (!net->ipv4.ipv4_hdr)
		return;
	struct ctl_table *table = net->ipv4.ipv4_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->ipv4.ipv4_hdr);
	net->ipv4.ipv4_hdr = nullptr;
	kfree(table);
}

int __init sysctl_ipv4_init(void)
{
	if (ipv4_global_hdr)
		return 0;
	ipv4_global_hdr = register_net_sysctl(&init_net, "net/ipv4", const_cast<struct ctl_table *>(ipv4_table));
	if (!ipv4_global_hdr)
		return -ENOMEM;
	ipv4_sysctl_ops.init = ipv4_sysctl_init_net;
	ipv4_sysctl_ops.exit = ipv4_sysctl_exit_net;
	if (register_pernet_subsys(&ipv4_sysctl_ops)) {
		unregister_net_sysctl_table(ipv4_global_hdr);
		ipv4_global_hdr = nullptr;
		return -ENOMEM;
	}
	return 0;
}

} // extern "C"

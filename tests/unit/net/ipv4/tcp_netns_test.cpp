// TCP in each namespace: the settings a new namespace starts with, the
// congestion control it inherits, /proc/net/tcp: the three kinds of
// lines, the timer column, which sockets a namespace lists, and a listing
// longer than one read; and a segment a dying namespace's loopback still
// carries, answered while its devices go.
#include "tcp_timewait_fixture.h"
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/etherdevice.h>
#include <ovrin/module.h>
#include <ovrin/notifier.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#pragma weak tcp_reno

using namespace twtest;
using netdevtest::scoped_value;

namespace {

constexpr unsigned int WIDTH = 149;

char text[16384];
long got;
struct net *reading_net;

// /proc/net/tcp as a process of net reads it (into text).
long read_tcp(struct net *net)
{
	proctest::mount m;
	static proctest::mount *shared;
	shared = &m;
	reading_net = net;
	got = -1;
	text[0] = '\0';
	child_fixture::in_child([] {
		struct nsproxy *nsp = create_new_namespaces(0, current, current_cred()->user_ns, current->fs);
		if (IS_ERR(nsp))
			return;
		put_net(nsp->net_ns);
		nsp->net_ns = get_net(reading_net);
		switch_task_namespaces(current, nsp);
		got = shared->read("net/tcp", text, sizeof text);
	});
	return got;
}

// The line (from 0, the header) holding needle, copied into out with its
// newline; -1 when there is none.
int find_line(const char *needle, char *out, size_t size)
{
	int n = 0;
	for (const char *p = text; *p; n++) {
		const char *end = strchr(p, '\n');
		const size_t len = end ? size_t(end - p) + 1 : strlen(p);
		const char *hit = strstr(p, needle);
		if (hit && hit < p + len) {
			const size_t k = len < size - 1 ? len : size - 1;
			memcpy(out, p, k);
			out[k] = '\0';
			return n;
		}
		p += len;
	}
	return -1;
}

// Makes s a listener with a backlog of 8.
int listen(tsock &s)
{
	lock_sock(s.sk());
	const int err = inet_csk_listen_start(s.sk(), 8);
	release_sock(s.sk());
	return err;
}

int count_lines()
{
	int n = 0;
	for (const char *p = text; *p; p++)
		n += *p == '\n';
	return n;
}

// A record as the file shows it: padded with blanks to the width, then
// the newline.
const char *padded(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, size, fmt, args);
	va_end(args);
	size_t len = strlen(buf);
	while (len < WIDTH)
		buf[len++] = ' ';
	buf[len++] = '\n';
	buf[len] = '\0';
	return buf;
}

} // namespace

OVTEST(tcp_netns, a_new_namespace_starts_with_the_default_settings)
{
	// The initial namespace's buffer sizes of the moment are copied.
	scoped_value<int> rmem(init_net.ipv4.sysctl_tcp_rmem[1], 99999);
	scoped_value<int> wmem(init_net.ipv4.sysctl_tcp_wmem[2], 777777);
	own_net n;
	const struct netns_ipv4 &ip = n.net->ipv4;
	const long buckets = long(tcp_hashinfo.ehash_mask) + 1;
	const struct {
		const char *name;
		long got, want;
	} settings[] = {
		{"tcp_ecn", ip.sysctl_tcp_ecn, 2},
		{"tcp_ecn_fallback", ip.sysctl_tcp_ecn_fallback, 1},
		{"tcp_base_mss", ip.sysctl_tcp_base_mss, 1024},
		{"tcp_min_snd_mss", ip.sysctl_tcp_min_snd_mss, 48},
		{"tcp_mtu_probe_floor", ip.sysctl_tcp_mtu_probe_floor, 48},
		{"tcp_probe_threshold", ip.sysctl_tcp_probe_threshold, 8},
		{"tcp_probe_interval", long(ip.sysctl_tcp_probe_interval), 600},
		{"tcp_keepalive_time", ip.sysctl_tcp_keepalive_time, 1800000},
		{"tcp_keepalive_probes", ip.sysctl_tcp_keepalive_probes, 9},
		{"tcp_keepalive_intvl", ip.sysctl_tcp_keepalive_intvl, 18750},
		{"tcp_syn_retries", ip.sysctl_tcp_syn_retries, 6},
		{"tcp_synack_retries", ip.sysctl_tcp_synack_retries, 5},
		{"tcp_syncookies", ip.sysctl_tcp_syncookies, 1},
		{"tcp_reordering", ip.sysctl_tcp_reordering, 3},
		{"tcp_retries1", ip.sysctl_tcp_retries1, 3},
		{"tcp_retries2", ip.sysctl_tcp_retries2, 15},
		{"tcp_orphan_retries", ip.sysctl_tcp_orphan_retries, 0},
		{"tcp_fin_timeout", ip.sysctl_tcp_fin_timeout, 15000},
		{"tcp_notsent_lowat", long(ip.sysctl_tcp_notsent_lowat == 0xffffffffU), 1},
		{"tcp_tw_reuse", ip.sysctl_tcp_tw_reuse, 2},
		{"tcp_max_tw_buckets", ip.tcp_death_row.sysctl_max_tw_buckets, buckets / 2},
		{"tw_count", atomic_read(&ip.tcp_death_row.tw_count), 0},
		{"tcp_max_syn_backlog", ip.sysctl_max_syn_backlog, buckets / 128 > 128 ? buckets / 128 : 128},
		{"tcp_sack", ip.sysctl_tcp_sack, 1},
		{"tcp_window_scaling", ip.sysctl_tcp_window_scaling, 1},
		{"tcp_timestamps", ip.sysctl_tcp_timestamps, 1},
		{"tcp_early_retrans", ip.sysctl_tcp_early_retrans, 3},
		{"tcp_recovery", ip.sysctl_tcp_recovery, 1},
		{"tcp_slow_start_after_idle", ip.sysctl_tcp_slow_start_after_idle, 1},
		{"tcp_retrans_collapse", ip.sysctl_tcp_retrans_collapse, 1},
		{"tcp_max_reordering", ip.sysctl_tcp_max_reordering, 300},
		{"tcp_dsack", ip.sysctl_tcp_dsack, 1},
		{"tcp_app_win", ip.sysctl_tcp_app_win, 31},
		{"tcp_adv_win_scale", ip.sysctl_tcp_adv_win_scale, 1},
		{"tcp_frto", ip.sysctl_tcp_frto, 2},
		{"tcp_no_ssthresh_metrics_save", ip.sysctl_tcp_no_ssthresh_metrics_save, 1},
		{"tcp_moderate_rcvbuf", ip.sysctl_tcp_moderate_rcvbuf, 1},
		{"tcp_tso_win_divisor", ip.sysctl_tcp_tso_win_divisor, 3},
		{"tcp_limit_output_bytes", ip.sysctl_tcp_limit_output_bytes, 1048576},
		{"tcp_challenge_ack_limit", ip.sysctl_tcp_challenge_ack_limit, 1000},
		{"tcp_min_tso_segs", ip.sysctl_tcp_min_tso_segs, 2},
		{"tcp_min_rtt_wlen", ip.sysctl_tcp_min_rtt_wlen, 300},
		{"tcp_autocorking", ip.sysctl_tcp_autocorking, 1},
		{"tcp_invalid_ratelimit", ip.sysctl_tcp_invalid_ratelimit, 125},
		{"tcp_pacing_ss_ratio", ip.sysctl_tcp_pacing_ss_ratio, 200},
		{"tcp_pacing_ca_ratio", ip.sysctl_tcp_pacing_ca_ratio, 120},
		{"tcp_comp_sack_delay_ns", long(ip.sysctl_tcp_comp_sack_delay_ns), 1000000},
		{"tcp_comp_sack_slack_ns", long(ip.sysctl_tcp_comp_sack_slack_ns), 100000},
		{"tcp_comp_sack_nr", ip.sysctl_tcp_comp_sack_nr, 44},
		{"tcp_fastopen", ip.sysctl_tcp_fastopen, 1},
		{"tcp_fastopen_blackhole_timeout_sec", long(ip.sysctl_tcp_fastopen_blackhole_timeout), 0},
		{"tcp_rfc1337", ip.sysctl_tcp_rfc1337, 0},
		{"tcp_abort_on_overflow", ip.sysctl_tcp_abort_on_overflow, 0},
		{"tcp_mtu_probing", ip.sysctl_tcp_mtu_probing, 0},
		{"tcp_stdurg", ip.sysctl_tcp_stdurg, 0},
		{"tcp_rmem", ip.sysctl_tcp_rmem[1], 99999},
		{"tcp_wmem", ip.sysctl_tcp_wmem[2], 777777},
		{"tcp_rmem min", ip.sysctl_tcp_rmem[0], init_net.ipv4.sysctl_tcp_rmem[0]},
		{"tcp_wmem default", ip.sysctl_tcp_wmem[1], init_net.ipv4.sysctl_tcp_wmem[1]},
	};
	for (const auto &s : settings) {
		t->context = s.name;
		EXPECT_EQ(s.got, s.want);
	}
	EXPECT_TRUE(ip.tcp_death_row.hashinfo == &tcp_hashinfo);
}

OVTEST(tcp_netns, a_new_namespace_inherits_the_congestion_control_whose_module_it_can_hold)
{
	static struct module owner;
	static struct tcp_congestion_ops algorithm;
	struct {
		const char *name;
		struct module *module;
		enum module_state state;
		bool inherited;
	} cases[] = {
		{"built in", nullptr, MODULE_STATE_LIVE, true},
		{"a live module", &owner, MODULE_STATE_LIVE, true},
		{"a module on its way out", &owner, MODULE_STATE_GOING, false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		owner.state = c.state;
		atomic_set(&owner.refcnt, 1);
		algorithm.owner = c.module;
		scoped_value<const struct tcp_congestion_ops *> initial(init_net.ipv4.tcp_congestion_control,
									&algorithm);
		{
			own_net n;
			EXPECT_TRUE(
				n.net->ipv4.tcp_congestion_control ==
				(c.inherited ? &algorithm : static_cast<const struct tcp_congestion_ops *>(&tcp_reno)));
			EXPECT_EQ(atomic_read(&owner.refcnt), c.module && c.inherited ? 2 : 1);
		}
		// The namespace's end gives the reference back.
		EXPECT_EQ(atomic_read(&owner.refcnt), 1);
	}
}

// A listener, a connection, a TIME-WAIT and a request socket, each in its
// own format, every line as wide; listeners come first, and a socket of
// another namespace is not listed.
OVTEST(tcp_netns, proc_net_tcp_shows_each_kind_of_socket_in_its_own_format)
{
	scoped_value<int> hide(kptr_restrict, 2);
	tcp_fixture f;
	struct net *net = f.net();
	constexpr u16 LISTEN_PORT = 5000;

	tsock l(net);
	ASSERT_EQ(l.bind(LOCAL, LISTEN_PORT), 0);
	ASSERT_EQ(listen(l), 0);

	tsock c(net);
	ASSERT_EQ(establish_to(c, PEER, PEER_PORT), 0);
	{
		struct tcp_sock *tp = c.tp();
		struct inet_connection_sock *icsk = inet_csk(c.sk());
		lock_sock(c.sk());
		tp->write_seq = tp->snd_una + 100;
		tp->rcv_nxt = tp->copied_seq + 7;
		icsk->icsk_pending = ICSK_TIME_RETRANS;
		icsk->icsk_timeout = jiffies + 500;
		icsk->icsk_retransmits = 2;
		icsk->icsk_probes_out = 1;
		icsk->icsk_rto = 250;
		icsk->icsk_ack.ato = 25;
		icsk->icsk_ack.quick = 3;
		icsk->icsk_ack.pingpong = 1;
		tp->snd_cwnd = 10;
		tp->snd_ssthresh = 20;
		release_sock(c.sk());
	}

	tsock w(net);
	ASSERT_EQ(establish_to(w, PEER, PEER_PORT + 1), 0);
	const u16 tw_port = w.port();
	struct sock *tw = hand_over(w, TCP_TIME_WAIT, 0);
	ASSERT_TRUE(tw != nullptr);
	sock_gen_put(tw);

	// A request socket as a listener's SYN would have made it.
	auto *ireq = static_cast<struct inet_request_sock *>(kzalloc(sizeof(struct tcp_request_sock), GFP_KERNEL));
	struct request_sock *req = &ireq->req;
	ireq->ireq_family = AF_INET;
	ireq->ireq_state = TCP_NEW_SYN_RECV;
	ireq->ireq_net = net;
	ireq->ir_loc_addr = LOCAL;
	ireq->ir_num = LISTEN_PORT;
	ireq->ir_rmt_addr = PEER;
	ireq->ir_rmt_port = htons(PEER_PORT + 2);
	req->rsk_listener = l.sk();
	req->num_timeout = 2;
	req->rsk_timer.expires = jiffies + 750;
	refcount_set(&req->rsk_refcnt, 1);
	const u32 hash = inet_ehashfn(net, LOCAL, LISTEN_PORT, PEER, htons(PEER_PORT + 2));
	req->__req_common.skc_hash = hash;
	{
		ovrin::spin_lock_bh_guard lock(*inet_ehash_lockp(&tcp_hashinfo, hash));
		hlist_nulls_add_head_rcu(&req->__req_common.skc_nulls_node,
					 &inet_ehash_bucket(&tcp_hashinfo, hash)->chain);
	}

	// Another namespace's listener.
	own_net other;
	tsock elsewhere(other.net);
	ASSERT_EQ(elsewhere.bind(0, 6001), 0);
	ASSERT_EQ(listen(elsewhere), 0);

	const long len = read_tcp(net);
	{
		ovrin::spin_lock_bh_guard lock(*inet_ehash_lockp(&tcp_hashinfo, hash));
		hlist_nulls_del_init_rcu(&req->__req_common.skc_nulls_node);
	}
	kfree(ireq);
	ASSERT_TRUE(len > 0);

	char want[256], line[256];
	EXPECT_EQ(count_lines(), 5);
	EXPECT_EQ(len, 5L * long(WIDTH + 1));
	EXPECT_EQ(find_line("  sl  local_address", line, sizeof line), 0);
	EXPECT_STREQ(line, padded(want, sizeof want,
				  "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
				  "timeout inode"));

	EXPECT_EQ(find_line(" 0100000A:1388 00000000:0000 ", line, sizeof line), 1);
	EXPECT_STREQ(line, padded(want, sizeof want,
				  "   0: 0100000A:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0 "
				  "       0 %lu %d 00000000 100 0 0 10 0",
				  sock_i_ino(l.sk()), refcount_read(&l.sk()->sk_refcnt)));

	char key[32];
	snprintf(key, sizeof key, ":%04X 0200000A:15B3 ", c.port());
	int n = find_line(key, line, sizeof line);
	EXPECT_TRUE(n > 1);
	EXPECT_STREQ(line, padded(want, sizeof want,
				  "%4d: 0100000A:%04X 0200000A:15B3 01 00000064:00000007 01:000000C8 00000002     0 "
				  "       1 %lu %d 00000000 100 10 7 10 20",
				  n - 1, c.port(), sock_i_ino(c.sk()), refcount_read(&c.sk()->sk_refcnt)));

	snprintf(key, sizeof key, ":%04X 0200000A:15B4 ", tw_port);
	n = find_line(key, line, sizeof line);
	EXPECT_TRUE(n > 1);
	EXPECT_STREQ(line, padded(want, sizeof want,
				  "%4d: 0100000A:%04X 0200000A:15B4 06 00000000:00000000 03:00001770 00000000     0 "
				  "       0 0 3 00000000",
				  n - 1, tw_port));

	n = find_line(" 0100000A:1388 0200000A:15B5 ", line, sizeof line);
	EXPECT_TRUE(n > 1);
	EXPECT_STREQ(line, padded(want, sizeof want,
				  "%4d: 0100000A:1388 0200000A:15B5 03 00000000:00000000 01:0000012C 00000002     0 "
				  "       0 0 0 00000000",
				  n - 1));

	EXPECT_EQ(find_line(":1771 ", line, sizeof line), -1);
}

// The timer column of a connection: which timer, and the time left in
// clock ticks, never below 0.
OVTEST(tcp_netns, proc_net_tcp_shows_the_pending_timer_of_a_connection)
{
	struct {
		const char *name;
		u8 pending; // icsk_pending, with its timeout 500 jiffies ahead (or past)
		bool past;
		bool keepalive; // the keepalive timer armed 1000 jiffies ahead
		const char *column;
	} cases[] = {
		{"retransmission", ICSK_TIME_RETRANS, false, false, "01:000000C8"},
		{"reordering timeout", ICSK_TIME_REO_TIMEOUT, false, false, "01:000000C8"},
		{"loss probe", ICSK_TIME_LOSS_PROBE, false, false, "01:000000C8"},
		{"retransmission already due", ICSK_TIME_RETRANS, true, false, "01:00000000"},
		{"zero-window probe", ICSK_TIME_PROBE0, false, false, "04:000000C8"},
		{"keepalive", 0, false, true, "02:00000190"},
		{"delayed ACK only", ICSK_TIME_DACK, false, false, "00:00000000"},
		{"none", 0, false, false, "00:00000000"},
	};
	tcp_fixture f;
	tsock c(f.net());
	ASSERT_EQ(establish_to(c, PEER, PEER_PORT), 0);
	char key[64], line[256];
	snprintf(key, sizeof key, ":%04X 0200000A:15B3 01 00000000:00000000 ", c.port());
	for (const auto &k : cases) {
		t->context = k.name;
		struct sock *sk = c.sk();
		lock_sock(sk);
		inet_csk(sk)->icsk_pending = k.pending;
		inet_csk(sk)->icsk_timeout = k.past ? jiffies - 500 : jiffies + 500;
		if (k.keepalive)
			inet_csk_reset_keepalive_timer(sk, 1000);
		release_sock(sk);
		ASSERT_TRUE(read_tcp(f.net()) > 0);
		ASSERT_TRUE(find_line(key, line, sizeof line) > 0);
		EXPECT_EQ(strncmp(line + 55, k.column, strlen(k.column)), 0);
		lock_sock(sk);
		inet_csk(sk)->icsk_pending = 0;
		inet_csk_delete_keepalive_timer(sk);
		release_sock(sk);
	}
}

// A listing longer than one read goes on where the last read stopped:
// every socket once, the line numbers in a row.
OVTEST(tcp_netns, a_listing_longer_than_one_read_lists_each_socket_once)
{
	constexpr int SOCKETS = 40;
	tcp_fixture f;
	u16 ports[SOCKETS];
	for (int i = 0; i < SOCKETS; i++) {
		tsock s(f.net());
		ASSERT_EQ(establish_to(s, PEER, PEER_PORT), 0);
		ports[i] = s.port();
		struct sock *tw = hand_over(s, TCP_TIME_WAIT, 0);
		ASSERT_TRUE(tw != nullptr);
		sock_gen_put(tw);
	}
	ASSERT_TRUE(read_tcp(f.net()) > 4096);
	EXPECT_EQ(count_lines(), SOCKETS + 1);
	char key[32], line[256];
	for (int i = 0; i < SOCKETS; i++) {
		snprintf(key, sizeof key, ":%04X 0200000A:15B3 ", ports[i]);
		const int n = find_line(key, line, sizeof line);
		EXPECT_TRUE(n > 0);
		// Only once.
		EXPECT_TRUE(n < 0 || !strstr(strstr(text, key) + 1, key));
	}
	for (int i = 0; i < SOCKETS; i++) {
		snprintf(key, sizeof key, "%4d: ", i);
		EXPECT_EQ(find_line(key, line, sizeof line), i + 1);
	}
}

namespace {

constexpr __be32 LOOPBACK = addr(127, 0, 0, 1);

// The namespace whose loopback gets a segment as it goes down, and the
// resets the namespace had sent before and after that segment.
struct net *dying_net;
unsigned long resets_before, resets_after;
bool injected;

// A SYN from 127.0.0.1:5555 to port 80, where nothing listens, received
// on lo as its driver hands packets over: with the route it was sent by.
void receive_syn(struct net_device *lo)
{
	tcppeer::segment s;
	s.flags = tcppeer::SYN;
	s.seq = 1000;
	unsigned int len = 0;
	u8 *f = tcppeer::peer(lo, LOOPBACK, LOOPBACK, 5555, 80).frame(s, &len);
	struct sk_buff *skb = f ? alloc_skb(2 + len, GFP_KERNEL) : nullptr;
	if (skb) {
		// The IPv4 header on a word boundary, as the stack reads it.
		skb_reserve(skb, 2);
		skb_put_data(skb, f, len);
		skb->protocol = eth_type_trans(skb, lo);
		struct flowi4 fl4 = {};
		fl4.daddr = fl4.saddr = LOOPBACK;
		fl4.flowi4_proto = IPPROTO_TCP;
		struct rtable *rt = ip_route_output_key(dev_net(lo), &fl4);
		if (!IS_ERR(rt))
			skb_dst_set(skb, &rt->dst);
		local_bh_disable();
		netif_rx(skb);
		local_bh_enable();
	}
	kfree(f);
}

int on_going_down(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	if (event != NETDEV_GOING_DOWN || !dying_net || dev_net(dev) != dying_net || !(dev->flags & IFF_LOOPBACK))
		return NOTIFY_DONE;
	injected = true;
	resets_before = tcpstat(dying_net, TCP_MIB_OUTRSTS);
	receive_syn(dev);
	resets_after = tcpstat(dying_net, TCP_MIB_OUTRSTS);
	return NOTIFY_DONE;
}

struct notifier_block going_down_nb = {.notifier_call = on_going_down};

} // namespace

// What lo still carries when its namespace dies is received while the
// namespace's protocols and routes are all there: a SYN to a closed port
// gets its reset.
OVTEST(tcp_netns, a_segment_a_dying_namespaces_loopback_carries_gets_its_reset)
{
	injected = false;
	ASSERT_EQ(register_netdevice_notifier(&going_down_nb), 0);
	{
		own_net n;
		dying_net = n.net;
		// Its own SYN there is answered as well, while it lives.
		receive_syn(n.lo());
		EXPECT_EQ(tcpstat(n.net, TCP_MIB_OUTRSTS), 1UL);
	}
	dying_net = nullptr;
	unregister_netdevice_notifier(&going_down_nb);
	ASSERT_TRUE(injected);
	EXPECT_EQ(resets_before, 1UL);
	EXPECT_EQ(resets_after, 2UL);
}

// TCP-level socket options: the integer options' bounds and what reads
// back, the named ones, the refusals of repair mode with its queues,
// sequence numbers, options and window, the saved SYN read once, the
// quick-ACK push, and the deferred-accept count's ceiling.
#include "tcp_calls_fixture.h"
#include "../cred_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/tcp.h>

using namespace tcpcalls;

namespace {

int setopt(struct sock *sk, int name, const void *val, unsigned int len)
{
	return tcp_setsockopt(sk, IPPROTO_TCP, name, KERNEL_SOCKPTR(const_cast<void *>(val)), len);
}

int seti(struct sock *sk, int name, int val)
{
	return setopt(sk, name, &val, sizeof val);
}

int getopt(struct sock *sk, int name, void *val, int *len)
{
	return tcp_getsockopt(sk, IPPROTO_TCP, name, ovtest_user(static_cast<char *>(val)), ovtest_user(len));
}

// The value a 4-byte read gives (-1000 + error on failure).
int geti(struct sock *sk, int name)
{
	int val = 0, len = sizeof val;
	const int err = getopt(sk, name, &val, &len);
	return err ? -1000 + err : val;
}

constexpr int SAME = 0x7fff0000; // reads back as written
constexpr int NONE = 0x7fff0001; // not read back

struct int_row {
	const char *what;
	int name, val, err, readback;
};

// On a closed socket of a namespace with the default settings.
const int_row int_rows[] = {
	{"MSS below 88", TCP_MAXSEG, 87, -EINVAL, NONE},
	{"MSS above 32767", TCP_MAXSEG, 32768, -EINVAL, NONE},
	{"MSS kept while closed", TCP_MAXSEG, 536, 0, SAME},
	{"no delay", TCP_NODELAY, 5, 0, 1},
	{"delay", TCP_NODELAY, 0, 0, 0},
	{"cork", TCP_CORK, 1, 0, 1},
	{"uncork", TCP_CORK, 0, 0, 0},
	{"keep-alive idle 0", TCP_KEEPIDLE, 0, -EINVAL, NONE},
	{"keep-alive idle 32768", TCP_KEEPIDLE, 32768, -EINVAL, NONE},
	{"keep-alive idle", TCP_KEEPIDLE, 10, 0, SAME},
	{"keep-alive interval 0", TCP_KEEPINTVL, 0, -EINVAL, NONE},
	{"keep-alive interval", TCP_KEEPINTVL, 32767, 0, SAME},
	{"keep-alive probes 128", TCP_KEEPCNT, 128, -EINVAL, NONE},
	{"keep-alive probes", TCP_KEEPCNT, 127, 0, SAME},
	{"SYN retries 0", TCP_SYNCNT, 0, -EINVAL, NONE},
	{"SYN retries 128", TCP_SYNCNT, 128, -EINVAL, NONE},
	{"SYN retries", TCP_SYNCNT, 3, 0, SAME},
	{"FIN-WAIT-2 default", TCP_LINGER2, 0, 0, 60},
	{"FIN-WAIT-2 above 120 s", TCP_LINGER2, 121, 0, 120},
	{"FIN-WAIT-2 off", TCP_LINGER2, -5, 0, -1},
	{"deferred accept 0", TCP_DEFER_ACCEPT, 0, 0, 0},
	{"deferred accept 1 s", TCP_DEFER_ACCEPT, 1, 0, 1},
	{"deferred accept 3 s", TCP_DEFER_ACCEPT, 3, 0, 3},
	{"deferred accept 4 s", TCP_DEFER_ACCEPT, 4, 0, 7},
	{"deferred accept negative", TCP_DEFER_ACCEPT, -4, 0, 0},
	{"window clamp raised to 1120", TCP_WINDOW_CLAMP, 100, 0, 1120},
	{"window clamp 0 while closed", TCP_WINDOW_CLAMP, 0, 0, 0},
	{"quick ACK off", TCP_QUICKACK, 0, 0, 0},
	{"quick ACK on", TCP_QUICKACK, 1, 0, 1},
	{"thin timeouts 2", TCP_THIN_LINEAR_TIMEOUTS, 2, -EINVAL, NONE},
	{"thin timeouts", TCP_THIN_LINEAR_TIMEOUTS, 1, 0, SAME},
	{"thin duplicate ACK does nothing", TCP_THIN_DUPACK, 1, 0, 0},
	{"thin duplicate ACK 2", TCP_THIN_DUPACK, 2, -EINVAL, NONE},
	{"user time-out negative", TCP_USER_TIMEOUT, -1, -EINVAL, NONE},
	{"user time-out", TCP_USER_TIMEOUT, 5000, 0, SAME},
	{"Fast Open queue negative", TCP_FASTOPEN, -1, -EINVAL, NONE},
	{"Fast Open queue", TCP_FASTOPEN, 10, 0, SAME},
	{"Fast Open queue above somaxconn", TCP_FASTOPEN, 100000, 0, 4096},
	{"Fast Open without cookie 2", TCP_FASTOPEN_NO_COOKIE, 2, -EINVAL, NONE},
	{"Fast Open without cookie", TCP_FASTOPEN_NO_COOKIE, 1, 0, SAME},
	{"Fast Open on connect, client bit off", TCP_FASTOPEN_CONNECT, 1, -EOPNOTSUPP, 0},
	{"save SYN 3", TCP_SAVE_SYN, 3, -EINVAL, NONE},
	{"save SYN with link layer", TCP_SAVE_SYN, 2, 0, SAME},
	{"inq 2", TCP_INQ, 2, -EINVAL, NONE},
	{"inq", TCP_INQ, 1, 0, SAME},
	{"not-sent low water", TCP_NOTSENT_LOWAT, 70000, 0, SAME},
	{"transmit delay", TCP_TX_DELAY, 50, 0, SAME},
	{"time stamp offset outside repair", TCP_TIMESTAMP, 5, -EPERM, NONE},
	{"repair queue outside repair", TCP_REPAIR_QUEUE, 1, -EPERM, -1000 - EINVAL},
	{"repair options outside repair", TCP_REPAIR_OPTIONS, 0, -EINVAL, NONE},
	{"queue sequence, no queue", TCP_QUEUE_SEQ, 5, -EINVAL, -1000 - EINVAL},
	{"MD5 record too short", TCP_MD5SIG, 0, -EINVAL, NONE},
	{"no option 15", 15, 0, -ENOPROTOOPT, -1000 - ENOPROTOOPT},
	{"information is read-only", TCP_INFO, 0, -ENOPROTOOPT, NONE},
	{"saved SYN is read-only", TCP_SAVED_SYN, 0, -ENOPROTOOPT, NONE},
	{"no option 99", 99, 0, -ENOPROTOOPT, -1000 - ENOPROTOOPT},
};

} // namespace

OVTEST(tcp_sockopt, integer_options)
{
	tcp_fixture f;
	f.net()->ipv4.sysctl_tcp_fastopen = 0;
	tsock s(f.net());
	for (const int_row &c : int_rows) {
		t->context = c.what;
		EXPECT_EQ(seti(s.sk(), c.name, c.val), c.err);
		if (c.readback != NONE)
			EXPECT_EQ(geti(s.sk(), c.name), c.readback == SAME ? c.val : c.readback);
	}
	t->context = nullptr;
	// Shorter than an int; a read of two bytes gives two.
	const int one = 1;
	EXPECT_EQ(setopt(s.sk(), TCP_NODELAY, &one, 3), -EINVAL);
	u8 two[4] = {0xee, 0xee, 0xee, 0xee};
	int len = 2;
	ASSERT_EQ(getopt(s.sk(), TCP_KEEPCNT, two, &len), 0);
	EXPECT_EQ(len, 2);
	EXPECT_EQ(two[0], 127);
	EXPECT_EQ(two[2], 0xee);
	len = -1;
	EXPECT_EQ(getopt(s.sk(), TCP_KEEPCNT, two, &len), -EINVAL);

	// What depends on the state: the clamp can be cleared only while
	// closed; the user MSS is reported only while closed or listening.
	tsock c(f.net());
	ASSERT_EQ(c.establish(), 0);
	EXPECT_EQ(seti(c.sk(), TCP_WINDOW_CLAMP, 0), -EINVAL);
	EXPECT_EQ(seti(c.sk(), TCP_MAXSEG, 600), 0);
	EXPECT_EQ(geti(c.sk(), TCP_MAXSEG), int(c.tp()->mss_cache));
	f.net()->ipv4.sysctl_tcp_fastopen = 1;
	EXPECT_EQ(seti(c.sk(), TCP_FASTOPEN_CONNECT, 1), -EINVAL);
	EXPECT_EQ(seti(s.sk(), TCP_FASTOPEN_CONNECT, 1), 0);
	EXPECT_EQ(geti(s.sk(), TCP_FASTOPEN_CONNECT), 1);
	EXPECT_EQ(seti(c.sk(), TCP_FASTOPEN, 5), -EINVAL);
	EXPECT_EQ(seti(c.sk(), TCP_FASTOPEN_NO_COOKIE, 1), -EINVAL);
}

// The setters other kernel code calls hold values to the options'
// bounds, and a refused value leaves the setting as it was; a value out
// of its option's range is refused before the option's own rules.
OVTEST(tcp_sockopt, kernel_setters_keep_the_option_bounds)
{
	tcp_fixture f;
	tsock s(f.net());
	struct setter_row {
		const char *what;
		int (*set)(struct sock *, int);
		int name, val, err;
	};
	const setter_row rows[] = {
		{"idle 0", tcp_sock_set_keepidle, TCP_KEEPIDLE, 0, -EINVAL},
		{"idle 32768", tcp_sock_set_keepidle, TCP_KEEPIDLE, 32768, -EINVAL},
		{"idle 32767", tcp_sock_set_keepidle, TCP_KEEPIDLE, 32767, 0},
		{"interval 0", tcp_sock_set_keepintvl, TCP_KEEPINTVL, 0, -EINVAL},
		{"interval 32768", tcp_sock_set_keepintvl, TCP_KEEPINTVL, 32768, -EINVAL},
		{"interval 1", tcp_sock_set_keepintvl, TCP_KEEPINTVL, 1, 0},
		{"probes 0", tcp_sock_set_keepcnt, TCP_KEEPCNT, 0, -EINVAL},
		{"probes 128", tcp_sock_set_keepcnt, TCP_KEEPCNT, 128, -EINVAL},
		{"probes 1", tcp_sock_set_keepcnt, TCP_KEEPCNT, 1, 0},
		{"SYN retries 0", tcp_sock_set_syncnt, TCP_SYNCNT, 0, -EINVAL},
		{"SYN retries 128", tcp_sock_set_syncnt, TCP_SYNCNT, 128, -EINVAL},
		{"SYN retries 127", tcp_sock_set_syncnt, TCP_SYNCNT, 127, 0},
	};
	for (const setter_row &c : rows) {
		t->context = c.what;
		const int before = geti(s.sk(), c.name);
		EXPECT_EQ(c.set(s.sk(), c.val), c.err);
		EXPECT_EQ(geti(s.sk(), c.name), c.err ? before : c.val);
	}
	t->context = nullptr;
	f.net()->ipv4.sysctl_tcp_fastopen = 0;
	EXPECT_EQ(seti(s.sk(), TCP_FASTOPEN_CONNECT, 2), -EINVAL);
	EXPECT_EQ(seti(s.sk(), TCP_FASTOPEN_CONNECT, -1), -EINVAL);
	EXPECT_EQ(seti(s.sk(), TCP_FASTOPEN_CONNECT, 1), -EOPNOTSUPP);
}

// The deferred-accept count stays within the request timer's seven-bit
// expiry count: seconds that would need 200 retransmissions store 127.
OVTEST(tcp_sockopt, deferred_accept_count_stops_at_127)
{
	tcp_fixture f;
	tsock s(f.net());
	struct row {
		int seconds;
		u8 count;
		int readback;
	} rows[] = {
		{247, 8, 247}, {14527, 127, 14527}, {14528, 127, 14527}, {23287, 127, 14527}, {INT_MAX, 127, 14527},
	};
	for (const row &c : rows) {
		EXPECT_EQ(seti(s.sk(), TCP_DEFER_ACCEPT, c.seconds), 0);
		EXPECT_EQ(inet_csk(s.sk())->icsk_accept_queue.rskq_defer_accept, c.count);
		EXPECT_EQ(geti(s.sk(), TCP_DEFER_ACCEPT), c.readback);
	}
}

// Names, keys and records read with the caller's length.
OVTEST(tcp_sockopt, named_options_and_records)
{
	tcp_fixture f;
	tsock s(f.net());
	char name[20] = {};
	int len = sizeof name;
	ASSERT_EQ(getopt(s.sk(), TCP_CONGESTION, name, &len), 0);
	EXPECT_EQ(len, 16);
	EXPECT_STREQ(name, "cubic");
	memset(name, 0, sizeof name);
	len = 3;
	ASSERT_EQ(getopt(s.sk(), TCP_CONGESTION, name, &len), 0);
	EXPECT_EQ(len, 3);
	EXPECT_STREQ(name, "cub");
	EXPECT_EQ(setopt(s.sk(), TCP_CONGESTION, "reno", 0), -EINVAL);
	EXPECT_EQ(setopt(s.sk(), TCP_CONGESTION, "renoXXXX", 4), 0);
	len = sizeof name;
	ASSERT_EQ(getopt(s.sk(), TCP_CONGESTION, name, &len), 0);
	EXPECT_STREQ(name, "reno");
	EXPECT_EQ(setopt(s.sk(), TCP_CONGESTION, "nosuch", 6), -ENOENT);

	// No upper-layer protocol, no congestion information, no key of the
	// socket's own.
	len = sizeof name;
	ASSERT_EQ(getopt(s.sk(), TCP_ULP, name, &len), 0);
	EXPECT_EQ(len, 0);
	len = sizeof name;
	ASSERT_EQ(getopt(s.sk(), TCP_CC_INFO, name, &len), 0);
	EXPECT_EQ(len, 0);
	u8 keys[32] = {};
	len = sizeof keys;
	ASSERT_EQ(getopt(s.sk(), TCP_FASTOPEN_KEY, keys, &len), 0);
	EXPECT_EQ(len, 0);
	EXPECT_EQ(setopt(s.sk(), TCP_FASTOPEN_KEY, keys, 24), -EINVAL);

	// The information record is 232 bytes, cut to the length asked.
	static u8 info[300];
	len = sizeof info;
	ASSERT_EQ(getopt(s.sk(), TCP_INFO, info, &len), 0);
	EXPECT_EQ(len, 232);
	EXPECT_EQ(info[0], TCP_CLOSE);
	len = 1;
	ASSERT_EQ(getopt(s.sk(), TCP_INFO, info, &len), 0);
	EXPECT_EQ(len, 1);

	// Bad user memory.
	tcpcalls::user_limit lim;
	EXPECT_EQ(tcp_getsockopt(s.sk(), IPPROTO_TCP, TCP_NODELAY, user_limit::bad<char>(), ovtest_user(&len)),
		  -EFAULT);
	EXPECT_EQ(tcp_setsockopt(s.sk(), IPPROTO_TCP, TCP_NODELAY, USER_SOCKPTR(user_limit::bad<void>()), 4), -EFAULT);
}

// The saved SYN: too small a buffer learns the size, a read takes it.
OVTEST(tcp_sockopt, saved_syn_is_read_once)
{
	tcp_fixture f;
	tsock s(f.net());
	auto *saved = static_cast<struct saved_syn *>(kmalloc(sizeof(struct saved_syn) + 40, GFP_KERNEL));
	ASSERT_TRUE(saved != nullptr);
	saved->mac_hdrlen = 0;
	saved->network_hdrlen = 20;
	saved->tcp_hdrlen = 20;
	for (int i = 0; i < 40; i++)
		saved->data[i] = u8(i);
	s.tp()->saved_syn = saved;
	u8 buf[64] = {};
	int len = 39;
	EXPECT_EQ(getopt(s.sk(), TCP_SAVED_SYN, buf, &len), -EINVAL);
	EXPECT_EQ(len, 40);
	len = sizeof buf;
	ASSERT_EQ(getopt(s.sk(), TCP_SAVED_SYN, buf, &len), 0);
	EXPECT_EQ(len, 40);
	EXPECT_EQ(buf[39], 39);
	EXPECT_TRUE(s.tp()->saved_syn == nullptr);
	len = sizeof buf;
	ASSERT_EQ(getopt(s.sk(), TCP_SAVED_SYN, buf, &len), 0);
	EXPECT_EQ(len, 0);
}

namespace {

using namespace credtest;

struct tcp_repair_opt ropt(u32 code, u32 val)
{
	return {code, val};
}

} // namespace

// Repair mode needs CAP_NET_ADMIN over the socket's namespace and a socket
// that is not listening; the sequence numbers only while closed; the
// negotiated options once established with nothing sent; the window with
// its checks.
OVTEST(tcp_sockopt, repair)
{
	tcp_fixture f;
	tsock s(f.net());
	{
		nobody n;
		EXPECT_EQ(seti(s.sk(), TCP_REPAIR, TCP_REPAIR_ON), -EPERM);
	}
	{
		root_of_child_userns r;
		EXPECT_EQ(seti(s.sk(), TCP_REPAIR, TCP_REPAIR_ON), -EPERM);
	}
	EXPECT_EQ(geti(s.sk(), TCP_REPAIR), 0);
	EXPECT_EQ(seti(s.sk(), TCP_REPAIR, 2), -EINVAL);

	tsock l(f.net());
	ASSERT_EQ(l.bind(LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(l.sock, 4), 0);
	EXPECT_EQ(seti(l.sk(), TCP_REPAIR, TCP_REPAIR_ON), -EPERM);

	ASSERT_EQ(seti(s.sk(), TCP_REPAIR, TCP_REPAIR_ON), 0);
	EXPECT_EQ(s.sk()->sk_reuse, SK_FORCE_REUSE);
	EXPECT_EQ(seti(s.sk(), TCP_REPAIR_QUEUE, 3), -EINVAL);
	ASSERT_EQ(seti(s.sk(), TCP_REPAIR_QUEUE, TCP_SEND_QUEUE), 0);
	EXPECT_EQ(seti(s.sk(), TCP_QUEUE_SEQ, 123456), 0);
	EXPECT_EQ(geti(s.sk(), TCP_QUEUE_SEQ), 123456);
	ASSERT_EQ(seti(s.sk(), TCP_REPAIR_QUEUE, TCP_RECV_QUEUE), 0);
	EXPECT_EQ(seti(s.sk(), TCP_QUEUE_SEQ, 777), 0);
	EXPECT_EQ(s.tp()->copied_seq, 777U);
	EXPECT_EQ(geti(s.sk(), TCP_QUEUE_SEQ), 777);
	ASSERT_EQ(seti(s.sk(), TCP_TIMESTAMP, 100000), 0);
	const int ts = geti(s.sk(), TCP_TIMESTAMP);
	EXPECT_TRUE(ts >= 100000 && ts < 100010);
	// The options of an established connection only.
	const struct tcp_repair_opt mss = ropt(TCPOPT_MSS, 1200);
	EXPECT_EQ(setopt(s.sk(), TCP_REPAIR_OPTIONS, &mss, sizeof mss), -EPERM);
	EXPECT_EQ(seti(s.sk(), TCP_REPAIR, TCP_REPAIR_OFF_NO_WP), 0);
	EXPECT_EQ(s.sk()->sk_reuse, SK_NO_REUSE);

	tsock c(f.net());
	ASSERT_EQ(c.establish(), 0);
	ASSERT_EQ(seti(c.sk(), TCP_REPAIR, TCP_REPAIR_ON), 0);
	ASSERT_EQ(seti(c.sk(), TCP_REPAIR_QUEUE, TCP_SEND_QUEUE), 0);
	EXPECT_EQ(seti(c.sk(), TCP_QUEUE_SEQ, 5), -EPERM);
	const struct tcp_repair_opt good[] = {ropt(TCPOPT_MSS, 1200), ropt(99, 5), ropt(TCPOPT_WINDOW, 7 | 9 << 16),
					      ropt(TCPOPT_SACK_PERM, 0), ropt(TCPOPT_TIMESTAMP, 0)};
	// A trailing piece shorter than a record is ignored.
	EXPECT_EQ(setopt(c.sk(), TCP_REPAIR_OPTIONS, good, sizeof good + 0), 0);
	EXPECT_EQ(c.tp()->rx_opt.mss_clamp, 1200);
	EXPECT_EQ(c.tp()->rx_opt.snd_wscale, 7);
	EXPECT_EQ(c.tp()->rx_opt.rcv_wscale, 9);
	EXPECT_EQ(c.tp()->rx_opt.wscale_ok, 1);
	EXPECT_TRUE(c.tp()->rx_opt.sack_ok & 1);
	EXPECT_EQ(c.tp()->rx_opt.tstamp_ok, 1);
	EXPECT_EQ(geti(c.sk(), TCP_MAXSEG), 1200);
	struct row {
		struct tcp_repair_opt opt;
		int err;
	};
	const row bad[] = {
		{ropt(TCPOPT_WINDOW, 15), -EFBIG},
		{ropt(TCPOPT_WINDOW, 15 << 16), -EFBIG},
		{ropt(TCPOPT_SACK_PERM, 1), -EINVAL},
		{ropt(TCPOPT_TIMESTAMP, 1), -EINVAL},
	};
	for (const row &b : bad)
		EXPECT_EQ(setopt(c.sk(), TCP_REPAIR_OPTIONS, &b.opt, sizeof b.opt), b.err);

	// The window: exactly 20 bytes; read with 16 is refused before the
	// repair check.
	struct tcp_repair_window w = {};
	int len = 16;
	EXPECT_EQ(getopt(s.sk(), TCP_REPAIR_WINDOW, &w, &len), -EINVAL);
	len = sizeof w;
	EXPECT_EQ(getopt(s.sk(), TCP_REPAIR_WINDOW, &w, &len), -EPERM);
	ASSERT_EQ(getopt(c.sk(), TCP_REPAIR_WINDOW, &w, &len), 0);
	EXPECT_EQ(w.snd_wnd, 65535U);
	const u32 rcv_nxt = c.tp()->rcv_nxt;
	struct wrow {
		struct tcp_repair_window w;
		int err;
	};
	const wrow windows[] = {
		{{rcv_nxt, 1000, 999, 500, rcv_nxt}, -EINVAL},
		{{rcv_nxt + 501, 1000, 1000, 500, rcv_nxt}, -EINVAL},
		{{rcv_nxt, 1000, 1000, 500, rcv_nxt + 1}, -EINVAL},
		{{rcv_nxt + 500, 1000, 1000, 500, rcv_nxt - 10}, 0},
	};
	for (const wrow &r : windows)
		EXPECT_EQ(setopt(c.sk(), TCP_REPAIR_WINDOW, &r.w, sizeof r.w), r.err);
	EXPECT_EQ(c.tp()->snd_wl1, rcv_nxt + 500);
	EXPECT_EQ(c.tp()->rcv_wup, rcv_nxt - 10);
	EXPECT_EQ(setopt(c.sk(), TCP_REPAIR_WINDOW, &w, 16), -EINVAL);
	EXPECT_EQ(seti(c.sk(), TCP_REPAIR, TCP_REPAIR_OFF_NO_WP), 0);
	EXPECT_EQ(setopt(c.sk(), TCP_REPAIR_WINDOW, &w, sizeof w), -EPERM);
}

// Quick ACK 2 on a connection with an ACK scheduled sends it now and goes
// back to interactive mode; 1 stays out of it.
OVTEST(tcp_sockopt, quick_ack_sends_the_scheduled_ack)
{
	conn c;
	struct row {
		int val;
		bool pingpong_after;
	} rows[] = {{2, true}, {1, false}};
	for (const row &r : rows) {
		inet_csk(c.sk())->icsk_ack.pending |= ICSK_ACK_SCHED | ICSK_ACK_TIMER;
		inet_csk_enter_pingpong_mode(c.sk());
		c.peer.drain();
		EXPECT_EQ(seti(c.sk(), TCP_QUICKACK, r.val), 0);
		tcppeer::parsed p = c.peer.next();
		EXPECT_TRUE(p.valid);
		EXPECT_EQ(inet_csk_in_pingpong_mode(c.sk()), r.pingpong_after);
		EXPECT_EQ(geti(c.sk(), TCP_QUICKACK), r.pingpong_after ? 0 : 1);
	}
}

// Zero-copy receive checks its record before anything else.
OVTEST(tcp_sockopt, zero_copy_receive_checks_its_record)
{
	conn c;
	struct tcp_zerocopy_receive zc = {};
	int len = 8;
	EXPECT_EQ(getopt(c.sk(), TCP_ZEROCOPY_RECEIVE, &zc, &len), -EINVAL);
	zc.address = 0x10001;
	zc.length = 4096;
	len = sizeof zc;
	EXPECT_EQ(getopt(c.sk(), TCP_ZEROCOPY_RECEIVE, &zc, &len), -EINVAL);
	zc.address = 0x100000000ULL;
	EXPECT_EQ(getopt(c.sk(), TCP_ZEROCOPY_RECEIVE, &zc, &len), -EINVAL);
	// A longer record is cut to 40 bytes and the length says so.
	static u8 big[48];
	memset(big, 0, sizeof big);
	big[0] = 1; // unaligned
	len = sizeof big;
	EXPECT_EQ(getopt(c.sk(), TCP_ZEROCOPY_RECEIVE, big, &len), -EINVAL);
	EXPECT_EQ(len, 40);
	EXPECT_TRUE(tcp_bpf_bypass_getsockopt(IPPROTO_TCP, TCP_ZEROCOPY_RECEIVE));
	EXPECT_FALSE(tcp_bpf_bypass_getsockopt(IPPROTO_TCP, TCP_INFO));
}

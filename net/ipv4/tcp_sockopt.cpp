// TCP-level socket options: the integer options and their checks, the
// named ones (congestion control, upper-layer protocol), the Fast Open
// key, connection repair (queues, sequence numbers, negotiated options,
// window) and the saved SYN; the zero-copy receive is tcp_zerocopy.cpp's.
// Other levels go to the address family.
#include <ovrin/tcp.h>

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/jump_label.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mm_struct.h>
#include <ovrin/net_namespace.h>
#include <ovrin/page-flags.h>
#include <ovrin/printk.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/sockptr.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/tcp.h>

extern "C" {
DEFINE_STATIC_KEY_FALSE(tcp_tx_delay_enabled);
}

namespace {

// Deferred-accept conversions: SYN-ACK retransmissions from a first
// timeout of 1 s doubling up to 120 s.  The count is kept below 128: the
// request timer counts its timeouts in seven bits, so a larger count
// would never be reached and an acknowledged request would never expire.
constexpr int DEFER_TIMEOUT_INIT = 1;
constexpr int DEFER_TIMEOUT_MAX = 120;
constexpr int DEFER_COUNT_MAX = 127;

// The least window clamp a caller may set.
constexpr unsigned int WINDOW_CLAMP_MIN = 1120;
// Bounds of the keep-alive and SYN retransmission options.
constexpr int MAX_TCP_KEEPIDLE = 32767;
constexpr int MAX_TCP_KEEPINTVL = 32767;
constexpr int MAX_TCP_KEEPCNT = 127;
constexpr int MAX_TCP_SYNCNT = 127;
constexpr int TCP_FIN_TIMEOUT_MAX = 120 * HZ;

// The integer options whose value must lie in a range: outside it the
// option is refused with -EINVAL before its own rules are asked.  The
// setters other kernel code calls (tcp_sock_set_*) hold their values to
// the same rows.
struct int_option_range {
	int optname;
	int min, max;
};
constexpr int_option_range INT_OPTION_RANGES[] = {
	{TCP_THIN_LINEAR_TIMEOUTS, 0, 1},
	{TCP_THIN_DUPACK, 0, 1},
	{TCP_KEEPIDLE, 1, MAX_TCP_KEEPIDLE},
	{TCP_KEEPINTVL, 1, MAX_TCP_KEEPINTVL},
	{TCP_KEEPCNT, 1, MAX_TCP_KEEPCNT},
	{TCP_SYNCNT, 1, MAX_TCP_SYNCNT},
	{TCP_SAVE_SYN, 0, 2},
	{TCP_USER_TIMEOUT, 0, INT_MAX},
	{TCP_FASTOPEN, 0, INT_MAX},
	{TCP_FASTOPEN_CONNECT, 0, 1},
	{TCP_FASTOPEN_NO_COOKIE, 0, 1},
	{TCP_INQ, 0, 1},
};

constexpr const int_option_range *range_of(int optname)
{
	for (const auto &r : INT_OPTION_RANGES)
		if (r.optname == optname)
			return &r;
	return nullptr;
}

// Whether val is within the option's range; an option without a row
// takes any value here.
bool int_option_in_range(int optname, int val)
{
	const int_option_range *r = range_of(optname);
	return !r || (val >= r->min && val <= r->max);
}

// The same for an option named in the code: its row found when compiling.
template <int optname>
bool value_in_range(int val)
{
	static_assert(range_of(optname) != nullptr, "the option has no range");
	constexpr int_option_range r = *range_of(optname);
	return val >= r.min && val <= r.max;
}

u8 secs_to_retrans(int seconds)
{
	if (seconds <= 0)
		return 0;
	int timeout = DEFER_TIMEOUT_INIT, period = timeout, res = 1;
	while (seconds > period && res < DEFER_COUNT_MAX) {
		res++;
		timeout = ovrin::min(timeout << 1, DEFER_TIMEOUT_MAX);
		period += timeout;
	}
	return u8(res);
}

int retrans_to_secs(u8 retrans)
{
	if (!retrans)
		return 0;
	int timeout = DEFER_TIMEOUT_INIT, period = timeout;
	while (--retrans) {
		timeout = ovrin::min(timeout << 1, DEFER_TIMEOUT_MAX);
		period += timeout;
	}
	return period;
}

bool tcp_can_repair_sock(const struct sock *sk)
{
	return ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN) && sk->sk_state != TCP_LISTEN;
}

int tcp_repair_set_window(struct tcp_sock *tp, sockptr_t optbuf, unsigned int len)
{
	if (!tp->repair)
		return -EPERM;
	if (len != sizeof(struct tcp_repair_window))
		return -EINVAL;
	struct tcp_repair_window opt;
	if (copy_from_sockptr(&opt, optbuf, sizeof opt))
		return -EFAULT;
	if (opt.max_window < opt.snd_wnd)
		return -EINVAL;
	if (after(opt.snd_wl1, tp->rcv_nxt + opt.rcv_wnd))
		return -EINVAL;
	if (after(opt.rcv_wup, tp->rcv_nxt))
		return -EINVAL;
	tp->snd_wl1 = opt.snd_wl1;
	tp->snd_wnd = opt.snd_wnd;
	tp->max_window = opt.max_window;
	tp->rcv_wnd = opt.rcv_wnd;
	tp->rcv_wup = opt.rcv_wup;
	return 0;
}

int tcp_repair_options_est(struct sock *sk, sockptr_t optbuf, unsigned int len)
{
	struct tcp_sock *tp = tcp_sk(sk);
	size_t offset = 0;
	while (len >= sizeof(struct tcp_repair_opt)) {
		struct tcp_repair_opt opt;
		if (copy_from_sockptr_offset(&opt, optbuf, offset, sizeof opt))
			return -EFAULT;
		offset += sizeof opt;
		len -= sizeof opt;
		switch (opt.opt_code) {
		case TCPOPT_MSS:
			tp->rx_opt.mss_clamp = u16(opt.opt_val);
			tcp_mtup_init(sk);
			break;
		case TCPOPT_WINDOW: {
			const u16 snd_wscale = opt.opt_val & 0xFFFF;
			const u16 rcv_wscale = opt.opt_val >> 16;
			if (snd_wscale > TCP_MAX_WSCALE || rcv_wscale > TCP_MAX_WSCALE)
				return -EFBIG;
			tp->rx_opt.snd_wscale = snd_wscale & 0xF;
			tp->rx_opt.rcv_wscale = rcv_wscale & 0xF;
			tp->rx_opt.wscale_ok = 1;
			break;
		}
		case TCPOPT_SACK_PERM:
			if (opt.opt_val != 0)
				return -EINVAL;
			tp->rx_opt.sack_ok |= 1; // seen
			break;
		case TCPOPT_TIMESTAMP:
			if (opt.opt_val != 0)
				return -EINVAL;
			tp->rx_opt.tstamp_ok = 1;
			break;
		}
	}
	return 0;
}

// Re-arms the keep-alive timer for the new idle time, less what has
// already passed idle.
void keepalive_rearm(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!sock_flag(sk, SOCK_KEEPOPEN) || ((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN)))
		return;
	const u32 now = u32(jiffies);
	const u32 idle = ovrin::min(now - inet_csk(sk)->icsk_ack.lrcvtime, now - tp->rcv_tstamp);
	const u32 when = tp->keepalive_time > idle ? tp->keepalive_time - idle : 0;
	inet_csk_reset_keepalive_timer(sk, when);
}

// The keep-alive idle time, the value within its range; under the lock.
void set_keepidle(struct sock *sk, int val)
{
	tcp_sk(sk)->keepalive_time = unsigned(val) * HZ;
	keepalive_rearm(sk);
}

int do_tcp_setsockopt(struct sock *sk, int optname, sockptr_t optval, unsigned int optlen)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct net *net = sock_net(sk);

	switch (optname) {
	case TCP_CONGESTION:
	case TCP_ULP: {
		if (optlen < 1)
			return -EINVAL;
		char name[TCP_CA_NAME_MAX];
		const size_t n = ovrin::min(size_t(TCP_CA_NAME_MAX - 1), size_t(optlen));
		if (copy_from_sockptr(name, optval, n))
			return -EFAULT;
		name[n] = '\0';
		ovrin::sock_lock_guard lock(sk);
		if (optname == TCP_CONGESTION)
			return tcp_set_congestion_control(sk, name, true, ns_capable(net->user_ns, CAP_NET_ADMIN));
		return tcp_set_ulp(sk, name);
	}
	case TCP_MD5SIG:
	case TCP_MD5SIG_EXT: {
		ovrin::sock_lock_guard lock(sk);
		return tcp_v4_parse_md5_keys(sk, optname, optval, int(optlen));
	}
	case TCP_FASTOPEN_KEY: {
		if (optlen != TCP_FASTOPEN_KEY_LENGTH && optlen != 2 * TCP_FASTOPEN_KEY_LENGTH)
			return -EINVAL;
		u8 keys[2 * TCP_FASTOPEN_KEY_LENGTH];
		if (copy_from_sockptr(keys, optval, optlen))
			return -EFAULT;
		return tcp_fastopen_reset_cipher(net, sk, keys,
						 optlen == 2 * TCP_FASTOPEN_KEY_LENGTH ? keys + TCP_FASTOPEN_KEY_LENGTH
										       : nullptr);
	}
	default:
		break;
	}

	if (optlen < sizeof(int))
		return -EINVAL;
	int val;
	if (copy_from_sockptr(&val, optval, sizeof val))
		return -EFAULT;
	if (!int_option_in_range(optname, val))
		return -EINVAL;

	int err = 0;
	lock_sock(sk);
	switch (optname) {
	case TCP_MAXSEG:
		if (val && (val < int(TCP_MIN_MSS) || val > int(MAX_TCP_WINDOW))) {
			err = -EINVAL;
			break;
		}
		tp->rx_opt.user_mss = u16(val);
		break;
	case TCP_NODELAY:
		if (val) {
			tp->nonagle |= TCP_NAGLE_OFF | TCP_NAGLE_PUSH;
			tcp_push_pending_frames(sk);
		} else {
			tp->nonagle &= ~TCP_NAGLE_OFF;
		}
		break;
	case TCP_CORK:
		__tcp_sock_set_cork(sk, val != 0);
		break;
	case TCP_THIN_LINEAR_TIMEOUTS:
		tp->thin_lto = val & 1;
		break;
	case TCP_THIN_DUPACK:
		break;
	case TCP_REPAIR:
		if (!tcp_can_repair_sock(sk)) {
			err = -EPERM;
		} else if (val == TCP_REPAIR_ON) {
			tp->repair = 1;
			sk->sk_reuse = SK_FORCE_REUSE;
			tp->repair_queue = TCP_NO_QUEUE;
		} else if (val == TCP_REPAIR_OFF) {
			tp->repair = 0;
			sk->sk_reuse = SK_NO_REUSE;
			tcp_send_window_probe(sk);
		} else if (val == TCP_REPAIR_OFF_NO_WP) {
			tp->repair = 0;
			sk->sk_reuse = SK_NO_REUSE;
		} else {
			err = -EINVAL;
		}
		break;
	case TCP_REPAIR_QUEUE:
		if (!tp->repair)
			err = -EPERM;
		else if (unsigned(val) < TCP_QUEUES_NR)
			tp->repair_queue = u8(val);
		else
			err = -EINVAL;
		break;
	case TCP_QUEUE_SEQ:
		if (sk->sk_state != TCP_CLOSE) {
			err = -EPERM;
		} else if (tp->repair_queue == TCP_SEND_QUEUE) {
			if (!tcp_rtx_queue_empty(sk))
				err = -EPERM;
			else
				WRITE_ONCE(tp->write_seq, u32(val));
		} else if (tp->repair_queue == TCP_RECV_QUEUE) {
			if (tp->rcv_nxt != tp->copied_seq) {
				err = -EPERM;
			} else {
				WRITE_ONCE(tp->rcv_nxt, u32(val));
				WRITE_ONCE(tp->copied_seq, u32(val));
			}
		} else {
			err = -EINVAL;
		}
		break;
	case TCP_REPAIR_OPTIONS:
		if (!tp->repair)
			err = -EINVAL;
		else if (sk->sk_state == TCP_ESTABLISHED && !tp->bytes_sent)
			err = tcp_repair_options_est(sk, optval, optlen);
		else
			err = -EPERM;
		break;
	case TCP_KEEPIDLE:
		set_keepidle(sk, val);
		break;
	case TCP_KEEPINTVL:
		tp->keepalive_intvl = unsigned(val) * HZ;
		break;
	case TCP_KEEPCNT:
		tp->keepalive_probes = u8(val);
		break;
	case TCP_SYNCNT:
		icsk->icsk_syn_retries = u8(val);
		break;
	case TCP_SAVE_SYN:
		tp->save_syn = u8(val) & 3;
		break;
	case TCP_LINGER2:
		if (val < 0)
			tp->linger2 = -1;
		else if (val > TCP_FIN_TIMEOUT_MAX / HZ)
			tp->linger2 = TCP_FIN_TIMEOUT_MAX;
		else
			tp->linger2 = val * HZ;
		break;
	case TCP_DEFER_ACCEPT:
		WRITE_ONCE(icsk->icsk_accept_queue.rskq_defer_accept, secs_to_retrans(val));
		break;
	case TCP_WINDOW_CLAMP:
		if (!val) {
			if (sk->sk_state != TCP_CLOSE) {
				err = -EINVAL;
				break;
			}
			tp->window_clamp = 0;
		} else {
			tp->window_clamp = ovrin::max(unsigned(val), WINDOW_CLAMP_MIN);
		}
		break;
	case TCP_QUICKACK:
		__tcp_sock_set_quickack(sk, val);
		break;
	case TCP_USER_TIMEOUT:
		icsk->icsk_user_timeout = u32(val);
		break;
	case TCP_FASTOPEN:
		if ((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN)) {
			tcp_fastopen_init_key_once(net);
			fastopen_queue_tune(sk, val);
		} else {
			err = -EINVAL;
		}
		break;
	case TCP_FASTOPEN_CONNECT:
		if (!(READ_ONCE(net->ipv4.sysctl_tcp_fastopen) & TFO_CLIENT_ENABLE))
			err = -EOPNOTSUPP;
		else if (sk->sk_state != TCP_CLOSE)
			err = -EINVAL;
		else
			tp->fastopen_connect = val & 1;
		break;
	case TCP_FASTOPEN_NO_COOKIE:
		if (!((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN)))
			err = -EINVAL;
		else
			tp->fastopen_no_cookie = val & 1;
		break;
	case TCP_TIMESTAMP:
		if (!tp->repair)
			err = -EPERM;
		else
			tp->tsoffset = u32(val) - tcp_time_stamp_raw();
		break;
	case TCP_REPAIR_WINDOW:
		err = tcp_repair_set_window(tp, optval, optlen);
		break;
	case TCP_NOTSENT_LOWAT:
		tp->notsent_lowat = u32(val);
		sk->sk_write_space(sk);
		break;
	case TCP_INQ:
		tp->recvmsg_inq = val & 1;
		break;
	case TCP_TX_DELAY:
		if (val)
			tcp_enable_tx_delay();
		tp->tcp_tx_delay = u32(val);
		break;
	default:
		err = -ENOPROTOOPT;
		break;
	}
	release_sock(sk);
	return err;
}

// Writes back the length and copies len bytes of src: 0 or -EFAULT.
int put_len_and_bytes(user_ptr<int> optlen, user_ptr<char> optval, const void *src, int len)
{
	if (put_user(len, optlen))
		return -EFAULT;
	if (len && copy_to_user(optval, src, size_t(len)))
		return -EFAULT;
	return 0;
}

int saved_syn_len(const struct saved_syn *s)
{
	return int(s->mac_hdrlen + s->network_hdrlen + s->tcp_hdrlen);
}

int do_tcp_getsockopt(struct sock *sk, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	int val;
	switch (optname) {
	case TCP_MAXSEG:
		val = tp->mss_cache;
		if (tp->rx_opt.user_mss && ((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN)))
			val = tp->rx_opt.user_mss;
		if (tp->repair)
			val = tp->rx_opt.mss_clamp;
		break;
	case TCP_NODELAY:
		val = !!(tp->nonagle & TCP_NAGLE_OFF);
		break;
	case TCP_CORK:
		val = !!(tp->nonagle & TCP_NAGLE_CORK);
		break;
	case TCP_KEEPIDLE:
		val = int(keepalive_time_when(tp) / HZ);
		break;
	case TCP_KEEPINTVL:
		val = int(keepalive_intvl_when(tp) / HZ);
		break;
	case TCP_KEEPCNT:
		val = keepalive_probes(tp);
		break;
	case TCP_SYNCNT:
		val = icsk->icsk_syn_retries ? icsk->icsk_syn_retries : READ_ONCE(net->ipv4.sysctl_tcp_syn_retries);
		break;
	case TCP_LINGER2:
		val = tp->linger2;
		if (val >= 0)
			val = (val ? val : READ_ONCE(net->ipv4.sysctl_tcp_fin_timeout)) / HZ;
		break;
	case TCP_DEFER_ACCEPT:
		val = retrans_to_secs(READ_ONCE(icsk->icsk_accept_queue.rskq_defer_accept));
		break;
	case TCP_WINDOW_CLAMP:
		val = int(tp->window_clamp);
		break;
	case TCP_INFO: {
		struct tcp_info info;
		if (get_user(len, optlen))
			return -EFAULT;
		tcp_get_info(sk, &info);
		len = int(ovrin::min(unsigned(len), unsigned(sizeof info)));
		return put_len_and_bytes(optlen, optval, &info, len);
	}
	case TCP_CC_INFO: {
		if (get_user(len, optlen))
			return -EFAULT;
		const struct tcp_congestion_ops *ca = icsk->icsk_ca_ops;
		// The largest record an algorithm may give.
		u32 info[5] = {};
		size_t sz = 0;
		int attr;
		if (ca && ca->get_info)
			sz = ca->get_info(sk, ~0U, &attr, reinterpret_cast<union tcp_cc_info *>(info));
		len = int(ovrin::min(unsigned(len), unsigned(ovrin::min(sz, sizeof info))));
		return put_len_and_bytes(optlen, optval, info, len);
	}
	case TCP_QUICKACK:
		val = !inet_csk_in_pingpong_mode(sk);
		break;
	case TCP_CONGESTION:
		if (get_user(len, optlen))
			return -EFAULT;
		len = ovrin::min(unsigned(len), unsigned(TCP_CA_NAME_MAX));
		return put_len_and_bytes(optlen, optval, icsk->icsk_ca_ops->name, len);
	case TCP_ULP: {
		if (get_user(len, optlen))
			return -EFAULT;
		const struct tcp_ulp_ops *ulp = icsk->icsk_ulp_ops;
		if (!ulp)
			return put_user(0, optlen) ? -EFAULT : 0;
		len = ovrin::min(unsigned(len), unsigned(strnlen(ulp->name, TCP_ULP_NAME_MAX)));
		return put_len_and_bytes(optlen, optval, ulp->name, len);
	}
	case TCP_FASTOPEN_KEY: {
		u64 key[4];
		if (get_user(len, optlen))
			return -EFAULT;
		const int n = tcp_fastopen_get_cipher(net, icsk, key);
		len = ovrin::min(unsigned(len), unsigned(n * TCP_FASTOPEN_KEY_LENGTH));
		return put_len_and_bytes(optlen, optval, key, len);
	}
	case TCP_THIN_LINEAR_TIMEOUTS:
		val = tp->thin_lto;
		break;
	case TCP_THIN_DUPACK:
		val = 0;
		break;
	case TCP_REPAIR:
		val = tp->repair;
		break;
	case TCP_REPAIR_QUEUE:
		if (!tp->repair)
			return -EINVAL;
		val = tp->repair_queue;
		break;
	case TCP_REPAIR_WINDOW: {
		if (get_user(len, optlen))
			return -EFAULT;
		if (len != int(sizeof(struct tcp_repair_window)))
			return -EINVAL;
		if (!tp->repair)
			return -EPERM;
		struct tcp_repair_window opt = {
			.snd_wl1 = tp->snd_wl1,
			.snd_wnd = tp->snd_wnd,
			.max_window = tp->max_window,
			.rcv_wnd = tp->rcv_wnd,
			.rcv_wup = tp->rcv_wup,
		};
		return put_len_and_bytes(optlen, optval, &opt, len);
	}
	case TCP_QUEUE_SEQ:
		if (tp->repair_queue == TCP_SEND_QUEUE)
			val = int(tp->write_seq);
		else if (tp->repair_queue == TCP_RECV_QUEUE)
			val = int(tp->rcv_nxt);
		else
			return -EINVAL;
		break;
	case TCP_USER_TIMEOUT:
		val = int(icsk->icsk_user_timeout);
		break;
	case TCP_FASTOPEN:
		val = READ_ONCE(icsk->icsk_accept_queue.fastopenq.max_qlen);
		break;
	case TCP_FASTOPEN_CONNECT:
		val = tp->fastopen_connect;
		break;
	case TCP_FASTOPEN_NO_COOKIE:
		val = tp->fastopen_no_cookie;
		break;
	case TCP_TX_DELAY:
		val = int(tp->tcp_tx_delay);
		break;
	case TCP_TIMESTAMP:
		val = int(tcp_time_stamp_raw() + tp->tsoffset);
		break;
	case TCP_NOTSENT_LOWAT:
		val = int(tp->notsent_lowat);
		break;
	case TCP_INQ:
		val = tp->recvmsg_inq;
		break;
	case TCP_SAVE_SYN:
		val = tp->save_syn;
		break;
	case TCP_SAVED_SYN: {
		if (get_user(len, optlen))
			return -EFAULT;
		ovrin::sock_lock_guard lock(sk);
		struct saved_syn *saved = tp->saved_syn;
		if (!saved)
			return put_user(0, optlen) ? -EFAULT : 0;
		const int need = saved_syn_len(saved);
		if (len < need)
			return put_user(need, optlen) ? -EFAULT : -EINVAL;
		if (put_len_and_bytes(optlen, optval, saved->data, need))
			return -EFAULT;
		kfree(saved);
		tp->saved_syn = nullptr;
		return 0;
	}
	case TCP_ZEROCOPY_RECEIVE:
		return tcp_zerocopy_getsockopt(sk, optval, optlen);
	default:
		return -ENOPROTOOPT;
	}
	len = int(ovrin::min(unsigned(len), unsigned(sizeof(int))));
	return put_len_and_bytes(optlen, optval, &val, len);
}

} // namespace

extern "C" u32 tcp_time_stamp_raw(void)
{
	return u32(div_u64(ktime_get_ns(), NSEC_PER_MSEC));
}

extern "C" void tcp_enable_tx_delay(void)
{
	static int enabled;
	if (!static_branch_unlikely(&tcp_tx_delay_enabled) && !cmpxchg(&enabled, 0, 1)) {
		static_branch_enable(&tcp_tx_delay_enabled);
		pr_info("TCP_TX_DELAY enabled\n");
	}
}

extern "C" void __tcp_sock_set_cork(struct sock *sk, bool on)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (on) {
		tp->nonagle |= TCP_NAGLE_CORK;
	} else {
		tp->nonagle &= ~TCP_NAGLE_CORK;
		if (tp->nonagle & TCP_NAGLE_OFF)
			tp->nonagle |= TCP_NAGLE_PUSH;
		tcp_push_pending_frames(sk);
	}
}

extern "C" void __tcp_sock_set_quickack(struct sock *sk, int val)
{
	if (!val) {
		inet_csk_enter_pingpong_mode(sk);
		return;
	}
	inet_csk_exit_pingpong_mode(sk);
	if (((1 << sk->sk_state) & (TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)) && inet_csk_ack_scheduled(sk)) {
		inet_csk(sk)->icsk_ack.pending |= ICSK_ACK_PUSHED;
		tcp_cleanup_rbuf(sk, 1);
		if (!(val & 1))
			inet_csk_enter_pingpong_mode(sk);
	}
}

extern "C" bool tcp_int_option_in_range(int optname, int val)
{
	return int_option_in_range(optname, val);
}

extern "C" int tcp_sock_set_keepidle_locked(struct sock *sk, int val)
{
	if (!value_in_range<TCP_KEEPIDLE>(val))
		return -EINVAL;
	set_keepidle(sk, val);
	return 0;
}

extern "C" void tcp_sock_set_nodelay(struct sock *sk)
{
	lock_sock(sk);
	tcp_sk(sk)->nonagle |= TCP_NAGLE_OFF | TCP_NAGLE_PUSH;
	tcp_push_pending_frames(sk);
	release_sock(sk);
}

extern "C" void tcp_sock_set_cork(struct sock *sk, bool on)
{
	lock_sock(sk);
	__tcp_sock_set_cork(sk, on);
	release_sock(sk);
}

extern "C" void tcp_sock_set_quickack(struct sock *sk, int val)
{
	lock_sock(sk);
	__tcp_sock_set_quickack(sk, val);
	release_sock(sk);
}

extern "C" int tcp_sock_set_syncnt(struct sock *sk, int val)
{
	if (!value_in_range<TCP_SYNCNT>(val))
		return -EINVAL;
	lock_sock(sk);
	inet_csk(sk)->icsk_syn_retries = u8(val);
	release_sock(sk);
	return 0;
}

extern "C" void tcp_sock_set_user_timeout(struct sock *sk, u32 val)
{
	lock_sock(sk);
	inet_csk(sk)->icsk_user_timeout = val;
	release_sock(sk);
}

extern "C" int tcp_sock_set_keepidle(struct sock *sk, int val)
{
	lock_sock(sk);
	const int err = tcp_sock_set_keepidle_locked(sk, val);
	release_sock(sk);
	return err;
}

extern "C" int tcp_sock_set_keepintvl(struct sock *sk, int val)
{
	if (!value_in_range<TCP_KEEPINTVL>(val))
		return -EINVAL;
	lock_sock(sk);
	tcp_sk(sk)->keepalive_intvl = unsigned(val) * HZ;
	release_sock(sk);
	return 0;
}

extern "C" int tcp_sock_set_keepcnt(struct sock *sk, int val)
{
	if (!value_in_range<TCP_KEEPCNT>(val))
		return -EINVAL;
	lock_sock(sk);
	tcp_sk(sk)->keepalive_probes = u8(val);
	release_sock(sk);
	return 0;
}

extern "C" bool tcp_bpf_bypass_getsockopt(int level, int optname)
{
	return level == IPPROTO_TCP && optname == TCP_ZEROCOPY_RECEIVE;
}

extern "C" int tcp_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->icsk_af_ops->setsockopt(sk, level, optname, optval, optlen);
	return do_tcp_setsockopt(sk, optname, optval, optlen);
}

extern "C" int tcp_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->icsk_af_ops->getsockopt(sk, level, optname, optval, optlen);
	return do_tcp_getsockopt(sk, optname, optval, optlen);
}

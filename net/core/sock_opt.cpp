// Socket-level options (SOL_SOCKET): setting them under the socket lock
// after reading the value's first four bytes as an integer, buffers
// capped by rmem_max and wmem_max, time-outs, time stamping, the filter
// options handed to the socket filters, device binding; reading them
// back; and the small setters kernel users of sockets call.
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/sock.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/string.h>
#include <ovrin/time64.h>

namespace {

void sock_set_sndbuf_locked(struct sock *sk, int val)
{
	sk->sk_userlocks |= SOCK_SNDBUF_LOCK;
	// The buffer counts packet overhead too: twice what the user asked.
	int size = val * 2 > int(SOCK_MIN_SNDBUF) ? val * 2 : int(SOCK_MIN_SNDBUF);
	WRITE_ONCE(sk->sk_sndbuf, size);
	sk->sk_write_space(sk);
}

void sock_set_rcvbuf_locked(struct sock *sk, int val)
{
	if (val > INT_MAX / 2)
		val = INT_MAX / 2;
	sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
	WRITE_ONCE(sk->sk_rcvbuf, val * 2 > int(SOCK_MIN_RCVBUF) ? val * 2 : int(SOCK_MIN_RCVBUF));
}

int sock_set_timeout(long *timeo_p, sockptr_t optval, unsigned int optlen, bool old_timeval)
{
	struct __kernel_sock_timeval tv;
	if (old_timeval) {
		struct __kernel_old_timeval old_tv;
		if (optlen < sizeof old_tv)
			return -EINVAL;
		if (copy_from_sockptr(&old_tv, optval, sizeof old_tv))
			return -EFAULT;
		tv.tv_sec = old_tv.tv_sec;
		tv.tv_usec = old_tv.tv_usec;
	} else {
		if (optlen < sizeof tv)
			return -EINVAL;
		if (copy_from_sockptr(&tv, optval, sizeof tv))
			return -EFAULT;
	}
	if (tv.tv_usec < 0 || tv.tv_usec >= USEC_PER_SEC)
		return -EDOM;
	if (tv.tv_sec < 0) {
		// A negative time-out means "do not wait".
		*timeo_p = 0;
		return 0;
	}
	*timeo_p = MAX_SCHEDULE_TIMEOUT;
	if (tv.tv_sec == 0 && tv.tv_usec == 0)
		return 0;
	if (tv.tv_sec < MAX_SCHEDULE_TIMEOUT / HZ - 1)
		*timeo_p = long(tv.tv_sec * HZ + DIV_ROUND_UP(u32(tv.tv_usec), u32(USEC_PER_SEC / HZ)));
	return 0;
}

// The time-out as the reader's record; its size.
int sock_get_timeout(long timeo, void *optval, bool old_timeval)
{
	s64 sec = 0, usec = 0;
	if (timeo != MAX_SCHEDULE_TIMEOUT) {
		sec = timeo / HZ;
		usec = (timeo % HZ) * USEC_PER_SEC / HZ;
	}
	if (old_timeval) {
		struct __kernel_old_timeval tv = {long(sec), long(usec)};
		memcpy(optval, &tv, sizeof tv);
		return sizeof tv;
	}
	struct __kernel_sock_timeval tv = {sec, usec};
	memcpy(optval, &tv, sizeof tv);
	return sizeof tv;
}

void sock_set_timestamp(struct sock *sk, int optname, bool valbool)
{
	if (valbool) {
		sock_valbool_flag(sk, SOCK_TSTAMP_NEW, optname == SO_TIMESTAMP_NEW || optname == SO_TIMESTAMPNS_NEW);
		sock_valbool_flag(sk, SOCK_RCVTSTAMPNS, optname == SO_TIMESTAMPNS_OLD || optname == SO_TIMESTAMPNS_NEW);
		sock_set_flag(sk, SOCK_RCVTSTAMP);
		sock_enable_timestamp(sk, SOCK_TIMESTAMP);
	} else {
		sock_reset_flag(sk, SOCK_RCVTSTAMP);
		sock_reset_flag(sk, SOCK_RCVTSTAMPNS);
	}
}

int sock_set_timestamping(struct sock *sk, int optname, int val)
{
	if (unsigned(val) & ~unsigned(SOF_TIMESTAMPING_MASK))
		return -EINVAL;
	if ((val & SOF_TIMESTAMPING_OPT_ID) && !(sk->sk_tsflags & SOF_TIMESTAMPING_OPT_ID)) {
		// Counting starts again; a stream would start at its next
		// unacknowledged byte, which needs the stream protocol.
		if (sk->sk_type == SOCK_STREAM)
			return -EINVAL;
		sk->sk_tskey = 0;
	}
	if ((val & SOF_TIMESTAMPING_OPT_STATS) && !(val & SOF_TIMESTAMPING_OPT_TSONLY))
		return -EINVAL;
	sk->sk_tsflags = u16(val);
	sock_valbool_flag(sk, SOCK_TSTAMP_NEW, optname == SO_TIMESTAMPING_NEW);
	if (val & SOF_TIMESTAMPING_RX_SOFTWARE)
		sock_enable_timestamp(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	else
		sock_reset_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	return 0;
}

int sock_bindtoindex_locked(struct sock *sk, int ifindex)
{
	struct net *net = sock_net(sk);
	// Moving off a device is a privilege: it may route around a policy.
	if (sk->sk_bound_dev_if && !ns_capable(net->user_ns, CAP_NET_RAW))
		return -EPERM;
	if (ifindex < 0)
		return -EINVAL;
	sk->sk_bound_dev_if = ifindex;
	if (sk->sk_prot->rehash)
		sk->sk_prot->rehash(sk);
	sk_dst_reset(sk);
	return 0;
}

int sock_setbindtodevice(struct sock *sk, sockptr_t optval, unsigned int optlen)
{
	char devname[IFNAMSIZ];
	int index = 0;
	if (optlen > IFNAMSIZ - 1)
		optlen = IFNAMSIZ - 1;
	memset(devname, 0, sizeof devname);
	if (copy_from_sockptr(devname, optval, optlen))
		return -EFAULT;
	if (devname[0] != '\0') {
		struct net_device *dev = dev_get_by_name(sock_net(sk), devname);
		if (!dev)
			return -ENODEV;
		index = dev->ifindex;
		dev_put(dev);
	}
	return sock_bindtoindex(sk, index, true);
}

int sock_getbindtodevice(struct sock *sk, sockptr_t optval, sockptr_t optlen, int len)
{
	char devname[IFNAMSIZ] = {};
	if (sk->sk_bound_dev_if == 0) {
		len = 0;
	} else {
		if (len < IFNAMSIZ)
			return -EINVAL;
		struct net_device *dev = dev_get_by_index(sock_net(sk), sk->sk_bound_dev_if);
		if (!dev)
			return -ENODEV;
		strscpy(devname, dev->name, sizeof devname);
		dev_put(dev);
		len = int(strlen(devname)) + 1;
		if (copy_to_sockptr(optval, devname, size_t(len)))
			return -EFAULT;
	}
	if (copy_to_sockptr(optlen, &len, sizeof len))
		return -EFAULT;
	return 0;
}

// The options that are one flag of the socket: set from the value's
// truth and read back as 0 or 1.  The rows not set here keep a rule of
// their own in the setter (a right, the protocol's keep-alive, a lock
// that only closes, the families that can pin pages) and are only read
// back through the table.
struct flag_option {
	int optname;
	enum sock_flags flag;
	bool plain_set;
	// Whether a cached route may no longer hold once the flag changes.
	bool resets_route;
};
constexpr flag_option FLAG_OPTIONS[] = {
	{SO_DEBUG, SOCK_DBG, false, false},
	{SO_DONTROUTE, SOCK_LOCALROUTE, true, true},
	{SO_BROADCAST, SOCK_BROADCAST, true, false},
	{SO_KEEPALIVE, SOCK_KEEPOPEN, false, false},
	{SO_OOBINLINE, SOCK_URGINLINE, true, false},
	{SO_RXQ_OVFL, SOCK_RXQ_OVFL, true, false},
	{SO_WIFI_STATUS, SOCK_WIFI_STATUS, true, false},
	{SO_NOFCS, SOCK_NOFCS, true, false},
	{SO_SELECT_ERR_QUEUE, SOCK_SELECT_ERR_QUEUE, true, false},
	{SO_LOCK_FILTER, SOCK_FILTER_LOCKED, false, false},
	{SO_ZEROCOPY, SOCK_ZEROCOPY, false, false},
};

constexpr const flag_option *flag_option_of(int optname)
{
	for (const auto &o : FLAG_OPTIONS)
		if (o.optname == optname)
			return &o;
	return nullptr;
}

} // namespace

extern "C" {

int sk_setsockopt(struct sock *sk, int, int optname, sockptr_t optval, unsigned int optlen)
{
	struct socket *sock = sk->sk_socket;
	int val;
	int ret = 0;

	// A device name, not a number.
	if (optname == SO_BINDTODEVICE)
		return sock_setbindtodevice(sk, optval, optlen);
	if (optlen < sizeof(int))
		return -EINVAL;
	if (copy_from_sockptr(&val, optval, sizeof val))
		return -EFAULT;
	bool valbool = val != 0;

	lock_sock(sk);
	switch (optname) {
	case SO_DEBUG:
		if (val && !capable(CAP_NET_ADMIN))
			ret = -EACCES;
		else
			sock_valbool_flag(sk, SOCK_DBG, valbool);
		break;
	case SO_REUSEADDR:
		sk->sk_reuse = valbool ? SK_CAN_REUSE : SK_NO_REUSE;
		break;
	case SO_REUSEPORT:
		sk->sk_reuseport = valbool;
		break;
	case SO_TYPE:
	case SO_PROTOCOL:
	case SO_DOMAIN:
	case SO_ERROR:
		ret = -ENOPROTOOPT;
		break;
	case SO_SNDBUF:
		// Programs may not go past the system's maximum.
		val = val < READ_ONCE(sysctl_wmem_max) ? val : READ_ONCE(sysctl_wmem_max);
		sock_set_sndbuf_locked(sk, val);
		break;
	case SO_SNDBUFFORCE:
		if (!capable(CAP_NET_ADMIN)) {
			ret = -EPERM;
			break;
		}
		sock_set_sndbuf_locked(sk, val < 0 ? 0 : val);
		break;
	case SO_RCVBUF:
		val = val < READ_ONCE(sysctl_rmem_max) ? val : READ_ONCE(sysctl_rmem_max);
		sock_set_rcvbuf_locked(sk, val);
		break;
	case SO_RCVBUFFORCE:
		if (!capable(CAP_NET_ADMIN)) {
			ret = -EPERM;
			break;
		}
		sock_set_rcvbuf_locked(sk, val < 0 ? 0 : val);
		break;
	case SO_KEEPALIVE:
		if (sk->sk_prot->keepalive)
			sk->sk_prot->keepalive(sk, valbool);
		sock_valbool_flag(sk, SOCK_KEEPOPEN, valbool);
		break;
	case SO_NO_CHECK:
		sk->sk_no_check_tx = valbool;
		break;
	case SO_PRIORITY:
		if ((val >= 0 && val <= 6) || ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN))
			sk->sk_priority = u32(val);
		else
			ret = -EPERM;
		break;
	case SO_LINGER: {
		struct linger ling;
		if (optlen < sizeof ling) {
			ret = -EINVAL;
			break;
		}
		if (copy_from_sockptr(&ling, optval, sizeof ling)) {
			ret = -EFAULT;
			break;
		}
		if (!ling.l_onoff) {
			sock_reset_flag(sk, SOCK_LINGER);
		} else {
			if (unsigned(ling.l_linger) >= MAX_SCHEDULE_TIMEOUT / HZ)
				sk->sk_lingertime = MAX_SCHEDULE_TIMEOUT;
			else
				sk->sk_lingertime = unsigned(ling.l_linger) * HZ;
			sock_set_flag(sk, SOCK_LINGER);
		}
		break;
	}
	case SO_BSDCOMPAT:
		break;
	case SO_PASSCRED:
		if (valbool)
			set_bit(SOCK_PASSCRED, &sock->flags);
		else
			clear_bit(SOCK_PASSCRED, &sock->flags);
		break;
	case SO_PASSSEC:
		if (valbool)
			set_bit(SOCK_PASSSEC, &sock->flags);
		else
			clear_bit(SOCK_PASSSEC, &sock->flags);
		break;
	case SO_TIMESTAMP_OLD:
	case SO_TIMESTAMP_NEW:
	case SO_TIMESTAMPNS_OLD:
	case SO_TIMESTAMPNS_NEW:
		sock_set_timestamp(sk, optname, valbool);
		break;
	case SO_TIMESTAMPING_OLD:
	case SO_TIMESTAMPING_NEW:
		ret = sock_set_timestamping(sk, optname, val);
		break;
	case SO_RCVLOWAT:
		if (val < 0)
			val = INT_MAX;
		if (sock && sock->ops->set_rcvlowat)
			ret = sock->ops->set_rcvlowat(sk, val);
		else
			WRITE_ONCE(sk->sk_rcvlowat, val ? val : 1);
		break;
	case SO_RCVTIMEO_OLD:
	case SO_RCVTIMEO_NEW:
		ret = sock_set_timeout(&sk->sk_rcvtimeo, optval, optlen, optname == SO_RCVTIMEO_OLD);
		break;
	case SO_SNDTIMEO_OLD:
	case SO_SNDTIMEO_NEW:
		ret = sock_set_timeout(&sk->sk_sndtimeo, optval, optlen, optname == SO_SNDTIMEO_OLD);
		break;
	case SO_ATTACH_FILTER: {
		struct sock_fprog fprog;
		ret = copy_bpf_fprog_from_user(&fprog, optval, int(optlen));
		if (!ret)
			ret = sk_attach_filter(&fprog, sk);
		break;
	}
	case SO_ATTACH_BPF:
		ret = -EINVAL;
		if (optlen == sizeof(u32)) {
			u32 ufd;
			ret = -EFAULT;
			if (copy_from_sockptr(&ufd, optval, sizeof ufd))
				break;
			ret = sk_attach_bpf(ufd, sk);
		}
		break;
	case SO_ATTACH_REUSEPORT_CBPF: {
		struct sock_fprog fprog;
		ret = copy_bpf_fprog_from_user(&fprog, optval, int(optlen));
		if (!ret)
			ret = sk_reuseport_attach_filter(&fprog, sk);
		break;
	}
	case SO_ATTACH_REUSEPORT_EBPF:
		ret = -EINVAL;
		if (optlen == sizeof(u32)) {
			u32 ufd;
			ret = -EFAULT;
			if (copy_from_sockptr(&ufd, optval, sizeof ufd))
				break;
			ret = sk_reuseport_attach_bpf(ufd, sk);
		}
		break;
	case SO_DETACH_REUSEPORT_BPF:
		ret = reuseport_detach_prog(sk);
		break;
	case SO_DETACH_FILTER:
		ret = sk_detach_filter(sk);
		break;
	case SO_LOCK_FILTER:
		// Once locked, a filter stays locked.
		if (sock_flag(sk, SOCK_FILTER_LOCKED) && !valbool)
			ret = -EPERM;
		else
			sock_valbool_flag(sk, SOCK_FILTER_LOCKED, valbool);
		break;
	case SO_MARK:
		if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN)) {
			ret = -EPERM;
		} else if (u32(val) != sk->sk_mark) {
			sk->sk_mark = u32(val);
			sk_dst_reset(sk);
		}
		break;
	case SO_PEEK_OFF:
		if (sock && sock->ops->set_peek_off)
			ret = sock->ops->set_peek_off(sk, val);
		else
			ret = -EOPNOTSUPP;
		break;
	case SO_MAX_PACING_RATE: {
		unsigned long rate = unsigned(val) == ~0U ? ~0UL : unsigned(val);
		sk->sk_max_pacing_rate = rate;
		if (sk->sk_pacing_rate > rate)
			sk->sk_pacing_rate = rate;
		break;
	}
	case SO_INCOMING_CPU:
		WRITE_ONCE(sk->sk_incoming_cpu, val);
		break;
	case SO_CNX_ADVICE:
		break;
	case SO_ZEROCOPY:
		// Only the inet stream and datagram transports can pin pages.
		if ((sk->sk_family != PF_INET && sk->sk_family != PF_INET6) ||
		    (sk->sk_type != SOCK_STREAM && sk->sk_type != SOCK_DGRAM))
			ret = -ENOTSUPP;
		else if (val < 0 || val > 1)
			ret = -EINVAL;
		else
			sock_valbool_flag(sk, SOCK_ZEROCOPY, valbool);
		break;
	case SO_TXTIME: {
		struct sock_txtime sk_txtime;
		if (optlen != sizeof sk_txtime) {
			ret = -EINVAL;
			break;
		}
		if (copy_from_sockptr(&sk_txtime, optval, sizeof sk_txtime)) {
			ret = -EFAULT;
			break;
		}
		if (sk_txtime.flags & ~u32(SOF_TXTIME_FLAGS_MASK)) {
			ret = -EINVAL;
			break;
		}
		// Clocks other than the monotonic one are for administrators.
		if (sk_txtime.clockid != CLOCK_MONOTONIC && !ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN)) {
			ret = -EPERM;
			break;
		}
		sock_valbool_flag(sk, SOCK_TXTIME, true);
		sk->sk_clockid = u8(sk_txtime.clockid);
		sk->sk_txtime_deadline_mode = !!(sk_txtime.flags & SOF_TXTIME_DEADLINE_MODE);
		sk->sk_txtime_report_errors = !!(sk_txtime.flags & SOF_TXTIME_REPORT_ERRORS);
		break;
	}
	case SO_BINDTOIFINDEX:
		ret = sock_bindtoindex_locked(sk, val);
		break;
	default:
		if (const flag_option *o = flag_option_of(optname); o && o->plain_set) {
			sock_valbool_flag(sk, o->flag, valbool);
			if (o->resets_route)
				sk_dst_reset(sk);
		} else {
			ret = -ENOPROTOOPT;
		}
		break;
	}
	release_sock(sk);
	return ret;
}

int sock_setsockopt(struct socket *sock, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	return sk_setsockopt(sock->sk, level, optname, optval, optlen);
}

int sk_getsockopt(struct sock *sk, int, int optname, sockptr_t optval, sockptr_t optlen)
{
	struct socket *sock = sk->sk_socket;
	union {
		int val;
		u64 val64;
		unsigned long ulval;
		struct linger ling;
		struct __kernel_sock_timeval tm;
		struct sock_txtime txtime;
		char name[MAX_SOCK_ADDR];
	} v;
	int lv = sizeof(int);
	int len;

	if (copy_from_sockptr(&len, optlen, sizeof len))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	memset(&v, 0, sizeof v);

	switch (optname) {
	case SO_SNDBUF:
		v.val = READ_ONCE(sk->sk_sndbuf);
		break;
	case SO_RCVBUF:
		v.val = READ_ONCE(sk->sk_rcvbuf);
		break;
	case SO_REUSEADDR:
		v.val = sk->sk_reuse;
		break;
	case SO_REUSEPORT:
		v.val = sk->sk_reuseport;
		break;
	case SO_TYPE:
		v.val = sk->sk_type;
		break;
	case SO_PROTOCOL:
		v.val = sk->sk_protocol;
		break;
	case SO_DOMAIN:
		v.val = sk->sk_family;
		break;
	case SO_ERROR:
		// The pending error, else the soft one; reading clears it.
		v.val = -sock_error(sk);
		if (v.val == 0)
			v.val = xchg(&sk->sk_err_soft, 0);
		break;
	case SO_NO_CHECK:
		v.val = sk->sk_no_check_tx;
		break;
	case SO_PRIORITY:
		v.val = int(sk->sk_priority);
		break;
	case SO_LINGER:
		lv = sizeof v.ling;
		v.ling.l_onoff = sock_flag(sk, SOCK_LINGER);
		v.ling.l_linger = int(sk->sk_lingertime / HZ);
		break;
	case SO_BSDCOMPAT:
		break;
	case SO_TIMESTAMP_OLD:
		v.val = sock_flag(sk, SOCK_RCVTSTAMP) && !sock_flag(sk, SOCK_TSTAMP_NEW) &&
			!sock_flag(sk, SOCK_RCVTSTAMPNS);
		break;
	case SO_TIMESTAMPNS_OLD:
		v.val = sock_flag(sk, SOCK_RCVTSTAMPNS) && !sock_flag(sk, SOCK_TSTAMP_NEW);
		break;
	case SO_TIMESTAMP_NEW:
		v.val = sock_flag(sk, SOCK_RCVTSTAMP) && sock_flag(sk, SOCK_TSTAMP_NEW);
		break;
	case SO_TIMESTAMPNS_NEW:
		v.val = sock_flag(sk, SOCK_RCVTSTAMPNS) && sock_flag(sk, SOCK_TSTAMP_NEW);
		break;
	case SO_TIMESTAMPING_OLD:
	case SO_TIMESTAMPING_NEW:
		v.val = sk->sk_tsflags;
		break;
	case SO_RCVTIMEO_OLD:
	case SO_RCVTIMEO_NEW:
		lv = sock_get_timeout(sk->sk_rcvtimeo, &v, optname == SO_RCVTIMEO_OLD);
		break;
	case SO_SNDTIMEO_OLD:
	case SO_SNDTIMEO_NEW:
		lv = sock_get_timeout(sk->sk_sndtimeo, &v, optname == SO_SNDTIMEO_OLD);
		break;
	case SO_RCVLOWAT:
		v.val = sk->sk_rcvlowat;
		break;
	case SO_SNDLOWAT:
		v.val = 1;
		break;
	case SO_PASSCRED:
		v.val = sock ? test_bit(SOCK_PASSCRED, &sock->flags) : 0;
		break;
	case SO_PASSSEC:
		v.val = sock ? test_bit(SOCK_PASSSEC, &sock->flags) : 0;
		break;
	case SO_PEERCRED: {
		struct ucred peercred = {0, u32(-1), u32(-1)};
		if (len > int(sizeof peercred))
			len = sizeof peercred;
		spin_lock_bh(&sk->sk_callback_lock);
		if (sk->sk_peer_pid)
			peercred.pid = u32(pid_vnr(sk->sk_peer_pid));
		if (sk->sk_peer_cred) {
			peercred.uid = from_kuid_munged(current_cred()->user_ns, sk->sk_peer_cred->euid);
			peercred.gid = from_kgid_munged(current_cred()->user_ns, sk->sk_peer_cred->egid);
		}
		spin_unlock_bh(&sk->sk_callback_lock);
		if (copy_to_sockptr(optval, &peercred, size_t(len)))
			return -EFAULT;
		goto lenout;
	}
	case SO_PEERSEC:
		return security_socket_getpeersec_stream(sock, optval, optlen, unsigned(len));
	case SO_PEERNAME: {
		if (!sock || !sock->ops->getname)
			return -ENOTCONN;
		lv = sock->ops->getname(sock, reinterpret_cast<struct sockaddr *>(v.name), 2);
		if (lv < 0)
			return -ENOTCONN;
		if (lv < len)
			return -EINVAL;
		if (copy_to_sockptr(optval, v.name, size_t(lv)))
			return -EFAULT;
		goto lenout;
	}
	case SO_ACCEPTCONN:
		v.val = sk->sk_state == TCP_LISTEN;
		break;
	case SO_MARK:
		v.val = int(sk->sk_mark);
		break;
	case SO_PEEK_OFF:
		if (!sock || !sock->ops->set_peek_off)
			return -EOPNOTSUPP;
		v.val = sk->sk_peek_off;
		break;
	case SO_BINDTODEVICE:
		return sock_getbindtodevice(sk, optval, optlen, len);
	case SO_GET_FILTER:
		// len counts instructions; what comes back is their number.
		len = sk_get_filter(sk, optval.user.cast<struct sock_filter>(), unsigned(len));
		if (len < 0)
			return len;
		goto lenout;
	case SO_MAX_PACING_RATE:
		lv = sizeof v.ulval;
		v.ulval = sk->sk_max_pacing_rate;
		break;
	case SO_INCOMING_CPU:
		v.val = READ_ONCE(sk->sk_incoming_cpu);
		break;
	case SO_INCOMING_NAPI_ID:
		v.val = int(READ_ONCE(sk->sk_napi_id));
		break;
	case SO_COOKIE:
		lv = sizeof(u64);
		if (len < lv)
			return -EINVAL;
		v.val64 = sock_gen_cookie(sk);
		break;
	case SO_TXTIME:
		lv = sizeof v.txtime;
		v.txtime.clockid = sk->sk_clockid;
		v.txtime.flags |= sk->sk_txtime_deadline_mode ? SOF_TXTIME_DEADLINE_MODE : 0;
		v.txtime.flags |= sk->sk_txtime_report_errors ? SOF_TXTIME_REPORT_ERRORS : 0;
		break;
	case SO_BINDTOIFINDEX:
		v.val = sk->sk_bound_dev_if;
		break;
	default:
		// The options that are one flag of the socket.
		if (const flag_option *o = flag_option_of(optname))
			v.val = sock_flag(sk, o->flag);
		else
			return -ENOPROTOOPT;
		break;
	}

	if (len > lv)
		len = lv;
	if (copy_to_sockptr(optval, &v, size_t(len)))
		return -EFAULT;
lenout:
	if (copy_to_sockptr(optlen, &len, sizeof len))
		return -EFAULT;
	return 0;
}

int sock_getsockopt(struct socket *sock, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	return sk_getsockopt(sock->sk, level, optname, USER_SOCKPTR(optval), USER_SOCKPTR(optlen));
}

int sock_common_setsockopt(struct socket *sock, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	struct sock *sk = sock->sk;
	return sk->sk_prot->setsockopt(sk, level, optname, optval, optlen);
}

int sock_common_getsockopt(struct socket *sock, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	struct sock *sk = sock->sk;
	return sk->sk_prot->getsockopt(sk, level, optname, optval, optlen);
}

int sock_common_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	int addr_len = 0;
	int err = sk->sk_prot->recvmsg(sk, msg, size, flags & MSG_DONTWAIT, flags & ~MSG_DONTWAIT, &addr_len);
	if (err >= 0)
		msg->msg_namelen = addr_len;
	return err;
}

int sk_set_peek_off(struct sock *sk, int val)
{
	WRITE_ONCE(sk->sk_peek_off, val);
	return 0;
}

int sock_bindtoindex(struct sock *sk, int ifindex, bool lock_sk)
{
	if (lock_sk)
		lock_sock(sk);
	int ret = sock_bindtoindex_locked(sk, ifindex);
	if (lock_sk)
		release_sock(sk);
	return ret;
}

void sock_set_reuseaddr(struct sock *sk)
{
	lock_sock(sk);
	sk->sk_reuse = SK_CAN_REUSE;
	release_sock(sk);
}

void sock_set_reuseport(struct sock *sk)
{
	lock_sock(sk);
	sk->sk_reuseport = true;
	release_sock(sk);
}

void sock_no_linger(struct sock *sk)
{
	lock_sock(sk);
	sk->sk_lingertime = 0;
	sock_set_flag(sk, SOCK_LINGER);
	release_sock(sk);
}

void sock_set_priority(struct sock *sk, u32 priority)
{
	lock_sock(sk);
	sk->sk_priority = priority;
	release_sock(sk);
}

void sock_set_sndtimeo(struct sock *sk, s64 secs)
{
	lock_sock(sk);
	if (secs && secs < MAX_SCHEDULE_TIMEOUT / HZ - 1)
		sk->sk_sndtimeo = long(secs * HZ);
	else
		sk->sk_sndtimeo = MAX_SCHEDULE_TIMEOUT;
	release_sock(sk);
}

void sock_set_keepalive(struct sock *sk)
{
	lock_sock(sk);
	if (sk->sk_prot->keepalive)
		sk->sk_prot->keepalive(sk, true);
	sock_valbool_flag(sk, SOCK_KEEPOPEN, true);
	release_sock(sk);
}

void sock_set_rcvbuf(struct sock *sk, int val)
{
	lock_sock(sk);
	sock_set_rcvbuf_locked(sk, val);
	release_sock(sk);
}

void sock_set_mark(struct sock *sk, u32 val)
{
	lock_sock(sk);
	if (val != sk->sk_mark) {
		sk->sk_mark = val;
		sk_dst_reset(sk);
	}
	release_sock(sk);
}

} // extern "C"

// The IPv4 socket glue.  Options of level SOL_IP on every IPv4 socket:
// what the socket sends with (TTL, TOS, options, interfaces, path-MTU
// mode), which control messages its reads carry, and the multicast
// memberships and filters, which are parsed here and carried out by the
// multicast code; numbers the layer does not know go on to netfilter's
// registry; and the router-alert chain.  The per-packet services those
// options switch on (control messages, the error queue) live in
// ip_cmsg.cpp.
#include <ovrin/cred.h>
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/ip_fib.h>
#include <ovrin/igmp.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/limits.h>
#include <ovrin/mroute.h>
#include <ovrin/ip.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter.h>
#include <ovrin/net_namespace.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/xfrm.h>
#include <ovrin/socket.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/ip.h>

namespace {

// The membership and filter options change device state under the
// routing lock, taken before the socket's.
bool setsockopt_needs_rtnl(int optname)
{
	return optname >= IP_ADD_MEMBERSHIP && optname <= MCAST_MSFILTER;
}

bool getsockopt_needs_rtnl(int optname)
{
	return optname == IP_MSFILTER || optname == MCAST_MSFILTER;
}

void set_cmsg_flag(struct inet_sock *inet, u16 bit, int val)
{
	if (val)
		inet->cmsg_flags |= bit;
	else
		inet->cmsg_flags &= u16(~bit);
}

// The options that ask for one control message on receive: set from the
// value's truth and read back as 0 or 1.  The rows not set here keep a
// rule of their own in the setter (a count of users, a socket type) and
// are only read back through the table.
struct cmsg_option {
	int optname;
	u16 bit;
	bool plain_set;
};
constexpr cmsg_option CMSG_OPTIONS[] = {
	{IP_PKTINFO, IP_CMSG_PKTINFO, true},
	{IP_RECVTTL, IP_CMSG_TTL, true},
	{IP_RECVTOS, IP_CMSG_TOS, true},
	{IP_RECVOPTS, IP_CMSG_RECVOPTS, true},
	{IP_RETOPTS, IP_CMSG_RETOPTS, true},
	{IP_PASSSEC, IP_CMSG_PASSSEC, true},
	{IP_RECVORIGDSTADDR, IP_CMSG_ORIGDSTADDR, true},
	{IP_CHECKSUM, IP_CMSG_CHECKSUM, false},
	{IP_RECVFRAGSIZE, IP_CMSG_RECVFRAGSIZE, false},
};

constexpr const cmsg_option *cmsg_option_of(int optname)
{
	for (const auto &o : CMSG_OPTIONS)
		if (o.optname == optname)
			return &o;
	return nullptr;
}

// The integer options whose value must lie in a range: outside it, or
// given in no bytes where a row says the value is needed, the option is
// refused with -EINVAL before the socket is touched.  TTL's -1 asks for
// the namespace's default: a column lets it past the range.  The setters
// other kernel code calls hold their values to the same rows.
struct int_option_range {
	int optname;
	int min, max;
	bool needs_value;
	bool minus_one_is_default;
};
constexpr int_option_range INT_OPTION_RANGES[] = {
	{IP_TTL, 1, 255, true, true},
	{IP_MINTTL, 0, 255, true, false},
	{IP_MTU_DISCOVER, IP_PMTUDISC_DONT, IP_PMTUDISC_OMIT, false, false},
	{IP_RECVERR_RFC4884, 0, 1, false, false},
	{IP_MULTICAST_ALL, 0, 1, true, false},
	{IP_MULTICAST_LOOP, INT_MIN, INT_MAX, true, false},
	{IP_FREEBIND, INT_MIN, INT_MAX, true, false},
};

constexpr const int_option_range *range_of(int optname)
{
	for (const auto &r : INT_OPTION_RANGES)
		if (r.optname == optname)
			return &r;
	return nullptr;
}

// Whether the option's value (of optlen bytes) may be stored; an option
// without a row takes any value here.
bool int_option_acceptable(int optname, int val, unsigned int optlen)
{
	const int_option_range *r = range_of(optname);
	if (!r)
		return true;
	if (r->needs_value && optlen < 1)
		return false;
	if (r->minus_one_is_default && val == -1)
		return true;
	return val >= r->min && val <= r->max;
}

// The same for an option named in the code: its row found when compiling.
template <int optname>
bool value_in_range(int val)
{
	static_assert(range_of(optname) != nullptr, "the option has no range");
	constexpr int_option_range r = *range_of(optname);
	return val >= r.min && val <= r.max;
}

// Whether the socket is bound to a device other than dev's layer-3 master
// (and dev itself is not the bound one when index counts).
bool bound_elsewhere(const struct sock *sk, struct net_device *dev, int ifindex)
{
	int bound = sk->sk_bound_dev_if;
	if (!bound)
		return false;
	if (ifindex == bound)
		return false;
	return l3mdev_master_ifindex_rcu(dev) != bound;
}

int set_mcast_if(struct sock *sk, struct inet_sock *inet, sockptr_t optval, unsigned int optlen)
{
	if (sk->sk_type == SOCK_STREAM || optlen < 4)
		return -EINVAL;
	struct ip_mreqn mreq = {};
	if (optlen >= sizeof(struct ip_mreqn)) {
		if (copy_from_sockptr(&mreq, optval, sizeof mreq))
			return -EFAULT;
	} else if (optlen >= sizeof(struct ip_mreq)) {
		if (copy_from_sockptr(&mreq, optval, sizeof(struct ip_mreq)))
			return -EFAULT;
	} else if (copy_from_sockptr(&mreq.imr_address, optval, sizeof(struct in_addr))) {
		return -EFAULT;
	}
	if (!mreq.imr_ifindex && mreq.imr_address.s_addr == htonl(INADDR_ANY)) {
		inet->mc_index = 0;
		inet->mc_addr = 0;
		return 0;
	}
	struct net *net = sock_net(sk);
	struct net_device *dev;
	if (!mreq.imr_ifindex) {
		dev = __ip_dev_find(net, mreq.imr_address.s_addr, false);
		if (dev)
			mreq.imr_ifindex = dev->ifindex;
	} else {
		dev = __dev_get_by_index(net, mreq.imr_ifindex);
	}
	if (!dev)
		return -EADDRNOTAVAIL;
	if (bound_elsewhere(sk, dev, mreq.imr_ifindex))
		return -EINVAL;
	inet->mc_index = mreq.imr_ifindex;
	inet->mc_addr = mreq.imr_address.s_addr;
	return 0;
}

int set_ucast_if(struct sock *sk, struct inet_sock *inet, sockptr_t optval, unsigned int optlen)
{
	if (optlen != sizeof(int))
		return -EINVAL;
	__be32 nif;
	if (copy_from_sockptr(&nif, optval, sizeof nif))
		return -EFAULT;
	int ifindex = int(ntohl(nif));
	if (!ifindex) {
		inet->uc_index = 0;
		return 0;
	}
	struct net_device *dev = __dev_get_by_index(sock_net(sk), ifindex);
	if (!dev)
		return -EADDRNOTAVAIL;
	if (sk->sk_bound_dev_if && l3mdev_master_ifindex_rcu(dev) != sk->sk_bound_dev_if)
		return -EINVAL;
	inet->uc_index = ifindex;
	return 0;
}

// Membership: the 8-byte form names the interface by address only.
int set_membership(struct sock *sk, int optname, sockptr_t optval, unsigned int optlen)
{
	if (inet_sk(sk)->is_icsk)
		return -EPROTO;
	if (optlen < sizeof(struct ip_mreq))
		return -EINVAL;
	struct ip_mreqn mreq = {};
	size_t n = optlen >= sizeof(struct ip_mreqn) ? sizeof(struct ip_mreqn) : sizeof(struct ip_mreq);
	if (copy_from_sockptr(&mreq, optval, n))
		return -EFAULT;
	return optname == IP_ADD_MEMBERSHIP ? ip_mc_join_group(sk, &mreq) : ip_mc_leave_group(sk, &mreq);
}

int set_source(struct sock *sk, int optname, sockptr_t optval, unsigned int optlen)
{
	if (optlen != sizeof(struct ip_mreq_source))
		return -EINVAL;
	struct ip_mreq_source mreqs;
	if (copy_from_sockptr(&mreqs, optval, sizeof mreqs))
		return -EFAULT;
	int add, omode;
	switch (optname) {
	case IP_BLOCK_SOURCE:
		add = 1, omode = MCAST_EXCLUDE;
		break;
	case IP_UNBLOCK_SOURCE:
		add = 0, omode = MCAST_EXCLUDE;
		break;
	case IP_ADD_SOURCE_MEMBERSHIP: {
		struct ip_mreqn mreq = {};
		mreq.imr_multiaddr.s_addr = mreqs.imr_multiaddr;
		mreq.imr_address.s_addr = mreqs.imr_interface;
		int err = ip_mc_join_group_ssm(sk, &mreq, MCAST_INCLUDE);
		if (err && err != -EADDRINUSE)
			return err;
		add = 1, omode = MCAST_INCLUDE;
		break;
	}
	default: // IP_DROP_SOURCE_MEMBERSHIP
		add = 0, omode = MCAST_INCLUDE;
		break;
	}
	return ip_mc_source(add, omode, sk, &mreqs, 0);
}

int set_msfilter(struct sock *sk, sockptr_t optval, unsigned int optlen)
{
	if (optlen < IP_MSFILTER_SIZE(0))
		return -EINVAL;
	if (optlen > unsigned(READ_ONCE(sysctl_optmem_max)))
		return -ENOBUFS;
	auto *msf = static_cast<struct ip_msfilter *>(kmalloc(optlen, GFP_KERNEL));
	if (!msf)
		return -ENOBUFS;
	int err;
	if (copy_from_sockptr(msf, optval, optlen))
		err = -EFAULT;
	else if (msf->imsf_numsrc >= 0x3ffffffcU ||
		 msf->imsf_numsrc > unsigned(READ_ONCE(sock_net(sk)->ipv4.sysctl_igmp_max_msf)))
		err = -ENOBUFS;
	else if (IP_MSFILTER_SIZE(msf->imsf_numsrc) > optlen)
		err = -EINVAL;
	else
		err = ip_mc_msfilter(sk, msf, 0);
	kfree(msf);
	return err;
}

int set_group(struct sock *sk, int optname, sockptr_t optval, unsigned int optlen)
{
	if (optlen < sizeof(struct group_req))
		return -EINVAL;
	struct group_req greq;
	if (copy_from_sockptr(&greq, optval, sizeof greq))
		return -EFAULT;
	if (greq.gr_group.ss_family != AF_INET)
		return -EINVAL;
	auto *psin = reinterpret_cast<struct sockaddr_in *>(&greq.gr_group);
	struct ip_mreqn mreq = {};
	mreq.imr_multiaddr = psin->sin_addr;
	mreq.imr_ifindex = int(greq.gr_interface);
	return optname == MCAST_JOIN_GROUP ? ip_mc_join_group(sk, &mreq) : ip_mc_leave_group(sk, &mreq);
}

int set_group_source(struct sock *sk, int optname, sockptr_t optval, unsigned int optlen)
{
	if (optlen != sizeof(struct group_source_req))
		return -EINVAL;
	struct group_source_req greqs;
	if (copy_from_sockptr(&greqs, optval, sizeof greqs))
		return -EFAULT;
	if (greqs.gsr_group.ss_family != AF_INET || greqs.gsr_source.ss_family != AF_INET)
		return -EADDRNOTAVAIL;
	auto *group = reinterpret_cast<struct sockaddr_in *>(&greqs.gsr_group);
	auto *source = reinterpret_cast<struct sockaddr_in *>(&greqs.gsr_source);
	struct ip_mreq_source mreqs;
	mreqs.imr_multiaddr = group->sin_addr.s_addr;
	mreqs.imr_sourceaddr = source->sin_addr.s_addr;
	mreqs.imr_interface = 0;
	int ifindex = int(greqs.gsr_interface);
	int add, omode;
	switch (optname) {
	case MCAST_BLOCK_SOURCE:
		add = 1, omode = MCAST_EXCLUDE;
		break;
	case MCAST_UNBLOCK_SOURCE:
		add = 0, omode = MCAST_EXCLUDE;
		break;
	case MCAST_JOIN_SOURCE_GROUP: {
		struct ip_mreqn mreq = {};
		mreq.imr_multiaddr = group->sin_addr;
		mreq.imr_ifindex = ifindex;
		int err = ip_mc_join_group_ssm(sk, &mreq, MCAST_INCLUDE);
		if (err && err != -EADDRINUSE)
			return err;
		// The join may have settled on another device.
		ifindex = mreq.imr_ifindex;
		add = 1, omode = MCAST_INCLUDE;
		break;
	}
	default: // MCAST_LEAVE_SOURCE_GROUP
		add = 0, omode = MCAST_INCLUDE;
		break;
	}
	return ip_mc_source(add, omode, sk, &mreqs, ifindex);
}

int set_group_filter(struct sock *sk, sockptr_t optval, unsigned int optlen)
{
	if (optlen < GROUP_FILTER_SIZE(0))
		return -EINVAL;
	if (optlen > unsigned(READ_ONCE(sysctl_optmem_max)))
		return -ENOBUFS;
	auto *gsf = static_cast<struct group_filter *>(kmalloc(optlen, GFP_KERNEL));
	if (!gsf)
		return -ENOBUFS;
	struct ip_msfilter *msf = nullptr;
	int err;
	if (copy_from_sockptr(gsf, optval, optlen)) {
		err = -EFAULT;
		goto out;
	}
	if (gsf->gf_numsrc >= 0x1ffffffU ||
	    gsf->gf_numsrc > unsigned(READ_ONCE(sock_net(sk)->ipv4.sysctl_igmp_max_msf))) {
		err = -ENOBUFS;
		goto out;
	}
	if (GROUP_FILTER_SIZE(gsf->gf_numsrc) > optlen) {
		err = -EINVAL;
		goto out;
	}
	msf = static_cast<struct ip_msfilter *>(kmalloc(IP_MSFILTER_SIZE(gsf->gf_numsrc), GFP_KERNEL));
	if (!msf) {
		err = -ENOBUFS;
		goto out;
	}
	err = -EADDRNOTAVAIL;
	if (gsf->gf_group.ss_family != AF_INET)
		goto out;
	msf->imsf_multiaddr = reinterpret_cast<struct sockaddr_in *>(&gsf->gf_group)->sin_addr.s_addr;
	msf->imsf_interface = 0;
	msf->imsf_fmode = gsf->gf_fmode;
	msf->imsf_numsrc = gsf->gf_numsrc;
	for (u32 i = 0; i < gsf->gf_numsrc; i++) {
		if (gsf->gf_slist[i].ss_family != AF_INET)
			goto out;
		msf->imsf_slist[i] = reinterpret_cast<struct sockaddr_in *>(&gsf->gf_slist[i])->sin_addr.s_addr;
	}
	err = ip_mc_msfilter(sk, msf, int(gsf->gf_interface));
out:
	kfree(msf);
	kfree(gsf);
	return err;
}

int set_options(struct sock *sk, struct inet_sock *inet, sockptr_t optval, unsigned int optlen)
{
	if (optlen > 40)
		return -EINVAL;
	struct ip_options_rcu *opt = nullptr;
	int err = ip_options_get(sock_net(sk), &opt, optval, int(optlen));
	if (err)
		return err;
	struct ip_options_rcu *old = inet->inet_opt;
	if (inet->is_icsk) {
		struct inet_connection_sock *icsk = inet_csk(sk);
		if (sk->sk_family == PF_INET ||
		    (!((1 << sk->sk_state) & (TCPF_LISTEN | TCPF_CLOSE)) && inet->inet_daddr != htonl(0x7f000006))) {
			if (old)
				icsk->icsk_ext_hdr_len -= old->opt.optlen;
			if (opt)
				icsk->icsk_ext_hdr_len += opt->opt.optlen;
			icsk->icsk_sync_mss(sk, icsk->icsk_pmtu_cookie);
		}
	}
	// Transmit paths read the options without the socket lock.
	barrier();
	WRITE_ONCE(inet->inet_opt, opt);
	if (old)
		kfree_rcu(old, rcu);
	return 0;
}

} // namespace

extern "C" {

static void ip_ra_destroy_rcu(struct rcu_head *head)
{
	struct ip_ra_chain *ra = container_of(head, struct ip_ra_chain, rcu);
	sock_put(ra->saved_sk);
	kfree(ra);
}

int ip_ra_control(struct sock *sk, unsigned char on, void (*destructor)(struct sock *))
{
	if (sk->sk_type != SOCK_RAW || inet_sk(sk)->inet_num == IPPROTO_RAW)
		return -EINVAL;
	struct ip_ra_chain *new_ra = nullptr;
	if (on) {
		new_ra = static_cast<struct ip_ra_chain *>(kmalloc(sizeof *new_ra, GFP_KERNEL));
		if (!new_ra)
			return -ENOMEM;
	}
	struct net *net = sock_net(sk);
	mutex_lock(&net->ipv4.ra_mutex);
	struct ip_ra_chain **rap = &net->ipv4.ra_chain;
	for (struct ip_ra_chain *ra; (ra = *rap) != nullptr; rap = &ra->next) {
		if (ra->sk != sk)
			continue;
		if (on) {
			mutex_unlock(&net->ipv4.ra_mutex);
			kfree(new_ra);
			return -EADDRINUSE;
		}
		// Receivers still walking the chain skip an entry without a
		// socket; the socket stays held until they are done.
		WRITE_ONCE(*rap, ra->next);
		WRITE_ONCE(ra->sk, nullptr);
		mutex_unlock(&net->ipv4.ra_mutex);
		if (ra->destructor)
			ra->destructor(sk);
		ra->saved_sk = sk;
		call_rcu(&ra->rcu, ip_ra_destroy_rcu);
		return 0;
	}
	if (!new_ra) {
		mutex_unlock(&net->ipv4.ra_mutex);
		return -ENOBUFS;
	}
	new_ra->sk = sk;
	new_ra->destructor = destructor;
	new_ra->next = nullptr;
	sock_hold(sk);
	barrier();
	WRITE_ONCE(*rap, new_ra);
	mutex_unlock(&net->ipv4.ra_mutex);
	return 0;
}

void __ip_sock_set_tos(struct sock *sk, int val)
{
	struct inet_sock *inet = inet_sk(sk);
	if (sk->sk_type == SOCK_STREAM) {
		val &= ~IPTOS_ECN_MASK;
		val |= inet->tos & IPTOS_ECN_MASK;
	}
	if (inet->tos != u8(val)) {
		inet->tos = u8(val);
		sk->sk_priority = u32(rt_tos2priority(u8(val)));
		sk_dst_reset(sk);
	}
}

void ip_sock_set_tos(struct sock *sk, int val)
{
	lock_sock(sk);
	__ip_sock_set_tos(sk, val);
	release_sock(sk);
}

void ip_sock_set_freebind(struct sock *sk)
{
	lock_sock(sk);
	inet_sk(sk)->freebind = 1;
	release_sock(sk);
}

void ip_sock_set_recverr(struct sock *sk)
{
	lock_sock(sk);
	inet_sk(sk)->recverr = 1;
	release_sock(sk);
}

int ip_sock_set_mtu_discover(struct sock *sk, int val)
{
	if (!value_in_range<IP_MTU_DISCOVER>(val))
		return -EINVAL;
	lock_sock(sk);
	inet_sk(sk)->pmtudisc = u8(val);
	release_sock(sk);
	return 0;
}

void ip_sock_set_pktinfo(struct sock *sk)
{
	lock_sock(sk);
	inet_sk(sk)->cmsg_flags |= IP_CMSG_PKTINFO;
	release_sock(sk);
}

static int do_ip_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	int val = 0;

	switch (optname) {
	case IP_PKTINFO:
	case IP_RECVTTL:
	case IP_RECVOPTS:
	case IP_RECVTOS:
	case IP_RETOPTS:
	case IP_TOS:
	case IP_TTL:
	case IP_HDRINCL:
	case IP_MTU_DISCOVER:
	case IP_RECVERR:
	case IP_ROUTER_ALERT:
	case IP_FREEBIND:
	case IP_PASSSEC:
	case IP_TRANSPARENT:
	case IP_MINTTL:
	case IP_NODEFRAG:
	case IP_BIND_ADDRESS_NO_PORT:
	case IP_UNICAST_IF:
	case IP_MULTICAST_TTL:
	case IP_MULTICAST_ALL:
	case IP_MULTICAST_LOOP:
	case IP_RECVORIGDSTADDR:
	case IP_CHECKSUM:
	case IP_RECVFRAGSIZE:
	case IP_RECVERR_RFC4884:
		if (optlen >= sizeof(int)) {
			if (copy_from_sockptr(&val, optval, sizeof val))
				return -EFAULT;
		} else if (optlen >= 1) {
			u8 ucval = 0;
			if (copy_from_sockptr(&ucval, optval, 1))
				return -EFAULT;
			val = ucval;
		}
		break;
	default:
		break;
	}

	// Outside the socket lock: the chain's own lock orders after it.
	if (optname == IP_ROUTER_ALERT)
		return ip_ra_control(sk, val ? 1 : 0, nullptr);

	if (!int_option_acceptable(optname, val, optlen))
		return -EINVAL;

	bool needs_rtnl = setsockopt_needs_rtnl(optname);
	if (needs_rtnl)
		rtnl_lock();
	lock_sock(sk);

	int err = 0;
	switch (optname) {
	case IP_OPTIONS:
		err = set_options(sk, inet, optval, optlen);
		break;
	case IP_CHECKSUM:
		if (val) {
			if (!(inet->cmsg_flags & IP_CMSG_CHECKSUM)) {
				inet->convert_csum++;
				inet->cmsg_flags |= IP_CMSG_CHECKSUM;
			}
		} else if (inet->cmsg_flags & IP_CMSG_CHECKSUM) {
			if (inet->convert_csum)
				inet->convert_csum--;
			inet->cmsg_flags &= u16(~IP_CMSG_CHECKSUM);
		}
		break;
	case IP_RECVFRAGSIZE:
		if (sk->sk_type != SOCK_RAW && sk->sk_type != SOCK_DGRAM)
			err = -EINVAL;
		else
			set_cmsg_flag(inet, IP_CMSG_RECVFRAGSIZE, val);
		break;
	case IP_TOS:
		__ip_sock_set_tos(sk, val);
		break;
	case IP_TTL:
		inet->uc_ttl = s16(val);
		break;
	case IP_HDRINCL:
		if (sk->sk_type != SOCK_RAW)
			err = -ENOPROTOOPT;
		else
			inet->hdrincl = val ? 1 : 0;
		break;
	case IP_NODEFRAG:
		if (sk->sk_type != SOCK_RAW)
			err = -ENOPROTOOPT;
		else
			inet->nodefrag = val ? 1 : 0;
		break;
	case IP_BIND_ADDRESS_NO_PORT:
		inet->bind_address_no_port = val ? 1 : 0;
		break;
	case IP_MTU_DISCOVER:
		inet->pmtudisc = u8(val);
		break;
	case IP_RECVERR:
		inet->recverr = val ? 1 : 0;
		if (!val)
			skb_queue_purge(&sk->sk_error_queue);
		break;
	case IP_RECVERR_RFC4884:
		inet->recverr_rfc4884 = val ? 1 : 0;
		break;
	case IP_MULTICAST_TTL:
		if (sk->sk_type == SOCK_STREAM || optlen < 1) {
			err = -EINVAL;
			break;
		}
		if (val == -1)
			val = 1;
		if (val < 0 || val > 255)
			err = -EINVAL;
		else
			inet->mc_ttl = u8(val);
		break;
	case IP_MULTICAST_LOOP:
		inet->mc_loop = val ? 1 : 0;
		break;
	case IP_UNICAST_IF:
		err = set_ucast_if(sk, inet, optval, optlen);
		break;
	case IP_MULTICAST_IF:
		err = set_mcast_if(sk, inet, optval, optlen);
		break;
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP:
		err = set_membership(sk, optname, optval, optlen);
		break;
	case IP_UNBLOCK_SOURCE:
	case IP_BLOCK_SOURCE:
	case IP_ADD_SOURCE_MEMBERSHIP:
	case IP_DROP_SOURCE_MEMBERSHIP:
		err = set_source(sk, optname, optval, optlen);
		break;
	case IP_MSFILTER:
		err = set_msfilter(sk, optval, optlen);
		break;
	case MCAST_JOIN_GROUP:
	case MCAST_LEAVE_GROUP:
		err = set_group(sk, optname, optval, optlen);
		break;
	case MCAST_JOIN_SOURCE_GROUP:
	case MCAST_LEAVE_SOURCE_GROUP:
	case MCAST_BLOCK_SOURCE:
	case MCAST_UNBLOCK_SOURCE:
		err = set_group_source(sk, optname, optval, optlen);
		break;
	case MCAST_MSFILTER:
		err = set_group_filter(sk, optval, optlen);
		break;
	case IP_MULTICAST_ALL:
		inet->mc_all = val ? 1 : 0;
		break;
	case IP_FREEBIND:
		inet->freebind = val ? 1 : 0;
		break;
	case IP_IPSEC_POLICY:
	case IP_XFRM_POLICY:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			err = -EPERM;
		else
			err = xfrm_user_policy(sk, optname, optval, int(optlen));
		break;
	case IP_TRANSPARENT:
		if (val && !ns_capable(net->user_ns, CAP_NET_RAW) && !ns_capable(net->user_ns, CAP_NET_ADMIN))
			err = -EPERM;
		else if (optlen < 1)
			err = -EINVAL;
		else
			inet->transparent = val ? 1 : 0;
		break;
	case IP_MINTTL:
		inet->min_ttl = u8(val);
		break;
	default:
		if (const cmsg_option *o = cmsg_option_of(optname); o && o->plain_set)
			set_cmsg_flag(inet, o->bit, val);
		else
			err = -ENOPROTOOPT;
		break;
	}
	release_sock(sk);
	if (needs_rtnl)
		rtnl_unlock();
	(void)level;
	return err;
}

int ip_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	if (level != SOL_IP)
		return -ENOPROTOOPT;
	if (optname >= MRT_BASE && optname <= MRT_MAX)
		return ip_mroute_setsockopt(sk, optname, optval, optlen);
	int err = do_ip_setsockopt(sk, level, optname, optval, optlen);
	if (err == -ENOPROTOOPT && optname != IP_HDRINCL && optname != IP_IPSEC_POLICY && optname != IP_XFRM_POLICY)
		err = nf_setsockopt(sk, PF_INET, optname, optval, optlen);
	return err;
}

} // extern "C"

namespace {

// Writes an integer result: one byte when the caller asked for less than
// an int and the value fits, else up to four bytes of the int.
int put_int_result(int val, int len, user_ptr<char> optval, user_ptr<int> optlen)
{
	if (len < int(sizeof(int)) && len > 0 && val >= 0 && val <= 255) {
		unsigned char ucval = u8(val);
		len = 1;
		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, &ucval, 1))
			return -EFAULT;
		return 0;
	}
	len = len < int(sizeof(int)) ? len : int(sizeof(int));
	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &val, size_t(len)))
		return -EFAULT;
	return 0;
}

int get_options(struct sock *sk, int len, user_ptr<char> optval, user_ptr<int> optlen)
{
	struct ip_options_data buf;
	struct ip_options *opt = &buf.opt.opt;
	opt->optlen = 0;
	struct ip_options_rcu *inet_opt = inet_sk(sk)->inet_opt;
	if (inet_opt)
		memcpy(opt, &inet_opt->opt, sizeof(struct ip_options) + inet_opt->opt.optlen);
	release_sock(sk);
	if (!opt->optlen)
		return put_user(0, optlen) ? -EFAULT : 0;
	ip_options_undo(opt);
	len = len < int(opt->optlen) ? len : int(opt->optlen);
	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, opt->__data, size_t(len)))
		return -EFAULT;
	return 0;
}

// The filter's sources go to the caller's record only as far as its
// length reaches, whatever count its header asks for.
int get_msfilter(struct sock *sk, int len, user_ptr<char> optval, user_ptr<int> optlen)
{
	if (len < int(IP_MSFILTER_SIZE(0)))
		return -EINVAL;
	struct ip_msfilter msf;
	if (copy_from_user(&msf, optval, IP_MSFILTER_SIZE(0)))
		return -EFAULT;
	u32 room = u32(len - int(IP_MSFILTER_SIZE(0))) / sizeof(__u32);
	if (msf.imsf_numsrc > room)
		msf.imsf_numsrc = room;
	return ip_mc_msfget(sk, &msf, optval, optlen);
}

int get_group_filter(struct sock *sk, int len, user_ptr<char> optval, user_ptr<int> optlen)
{
	if (len < int(GROUP_FILTER_SIZE(0)))
		return -EINVAL;
	struct group_filter gsf;
	if (copy_from_user(&gsf, optval, GROUP_FILTER_SIZE(0)))
		return -EFAULT;
	u32 room = u32(len - int(GROUP_FILTER_SIZE(0))) / sizeof(struct __kernel_sockaddr_storage);
	u32 asked = gsf.gf_numsrc < room ? gsf.gf_numsrc : room;
	gsf.gf_numsrc = asked;
	int err = ip_mc_gsfget(sk, &gsf, optval);
	if (err)
		return err;
	// The header tells the filter's full count; the length what was copied.
	u32 copied = gsf.gf_numsrc < asked ? gsf.gf_numsrc : asked;
	len = int(GROUP_FILTER_SIZE(copied));
	if (put_user(len, optlen) || copy_to_user(optval, &gsf, GROUP_FILTER_SIZE(0)))
		return -EFAULT;
	return 0;
}

int get_pktoptions(struct sock *sk, int len, user_ptr<char> optval, user_ptr<int> optlen)
{
	if (sk->sk_type != SOCK_STREAM) {
		release_sock(sk);
		return -ENOPROTOOPT;
	}
	struct inet_sock *inet = inet_sk(sk);
	u16 flags = inet->cmsg_flags;
	struct in_pktinfo info = {};
	info.ipi_ifindex = inet->mc_index;
	info.ipi_addr.s_addr = info.ipi_spec_dst.s_addr = inet->inet_rcv_saddr;
	int ttl = inet->mc_ttl, tos = inet->rcv_tos;
	release_sock(sk);

	struct msghdr msg = {};
	msg.msg_control_is_user = true;
	msg.msg_control_user = optval.cast<void>();
	msg.msg_controllen = size_t(len);
	if (flags & IP_CMSG_PKTINFO)
		put_cmsg(&msg, SOL_IP, IP_PKTINFO, sizeof info, &info);
	if (flags & IP_CMSG_TTL)
		put_cmsg(&msg, SOL_IP, IP_TTL, sizeof ttl, &ttl);
	if (flags & IP_CMSG_TOS)
		put_cmsg(&msg, SOL_IP, IP_TOS, sizeof tos, &tos);
	len -= int(msg.msg_controllen);
	return put_user(len, optlen) ? -EFAULT : 0;
}

} // namespace

extern "C" {

static int do_ip_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	struct inet_sock *inet = inet_sk(sk);
	if (level != SOL_IP)
		return -EOPNOTSUPP;
	if (optname >= MRT_BASE && optname <= MRT_MAX)
		return ip_mroute_getsockopt(sk, optname, optval, optlen);
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	bool needs_rtnl = getsockopt_needs_rtnl(optname);
	if (needs_rtnl)
		rtnl_lock();
	lock_sock(sk);

	int val, err = 0;
	switch (optname) {
	case IP_OPTIONS:
		// Releases the socket itself.
		return get_options(sk, len, optval, optlen);
	case IP_PKTOPTIONS:
		return get_pktoptions(sk, len, optval, optlen);
	case IP_TOS:
		val = inet->tos;
		break;
	case IP_TTL:
		val = inet->uc_ttl == -1 ? READ_ONCE(sock_net(sk)->ipv4.sysctl_ip_default_ttl) : inet->uc_ttl;
		break;
	case IP_HDRINCL:
		val = inet->hdrincl;
		break;
	case IP_NODEFRAG:
		val = inet->nodefrag;
		break;
	case IP_BIND_ADDRESS_NO_PORT:
		val = inet->bind_address_no_port;
		break;
	case IP_MTU_DISCOVER:
		val = inet->pmtudisc;
		break;
	case IP_MTU: {
		struct dst_entry *dst = sk_dst_get(sk);
		val = 0;
		if (dst) {
			val = int(dst_mtu(dst));
			dst_release(dst);
		}
		if (!val)
			err = -ENOTCONN;
		break;
	}
	case IP_RECVERR:
		val = inet->recverr;
		break;
	case IP_RECVERR_RFC4884:
		val = inet->recverr_rfc4884;
		break;
	case IP_MULTICAST_TTL:
		val = inet->mc_ttl;
		break;
	case IP_MULTICAST_LOOP:
		val = inet->mc_loop;
		break;
	case IP_UNICAST_IF:
		val = int(htonl(u32(inet->uc_index)));
		break;
	case IP_MULTICAST_IF: {
		__be32 addr = inet->mc_addr;
		release_sock(sk);
		len = len < int(sizeof addr) ? len : int(sizeof addr);
		if (put_user(len, optlen) || copy_to_user(optval, &addr, size_t(len)))
			return -EFAULT;
		return 0;
	}
	case IP_MSFILTER:
		err = get_msfilter(sk, len, optval, optlen);
		goto out;
	case MCAST_MSFILTER:
		err = get_group_filter(sk, len, optval, optlen);
		goto out;
	case IP_MULTICAST_ALL:
		val = inet->mc_all;
		break;
	case IP_FREEBIND:
		val = inet->freebind;
		break;
	case IP_TRANSPARENT:
		val = inet->transparent;
		break;
	case IP_MINTTL:
		val = inet->min_ttl;
		break;
	case IP_PROTOCOL:
		val = inet->inet_num;
		break;
	default:
		if (const cmsg_option *o = cmsg_option_of(optname)) {
			val = (inet->cmsg_flags & o->bit) != 0;
			break;
		}
		err = -ENOPROTOOPT;
		goto out;
	}
	release_sock(sk);
	if (needs_rtnl)
		rtnl_unlock();
	if (err)
		return err;
	return put_int_result(val, len, optval, optlen);
out:
	release_sock(sk);
	if (needs_rtnl)
		rtnl_unlock();
	return err;
}

int ip_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	int err = do_ip_getsockopt(sk, level, optname, optval, optlen);
	if (err == -ENOPROTOOPT && optname != IP_PKTOPTIONS && !(optname >= MRT_BASE && optname <= MRT_MAX)) {
		int len;
		if (get_user(len, optlen))
			return -EFAULT;
		err = nf_getsockopt(sk, PF_INET, optname, optval, &len);
		if (err >= 0)
			err = put_user(len, optlen) ? -EFAULT : err;
	}
	return err;
}

} // extern "C"

// The netlink socket's options: group membership, packet information,
// error reports on broadcast, ENOBUFS, all namespaces' messages, the
// capped and extended acknowledgements and strict dump checks.
#include "af_netlink.h"

#include <ovrin/bitops.h>
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/proc_net.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/user_namespace.h>

namespace {

// The options that are one flag of the socket: an integer set from its
// truth and read back as 0 or 1.  A right, where a row names one, is
// asked over the socket's network namespace before the value's length.
struct flag_option {
	int optname;
	u32 flag;
	bool readable;
	int cap; // -1: none
};
constexpr flag_option FLAG_OPTIONS[] = {
	{NETLINK_PKTINFO, NETLINK_F_RECV_PKTINFO, true, -1},
	{NETLINK_BROADCAST_ERROR, NETLINK_F_BROADCAST_SEND_ERROR, true, -1},
	{NETLINK_NO_ENOBUFS, NETLINK_F_RECV_NO_ENOBUFS, true, -1},
	{NETLINK_LISTEN_ALL_NSID, NETLINK_F_LISTEN_ALL_NSID, false, CAP_NET_BROADCAST},
	{NETLINK_CAP_ACK, NETLINK_F_CAP_ACK, true, -1},
	{NETLINK_EXT_ACK, NETLINK_F_EXT_ACK, true, -1},
	{NETLINK_GET_STRICT_CHK, NETLINK_F_STRICT_CHK, true, -1},
};

constexpr const flag_option *flag_option_of(int optname)
{
	for (const auto &o : FLAG_OPTIONS)
		if (o.optname == optname)
			return &o;
	return nullptr;
}

int set_membership(struct socket *sock, int optname, unsigned int val)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	if (!allowed(sock, NL_CFG_F_NONROOT_RECV))
		return -EPERM;
	if (!val || val - 1 >= NLGRPBITS || val > nl_table[sk->sk_protocol].groups)
		return -EINVAL;
	if (optname == NETLINK_ADD_MEMBERSHIP) {
		if (test_bit(val - 1, nlk->groups))
			return 0;
		const struct netlink_table *tbl = &nl_table[sk->sk_protocol];
		if (tbl->bind) {
			int err = tbl->bind(sock_net(sk), int(val));
			if (err)
				return err;
		}
		ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
		set_bit(val - 1, nlk->groups);
		return 0;
	}
	if (!test_bit(val - 1, nlk->groups))
		return 0;
	{
		ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
		clear_bit(val - 1, nlk->groups);
	}
	if (nl_table[sk->sk_protocol].unbind)
		nl_table[sk->sk_protocol].unbind(sock_net(sk), int(val));
	return 0;
}

} // namespace

extern "C" {

int nl_setsockopt(struct socket *sock, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	unsigned int val = 0;
	if (optlen >= sizeof(int) && copy_from_sockptr(&val, optval, sizeof val))
		return -EFAULT;
	if (optname == NETLINK_ADD_MEMBERSHIP || optname == NETLINK_DROP_MEMBERSHIP)
		return set_membership(sock, optname, val);
	const flag_option *o = flag_option_of(optname);
	if (!o)
		return -ENOPROTOOPT;
	if (o->cap >= 0 && !ns_capable(sock_net(sk)->user_ns, o->cap))
		return -EPERM;
	if (optname == NETLINK_NO_ENOBUFS && val) {
		// The socket no longer counts itself congested: whoever waits
		// for room is woken.
		clear_bit(NETLINK_S_CONGESTED, &nlk->state);
		wake_up_interruptible(&nlk->wait);
	}
	if (optlen < sizeof(int))
		return -EINVAL;
	if (val)
		nlk->flags |= o->flag;
	else
		nlk->flags &= ~o->flag;
	return 0;
}

int nl_getsockopt(struct socket *sock, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	struct netlink_sock *nlk = nlk_sk(sock->sk);
	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (optname == NETLINK_LIST_MEMBERSHIPS) {
		u32 word = u32(nlk->groups[0]);
		int n = len < int(sizeof word) ? len : int(sizeof word);
		if (copy_to_user(optval, &word, size_t(n)) || put_user(int(sizeof word), optlen))
			return -EFAULT;
		return 0;
	}
	const flag_option *o = flag_option_of(optname);
	if (!o || !o->readable)
		return -ENOPROTOOPT;
	if (len < int(sizeof(int)))
		return -EINVAL;
	int val = (nlk->flags & o->flag) ? 1 : 0;
	if (put_user(int(sizeof(int)), optlen) || copy_to_user(optval, &val, sizeof val))
		return -EFAULT;
	return 0;
}

} // extern "C"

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
	u32 flag;
	switch (optname) {
	case NETLINK_ADD_MEMBERSHIP:
	case NETLINK_DROP_MEMBERSHIP: {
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
	case NETLINK_PKTINFO:
		flag = NETLINK_F_RECV_PKTINFO;
		break;
	case NETLINK_BROADCAST_ERROR:
		flag = NETLINK_F_BROADCAST_SEND_ERROR;
		break;
	case NETLINK_NO_ENOBUFS:
		flag = NETLINK_F_RECV_NO_ENOBUFS;
		if (val) {
			clear_bit(NETLINK_S_CONGESTED, &nlk->state);
			wake_up_interruptible(&nlk->wait);
		}
		break;
	case NETLINK_LISTEN_ALL_NSID:
		if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_BROADCAST))
			return -EPERM;
		flag = NETLINK_F_LISTEN_ALL_NSID;
		break;
	case NETLINK_CAP_ACK:
		flag = NETLINK_F_CAP_ACK;
		break;
	case NETLINK_EXT_ACK:
		flag = NETLINK_F_EXT_ACK;
		break;
	case NETLINK_GET_STRICT_CHK:
		flag = NETLINK_F_STRICT_CHK;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (optlen < sizeof(int))
		return -EINVAL;
	if (val)
		nlk->flags |= flag;
	else
		nlk->flags &= ~flag;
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
	u32 flag;
	switch (optname) {
	case NETLINK_PKTINFO:
		flag = NETLINK_F_RECV_PKTINFO;
		break;
	case NETLINK_BROADCAST_ERROR:
		flag = NETLINK_F_BROADCAST_SEND_ERROR;
		break;
	case NETLINK_NO_ENOBUFS:
		flag = NETLINK_F_RECV_NO_ENOBUFS;
		break;
	case NETLINK_LIST_MEMBERSHIPS: {
		u32 word = u32(nlk->groups[0]);
		int n = len < int(sizeof word) ? len : int(sizeof word);
		if (copy_to_user(optval, &word, size_t(n)) || put_user(int(sizeof word), optlen))
			return -EFAULT;
		return 0;
	}
	case NETLINK_CAP_ACK:
		flag = NETLINK_F_CAP_ACK;
		break;
	case NETLINK_EXT_ACK:
		flag = NETLINK_F_EXT_ACK;
		break;
	case NETLINK_GET_STRICT_CHK:
		flag = NETLINK_F_STRICT_CHK;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (len < int(sizeof(int)))
		return -EINVAL;
	int val = (nlk->flags & flag) ? 1 : 0;
	if (put_user(int(sizeof(int)), optlen) || copy_to_user(optval, &val, sizeof val))
		return -EFAULT;
	return 0;
}

} // extern "C"

// Socket diagnostics of UNIX-domain sockets (the module unix_diag, loaded
// for the first AF_UNIX request): a dump of the namespace's sockets in
// the states asked for, or the one socket an inode (and cookie) names,
// each with what the request asks to be shown: the bound name, the
// socket file's identity, the peer, the connections waiting on a
// listener, the queues, the memory, the owner.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/kdev_t.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/sock_diag.h>
#include <ovrin/sock_helpers.h>
#include <uapi/ovrin/sock_diag.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/unix_diag.h>

#include "../unix_internal.h"

namespace {

int put_name(struct sock *sk, struct sk_buff *skb)
{
	const struct unix_address *addr = READ_ONCE(unix_sk(sk)->addr);
	if (!addr)
		return 0;
	return nla_put(skb, UNIX_DIAG_NAME, addr->len - int(sizeof(short)), addr->name->sun_path);
}

int put_vfs(struct sock *sk, struct sk_buff *skb)
{
	const struct dentry *dentry = unix_sk(sk)->path.dentry;
	if (!dentry)
		return 0;
	const struct inode *inode = d_inode(dentry);
	const struct unix_diag_vfs vfs = {
		.udiag_vfs_ino = u32(inode->i_ino),
		.udiag_vfs_dev = new_encode_dev(MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev)),
	};
	return nla_put(skb, UNIX_DIAG_VFS, sizeof vfs, &vfs);
}

int put_peer(struct sock *sk, struct sk_buff *skb)
{
	struct sock *peer = unix_peer_get(sk);
	if (!peer)
		return 0;
	const u32 ino = u32(sock_i_ino(peer));
	sock_put(peer);
	return nla_put_u32(skb, UNIX_DIAG_PEER, ino);
}

// A listener's connections not yet accepted: the inode of each one's
// connecting end.
int put_icons(struct sock *sk, struct sk_buff *skb)
{
	if (sk->sk_state != TCP_LISTEN)
		return 0;
	ovrin::spin_lock_irqsave_guard lock(sk->sk_receive_queue.lock);
	struct nlattr *attr = nla_reserve(skb, UNIX_DIAG_ICONS, int(sk->sk_receive_queue.qlen * sizeof(u32)));
	if (!attr)
		return -EMSGSIZE;
	auto *inodes = static_cast<u32 *>(nla_data(attr));
	int i = 0;
	struct sk_buff *req_skb;
	skb_queue_walk(&sk->sk_receive_queue, req_skb)
	{
		struct sock *req = req_skb->sk;
		unix_state_lock(req);
		struct sock *peer = unix_sk(req)->peer;
		inodes[i++] = peer ? u32(sock_i_ino(peer)) : 0;
		unix_state_unlock(req);
	}
	return 0;
}

int put_rqlen(struct sock *sk, struct sk_buff *skb)
{
	struct unix_diag_rqlen rql;
	if (sk->sk_state == TCP_LISTEN) {
		rql.udiag_rqueue = sk->sk_receive_queue.qlen;
		rql.udiag_wqueue = sk->sk_max_ack_backlog;
	} else {
		rql.udiag_rqueue = u32(unix_inq_len(sk));
		rql.udiag_wqueue = refcount_read(&sk->sk_wmem_alloc) - 1;
	}
	return nla_put(skb, UNIX_DIAG_RQLEN, sizeof rql, &rql);
}

int fill(struct sock *sk, struct sk_buff *skb, const struct unix_diag_req *req, struct user_namespace *ns, u32 portid,
	 u32 seq, u16 flags)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, SOCK_DIAG_BY_FAMILY, sizeof(struct unix_diag_msg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *rep = static_cast<struct unix_diag_msg *>(nlmsg_data(nlh));
	rep->udiag_family = AF_UNIX;
	rep->udiag_type = u8(sk->sk_type);
	rep->udiag_state = sk->sk_state;
	rep->pad = 0;
	rep->udiag_ino = u32(sock_i_ino(sk));
	sock_diag_save_cookie(sk, rep->udiag_cookie);
	const u32 show = req->udiag_show;
	if (((show & UDIAG_SHOW_NAME) && put_name(sk, skb)) || ((show & UDIAG_SHOW_VFS) && put_vfs(sk, skb)) ||
	    ((show & UDIAG_SHOW_PEER) && put_peer(sk, skb)) || ((show & UDIAG_SHOW_ICONS) && put_icons(sk, skb)) ||
	    ((show & UDIAG_SHOW_RQLEN) && put_rqlen(sk, skb)) ||
	    ((show & UDIAG_SHOW_MEMINFO) && sock_diag_put_meminfo(sk, skb, UNIX_DIAG_MEMINFO)) ||
	    nla_put_u8(skb, UNIX_DIAG_SHUTDOWN, sk->sk_shutdown) ||
	    ((show & UDIAG_SHOW_UID) && nla_put_u32(skb, UNIX_DIAG_UID, from_kuid_munged(ns, sock_i_uid(sk))))) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

// The dump's place (the callback's arguments): the chain, the sockets
// of it done.
enum { ARG_CHAIN, ARG_DONE };

int dump(struct sk_buff *skb, struct netlink_callback *cb)
{
	const auto *req = static_cast<const struct unix_diag_req *>(nlmsg_data(cb->nlh));
	const struct net *net = sock_net(skb->sk);
	struct user_namespace *ns = sock_diag_user_ns(cb->skb);
	bool full = false;
	{
		ovrin::spin_lock_guard lock(unix_table_lock);
		for (; cb->args[ARG_CHAIN] < UNIX_TABLE_SIZE && !full; cb->args[ARG_CHAIN]++, cb->args[ARG_DONE] = 0) {
			long at = 0;
			struct sock *sk;
			hlist_for_each_entry(sk, &unix_socket_table[cb->args[ARG_CHAIN]], sk_node) {
				if (!net_eq(sock_net(sk), net) || !(req->udiag_states & (1u << sk->sk_state)))
					continue;
				if (at++ < cb->args[ARG_DONE])
					continue;
				if (fill(sk, skb, req, ns, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
					 NLM_F_MULTI)) {
					cb->args[ARG_DONE] = at - 1;
					full = true;
					break;
				}
			}
			if (full)
				break;
		}
	}
	// A socket whose record fits no message ends the dump.
	return full && !skb->len ? -EMSGSIZE : int(skb->len);
}

struct sock *find_by_ino(const struct net *net, u32 ino)
{
	ovrin::spin_lock_guard lock(unix_table_lock);
	for (struct hlist_head &head : unix_socket_table) {
		struct sock *sk;
		hlist_for_each_entry(sk, &head, sk_node) {
			if (net_eq(sock_net(sk), net) && sock_i_ino(sk) == ino) {
				sock_hold(sk);
				return sk;
			}
		}
	}
	return nullptr;
}

int get_exact(struct sk_buff *in_skb, const struct nlmsghdr *nlh, const struct unix_diag_req *req)
{
	struct net *net = sock_net(in_skb->sk);
	if (!req->udiag_ino)
		return -EINVAL;
	struct sock *sk = find_by_ino(net, req->udiag_ino);
	if (!sk)
		return -ENOENT;
	int err = sock_diag_check_cookie(sk, req->udiag_cookie);
	if (!err) {
		struct sk_buff *rep = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
		err = rep ? fill(sk, rep, req, sock_diag_user_ns(in_skb), NETLINK_CB(in_skb).portid, nlh->nlmsg_seq, 0)
			  : -ENOMEM;
		if (!err) {
			err = netlink_unicast(net->diag_nlsk, rep, NETLINK_CB(in_skb).portid, MSG_DONTWAIT);
			err = err > 0 ? 0 : err;
		} else if (rep) {
			kfree_skb(rep);
		}
	}
	sock_put(sk);
	return err;
}

int handler_dump(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	if (nlmsg_len(nlh) < int(sizeof(struct unix_diag_req)))
		return -EINVAL;
	const auto *req = static_cast<const struct unix_diag_req *>(nlmsg_data(nlh));
	if (nlh->nlmsg_flags & NLM_F_DUMP) {
		struct netlink_dump_control c = {
			.dump = dump,
			.module = THIS_MODULE,
		};
		return netlink_dump_start(sock_net(skb->sk)->diag_nlsk, skb, nlh, &c);
	}
	return get_exact(skb, nlh, req);
}

constexpr struct sock_diag_handler unix_diag_handler = {
	.family = AF_UNIX,
	.dump = handler_dump,
};

__init int unix_diag_init(void)
{
	return sock_diag_register(&unix_diag_handler);
}

void unix_diag_exit(void)
{
	sock_diag_unregister(&unix_diag_handler);
}

} // namespace

module_init(unix_diag_init);
module_exit(unix_diag_exit);
MODULE_LICENSE("GPL");
MODULE_ALIAS("net-pf-16-proto-4-type-1");

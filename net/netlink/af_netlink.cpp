// The netlink family (16): user and kernel sockets of up to 32
// protocols, addressed by port id within a namespace, with multicast
// groups.  A message to a kernel socket runs its input at once in the
// sender's context; one to a user socket is queued on its receive queue,
// the sender waiting (up to its send time-out) while the queue is full.
// Dumps answer a request over as many reads as they need.
#include "af_netlink.h"

#include <ovrin/bitops.h>
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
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
constinit struct netlink_table nl_table[MAX_LINKS] = {};
DEFINE_SPINLOCK(nl_table_lock);
}

namespace {

constinit bool nl_ready = false;

inline bool is_kernel(const struct sock *sk)
{
	return nlk_sk(sk)->flags & NETLINK_F_KERNEL_SOCKET;
}

inline u32 group_mask(u32 group)
{
	return group ? 1u << (group - 1) : 0;
}

inline bool in_group(const struct netlink_sock *nlk, u32 group)
{
	return group && group <= NLGRPBITS && test_bit(group - 1, nlk->groups);
}

// Under nl_table_lock.
struct sock *lookup_locked(struct net *net, int protocol, u32 portid)
{
	struct netlink_sock *nlk;
	list_for_each_entry(nlk, &nl_table[protocol].socks, node) {
		if (nlk->bound && nlk->portid == portid && net_eq(sock_net(&nlk->sk), net))
			return &nlk->sk;
	}
	return nullptr;
}

struct sock *lookup(struct net *net, int protocol, u32 portid)
{
	ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
	struct sock *sk = lookup_locked(net, protocol, portid);
	if (sk)
		sock_hold(sk);
	return sk;
}

int insert(struct sock *sk, u32 portid)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
	if (nlk->bound)
		return nlk->portid == portid ? 0 : -EBUSY;
	if (lookup_locked(sock_net(sk), sk->sk_protocol, portid))
		return -EADDRINUSE;
	nlk->portid = portid;
	nlk->bound = true;
	return 0;
}

// A free port: the process's id first, then counting down from -4096.
int autobind(struct socket *sock)
{
	struct sock *sk = sock->sk;
	static constinit s32 rover = -4096;
	u32 portid = u32(task_tgid_vnr(current));
	for (int tries = 0; tries < 1 << 16; tries++) {
		int err = insert(sk, portid);
		if (err != -EADDRINUSE)
			return err;
		portid = u32(rover--);
		if (rover > -4096)
			rover = -4096;
	}
	return -EADDRINUSE;
}

// The receiver could not take a message: it learns with ENOBUFS (unless
// it asked not to) and stays congested until it emptied its queue.
void overrun(struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	if (!(nlk->flags & NETLINK_F_RECV_NO_ENOBUFS)) {
		if (!test_and_set_bit(NETLINK_S_CONGESTED, &nlk->state)) {
			sk->sk_err = ENOBUFS;
			sk->sk_error_report(sk);
		}
	}
	atomic_inc(&sk->sk_drops);
}

bool is_full(struct sock *sk)
{
	return atomic_read(&sk->sk_rmem_alloc) > sk->sk_rcvbuf || test_bit(NETLINK_S_CONGESTED, &nlk_sk(sk)->state);
}

void rcv_wake(struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	if (skb_queue_empty(&sk->sk_receive_queue))
		clear_bit(NETLINK_S_CONGESTED, &nlk->state);
	if (!test_bit(NETLINK_S_CONGESTED, &nlk->state))
		wake_up_interruptible(&nlk->wait);
}

int unicast_kernel(struct sock *sk, struct sk_buff *skb, struct sock *ssk)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	int ret = -ECONNREFUSED;
	if (nlk->netlink_rcv) {
		ret = int(skb->len);
		skb_set_owner_r(skb, sk);
		NETLINK_CB(skb).sk = ssk;
		nlk->netlink_rcv(skb);
		consume_skb(skb);
	} else {
		kfree_skb(skb);
	}
	sock_put(sk);
	return ret;
}

void queue_to(struct sock *sk, struct sk_buff *skb)
{
	skb_queue_tail(&sk->sk_receive_queue, skb);
	sk->sk_data_ready(sk);
}

// One step of the dump running on sk: 0, or the error that ended it.
int dump_step(struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	struct netlink_callback *cb = &nlk->cb;
	mutex_lock(nlk->cb_mutex);
	if (!nlk->cb_running) {
		mutex_unlock(nlk->cb_mutex);
		return -EINVAL;
	}
	int err = -ENOBUFS;
	struct sk_buff *skb = nullptr;
	if (atomic_read(&sk->sk_rmem_alloc) < sk->sk_rcvbuf) {
		unsigned int size = cb->min_dump_alloc > NLMSG_GOODSIZE ? cb->min_dump_alloc : NLMSG_GOODSIZE;
		skb = alloc_skb(size, GFP_KERNEL);
	}
	if (!skb) {
		mutex_unlock(nlk->cb_mutex);
		return err;
	}
	// A step fills what it asked for, not what the allocator rounded up to.
	{
		unsigned int size = cb->min_dump_alloc > NLMSG_GOODSIZE ? cb->min_dump_alloc : NLMSG_GOODSIZE;
		if (unsigned(skb_tailroom(skb)) > size)
			skb_reserve(skb, int(unsigned(skb_tailroom(skb)) - size));
	}
	skb_set_owner_r(skb, sk);
	if (nlk->dump_done_errno > 0)
		nlk->dump_done_errno = cb->dump(skb, cb);
	if (nlk->dump_done_errno > 0 || skb_tailroom(skb) < nlmsg_total_size(sizeof(int))) {
		mutex_unlock(nlk->cb_mutex);
		queue_to(sk, skb);
		return 0;
	}
	struct nlmsghdr *nlh = nlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, NLMSG_DONE, sizeof(int),
					 NLM_F_MULTI | cb->answer_flags);
	nl_dump_check_consistent(cb, nlh);
	memcpy(nlmsg_data(nlh), &nlk->dump_done_errno, sizeof(int));
	queue_to(sk, skb);
	if (cb->done)
		cb->done(cb);
	nlk->cb_running = false;
	struct module *module = cb->module;
	struct sk_buff *req = cb->skb;
	mutex_unlock(nlk->cb_mutex);
	module_put(module);
	consume_skb(req);
	return 0;
}

void leave_groups(struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	const struct netlink_table *tbl = &nl_table[sk->sk_protocol];
	for (u32 g = 0; g < NLGRPBITS; g++) {
		if (test_bit(g, nlk->groups)) {
			clear_bit(g, nlk->groups);
			if (tbl->unbind && !is_kernel(sk))
				tbl->unbind(sock_net(sk), int(g + 1));
		}
	}
}

void sock_destruct(struct sock *sk)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	if (nlk->cb_running) {
		if (nlk->cb.done)
			nlk->cb.done(&nlk->cb);
		module_put(nlk->cb.module);
		kfree_skb(nlk->cb.skb);
	}
	skb_queue_purge(&sk->sk_receive_queue);
}

int nl_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	struct netlink_sock *nlk = nlk_sk(sk);
	{
		ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
		list_del_init(&nlk->node);
		nlk->bound = false;
		if (is_kernel(sk)) {
			struct netlink_table *tbl = &nl_table[sk->sk_protocol];
			if (--tbl->registered == 0) {
				tbl->groups = 0;
				tbl->flags = 0;
				tbl->bind = nullptr;
				tbl->unbind = nullptr;
				tbl->cb_mutex = nullptr;
			}
		}
	}
	leave_groups(sk);
	sock_orphan(sk);
	sock->sk = nullptr;
	wake_up_interruptible_all(&nlk->wait);
	skb_queue_purge(&sk->sk_receive_queue);
	sock_put(sk);
	return 0;
}

// Joins the groups of mask (bit n: group n + 1), calling the protocol's
// bind for each new one; a refusal undoes the ones joined.
int join_groups(struct sock *sk, unsigned long mask)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	const struct netlink_table *tbl = &nl_table[sk->sk_protocol];
	unsigned long done = 0;
	for (u32 g = 0; g < BITS_PER_LONG; g++) {
		if (!(mask & (1ul << g)) || test_bit(g, nlk->groups))
			continue;
		if (tbl->bind) {
			int err = tbl->bind(sock_net(sk), int(g + 1));
			if (err) {
				for (u32 u = 0; u < g; u++)
					if ((done & (1ul << u)) && tbl->unbind)
						tbl->unbind(sock_net(sk), int(u + 1));
				return err;
			}
		}
		done |= 1ul << g;
	}
	ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
	nlk->groups[0] |= done;
	return 0;
}

int nl_bind(struct socket *sock, struct sockaddr *addr, int addr_len)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	if (addr_len < int(sizeof(struct sockaddr_nl)))
		return -EINVAL;
	auto *nladdr = reinterpret_cast<struct sockaddr_nl *>(addr);
	if (nladdr->nl_family != AF_NETLINK)
		return -EINVAL;
	unsigned long groups = nladdr->nl_groups;
	if (groups && !allowed(sock, NL_CFG_F_NONROOT_RECV))
		return -EPERM;
	if (nlk->bound && nladdr->nl_pid != nlk->portid)
		return -EINVAL;
	unsigned int ngroups = nl_table[sk->sk_protocol].groups;
	if (ngroups < 32)
		groups &= (1ul << ngroups) - 1;
	unsigned long before = nlk->groups[0];
	int err = join_groups(sk, groups);
	if (err)
		return err;
	if (!nlk->bound) {
		err = nladdr->nl_pid ? insert(sk, nladdr->nl_pid) : autobind(sock);
		if (err) {
			// Leave what this call joined.
			const struct netlink_table *tbl = &nl_table[sk->sk_protocol];
			unsigned long added = nlk->groups[0] & ~before;
			for (u32 g = 0; g < BITS_PER_LONG; g++)
				if ((added & (1ul << g)) && tbl->unbind)
					tbl->unbind(sock_net(sk), int(g + 1));
			ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
			nlk->groups[0] = before;
			return err;
		}
	}
	// The address names the whole set of the first groups.
	const struct netlink_table *tbl = &nl_table[sk->sk_protocol];
	unsigned long dropped = before & ~groups;
	for (u32 g = 0; g < BITS_PER_LONG; g++)
		if ((dropped & (1ul << g)) && tbl->unbind)
			tbl->unbind(sock_net(sk), int(g + 1));
	ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
	nlk->groups[0] = groups;
	return 0;
}

int nl_connect(struct socket *sock, struct sockaddr *addr, int alen, int)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	if (alen < int(sizeof(addr->sa_family)))
		return -EINVAL;
	if (addr->sa_family == AF_UNSPEC) {
		sk->sk_state = NETLINK_UNCONNECTED;
		nlk->dst_portid = 0;
		nlk->dst_group = 0;
		return 0;
	}
	if (alen < int(sizeof(struct sockaddr_nl)) || addr->sa_family != AF_NETLINK)
		return -EINVAL;
	auto *nladdr = reinterpret_cast<struct sockaddr_nl *>(addr);
	if ((nladdr->nl_groups || nladdr->nl_pid) && !allowed(sock, NL_CFG_F_NONROOT_SEND))
		return -EPERM;
	int err = nlk->bound ? 0 : autobind(sock);
	if (err)
		return err;
	sk->sk_state = NETLINK_CONNECTED;
	nlk->dst_portid = nladdr->nl_pid;
	nlk->dst_group = nladdr->nl_groups ? u32(__builtin_ffs(int(nladdr->nl_groups))) : 0;
	return 0;
}

int nl_getname(struct socket *sock, struct sockaddr *addr, int peer)
{
	struct netlink_sock *nlk = nlk_sk(sock->sk);
	auto *nladdr = reinterpret_cast<struct sockaddr_nl *>(addr);
	memset(nladdr, 0, sizeof *nladdr);
	nladdr->nl_family = AF_NETLINK;
	if (peer) {
		nladdr->nl_pid = nlk->dst_portid;
		nladdr->nl_groups = group_mask(nlk->dst_group);
	} else {
		nladdr->nl_pid = nlk->portid;
		nladdr->nl_groups = u32(nlk->groups[0]);
	}
	return sizeof *nladdr;
}

int nl_sendmsg(struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	u32 dst_portid, dst_group, skb_flags = 0;
	if (msg->msg_namelen) {
		auto *addr = static_cast<struct sockaddr_nl *>(msg->msg_name);
		if (msg->msg_namelen < int(sizeof(struct sockaddr_nl)) || addr->nl_family != AF_NETLINK)
			return -EINVAL;
		dst_portid = addr->nl_pid;
		dst_group = addr->nl_groups ? u32(__builtin_ffs(int(addr->nl_groups))) : 0;
		if ((dst_group || dst_portid) && !allowed(sock, NL_CFG_F_NONROOT_SEND))
			return -EPERM;
		skb_flags |= NETLINK_SKB_DST;
	} else {
		dst_portid = nlk->dst_portid;
		dst_group = nlk->dst_group;
	}
	if (!nlk->bound) {
		int err = autobind(sock);
		if (err)
			return err;
	}
	if (len > size_t(sk->sk_sndbuf) - 32)
		return -EMSGSIZE;
	struct sk_buff *skb = alloc_skb(unsigned(len), GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	NETLINK_CB(skb) = {};
	NETLINK_CB(skb).portid = nlk->portid;
	NETLINK_CB(skb).dst_group = dst_group;
	NETLINK_CB(skb).creds.pid = u32(task_tgid_vnr(current));
	NETLINK_CB(skb).creds.uid = current_cred()->euid;
	NETLINK_CB(skb).creds.gid = current_cred()->egid;
	NETLINK_CB(skb).flags = skb_flags;
	NETLINK_CB(skb).sk = sk;
	skb_put(skb, unsigned(len));
	if (skb_copy_datagram_from_iter(skb, 0, &msg->msg_iter, int(len))) {
		kfree_skb(skb);
		return -EFAULT;
	}
	if (int err = security_netlink_send(sk, skb)) {
		kfree_skb(skb);
		return err;
	}
	if (dst_group) {
		refcount_inc(&skb->users);
		netlink_broadcast(sk, skb, dst_portid, dst_group, GFP_KERNEL);
	}
	return netlink_unicast(sk, skb, dst_portid, msg->msg_flags & MSG_DONTWAIT);
}

int nl_recvmsg(struct socket *sock, struct msghdr *msg, size_t len, int flags)
{
	struct sock *sk = sock->sk;
	struct netlink_sock *nlk = nlk_sk(sk);
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	int err;
	struct sk_buff *skb = skb_recv_datagram(sk, unsigned(flags), flags & MSG_DONTWAIT, &err);
	if (!skb) {
		rcv_wake(sk);
		return err;
	}
	int copied = int(skb->len);
	if (len < size_t(copied)) {
		msg->msg_flags |= MSG_TRUNC;
		copied = int(len);
	}
	err = skb_copy_datagram_msg(skb, 0, msg, copied);
	if (msg->msg_name) {
		auto *addr = static_cast<struct sockaddr_nl *>(msg->msg_name);
		memset(addr, 0, sizeof *addr);
		addr->nl_family = AF_NETLINK;
		addr->nl_pid = NETLINK_CB(skb).portid;
		addr->nl_groups = group_mask(NETLINK_CB(skb).dst_group);
		msg->msg_namelen = sizeof *addr;
	}
	if (nlk->flags & NETLINK_F_RECV_PKTINFO) {
		struct nl_pktinfo info = {NETLINK_CB(skb).dst_group};
		put_cmsg(msg, SOL_NETLINK, NETLINK_PKTINFO, sizeof info, &info);
	}
	if (flags & MSG_TRUNC)
		copied = int(skb->len);
	skb_free_datagram(sk, skb);
	if (nlk->cb_running && atomic_read(&sk->sk_rmem_alloc) <= sk->sk_rcvbuf / 2) {
		int ret = dump_step(sk);
		if (ret) {
			sk->sk_err = -ret;
			sk->sk_error_report(sk);
		}
	}
	rcv_wake(sk);
	return err ? err : copied;
}

void data_ready_kernel(struct sock *)
{
}

const struct proto_ops netlink_ops = {
	.family = PF_NETLINK,
	.release = nl_release,
	.bind = nl_bind,
	.connect = nl_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = nl_getname,
	.poll = datagram_poll,
	.ioctl = sock_no_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = nl_setsockopt,
	.getsockopt = nl_getsockopt,
	.sendmsg = nl_sendmsg,
	.recvmsg = nl_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

constinit struct proto netlink_proto = {
	.obj_size = sizeof(struct netlink_sock),
	.name = "NETLINK",
};

int create_sock(struct net *net, struct socket *sock, struct mutex *cb_mutex, int protocol, int kern)
{
	sock->ops = &netlink_ops;
	struct sock *sk = sk_alloc(net, PF_NETLINK, GFP_KERNEL, &netlink_proto, kern);
	if (!sk)
		return -ENOMEM;
	sock_init_data(sock, sk);
	struct netlink_sock *nlk = nlk_sk(sk);
	if (cb_mutex) {
		nlk->cb_mutex = cb_mutex;
	} else {
		mutex_init(&nlk->cb_def_mutex);
		nlk->cb_mutex = &nlk->cb_def_mutex;
	}
	init_waitqueue_head(&nlk->wait);
	INIT_LIST_HEAD(&nlk->node);
	sk->sk_destruct = sock_destruct;
	sk->sk_protocol = u16(protocol);
	return 0;
}

void link_sock(struct sock *sk)
{
	ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
	list_add_tail(&nlk_sk(sk)->node, &nl_table[sk->sk_protocol].socks);
}

int nl_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	sock->state = SS_UNCONNECTED;
	if (sock->type != SOCK_RAW && sock->type != SOCK_DGRAM)
		return -ESOCKTNOSUPPORT;
	if (protocol < 0 || protocol >= MAX_LINKS)
		return -EPROTONOSUPPORT;
	if (!nl_table[protocol].registered)
		request_module("net-pf-%d-proto-%d", PF_NETLINK, protocol);
	struct mutex *cb_mutex;
	{
		ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
		if (!nl_table[protocol].registered)
			return -EPROTONOSUPPORT;
		cb_mutex = nl_table[protocol].cb_mutex;
	}
	int err = create_sock(net, sock, cb_mutex, protocol, kern);
	if (err)
		return err;
	link_sock(sock->sk);
	return 0;
}

const struct net_proto_family netlink_family_ops = {
	.family = PF_NETLINK,
	.create = nl_create,
};

} // namespace

extern "C" {

struct sk_buff *nlmsg_new(unsigned int payload, gfp_t gfp)
{
	return alloc_skb(unsigned(nlmsg_total_size(int(payload))), gfp);
}
EXPORT_SYMBOL(nlmsg_new);

void nlmsg_free(struct sk_buff *skb)
{
	kfree_skb(skb);
}

struct nlmsghdr *__nlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, int type, int len, int flags)
{
	int size = nlmsg_msg_size(len);
	auto *nlh = static_cast<struct nlmsghdr *>(skb_put(skb, unsigned(NLMSG_ALIGN(size))));
	nlh->nlmsg_type = u16(type);
	nlh->nlmsg_len = u32(size);
	nlh->nlmsg_flags = u16(flags);
	nlh->nlmsg_pid = portid;
	nlh->nlmsg_seq = seq;
	if (NLMSG_ALIGN(size) - size)
		memset(reinterpret_cast<char *>(nlmsg_data(nlh)) + len, 0, NLMSG_ALIGN(size) - size);
	return nlh;
}
EXPORT_SYMBOL(__nlmsg_put);

struct sock *__netlink_kernel_create(struct net *net, int unit, struct module *module, struct netlink_kernel_cfg *cfg)
{
	if (unit < 0 || unit >= MAX_LINKS)
		return nullptr;
	if (netlink_proto_init())
		return nullptr;
	struct socket *sock;
	if (sock_create_lite(PF_NETLINK, SOCK_DGRAM, unit, &sock))
		return nullptr;
	if (create_sock(net, sock, cfg ? cfg->cb_mutex : nullptr, unit, 1) < 0) {
		sock_release(sock);
		return nullptr;
	}
	struct sock *sk = sock->sk;
	sk->sk_data_ready = data_ready_kernel;
	struct netlink_sock *nlk = nlk_sk(sk);
	nlk->flags |= NETLINK_F_KERNEL_SOCKET;
	nlk->module = module;
	if (cfg)
		nlk->netlink_rcv = cfg->input;
	{
		ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
		struct netlink_table *tbl = &nl_table[unit];
		if (lookup_locked(net, unit, 0)) {
			// One kernel socket per protocol and namespace.
			sk = nullptr;
		} else {
			nlk->portid = 0;
			nlk->bound = true;
			list_add_tail(&nlk->node, &tbl->socks);
			if (!tbl->registered++) {
				unsigned int groups = cfg ? cfg->groups : 0;
				tbl->groups = groups < 32 ? 32 : groups;
				if (tbl->groups > NLGRPBITS)
					tbl->groups = NLGRPBITS;
				if (cfg) {
					tbl->bind = cfg->bind;
					tbl->unbind = cfg->unbind;
					tbl->flags = cfg->flags;
					tbl->cb_mutex = cfg->cb_mutex;
				}
			}
		}
	}
	if (!sk) {
		sock_release(sock);
		return nullptr;
	}
	return sk;
}

void netlink_kernel_release(struct sock *sk)
{
	if (sk && sk->sk_socket)
		sock_release(sk->sk_socket);
}

int netlink_attachskb(struct sock *sk, struct sk_buff *skb, long *timeo, struct sock *ssk)
{
	struct netlink_sock *nlk = nlk_sk(sk);
	if (is_full(sk)) {
		if (!*timeo) {
			if (!ssk || is_kernel(ssk))
				overrun(sk);
			sock_put(sk);
			kfree_skb(skb);
			return -EAGAIN;
		}
		DEFINE_WAIT(wait);
		prepare_to_wait(&nlk->wait, &wait, TASK_INTERRUPTIBLE);
		if (is_full(sk) && !sock_flag(sk, SOCK_DEAD))
			*timeo = schedule_timeout(*timeo);
		finish_wait(&nlk->wait, &wait);
		sock_put(sk);
		if (signal_pending(current)) {
			kfree_skb(skb);
			return sock_intr_errno(*timeo);
		}
		return 1;
	}
	skb_set_owner_r(skb, sk);
	return 0;
}

void netlink_detachskb(struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	sock_put(sk);
}

int netlink_sendskb(struct sock *sk, struct sk_buff *skb)
{
	int len = int(skb->len);
	queue_to(sk, skb);
	sock_put(sk);
	return len;
}

struct sock *netlink_getsockbyfilp(struct file *filp)
{
	int err;
	struct socket *sock = sock_from_file(filp, &err);
	if (!sock)
		return static_cast<struct sock *>(ERR_PTR(-ENOTSOCK));
	struct sock *sk = sock->sk;
	if (!sk || sk->sk_family != AF_NETLINK)
		return static_cast<struct sock *>(ERR_PTR(-EINVAL));
	sock_hold(sk);
	return sk;
}

int netlink_unicast(struct sock *ssk, struct sk_buff *skb, u32 portid, int nonblock)
{
	long timeo = sock_sndtimeo(ssk, nonblock);
	for (;;) {
		struct sock *sk = lookup(sock_net(ssk), ssk->sk_protocol, portid);
		if (!sk) {
			kfree_skb(skb);
			return -ECONNREFUSED;
		}
		if (is_kernel(sk))
			return unicast_kernel(sk, skb, ssk);
		int err = netlink_attachskb(sk, skb, &timeo, ssk);
		if (err == 1)
			continue;
		if (err)
			return err;
		return netlink_sendskb(sk, skb);
	}
}
EXPORT_SYMBOL(netlink_unicast);

int netlink_broadcast(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group, gfp_t)
{
	bool delivered = false, failure = false;
	{
		ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
		struct netlink_sock *nlk;
		list_for_each_entry(nlk, &nl_table[ssk->sk_protocol].socks, node) {
			struct sock *sk = &nlk->sk;
			if (sk == ssk || (nlk->bound && nlk->portid == portid && portid) || !in_group(nlk, group))
				continue;
			if (!net_eq(sock_net(sk), sock_net(ssk)))
				continue;
			if (is_full(sk)) {
				overrun(sk);
				failure = true;
				continue;
			}
			struct sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
			if (!copy) {
				overrun(sk);
				failure = true;
				continue;
			}
			skb_set_owner_r(copy, sk);
			queue_to(sk, copy);
			delivered = true;
		}
	}
	consume_skb(skb);
	if (failure)
		return -ENOBUFS;
	return delivered ? 0 : -ESRCH;
}

__cold int netlink_set_err(struct sock *ssk, u32 portid, u32 group, int code)
{
	int n = 0;
	ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
	struct netlink_sock *nlk;
	list_for_each_entry(nlk, &nl_table[ssk->sk_protocol].socks, node) {
		struct sock *sk = &nlk->sk;
		if (sk == ssk || (portid && nlk->portid == portid) || !in_group(nlk, group) ||
		    !net_eq(sock_net(sk), sock_net(ssk)))
			continue;
		if (code == ENOBUFS && (nlk->flags & NETLINK_F_RECV_NO_ENOBUFS))
			continue;
		sk->sk_err = code;
		sk->sk_error_report(sk);
		n++;
	}
	return n;
}

int netlink_has_listeners(struct sock *sk, unsigned int group)
{
	ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
	struct netlink_sock *nlk;
	list_for_each_entry(nlk, &nl_table[sk->sk_protocol].socks, node) {
		if (in_group(nlk, group) && net_eq(sock_net(&nlk->sk), sock_net(sk)))
			return 1;
	}
	return 0;
}

void netlink_ack(struct sk_buff *in_skb, struct nlmsghdr *nlh, int err, const struct netlink_ext_ack *extack)
{
	struct sock *sender = NETLINK_CB(in_skb).sk;
	u32 nlk_flags = sender ? nlk_sk(sender)->flags : 0;
	size_t payload = sizeof(struct nlmsgerr);
	int flags = 0;
	if (err && !(nlk_flags & NETLINK_F_CAP_ACK))
		payload += size_t(nlmsg_len(nlh));
	else
		flags |= NLM_F_CAPPED;
	size_t tlvlen = 0;
	bool want_tlvs = (nlk_flags & NETLINK_F_EXT_ACK) && extack;
	if (want_tlvs) {
		if (extack->_msg)
			tlvlen += size_t(nla_total_size(int(strlen(extack->_msg)) + 1));
		if (err && extack->bad_attr)
			tlvlen += size_t(nla_total_size(sizeof(u32)));
	}
	if (tlvlen)
		flags |= NLM_F_ACK_TLVS;
	struct sk_buff *skb = nlmsg_new(unsigned(payload + tlvlen), GFP_KERNEL);
	if (!skb) {
		if (sender) {
			sender->sk_err = ENOBUFS;
			sender->sk_error_report(sender);
		}
		return;
	}
	struct nlmsghdr *rep =
		__nlmsg_put(skb, NETLINK_CB(in_skb).portid, nlh->nlmsg_seq, NLMSG_ERROR, int(payload), flags);
	auto *errmsg = static_cast<struct nlmsgerr *>(nlmsg_data(rep));
	errmsg->error = err;
	memcpy(&errmsg->msg, nlh, payload > sizeof *errmsg ? nlh->nlmsg_len : sizeof *nlh);
	if (want_tlvs) {
		if (extack->_msg)
			nla_put_string(skb, NLMSGERR_ATTR_MSG, extack->_msg);
		const auto *start = reinterpret_cast<const u8 *>(nlh);
		const auto *bad = reinterpret_cast<const u8 *>(extack->bad_attr);
		if (err && bad && bad >= start && bad < start + nlh->nlmsg_len)
			nla_put_u32(skb, NLMSGERR_ATTR_OFFS, u32(bad - start));
	}
	nlmsg_end(skb, rep);
	netlink_unicast(in_skb->sk, skb, NETLINK_CB(in_skb).portid, MSG_DONTWAIT);
}

int netlink_rcv_skb(struct sk_buff *skb,
		    int (*cb)(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack))
{
	while (skb->len >= unsigned(nlmsg_total_size(0))) {
		struct netlink_ext_ack extack = {};
		struct nlmsghdr *nlh = nlmsg_hdr(skb);
		int err = 0;
		if (nlh->nlmsg_len < unsigned(NLMSG_HDRLEN) || skb->len < nlh->nlmsg_len)
			return 0;
		// Control messages and answers are only acknowledged.
		if ((nlh->nlmsg_flags & NLM_F_REQUEST) && nlh->nlmsg_type >= NLMSG_MIN_TYPE) {
			err = cb(skb, nlh, &extack);
			if (err == -EINTR)
				goto skip;
		}
		if ((nlh->nlmsg_flags & NLM_F_ACK) || err)
			netlink_ack(skb, nlh, err, &extack);
skip:
		unsigned int msglen = NLMSG_ALIGN(nlh->nlmsg_len);
		if (msglen > skb->len)
			msglen = skb->len;
		skb_pull(skb, msglen);
	}
	return 0;
}

int __netlink_dump_start(struct sock *ssk, struct sk_buff *skb, const struct nlmsghdr *nlh,
			 struct netlink_dump_control *control)
{
	struct sock *sk = lookup(sock_net(ssk), ssk->sk_protocol, NETLINK_CB(skb).portid);
	if (!sk)
		return -ECONNREFUSED;
	struct netlink_sock *nlk = nlk_sk(sk);
	mutex_lock(nlk->cb_mutex);
	if (nlk->cb_running) {
		mutex_unlock(nlk->cb_mutex);
		sock_put(sk);
		return -EBUSY;
	}
	if (control->module && !try_module_get(control->module)) {
		mutex_unlock(nlk->cb_mutex);
		sock_put(sk);
		return -EPROTONOSUPPORT;
	}
	struct netlink_callback *cb = &nlk->cb;
	memset(cb, 0, sizeof *cb);
	cb->dump = control->dump;
	cb->done = control->done;
	cb->nlh = nlh;
	cb->data = control->data;
	cb->module = control->module;
	cb->min_dump_alloc = control->min_dump_alloc;
	cb->skb = skb;
	refcount_inc(&skb->users);
	struct sock *sender = NETLINK_CB(skb).sk;
	cb->strict_check = sender && (nlk_sk(sender)->flags & NETLINK_F_STRICT_CHK);
	if (control->start) {
		int ret = control->start(cb);
		if (ret) {
			mutex_unlock(nlk->cb_mutex);
			module_put(cb->module);
			kfree_skb(skb);
			sock_put(sk);
			return ret;
		}
	}
	nlk->cb_running = true;
	nlk->dump_done_errno = 0x7fffffff;
	mutex_unlock(nlk->cb_mutex);
	int ret = dump_step(sk);
	sock_put(sk);
	// The dump answers for itself: no acknowledgement.
	return ret ? ret : -EINTR;
}
EXPORT_SYMBOL(__netlink_dump_start);

bool netlink_ns_capable(const struct sk_buff *skb, struct user_namespace *user_ns, int cap)
{
	const struct netlink_skb_parms *nsp = &NETLINK_CB(const_cast<struct sk_buff *>(skb));
	bool opener = (nsp->flags & NETLINK_SKB_DST) || (nsp->sk && nsp->sk->sk_socket && nsp->sk->sk_socket->file &&
							 file_ns_capable(nsp->sk->sk_socket->file, user_ns, cap));
	return opener && ns_capable(user_ns, cap);
}

bool netlink_capable(const struct sk_buff *skb, int cap)
{
	return netlink_ns_capable(skb, &init_user_ns, cap);
}

bool netlink_net_capable(const struct sk_buff *skb, int cap)
{
	return netlink_ns_capable(skb, sock_net(skb->sk)->user_ns, cap);
}
EXPORT_SYMBOL(netlink_net_capable);

bool netlink_strict_get_check(struct sk_buff *skb)
{
	struct sock *sender = NETLINK_CB(skb).sk;
	return sender && (nlk_sk(sender)->flags & NETLINK_F_STRICT_CHK);
}

int netlink_proto_init(void)
{
	if (nl_ready)
		return 0;
	int err = sock_init();
	if (err)
		return err;
	for (auto &t : nl_table)
		INIT_LIST_HEAD(&t.socks);
	err = proto_register(&netlink_proto, 0);
	if (err)
		return err;
	err = sock_register(&netlink_family_ops);
	if (err) {
		proto_unregister(&netlink_proto);
		return err;
	}
	nl_ready = true;
	return bpf_iter_reg_target(&netlink_reg_info);
}

} // extern "C"

// Socket diagnostics' core (netlink protocol 4): a kernel socket in every
// network namespace takes the requests and hands each to the handler of
// the family it names, loading that handler's module on first use
// ("net-pf-16-proto-4-type-FAMILY"); the helpers the handlers share; and
// the notices of destroyed sockets for the listeners of the destroy
// groups.  The handlers themselves (inet, TCP, UDP, raw, UNIX) are
// modules: only this dispatch stays in the image.
#include <ovrin/sock_diag.h>

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/file.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/kmod.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/user_namespace.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/inet_diag.h>
#include <uapi/ovrin/sock_diag.h>
#include <uapi/ovrin/socket.h>

namespace {

// The handlers by family, and the old inet requests' answer: changed and
// used under the mutex, so that a module cannot go while it answers.
constinit const struct sock_diag_handler *handlers[AF_MAX];
constinit int (*inet_rcv_compat)(struct sk_buff *skb, struct nlmsghdr *nlh);
DEFINE_MUTEX(table_mutex);

int diag_cmd(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	if (nlmsg_len(nlh) < int(sizeof(struct sock_diag_req)))
		return -EINVAL;
	const auto *req = static_cast<const struct sock_diag_req *>(nlmsg_data(nlh));
	if (req->sdiag_family >= AF_MAX)
		return -EINVAL;
	const unsigned int family = req->sdiag_family;
	if (!READ_ONCE(handlers[family]))
		sock_load_diag_module(int(family), 0);
	ovrin::mutex_guard lock(table_mutex);
	const struct sock_diag_handler *h = handlers[family];
	if (!h)
		return -ENOENT;
	if (nlh->nlmsg_type == SOCK_DIAG_BY_FAMILY)
		return h->dump(skb, nlh);
	return h->destroy ? h->destroy(skb, nlh) : -EOPNOTSUPP;
}

int diag_rcv_msg(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *)
{
	switch (nlh->nlmsg_type) {
	case TCPDIAG_GETSOCK:
	case DCCPDIAG_GETSOCK: {
		if (!READ_ONCE(inet_rcv_compat))
			sock_load_diag_module(AF_INET, 0);
		ovrin::mutex_guard lock(table_mutex);
		return inet_rcv_compat ? inet_rcv_compat(skb, nlh) : -EOPNOTSUPP;
	}
	case SOCK_DIAG_BY_FAMILY:
	case SOCK_DESTROY:
		return diag_cmd(skb, nlh);
	default:
		return -EINVAL;
	}
}

void diag_rcv(struct sk_buff *skb)
{
	netlink_rcv_skb(skb, diag_rcv_msg);
}

// Joining a destroy group loads the handler that will describe the dying
// sockets.
int diag_bind(struct net *, int group)
{
	if (group >= SKNLGRP_INET_TCP_DESTROY && group <= SKNLGRP_INET6_UDP_DESTROY)
		WRITE_ONCE(sock_diag_destroy_listened, true);
	switch (group) {
	case SKNLGRP_INET_TCP_DESTROY:
	case SKNLGRP_INET_UDP_DESTROY:
		if (!READ_ONCE(handlers[AF_INET]))
			sock_load_diag_module(AF_INET, 0);
		break;
	case SKNLGRP_INET6_TCP_DESTROY:
	case SKNLGRP_INET6_UDP_DESTROY:
		if (!READ_ONCE(handlers[AF_INET6]))
			sock_load_diag_module(AF_INET6, 0);
		break;
	default:
		break;
	}
	return 0;
}

int diag_net_init(struct net *net)
{
	// No flags: the destroy groups tell every socket of the namespace
	// as it goes, so only its administrator may join them.
	struct netlink_kernel_cfg cfg = {
		.groups = SKNLGRP_MAX,
		.input = diag_rcv,
		.bind = diag_bind,
	};
	net->diag_nlsk = netlink_kernel_create(net, NETLINK_SOCK_DIAG, &cfg);
	return net->diag_nlsk ? 0 : -ENOMEM;
}

void diag_net_exit(struct net *net)
{
	netlink_kernel_release(net->diag_nlsk);
	net->diag_nlsk = nullptr;
}

constinit struct pernet_operations diag_net_ops = {
	.init = diag_net_init,
	.exit = diag_net_exit,
};

// The group that hears of a socket's end, or 0.
unsigned int destroy_group(const struct sock *sk)
{
	const bool v4 = sk->sk_family == AF_INET;
	if (!v4 && sk->sk_family != AF_INET6)
		return 0;
	switch (sk->sk_protocol) {
	case IPPROTO_TCP:
		return sk->sk_type == SOCK_STREAM ? (v4 ? SKNLGRP_INET_TCP_DESTROY : SKNLGRP_INET6_TCP_DESTROY) : 0;
	case IPPROTO_UDP:
		return v4 ? SKNLGRP_INET_UDP_DESTROY : SKNLGRP_INET6_UDP_DESTROY;
	default:
		return 0;
	}
}

// A dying socket waiting for its notice; the last put may come in a
// softirq, the record is made by the family's handler in process context.
struct destroy_work {
	struct work_struct work;
	struct sock *sk;
};

void broadcast_destroy_work(struct work_struct *work)
{
	auto *dw = container_of(work, struct destroy_work, work);
	struct sock *sk = dw->sk;
	struct sk_buff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (skb) {
		int err = -ENOENT;
		{
			ovrin::mutex_guard lock(table_mutex);
			const struct sock_diag_handler *h = handlers[sk->sk_family];
			if (h && h->get_info)
				err = h->get_info(skb, sk);
		}
		if (err)
			kfree_skb(skb);
		else
			nlmsg_multicast(sock_net(sk)->diag_nlsk, skb, 0, destroy_group(sk), GFP_KERNEL);
	}
	sk_destruct(sk);
	kfree(dw);
}

} // namespace

extern "C" {

constinit bool sock_diag_destroy_listened;

int sock_load_diag_module(int family, int protocol)
{
	if (!protocol)
		return request_module("net-pf-%d-proto-%d-type-%d", PF_NETLINK, NETLINK_SOCK_DIAG, family);
	// An inet protocol the system does not have has no handler to load.
	if (family == AF_INET && protocol != IPPROTO_RAW &&
	    (protocol >= MAX_INET_PROTOS || !READ_ONCE(inet_protos[protocol])))
		return -ENOENT;
	return request_module("net-pf-%d-proto-%d-type-%d-%d", PF_NETLINK, NETLINK_SOCK_DIAG, family, protocol);
}
EXPORT_SYMBOL_GPL(sock_load_diag_module);

int sock_diag_register(const struct sock_diag_handler *h)
{
	if (h->family >= AF_MAX)
		return -EINVAL;
	ovrin::mutex_guard lock(table_mutex);
	if (handlers[h->family])
		return -EBUSY;
	handlers[h->family] = h;
	return 0;
}
EXPORT_SYMBOL_GPL(sock_diag_register);

void sock_diag_unregister(const struct sock_diag_handler *h)
{
	if (h->family >= AF_MAX)
		return;
	ovrin::mutex_guard lock(table_mutex);
	if (handlers[h->family] == h)
		handlers[h->family] = nullptr;
}
EXPORT_SYMBOL_GPL(sock_diag_unregister);

void sock_diag_register_inet_compat(int (*fn)(struct sk_buff *skb, struct nlmsghdr *nlh))
{
	ovrin::mutex_guard lock(table_mutex);
	inet_rcv_compat = fn;
}
EXPORT_SYMBOL_GPL(sock_diag_register_inet_compat);

void sock_diag_unregister_inet_compat(int (*fn)(struct sk_buff *skb, struct nlmsghdr *nlh))
{
	ovrin::mutex_guard lock(table_mutex);
	if (inet_rcv_compat == fn)
		inet_rcv_compat = nullptr;
}
EXPORT_SYMBOL_GPL(sock_diag_unregister_inet_compat);

int sock_diag_check_cookie(struct sock *sk, const u32 *cookie)
{
	if (cookie[0] == INET_DIAG_NOCOOKIE && cookie[1] == INET_DIAG_NOCOOKIE)
		return 0;
	const u64 res = sock_gen_cookie(sk);
	return u32(res) == cookie[0] && u32(res >> 32) == cookie[1] ? 0 : -ESTALE;
}
EXPORT_SYMBOL_GPL(sock_diag_check_cookie);

void sock_diag_save_cookie(struct sock *sk, u32 *cookie)
{
	const u64 res = sock_gen_cookie(sk);
	cookie[0] = u32(res);
	cookie[1] = u32(res >> 32);
}
EXPORT_SYMBOL_GPL(sock_diag_save_cookie);

struct user_namespace *sock_diag_user_ns(const struct sk_buff *skb)
{
	const struct sock *sk = NETLINK_CB(const_cast<struct sk_buff *>(skb)).sk;
	if (sk && sk->sk_socket && sk->sk_socket->file)
		return sk->sk_socket->file->f_cred->user_ns;
	return &init_user_ns;
}
EXPORT_SYMBOL_GPL(sock_diag_user_ns);

int sock_diag_put_meminfo(struct sock *sk, struct sk_buff *skb, int attrtype)
{
	struct nlattr *attr = nla_reserve(skb, attrtype, SK_MEMINFO_VARS * sizeof(u32));
	if (!attr)
		return -EMSGSIZE;
	auto *mem = static_cast<u32 *>(nla_data(attr));
	mem[SK_MEMINFO_RMEM_ALLOC] = u32(atomic_read(&sk->sk_rmem_alloc));
	mem[SK_MEMINFO_RCVBUF] = u32(READ_ONCE(sk->sk_rcvbuf));
	// The socket's own write reference is not memory.
	mem[SK_MEMINFO_WMEM_ALLOC] = refcount_read(&sk->sk_wmem_alloc) - 1;
	mem[SK_MEMINFO_SNDBUF] = u32(READ_ONCE(sk->sk_sndbuf));
	mem[SK_MEMINFO_FWD_ALLOC] = u32(sk->sk_forward_alloc);
	mem[SK_MEMINFO_WMEM_QUEUED] = u32(READ_ONCE(sk->sk_wmem_queued));
	mem[SK_MEMINFO_OPTMEM] = u32(atomic_read(&sk->sk_omem_alloc));
	mem[SK_MEMINFO_BACKLOG] = u32(READ_ONCE(sk->sk_backlog.len));
	mem[SK_MEMINFO_DROPS] = u32(atomic_read(&sk->sk_drops));
	return 0;
}
EXPORT_SYMBOL_GPL(sock_diag_put_meminfo);

int sock_diag_destroy(struct sock *sk, int err)
{
	if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	if (!sk->sk_prot->diag_destroy)
		return -EOPNOTSUPP;
	return sk->sk_prot->diag_destroy(sk, err);
}
EXPORT_SYMBOL_GPL(sock_diag_destroy);

bool sock_diag_has_destroy_listeners(const struct sock *sk)
{
	struct sock *nlsk = sock_net(sk)->diag_nlsk;
	const unsigned int group = destroy_group(sk);
	return nlsk && group && netlink_has_listeners(nlsk, group);
}

void sock_diag_broadcast_destroy(struct sock *sk)
{
	auto *dw = static_cast<struct destroy_work *>(kmalloc(sizeof(struct destroy_work), GFP_ATOMIC));
	if (!dw) {
		sk_destruct(sk);
		return;
	}
	dw->sk = sk;
	INIT_WORK(&dw->work, broadcast_destroy_work);
	schedule_work(&dw->work);
}

int __init sock_diag_init(void)
{
	return register_pernet_subsys(&diag_net_ops);
}
subsys_initcall(sock_diag_init);

} // extern "C"

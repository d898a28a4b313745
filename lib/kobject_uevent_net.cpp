// The kobject-event sockets: one kernel socket of protocol 15 per network
// namespace, whose single group user space joins (udev and the like) to
// hear of devices.  An event goes to the sockets of every namespace the
// initial user namespace owns, as "action@devpath", a NUL, then the
// event's variables, from port 0 with the sender's credentials root's;
// that of an object tagged with a network namespace goes to that
// namespace's socket alone, from the root of its owner.
// What an administrator of a namespace writes to its socket goes out to
// that namespace's listeners with the next sequence number appended.
#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/kobject_ns.h>
#include <ovrin/cred.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>

struct uevent_sock {
	struct list_head list;
	struct sock *sk;
};

namespace {

// The sockets, under uevent_net_mutex.
constinit LIST_HEAD(uevent_sock_list);
constinit DEFINE_MUTEX(uevent_net_mutex);
constinit bool uevent_net_ready = false;

struct sk_buff *uevent_skb(struct kobj_uevent_env *env, const char *action_string, const char *devpath)
{
	size_t len = strlen(action_string) + strlen(devpath) + 2;
	struct sk_buff *skb = alloc_skb(unsigned(len + size_t(env->buflen)), GFP_KERNEL);
	if (!skb)
		return nullptr;
	auto *head = static_cast<char *>(skb_put(skb, unsigned(len)));
	scnprintf(head, len, "%s@%s", action_string, devpath);
	skb_put_data(skb, env->buf, unsigned(env->buflen));
	NETLINK_CB(skb) = {};
	NETLINK_CB(skb).dst_group = 1;
	NETLINK_CB(skb).creds.uid = GLOBAL_ROOT_UID;
	NETLINK_CB(skb).creds.gid = GLOBAL_ROOT_GID;
	return skb;
}

// One message a program wrote: its payload, "SEQNUM=n" after it.
int uevent_net_rcv_skb(struct sk_buff *skb, struct nlmsghdr *, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	if (!netlink_ns_capable(skb, net->user_ns, CAP_SYS_ADMIN)) {
		NL_SET_ERR_MSG(extack, "missing CAP_SYS_ADMIN capability");
		return -EPERM;
	}
	ovrin::mutex_guard lock(uevent_sock_mutex);
	char seq[32];
	unsigned int seqlen = unsigned(scnprintf(seq, sizeof seq, "SEQNUM=%llu", ++uevent_seqnum)) + 1;
	if (skb->len + seqlen > UEVENT_BUFFER_SIZE) {
		NL_SET_ERR_MSG(extack, "uevent message too big");
		return -EINVAL;
	}
	struct sk_buff *out = alloc_skb(skb->len + seqlen, GFP_KERNEL);
	if (!out)
		return -ENOMEM;
	skb_put_data(out, skb->data, skb->len);
	skb_put_data(out, seq, seqlen);
	skb_pull(out, NLMSG_HDRLEN);
	NETLINK_CB(out) = {};
	NETLINK_CB(out).dst_group = 1;
	int ret = netlink_broadcast(net->uevent_sock->sk, out, 0, 1, GFP_KERNEL);
	return ret == -ENOBUFS || ret == -ESRCH ? 0 : ret;
}

void uevent_net_rcv(struct sk_buff *skb)
{
	netlink_rcv_skb(skb, uevent_net_rcv_skb);
}

} // namespace

extern "C" int uevent_net_init(struct net *net)
{
	auto *us = static_cast<struct uevent_sock *>(kzalloc(sizeof(struct uevent_sock), GFP_KERNEL));
	if (!us)
		return -ENOMEM;
	struct netlink_kernel_cfg cfg = {};
	cfg.groups = 1;
	cfg.flags = NL_CFG_F_NONROOT_RECV;
	cfg.input = uevent_net_rcv;
	us->sk = netlink_kernel_create(net, NETLINK_KOBJECT_UEVENT, &cfg);
	if (!us->sk) {
		pr_err("kobject_uevent: unable to create netlink socket!\n");
		kfree(us);
		return -ENODEV;
	}
	net->uevent_sock = us;
	ovrin::mutex_guard lock(uevent_net_mutex);
	list_add_tail(&us->list, &uevent_sock_list);
	return 0;
}

extern "C" void uevent_net_exit(struct net *net)
{
	struct uevent_sock *us = net->uevent_sock;
	if (!us)
		return;
	{
		ovrin::mutex_guard lock(uevent_net_mutex);
		list_del(&us->list);
	}
	netlink_kernel_release(us->sk);
	net->uevent_sock = nullptr;
	kfree(us);
}

namespace {

constinit struct pernet_operations uevent_net_ops = {
	.init = uevent_net_init,
	.exit = uevent_net_exit,
};

} // namespace

extern "C" {

int kobject_uevent_net_broadcast(struct kobject *kobj, struct kobj_uevent_env *env, const char *action_string,
				 const char *devpath)
{
	struct sk_buff *skb = nullptr;
	int retval = 0;
	// An object of one network namespace (a network device) is heard of
	// there only, from the root of the namespace's owner.
	const struct kobj_ns_type_operations *ops = kobj_ns_ops(kobj);
	const void *tag = ops && ops->type == KOBJ_NS_TYPE_NET ? kobject_namespace(kobj) : nullptr;
	ovrin::mutex_guard lock(uevent_net_mutex);
	struct uevent_sock *us;
	list_for_each_entry(us, &uevent_sock_list, list) {
		struct sock *sk = us->sk;
		if (tag ? sock_net(sk) != tag : sock_net(sk)->user_ns != &init_user_ns)
			continue;
		if (!netlink_has_listeners(sk, 1))
			continue;
		if (!skb) {
			skb = uevent_skb(env, action_string, devpath);
			if (!skb)
				return -ENOMEM;
		}
		if (tag) {
			struct user_namespace *owner = sock_net(sk)->user_ns;
			kuid_t uid = make_kuid(owner, 0);
			kgid_t gid = make_kgid(owner, 0);
			NETLINK_CB(skb).creds.uid = uid_valid(uid) ? uid : GLOBAL_ROOT_UID;
			NETLINK_CB(skb).creds.gid = gid_valid(gid) ? gid : GLOBAL_ROOT_GID;
		}
		refcount_inc(&skb->users);
		retval = netlink_broadcast(sk, skb, 0, 1, GFP_KERNEL);
		// Nobody there, or a listener that lost it: not the sender's
		// failure.
		if (retval == -ENOBUFS || retval == -ESRCH)
			retval = 0;
	}
	consume_skb(skb);
	return retval;
}

int kobject_uevent_net_init(void)
{
	if (uevent_net_ready)
		return 0;
	int err = netlink_proto_init();
	if (!err)
		err = register_pernet_subsys(&uevent_net_ops);
	if (!err)
		uevent_net_ready = true;
	return err;
}

} // extern "C"

namespace {

int __init uevent_net_initcall(void)
{
	return kobject_uevent_net_init();
}
postcore_initcall(uevent_net_initcall);

} // namespace

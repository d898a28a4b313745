// Netlink benchmarks: a 100-byte message unicast from the kernel to a user
// socket and read back with recvfrom, and a generic-netlink request and
// its reply through a user socket (send, the family's handler, receive).
#include "bench.h"

#include <ovrin/genetlink.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/sched.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>

namespace {

struct as_user {
	unsigned int saved = current->flags;
	as_user() { current->flags &= ~PF_KTHREAD; }
	~as_user()
	{
		task_work_run();
		current->flags = saved;
	}
};

long bound_socket(int protocol, u32 *portid)
{
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, protocol);
	BUG_ON(fd < 0);
	struct sockaddr_nl a = {AF_NETLINK, 0, 0, 0};
	BUG_ON(sys_bind(int(fd), ovtest_user(&a).cast<struct sockaddr>(), sizeof a));
	int len = sizeof a;
	BUG_ON(sys_getsockname(int(fd), ovtest_user(&a).cast<struct sockaddr>(), ovtest_user(&len)));
	*portid = a.nl_pid;
	return fd;
}

struct sk_buff *message_100()
{
	struct sk_buff *skb = nlmsg_new(100, GFP_KERNEL);
	struct nlmsghdr *nlh = nlmsg_put(skb, 0, 0, NLMSG_MIN_TYPE, 100, 0);
	memset(nlmsg_data(nlh), 0, 100);
	nlmsg_end(skb, nlh);
	return skb;
}

extern struct genl_family bench_family;

int bench_echo(struct sk_buff *, struct genl_info *info)
{
	struct sk_buff *msg = genlmsg_new(8, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *hdr = genlmsg_put(msg, info->snd_portid, info->snd_seq, &bench_family, 0, 1);
	nla_put_u32(msg, 1, info->attrs[1] ? nla_get_u32(info->attrs[1]) : 0);
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
}

constexpr struct nla_policy bench_policy_entry(u8 type)
{
	struct nla_policy p = {};
	p.type = type;
	return p;
}

constexpr struct nla_policy bench_policy[2] = {bench_policy_entry(NLA_UNSPEC), bench_policy_entry(NLA_U32)};

constexpr struct genl_ops bench_ops[] = {{.doit = bench_echo, .cmd = 1}};

constinit struct genl_family bench_family = {
	.name = "ovbench",
	.version = 1,
	.maxattr = 1,
	.policy = bench_policy,
	.ops = bench_ops,
	.n_ops = 1,
};

} // namespace

OVTEST(bench, netlink_unicast_recv_100)
{
	as_user u;
	u32 portid;
	long fd = bound_socket(NETLINK_ROUTE, &portid);
	static u8 buf[256];
	netlink_unicast(init_net.rtnl, message_100(), portid, MSG_DONTWAIT);
	sys_recvfrom(int(fd), ovtest_user(buf).cast<void>(), sizeof buf, MSG_DONTWAIT, user_ptr<struct sockaddr>(0),
		     user_ptr<int>(0));
	constexpr unsigned rounds = 500;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		int sent = netlink_unicast(init_net.rtnl, message_100(), portid, MSG_DONTWAIT);
		long got = sys_recvfrom(int(fd), ovtest_user(buf).cast<void>(), sizeof buf, MSG_DONTWAIT,
					user_ptr<struct sockaddr>(0), user_ptr<int>(0));
		ovbench_keep(sent);
		ovbench_keep(got);
	}
	ovbench_stop("netlink.unicast_recv.100", rounds, "message");
	sys_close(unsigned(fd));
}

OVTEST(bench, genl_request_reply)
{
	as_user u;
	BUG_ON(genl_init() || genl_register_family(&bench_family));
	u32 portid;
	long fd = bound_socket(NETLINK_GENERIC, &portid);
	alignas(4) static u8 req[NLMSG_HDRLEN + GENL_HDRLEN + 8];
	auto *nlh = reinterpret_cast<struct nlmsghdr *>(req);
	*nlh = {sizeof req, u16(bench_family.id), NLM_F_REQUEST, 1, portid};
	reinterpret_cast<struct genlmsghdr *>(req + NLMSG_HDRLEN)->cmd = 1;
	auto *a = reinterpret_cast<struct nlattr *>(req + NLMSG_HDRLEN + GENL_HDRLEN);
	*a = {8, 1};
	u32 value = 7;
	memcpy(a + 1, &value, sizeof value);
	struct sockaddr_nl kernel = {AF_NETLINK, 0, 0, 0};
	static u8 buf[256];
	auto round = [&] {
		long sent = sys_sendto(int(fd), ovtest_user(req).cast<void>(), sizeof req, 0,
				       ovtest_user(&kernel).cast<struct sockaddr>(), sizeof kernel);
		long got = sys_recvfrom(int(fd), ovtest_user(buf).cast<void>(), sizeof buf, MSG_DONTWAIT,
					user_ptr<struct sockaddr>(0), user_ptr<int>(0));
		ovbench_keep(sent);
		ovbench_keep(got);
	};
	round();
	constexpr unsigned rounds = 200;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		round();
	ovbench_stop("genl.request_reply", rounds, "request");
	sys_close(unsigned(fd));
	genl_unregister_family(&bench_family);
}

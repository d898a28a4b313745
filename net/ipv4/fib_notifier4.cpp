// The IPv4 family's part of the FIB notifier: route events counted in
// the namespace's fib_seq, and the replay of the rules and then every
// route to a listener that registers.
#include <ovrin/err.h>
#include <ovrin/fib_notifier.h>
#include <ovrin/ip_fib.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>

namespace {

unsigned int fib4_seq_read(struct net *net)
{
	ASSERT_RTNL();
	return net->ipv4.fib_seq + fib4_rules_seq_read(net);
}

int fib4_dump(struct net *net, struct notifier_block *nb, struct netlink_ext_ack *extack)
{
	int err = fib4_rules_dump(net, nb, extack);
	return err ? err : fib_notify(net, nb, extack);
}

constexpr struct fib_notifier_ops fib4_notifier_ops_template = {
	.family = AF_INET,
	.list = {},
	.fib_seq_read = fib4_seq_read,
	.fib_dump = fib4_dump,
	.owner = nullptr,
};

} // namespace

extern "C" {

int call_fib4_notifier(struct notifier_block *nb, enum fib_event_type event_type, struct fib_notifier_info *info)
{
	info->family = AF_INET;
	return call_fib_notifier(nb, event_type, info);
}

int call_fib4_notifiers(struct net *net, enum fib_event_type event_type, struct fib_notifier_info *info)
{
	ASSERT_RTNL();
	info->family = AF_INET;
	net->ipv4.fib_seq++;
	return call_fib_notifiers(net, event_type, info);
}

int fib4_notifier_init(struct net *net)
{
	net->ipv4.fib_seq = 0;
	struct fib_notifier_ops *ops = fib_notifier_ops_register(&fib4_notifier_ops_template, net);
	if (IS_ERR(ops))
		return int(PTR_ERR(ops));
	net->ipv4.notifier_ops = ops;
	return 0;
}

void fib4_notifier_exit(struct net *net)
{
	fib_notifier_ops_unregister(net->ipv4.notifier_ops);
}

} // extern "C"

// The walks over the netlink family's sockets: the iterator target for
// BPF programs and /proc/net/netlink, and their registration at start-up.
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

// The "netlink" iterator target: every netlink socket of the opener's
// namespace, by protocol and then in the order they were made.  Its
// place is a protocol and the sockets of it already passed; the socket
// shown is held while the table lock is not.
struct bpf_iter_seq_netlink_info {
	struct seq_net_private p;
	u32 link;
	u32 skip;
};

struct sock *netlink_iter_find(struct bpf_iter_seq_netlink_info *info)
{
	ovrin::spin_lock_irqsave_guard lock(nl_table_lock);
	for (; info->link < MAX_LINKS; info->link++, info->skip = 0) {
		u32 n = 0;
		struct netlink_sock *nlk;
		list_for_each_entry(nlk, &nl_table[info->link].socks, node) {
			if (!net_eq(sock_net(&nlk->sk), info->p.net) || n++ < info->skip)
				continue;
			sock_hold(&nlk->sk);
			return &nlk->sk;
		}
	}
	return nullptr;
}

inline struct bpf_iter_seq_netlink_info *netlink_iter_of(struct seq_file *seq)
{
	return static_cast<struct bpf_iter_seq_netlink_info *>(seq->private_);
}

void *netlink_iter_start(struct seq_file *seq, loff_t *pos)
{
	struct sock *sk = netlink_iter_find(netlink_iter_of(seq));
	if (sk && *pos == 0)
		++*pos;
	return sk;
}

void *netlink_iter_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct bpf_iter_seq_netlink_info *info = netlink_iter_of(seq);
	++*pos;
	++info->skip;
	sock_put(static_cast<struct sock *>(v));
	return netlink_iter_find(info);
}

int netlink_iter_show_sk(struct seq_file *seq, void *v, bool in_stop)
{
	struct bpf_iter_meta meta = {};
	meta.seq = seq;
	struct bpf_prog *prog = bpf_iter_get_info(&meta, in_stop);
	if (!prog)
		return 0;
	struct bpf_iter__netlink ctx = {};
	ctx.meta = &meta;
	ctx.sk = v ? nlk_sk(static_cast<struct sock *>(v)) : nullptr;
	return bpf_iter_run_prog(prog, &ctx);
}

int netlink_iter_show(struct seq_file *seq, void *v)
{
	return netlink_iter_show_sk(seq, v, false);
}

void netlink_iter_stop(struct seq_file *seq, void *v)
{
	if (!v)
		netlink_iter_show_sk(seq, nullptr, true);
	else
		sock_put(static_cast<struct sock *>(v));
}

constexpr struct seq_operations netlink_iter_seq_ops = {
	.start = netlink_iter_start,
	.stop = netlink_iter_stop,
	.next = netlink_iter_next,
	.show = netlink_iter_show,
};

constexpr struct bpf_iter_seq_info netlink_seq_info = {
	.seq_ops = &netlink_iter_seq_ops,
	.init_seq_private = bpf_iter_init_seq_net,
	.fini_seq_private = bpf_iter_fini_seq_net,
	.seq_priv_size = sizeof(struct bpf_iter_seq_netlink_info),
};

} // namespace

constinit const struct bpf_iter_reg netlink_reg_info = {
	.target = "netlink",
	.ctx_arg_info_size = 1,
	.ctx_arg_info = {{offsetof(struct bpf_iter__netlink, sk), PTR_TO_BTF_ID_OR_NULL, 0}},
	.seq_info = &netlink_seq_info,
};

namespace {

// /proc/net/netlink: the namespace's netlink sockets, after a heading, by
// the same walk.  Addresses of sockets are not shown.
void *netlink_proc_start(struct seq_file *seq, loff_t *pos)
{
	struct bpf_iter_seq_netlink_info *info = netlink_iter_of(seq);
	if (*pos == 0) {
		info->link = 0;
		info->skip = 0;
		return SEQ_START_TOKEN;
	}
	return netlink_iter_find(info);
}

void *netlink_proc_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct bpf_iter_seq_netlink_info *info = netlink_iter_of(seq);
	++*pos;
	if (v != SEQ_START_TOKEN) {
		++info->skip;
		sock_put(static_cast<struct sock *>(v));
	}
	return netlink_iter_find(info);
}

void netlink_proc_stop(struct seq_file *, void *v)
{
	if (v && v != SEQ_START_TOKEN)
		sock_put(static_cast<struct sock *>(v));
}

int netlink_proc_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq,
			 "sk               Eth Pid        Groups   Rmem     Wmem     Dump  Locks    Drops    Inode\n");
		return 0;
	}
	auto *sk = static_cast<struct sock *>(v);
	struct netlink_sock *nlk = nlk_sk(sk);
	seq_printf(seq, "%08x %-3d %-10u %08x %-8d %-8d %-5d %-8d %-8d %-8lu\n", 0u, sk->sk_protocol, nlk->portid,
		   unsigned(nlk->groups[0]), atomic_read(&sk->sk_rmem_alloc),
		   int(refcount_read(&sk->sk_wmem_alloc)) - 1, nlk->cb_running ? 1 : 0,
		   int(refcount_read(&sk->sk_refcnt)), atomic_read(&sk->sk_drops), sock_i_ino(sk));
	return 0;
}

constexpr struct seq_operations netlink_proc_seq_ops = {
	.start = netlink_proc_start,
	.stop = netlink_proc_stop,
	.next = netlink_proc_next,
	.show = netlink_proc_show,
};

int netlink_net_init(struct net *net)
{
	if (!proc_create_net_data("netlink", 0444, net->proc_net, &netlink_proc_seq_ops,
				  sizeof(struct bpf_iter_seq_netlink_info), nullptr))
		return -ENOMEM;
	return 0;
}

void netlink_net_exit(struct net *net)
{
	remove_proc_entry("netlink", net->proc_net);
}

constinit struct pernet_operations netlink_net_ops = {
	.init = netlink_net_init,
	.exit = netlink_net_exit,
};

int __init netlink_initcall(void)
{
	int err = netlink_proto_init();
	if (err)
		return err;
	return register_pernet_subsys(&netlink_net_ops);
}
core_initcall(netlink_initcall);

} // namespace

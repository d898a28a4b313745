// Programs attached to a whole network namespace: the flow dissector
// (one program, attached directly or by one link) and socket lookup (up
// to 64 links).  Each namespace and type keeps the attached programs and
// the run array the packet path executes, replaced as a whole under one
// mutex and read under RCU.  A dying namespace detaches its links, which
// then live on, detached, until their descriptors close.
#include <ovrin/bpf.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/filter.h>
#include <ovrin/init.h>
#include <ovrin/jump_label.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/uaccess.h>

namespace {

struct bpf_netns_link {
	struct bpf_link link;
	enum bpf_attach_type type;
	enum netns_bpf_attach_type netns_type;
	// Not counted: cleared when the link is detached or the namespace dies.
	struct net *net;
	struct list_head node;
};

constinit DEFINE_MUTEX(netns_bpf_mutex);

constexpr int max_links(enum netns_bpf_attach_type type)
{
	return type == NETNS_BPF_FLOW_DISSECTOR ? 1 : 64;
}

enum netns_bpf_attach_type to_netns_type(u32 attach_type)
{
	switch (attach_type) {
	case BPF_FLOW_DISSECTOR:
		return NETNS_BPF_FLOW_DISSECTOR;
	case BPF_SK_LOOKUP:
		return NETNS_BPF_SK_LOOKUP;
	default:
		return NETNS_BPF_INVALID;
	}
}

struct bpf_netns_link *netns_link_of(const struct bpf_link *link)
{
	return container_of(const_cast<struct bpf_link *>(link), struct bpf_netns_link, link);
}

void run_array_publish(struct net *net, enum netns_bpf_attach_type type, struct bpf_prog_array *array)
{
	struct bpf_prog_array *old = net->bpf.run_array[type];
	WRITE_ONCE(net->bpf.run_array[type], array);
	// Readers of the old array finish before it goes.
	if (old) {
		synchronize_rcu();
		bpf_prog_array_free(old);
	}
}

int link_count(struct net *net, enum netns_bpf_attach_type type)
{
	int n = 0;
	struct list_head *pos;
	list_for_each(pos, &net->bpf.links[type])
		n++;
	return n;
}

void fill_prog_array(struct net *net, enum netns_bpf_attach_type type, struct bpf_prog_array *array)
{
	struct bpf_netns_link *l;
	unsigned int i = 0;
	list_for_each_entry(l, &net->bpf.links[type], node)
		array->items[i++].prog = l->link.prog;
}

int link_index(struct net *net, struct bpf_netns_link *link)
{
	struct bpf_netns_link *l;
	int i = 0;
	list_for_each_entry(l, &net->bpf.links[link->netns_type], node) {
		if (l == link)
			return i;
		i++;
	}
	return -ENOENT;
}

void sk_lookup_dec(enum netns_bpf_attach_type type)
{
	if (type == NETNS_BPF_SK_LOOKUP)
		static_branch_dec(&bpf_sk_lookup_enabled);
}

void bpf_netns_link_release(struct bpf_link *link)
{
	struct bpf_netns_link *nl = netns_link_of(link);
	enum netns_bpf_attach_type type = nl->netns_type;
	ovrin::mutex_guard guard(netns_bpf_mutex);
	struct net *net = nl->net;
	if (!net)
		return;
	sk_lookup_dec(type);
	int idx = link_index(net, nl);
	list_del(&nl->node);
	int cnt = link_count(net, type);
	if (!cnt) {
		run_array_publish(net, type, nullptr);
	} else {
		struct bpf_prog_array *array = bpf_prog_array_alloc(u32(cnt), GFP_KERNEL);
		if (array) {
			fill_prog_array(net, type, array);
			run_array_publish(net, type, array);
		} else if (bpf_prog_array_delete_safe_at(net->bpf.run_array[type], idx)) {
			// The dummy program stands in; nothing better is possible.
			WARN_ON(1);
		}
	}
	nl->net = nullptr;
}

void bpf_netns_link_dealloc(struct bpf_link *link)
{
	kfree(netns_link_of(link));
}

int bpf_netns_link_detach(struct bpf_link *link)
{
	bpf_netns_link_release(link);
	return 0;
}

int bpf_netns_link_update_prog(struct bpf_link *link, struct bpf_prog *new_prog, struct bpf_prog *old_prog)
{
	struct bpf_netns_link *nl = netns_link_of(link);
	if (old_prog && old_prog != link->prog)
		return -EPERM;
	if (new_prog->type != link->prog->type)
		return -EINVAL;
	ovrin::mutex_guard guard(netns_bpf_mutex);
	struct net *net = nl->net;
	if (!net || !check_net(net))
		return -ENOLINK;
	int idx = link_index(net, nl);
	int ret = bpf_prog_array_update_at(net->bpf.run_array[nl->netns_type], idx, new_prog);
	if (ret)
		return ret;
	struct bpf_prog *old = xchg(&link->prog, new_prog);
	bpf_prog_put(old);
	return 0;
}

// The namespace's inode, 0 once detached.
u32 link_netns_ino(const struct bpf_netns_link *nl)
{
	ovrin::mutex_guard guard(netns_bpf_mutex);
	return nl->net ? nl->net->ns.inum : 0;
}

int bpf_netns_link_fill_info(const struct bpf_link *link, struct bpf_link_info *info)
{
	const struct bpf_netns_link *nl = netns_link_of(link);
	info->netns.netns_ino = link_netns_ino(nl);
	info->netns.attach_type = nl->type;
	return 0;
}

void bpf_netns_link_show_fdinfo(const struct bpf_link *link, struct seq_file *seq)
{
	const struct bpf_netns_link *nl = netns_link_of(link);
	seq_printf(seq, "netns_ino:\t%u\nattach_type:\t%u\n", link_netns_ino(nl), unsigned(nl->type));
}

constinit const struct bpf_link_ops bpf_netns_link_ops = {
	.release = bpf_netns_link_release,
	.dealloc = bpf_netns_link_dealloc,
	.detach = bpf_netns_link_detach,
	.update_prog = bpf_netns_link_update_prog,
	.show_fdinfo = bpf_netns_link_show_fdinfo,
	.fill_link_info = bpf_netns_link_fill_info,
};

int netns_bpf_link_attach(struct net *net, struct bpf_netns_link *nl)
{
	enum netns_bpf_attach_type type = nl->netns_type;
	ovrin::mutex_guard guard(netns_bpf_mutex);
	int cnt = link_count(net, type);
	if (cnt >= max_links(type))
		return -E2BIG;
	if (net->bpf.progs[type])
		return -EEXIST;
	if (type == NETNS_BPF_FLOW_DISSECTOR) {
		int err = flow_dissector_bpf_prog_attach_check(net, nl->link.prog);
		if (err)
			return err;
	}
	struct bpf_prog_array *array = bpf_prog_array_alloc(u32(cnt + 1), GFP_KERNEL);
	if (!array)
		return -ENOMEM;
	list_add_tail(&nl->node, &net->bpf.links[type]);
	fill_prog_array(net, type, array);
	run_array_publish(net, type, array);
	if (type == NETNS_BPF_SK_LOOKUP)
		static_branch_inc(&bpf_sk_lookup_enabled);
	return 0;
}

int netns_bpf_pernet_init(struct net *net)
{
	for (int type = 0; type < MAX_NETNS_BPF_ATTACH_TYPE; type++)
		INIT_LIST_HEAD(&net->bpf.links[type]);
	return 0;
}

void netns_bpf_pernet_pre_exit(struct net *net)
{
	ovrin::mutex_guard guard(netns_bpf_mutex);
	for (int t = 0; t < MAX_NETNS_BPF_ATTACH_TYPE; t++) {
		auto type = static_cast<enum netns_bpf_attach_type>(t);
		run_array_publish(net, type, nullptr);
		struct bpf_netns_link *nl;
		list_for_each_entry(nl, &net->bpf.links[type], node) {
			nl->net = nullptr;
			sk_lookup_dec(type);
		}
		if (net->bpf.progs[type]) {
			bpf_prog_put(net->bpf.progs[type]);
			net->bpf.progs[type] = nullptr;
		}
	}
}

constinit struct pernet_operations netns_bpf_pernet_ops = {
	.init = netns_bpf_pernet_init,
	.pre_exit = netns_bpf_pernet_pre_exit,
};

int netns_bpf_init()
{
	return register_pernet_subsys(&netns_bpf_pernet_ops);
}

} // namespace

subsys_initcall(netns_bpf_init);

extern "C" {

int netns_bpf_prog_attach(const union bpf_attr *attr, struct bpf_prog *prog)
{
	enum netns_bpf_attach_type type = to_netns_type(attr->attach_type);
	if (attr->target_fd || attr->attach_flags || attr->replace_bpf_fd || type == NETNS_BPF_INVALID)
		return -EINVAL;
	struct net *net = current->nsproxy->net_ns;
	ovrin::mutex_guard guard(netns_bpf_mutex);
	if (!list_empty(&net->bpf.links[type]))
		return -EEXIST;
	if (type != NETNS_BPF_FLOW_DISSECTOR)
		return -EINVAL;
	int ret = flow_dissector_bpf_prog_attach_check(net, prog);
	if (ret)
		return ret;
	struct bpf_prog *attached = net->bpf.progs[type];
	if (attached == prog)
		return -EINVAL;
	struct bpf_prog_array *run_array = net->bpf.run_array[type];
	if (run_array) {
		WRITE_ONCE(run_array->items[0].prog, prog);
	} else {
		run_array = bpf_prog_array_alloc(1, GFP_KERNEL);
		if (!run_array)
			return -ENOMEM;
		run_array->items[0].prog = prog;
		run_array_publish(net, type, run_array);
	}
	net->bpf.progs[type] = prog;
	if (attached)
		bpf_prog_put(attached);
	return 0;
}

int netns_bpf_prog_detach(const union bpf_attr *attr, enum bpf_prog_type ptype)
{
	enum netns_bpf_attach_type type = to_netns_type(attr->attach_type);
	if (attr->target_fd || type == NETNS_BPF_INVALID)
		return -EINVAL;
	struct bpf_prog *prog = bpf_prog_get_type_dev(attr->attach_bpf_fd, ptype, false);
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));
	struct net *net = current->nsproxy->net_ns;
	int ret;
	{
		ovrin::mutex_guard guard(netns_bpf_mutex);
		struct bpf_prog *attached = net->bpf.progs[type];
		if (!list_empty(&net->bpf.links[type])) {
			ret = -EINVAL;
		} else if (!attached || attached != prog) {
			ret = -ENOENT;
		} else {
			run_array_publish(net, type, nullptr);
			net->bpf.progs[type] = nullptr;
			bpf_prog_put(attached);
			ret = 0;
		}
	}
	bpf_prog_put(prog);
	return ret;
}

int netns_bpf_prog_query(const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	enum netns_bpf_attach_type type = to_netns_type(attr->query.attach_type);
	if (attr->query.query_flags || type == NETNS_BPF_INVALID)
		return -EINVAL;
	struct net *net = get_net_ns_by_fd(int(attr->query.target_fd));
	if (IS_ERR(net))
		return int(PTR_ERR(net));
	int ret = 0;
	{
		ovrin::mutex_guard guard(netns_bpf_mutex);
		struct bpf_prog_array *run_array = net->bpf.run_array[type];
		u32 prog_cnt = run_array ? u32(bpf_prog_array_length(run_array)) : 0;
		user_ptr<u32> prog_ids = u64_to_user_ptr<u32>(attr->query.prog_ids);
		if (put_user(0u, user_member(uattr, query.attach_flags)) ||
		    put_user(prog_cnt, user_member(uattr, query.prog_cnt)))
			ret = -EFAULT;
		else if (attr->query.prog_cnt && prog_ids && prog_cnt)
			ret = bpf_prog_array_copy_to_user(run_array, prog_ids, attr->query.prog_cnt);
	}
	put_net(net);
	return ret;
}

int netns_bpf_link_create(const union bpf_attr *attr, struct bpf_prog *prog)
{
	enum netns_bpf_attach_type type = to_netns_type(attr->link_create.attach_type);
	if (attr->link_create.flags || type == NETNS_BPF_INVALID)
		return -EINVAL;
	struct net *net = get_net_ns_by_fd(int(attr->link_create.target_fd));
	if (IS_ERR(net))
		return int(PTR_ERR(net));
	auto *nl = static_cast<struct bpf_netns_link *>(kzalloc(sizeof(struct bpf_netns_link), GFP_USER));
	int err;
	if (!nl) {
		err = -ENOMEM;
		goto out_put_net;
	}
	bpf_link_init(&nl->link, BPF_LINK_TYPE_NETNS, &bpf_netns_link_ops, prog);
	nl->net = net;
	nl->type = static_cast<enum bpf_attach_type>(attr->link_create.attach_type);
	nl->netns_type = type;
	INIT_LIST_HEAD(&nl->node);
	struct bpf_link_primer primer;
	err = bpf_link_prime(&nl->link, &primer);
	if (err) {
		kfree(nl);
		goto out_put_net;
	}
	err = netns_bpf_link_attach(net, nl);
	if (err) {
		bpf_link_cleanup(&primer);
		goto out_put_net;
	}
	put_net(net);
	return bpf_link_settle(&primer);
out_put_net:
	put_net(net);
	return err;
}

} // extern "C"

// Network namespaces: the initial one, creation for clone and unshare with
// every registered subsystem's init, the cleanup the last put queues
// (pre_exit for all, a grace period, then exit in reverse order), the
// registration of per-namespace operations for namespaces present and
// future (the subsystems' before the devices'), and the ids namespaces
// give each other (the namespace-id group hearing of each).
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/key.h>
#include <ovrin/limits.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/random.h>
#include <ovrin/rcupdate.h>
#include <ovrin/panic.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/rtnetlink.h>
#include <uapi/ovrin/socket.h>

namespace {

// Operations in registration order, the subsystems' first, then from
// first_device on the devices': a new namespace gets its devices once
// every protocol is ready for them, and a dying one loses them (and what
// its loopback still carries) while its protocols and routes are all
// there.
constinit LIST_HEAD(pernet_list);
constinit struct list_head *first_device = &pernet_list;

constinit struct kmem_cache *net_cachep = nullptr;
constinit struct workqueue_struct *netns_wq = nullptr;

// Namespaces whose last user went, waiting for their cleanup.
constinit LLIST_HEAD(cleanup_list);

// Ids of per-namespace blocks; the generic array grows to the highest.
constinit DEFINE_IDA(net_generic_ids);
constinit unsigned int max_gen_ptrs = 1;

constinit DEFINE_SPINLOCK(net_cookie_lock);
constinit u64 net_cookie_last = 0;

constinit struct key_tag init_net_key_domain = {
	.rcu = {},
	.usage = REFCOUNT_INIT(1),
	.removed = false,
};

struct net_generic *net_alloc_generic()
{
	unsigned int len = max_gen_ptrs;
	auto *ng = static_cast<struct net_generic *>(
		kzalloc(sizeof(struct net_generic) + len * sizeof(void *), GFP_KERNEL));
	if (ng)
		ng->len = len;
	return ng;
}

// Gives the namespace's block of id: the array grows first when short.
int net_assign_generic(struct net *net, unsigned int id, void *data)
{
	struct net_generic *ng = net->gen;
	if (id >= ng->len) {
		struct net_generic *bigger = net_alloc_generic();
		if (!bigger)
			return -ENOMEM;
		memcpy(bigger->ptr, ng->ptr, ng->len * sizeof(void *));
		// Readers of the old array may finish with it.
		WRITE_ONCE(net->gen, bigger);
		kfree_rcu(ng, rcu);
		ng = bigger;
	}
	ng->ptr[id] = data;
	return 0;
}

int ops_init(const struct pernet_operations *ops, struct net *net)
{
	void *data = nullptr;
	if (ops->id && ops->size) {
		data = kzalloc(ops->size, GFP_KERNEL);
		if (!data)
			return -ENOMEM;
		int err = net_assign_generic(net, *ops->id, data);
		if (err) {
			kfree(data);
			return err;
		}
	}
	int err = ops->init ? ops->init(net) : 0;
	if (err && data) {
		net->gen->ptr[*ops->id] = nullptr;
		kfree(data);
	}
	return err;
}

void ops_pre_exit_list(const struct pernet_operations *ops, struct list_head *net_exit_list)
{
	struct net *net;
	if (ops->pre_exit) {
		list_for_each_entry(net, net_exit_list, exit_list)
			ops->pre_exit(net);
	}
}

void ops_exit_list(const struct pernet_operations *ops, struct list_head *net_exit_list)
{
	struct net *net;
	if (ops->exit) {
		list_for_each_entry(net, net_exit_list, exit_list)
			ops->exit(net);
	}
	if (ops->exit_batch)
		ops->exit_batch(net_exit_list);
}

void ops_free_list(const struct pernet_operations *ops, struct list_head *net_exit_list)
{
	struct net *net;
	if (ops->size && ops->id) {
		list_for_each_entry(net, net_exit_list, exit_list) {
			kfree(net->gen->ptr[*ops->id]);
			net->gen->ptr[*ops->id] = nullptr;
		}
	}
}

// Undoes, for the namespaces on net_exit_list, every operation from the
// one before ops back to the first: pre_exits, a grace period, exits,
// then their blocks.
void undo_ops_before(struct pernet_operations *ops, struct list_head *net_exit_list)
{
	struct pernet_operations *saved = ops;
	list_for_each_entry_continue_reverse(ops, &pernet_list, list)
		ops_pre_exit_list(ops, net_exit_list);
	synchronize_rcu();
	ops = saved;
	list_for_each_entry_continue_reverse(ops, &pernet_list, list)
		ops_exit_list(ops, net_exit_list);
	ops = saved;
	list_for_each_entry_continue_reverse(ops, &pernet_list, list)
		ops_free_list(ops, net_exit_list);
	rcu_barrier();
}

// Runs every operation's init for a new namespace, under pernet_ops_rwsem
// (read): 0, or the first error with what ran undone.
int setup_net(struct net *net, struct user_namespace *user_ns)
{
	refcount_set(&net->ns.count, 1);
	refcount_set(&net->passive, 1);
	get_random_bytes(&net->hash_mix, sizeof net->hash_mix);
	net->dev_base_seq = 1;
	net->user_ns = user_ns;
	net->core.sysctl_somaxconn = SOMAXCONN;
	idr_init(&net->netns_ids);
	spin_lock_init(&net->nsid_lock);
	INIT_LIST_HEAD(&net->exit_list);
	INIT_LIST_HEAD(&net->xfrm.state_all);
	for (int i = 0; i < MAX_NETNS_BPF_ATTACH_TYPE; i++)
		INIT_LIST_HEAD(&net->bpf.links[i]);
	struct pernet_operations *ops;
	list_for_each_entry(ops, &pernet_list, list) {
		int error = ops_init(ops, net);
		if (error) {
			LIST_HEAD(net_exit_list);
			list_add(&net->exit_list, &net_exit_list);
			undo_ops_before(ops, &net_exit_list);
			list_del_init(&net->exit_list);
			return error;
		}
	}
	ovrin::write_guard lock(net_rwsem);
	list_add_tail(&net->list, &net_namespace_list);
	return 0;
}

struct net *net_alloc()
{
	struct net_generic *ng = net_alloc_generic();
	if (!ng)
		return nullptr;
	auto *net = static_cast<struct net *>(kmem_cache_zalloc(net_cachep, GFP_KERNEL));
	if (!net) {
		kfree(ng);
		return nullptr;
	}
	auto *domain = static_cast<struct key_tag *>(kzalloc(sizeof(struct key_tag), GFP_KERNEL));
	if (!domain) {
		kmem_cache_free(net_cachep, net);
		kfree(ng);
		return nullptr;
	}
	refcount_set(&domain->usage, 1);
	net->key_domain = domain;
	net->gen = ng;
	return net;
}

void net_free(struct net *net)
{
	kfree(net->gen);
	kmem_cache_free(net_cachep, net);
}

void net_drop_ns(struct net *net)
{
	if (refcount_dec_and_test(&net->passive))
		net_free(net);
}

struct ucounts *inc_net_namespaces(struct user_namespace *ns)
{
	return inc_ucount(ns, current_euid(), UCOUNT_NET_NAMESPACES);
}

void dec_net_namespaces(struct ucounts *ucounts)
{
	dec_ucount(ucounts, UCOUNT_NET_NAMESPACES);
}

int peer_matches(int id, void *p, void *data)
{
	return p == data ? id + 1 : 0;
}

// Under net->nsid_lock: peer's id in net, or -1.
int __peernet2id(const struct net *net, struct net *peer)
{
	int found = idr_for_each(&net->netns_ids, peer_matches, peer);
	return found > 0 ? found - 1 : NETNSA_NSID_NOT_ASSIGNED;
}

void cleanup_net(struct work_struct *)
{
	LIST_HEAD(net_exit_list);
	down_read(&pernet_ops_rwsem);
	struct llist_node *net_kill_list = llist_del_all(&cleanup_list);
	struct net *net, *tmp;
	{
		ovrin::write_guard lock(net_rwsem);
		llist_for_each_entry(net, net_kill_list, cleanup_list) {
			list_del(&net->list);
			list_add_tail(&net->exit_list, &net_exit_list);
			// No namespace may find it by id any more; those that
			// knew it hear its id go.
			for_each_net(tmp) {
				int id;
				{
					ovrin::spin_lock_guard ids(tmp->nsid_lock);
					id = __peernet2id(tmp, net);
					if (id >= 0)
						idr_remove(&tmp->netns_ids, unsigned(id));
				}
				if (id >= 0)
					rtnl_net_notifyid(tmp, RTM_DELNSID, id);
			}
			ovrin::spin_lock_guard ids(net->nsid_lock);
			idr_destroy(&net->netns_ids);
		}
	}
	struct pernet_operations *ops;
	list_for_each_entry_reverse(ops, &pernet_list, list)
		ops_pre_exit_list(ops, &net_exit_list);
	// Readers that found the namespaces before they were unlinked are
	// done before anything is torn down.
	synchronize_rcu();
	list_for_each_entry_reverse(ops, &pernet_list, list)
		ops_exit_list(ops, &net_exit_list);
	list_for_each_entry_reverse(ops, &pernet_list, list)
		ops_free_list(ops, &net_exit_list);
	up_read(&pernet_ops_rwsem);
	// What the exits handed to RCU runs before the memory goes.
	rcu_barrier();
	list_for_each_entry_safe(net, tmp, &net_exit_list, exit_list) {
		list_del_init(&net->exit_list);
		dec_net_namespaces(net->ucounts);
		key_remove_domain(net->key_domain);
		put_user_ns(net->user_ns);
		net_drop_ns(net);
	}
}

constinit DECLARE_WORK(net_cleanup_work, cleanup_net);

// Adds ops before the entry at (the list's head: at its end).  An id
// comes with a block: every namespace's array then has a slot for it,
// which net_generic reads unchecked.  An id alone would grow no array
// already there, a block alone would never be made.
int register_pernet_operations(struct list_head *at, struct pernet_operations *ops)
{
	if (!ops->id != !ops->size)
		return -EINVAL;
	if (ops->id) {
		int id = ida_alloc_min(&net_generic_ids, 1, GFP_KERNEL);
		if (id < 0)
			return id;
		*ops->id = unsigned(id);
		if (unsigned(id) + 1 > max_gen_ptrs)
			max_gen_ptrs = unsigned(id) + 1;
	}
	list_add_tail(&ops->list, at);
	if (ops->init || (ops->id && ops->size)) {
		// Every namespace there is gets it; on a failure those that
		// got it have it undone.
		LIST_HEAD(net_exit_list);
		struct net *net;
		for_each_net(net) {
			int error = ops_init(ops, net);
			if (error) {
				list_del(&ops->list);
				ops_pre_exit_list(ops, &net_exit_list);
				synchronize_rcu();
				ops_exit_list(ops, &net_exit_list);
				ops_free_list(ops, &net_exit_list);
				struct net *done, *next;
				list_for_each_entry_safe(done, next, &net_exit_list, exit_list)
					list_del_init(&done->exit_list);
				rcu_barrier();
				if (ops->id)
					ida_free(&net_generic_ids, *ops->id);
				return error;
			}
			list_add_tail(&net->exit_list, &net_exit_list);
		}
		struct net *done, *next;
		list_for_each_entry_safe(done, next, &net_exit_list, exit_list)
			list_del_init(&done->exit_list);
	}
	return 0;
}

void unregister_pernet_operations(struct pernet_operations *ops)
{
	list_del(&ops->list);
	LIST_HEAD(net_exit_list);
	struct net *net;
	for_each_net(net)
		list_add_tail(&net->exit_list, &net_exit_list);
	ops_pre_exit_list(ops, &net_exit_list);
	synchronize_rcu();
	ops_exit_list(ops, &net_exit_list);
	ops_free_list(ops, &net_exit_list);
	struct net *next;
	list_for_each_entry_safe(net, next, &net_exit_list, exit_list)
		list_del_init(&net->exit_list);
	if (ops->id)
		ida_free(&net_generic_ids, *ops->id);
}

// The namespace's own part of every namespace: its file number and kind,
// and its device index buckets.
int net_ns_net_init(struct net *net)
{
	net->ns.ops = &netns_operations;
	auto *buckets = static_cast<struct hlist_head *>(
		kmalloc_array(NETDEV_HASHENTRIES, sizeof(struct hlist_head), GFP_KERNEL));
	if (!buckets)
		return -ENOMEM;
	for (int i = 0; i < NETDEV_HASHENTRIES; i++)
		INIT_HLIST_HEAD(&buckets[i]);
	int err = ns_alloc_inum(&net->ns.inum);
	if (err) {
		kfree(buckets);
		return err;
	}
	net->dev_index_head = buckets;
	return 0;
}

void net_ns_net_exit(struct net *net)
{
	kfree(net->dev_index_head);
	net->dev_index_head = nullptr;
	ns_free_inum(net->ns.inum);
}

struct net *to_net_ns(struct ns_common *ns)
{
	return container_of(ns, struct net, ns);
}

struct ns_common *netns_get(struct task_struct *task)
{
	struct net *net = nullptr;
	ovrin::spin_lock_guard lock(task->alloc_lock);
	if (task->nsproxy)
		net = get_net(task->nsproxy->net_ns);
	return net ? &net->ns : nullptr;
}

void netns_put(struct ns_common *ns)
{
	put_net(to_net_ns(ns));
}

// Entering a network namespace needs CAP_SYS_ADMIN over it and in the
// user namespace the caller ends up in.
int netns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct net *net = to_net_ns(ns);
	const struct cred *cred = nsset->cred ? nsset->cred : current_cred();
	if (!ns_capable(net->user_ns, CAP_SYS_ADMIN) ||
	    security_capable(cred, cred->user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE) != 0)
		return -EPERM;
	put_net(nsset->nsproxy->net_ns);
	nsset->nsproxy->net_ns = get_net(net);
	return 0;
}

struct user_namespace *netns_owner(struct ns_common *ns)
{
	return to_net_ns(ns)->user_ns;
}

constinit struct pernet_operations net_ns_ops = {
	.init = net_ns_net_init,
	.exit = net_ns_net_exit,
};

int __init net_ns_initcall(void)
{
	net_ns_init();
	return 0;
}
pure_initcall(net_ns_initcall);

} // namespace

extern "C" {

constinit const struct proc_ns_operations netns_operations = {
	.name = "net",
	.real_ns_name = nullptr,
	.type = int(CF_NEW_NET_NS),
	.get = netns_get,
	.put = netns_put,
	.install = netns_install,
	.owner = netns_owner,
	.get_parent = nullptr,
};

// Zero-initialised but for four words, which the entry code stores with the
// bss (before anything takes a reference): the rest takes no room in the
// image.
constinit struct net init_net;
BSS_INIT_FIELD(init_net_passive, init_net.passive.refs.counter, 1);
BSS_INIT_FIELD(init_net_key_domain, init_net.key_domain, &init_net_key_domain);
BSS_INIT_FIELD(init_net_ns_ops, init_net.ns.ops, &netns_operations);
BSS_INIT_FIELD(init_net_ns_count, init_net.ns.count.refs.counter, 1);
EXPORT_SYMBOL(init_net);

constinit LIST_HEAD(net_namespace_list);
constinit DECLARE_RWSEM(net_rwsem);
constinit DECLARE_RWSEM(pernet_ops_rwsem);
EXPORT_SYMBOL_GPL(pernet_ops_rwsem);

void __init net_ns_init(void)
{
	net_cachep =
		kmem_cache_create("net_namespace", sizeof(struct net), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	netns_wq = create_singlethread_workqueue("netns");
	if (!netns_wq)
		panic("Could not create netns workq");
	struct net_generic *ng = net_alloc_generic();
	if (!ng)
		panic("Could not allocate generic netns");
	init_net.gen = ng;
	ovrin::write_guard lock(pernet_ops_rwsem);
	if (setup_net(&init_net, &init_user_ns))
		panic("Could not setup the initial network namespace");
	if (register_pernet_operations(first_device, &net_ns_ops))
		panic("Could not register network namespace subsystems");
}

struct net *copy_net_ns(unsigned long flags, struct user_namespace *user_ns, struct net *old_net)
{
	if (!(flags & CF_NEW_NET_NS))
		return get_net(old_net);
	struct ucounts *ucounts = inc_net_namespaces(user_ns);
	if (!ucounts)
		return static_cast<struct net *>(ERR_PTR(-ENOSPC));
	struct net *net = net_alloc();
	if (!net) {
		dec_net_namespaces(ucounts);
		return static_cast<struct net *>(ERR_PTR(-ENOMEM));
	}
	net->ucounts = ucounts;
	get_user_ns(user_ns);
	int rv = down_read_killable(&pernet_ops_rwsem);
	if (rv == 0) {
		rv = setup_net(net, user_ns);
		up_read(&pernet_ops_rwsem);
	}
	if (rv < 0) {
		key_remove_domain(net->key_domain);
		put_user_ns(user_ns);
		net_drop_ns(net);
		dec_net_namespaces(ucounts);
		return static_cast<struct net *>(ERR_PTR(rv));
	}
	return net;
}

void __put_net(struct net *net)
{
	// The initial namespace outlives every user.
	if (WARN_ON(net == &init_net))
		return;
	if (llist_add(&net->cleanup_list, &cleanup_list))
		queue_work(netns_wq, &net_cleanup_work);
}
EXPORT_SYMBOL(__put_net);

void net_ns_barrier(void)
{
	flush_work(&net_cleanup_work);
	// A cleanup may have queued another.
	flush_work(&net_cleanup_work);
}

int register_pernet_subsys(struct pernet_operations *ops)
{
	ovrin::write_guard lock(pernet_ops_rwsem);
	return register_pernet_operations(first_device, ops);
}
EXPORT_SYMBOL_GPL(register_pernet_subsys);

void unregister_pernet_subsys(struct pernet_operations *ops)
{
	ovrin::write_guard lock(pernet_ops_rwsem);
	unregister_pernet_operations(ops);
}
EXPORT_SYMBOL_GPL(unregister_pernet_subsys);

int register_pernet_device(struct pernet_operations *ops)
{
	ovrin::write_guard lock(pernet_ops_rwsem);
	int err = register_pernet_operations(&pernet_list, ops);
	if (!err && first_device == &pernet_list)
		first_device = &ops->list;
	return err;
}

void unregister_pernet_device(struct pernet_operations *ops)
{
	ovrin::write_guard lock(pernet_ops_rwsem);
	if (&ops->list == first_device)
		first_device = first_device->next;
	unregister_pernet_operations(ops);
}

struct net *get_net_ns_by_fd(int fd)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return static_cast<struct net *>(ERR_PTR(-EBADF));
	struct net *net = static_cast<struct net *>(ERR_PTR(-EINVAL));
	if (proc_ns_file(f.file)) {
		// A namespace file's inode holds the namespace it shows.
		auto *ns = static_cast<struct ns_common *>(file_inode(f.file)->i_private);
		if (ns->ops == &netns_operations)
			net = get_net(to_net_ns(ns));
	}
	fdput(f);
	return net;
}

struct net *get_net_ns_by_pid(pid_t pid)
{
	struct net *net = static_cast<struct net *>(ERR_PTR(-ESRCH));
	rcu_read_lock();
	struct task_struct *tsk = find_task_by_vpid(pid);
	if (tsk) {
		ovrin::spin_lock_guard lock(tsk->alloc_lock);
		if (tsk->nsproxy)
			net = get_net(tsk->nsproxy->net_ns);
	}
	rcu_read_unlock();
	return net;
}

struct net *get_net_ns_by_id(const struct net *net, int id)
{
	if (id < 0)
		return nullptr;
	// The id goes before the namespace does (cleanup_net), under the lock.
	ovrin::spin_lock_guard lock(const_cast<struct net *>(net)->nsid_lock);
	auto *peer = static_cast<struct net *>(idr_find(&net->netns_ids, unsigned(id)));
	return peer ? maybe_get_net(peer) : nullptr;
}

int peernet2id(const struct net *net, struct net *peer)
{
	ovrin::spin_lock_guard lock(const_cast<struct net *>(net)->nsid_lock);
	return __peernet2id(net, peer);
}

int peernet2id_assign(struct net *net, struct net *peer, int reqid)
{
	// A dying namespace gets no id: nothing would take it back.
	if (!maybe_get_net(peer))
		return -EINVAL;
	int id;
	{
		ovrin::spin_lock_guard lock(net->nsid_lock);
		if (__peernet2id(net, peer) >= 0)
			id = -EEXIST;
		else
			// Up to reqid alone (0: no end, which INT_MAX needs).
			id = idr_alloc(&net->netns_ids, peer, reqid < 0 ? 0 : reqid,
				       reqid < 0 || reqid == INT_MAX ? 0 : reqid + 1, GFP_ATOMIC);
	}
	put_net(peer);
	if (id == -ENOSPC)
		return -EEXIST;
	if (id >= 0)
		rtnl_net_notifyid(net, RTM_NEWNSID, id);
	return id;
}

int peernet2id_alloc(struct net *net, struct net *peer, gfp_t)
{
	int id = peernet2id(net, peer);
	if (id >= 0)
		return id;
	id = peernet2id_assign(net, peer, -1);
	if (id == -EEXIST)
		id = peernet2id(net, peer);
	return id < 0 ? NETNSA_NSID_NOT_ASSIGNED : id;
}

u64 __net_gen_cookie(struct net *net)
{
	ovrin::spin_lock_guard lock(net_cookie_lock);
	if (!net->net_cookie)
		net->net_cookie = ++net_cookie_last;
	return net->net_cookie;
}

} // extern "C"

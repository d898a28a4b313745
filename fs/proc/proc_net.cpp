// /proc/net: every network namespace has its own tree ("net" with
// "stat"), which /proc/N/net shows for the namespace of process N and
// /proc/net (a link to "self/net") for the reader's own.  The files the
// networking code puts there are sequence and single-record files opened
// with a reference on their namespace, so that an open file keeps showing
// the namespace it was opened in; the names are looked up afresh every
// time, as two namespaces may hold different files under one name.
#include "internal.h"

#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/proc_net.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

namespace {

// The namespace of a file's directory.
struct net *pde_net(struct proc_dir_entry *pde)
{
	return static_cast<struct net *>(pde->parent->data);
}

struct net *get_proc_net(const struct inode *inode)
{
	return maybe_get_net(pde_net(PDE(inode)));
}

constinit const struct proc_ops proc_net_seq_ops = {
	.proc_open = seq_open_net,
	.proc_read = seq_read,
	.proc_write = proc_simple_write,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release_net,
};

constinit const struct proc_ops proc_net_single_ops = {
	.proc_open = single_open_net,
	.proc_read = seq_read,
	.proc_write = proc_simple_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release_net,
};

// The namespace of the process a /proc/N directory shows, referenced; null
// for a process gone or exiting.
struct net *get_proc_task_net(struct inode *dir)
{
	struct net *net = nullptr;
	rcu_read_lock();
	struct task_struct *task = pid_task(proc_pid(dir), PIDTYPE_PID);
	if (task) {
		ovrin::spin_lock_guard lock(task->alloc_lock);
		struct nsproxy *ns = task->nsproxy;
		if (ns && ns->net_ns)
			net = get_net(ns->net_ns);
	}
	rcu_read_unlock();
	return net;
}

struct dentry *proc_tgid_net_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct dentry *de = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	struct net *net = get_proc_task_net(dir);
	if (net) {
		de = proc_lookup_de(dir, dentry, net->proc_net);
		put_net(net);
	}
	return de;
}

int proc_tgid_net_getattr(struct user_namespace *, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	struct net *net = get_proc_task_net(inode);
	generic_fillattr(&init_user_ns, inode, stat);
	if (net) {
		stat->nlink = net->proc_net->nlink;
		put_net(net);
	}
	return 0;
}

int proc_tgid_net_readdir(struct file *file, struct dir_context *ctx)
{
	int ret = -EINVAL;
	struct net *net = get_proc_task_net(file_inode(file));
	if (net) {
		ret = proc_readdir_de(file, ctx, net->proc_net);
		put_net(net);
	}
	return ret;
}

// A namespace's "net" directory: an entry of its own, not in the root's
// tree, found only through /proc/N/net.
int proc_net_ns_init(struct net *net)
{
	auto *netd = static_cast<struct proc_dir_entry *>(kmem_cache_zalloc(proc_dir_entry_cache, GFP_KERNEL));
	if (!netd)
		return -ENOMEM;
	netd->subdir = RB_ROOT;
	netd->data = net;
	netd->nlink = 2;
	netd->namelen = 3;
	netd->parent = &proc_root;
	netd->name = netd->inline_name;
	memcpy(netd->name, "net", 4);
	refcount_set(&netd->refcnt, 1);
	spin_lock_init(&netd->pde_unload_lock);
	INIT_LIST_HEAD(&netd->pde_openers);
	// Root of the owning namespace, or the global root when it has none.
	kuid_t uid = make_kuid(net->user_ns, 0);
	if (uid_eq(uid, INVALID_UID))
		uid = GLOBAL_ROOT_UID;
	kgid_t gid = make_kgid(net->user_ns, 0);
	if (gid_eq(gid, INVALID_GID))
		gid = GLOBAL_ROOT_GID;
	proc_set_user(netd, uid, gid);
	// Everything below is looked up afresh each time.
	netd->proc_dops = &proc_net_dentry_ops;
	struct proc_dir_entry *net_statd = _proc_mkdir("stat", 0, netd, net, true);
	if (!net_statd) {
		pde_free(netd);
		return -EEXIST;
	}
	net->proc_net = netd;
	net->proc_net_stat = net_statd;
	return 0;
}

void proc_net_ns_exit(struct net *net)
{
	remove_proc_entry("stat", net->proc_net);
	pde_free(net->proc_net);
	net->proc_net = nullptr;
	net->proc_net_stat = nullptr;
}

constinit struct pernet_operations proc_net_ns_ops = {
	.list = {},
	.init = proc_net_ns_init,
	.exit = proc_net_ns_exit,
};

// A regular entry made as a sequence or single-record file; the fields
// are filled before anything can reach the entry (no sleep between its
// registration and here on this kernel).
struct proc_dir_entry *proc_create_net_common(const char *name, umode_t mode, struct proc_dir_entry *parent,
					      const struct proc_ops *ops, void *data)
{
	return proc_create_data(name, mode, parent, ops, data);
}

} // namespace

extern "C" {

constinit const struct inode_operations proc_net_inode_operations = {
	.lookup = proc_tgid_net_lookup,
	.getattr = proc_tgid_net_getattr,
};

constinit const struct file_operations proc_net_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tgid_net_readdir,
};

int seq_open_net(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *pde = PDE(inode);
	unsigned int state_size = pde->state_size;
	WARN_ON_ONCE(state_size < sizeof(struct seq_net_private));
	if ((file->f_mode & FMODE_WRITE) && !pde->write)
		return -EACCES;
	struct net *net = get_proc_net(inode);
	if (!net)
		return -ENXIO;
	auto *p = static_cast<struct seq_net_private *>(__seq_open_private(file, pde->seq_ops, int(state_size)));
	if (!p) {
		put_net(net);
		return -ENOMEM;
	}
	p->net = net;
	return 0;
}

int seq_release_net(struct inode *inode, struct file *file)
{
	struct seq_file *seq = static_cast<struct seq_file *>(file->private_data);
	put_net(seq_file_net(seq));
	seq_release_private(inode, file);
	return 0;
}

int single_open_net(struct inode *inode, struct file *file)
{
	struct net *net = get_proc_net(inode);
	if (!net)
		return -ENXIO;
	int err = single_open(file, PDE(inode)->single_show, net);
	if (err < 0)
		put_net(net);
	return err;
}

int single_release_net(struct inode *inode, struct file *file)
{
	struct seq_file *seq = static_cast<struct seq_file *>(file->private_data);
	put_net(static_cast<struct net *>(seq->private_));
	return single_release(inode, file);
}

struct proc_dir_entry *proc_create_net_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					    const struct seq_operations *ops, unsigned int state_size, void *data)
{
	return proc_create_net_data_write(name, mode, parent, ops, nullptr, state_size, data);
}

struct proc_dir_entry *proc_create_net_data_write(const char *name, umode_t mode, struct proc_dir_entry *parent,
						  const struct seq_operations *ops, proc_write_t write,
						  unsigned int state_size, void *data)
{
	struct proc_dir_entry *p = proc_create_net_common(name, mode, parent, &proc_net_seq_ops, data);
	if (p) {
		p->seq_ops = ops;
		p->state_size = state_size;
		p->write = write;
	}
	return p;
}

struct proc_dir_entry *proc_create_net_single(const char *name, umode_t mode, struct proc_dir_entry *parent,
					      int (*show)(struct seq_file *, void *), void *data)
{
	return proc_create_net_single_write(name, mode, parent, show, nullptr, data);
}
EXPORT_SYMBOL(proc_create_net_single);

struct proc_dir_entry *proc_create_net_single_write(const char *name, umode_t mode, struct proc_dir_entry *parent,
						    int (*show)(struct seq_file *, void *), proc_write_t write,
						    void *data)
{
	struct proc_dir_entry *p = proc_create_net_common(name, mode, parent, &proc_net_single_ops, data);
	if (p) {
		p->single_show = show;
		p->write = write;
	}
	return p;
}

int bpf_iter_init_seq_net(void *priv_data, struct bpf_iter_aux_info *)
{
	auto *p = static_cast<struct seq_net_private *>(priv_data);
	p->net = get_net(current->nsproxy->net_ns);
	return 0;
}

void bpf_iter_fini_seq_net(void *priv_data)
{
	put_net(static_cast<struct seq_net_private *>(priv_data)->net);
}

int __init proc_net_init(void)
{
	proc_symlink("net", nullptr, "self/net");
	return register_pernet_subsys(&proc_net_ns_ops);
}

} // extern "C"

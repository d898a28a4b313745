// The "cgroup2" file system: a kernfs directory per cgroup with its
// interface files, mkdir and rmdir with the hierarchy limits, the file
// operations dispatched to each file's description, moving processes and
// threads through "cgroup.procs" and "cgroup.threads", /proc/N/cgroup and
// /sys/kernel/cgroup.
#include "cgroup-internal.h"

#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/lock_held.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/psi.h>
#include <ovrin/rculist.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/trace_cgroup.h>
#include <uapi/ovrin/taskstats.h>

namespace {

constinit DEFINE_SPINLOCK(cgroup_file_kn_lock);

struct cgroup *of_cgroup(struct kernfs_open_file *of)
{
	return static_cast<struct cgroup *>(of->kn->parent->priv);
}

const struct cftype *of_cft(struct kernfs_open_file *of)
{
	return static_cast<const struct cftype *>(of->kn->priv);
}

} // namespace

extern "C" struct cgroup_subsys_state *of_css(struct kernfs_open_file *of)
{
	return cgroup_css(of_cgroup(of), of_cft(of)->ss);
}

namespace {

struct cgroup_file_ctx *of_ctx(struct kernfs_open_file *of)
{
	return static_cast<struct cgroup_file_ctx *>(of->priv);
}

struct cgroup *cgroup_ns_dfl_root_unlocked(struct cgroup_namespace *ns)
{
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	return cgroup_ns_dfl_root(ns);
}

struct kernfs_open_file *seq_of(struct seq_file *sf)
{
	return static_cast<struct kernfs_open_file *>(sf->private_);
}

struct cgroup *seq_cgroup(struct seq_file *sf)
{
	return of_cgroup(seq_of(sf));
}

} // namespace

// The cgroup of a directory or file node, locked under cgroup_mutex while
// it lives; the node's removal need not wait for this operation.
extern "C" struct cgroup *cgroup_kn_lock_live(struct kernfs_node *kn, bool drain_offline)
{
	struct cgroup *cgrp = static_cast<struct cgroup *>(kernfs_type(kn) == KERNFS_DIR ? kn->priv : kn->parent->priv);
	if (!cgrp)
		return nullptr;
	cgroup_get(cgrp);
	kernfs_break_active_protection(kn);
	if (drain_offline)
		cgroup_lock_and_drain_offline(cgrp);
	else
		mutex_lock(&cgroup_mutex);
	if (!cgroup_is_dead(cgrp))
		return cgrp;
	mutex_unlock(&cgroup_mutex);
	kernfs_unbreak_active_protection(kn);
	cgroup_put(cgrp);
	return nullptr;
}

extern "C" void cgroup_kn_unlock(struct kernfs_node *kn)
{
	struct cgroup *cgrp = static_cast<struct cgroup *>(kernfs_type(kn) == KERNFS_DIR ? kn->priv : kn->parent->priv);
	mutex_unlock(&cgroup_mutex);
	kernfs_unbreak_active_protection(kn);
	cgroup_put(cgrp);
}

namespace {

// Generic file operations.

int cgroup_file_open(struct kernfs_open_file *of)
{
	auto *ctx = static_cast<struct cgroup_file_ctx *>(kzalloc(sizeof(struct cgroup_file_ctx), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	of->priv = ctx;
	ctx->ns = current_cgroup_ns();
	get_cgroup_ns(ctx->ns);
	const struct cftype *cft = of_cft(of);
	if (cft->open) {
		int ret = cft->open(of);
		if (ret) {
			put_cgroup_ns(ctx->ns);
			kfree(ctx);
			of->priv = nullptr;
			return ret;
		}
	}
	return 0;
}

void cgroup_file_release(struct kernfs_open_file *of)
{
	const struct cftype *cft = of_cft(of);
	if (cft->release)
		cft->release(of);
	put_cgroup_ns(of_ctx(of)->ns);
	kfree(of->priv);
	of->priv = nullptr;
}

ssize_t cgroup_file_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off)
{
	const struct cftype *cft = of_cft(of);
	if (!nbytes)
		return 0;
	// Under "nsdelegate" a namespace's root cgroup is its delegation
	// boundary: from inside, only the delegatable files there change.
	struct cgroup_namespace *ns = of_ctx(of)->ns;
	if ((cgrp_dfl_root.flags & CGRP_ROOT_NS_DELEGATE) && !(cft->flags & CFTYPE_NS_DELEGATABLE) &&
	    ns != &init_cgroup_ns && cgroup_ns_dfl_root_unlocked(ns) == of_cgroup(of))
		return -EPERM;
	if (cft->write)
		return cft->write(of, buf, nbytes, off);
	// The css may be going with its controller's disabling; the file
	// goes with it.
	struct cgroup_subsys_state *css = of_css(of);
	if (!css)
		return -ENODEV;
	if (cft->write_u64) {
		u64 v;
		int ret = kstrtoull(strim(buf), 0, &v);
		if (!ret)
			ret = cft->write_u64(css, cft, v);
		return ret ? ret : ssize_t(nbytes);
	}
	if (cft->write_s64) {
		s64 v;
		int ret = kstrtoll(strim(buf), 0, &v);
		if (!ret)
			ret = cft->write_s64(css, cft, v);
		return ret ? ret : ssize_t(nbytes);
	}
	return -EINVAL;
}

int cgroup_seqfile_show(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = seq_of(sf);
	const struct cftype *cft = of_cft(of);
	if (cft->seq_show)
		return cft->seq_show(sf, v);
	struct cgroup_subsys_state *css = of_css(of);
	if (!css)
		return -ENODEV;
	if (cft->read_u64) {
		seq_printf(sf, "%llu\n", cft->read_u64(css, cft));
		return 0;
	}
	if (cft->read_s64) {
		seq_printf(sf, "%lld\n", cft->read_s64(css, cft));
		return 0;
	}
	return -EINVAL;
}

void *cgroup_seqfile_start(struct seq_file *sf, loff_t *ppos)
{
	return of_cft(seq_of(sf))->seq_start(sf, ppos);
}

void *cgroup_seqfile_next(struct seq_file *sf, void *v, loff_t *ppos)
{
	return of_cft(seq_of(sf))->seq_next(sf, v, ppos);
}

__poll_t cgroup_file_poll(struct kernfs_open_file *of, struct poll_table_struct *pt)
{
	const struct cftype *cft = of_cft(of);
	return cft->poll ? cft->poll(of, pt) : kernfs_generic_poll(of, pt);
}

void cgroup_seqfile_stop(struct seq_file *sf, void *v)
{
	const struct cftype *cft = of_cft(seq_of(sf));
	if (cft->seq_stop)
		cft->seq_stop(sf, v);
}

constinit const struct kernfs_ops cgroup_kf_single_ops = {
	.open = cgroup_file_open,
	.release = cgroup_file_release,
	.seq_show = cgroup_seqfile_show,
	.atomic_write_len = PAGE_SIZE,
	.write = cgroup_file_write,
	.poll = cgroup_file_poll,
};

constinit const struct kernfs_ops cgroup_kf_ops = {
	.open = cgroup_file_open,
	.release = cgroup_file_release,
	.seq_show = cgroup_seqfile_show,
	.seq_start = cgroup_seqfile_start,
	.seq_next = cgroup_seqfile_next,
	.seq_stop = cgroup_seqfile_stop,
	.atomic_write_len = PAGE_SIZE,
	.write = cgroup_file_write,
	.poll = cgroup_file_poll,
};

umode_t cgroup_file_mode(const struct cftype *cft)
{
	umode_t mode = 0;
	if (cft->read_u64 || cft->read_s64 || cft->seq_show)
		mode |= 0444;
	if (cft->write || cft->write_u64 || cft->write_s64)
		mode |= (cft->flags & CFTYPE_WORLD_WRITABLE) ? 0222 : 0200;
	return mode;
}

// Files and directories a non-root creator makes are its own.
int cgroup_kn_set_ugid(struct kernfs_node *kn)
{
	const struct cred *cred = current_cred();
	if (uid_eq(cred->fsuid, GLOBAL_ROOT_UID) && gid_eq(cred->fsgid, GLOBAL_ROOT_GID))
		return 0;
	struct iattr iattr = {};
	iattr.ia_valid = IA_UID | IA_GID;
	iattr.ia_uid = cred->fsuid;
	iattr.ia_gid = cred->fsgid;
	return kernfs_setattr(kn, &iattr);
}

void cgroup_file_notify_timer(struct timer_list *timer);
void cgroup_file_detach(struct cgroup_file *cfile);

// A controller's files carry its name before theirs.
const char *cgroup_file_name(struct cgroup *cgrp, const struct cftype *cft, char *buf)
{
	if (cft->ss && !(cft->flags & CFTYPE_NO_PREFIX) && !(cgrp->root->flags & CGRP_ROOT_NOPREFIX)) {
		snprintf(buf, CGROUP_FILE_NAME_MAX, "%s.%s", cgroup_on_dfl(cgrp) ? cft->ss->name : cft->ss->legacy_name,
			 cft->name);
		return buf;
	}
	return cft->name;
}

struct cgroup_file *cgroup_file_handle(struct cgroup *cgrp, const struct cftype *cft)
{
	return reinterpret_cast<struct cgroup_file *>(reinterpret_cast<char *>(cgroup_css(cgrp, cft->ss)) +
						      cft->file_offset);
}

const struct kernfs_ops *cgroup_file_ops(const struct cftype *cft)
{
	if (cft->kf_ops)
		return cft->kf_ops;
	return cft->seq_start ? &cgroup_kf_ops : &cgroup_kf_single_ops;
}

int cgroup_add_file(struct cgroup *cgrp, const struct cftype *cft)
{
	char name[CGROUP_FILE_NAME_MAX];
	// The file only reads its type back.
	struct kernfs_node *kn = __kernfs_create_file(cgrp->kn, cgroup_file_name(cgrp, cft, name),
						      cgroup_file_mode(cft), GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 0,
						      cgroup_file_ops(cft), const_cast<struct cftype *>(cft),
						      nullptr, nullptr);
	if (IS_ERR(kn))
		return int(PTR_ERR(kn));
	int ret = cgroup_kn_set_ugid(kn);
	if (ret) {
		kernfs_remove(kn);
		return ret;
	}
	if (cft->file_offset) {
		struct cgroup_file *cfile = cgroup_file_handle(cgrp, cft);
		timer_setup(&cfile->notify_timer, cgroup_file_notify_timer, 0);
		ovrin::spin_lock_irqsave_guard lock(cgroup_file_kn_lock);
		cfile->kn = kn;
	}
	return 0;
}

void cgroup_rm_file(struct cgroup *cgrp, const struct cftype *cft)
{
	if (cft->file_offset)
		cgroup_file_detach(cgroup_file_handle(cgrp, cft));
	char name[CGROUP_FILE_NAME_MAX];
	kernfs_remove_by_name(cgrp->kn, cgroup_file_name(cgrp, cft, name));
}

bool cft_skipped(struct cgroup *cgrp, const struct cftype *cft, unsigned int set_flags)
{
	unsigned int flags = cft->flags | set_flags;
	if ((flags & CFTYPE_NOT_ON_ROOT) && !cgroup_parent(cgrp))
		return true;
	if ((flags & CFTYPE_ONLY_ON_ROOT) && cgroup_parent(cgrp))
		return true;
	if ((flags & __CFTYPE_ONLY_ON_DFL) && !cgroup_on_dfl(cgrp))
		return true;
	if ((flags & __CFTYPE_NOT_ON_DFL) && cgroup_on_dfl(cgrp))
		return true;
	return flags & CFTYPE_DEBUG;
}

} // namespace

extern "C" {
constinit int (*cgroup_add_file_hook)(struct cgroup *cgrp, const struct cftype *cft) = cgroup_add_file;
}

extern "C" int cgroup_addrm_files(struct cgroup *cgrp, const struct cftype cfts[], unsigned int set_flags, bool is_add)
{
	lock_held(&cgroup_mutex);
	const struct cftype *cft;
	for (cft = cfts; cft->name[0]; cft++) {
		if (cft_skipped(cgrp, cft, set_flags))
			continue;
		if (!is_add) {
			cgroup_rm_file(cgrp, cft);
			continue;
		}
		int ret = cgroup_add_file_hook(cgrp, cft);
		if (ret) {
			pr_warn("%s: failed to add %s, err=%d\n", __func__, cft->name, ret);
			// The ones made before go again.
			while (cft-- != cfts)
				if (!cft_skipped(cgrp, cft, set_flags))
					cgroup_rm_file(cgrp, cft);
			return ret;
		}
	}
	return 0;
}

// The csses shown already get the files at once (a block cgroup policy
// registers after the root's css is shown); the others when their
// controller is next made visible.
extern "C" int __cgroup_add_cftypes(struct cgroup_subsys *ss, const struct cftype *cfts, unsigned int flags)
{
	lock_held(&cgroup_mutex);
	if (!cfts || !cfts[0].name[0])
		return 0;
	// The files reach their css through the controller they name.
	for (const struct cftype *cft = cfts; cft->name[0]; cft++)
		if (WARN_ON(cft->ss != ss))
			return -EINVAL;
	auto *set = static_cast<struct cgroup_cftype_set *>(kmalloc(sizeof(struct cgroup_cftype_set), GFP_KERNEL));
	if (!set)
		return -ENOMEM;
	set->cfts = cfts;
	set->flags = flags;
	list_add_tail(&set->node, &ss->cfts);
	struct cgroup_subsys_state *top = ss->root ? cgroup_css(&ss->root->cgrp, ss) : nullptr;
	for (struct cgroup_subsys_state *css = nullptr; top && (css = css_next_descendant_pre(css, top));)
		if (css->flags & CSS_VISIBLE)
			WARN_ON(cgroup_addrm_files(css->cgroup, cfts, flags, true));
	return 0;
}

extern "C" int cgroup_add_cftypes(struct cgroup_subsys *ss, const struct cftype *cfts)
{
	ovrin::mutex_guard guard(cgroup_mutex);
	return __cgroup_add_cftypes(ss, cfts, 0);
}

extern "C" int cgroup_add_dfl_cftypes(struct cgroup_subsys *ss, const struct cftype *cfts)
{
	ovrin::mutex_guard guard(cgroup_mutex);
	return __cgroup_add_cftypes(ss, cfts, __CFTYPE_ONLY_ON_DFL);
}

extern "C" int cgroup_add_legacy_cftypes(struct cgroup_subsys *ss, const struct cftype *cfts)
{
	ovrin::mutex_guard guard(cgroup_mutex);
	return __cgroup_add_cftypes(ss, cfts, __CFTYPE_NOT_ON_DFL);
}

// A registered file array goes: out of every cgroup that shows it, then
// off its controller's list.
extern "C" int cgroup_rm_cftypes(const struct cftype *cfts)
{
	if (!cfts || !cfts[0].name[0])
		return -ENOENT;
	struct cgroup_subsys *ss = cfts[0].ss;
	ovrin::mutex_guard guard(cgroup_mutex);
	struct cgroup_cftype_set *set;
	list_for_each_entry(set, &ss->cfts, node) {
		if (set->cfts != cfts)
			continue;
		struct cgroup_subsys_state *top = ss->root ? cgroup_css(&ss->root->cgrp, ss) : nullptr;
		for (struct cgroup_subsys_state *css = nullptr; top && (css = css_next_descendant_pre(css, top));)
			if (css->flags & CSS_VISIBLE)
				cgroup_addrm_files(css->cgroup, cfts, set->flags, false);
		list_del(&set->node);
		kfree(set);
		return 0;
	}
	return -ENOENT;
}

extern "C" void cgroup_file_notify(struct cgroup_file *cfile)
{
	ovrin::spin_lock_irqsave_guard lock(cgroup_file_kn_lock);
	if (!cfile->kn)
		return;
	unsigned long last = cfile->notified_at;
	unsigned long next = last + CGROUP_FILE_NOTIFY_MIN_INTV;
	if (time_after_eq(jiffies, last) && time_before_eq(jiffies, next)) {
		timer_reduce(&cfile->notify_timer, next);
	} else {
		kernfs_notify(cfile->kn);
		cfile->notified_at = jiffies;
	}
}

namespace {

void cgroup_file_notify_timer(struct timer_list *timer)
{
	cgroup_file_notify(container_of(timer, struct cgroup_file, notify_timer));
}

// Detaches a file's handle; no notification is pending afterwards.
void cgroup_file_detach(struct cgroup_file *cfile)
{
	{
		ovrin::spin_lock_irqsave_guard lock(cgroup_file_kn_lock);
		cfile->kn = nullptr;
	}
	// Set up with the file; a handle whose file was never made has none.
	if (cfile->notify_timer.function)
		del_timer_sync(&cfile->notify_timer);
}

} // namespace

// Permissions.

extern "C" int cgroup_may_write(struct cgroup *cgrp, struct super_block *sb)
{
	struct kernfs_node *kn = kernfs_find_and_get(cgrp->kn, "cgroup.procs");
	if (!kn)
		return -ENOENT;
	struct inode *inode = kernfs_get_inode(sb, kn);
	kernfs_put(kn);
	if (!inode)
		return -ENOMEM;
	int ret = inode_permission(inode, MAY_WRITE);
	iput(inode);
	return ret;
}

namespace {

// A hierarchy root may hold tasks and give controllers to its children.
bool cgroup_is_mixable(struct cgroup *cgrp)
{
	return !cgroup_parent(cgrp);
}

// A domain that a threaded subtree hangs from.
bool cgroup_is_thread_root(struct cgroup *cgrp)
{
	if (cgroup_is_threaded(cgrp))
		return false;
	if (cgrp->nr_threaded_children)
		return true;
	return cgrp->nr_populated_csets && (cgrp->subtree_control & cgrp_dfl_threaded_ss_mask);
}

// A domain that can hold resources: none of its ancestors is threaded or
// a thread root (the hierarchy root excepted).
bool cgroup_is_valid_domain(struct cgroup *cgrp)
{
	if (cgroup_is_threaded(cgrp))
		return false;
	while ((cgrp = cgroup_parent(cgrp))) {
		if (!cgroup_is_mixable(cgrp) && cgroup_is_thread_root(cgrp))
			return false;
		if (cgroup_is_threaded(cgrp))
			return false;
	}
	return true;
}

bool cgroup_can_be_thread_root(struct cgroup *cgrp)
{
	if (cgroup_is_mixable(cgrp))
		return true;
	if (cgroup_is_threaded(cgrp))
		return false;
	if (cgrp->nr_populated_domain_children)
		return false;
	return !(cgrp->subtree_control & ~cgrp_dfl_threaded_ss_mask);
}

} // namespace

// Whether tasks may go into dst: only into a valid domain, and no
// processes inside a domain that gives controllers to its children.
extern "C" int cgroup_migrate_vet_dst(struct cgroup *dst_cgrp)
{
	if (!cgroup_on_dfl(dst_cgrp))
		return 0;
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	if (!cgroup_is_valid_domain(dst_cgrp->dom_cgrp))
		return -EOPNOTSUPP;
	if (cgroup_is_mixable(dst_cgrp) || cgroup_can_be_thread_root(dst_cgrp) || cgroup_is_threaded(dst_cgrp))
		return 0;
	if (dst_cgrp->subtree_control)
		return -EBUSY;
	return 0;
}

extern "C" int cgroup_attach_permissions(struct cgroup *src_cgrp, struct cgroup *dst_cgrp, struct super_block *sb,
					 bool threadgroup, struct cgroup_namespace *ns)
{
	struct cgroup *com = src_cgrp;
	while (!cgroup_is_descendant(dst_cgrp, com))
		com = cgroup_parent(com);
	int ret = cgroup_may_write(com, sb);
	if (ret)
		return ret;
	if (cgrp_dfl_root.flags & CGRP_ROOT_NS_DELEGATE) {
		struct cgroup *ns_root = cgroup_ns_dfl_root_unlocked(ns);
		if (!cgroup_is_descendant(src_cgrp, ns_root) || !cgroup_is_descendant(dst_cgrp, ns_root))
			return -ENOENT;
	}
	ret = cgroup_migrate_vet_dst(dst_cgrp);
	if (ret)
		return ret;
	if (!threadgroup && src_cgrp->dom_cgrp != dst_cgrp->dom_cgrp)
		return -EOPNOTSUPP;
	return 0;
}

extern "C" struct cgroup_subsys_state *css_tryget_online_from_dir(struct dentry *dentry, struct cgroup_subsys *ss)
{
	struct file_system_type *type = dentry->d_sb->s_type;
	struct kernfs_node *kn = kernfs_node_from_dentry(dentry);
	if ((type != &cgroup2_fs_type && type != &cgroup_fs_type) || !d_is_dir(dentry) || !kn)
		return static_cast<struct cgroup_subsys_state *>(ERR_PTR(-EBADF));
	rcu_read_lock();
	auto *cgrp = static_cast<struct cgroup *>(READ_ONCE(kn->priv));
	struct cgroup_subsys_state *css = cgrp ? cgroup_css(cgrp, ss) : nullptr;
	if (!css || !css_tryget_online(css))
		css = static_cast<struct cgroup_subsys_state *>(ERR_PTR(-ENOENT));
	rcu_read_unlock();
	return css;
}

extern "C" struct cgroup *cgroup_get_from_file(struct file *f)
{
	struct dentry *dentry = f->f_path.dentry;
	if (dentry->d_sb->s_type != &cgroup2_fs_type || !d_is_dir(dentry))
		return static_cast<struct cgroup *>(ERR_PTR(-EBADF));
	struct kernfs_node *kn = kernfs_node_from_dentry(dentry);
	auto *cgrp = kn ? static_cast<struct cgroup *>(kn->priv) : nullptr;
	if (!cgrp || cgroup_is_dead(cgrp))
		return static_cast<struct cgroup *>(ERR_PTR(-ENOENT));
	cgroup_get(cgrp);
	return cgrp;
}

// Directories.

namespace {

struct cgroup *cgroup_create(struct cgroup *parent, const char *name, umode_t mode)
{
	struct cgroup_root *root = parent->root;
	int level = parent->level + 1;
	auto *cgrp = static_cast<struct cgroup *>(kzalloc(sizeof(struct cgroup) + sizeof(u64) * unsigned(level + 1),
							  GFP_KERNEL));
	if (!cgrp)
		return static_cast<struct cgroup *>(ERR_PTR(-ENOMEM));
	cgrp->ancestor_ids = reinterpret_cast<u64 *>(cgrp + 1);
	if (percpu_ref_init(&cgrp->self.refcnt, css_release, 0, GFP_KERNEL)) {
		kfree(cgrp);
		return static_cast<struct cgroup *>(ERR_PTR(-ENOMEM));
	}
	cgrp->self.cgroup = cgrp;
	INIT_LIST_HEAD(&cgrp->self.sibling);
	INIT_LIST_HEAD(&cgrp->self.children);
	INIT_LIST_HEAD(&cgrp->cset_links);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		INIT_LIST_HEAD(&cgrp->e_csets[i]);
	init_waitqueue_head(&cgrp->offline_waitq);
	cgrp->prev_cputime.lock = __SPIN_LOCK_UNLOCKED(lock);
	cgroup_rstat_init(cgrp);
	if (psi_cgroup_alloc(cgrp)) {
		percpu_ref_exit(&cgrp->self.refcnt);
		kfree(cgrp);
		return static_cast<struct cgroup *>(ERR_PTR(-ENOMEM));
	}

	struct kernfs_node *kn = kernfs_create_dir(parent->kn, name, mode, cgrp);
	if (IS_ERR(kn)) {
		psi_cgroup_free(cgrp);
		percpu_ref_exit(&cgrp->self.refcnt);
		kfree(cgrp);
		return static_cast<struct cgroup *>(ERR_PTR(PTR_ERR(kn)));
	}
	cgrp->kn = kn;
	cgrp->self.parent = &parent->self;
	cgrp->root = root;
	cgrp->level = level;
	cgrp->dom_cgrp = cgrp;
	cgrp->max_depth = INT_MAX;
	cgrp->max_descendants = INT_MAX;
	cgroup1_init_cgroup(cgrp);
	// A legacy hierarchy's controllers are in every cgroup of it.
	if (!cgroup_on_dfl(parent)) {
		cgrp->subtree_control = parent->subtree_control;
		cgrp->flags |= parent->flags & ((1UL << CGRP_NOTIFY_ON_RELEASE) | (1UL << CGRP_CPUSET_CLONE_CHILDREN));
	}
	// Under a freezing parent the new cgroup freezes too, and is frozen
	// at once: it has no task yet.
	cgrp->freezer.e_freeze = parent->freezer.e_freeze;
	if (cgrp->freezer.e_freeze)
		cgrp->flags |= (1UL << CGRP_FREEZE) | (1UL << CGRP_FROZEN);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		for (struct cgroup *tcgrp = cgrp; tcgrp; tcgrp = cgroup_parent(tcgrp)) {
			cgrp->ancestor_ids[tcgrp->level] = tcgrp->kn->id;
			if (tcgrp != cgrp) {
				tcgrp->nr_descendants++;
				if (cgrp->freezer.e_freeze)
					tcgrp->freezer.nr_frozen_descendants++;
			}
		}
	}
	cgrp->self.serial_nr = cgroup_next_serial_nr();
	list_add_tail(&cgrp->self.sibling, &parent->self.children);
	atomic_inc(&root->nr_cgrps);
	cgroup_get(parent);
	cgrp->self.flags |= CSS_ONLINE;
	return cgrp;
}

int cgroup_destroy_locked(struct cgroup *cgrp)
{
	lock_held(&cgroup_mutex);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (cgroup_is_populated(cgrp))
			return -EBUSY;
	}
	struct cgroup_subsys_state *child;
	list_for_each_entry(child, &cgrp->self.children, sibling)
		if (child->flags & CSS_ONLINE)
			return -EBUSY;

	cgrp->self.flags &= ~CSS_ONLINE;
	cgrp->self.flags |= CSS_DYING;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		struct cgroup_subsys_state *css = cgroup_css(cgrp, cgroup_subsys[i]);
		if (css)
			kill_css(css);
	}
	if (cgroup_is_threaded(cgrp))
		cgroup_parent(cgrp)->nr_threaded_children--;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		struct cgrp_cset_link *link;
		list_for_each_entry(link, &cgrp->cset_links, cset_link)
			link->cset->dead = true;
	}
	cgroup_file_detach(&cgrp->procs_file);
	cgroup_file_detach(&cgrp->events_file);
	kernfs_remove(cgrp->kn);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		for (struct cgroup *tcgrp = cgroup_parent(cgrp); tcgrp; tcgrp = cgroup_parent(tcgrp)) {
			tcgrp->nr_descendants--;
			tcgrp->nr_dying_descendants++;
			if (cgrp->flags & (1UL << CGRP_FROZEN))
				tcgrp->freezer.nr_frozen_descendants--;
		}
	}
	// Drops the creation's reference; open users keep theirs.
	percpu_ref_kill(&cgrp->self.refcnt);
	return 0;
}

void cgroup_free_rwork(struct work_struct *work)
{
	struct cgroup *cgrp = container_of(to_rcu_work(work), struct cgroup, self.destroy_rwork);
	psi_cgroup_free(cgrp);
	percpu_ref_exit(&cgrp->self.refcnt);
	kfree(cgrp);
}

} // namespace

extern "C" void cgroup_release_work(struct work_struct *work)
{
	struct cgroup *cgrp = container_of(work, struct cgroup, self.destroy_work);
	struct cgroup *parent = cgroup_parent(cgrp);
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		TRACE_CGROUP_PATH(release, cgrp);
		// What its tasks ran reaches the parent before it goes.
		cgroup_rstat_exit(cgrp);
		{
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			for (struct cgroup *tcgrp = parent; tcgrp; tcgrp = cgroup_parent(tcgrp))
				tcgrp->nr_dying_descendants--;
		}
		list_del(&cgrp->self.sibling);
		cgrp->self.flags |= CSS_RELEASED;
		atomic_dec(&cgrp->root->nr_cgrps);
		cgrp->kn->priv = nullptr;
		kernfs_put(cgrp->kn);
		// The last child of an unmounted legacy hierarchy takes the
		// hierarchy with it (its root holds no reference to drop).
		if (parent && !cgroup_parent(parent) && !cgroup_on_dfl(parent)) {
			cgroup1_root_release(parent->root);
			parent = nullptr;
		}
	}
	if (parent)
		cgroup_put(parent);
	INIT_RCU_WORK(&cgrp->self.destroy_rwork, cgroup_free_rwork);
	queue_rcu_work(system_wq, &cgrp->self.destroy_rwork);
}


extern "C" int cgroup_mkdir(struct kernfs_node *parent_kn, const char *name, umode_t mode)
{
	// A newline would make /proc/N/cgroup unparsable.
	if (strchr(name, '\n'))
		return -EINVAL;
	struct cgroup *parent = cgroup_kn_lock_live(parent_kn, false);
	if (!parent)
		return -ENODEV;
	int ret = 0;
	int level = 1;
	for (struct cgroup *c = parent; c; c = cgroup_parent(c), level++) {
		if (c->nr_descendants >= c->max_descendants || level > c->max_depth) {
			ret = -EAGAIN;
			break;
		}
	}
	struct cgroup *cgrp = nullptr;
	if (!ret) {
		cgrp = cgroup_create(parent, name, mode);
		if (IS_ERR(cgrp)) {
			ret = int(PTR_ERR(cgrp));
			cgrp = nullptr;
		}
	}
	if (cgrp) {
		// Dropped when the cgroup is freed.
		kernfs_get(cgrp->kn);
		ret = cgroup_kn_set_ugid(cgrp->kn);
		if (!ret)
			ret = cgroup_addrm_files(cgrp, cgroup_on_dfl(cgrp) ? cgroup_base_files : cgroup1_base_files, 0,
						 true);
		if (!ret) {
			cgroup_propagate_control(cgrp);
			ret = cgroup_apply_control_enable(cgrp);
		}
		if (ret) {
			cgroup_destroy_locked(cgrp);
		} else {
			TRACE_CGROUP_PATH(mkdir, cgrp);
			kernfs_activate(cgrp->kn);
		}
	}
	cgroup_kn_unlock(parent_kn);
	return ret;
}

extern "C" int cgroup_rmdir(struct kernfs_node *kn)
{
	struct cgroup *cgrp = cgroup_kn_lock_live(kn, false);
	if (!cgrp)
		return 0;
	int ret = cgroup_destroy_locked(cgrp);
	if (!ret)
		TRACE_CGROUP_PATH(rmdir, cgrp);
	if (!ret && !cgroup_on_dfl(cgrp)) {
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		cgroup1_check_for_release(cgroup_parent(cgrp));
	}
	cgroup_kn_unlock(kn);
	return ret;
}

// The core files.

namespace {

int cgroup_type_show(struct seq_file *sf, void *)
{
	struct cgroup *cgrp = seq_cgroup(sf);
	// A snapshot of the counters; the answer may change right after.
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	if (cgroup_is_threaded(cgrp))
		seq_puts(sf, "threaded\n");
	else if (!cgroup_is_valid_domain(cgrp))
		seq_puts(sf, "domain invalid\n");
	else if (cgroup_is_thread_root(cgrp))
		seq_puts(sf, "domain threaded\n");
	else
		seq_puts(sf, "domain\n");
	return 0;
}

// Makes an empty cgroup threaded: its domain becomes the parent's.
int cgroup_enable_threaded(struct cgroup *cgrp)
{
	lock_held(&cgroup_mutex);
	struct cgroup *parent = cgroup_parent(cgrp);
	struct cgroup *dom_cgrp = parent->dom_cgrp;
	if (cgroup_is_threaded(cgrp))
		return 0;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (cgroup_is_populated(cgrp) || (cgrp->subtree_control & ~cgrp_dfl_threaded_ss_mask))
			return -EOPNOTSUPP;
		if (!cgroup_is_valid_domain(dom_cgrp) || !cgroup_can_be_thread_root(dom_cgrp))
			return -EOPNOTSUPP;
	}
	// The subtree holds no task; its threaded descendants follow it into
	// the new domain, and its masks shrink to the threaded controllers.
	cgroup_save_control(cgrp);
	struct cgroup_subsys_state *d = nullptr;
	while ((d = css_next_descendant_pre(d, &cgrp->self))) {
		struct cgroup *dsct = d->cgroup;
		if (cgroup_is_dead(dsct))
			continue;
		if (dsct == cgrp || cgroup_is_threaded(dsct))
			dsct->dom_cgrp = dom_cgrp;
	}
	int ret = cgroup_apply_control(cgrp);
	if (!ret)
		parent->nr_threaded_children++;
	cgroup_finalize_control(cgrp, ret);
	return ret;
}

ssize_t cgroup_type_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	// Only one way: a threaded cgroup never turns back into a domain.
	if (strcmp(strim(buf), "threaded"))
		return -EINVAL;
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, true);
	if (!cgrp)
		return -ENOENT;
	int ret = cgroup_enable_threaded(cgrp);
	cgroup_kn_unlock(of->kn);
	return ret ? ret : ssize_t(nbytes);
}

int cgroup_procs_show(struct seq_file *sf, void *v)
{
	seq_printf(sf, "%d\n", task_pid_vnr(static_cast<struct task_struct *>(v)));
	return 0;
}

void *cgroup_procs_next(struct seq_file *sf, void *, loff_t *pos)
{
	struct cgroup_file_ctx *ctx = of_ctx(seq_of(sf));
	if (pos)
		(*pos)++;
	return css_task_iter_next(&ctx->procs.iter);
}

void *__cgroup_procs_start(struct seq_file *sf, loff_t *pos, unsigned int iter_flags)
{
	struct kernfs_open_file *of = seq_of(sf);
	struct cgroup *cgrp = of_cgroup(of);
	struct cgroup_file_ctx *ctx = of_ctx(of);
	if (!ctx->procs.started) {
		if (WARN_ON_ONCE(*pos))
			return ERR_PTR(-EINVAL);
		css_task_iter_start(&cgrp->self, iter_flags, &ctx->procs.iter);
		ctx->procs.started = true;
	} else if (!*pos) {
		css_task_iter_end(&ctx->procs.iter);
		css_task_iter_start(&cgrp->self, iter_flags, &ctx->procs.iter);
	} else {
		return ctx->procs.iter.cur_task;
	}
	return cgroup_procs_next(sf, nullptr, nullptr);
}

void *cgroup_procs_start(struct seq_file *sf, loff_t *pos)
{
	if (cgroup_is_threaded(seq_cgroup(sf)))
		return ERR_PTR(-EOPNOTSUPP);
	return __cgroup_procs_start(sf, pos, CSS_ITER_PROCESSES | CSS_ITER_THREADED_SETS);
}

void *cgroup_threads_start(struct seq_file *sf, loff_t *pos)
{
	return __cgroup_procs_start(sf, pos, 0);
}

void cgroup_procs_release(struct kernfs_open_file *of)
{
	struct cgroup_file_ctx *ctx = of_ctx(of);
	if (ctx->procs.started)
		css_task_iter_end(&ctx->procs.iter);
}

} // namespace

extern "C" struct task_struct *cgroup_procs_write_start(char *buf, bool threadgroup)
{
	int pid;
	if (kstrtoint(strim(buf), 0, &pid) || pid < 0)
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	struct task_struct *tsk;
	rcu_read_lock();
	if (pid) {
		tsk = find_task_by_vpid(pid);
		if (!tsk) {
			rcu_read_unlock();
			return static_cast<struct task_struct *>(ERR_PTR(-ESRCH));
		}
	} else {
		tsk = current;
	}
	if (threadgroup)
		tsk = tsk->group_leader;
	// Kernel threads that must stay put.
	if (tsk->flags & PF_NO_SETAFFINITY) {
		rcu_read_unlock();
		return static_cast<struct task_struct *>(ERR_PTR(-EINVAL));
	}
	get_task_struct(tsk);
	rcu_read_unlock();
	return tsk;
}

namespace {

ssize_t __cgroup_procs_write(struct kernfs_open_file *of, char *buf, size_t nbytes, bool threadgroup)
{
	struct cgroup *dst_cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!dst_cgrp)
		return -ENODEV;
	down_write(&cgroup_threadgroup_rwsem);
	struct task_struct *task = cgroup_procs_write_start(buf, threadgroup);
	ssize_t ret = IS_ERR(task) ? PTR_ERR(task) : 0;
	if (!ret) {
		struct cgroup *src_cgrp;
		{
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			src_cgrp = task_dfl_cgroup(task);
		}
		// With the opener's rights: a descriptor handed to a more
		// privileged writer gains nothing.
		const struct cred *saved = override_creds(of->file->f_cred);
		ret = cgroup_attach_permissions(src_cgrp, dst_cgrp, of->file->f_path.dentry->d_sb, threadgroup,
						of_ctx(of)->ns);
		revert_creds(saved);
		if (!ret)
			ret = cgroup_attach_task(dst_cgrp, task, threadgroup);
		put_task_struct(task);
	}
	up_write(&cgroup_threadgroup_rwsem);
	cgroup_kn_unlock(of->kn);
	return ret ? ret : ssize_t(nbytes);
}

ssize_t cgroup_procs_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return __cgroup_procs_write(of, buf, nbytes, true);
}

ssize_t cgroup_threads_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return __cgroup_procs_write(of, buf, nbytes, false);
}

void cgroup_print_ss_mask(struct seq_file *sf, u16 mask)
{
	bool first = true;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		if (!(mask & (1U << i)))
			continue;
		if (!first)
			seq_putc(sf, ' ');
		seq_puts(sf, cgroup_subsys[i]->name);
		first = false;
	}
	if (!first)
		seq_putc(sf, '\n');
}

int cgroup_controllers_show(struct seq_file *sf, void *)
{
	cgroup_print_ss_mask(sf, cgroup_control(seq_cgroup(sf)));
	return 0;
}

int cgroup_subtree_control_show(struct seq_file *sf, void *)
{
	cgroup_print_ss_mask(sf, seq_cgroup(sf)->subtree_control);
	return 0;
}

// Whether the cgroup may give its children what it is asked to enable.
int cgroup_vet_subtree_control_enable(struct cgroup *cgrp, u16 enable)
{
	u16 domain_enable = enable & u16(~cgrp_dfl_threaded_ss_mask);
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	if (!cgroup_is_valid_domain(cgrp->dom_cgrp))
		return -EOPNOTSUPP;
	if (cgroup_is_mixable(cgrp))
		return 0;
	if (domain_enable) {
		if (cgroup_is_thread_root(cgrp) || cgroup_is_threaded(cgrp))
			return -EOPNOTSUPP;
	} else {
		if (cgroup_can_be_thread_root(cgrp) || cgroup_is_threaded(cgrp))
			return 0;
	}
	// No tasks where domain resources are handed down.
	if (cgrp->nr_populated_csets)
		return -EBUSY;
	return 0;
}

ssize_t cgroup_subtree_control_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	u16 enable = 0, disable = 0;
	char *tok;
	buf = strim(buf);
	while ((tok = strsep(&buf, " ")) != nullptr) {
		if (!*tok)
			continue;
		int ssid;
		for (ssid = 0; ssid < CGROUP_SUBSYS_COUNT; ssid++) {
			if ((cgrp_dfl_inhibit_ss_mask & (1U << ssid)) || !cgroup_ssid_enabled(ssid))
				continue;
			if (!strcmp(tok + 1, cgroup_subsys[ssid]->name))
				break;
		}
		if (ssid == CGROUP_SUBSYS_COUNT)
			return -EINVAL;
		u16 bit = u16(1U << ssid);
		if (*tok == '+') {
			enable |= bit;
			disable &= u16(~bit);
		} else if (*tok == '-') {
			disable |= bit;
			enable &= u16(~bit);
		} else {
			return -EINVAL;
		}
	}
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, true);
	if (!cgrp)
		return -ENODEV;
	int ret = 0;
	for (int ssid = 0; ssid < CGROUP_SUBSYS_COUNT && !ret; ssid++) {
		u16 bit = u16(1U << ssid);
		if (enable & bit) {
			if (cgrp->subtree_control & bit)
				enable &= u16(~bit);
			else if (!(cgroup_control(cgrp) & bit))
				ret = -ENOENT;
		} else if (disable & bit) {
			if (!(cgrp->subtree_control & bit)) {
				disable &= u16(~bit);
				continue;
			}
			// A child still handing it down keeps it here.
			struct cgroup_subsys_state *pos = nullptr;
			while ((pos = css_next_child(pos, &cgrp->self)))
				if (!cgroup_is_dead(pos->cgroup) && (pos->cgroup->subtree_control & bit))
					ret = -EBUSY;
		}
	}
	if (!ret && enable)
		ret = cgroup_vet_subtree_control_enable(cgrp, enable);
	if (!ret && (enable || disable)) {
		cgroup_save_control(cgrp);
		cgrp->subtree_control = u16((cgrp->subtree_control | enable) & ~disable);
		ret = cgroup_apply_control(cgrp);
		cgroup_finalize_control(cgrp, ret);
		if (!ret)
			kernfs_activate(cgrp->kn);
	}
	cgroup_kn_unlock(of->kn);
	return ret ? ret : ssize_t(nbytes);
}

int cgroup_events_show(struct seq_file *sf, void *)
{
	struct cgroup *cgrp = seq_cgroup(sf);
	bool populated;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		populated = cgroup_is_populated(cgrp);
	}
	seq_printf(sf, "populated %d\n", populated);
	seq_printf(sf, "frozen %d\n", int((cgrp->flags >> CGRP_FROZEN) & 1));
	return 0;
}

void show_limit(struct seq_file *sf, int v)
{
	if (v == INT_MAX)
		seq_puts(sf, "max\n");
	else
		seq_printf(sf, "%d\n", v);
}

ssize_t write_limit(struct kernfs_open_file *of, char *buf, size_t nbytes, int cgroup::*field)
{
	int v;
	buf = strim(buf);
	if (!strcmp(buf, "max")) {
		v = INT_MAX;
	} else {
		int ret = kstrtoint(buf, 0, &v);
		if (ret)
			return ret;
	}
	if (v < 0)
		return -ERANGE;
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENOENT;
	cgrp->*field = v;
	cgroup_kn_unlock(of->kn);
	return ssize_t(nbytes);
}

int cgroup_max_descendants_show(struct seq_file *sf, void *)
{
	show_limit(sf, READ_ONCE(seq_cgroup(sf)->max_descendants));
	return 0;
}

ssize_t cgroup_max_descendants_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return write_limit(of, buf, nbytes, &cgroup::max_descendants);
}

int cgroup_max_depth_show(struct seq_file *sf, void *)
{
	show_limit(sf, READ_ONCE(seq_cgroup(sf)->max_depth));
	return 0;
}

ssize_t cgroup_max_depth_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return write_limit(of, buf, nbytes, &cgroup::max_depth);
}

int cgroup_stat_show(struct seq_file *sf, void *)
{
	struct cgroup *cgrp = seq_cgroup(sf);
	seq_printf(sf, "nr_descendants %d\n", cgrp->nr_descendants);
	seq_printf(sf, "nr_dying_descendants %d\n", cgrp->nr_dying_descendants);
	return 0;
}

int cgroup_freeze_show(struct seq_file *sf, void *)
{
	// The group's own request: an ancestor's is read from the ancestor,
	// and the effect from "cgroup.events".
	seq_printf(sf, "%d\n", int(READ_ONCE(seq_cgroup(sf)->freezer.freeze)));
	return 0;
}

ssize_t cgroup_freeze_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	int freeze;
	int ret = kstrtoint(strim(buf), 0, &freeze);
	if (ret)
		return ret;
	if (freeze < 0 || freeze > 1)
		return -ERANGE;
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENOENT;
	cgroup_freeze(cgrp, freeze);
	cgroup_kn_unlock(of->kn);
	return ssize_t(nbytes);
}

int cpu_stat_show(struct seq_file *sf, void *)
{
	cgroup_base_stat_cputime_show(sf, seq_cgroup(sf));
	return 0;
}

// Pressure files: the root shows the system's stalls; a trigger per open
// file, gone when the file closes.
struct psi_group *cgroup_psi(struct cgroup *cgrp)
{
	return cgroup_parent(cgrp) ? cgrp->psi : &psi_system;
}

template <enum psi_res res> int cgroup_pressure_show(struct seq_file *sf, void *)
{
	struct psi_group *psi = cgroup_psi(seq_cgroup(sf));
	return psi ? psi_show(sf, psi, res) : -EOPNOTSUPP;
}

template <enum psi_res res> ssize_t cgroup_pressure_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct cgroup_file_ctx *ctx = of_ctx(of);
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENODEV;
	cgroup_get(cgrp);
	cgroup_kn_unlock(of->kn);
	struct psi_trigger *t;
	if (ctx->psi.trigger)
		t = static_cast<struct psi_trigger *>(ERR_PTR(-EBUSY));
	else if (struct psi_group *psi = cgroup_psi(cgrp))
		t = psi_trigger_create(psi, buf, nbytes, res);
	else
		t = static_cast<struct psi_trigger *>(ERR_PTR(-EOPNOTSUPP));
	cgroup_put(cgrp);
	if (IS_ERR(t))
		return PTR_ERR(t);
	WRITE_ONCE(ctx->psi.trigger, t);
	return ssize_t(nbytes);
}

__poll_t cgroup_pressure_poll(struct kernfs_open_file *of, struct poll_table_struct *pt)
{
	return psi_trigger_poll(&of_ctx(of)->psi.trigger, of->file, pt);
}

void cgroup_pressure_release(struct kernfs_open_file *of)
{
	psi_trigger_destroy(of_ctx(of)->psi.trigger);
}

} // namespace

extern "C" {
constinit const struct cftype cgroup_base_files[] = {
	{.name = "cgroup.type", .flags = CFTYPE_NOT_ON_ROOT, .seq_show = cgroup_type_show, .write = cgroup_type_write},
	{.name = "cgroup.procs",
	 .flags = CFTYPE_NS_DELEGATABLE,
	 .file_offset = offsetof(struct cgroup, procs_file),
	 .release = cgroup_procs_release,
	 .seq_show = cgroup_procs_show,
	 .seq_start = cgroup_procs_start,
	 .seq_next = cgroup_procs_next,
	 .write = cgroup_procs_write},
	{.name = "cgroup.threads",
	 .flags = CFTYPE_NS_DELEGATABLE,
	 .release = cgroup_procs_release,
	 .seq_show = cgroup_procs_show,
	 .seq_start = cgroup_threads_start,
	 .seq_next = cgroup_procs_next,
	 .write = cgroup_threads_write},
	{.name = "cgroup.controllers", .seq_show = cgroup_controllers_show},
	{.name = "cgroup.subtree_control",
	 .flags = CFTYPE_NS_DELEGATABLE,
	 .seq_show = cgroup_subtree_control_show,
	 .write = cgroup_subtree_control_write},
	{.name = "cgroup.events",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .file_offset = offsetof(struct cgroup, events_file),
	 .seq_show = cgroup_events_show},
	{.name = "cgroup.max.descendants",
	 .seq_show = cgroup_max_descendants_show,
	 .write = cgroup_max_descendants_write},
	{.name = "cgroup.max.depth", .seq_show = cgroup_max_depth_show, .write = cgroup_max_depth_write},
	{.name = "cgroup.stat", .seq_show = cgroup_stat_show},
	{.name = "cgroup.freeze",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .seq_show = cgroup_freeze_show,
	 .write = cgroup_freeze_write},
	{.name = "cpu.stat", .seq_show = cpu_stat_show},
	{.name = "io.pressure",
	 .release = cgroup_pressure_release,
	 .seq_show = cgroup_pressure_show<PSI_IO>,
	 .write = cgroup_pressure_write<PSI_IO>,
	 .poll = cgroup_pressure_poll},
	{.name = "memory.pressure",
	 .release = cgroup_pressure_release,
	 .seq_show = cgroup_pressure_show<PSI_MEM>,
	 .write = cgroup_pressure_write<PSI_MEM>,
	 .poll = cgroup_pressure_poll},
	{.name = "cpu.pressure",
	 .release = cgroup_pressure_release,
	 .seq_show = cgroup_pressure_show<PSI_CPU>,
	 .write = cgroup_pressure_write<PSI_CPU>,
	 .poll = cgroup_pressure_poll},
	{},
};
}

// The hierarchy and its mounts.

namespace {

constinit struct kernfs_syscall_ops cgroup_kf_syscall_ops;

int cgroup_show_options(struct seq_file *seq, struct kernfs_root *)
{
	if (cgrp_dfl_root.flags & CGRP_ROOT_NS_DELEGATE)
		seq_puts(seq, ",nsdelegate");
	if (cgrp_dfl_root.flags & CGRP_ROOT_MEMORY_LOCAL_EVENTS)
		seq_puts(seq, ",memory_localevents");
	if (cgrp_dfl_root.flags & CGRP_ROOT_MEMORY_RECURSIVE_PROT)
		seq_puts(seq, ",memory_recursiveprot");
	return 0;
}

} // namespace

// Mount information: a mount's root seen from the reader's namespace.
extern "C" int cgroup_show_path(struct seq_file *sf, struct kernfs_node *kf_node, struct kernfs_root *)
{
	auto *buf = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	struct cgroup_namespace *ns = current_cgroup_ns();
	int len;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		auto *root = static_cast<struct cgroup *>(kf_node->priv)->root;
		len = kernfs_path_from_node(kf_node, cgroup_ns_root(ns, root)->kn, buf, PATH_MAX);
	}
	if (len >= PATH_MAX)
		len = -ERANGE;
	if (len > 0) {
		seq_escape(sf, buf, " \t\n\\");
		len = 0;
	}
	kfree(buf);
	return len;
}

namespace {

struct cgroup_fs_context {
	struct kernfs_fs_context kfc;
	unsigned int flags;
};

enum { Opt_nsdelegate, Opt_memory_localevents, Opt_memory_recursiveprot };

constinit const struct fs_parameter_spec cgroup2_fs_parameters[] = {
	fsparam_flag("nsdelegate", Opt_nsdelegate),
	fsparam_flag("memory_localevents", Opt_memory_localevents),
	fsparam_flag("memory_recursiveprot", Opt_memory_recursiveprot),
	{},
};

struct cgroup_fs_context *cgroup_fc2context(struct fs_context *fc)
{
	return container_of(static_cast<struct kernfs_fs_context *>(fc->fs_private), struct cgroup_fs_context, kfc);
}

int cgroup2_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct fs_parse_result result;
	int opt = fs_parse(fc, cgroup2_fs_parameters, param, &result);
	if (opt < 0)
		return opt;
	constexpr unsigned int flag[] = {CGRP_ROOT_NS_DELEGATE, CGRP_ROOT_MEMORY_LOCAL_EVENTS,
					 CGRP_ROOT_MEMORY_RECURSIVE_PROT};
	cgroup_fc2context(fc)->flags |= flag[opt];
	return 0;
}

// Mount options are the whole system's: a namespace's mount leaves them.
void apply_cgroup_root_flags(unsigned int flags)
{
	if (current_cgroup_ns() != &init_cgroup_ns)
		return;
	constexpr unsigned int mask =
		CGRP_ROOT_NS_DELEGATE | CGRP_ROOT_MEMORY_LOCAL_EVENTS | CGRP_ROOT_MEMORY_RECURSIVE_PROT;
	cgrp_dfl_root.flags = (cgrp_dfl_root.flags & ~mask) | (flags & mask);
}

int cgroup_get_tree(struct fs_context *fc)
{
	struct cgroup_fs_context *ctx = cgroup_fc2context(fc);
	WRITE_ONCE(cgrp_dfl_visible, true);
	ctx->kfc.root = cgrp_dfl_root.kf_root;
	ctx->kfc.magic = CGROUP2_SUPER_MAGIC;
	int ret = kernfs_get_tree(fc);
	if (ret)
		return ret;
	// From inside a cgroup namespace the mount starts at its root.
	struct cgroup_namespace *ns = current_cgroup_ns();
	if (ns != &init_cgroup_ns) {
		struct kernfs_node *kn;
		{
			ovrin::mutex_guard guard(cgroup_mutex);
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			kn = cgroup_ns_dfl_root(ns)->kn;
			kernfs_get(kn);
		}
		struct super_block *sb = fc->root->d_sb;
		struct dentry *nsdentry = kernfs_node_dentry(kn, sb);
		kernfs_put(kn);
		dput(fc->root);
		fc->root = nullptr;
		if (IS_ERR(nsdentry)) {
			deactivate_locked_super(sb);
			return int(PTR_ERR(nsdentry));
		}
		fc->root = nsdentry;
	}
	apply_cgroup_root_flags(ctx->flags);
	return 0;
}

int cgroup_reconfigure(struct fs_context *fc)
{
	apply_cgroup_root_flags(cgroup_fc2context(fc)->flags);
	return 0;
}

void cgroup_fs_context_free(struct fs_context *fc)
{
	struct cgroup_fs_context *ctx = cgroup_fc2context(fc);
	kernfs_free_fs_context(fc);
	kfree(ctx);
}

constinit const struct fs_context_operations cgroup_fs_context_ops = {
	.free = cgroup_fs_context_free,
	.parse_param = cgroup2_parse_param,
	.get_tree = cgroup_get_tree,
	.reconfigure = cgroup_reconfigure,
};

int cgroup_init_fs_context(struct fs_context *fc)
{
	auto *ctx = static_cast<struct cgroup_fs_context *>(kzalloc(sizeof(struct cgroup_fs_context), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	fc->fs_private = &ctx->kfc;
	fc->ops = &cgroup_fs_context_ops;
	fc->global = true;
	return 0;
}

void cgroup_kill_sb(struct super_block *sb)
{
	kernfs_kill_sb(sb);
}

} // namespace

extern "C" {
constinit struct file_system_type cgroup2_fs_type = {
	.name = "cgroup2",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.init_fs_context = cgroup_init_fs_context,
	.kill_sb = cgroup_kill_sb,
};
}

extern "C" int cgroup_setup_root(struct cgroup_root *root, u16 ss_mask)
{
	lock_held(&cgroup_mutex);
	struct cgroup *root_cgrp = &root->cgrp;
	cgroup_kf_syscall_ops.show_options = cgroup_show_options;
	cgroup_kf_syscall_ops.mkdir = cgroup_mkdir;
	cgroup_kf_syscall_ops.rmdir = cgroup_rmdir;
	cgroup_kf_syscall_ops.show_path = cgroup_show_path;
	bool dfl = root == &cgrp_dfl_root;
	struct list_head tmp_links;
	int ret = allocate_cgrp_cset_links(2 * css_set_count, &tmp_links);
	if (ret)
		return ret;
	if (!dfl) {
		ret = cgroup1_root_alloc_id(root);
		if (ret) {
			free_cgrp_cset_links(&tmp_links);
			return ret;
		}
	}
	root->kf_root = kernfs_create_root(dfl ? &cgroup_kf_syscall_ops : cgroup1_kf_syscall_ops(),
					   KERNFS_ROOT_CREATE_DEACTIVATED | KERNFS_ROOT_SUPPORT_EXPORTOP, root_cgrp);
	if (IS_ERR(root->kf_root)) {
		ret = int(PTR_ERR(root->kf_root));
		if (!dfl)
			cgroup1_root_free_id(root);
		free_cgrp_cset_links(&tmp_links);
		return ret;
	}
	root_cgrp->kn = root->kf_root->kn;
	root_cgrp->ancestor_ids[0] = root_cgrp->kn->id;
	ret = cgroup_addrm_files(root_cgrp, dfl ? cgroup_base_files : cgroup1_base_files, 0, true);
	if (!ret && !dfl)
		ret = rebind_subsystems(root, ss_mask);
	if (ret) {
		kernfs_destroy_root(root->kf_root);
		if (!dfl)
			cgroup1_root_free_id(root);
		free_cgrp_cset_links(&tmp_links);
		return ret;
	}
	if (dfl)
		root->subsys_mask = ss_mask;
	else
		cgroup1_root_add(root);
	kernfs_activate(root_cgrp->kn);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		cgroup_link_all_csets(&tmp_links, root_cgrp);
	}
	free_cgrp_cset_links(&tmp_links);
	trace_event_unpatched(cgroup_setup_root, root);
	return 0;
}

// /proc/N/cgroup: the default hierarchy's line once it was mounted, the
// path seen from the reader's cgroup namespace.
extern "C" int proc_cgroup_show(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *tsk)
{
	auto *buf = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int ret;
	bool dead;
	struct cgroup_namespace *ns = current_cgroup_ns();
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		// The legacy hierarchies' lines come first.
		ret = cgroup1_proc_show(m, ns, tsk, buf);
		if (ret || !READ_ONCE(cgrp_dfl_visible)) {
			kfree(buf);
			return ret;
		}
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		struct cgroup *cgrp = task_dfl_cgroup(tsk);
		ret = kernfs_path_from_node(cgrp->kn, cgroup_ns_dfl_root(ns)->kn, buf, PATH_MAX);
		dead = cgroup_is_dead(cgrp);
	}
	if (ret >= PATH_MAX)
		ret = -ENAMETOOLONG;
	if (ret >= 0) {
		seq_puts(m, "0::");
		seq_puts(m, buf);
		seq_puts(m, dead ? " (deleted)\n" : "\n");
		ret = 0;
	}
	kfree(buf);
	return ret;
}

// Task counts by state of the cgroup whose directory is at dentry.
extern "C" int cgroupstats_build(struct cgroupstats *stats, struct dentry *dentry)
{
	struct kernfs_node *kn = kernfs_node_from_dentry(dentry);
	if (dentry->d_sb->s_type != &cgroup2_fs_type || !kn || kernfs_type(kn) != KERNFS_DIR)
		return -EINVAL;
	ovrin::mutex_guard guard(cgroup_mutex);
	auto *cgrp = static_cast<struct cgroup *>(kn->priv);
	if (!cgrp)
		return -EINVAL;
	struct css_task_iter it;
	css_task_iter_start(&cgrp->self, 0, &it);
	while (struct task_struct *tsk = css_task_iter_next(&it)) {
		switch (READ_ONCE(tsk->state)) {
		case TASK_RUNNING:
			stats->nr_running++;
			break;
		case TASK_INTERRUPTIBLE:
			stats->nr_sleeping++;
			break;
		case TASK_UNINTERRUPTIBLE:
			stats->nr_uninterruptible++;
			break;
		case __TASK_STOPPED:
			stats->nr_stopped++;
			break;
		default:
			if (tsk->in_iowait)
				stats->nr_io_wait++;
			break;
		}
	}
	css_task_iter_end(&it);
	return 0;
}

// /sys/kernel/cgroup.

namespace {

ssize_t delegate_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	ssize_t ret = 0;
	for (const struct cftype *cft = cgroup_base_files; cft->name[0]; cft++)
		if (cft->flags & CFTYPE_NS_DELEGATABLE)
			ret += sysfs_emit_at(buf, int(ret), "%s\n", cft->name);
	return ret;
}

ssize_t features_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "nsdelegate\nmemory_localevents\nmemory_recursiveprot\n");
}

constinit struct kobj_attribute cgroup_delegate_attr = {.attr = {"delegate", 0444}, .show = delegate_show};
constinit struct kobj_attribute cgroup_features_attr = {.attr = {"features", 0444}, .show = features_show};
constinit struct attribute *cgroup_sysfs_attrs[] = {&cgroup_delegate_attr.attr, &cgroup_features_attr.attr, nullptr};
constinit const struct attribute_group cgroup_sysfs_attr_group = {.name = "cgroup", .attrs = cgroup_sysfs_attrs};

int __init cgroup_sysfs_init(void)
{
	return sysfs_create_group(kernel_kobj, &cgroup_sysfs_attr_group);
}

int __init cgroup_fs_register(void)
{
	WARN_ON(sysfs_create_mount_point(fs_kobj, "cgroup"));
	WARN_ON(register_filesystem(&cgroup2_fs_type));
	return 0;
}

} // namespace

core_initcall(cgroup_fs_register);
subsys_initcall(cgroup_sysfs_init);

// The "cgroup2" file system's interface files: the file operations
// dispatched to each file's description, adding and removing a cgroup's
// files and the controllers' file types, notifications, the permission
// checks of moving tasks, and making and removing cgroup directories with
// the hierarchy limits.

#include "cgroup_fs.h"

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

struct cgroup *cgroup_ns_dfl_root_unlocked(struct cgroup_namespace *ns)
{
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	return cgroup_ns_dfl_root(ns);
}

} // namespace

extern "C" struct cgroup_subsys_state *of_css(struct kernfs_open_file *of)
{
	return cgroup_css(of_cgroup(of), of_cft(of)->ss);
}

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

// A controller's files carry its name before theirs, and a debugging
// file a mark before that.
const char *cgroup_file_name(struct cgroup *cgrp, const struct cftype *cft, char *buf)
{
	if (cft->ss && !(cft->flags & CFTYPE_NO_PREFIX) && !(cgrp->root->flags & CGRP_ROOT_NOPREFIX)) {
		snprintf(buf, CGROUP_FILE_NAME_MAX, "%s%s.%s", (cft->flags & CFTYPE_DEBUG) ? ".__DEBUG__." : "",
			 cgroup_on_dfl(cgrp) ? cft->ss->name : cft->ss->legacy_name, cft->name);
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
	struct kernfs_node *kn = __kernfs_create_file(
		cgrp->kn, cgroup_file_name(cgrp, cft, name), cgroup_file_mode(cft), GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 0,
		cgroup_file_ops(cft), const_cast<struct cftype *>(cft), nullptr, nullptr);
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
	return (flags & CFTYPE_DEBUG) && !cgroup_debug;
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

extern "C" void cgroup_path_from_kernfs_id(u64 id, char *buf, size_t buflen)
{
	struct kernfs_node *kn = kernfs_find_and_get_node_by_id(cgrp_dfl_root.kf_root, id);
	if (!kn)
		return;
	kernfs_path(kn, buf, buflen);
	kernfs_put(kn);
}

// Directories.

namespace {

struct cgroup *cgroup_create(struct cgroup *parent, const char *name, umode_t mode)
{
	struct cgroup_root *root = parent->root;
	int level = parent->level + 1;
	auto *cgrp = static_cast<struct cgroup *>(
		kzalloc(sizeof(struct cgroup) + sizeof(u64) * unsigned(level + 1), GFP_KERNEL));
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
	cgroup1_pidlist_destroy_all(cgrp);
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

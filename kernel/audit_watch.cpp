// Audit watches and executable marks: a rule that names a file by path
// keeps the file's device and inode number up to date through a
// notification mark on its directory.  One mark of the watch group per
// watched directory carries all its watches; each executable test has a
// mark of its own.  A watched file created, deleted or renamed moves its
// rules to the inode bucket of its new inode; a directory that goes takes
// its rules with it.
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/init.h>
#include <ovrin/mm_struct.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/refcount.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "audit_watch.h"
#include "auditsc_internal.h"

struct audit_parent {
	struct list_head watches;
	struct fsnotify_mark mark;
};

struct audit_watch {
	refcount_t count;
	dev_t dev;
	char *path;
	unsigned long ino;
	struct audit_parent *parent;
	struct list_head wlist;
	struct list_head rules;
};

struct audit_fsnotify_mark {
	dev_t dev;
	unsigned long ino;
	char *path;
	struct fsnotify_mark mark;
	struct audit_krule *rule;
};

namespace {

constexpr dev_t AUDIT_DEV_UNSET = dev_t(~0U);
constexpr unsigned long AUDIT_INO_UNSET = ~0UL;
constexpr u32 AUDIT_FS_WATCH = FSN_MOVE | FSN_CREATE | FSN_DELETE | FSN_DELETE_SELF | FSN_MOVE_SELF | FSN_UNMOUNT;
constexpr u32 AUDIT_FS_EVENTS = FSN_MOVE | FSN_CREATE | FSN_DELETE | FSN_DELETE_SELF | FSN_MOVE_SELF;

constinit struct fsnotify_group *audit_watch_group;
constinit struct fsnotify_group *audit_fsnotify_group;

void audit_free_parent(struct audit_parent *parent)
{
	WARN_ON(!list_empty(&parent->watches));
	kfree(parent);
}

void audit_watch_free_mark(struct fsnotify_mark *entry)
{
	audit_free_parent(container_of(entry, struct audit_parent, mark));
}

void audit_get_parent(struct audit_parent *parent)
{
	if (likely(parent))
		fsnotify_get_mark(&parent->mark);
}

void audit_put_parent(struct audit_parent *parent)
{
	if (likely(parent))
		fsnotify_put_mark(&parent->mark);
}

// The watch group's mark on the inode: its parent, referenced, or none.
struct audit_parent *audit_find_parent(struct inode *inode)
{
	struct fsnotify_mark *entry = fsnotify_find_mark(&inode->i_fsnotify_marks, audit_watch_group);
	return entry ? container_of(entry, struct audit_parent, mark) : nullptr;
}

struct audit_parent *audit_init_parent(const struct path *path)
{
	struct inode *inode = d_inode(path->dentry);
	auto *parent = static_cast<struct audit_parent *>(kzalloc(sizeof(struct audit_parent), GFP_KERNEL));
	if (unlikely(!parent))
		return static_cast<struct audit_parent *>(ERR_PTR(-ENOMEM));
	INIT_LIST_HEAD(&parent->watches);
	fsnotify_init_mark(&parent->mark, audit_watch_group);
	parent->mark.mask = AUDIT_FS_WATCH;
	int ret = fsnotify_add_mark(&parent->mark, &inode->i_fsnotify_marks, FSNOTIFY_OBJ_TYPE_INODE, 0, nullptr);
	if (ret < 0) {
		// The free callback frees the parent.
		fsnotify_put_mark(&parent->mark);
		return static_cast<struct audit_parent *>(ERR_PTR(ret));
	}
	return parent;
}

struct audit_watch *audit_init_watch(char *path)
{
	auto *watch = static_cast<struct audit_watch *>(kzalloc(sizeof(struct audit_watch), GFP_KERNEL));
	if (unlikely(!watch))
		return static_cast<struct audit_watch *>(ERR_PTR(-ENOMEM));
	INIT_LIST_HEAD(&watch->rules);
	INIT_LIST_HEAD(&watch->wlist);
	refcount_set(&watch->count, 1);
	watch->path = path;
	watch->dev = AUDIT_DEV_UNSET;
	watch->ino = AUDIT_INO_UNSET;
	return watch;
}

struct audit_watch *audit_dupe_watch(struct audit_watch *old)
{
	char *path = kstrdup(old->path, GFP_KERNEL);
	if (unlikely(!path))
		return static_cast<struct audit_watch *>(ERR_PTR(-ENOMEM));
	struct audit_watch *nw = audit_init_watch(path);
	if (IS_ERR(nw)) {
		kfree(path);
		return nw;
	}
	nw->dev = old->dev;
	nw->ino = old->ino;
	audit_get_parent(old->parent);
	nw->parent = old->parent;
	return nw;
}

void audit_watch_log_rule_change(struct audit_krule *r, struct audit_watch *w, const char *op)
{
	if (!audit_enabled)
		return;
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_NOFS, AUDIT_REC_CONFIG_CHANGE);
	if (!ab)
		return;
	audit_log_session_info(ab);
	audit_log_format(ab, " op=%s path=", op);
	audit_log_untrustedstring(ab, w->path);
	audit_log_key(ab, r->filterkey);
	audit_log_format(ab, " list=%d res=1", int(r->listnr));
	audit_log_end(ab);
}

void audit_remove_watch(struct audit_watch *watch)
{
	list_del(&watch->wlist);
	audit_put_parent(watch->parent);
	watch->parent = nullptr;
	audit_put_watch(watch);
}

// A file of the directory changed: its watch is replaced by one with the
// new device and inode, and the watch's rules move to the new bucket.
void audit_update_watch(struct audit_parent *parent, const struct qstr *dname, dev_t dev, unsigned long ino,
			bool invalidating)
{
	mutex_lock(&audit_filter_mutex);
	struct audit_watch *owatch, *nwatch, *nextw;
	list_for_each_entry_safe(owatch, nextw, &parent->watches, wlist) {
		if (audit_compare_dname_path(reinterpret_cast<const char *>(dname->name), owatch->path, -1))
			continue;
		// The call that removes the file is still recorded.
		struct audit_context *ctx = audit_context();
		if (invalidating && ctx && !ctx->dummy)
			audit_filter_inodes(current, ctx);
		nwatch = audit_dupe_watch(owatch);
		if (IS_ERR(nwatch)) {
			mutex_unlock(&audit_filter_mutex);
			audit_panic("error updating watch, skipping");
			return;
		}
		nwatch->dev = dev;
		nwatch->ino = ino;
		struct audit_krule *r, *nextr;
		list_for_each_entry_safe(r, nextr, &owatch->rules, rlist) {
			struct audit_entry *oentry = container_of(r, struct audit_entry, rule);
			list_del(&oentry->rule.rlist);
			list_del_rcu(&oentry->list);
			struct audit_entry *nentry = audit_dupe_rule(&oentry->rule);
			if (IS_ERR(nentry)) {
				list_del(&oentry->rule.list);
				audit_panic("error updating watch, removing");
			} else {
				int h = audit_hash_ino(u32(nwatch->ino));
				audit_put_watch(nentry->rule.watch);
				audit_get_watch(nwatch);
				nentry->rule.watch = nwatch;
				list_add(&nentry->rule.rlist, &nwatch->rules);
				list_add_rcu(&nentry->list, &audit_inode_hash[h]);
				list_replace(&oentry->rule.list, &nentry->rule.list);
			}
			if (oentry->rule.exe)
				audit_remove_mark(oentry->rule.exe);
			oentry->rule.exe = nullptr;
			call_rcu(&oentry->rcu, audit_free_rule_rcu);
		}
		audit_remove_watch(owatch);
		list_add(&nwatch->wlist, &parent->watches);
		mutex_unlock(&audit_filter_mutex);
		return;
	}
	mutex_unlock(&audit_filter_mutex);
}

// The directory went: every rule of its watches goes, one record each.
void audit_remove_parent_watches(struct audit_parent *parent)
{
	mutex_lock(&audit_filter_mutex);
	struct audit_watch *w, *nextw;
	list_for_each_entry_safe(w, nextw, &parent->watches, wlist) {
		struct audit_krule *r, *nextr;
		list_for_each_entry_safe(r, nextr, &w->rules, rlist) {
			struct audit_entry *e = container_of(r, struct audit_entry, rule);
			audit_watch_log_rule_change(r, w, "remove_rule");
			if (e->rule.exe)
				audit_remove_mark(e->rule.exe);
			e->rule.exe = nullptr;
			list_del(&r->rlist);
			list_del(&r->list);
			list_del_rcu(&e->list);
			if (r->listnr != AUDIT_FILTER_USER && r->listnr != AUDIT_FILTER_EXCLUDE &&
			    r->listnr != AUDIT_FILTER_FS)
				audit_n_rules--;
			call_rcu(&e->rcu, audit_free_rule_rcu);
		}
		audit_remove_watch(w);
	}
	mutex_unlock(&audit_filter_mutex);
	fsnotify_destroy_mark(&parent->mark, audit_watch_group);
}

int audit_get_nd(struct audit_watch *watch, struct path *parent)
{
	struct dentry *d = kern_path_locked(watch->path, parent);
	if (IS_ERR(d))
		return int(PTR_ERR(d));
	if (d_inode(d)) {
		watch->dev = d_inode(d)->i_sb->s_dev;
		watch->ino = d_inode(d)->i_ino;
	}
	inode_unlock(d_inode(parent->dentry));
	dput(d);
	return 0;
}

void audit_add_to_parent(struct audit_krule *krule, struct audit_parent *parent)
{
	struct audit_watch *w, *watch = krule->watch;
	bool watch_found = false;
	list_for_each_entry(w, &parent->watches, wlist) {
		if (strcmp(watch->path, w->path))
			continue;
		watch_found = true;
		// The rule takes the existing watch.
		audit_put_watch(watch);
		audit_get_watch(w);
		krule->watch = watch = w;
		audit_put_parent(parent);
		break;
	}
	if (!watch_found) {
		watch->parent = parent;
		audit_get_watch(watch);
		list_add(&watch->wlist, &parent->watches);
	}
	list_add(&krule->rlist, &watch->rules);
}

int audit_watch_handle_event(struct fsnotify_mark *inode_mark, u32 mask, struct inode *inode, struct inode *dir,
			     const struct qstr *dname, u32 cookie)
{
	struct audit_parent *parent = container_of(inode_mark, struct audit_parent, mark);
	if (WARN_ON_ONCE(inode_mark->group != audit_watch_group))
		return 0;
	if (mask & (FSN_CREATE | FSN_MOVED_TO) && inode)
		audit_update_watch(parent, dname, inode->i_sb->s_dev, inode->i_ino, false);
	else if (mask & (FSN_DELETE | FSN_MOVED_FROM))
		audit_update_watch(parent, dname, AUDIT_DEV_UNSET, AUDIT_INO_UNSET, true);
	else if (mask & (FSN_DELETE_SELF | FSN_UNMOUNT | FSN_MOVE_SELF))
		audit_remove_parent_watches(parent);
	return 0;
}

constexpr struct fsnotify_ops audit_watch_fsnotify_ops = {
	.handle_event = nullptr,
	.handle_inode_event = audit_watch_handle_event,
	.free_group_priv = nullptr,
	.freeing_mark = nullptr,
	.free_event = nullptr,
	.free_mark = audit_watch_free_mark,
};

// ---- executable marks ----

void audit_fsnotify_free_mark(struct fsnotify_mark *mark)
{
	struct audit_fsnotify_mark *audit_mark = container_of(mark, struct audit_fsnotify_mark, mark);
	kfree(audit_mark->path);
	kfree(audit_mark);
}

void audit_update_mark(struct audit_fsnotify_mark *audit_mark, const struct inode *inode)
{
	audit_mark->dev = inode ? inode->i_sb->s_dev : AUDIT_DEV_UNSET;
	audit_mark->ino = inode ? inode->i_ino : AUDIT_INO_UNSET;
}

void audit_mark_log_rule_change(struct audit_fsnotify_mark *audit_mark, const char *op)
{
	if (!audit_enabled)
		return;
	struct audit_krule *rule = audit_mark->rule;
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_NOFS, AUDIT_REC_CONFIG_CHANGE);
	if (unlikely(!ab))
		return;
	audit_log_session_info(ab);
	audit_log_format(ab, " op=%s path=", op);
	audit_log_untrustedstring(ab, audit_mark->path);
	audit_log_key(ab, rule->filterkey);
	audit_log_format(ab, " list=%d res=1", int(rule->listnr));
	audit_log_end(ab);
}

void audit_autoremove_mark_rule(struct audit_fsnotify_mark *audit_mark)
{
	struct audit_krule *rule = audit_mark->rule;
	struct audit_entry *entry = container_of(rule, struct audit_entry, rule);
	audit_mark_log_rule_change(audit_mark, "autoremove_rule");
	audit_del_rule(entry);
}

int audit_mark_handle_event(struct fsnotify_mark *inode_mark, u32 mask, struct inode *inode, struct inode *dir,
			    const struct qstr *dname, u32 cookie)
{
	struct audit_fsnotify_mark *audit_mark = container_of(inode_mark, struct audit_fsnotify_mark, mark);
	if (WARN_ON_ONCE(inode_mark->group != audit_fsnotify_group))
		return 0;
	if (mask & (FSN_CREATE | FSN_MOVED_TO | FSN_DELETE | FSN_MOVED_FROM)) {
		if (audit_compare_dname_path(reinterpret_cast<const char *>(dname->name), audit_mark->path, -1))
			return 0;
		audit_update_mark(audit_mark, inode);
	} else if (mask & (FSN_DELETE_SELF | FSN_UNMOUNT | FSN_MOVE_SELF)) {
		audit_autoremove_mark_rule(audit_mark);
	}
	return 0;
}

constexpr struct fsnotify_ops audit_mark_fsnotify_ops = {
	.handle_event = nullptr,
	.handle_inode_event = audit_mark_handle_event,
	.free_group_priv = nullptr,
	.freeing_mark = nullptr,
	.free_event = nullptr,
	.free_mark = audit_fsnotify_free_mark,
};

// A path fit to watch: absolute, not a directory's trailing slash.
bool watchable_path(const char *path, int len)
{
	return len > 0 && path[0] == '/' && path[len - 1] != '/';
}

} // namespace

extern "C" {

void audit_get_watch(struct audit_watch *watch)
{
	refcount_inc(&watch->count);
}

void audit_put_watch(struct audit_watch *watch)
{
	if (refcount_dec_and_test(&watch->count)) {
		WARN_ON(watch->parent);
		WARN_ON(!list_empty(&watch->rules));
		kfree(watch->path);
		kfree(watch);
	}
}

const char *audit_watch_path(const struct audit_watch *watch)
{
	return watch->path;
}

int audit_watch_compare(struct audit_watch *watch, unsigned long ino, dev_t dev)
{
	return watch->ino != AUDIT_INO_UNSET && watch->ino == ino && watch->dev == dev;
}

int audit_to_watch(struct audit_krule *krule, char *path, int len, u32 op)
{
	if (!audit_watch_group)
		return -EOPNOTSUPP;
	if (!watchable_path(path, len) || krule->listnr != AUDIT_FILTER_EXIT || op != Audit_equal || krule->inode_f ||
	    krule->watch || krule->tree)
		return -EINVAL;
	struct audit_watch *watch = audit_init_watch(path);
	if (IS_ERR(watch))
		return int(PTR_ERR(watch));
	krule->watch = watch;
	return 0;
}

int audit_add_watch(struct audit_krule *krule, struct list_head **list)
{
	struct audit_watch *watch = krule->watch;
	struct path parent_path;
	audit_get_watch(watch);
	mutex_unlock(&audit_filter_mutex);
	int ret = audit_get_nd(watch, &parent_path);
	mutex_lock(&audit_filter_mutex);
	if (ret) {
		audit_put_watch(watch);
		return ret;
	}
	struct audit_parent *parent = audit_find_parent(d_inode(parent_path.dentry));
	if (!parent) {
		parent = audit_init_parent(&parent_path);
		if (IS_ERR(parent)) {
			ret = int(PTR_ERR(parent));
			goto error;
		}
	}
	audit_add_to_parent(krule, parent);
	*list = &audit_inode_hash[audit_hash_ino(u32(watch->ino))];
error:
	path_put(&parent_path);
	audit_put_watch(watch);
	return ret;
}

void audit_remove_watch_rule(struct audit_krule *krule)
{
	struct audit_watch *watch = krule->watch;
	struct audit_parent *parent = watch->parent;
	list_del(&krule->rlist);
	if (list_empty(&watch->rules)) {
		// Held so that its mark can go outside the watch.
		audit_get_parent(parent);
		audit_remove_watch(watch);
		if (list_empty(&parent->watches))
			fsnotify_destroy_mark(&parent->mark, audit_watch_group);
		audit_put_parent(parent);
	}
}

const char *audit_mark_path(const struct audit_fsnotify_mark *mark)
{
	return mark->path;
}

int audit_mark_compare(struct audit_fsnotify_mark *mark, unsigned long ino, dev_t dev)
{
	if (mark->ino == AUDIT_INO_UNSET)
		return 0;
	return mark->ino == ino && mark->dev == dev;
}

struct audit_fsnotify_mark *audit_alloc_mark(struct audit_krule *krule, char *pathname, int len)
{
	if (!audit_fsnotify_group)
		return static_cast<struct audit_fsnotify_mark *>(ERR_PTR(-EOPNOTSUPP));
	if (!watchable_path(pathname, len))
		return static_cast<struct audit_fsnotify_mark *>(ERR_PTR(-EINVAL));
	struct path path;
	struct dentry *dentry = kern_path_locked(pathname, &path);
	if (IS_ERR(dentry))
		return reinterpret_cast<struct audit_fsnotify_mark *>(dentry);
	inode_unlock(d_inode(path.dentry));
	struct inode *inode = d_inode(path.dentry);
	auto *audit_mark =
		static_cast<struct audit_fsnotify_mark *>(kzalloc(sizeof(struct audit_fsnotify_mark), GFP_KERNEL));
	if (unlikely(!audit_mark)) {
		audit_mark = static_cast<struct audit_fsnotify_mark *>(ERR_PTR(-ENOMEM));
		goto out;
	}
	fsnotify_init_mark(&audit_mark->mark, audit_fsnotify_group);
	audit_mark->mark.mask = AUDIT_FS_EVENTS;
	audit_mark->path = pathname;
	audit_update_mark(audit_mark, d_inode(dentry));
	audit_mark->rule = krule;
	{
		int ret = fsnotify_add_mark(&audit_mark->mark, &inode->i_fsnotify_marks, FSNOTIFY_OBJ_TYPE_INODE, 0,
					    nullptr);
		if (ret < 0) {
			// The caller keeps its path.
			audit_mark->path = nullptr;
			fsnotify_put_mark(&audit_mark->mark);
			audit_mark = static_cast<struct audit_fsnotify_mark *>(ERR_PTR(ret));
		}
	}
out:
	dput(dentry);
	path_put(&path);
	return audit_mark;
}

void audit_remove_mark(struct audit_fsnotify_mark *audit_mark)
{
	fsnotify_destroy_mark(&audit_mark->mark, audit_fsnotify_group);
	fsnotify_put_mark(&audit_mark->mark);
}

void audit_remove_mark_rule(struct audit_krule *krule)
{
	audit_remove_mark(krule->exe);
	krule->exe = nullptr;
}

int audit_dupe_exe(struct audit_krule *nw, struct audit_krule *old)
{
	char *pathname = kstrdup(audit_mark_path(old->exe), GFP_KERNEL);
	if (!pathname)
		return -ENOMEM;
	struct audit_fsnotify_mark *audit_mark = audit_alloc_mark(nw, pathname, int(strlen(pathname)));
	if (IS_ERR(audit_mark)) {
		kfree(pathname);
		return int(PTR_ERR(audit_mark));
	}
	nw->exe = audit_mark;
	return 0;
}

int audit_exe_compare(struct task_struct *tsk, struct audit_fsnotify_mark *mark)
{
	if (tsk != current || !mark)
		return 0;
	struct mm_struct *mm = current->mm;
	struct file *exe = mm ? get_mm_exe_file(mm) : nullptr;
	if (!exe)
		return 0;
	struct inode *inode = file_inode(exe);
	int ret = audit_mark_compare(mark, inode->i_ino, inode->i_sb->s_dev);
	fput(exe);
	return ret;
}

int audit_watch_init(void)
{
	audit_watch_group = fsnotify_alloc_group(&audit_watch_fsnotify_ops, 0);
	if (IS_ERR(audit_watch_group)) {
		audit_watch_group = nullptr;
		audit_panic("cannot create audit fsnotify group");
	}
	return 0;
}

int audit_fsnotify_init(void)
{
	audit_fsnotify_group = fsnotify_alloc_group(&audit_mark_fsnotify_ops, FSN_GROUP_DUPS);
	if (IS_ERR(audit_fsnotify_group)) {
		audit_fsnotify_group = nullptr;
		audit_panic("cannot create audit fsnotify group");
	}
	return 0;
}

} // extern "C"

device_initcall(audit_watch_init);
device_initcall(audit_fsnotify_init);

// kernfs nodes and directories: building and linking nodes, the hierarchy
// root, active references and removal, renaming, look-up by name, path and
// id, and names and paths as text (the directory side the file namespace
// calls is dir_vfs.cpp's).
//
// A directory's children sit in a red-black tree ordered by (name hash,
// namespace tag, name).  The hash doubles as the listing position, so it
// avoids 0 and 1 ("." and "..") and 0x7fffffff (the end of a listing), and
// a listing resumes in logarithmic time even when the node it stopped at
// has gone.
#include "kernfs-internal.h"

#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/lock_held.h>

extern "C" {
constinit DEFINE_MUTEX(kernfs_mutex);
}

namespace {

// Guards every node's parent and name for readers outside kernfs_mutex,
// and the buffer the log and path helpers share.
constinit DEFINE_SPINLOCK(kernfs_rename_lock);
// Guards the id allocators.
constinit DEFINE_SPINLOCK(kernfs_idr_lock);
constinit char kernfs_pr_cont_buf[4096];

// Children order: hash, then tag (as an address), then name.
int kernfs_sd_compare(unsigned int hash, const char *name, const void *ns, const struct kernfs_node *kn)
{
	if (hash < kn->hash)
		return -1;
	if (hash > kn->hash)
		return 1;
	if (ns < kn->ns)
		return -1;
	if (ns > kn->ns)
		return 1;
	return strcmp(name, kn->name);
}

int kernfs_link_sibling(struct kernfs_node *kn)
{
	struct rb_node **node = &kn->parent->dir.children.rb_node;
	struct rb_node *parent = nullptr;
	while (*node) {
		struct kernfs_node *pos = rb_to_kn(*node);
		parent = *node;
		int result = kernfs_sd_compare(kn->hash, kn->name, kn->ns, pos);
		if (result < 0)
			node = &pos->rb.rb_left;
		else if (result > 0)
			node = &pos->rb.rb_right;
		else
			return -EEXIST;
	}
	rb_link_node(&kn->rb, parent, node);
	rb_insert_color(&kn->rb, &kn->parent->dir.children);
	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs++;
	return 0;
}

// False when kn was not linked (never added, or removed already).
bool kernfs_unlink_sibling(struct kernfs_node *kn)
{
	if (RB_EMPTY_NODE(&kn->rb))
		return false;
	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs--;
	rb_erase(&kn->rb, &kn->parent->dir.children);
	RB_CLEAR_NODE(&kn->rb);
	return true;
}

void touch_parent_times(struct kernfs_node *parent)
{
	struct kernfs_iattrs *ps_iattr = parent ? parent->iattr : nullptr;
	if (ps_iattr) {
		ktime_get_real_ts64(&ps_iattr->ia_ctime);
		ps_iattr->ia_mtime = ps_iattr->ia_ctime;
	}
}

struct kernfs_node *kernfs_leftmost_descendant(struct kernfs_node *pos)
{
	struct kernfs_node *last;
	for (;;) {
		last = pos;
		if (kernfs_type(pos) != KERNFS_DIR)
			break;
		struct rb_node *rbn = rb_first(&pos->dir.children);
		if (!rbn)
			break;
		pos = rb_to_kn(rbn);
	}
	return last;
}

// The subtree of root in post order: children before their directory,
// root last.
struct kernfs_node *kernfs_next_descendant_post(struct kernfs_node *pos, struct kernfs_node *root)
{
	if (!pos)
		return kernfs_leftmost_descendant(root);
	if (pos == root)
		return nullptr;
	struct rb_node *rbn = rb_next(&pos->rb);
	if (rbn)
		return kernfs_leftmost_descendant(rb_to_kn(rbn));
	return pos->parent;
}

// Waits, without kernfs_mutex, until no operation runs on the inactive
// node, then cuts its open files off.
void kernfs_drain(struct kernfs_node *kn)
{
	struct kernfs_root *root = kernfs_root_of(kn);
	WARN_ON_ONCE(kernfs_active(kn));
	mutex_unlock(&kernfs_mutex);

	struct wait_queue_entry wait;
	init_wait_entry(&wait, 0);
	for (;;) {
		prepare_to_wait_event(&root->deactivate_waitq, &wait, TASK_UNINTERRUPTIBLE);
		if (atomic_read(&kn->active) == KN_DEACTIVATED_BIAS)
			break;
		schedule();
	}
	finish_wait(&root->deactivate_waitq, &wait);

	kernfs_drain_open_files(kn);
	mutex_lock(&kernfs_mutex);
}

void __kernfs_remove(struct kernfs_node *kn)
{
	// A non-root node that is not linked was never added or is gone.
	if (!kn || (kn->parent && RB_EMPTY_NODE(&kn->rb)))
		return;
	pr_debug("kernfs %s: removing\n", kn->name);

	// From here on no new active reference can be taken below kn.
	struct kernfs_node *pos = nullptr;
	while ((pos = kernfs_next_descendant_post(pos, kn)))
		if (kernfs_active(pos))
			atomic_add(KN_DEACTIVATED_BIAS, &pos->active);

	// Deepest first; the loop ends with kn itself.
	do {
		pos = kernfs_leftmost_descendant(kn);
		// Keeps pos alive across kernfs_drain, which drops the lock.
		kernfs_get(pos);
		if (kn->flags & KERNFS_ACTIVATED)
			kernfs_drain(pos);
		else
			WARN_ON_ONCE(atomic_read(&kn->active) != KN_DEACTIVATED_BIAS);

		if (!pos->parent || kernfs_unlink_sibling(pos)) {
			touch_parent_times(pos->parent);
			kernfs_put(pos);
		}
		kernfs_put(pos);
	} while (pos != kn);
}

int kernfs_name_locked(struct kernfs_node *kn, char *buf, size_t buflen)
{
	lock_held(&kernfs_rename_lock);
	if (!kn)
		return int(strlcpy(buf, "(null)", buflen));
	return int(strlcpy(buf, kn->parent ? kn->name : "/", buflen));
}

size_t kernfs_depth(struct kernfs_node *from, struct kernfs_node *to)
{
	size_t depth = 0;
	while (to->parent && to != from) {
		depth++;
		to = to->parent;
	}
	return depth;
}

struct kernfs_node *kernfs_common_ancestor(struct kernfs_node *a, struct kernfs_node *b)
{
	if (kernfs_root_of(a) != kernfs_root_of(b))
		return nullptr;
	struct kernfs_node *top = kernfs_root_of(a)->kn;
	size_t da = kernfs_depth(top, a);
	size_t db = kernfs_depth(top, b);
	while (da > db) {
		a = a->parent;
		da--;
	}
	while (db > da) {
		b = b->parent;
		db--;
	}
	while (b != a) {
		b = b->parent;
		a = a->parent;
	}
	return a;
}

// Appends src at buf + len within buflen; the length src would take.
size_t append(char *buf, size_t len, size_t buflen, const char *src)
{
	return strlcpy(buf + len, src, len < buflen ? buflen - len : 0);
}

int kernfs_path_from_node_locked(struct kernfs_node *kn_to, struct kernfs_node *kn_from, char *buf, size_t buflen)
{
	lock_held(&kernfs_rename_lock);
	if (!kn_to)
		return int(strlcpy(buf, "(null)", buflen));
	if (!kn_from)
		kn_from = kernfs_root_of(kn_to)->kn;
	if (kn_from == kn_to)
		return int(strlcpy(buf, "/", buflen));
	if (!buf)
		return -EINVAL;

	struct kernfs_node *common = kernfs_common_ancestor(kn_from, kn_to);
	if (WARN_ON(!common))
		return -EINVAL;
	size_t depth_to = kernfs_depth(common, kn_to);
	size_t depth_from = kernfs_depth(common, kn_from);

	if (buflen)
		buf[0] = '\0';
	size_t len = 0;
	for (size_t i = 0; i < depth_from; i++)
		len += append(buf, len, buflen, "/..");
	// Each node on the way down, outermost first.
	for (size_t i = depth_to; i-- > 0;) {
		struct kernfs_node *kn = kn_to;
		for (size_t j = 0; j < i; j++)
			kn = kn->parent;
		len += append(buf, len, buflen, "/");
		len += append(buf, len, buflen, kn->name);
	}
	return int(len);
}

struct kernfs_node *kernfs_walk_ns(struct kernfs_node *parent, const char *path, const void *ns)
{
	ovrin::spin_lock_irqsave_guard guard(kernfs_rename_lock);
	size_t len = strlcpy(kernfs_pr_cont_buf, path, sizeof(kernfs_pr_cont_buf));
	if (len >= sizeof(kernfs_pr_cont_buf))
		return nullptr;

	char *p = kernfs_pr_cont_buf;
	char *name;
	while ((name = strsep(&p, "/")) && parent) {
		if (*name == '\0')
			continue;
		parent = kernfs_find_ns(parent, name, ns);
	}
	return parent;
}

} // namespace

extern "C" unsigned int kernfs_name_hash(const char *name, const void *ns)
{
	u32 hash = u32(reinterpret_cast<unsigned long>(ns));
	for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++)
		hash = (hash + (u32(*c) << 4) + (u32(*c) >> 4)) * 11;
	hash = (hash * 0x61c88647U) & 0x7fffffffU;
	// Listing positions 0 and 1 are "." and "..", 0x7fffffff the end.
	if (hash < 2)
		hash += 2;
	if (hash >= 0x7fffffffU)
		hash = 0x7ffffffeU;
	return hash;
}

extern "C" struct kernfs_node *__kernfs_new_node(struct kernfs_root *root, struct kernfs_node *parent, const char *name,
						 umode_t mode, kuid_t uid, kgid_t gid, unsigned int flags)
{
	name = kstrdup_const(name, GFP_KERNEL);
	if (!name)
		return nullptr;
	auto *kn = static_cast<struct kernfs_node *>(kmem_cache_zalloc(kernfs_node_cache, GFP_KERNEL));
	if (!kn) {
		kfree_const(name);
		return nullptr;
	}

	idr_preload(GFP_KERNEL);
	int ret;
	u32 id_highbits;
	{
		ovrin::spin_lock_guard guard(kernfs_idr_lock);
		ret = idr_alloc_cyclic(&root->ino_idr, kn, 1, 0, GFP_ATOMIC);
		// The cyclic counter wrapped: a new generation keeps ids unique.
		if (ret >= 0 && u32(ret) < root->last_id_lowbits)
			root->id_highbits++;
		id_highbits = root->id_highbits;
		root->last_id_lowbits = u32(ret);
	}
	idr_preload_end();
	if (ret < 0) {
		kmem_cache_free(kernfs_node_cache, kn);
		kfree_const(name);
		return nullptr;
	}

	kn->id = (u64(id_highbits) << 32) | u32(ret);
	atomic_set(&kn->count, 1);
	atomic_set(&kn->active, KN_DEACTIVATED_BIAS);
	RB_CLEAR_NODE(&kn->rb);
	kn->name = name;
	kn->mode = mode;
	kn->flags = static_cast<unsigned short>(flags);

	int err = 0;
	if (uid.val != 0 || gid.val != 0) {
		struct iattr iattr = {};
		iattr.ia_valid = IA_UID | IA_GID;
		iattr.ia_uid = uid;
		iattr.ia_gid = gid;
		err = __kernfs_setattr(kn, &iattr);
	}
	if (!err && parent)
		err = security_kernfs_init_security(parent, kn);
	if (err) {
		{
			ovrin::spin_lock_guard guard(kernfs_idr_lock);
			idr_remove(&root->ino_idr, kernfs_ino(kn));
		}
		if (kn->iattr) {
			simple_xattrs_free(&kn->iattr->xattrs);
			kmem_cache_free(kernfs_iattrs_cache, kn->iattr);
		}
		kmem_cache_free(kernfs_node_cache, kn);
		kfree_const(name);
		return nullptr;
	}
	return kn;
}

extern "C" struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					       kgid_t gid, unsigned int flags)
{
	// A set-group-ID directory hands its group down, and the bit to
	// new directories.
	if (parent->mode & S_ISGID) {
		if (parent->iattr)
			gid = parent->iattr->ia_gid;
		if (flags & KERNFS_DIR)
			mode |= S_ISGID;
	}
	struct kernfs_node *kn = __kernfs_new_node(kernfs_root_of(parent), parent, name, mode, uid, gid, flags);
	if (kn) {
		kernfs_get(parent);
		kn->parent = parent;
	}
	return kn;
}

extern "C" int kernfs_add_one(struct kernfs_node *kn)
{
	struct kernfs_node *parent = kn->parent;
	{
		ovrin::mutex_guard guard(kernfs_mutex);
		bool has_ns = kernfs_ns_enabled(parent);
		if (WARN(has_ns != (kn->ns != nullptr), KERN_WARNING "kernfs: ns %s in '%s' for '%s'\n",
			 has_ns ? "required" : "invalid", parent->name, kn->name))
			return -EINVAL;
		if (kernfs_type(parent) != KERNFS_DIR)
			return -EINVAL;
		if (parent->flags & KERNFS_EMPTY_DIR)
			return -ENOENT;
		if ((parent->flags & KERNFS_ACTIVATED) && !kernfs_active(parent))
			return -ENOENT;

		kn->hash = kernfs_name_hash(kn->name, kn->ns);
		int ret = kernfs_link_sibling(kn);
		if (ret)
			return ret;
		touch_parent_times(parent);
	}
	// Activation takes kernfs_mutex itself.
	if (!(kernfs_root_of(kn)->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);
	return 0;
}

extern "C" struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	bool has_ns = kernfs_ns_enabled(parent);
	if (has_ns != (ns != nullptr)) {
		WARN(1, KERN_WARNING "kernfs: ns %s in '%s' for '%s'\n", has_ns ? "required" : "invalid", parent->name,
		     name);
		return nullptr;
	}
	unsigned int hash = kernfs_name_hash(name, ns);
	struct rb_node *node = parent->dir.children.rb_node;
	while (node) {
		struct kernfs_node *kn = rb_to_kn(node);
		int result = kernfs_sd_compare(hash, name, ns, kn);
		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return kn;
	}
	return nullptr;
}

extern "C" struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags, void *priv)
{
	auto *root = static_cast<struct kernfs_root *>(kzalloc(sizeof(struct kernfs_root), GFP_KERNEL));
	if (!root)
		return static_cast<struct kernfs_root *>(ERR_PTR(-ENOMEM));
	idr_init(&root->ino_idr);
	INIT_LIST_HEAD(&root->supers);
	root->id_highbits = 1;

	struct kernfs_node *kn =
		__kernfs_new_node(root, nullptr, "", S_IFDIR | S_IRUGO | S_IXUGO, kuid_t{0}, kgid_t{0}, KERNFS_DIR);
	if (!kn) {
		idr_destroy(&root->ino_idr);
		kfree(root);
		return static_cast<struct kernfs_root *>(ERR_PTR(-ENOMEM));
	}
	kn->priv = priv;
	kn->dir.root = root;
	root->syscall_ops = scops;
	root->flags = flags;
	root->kn = kn;
	init_waitqueue_head(&root->deactivate_waitq);
	if (!(root->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);
	return root;
}

extern "C" void kernfs_destroy_root(struct kernfs_root *root)
{
	kernfs_remove(root->kn);
}

extern "C" struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode,
						    kuid_t uid, kgid_t gid, void *priv, const void *ns)
{
	struct kernfs_node *kn = kernfs_new_node(parent, name, mode | S_IFDIR, uid, gid, KERNFS_DIR);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));
	kn->dir.root = parent->dir.root;
	kn->ns = ns;
	kn->priv = priv;
	int rc = kernfs_add_one(kn);
	if (!rc)
		return kn;
	kernfs_put(kn);
	return static_cast<struct kernfs_node *>(ERR_PTR(rc));
}

extern "C" struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name)
{
	struct kernfs_node *kn =
		kernfs_new_node(parent, name, S_IRUGO | S_IXUGO | S_IFDIR, kuid_t{0}, kgid_t{0}, KERNFS_DIR);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));
	kn->flags |= KERNFS_EMPTY_DIR;
	kn->dir.root = parent->dir.root;
	int rc = kernfs_add_one(kn);
	if (!rc)
		return kn;
	kernfs_put(kn);
	return static_cast<struct kernfs_node *>(ERR_PTR(rc));
}

extern "C" void kernfs_activate(struct kernfs_node *kn)
{
	ovrin::mutex_guard guard(kernfs_mutex);
	struct kernfs_node *pos = nullptr;
	while ((pos = kernfs_next_descendant_post(pos, kn))) {
		if (pos->flags & KERNFS_ACTIVATED)
			continue;
		WARN_ON_ONCE(pos->parent && RB_EMPTY_NODE(&pos->rb));
		WARN_ON_ONCE(atomic_read(&pos->active) != KN_DEACTIVATED_BIAS);
		atomic_sub(KN_DEACTIVATED_BIAS, &pos->active);
		pos->flags |= KERNFS_ACTIVATED;
	}
}

extern "C" void kernfs_get(struct kernfs_node *kn)
{
	if (kn) {
		WARN_ON(!atomic_read(&kn->count));
		atomic_inc(&kn->count);
	}
}

extern "C" void kernfs_put(struct kernfs_node *kn)
{
	if (!kn || !atomic_dec_and_test(&kn->count))
		return;
	struct kernfs_root *root = kernfs_root_of(kn);
	// Releasing a node drops its reference on the parent: free the chain
	// of parents that this was the last reference to, without recursion.
	for (;;) {
		struct kernfs_node *parent = kn->parent;
		WARN_ONCE(atomic_read(&kn->active) != KN_DEACTIVATED_BIAS,
			  "kernfs_put: %s/%s: released with incorrect active_ref %d\n", parent ? parent->name : "",
			  kn->name, atomic_read(&kn->active));
		if (kernfs_type(kn) == KERNFS_LINK)
			kernfs_put(kn->symlink.target_kn);
		kfree_const(kn->name);
		if (kn->iattr) {
			simple_xattrs_free(&kn->iattr->xattrs);
			kmem_cache_free(kernfs_iattrs_cache, kn->iattr);
		}
		{
			ovrin::spin_lock_guard guard(kernfs_idr_lock);
			idr_remove(&root->ino_idr, kernfs_ino(kn));
		}
		kmem_cache_free(kernfs_node_cache, kn);

		kn = parent;
		if (!kn) {
			// The root's own directory node: the hierarchy goes.
			idr_destroy(&root->ino_idr);
			kfree(root);
			return;
		}
		if (!atomic_dec_and_test(&kn->count))
			return;
	}
}

extern "C" struct kernfs_node *kernfs_get_active(struct kernfs_node *kn)
{
	if (unlikely(!kn))
		return nullptr;
	if (!atomic_inc_unless_negative(&kn->active))
		return nullptr;
	return kn;
}

extern "C" void kernfs_put_active(struct kernfs_node *kn)
{
	if (unlikely(!kn))
		return;
	if (likely(atomic_dec_return(&kn->active) != KN_DEACTIVATED_BIAS))
		return;
	__wake_up(&kernfs_root_of(kn)->deactivate_waitq, TASK_NORMAL, 0, nullptr);
}

extern "C" void kernfs_break_active_protection(struct kernfs_node *kn)
{
	kernfs_put_active(kn);
}

extern "C" void kernfs_unbreak_active_protection(struct kernfs_node *kn)
{
	atomic_inc(&kn->active);
}

extern "C" void kernfs_remove(struct kernfs_node *kn)
{
	ovrin::mutex_guard guard(kernfs_mutex);
	__kernfs_remove(kn);
}

extern "C" int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	if (!parent) {
		WARN(1, KERN_WARNING "kernfs: can not remove '%s', no directory\n", name);
		return -ENOENT;
	}
	ovrin::mutex_guard guard(kernfs_mutex);
	struct kernfs_node *kn = kernfs_find_ns(parent, name, ns);
	if (!kn)
		return -ENOENT;
	kernfs_get(kn);
	__kernfs_remove(kn);
	kernfs_put(kn);
	return 0;
}

extern "C" __cold bool kernfs_remove_self(struct kernfs_node *kn)
{
	bool ret;
	mutex_lock(&kernfs_mutex);
	kernfs_break_active_protection(kn);

	// The first caller removes; the others wait until that removal is
	// over and every operation on the node has left.
	if (!(kn->flags & KERNFS_SUICIDAL)) {
		kn->flags |= KERNFS_SUICIDAL;
		__kernfs_remove(kn);
		kn->flags |= KERNFS_SUICIDED;
		ret = true;
	} else {
		wait_queue_head_t *waitq = &kernfs_root_of(kn)->deactivate_waitq;
		struct wait_queue_entry wait;
		init_wait_entry(&wait, 0);
		for (;;) {
			prepare_to_wait_event(waitq, &wait, TASK_UNINTERRUPTIBLE);
			if ((kn->flags & KERNFS_SUICIDED) && atomic_read(&kn->active) == KN_DEACTIVATED_BIAS)
				break;
			mutex_unlock(&kernfs_mutex);
			schedule();
			mutex_lock(&kernfs_mutex);
		}
		finish_wait(waitq, &wait);
		WARN_ON_ONCE(!RB_EMPTY_NODE(&kn->rb));
		ret = false;
	}

	// Taken back under the lock, so that the losers' wait cannot end
	// before the winner's operation has returned.
	kernfs_unbreak_active_protection(kn);
	mutex_unlock(&kernfs_mutex);
	return ret;
}

extern "C" int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
				const void *new_ns)
{
	if (!kn->parent)
		return -EINVAL;

	ovrin::mutex_guard guard(kernfs_mutex);
	if (!kernfs_active(kn) || !kernfs_active(new_parent) || (new_parent->flags & KERNFS_EMPTY_DIR))
		return -ENOENT;
	if (kn->parent == new_parent && kn->ns == new_ns && strcmp(kn->name, new_name) == 0)
		return 0;
	if (kernfs_find_ns(new_parent, new_name, new_ns))
		return -EEXIST;

	const char *dup = nullptr;
	if (strcmp(kn->name, new_name) != 0) {
		dup = kstrdup_const(new_name, GFP_KERNEL);
		if (!dup)
			return -ENOMEM;
	}

	kernfs_unlink_sibling(kn);
	kernfs_get(new_parent);

	struct kernfs_node *old_parent;
	const char *old_name = nullptr;
	{
		ovrin::spin_lock_irqsave_guard names(kernfs_rename_lock);
		old_parent = kn->parent;
		kn->parent = new_parent;
		kn->ns = new_ns;
		if (dup) {
			old_name = kn->name;
			kn->name = dup;
		}
	}

	kn->hash = kernfs_name_hash(kn->name, kn->ns);
	kernfs_link_sibling(kn);
	kernfs_put(old_parent);
	kfree_const(old_name);
	return 0;
}

extern "C" struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	ovrin::mutex_guard guard(kernfs_mutex);
	struct kernfs_node *kn = kernfs_find_ns(parent, name, ns);
	kernfs_get(kn);
	return kn;
}

extern "C" struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path, const void *ns)
{
	ovrin::mutex_guard guard(kernfs_mutex);
	struct kernfs_node *kn = kernfs_walk_ns(parent, path, ns);
	kernfs_get(kn);
	return kn;
}

extern "C" struct kernfs_node *kernfs_find_and_get_node_by_id(struct kernfs_root *root, u64 id)
{
	ino_t ino = kernfs_id_ino(id);
	u32 gen = kernfs_id_gen(id);
	ovrin::spin_lock_guard guard(kernfs_idr_lock);
	auto *kn = static_cast<struct kernfs_node *>(idr_find(&root->ino_idr, ino));
	if (!kn)
		return nullptr;
	// Generation 0 matches any generation.
	if (gen && kernfs_gen(kn) != gen)
		return nullptr;
	// Not yet visible, or already on its way out.
	if (unlikely(!(kn->flags & KERNFS_ACTIVATED) || !atomic_inc_not_zero(&kn->count)))
		return nullptr;
	return kn;
}

extern "C" struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn)
{
	ovrin::spin_lock_irqsave_guard guard(kernfs_rename_lock);
	struct kernfs_node *parent = kn->parent;
	kernfs_get(parent);
	return parent;
}

extern "C" struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry)
{
	if (dentry->d_sb->s_op == &kernfs_sops && !d_really_is_negative(dentry))
		return kernfs_dentry_node(dentry);
	return nullptr;
}

extern "C" int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen)
{
	ovrin::spin_lock_irqsave_guard guard(kernfs_rename_lock);
	return kernfs_name_locked(kn, buf, buflen);
}

extern "C" int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from, char *buf, size_t buflen)
{
	ovrin::spin_lock_irqsave_guard guard(kernfs_rename_lock);
	return kernfs_path_from_node_locked(to, from, buf, buflen);
}

extern "C" void pr_cont_kernfs_name(struct kernfs_node *kn)
{
	ovrin::spin_lock_irqsave_guard guard(kernfs_rename_lock);
	kernfs_name_locked(kn, kernfs_pr_cont_buf, sizeof(kernfs_pr_cont_buf));
	pr_cont("%s", kernfs_pr_cont_buf);
}

extern "C" void pr_cont_kernfs_path(struct kernfs_node *kn)
{
	ovrin::spin_lock_irqsave_guard guard(kernfs_rename_lock);
	int sz = kernfs_path_from_node_locked(kn, nullptr, kernfs_pr_cont_buf, sizeof(kernfs_pr_cont_buf));
	if (sz < 0)
		pr_cont("(error)");
	else if (size_t(sz) >= sizeof(kernfs_pr_cont_buf))
		pr_cont("(name too long)");
	else
		pr_cont("%s", kernfs_pr_cont_buf);
}

// Audit directory trees: a rule with a directory test matches calls that
// touch anything below the directory, across every mount under it.  The
// root inode of each such mount carries a chunk (on a mark of the tree
// group) listing the trees that contain it; path lookups during a call
// collect references to the chunks they pass, and the rule matches when
// one of them names its tree.  Chunks are never resized in place: adding
// or dropping a tree builds a new one that replaces the old under RCU.
// A call's references to the chunks live in audit_tree_refs.cpp.
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/init.h>
#include <ovrin/kthread.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/refcount.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "../fs/mount_internal.h"
#include "audit_watch.h"
#include "auditsc_internal.h"

struct audit_chunk;

struct audit_tree {
	refcount_t count;
	int goner;
	struct audit_chunk *root;
	struct list_head chunks;
	struct list_head rules;
	struct list_head list;
	struct list_head same_root;
	struct rcu_head head;
	char pathname[];
};

struct audit_node {
	struct list_head list;
	struct audit_tree *owner;
	unsigned index; // bit 31 set while the tagging is provisional
};

struct audit_chunk {
	struct list_head hash;
	unsigned long key;
	struct fsnotify_mark *mark;
	struct list_head trees;
	int count;
	atomic_long_t refs;
	struct rcu_head head;
	struct audit_node owners[];
};

struct audit_tree_mark {
	struct fsnotify_mark mark;
	struct audit_chunk *chunk;
};

// Every tree of the rules.
constinit struct list_head tree_list = LIST_HEAD_INIT(tree_list);

namespace {

constexpr unsigned PROVISIONAL = 1U << 31;
constexpr unsigned HASH_SIZE = 128;
// The tree group takes no events: its marks only carry chunks.
constexpr u32 AUDIT_TREE_MARK_MASK = 0x8000;

constinit struct list_head prune_list = LIST_HEAD_INIT(prune_list);
constinit struct task_struct *prune_thread;
constinit struct fsnotify_group *audit_tree_group;
constinit struct kmem_cache *audit_tree_mark_cachep;
// Chunk, slot and tree links.
DEFINE_SPINLOCK(hash_lock);
struct list_head chunk_hash_heads[HASH_SIZE];

struct audit_tree *alloc_tree(const char *s)
{
	size_t sz = strlen(s) + 1;
	auto *tree = static_cast<struct audit_tree *>(kmalloc(sizeof(struct audit_tree) + sz, GFP_KERNEL));
	if (!tree)
		return nullptr;
	refcount_set(&tree->count, 1);
	tree->goner = 0;
	tree->root = nullptr;
	INIT_LIST_HEAD(&tree->chunks);
	INIT_LIST_HEAD(&tree->rules);
	INIT_LIST_HEAD(&tree->list);
	INIT_LIST_HEAD(&tree->same_root);
	memcpy(tree->pathname, s, sz);
	return tree;
}

void get_tree(struct audit_tree *tree)
{
	refcount_inc(&tree->count);
}

void free_tree_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct audit_tree, head));
}

void put_tree(struct audit_tree *tree)
{
	if (refcount_dec_and_test(&tree->count))
		call_rcu(&tree->head, free_tree_rcu);
}

struct audit_tree_mark *audit_mark(struct fsnotify_mark *mark)
{
	return container_of(mark, struct audit_tree_mark, mark);
}

struct audit_chunk *mark_chunk(struct fsnotify_mark *mark)
{
	return audit_mark(mark)->chunk;
}

void free_chunk(struct audit_chunk *chunk)
{
	for (int i = 0; i < chunk->count; i++)
		if (chunk->owners[i].owner)
			put_tree(chunk->owners[i].owner);
	kfree(chunk);
}

void put_chunk_rcu(struct rcu_head *head)
{
	audit_put_chunk(container_of(head, struct audit_chunk, head));
}

// The mark's reference goes after a grace period: lookups may still see
// the chunk in the hash.
void audit_mark_put_chunk(struct audit_chunk *chunk)
{
	call_rcu(&chunk->head, put_chunk_rcu);
}

struct audit_chunk *alloc_chunk(int count)
{
	auto *chunk = static_cast<struct audit_chunk *>(
		kzalloc(sizeof(struct audit_chunk) + size_t(count) * sizeof(struct audit_node), GFP_KERNEL));
	if (!chunk)
		return nullptr;
	INIT_LIST_HEAD(&chunk->hash);
	INIT_LIST_HEAD(&chunk->trees);
	chunk->count = count;
	atomic_long_set(&chunk->refs, 1);
	for (int i = 0; i < count; i++) {
		INIT_LIST_HEAD(&chunk->owners[i].list);
		chunk->owners[i].index = unsigned(i);
	}
	return chunk;
}

unsigned long inode_to_key(const struct inode *inode)
{
	return reinterpret_cast<unsigned long>(&inode->i_fsnotify_marks);
}

struct list_head *chunk_hash(unsigned long key)
{
	return &chunk_hash_heads[(key / 32) % HASH_SIZE];
}

void insert_hash(struct audit_chunk *chunk)
{
	// The chunk is complete before lookups can find it.
	list_add_rcu(&chunk->hash, chunk_hash(chunk->key));
}

struct audit_chunk *find_chunk(struct audit_node *p)
{
	p -= p->index & ~PROVISIONAL;
	return reinterpret_cast<struct audit_chunk *>(reinterpret_cast<char *>(p) -
						      offsetof(struct audit_chunk, owners));
}

struct audit_tree_mark *alloc_mark(void)
{
	auto *amark = static_cast<struct audit_tree_mark *>(kmem_cache_zalloc(audit_tree_mark_cachep, GFP_KERNEL));
	if (!amark)
		return nullptr;
	fsnotify_init_mark(&amark->mark, audit_tree_group);
	amark->mark.mask = AUDIT_TREE_MARK_MASK;
	return amark;
}

void replace_mark_chunk(struct fsnotify_mark *mark, struct audit_chunk *chunk)
{
	struct audit_chunk *old = mark_chunk(mark);
	audit_mark(mark)->chunk = chunk;
	if (chunk)
		chunk->mark = mark;
	if (old)
		old->mark = nullptr;
}

// Swaps nw in for old; under hash_lock.
void replace_chunk(struct audit_chunk *nw, struct audit_chunk *old)
{
	nw->key = old->key;
	list_splice_init(&old->trees, &nw->trees);
	struct audit_tree *owner;
	list_for_each_entry(owner, &nw->trees, same_root)
		owner->root = nw;
	for (int i = 0, j = 0; j < old->count; j++) {
		if (!old->owners[j].owner)
			continue;
		owner = old->owners[j].owner;
		nw->owners[i].owner = owner;
		nw->owners[i].index = (old->owners[j].index & PROVISIONAL) | unsigned(i);
		get_tree(owner);
		list_replace_init(&old->owners[j].list, &nw->owners[i].list);
		i++;
	}
	replace_mark_chunk(old->mark, nw);
	list_replace_rcu(&old->hash, &nw->hash);
}

void remove_chunk_node(struct audit_chunk *chunk, struct audit_node *p)
{
	struct audit_tree *owner = p->owner;
	if (owner->root == chunk) {
		list_del_init(&owner->same_root);
		owner->root = nullptr;
	}
	list_del_init(&p->list);
	p->owner = nullptr;
	put_tree(owner);
}

int chunk_count_trees(struct audit_chunk *chunk)
{
	int ret = 0;
	for (int i = 0; i < chunk->count; i++)
		if (chunk->owners[i].owner)
			ret++;
	return ret;
}

// Drops emptied slots from the mark's chunk; under the group's mark lock.
void untag_chunk(struct audit_chunk *chunk, struct fsnotify_mark *mark)
{
	fsnotify_group_lock(audit_tree_group);
	// Another change may have replaced the chunk meanwhile.
	if (!(mark->flags & FSN_MARK_ATTACHED) || mark_chunk(mark) != chunk) {
		fsnotify_group_unlock(audit_tree_group);
		return;
	}
	int size = chunk_count_trees(chunk);
	if (!size) {
		{
			ovrin::spin_lock_irqsave_guard lock(hash_lock);
			list_del_init(&chunk->trees);
			list_del_rcu(&chunk->hash);
			replace_mark_chunk(mark, nullptr);
		}
		fsnotify_detach_mark(mark);
		fsnotify_group_unlock(audit_tree_group);
		audit_mark_put_chunk(chunk);
		fsnotify_free_mark(mark);
		return;
	}
	struct audit_chunk *nw = alloc_chunk(size);
	if (nw) {
		// A chunk that cannot be shrunk keeps its emptied slot.
		ovrin::spin_lock_irqsave_guard lock(hash_lock);
		replace_chunk(nw, chunk);
	}
	fsnotify_group_unlock(audit_tree_group);
	if (nw)
		audit_mark_put_chunk(chunk);
}

// A first chunk for an inode that has none of the tree group's marks.
int create_chunk(struct inode *inode, struct audit_tree *tree)
{
	struct audit_chunk *chunk = alloc_chunk(1);
	if (!chunk) {
		fsnotify_group_unlock(audit_tree_group);
		return -ENOMEM;
	}
	struct audit_tree_mark *amark = alloc_mark();
	if (!amark) {
		fsnotify_group_unlock(audit_tree_group);
		kfree(chunk);
		return -ENOMEM;
	}
	struct fsnotify_mark *mark = &amark->mark;
	if (fsnotify_add_mark_locked(mark, &inode->i_fsnotify_marks, FSNOTIFY_OBJ_TYPE_INODE, 0, nullptr)) {
		fsnotify_group_unlock(audit_tree_group);
		fsnotify_put_mark(mark);
		kfree(chunk);
		return -ENOSPC;
	}
	spin_lock(&hash_lock);
	if (tree->goner) {
		// Nothing to tag any more: undo quietly.
		spin_unlock(&hash_lock);
		fsnotify_detach_mark(mark);
		fsnotify_group_unlock(audit_tree_group);
		fsnotify_free_mark(mark);
		fsnotify_put_mark(mark);
		kfree(chunk);
		return 0;
	}
	replace_mark_chunk(mark, chunk);
	chunk->owners[0].index = PROVISIONAL;
	chunk->owners[0].owner = tree;
	get_tree(tree);
	list_add(&chunk->owners[0].list, &tree->chunks);
	if (!tree->root) {
		tree->root = chunk;
		list_add(&tree->same_root, &chunk->trees);
	}
	chunk->key = inode_to_key(inode);
	insert_hash(chunk);
	spin_unlock(&hash_lock);
	fsnotify_group_unlock(audit_tree_group);
	// The mark's list reference stays with the inode; ours goes.
	fsnotify_put_mark(mark);
	return 0;
}

// Makes the inode part of the tree (provisionally).
int tag_chunk(struct inode *inode, struct audit_tree *tree)
{
	fsnotify_group_lock(audit_tree_group);
	struct fsnotify_mark *mark = fsnotify_find_mark(&inode->i_fsnotify_marks, audit_tree_group);
	if (!mark)
		return create_chunk(inode, tree);
	struct audit_chunk *old = mark_chunk(mark);
	if (old && audit_tree_match(old, tree)) {
		fsnotify_group_unlock(audit_tree_group);
		fsnotify_put_mark(mark);
		return 0;
	}
	struct audit_chunk *chunk = old ? alloc_chunk(old->count + 1) : nullptr;
	if (!chunk) {
		fsnotify_group_unlock(audit_tree_group);
		fsnotify_put_mark(mark);
		return -ENOMEM;
	}
	spin_lock(&hash_lock);
	if (tree->goner) {
		spin_unlock(&hash_lock);
		fsnotify_group_unlock(audit_tree_group);
		fsnotify_put_mark(mark);
		kfree(chunk);
		return 0;
	}
	struct audit_node *p = &chunk->owners[chunk->count - 1];
	p->index = unsigned(chunk->count - 1) | PROVISIONAL;
	p->owner = tree;
	get_tree(tree);
	list_add(&p->list, &tree->chunks);
	if (!tree->root) {
		tree->root = chunk;
		list_add(&tree->same_root, &chunk->trees);
	}
	replace_chunk(chunk, old);
	spin_unlock(&hash_lock);
	fsnotify_group_unlock(audit_tree_group);
	fsnotify_put_mark(mark);
	audit_mark_put_chunk(old);
	return 0;
}

void audit_tree_log_remove_rule(struct audit_context *context, struct audit_krule *rule)
{
	if (!audit_enabled)
		return;
	struct audit_buffer *ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_CONFIG_CHANGE);
	if (unlikely(!ab))
		return;
	audit_log_format(ab, "op=remove_rule dir=");
	audit_log_untrustedstring(ab, rule->tree->pathname);
	audit_log_key(ab, rule->filterkey);
	audit_log_format(ab, " list=%d res=1", int(rule->listnr));
	audit_log_end(ab);
}

// Every rule of the tree goes; under audit_filter_mutex.
void kill_rules(struct audit_context *context, struct audit_tree *tree)
{
	struct audit_krule *rule, *next;
	list_for_each_entry_safe(rule, next, &tree->rules, rlist) {
		struct audit_entry *entry = container_of(rule, struct audit_entry, rule);
		list_del_init(&rule->rlist);
		if (rule->tree) {
			// Not a half-added rule.
			audit_tree_log_remove_rule(context, rule);
			if (entry->rule.exe)
				audit_remove_mark(entry->rule.exe);
			entry->rule.exe = nullptr;
			rule->tree = nullptr;
			list_del_rcu(&entry->list);
			list_del(&entry->rule.list);
			if (rule->listnr != AUDIT_FILTER_USER && rule->listnr != AUDIT_FILTER_EXCLUDE &&
			    rule->listnr != AUDIT_FILTER_FS)
				audit_n_rules--;
			call_rcu(&entry->rcu, audit_free_rule_rcu);
		}
	}
}

// Empties the tree's slots (only the provisional ones, at the head of its
// chunks, when tagged), shrinking or freeing their chunks.
void prune_tree_chunks(struct audit_tree *victim, bool tagged)
{
	spin_lock(&hash_lock);
	while (!list_empty(&victim->chunks)) {
		struct audit_node *node = list_entry(victim->chunks.next, struct audit_node, list);
		if (tagged && !(node->index & PROVISIONAL))
			break;
		struct audit_chunk *chunk = find_chunk(node);
		// The chunk outlives the unlocked part below.
		atomic_long_inc(&chunk->refs);
		remove_chunk_node(chunk, node);
		struct fsnotify_mark *mark = chunk->mark;
		if (mark)
			fsnotify_get_mark(mark);
		spin_unlock(&hash_lock);
		if (mark) {
			untag_chunk(chunk, mark);
			fsnotify_put_mark(mark);
		}
		audit_put_chunk(chunk);
		spin_lock(&hash_lock);
	}
	spin_unlock(&hash_lock);
}

void prune_one(struct audit_tree *victim)
{
	prune_tree_chunks(victim, false);
	put_tree(victim);
}

// Drops the provisional slots; a tree left without its root goes with
// its rules.
void trim_marked(struct audit_tree *tree)
{
	spin_lock(&hash_lock);
	if (tree->goner) {
		spin_unlock(&hash_lock);
		return;
	}
	// Provisional slots to the head.
	for (struct list_head *p = tree->chunks.next; p != &tree->chunks;) {
		struct audit_node *node = list_entry(p, struct audit_node, list);
		struct list_head *q = p->next;
		if (node->index & PROVISIONAL)
			list_move(p, &tree->chunks);
		p = q;
	}
	spin_unlock(&hash_lock);
	prune_tree_chunks(tree, true);
	spin_lock(&hash_lock);
	if (!tree->root && !tree->goner) {
		tree->goner = 1;
		spin_unlock(&hash_lock);
		mutex_lock(&audit_filter_mutex);
		kill_rules(audit_context(), tree);
		list_del_init(&tree->list);
		mutex_unlock(&audit_filter_mutex);
		prune_one(tree);
		return;
	}
	spin_unlock(&hash_lock);
}

void clear_provisional(struct audit_tree *tree)
{
	spin_lock(&hash_lock);
	struct audit_node *node;
	list_for_each_entry(node, &tree->chunks, list)
		node->index &= ~PROVISIONAL;
	spin_unlock(&hash_lock);
}

int prune_tree_thread(void *)
{
	for (;;) {
		// The state is set first, so that a wake-up after the check is
		// not lost.
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&prune_list))
			schedule();
		__set_current_state(TASK_RUNNING);
		audit_ctl_lock();
		mutex_lock(&audit_filter_mutex);
		while (!list_empty(&prune_list)) {
			struct audit_tree *victim = list_entry(prune_list.next, struct audit_tree, list);
			list_del_init(&victim->list);
			mutex_unlock(&audit_filter_mutex);
			prune_one(victim);
			mutex_lock(&audit_filter_mutex);
		}
		mutex_unlock(&audit_filter_mutex);
		audit_ctl_unlock();
	}
	return 0;
}

int audit_launch_prune(void)
{
	if (prune_thread)
		return 0;
	struct task_struct *t = kthread_run(prune_tree_thread, nullptr, "audit_prune_tree");
	if (IS_ERR(t)) {
		pr_err("cannot start thread audit_prune_tree");
		return -ENOMEM;
	}
	prune_thread = t;
	return 0;
}

void audit_schedule_prune(void)
{
	if (prune_thread)
		wake_up_process(prune_thread);
}

// What a rule's directory holds is the private copy collect_mounts makes
// of the mounts under it (its own first): the root inode of each is
// tagged, or compared, without the namespace lock held.
int tag_mount(struct vfsmount *mnt, void *arg)
{
	return tag_chunk(d_inode(mnt->mnt_root), static_cast<struct audit_tree *>(arg));
}

int compare_root(struct vfsmount *mnt, void *arg)
{
	return inode_to_key(d_inode(mnt->mnt_root)) == *static_cast<unsigned long *>(arg);
}

// Whether location a lies at or below b, across mounts.
bool path_is_under_loc(const struct path *a, const struct path *b)
{
	struct mount *m = real_mount(a->mnt);
	struct dentry *d = a->dentry;
	down_read(&namespace_sem);
	bool res = false;
	for (;;) {
		if (&m->mnt == b->mnt) {
			res = is_subdir(d, b->dentry);
			break;
		}
		if (m->mnt_parent == m)
			break;
		d = m->mnt_mountpoint;
		m = m->mnt_parent;
	}
	up_read(&namespace_sem);
	return res;
}

// The tree mark is going: trees rooted at its chunk go with their rules,
// now or at the end of the current call.
void evict_chunk(struct audit_chunk *chunk)
{
	bool need_prune = false;
	struct audit_context *context = audit_context();
	bool postpone = context && context->in_syscall && !context->dummy;
	mutex_lock(&audit_filter_mutex);
	spin_lock(&hash_lock);
	while (!list_empty(&chunk->trees)) {
		struct audit_tree *owner = list_entry(chunk->trees.next, struct audit_tree, same_root);
		owner->goner = 1;
		owner->root = nullptr;
		list_del_init(&owner->same_root);
		spin_unlock(&hash_lock);
		if (postpone) {
			list_move(&owner->list, &context->killed_trees);
		} else {
			kill_rules(context, owner);
			list_move(&owner->list, &prune_list);
			need_prune = true;
		}
		spin_lock(&hash_lock);
	}
	list_del_rcu(&chunk->hash);
	for (int n = 0; n < chunk->count; n++)
		list_del_init(&chunk->owners[n].list);
	spin_unlock(&hash_lock);
	mutex_unlock(&audit_filter_mutex);
	if (need_prune)
		audit_schedule_prune();
}

int audit_tree_handle_event(struct fsnotify_mark *, u32, struct inode *, struct inode *, const struct qstr *, u32)
{
	return 0;
}

void audit_tree_freeing_mark(struct fsnotify_mark *mark, struct fsnotify_group *group)
{
	fsnotify_group_lock(group);
	struct audit_chunk *chunk;
	{
		ovrin::spin_lock_irqsave_guard lock(hash_lock);
		chunk = mark_chunk(mark);
		replace_mark_chunk(mark, nullptr);
	}
	fsnotify_group_unlock(group);
	if (chunk) {
		evict_chunk(chunk);
		audit_mark_put_chunk(chunk);
	}
}

void audit_tree_destroy_watch(struct fsnotify_mark *mark)
{
	kmem_cache_free(audit_tree_mark_cachep, audit_mark(mark));
}

constexpr struct fsnotify_ops audit_tree_ops = {
	.handle_inode_event = audit_tree_handle_event,
	.freeing_mark = audit_tree_freeing_mark,
	.free_mark = audit_tree_destroy_watch,
};

} // namespace

extern "C" {

void audit_put_chunk(struct audit_chunk *chunk)
{
	if (atomic_long_dec_and_test(&chunk->refs))
		free_chunk(chunk);
}

struct audit_chunk *audit_tree_lookup(const struct inode *inode)
{
	unsigned long key = inode_to_key(inode);
	struct audit_chunk *p;
	list_for_each_entry_rcu(p, chunk_hash(key), hash) {
		if (READ_ONCE(p->key) == key) {
			atomic_long_inc(&p->refs);
			return p;
		}
	}
	return nullptr;
}

bool audit_tree_match(struct audit_chunk *chunk, struct audit_tree *tree)
{
	for (int n = 0; n < chunk->count; n++)
		if (chunk->owners[n].owner == tree)
			return true;
	return false;
}

int audit_make_tree(struct audit_krule *rule, char *pathname, u32 op)
{
	if (pathname[0] != '/' || rule->listnr != AUDIT_FILTER_EXIT || op != Audit_equal || rule->inode_f ||
	    rule->watch || rule->tree)
		return -EINVAL;
	rule->tree = alloc_tree(pathname);
	return rule->tree ? 0 : -ENOMEM;
}

void audit_put_tree(struct audit_tree *tree)
{
	put_tree(tree);
}

const char *audit_tree_path(const struct audit_tree *tree)
{
	return tree->pathname;
}

int audit_add_tree_rule(struct audit_krule *rule)
{
	struct audit_tree *seed = rule->tree, *tree;
	rule->tree = nullptr;
	list_for_each_entry(tree, &tree_list, list) {
		if (!tree->goner && !strcmp(seed->pathname, tree->pathname)) {
			put_tree(seed);
			rule->tree = tree;
			list_add(&rule->rlist, &tree->rules);
			return 0;
		}
	}
	tree = seed;
	list_add(&tree->list, &tree_list);
	list_add(&rule->rlist, &tree->rules);
	// The filter mutex is dropped while the mounts are tagged.
	mutex_unlock(&audit_filter_mutex);

	struct path path;
	struct vfsmount *mnt = nullptr;
	int err = audit_launch_prune();
	if (!err) {
		err = kern_path(tree->pathname, 0, &path);
		if (!err) {
			mnt = collect_mounts(&path);
			path_put(&path);
			if (IS_ERR(mnt))
				err = int(PTR_ERR(mnt));
		}
	}
	if (!err) {
		get_tree(tree);
		err = iterate_mounts(tag_mount, tree, mnt);
		drop_collected_mounts(mnt);
		if (!err)
			clear_provisional(tree);
		else
			trim_marked(tree);
		put_tree(tree);
	}
	mutex_lock(&audit_filter_mutex);
	if (!err && list_empty(&rule->rlist)) {
		// Removed while we were tagging.
		err = -ENOENT;
	}
	if (err) {
		// A goner belongs to whoever made it one (its pruning drops
		// the list's reference).
		if (!tree->goner) {
			// Slots a partial tagging left (its root among them) go
			// with the tree.
			list_del_init(&tree->list);
			list_del_init(&tree->rules);
			tree->goner = 1;
			prune_one(tree);
		} else {
			list_del_init(&rule->rlist);
		}
		return err;
	}
	rule->tree = tree;
	return 0;
}

int audit_remove_tree_rule(struct audit_krule *rule)
{
	struct audit_tree *tree = rule->tree;
	if (!tree)
		return 0;
	spin_lock(&hash_lock);
	list_del_init(&rule->rlist);
	if (list_empty(&tree->rules) && !tree->goner) {
		tree->goner = 1;
		tree->root = nullptr;
		list_del_init(&tree->same_root);
		list_move(&tree->list, &prune_list);
		rule->tree = nullptr;
		spin_unlock(&hash_lock);
		audit_schedule_prune();
		return 1;
	}
	rule->tree = nullptr;
	spin_unlock(&hash_lock);
	return 1;
}

void audit_trim_trees(void)
{
	struct list_head cursor;
	mutex_lock(&audit_filter_mutex);
	list_add(&cursor, &tree_list);
	while (cursor.next != &tree_list) {
		struct audit_tree *tree = list_entry(cursor.next, struct audit_tree, list);
		get_tree(tree);
		list_move(&cursor, &tree->list);
		mutex_unlock(&audit_filter_mutex);

		struct path path;
		if (!kern_path(tree->pathname, 0, &path)) {
			struct vfsmount *root_mnt = collect_mounts(&path);
			path_put(&path);
			if (!IS_ERR(root_mnt)) {
				spin_lock(&hash_lock);
				struct audit_node *node;
				list_for_each_entry(node, &tree->chunks, list) {
					struct audit_chunk *chunk = find_chunk(node);
					node->index |= PROVISIONAL;
					if (iterate_mounts(compare_root, &chunk->key, root_mnt))
						node->index &= ~PROVISIONAL;
				}
				spin_unlock(&hash_lock);
				trim_marked(tree);
				drop_collected_mounts(root_mnt);
			}
		}
		put_tree(tree);
		mutex_lock(&audit_filter_mutex);
	}
	list_del(&cursor);
	mutex_unlock(&audit_filter_mutex);
}

int audit_tag_tree(char *old, char *nw)
{
	struct path path1, path2;
	int err = kern_path(nw, 0, &path2);
	if (err)
		return err;
	struct vfsmount *tagged = collect_mounts(&path2);
	path_put(&path2);
	if (IS_ERR(tagged))
		return int(PTR_ERR(tagged));
	err = kern_path(old, 0, &path1);
	if (err) {
		drop_collected_mounts(tagged);
		return err;
	}

	struct list_head cursor, barrier;
	int failed = 0;
	mutex_lock(&audit_filter_mutex);
	list_add(&barrier, &tree_list);
	list_add(&cursor, &barrier);
	while (cursor.next != &tree_list) {
		struct audit_tree *tree = list_entry(cursor.next, struct audit_tree, list);
		get_tree(tree);
		list_move(&cursor, &tree->list);
		mutex_unlock(&audit_filter_mutex);

		struct path path3;
		bool under = false;
		if (!kern_path(tree->pathname, 0, &path3)) {
			under = path_is_under_loc(&path3, &path1);
			path_put(&path3);
		}
		if (!under) {
			put_tree(tree);
			mutex_lock(&audit_filter_mutex);
			continue;
		}
		failed = iterate_mounts(tag_mount, tree, tagged);
		if (failed) {
			put_tree(tree);
			mutex_lock(&audit_filter_mutex);
			break;
		}
		mutex_lock(&audit_filter_mutex);
		spin_lock(&hash_lock);
		if (!tree->goner)
			list_move(&tree->list, &tree_list);
		spin_unlock(&hash_lock);
		put_tree(tree);
	}
	while (barrier.prev != &tree_list) {
		struct audit_tree *tree = list_entry(barrier.prev, struct audit_tree, list);
		get_tree(tree);
		list_move(&tree->list, &barrier);
		mutex_unlock(&audit_filter_mutex);
		if (!failed)
			clear_provisional(tree);
		else
			trim_marked(tree);
		put_tree(tree);
		mutex_lock(&audit_filter_mutex);
	}
	list_del(&barrier);
	list_del(&cursor);
	mutex_unlock(&audit_filter_mutex);
	path_put(&path1);
	drop_collected_mounts(tagged);
	return failed;
}

void audit_kill_trees(struct audit_context *context)
{
	struct list_head *list = &context->killed_trees;
	audit_ctl_lock();
	mutex_lock(&audit_filter_mutex);
	while (!list_empty(list)) {
		struct audit_tree *victim = list_entry(list->next, struct audit_tree, list);
		kill_rules(context, victim);
		list_del_init(&victim->list);
		mutex_unlock(&audit_filter_mutex);
		prune_one(victim);
		mutex_lock(&audit_filter_mutex);
	}
	mutex_unlock(&audit_filter_mutex);
	audit_ctl_unlock();
}

int audit_tree_init(void)
{
	audit_tree_mark_cachep =
		kmem_cache_create("audit_tree_mark", sizeof(struct audit_tree_mark), 0, SLAB_PANIC, nullptr);
	audit_tree_group = fsnotify_alloc_group(&audit_tree_ops, 0);
	if (IS_ERR(audit_tree_group)) {
		audit_tree_group = nullptr;
		audit_panic("cannot initialize fsnotify group for rectree watches");
	}
	for (auto &head : chunk_hash_heads)
		INIT_LIST_HEAD(&head);
	return 0;
}

} // extern "C"

device_initcall(audit_tree_init);

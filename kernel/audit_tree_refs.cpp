// A call's references to audit directory trees: the chunks of the
// dentries its path lookups reach (and of their ancestors), whether one
// of them names a rule's tree, and their release when the call ends.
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

extern "C" {

// A call's references to the chunks of the dentry (and its ancestors up
// to its file system's root, unless only the one).
void audit_collect_tree_refs(struct audit_context *ctx, const struct dentry *dentry, bool one)
{
	if (!ctx || list_empty(&tree_list))
		return;
	rcu_read_lock();
	for (const struct dentry *d = dentry;; d = READ_ONCE(d->d_parent)) {
		struct inode *inode = READ_ONCE(d->d_inode);
		if (inode && inode->i_fsnotify_marks) {
			struct audit_chunk *chunk = audit_tree_lookup(inode);
			if (chunk) {
				if (ctx->tree_count == ctx->tree_cap) {
					int cap = ctx->tree_cap ? ctx->tree_cap * 2 : 8;
					auto **v = static_cast<struct audit_chunk **>(
						krealloc(ctx->tree_refs, size_t(cap) * sizeof(struct audit_chunk *),
							 GFP_ATOMIC));
					if (!v) {
						// The call is recorded so that the loss shows.
						audit_put_chunk(chunk);
						pr_warn("auditsc: out of memory, audit has lost a tree reference\n");
						if (!ctx->prio) {
							ctx->prio = 1;
							ctx->current_state = AUDIT_RECORD_CONTEXT;
						}
						break;
					}
					ctx->tree_refs = v;
					ctx->tree_cap = cap;
				}
				ctx->tree_refs[ctx->tree_count++] = chunk;
			}
		}
		if (one || d == d->d_parent)
			break;
	}
	rcu_read_unlock();
}

int match_tree_refs(struct audit_context *ctx, struct audit_tree *tree)
{
	if (!tree)
		return 0;
	for (int i = 0; i < ctx->tree_count; i++)
		if (audit_tree_match(ctx->tree_refs[i], tree))
			return 1;
	return 0;
}

void audit_free_tree_refs(struct audit_context *ctx)
{
	for (int i = 0; i < ctx->tree_count; i++)
		audit_put_chunk(ctx->tree_refs[i]);
	ctx->tree_count = 0;
}

} // extern "C"

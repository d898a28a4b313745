// What rules ask of watches, executable marks and directory trees.
#pragma once

#include "audit_internal.h"

struct task_struct;
struct audit_chunk;
struct inode;

__BEGIN_DECLS
// The directory trees of the rules (audit_tree.cpp).
extern struct list_head tree_list;
// Watches: a rule's watch on path (the rule keeps path), attaching it to
// its parent's mark (the rule may move to an inode bucket, *list), and
// detaching it; the watch's path and references.
int audit_to_watch(struct audit_krule *krule, char *path, int len, u32 op);
int audit_add_watch(struct audit_krule *krule, struct list_head **list);
void audit_remove_watch_rule(struct audit_krule *krule);
const char *audit_watch_path(const struct audit_watch *watch);
void audit_get_watch(struct audit_watch *watch);
void audit_put_watch(struct audit_watch *watch);
// Executable marks: a rule's mark on pathname (kept by the mark), its
// removal with the rule's, its path, a copy for a duplicated rule, and
// whether a task runs the marked executable.
struct audit_fsnotify_mark *audit_alloc_mark(struct audit_krule *krule, char *pathname, int len);
void audit_remove_mark(struct audit_fsnotify_mark *mark);
void audit_remove_mark_rule(struct audit_krule *krule);
const char *audit_mark_path(const struct audit_fsnotify_mark *mark);
int audit_dupe_exe(struct audit_krule *nw, struct audit_krule *old);
int audit_exe_compare(struct task_struct *tsk, struct audit_fsnotify_mark *mark);
int audit_mark_compare(struct audit_fsnotify_mark *mark, unsigned long ino, dev_t dev);
// The notification groups of watches and executable marks (start-up).
int audit_watch_init(void);
int audit_fsnotify_init(void);
// Directory trees: a rule's tree on pathname, attaching and detaching
// the rule, the tree's path, and dropping a reference.
int audit_make_tree(struct audit_krule *rule, char *pathname, u32 op);
int audit_add_tree_rule(struct audit_krule *rule);
int audit_remove_tree_rule(struct audit_krule *rule);
const char *audit_tree_path(const struct audit_tree *tree);
void audit_put_tree(struct audit_tree *tree);
// Whether a name's inode and device are those the watch last saw.
int audit_watch_compare(struct audit_watch *watch, unsigned long ino, dev_t dev);
// A call's tree references: kept for a reached dentry (and its ancestors
// unless only the one), whether one is in the tree, and the trees the
// call marked to kill.
void audit_collect_tree_refs(struct audit_context *ctx, const struct dentry *dentry, bool one);
int match_tree_refs(struct audit_context *ctx, struct audit_tree *tree);
void audit_kill_trees(struct audit_context *ctx);
// Lets go of the chunk references a call collected.
void audit_free_tree_refs(struct audit_context *ctx);
// Chunks: an inode's, referenced (under the RCU read lock), whether one
// names a tree, dropping a reference; the tree group's start-up.
struct audit_chunk *audit_tree_lookup(const struct inode *inode);
bool audit_tree_match(struct audit_chunk *chunk, struct audit_tree *tree);
void audit_put_chunk(struct audit_chunk *chunk);
int audit_tree_init(void);
__END_DECLS

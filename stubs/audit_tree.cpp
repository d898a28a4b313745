// Stand-in for audit's directory trees until they are built: a rule
// naming a tree is refused with -EINVAL, trimming finds nothing and
// tagging a tree like another is refused.
#include <ovrin/audit.h>
#include <ovrin/errno.h>

#include "../kernel/audit_watch.h"

extern "C" {

int audit_make_tree(struct audit_krule *, char *, u32)
{
	return -EINVAL;
}

int audit_add_tree_rule(struct audit_krule *)
{
	return -EINVAL;
}

int audit_remove_tree_rule(struct audit_krule *)
{
	return 0;
}

const char *audit_tree_path(const struct audit_tree *)
{
	return nullptr;
}

void audit_put_tree(struct audit_tree *) {}

void audit_trim_trees(void) {}

int audit_tag_tree(char *, char *)
{
	return -EINVAL;
}
}

extern "C" {

void audit_collect_tree_refs(struct audit_context *, const struct dentry *, bool) {}

int match_tree_refs(struct audit_context *, struct audit_tree *)
{
	return 0;
}

void audit_kill_trees(struct audit_context *) {}
}

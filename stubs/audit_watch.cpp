// Stand-in for audit's watches and executable marks until they are
// built: a rule naming a watched path or an executable is refused with
// -EINVAL, so no rule ever holds one.
#include <ovrin/err.h>
#include <ovrin/errno.h>

#include "../kernel/audit_watch.h"

extern "C" {

int audit_to_watch(struct audit_krule *, char *, int, u32)
{
	return -EINVAL;
}

int audit_add_watch(struct audit_krule *, struct list_head **)
{
	return -EINVAL;
}

void audit_remove_watch_rule(struct audit_krule *) {}

const char *audit_watch_path(const struct audit_watch *)
{
	return nullptr;
}

void audit_get_watch(struct audit_watch *) {}
void audit_put_watch(struct audit_watch *) {}

struct audit_fsnotify_mark *audit_alloc_mark(struct audit_krule *, char *, int)
{
	return static_cast<struct audit_fsnotify_mark *>(ERR_PTR(-EINVAL));
}

void audit_remove_mark(struct audit_fsnotify_mark *) {}
void audit_remove_mark_rule(struct audit_krule *) {}

const char *audit_mark_path(const struct audit_fsnotify_mark *)
{
	return nullptr;
}

int audit_dupe_exe(struct audit_krule *, struct audit_krule *)
{
	return -EINVAL;
}

int audit_exe_compare(struct task_struct *, struct audit_fsnotify_mark *)
{
	return 0;
}
}

extern "C" int audit_watch_compare(struct audit_watch *, unsigned long, dev_t)
{
	return 0;
}

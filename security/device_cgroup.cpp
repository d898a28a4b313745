// The device control group: each group allows or denies every device by
// default and keeps a list of exceptions to that; a group never grants
// more than its parent, and a denial written to a group reaches its
// descendants.  Its files live on the legacy hierarchies only: "allow",
// "deny" and "list".
#include "device_cgroup_internal.h"

#include <ovrin/export.h>
#include <ovrin/cgroup.h>
#include <ovrin/cred.h>
#include <ovrin/ctype.h>
#include <ovrin/device_cgroup.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kernfs.h>
#include <ovrin/lock_held.h>
#include <ovrin/mutex.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constinit struct mutex devcgroup_mutex;
BSS_INIT_LIST_HEAD(devcgroup_mutex_waiters, &devcgroup_mutex.wait_list);

enum : int { DEVCG_ALLOW = 1, DEVCG_DENY = 2, DEVCG_LIST = 3 };

struct dev_cgroup *css_to_devcgroup(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct dev_cgroup, css) : nullptr;
}

struct dev_cgroup *parent_devcgroup(struct dev_cgroup *devcg)
{
	return css_to_devcgroup(css_parent(&devcg->css));
}

bool same_device(const struct dev_exception_item *a, const struct dev_exception_item *b)
{
	return a->type == b->type && a->major == b->major && a->minor == b->minor;
}

// Frees what never was visible to readers.
void dev_exception_clean_now(struct list_head *list)
{
	struct dev_exception_item *ex, *tmp;
	list_for_each_entry_safe(ex, tmp, list, list) {
		list_del(&ex->list);
		kfree(ex);
	}
}

void dev_exception_clean(struct dev_cgroup *devcg)
{
	struct dev_exception_item *ex, *tmp;
	list_for_each_entry_safe(ex, tmp, &devcg->exceptions, list) {
		list_del_rcu(&ex->list);
		kfree_rcu(ex, rcu);
	}
}

int dev_exceptions_copy(struct list_head *dest, const struct list_head *orig)
{
	lock_held(&devcgroup_mutex);
	const struct dev_exception_item *ex;
	list_for_each_entry(ex, orig, list) {
		auto *copy = static_cast<struct dev_exception_item *>(kmemdup(ex, sizeof *ex, GFP_KERNEL));
		if (!copy) {
			dev_exception_clean_now(dest);
			return -ENOMEM;
		}
		list_add_tail(&copy->list, dest);
	}
	return 0;
}

int dev_exception_add(struct dev_cgroup *devcg, const struct dev_exception_item *ex)
{
	lock_held(&devcgroup_mutex);
	auto *copy = static_cast<struct dev_exception_item *>(kmemdup(ex, sizeof *ex, GFP_KERNEL));
	if (!copy)
		return -ENOMEM;
	bool merged = false;
	struct dev_exception_item *walk;
	list_for_each_entry(walk, &devcg->exceptions, list) {
		if (same_device(walk, ex)) {
			walk->access = short(walk->access | ex->access);
			merged = true;
		}
	}
	if (merged)
		kfree(copy);
	else
		list_add_tail_rcu(&copy->list, &devcg->exceptions);
	return 0;
}

void dev_exception_rm(struct dev_cgroup *devcg, const struct dev_exception_item *ex)
{
	lock_held(&devcgroup_mutex);
	short access = ex->access;
	struct dev_exception_item *walk, *tmp;
	list_for_each_entry_safe(walk, tmp, &devcg->exceptions, list) {
		if (!same_device(walk, ex))
			continue;
		walk->access = short(walk->access & ~access);
		if (!walk->access) {
			list_del_rcu(&walk->list);
			kfree_rcu(walk, rcu);
		}
	}
}

// An exception covering the whole request.
bool match_exception(const struct list_head *exceptions, short type, u32 major, u32 minor, short access)
{
	const struct dev_exception_item *ex;
	list_for_each_entry_rcu(ex, exceptions, list) {
		if ((type & DEVCG_DEV_BLOCK) && !(ex->type & DEVCG_DEV_BLOCK))
			continue;
		if ((type & DEVCG_DEV_CHAR) && !(ex->type & DEVCG_DEV_CHAR))
			continue;
		if (ex->major != DEVCG_ANY && ex->major != major)
			continue;
		if (ex->minor != DEVCG_ANY && ex->minor != minor)
			continue;
		if (access & ~ex->access)
			continue;
		return true;
	}
	return false;
}

// An exception overlapping the request in any device and any access.
bool match_exception_partial(const struct list_head *exceptions, short type, u32 major, u32 minor, short access)
{
	const struct dev_exception_item *ex;
	list_for_each_entry_rcu(ex, exceptions, list) {
		if ((type & DEVCG_DEV_BLOCK) && !(ex->type & DEVCG_DEV_BLOCK))
			continue;
		if ((type & DEVCG_DEV_CHAR) && !(ex->type & DEVCG_DEV_CHAR))
			continue;
		if (ex->major != DEVCG_ANY && major != DEVCG_ANY && ex->major != major)
			continue;
		if (ex->minor != DEVCG_ANY && minor != DEVCG_ANY && ex->minor != minor)
			continue;
		if (!(access & ex->access))
			continue;
		return true;
	}
	return false;
}

// Whether the parent lets a child of the given behaviour hold ex.
bool verify_new_ex(struct dev_cgroup *parent, const struct dev_exception_item *ex, enum devcg_behavior behavior)
{
	if (parent->behavior == DEVCG_DEFAULT_ALLOW) {
		if (behavior == DEVCG_DEFAULT_ALLOW)
			return true;
		return !match_exception_partial(&parent->exceptions, ex->type, ex->major, ex->minor, ex->access);
	}
	return match_exception(&parent->exceptions, ex->type, ex->major, ex->minor, ex->access);
}

// Drops every exception the parent no longer allows.
void revalidate_active_exceptions(struct dev_cgroup *devcg)
{
	struct dev_cgroup *parent = parent_devcgroup(devcg);
	struct dev_exception_item *ex, *tmp;
	list_for_each_entry_safe(ex, tmp, &devcg->exceptions, list) {
		if (!verify_new_ex(parent, ex, devcg->behavior)) {
			list_del_rcu(&ex->list);
			kfree_rcu(ex, rcu);
		}
	}
}

// Carries a change of devcg's deny list to its online descendants,
// parents first.
int propagate_exception(struct dev_cgroup *devcg, const struct dev_exception_item *ex)
{
	LIST_HEAD(pending);
	rcu_read_lock();
	for (struct cgroup_subsys_state *pos = css_next_descendant_pre(&devcg->css, &devcg->css); pos;
	     pos = css_next_descendant_pre(pos, &devcg->css)) {
		// An online group stays so while devcgroup_mutex is held.
		if (!(pos->flags & CSS_ONLINE))
			continue;
		list_add_tail(&css_to_devcgroup(pos)->propagate_pending, &pending);
	}
	rcu_read_unlock();
	int rc = 0;
	struct dev_cgroup *d, *tmp;
	list_for_each_entry_safe(d, tmp, &pending, propagate_pending) {
		list_del_init(&d->propagate_pending);
		if (rc)
			continue;
		if (devcg->behavior == DEVCG_DEFAULT_ALLOW && d->behavior == DEVCG_DEFAULT_ALLOW) {
			rc = dev_exception_add(d, ex);
			if (rc)
				continue;
		} else {
			dev_exception_rm(d, ex);
		}
		revalidate_active_exceptions(d);
	}
	return rc;
}

// "*" or up to 11 digits that fit in 32 bits.
bool parse_number(const char *&b, u32 *out)
{
	if (*b == '*') {
		*out = DEVCG_ANY;
		b++;
		return true;
	}
	if (!isdigit(*b))
		return false;
	u64 v = 0;
	for (int n = 0; n < 11 && isdigit(*b); n++, b++)
		v = v * 10 + u64(*b - '0');
	if (v > 0xffffffffULL)
		return false;
	*out = u32(v);
	return true;
}

int parse_device_line(const char *b, struct dev_exception_item *ex)
{
	switch (*b) {
	case 'b':
		ex->type = DEVCG_DEV_BLOCK;
		break;
	case 'c':
		ex->type = DEVCG_DEV_CHAR;
		break;
	default:
		return -EINVAL;
	}
	b++;
	if (!isspace(*b))
		return -EINVAL;
	b++;
	if (!parse_number(b, &ex->major) || *b++ != ':' || !parse_number(b, &ex->minor) || !isspace(*b))
		return -EINVAL;
	b++;
	for (int count = 0; count < 3; count++, b++) {
		switch (*b) {
		case 'r':
			ex->access = short(ex->access | DEVCG_ACC_READ);
			break;
		case 'w':
			ex->access = short(ex->access | DEVCG_ACC_WRITE);
			break;
		case 'm':
			ex->access = short(ex->access | DEVCG_ACC_MKNOD);
			break;
		case '\n':
		case '\0':
			count = 3;
			break;
		default:
			return -EINVAL;
		}
	}
	return 0;
}

int update_whole_group(struct dev_cgroup *devcg, int filetype)
{
	rcu_read_lock();
	bool busy = css_has_online_children(&devcg->css);
	rcu_read_unlock();
	if (busy)
		return -EINVAL;
	if (filetype == DEVCG_DENY) {
		dev_exception_clean(devcg);
		devcg->behavior = DEVCG_DEFAULT_DENY;
		return 0;
	}
	struct dev_cgroup *parent = parent_devcgroup(devcg);
	if (!parent) {
		dev_exception_clean(devcg);
		devcg->behavior = DEVCG_DEFAULT_ALLOW;
		return 0;
	}
	if (parent->behavior != DEVCG_DEFAULT_ALLOW)
		return -EPERM;
	// The parent's denials are built aside, so that a failure changes
	// nothing.
	LIST_HEAD(fresh);
	int rc = dev_exceptions_copy(&fresh, &parent->exceptions);
	if (rc)
		return rc;
	dev_exception_clean(devcg);
	struct dev_exception_item *ex, *tmp;
	list_for_each_entry_safe(ex, tmp, &fresh, list) {
		list_del(&ex->list);
		list_add_tail_rcu(&ex->list, &devcg->exceptions);
	}
	devcg->behavior = DEVCG_DEFAULT_ALLOW;
	return 0;
}

void set_access(char *acc, short access)
{
	int idx = 0;
	if (access & DEVCG_ACC_READ)
		acc[idx++] = 'r';
	if (access & DEVCG_ACC_WRITE)
		acc[idx++] = 'w';
	if (access & DEVCG_ACC_MKNOD)
		acc[idx++] = 'm';
	acc[idx] = '\0';
}

void set_majmin(char *str, u32 m)
{
	if (m == DEVCG_ANY)
		strcpy(str, "*");
	else
		snprintf(str, 12, "%u", m);
}

char type_to_char(short type)
{
	if (type == DEVCG_DEV_ALL)
		return 'a';
	if (type == DEVCG_DEV_CHAR)
		return 'c';
	if (type == DEVCG_DEV_BLOCK)
		return 'b';
	return 'X';
}

int devcgroup_seq_show(struct seq_file *m, void *)
{
	struct dev_cgroup *devcg = css_to_devcgroup(seq_css(m));
	rcu_read_lock();
	if (devcg->behavior == DEVCG_DEFAULT_ALLOW) {
		seq_printf(m, "%c %s:%s %s\n", type_to_char(DEVCG_DEV_ALL), "*", "*", "rwm");
	} else {
		const struct dev_exception_item *ex;
		list_for_each_entry_rcu(ex, &devcg->exceptions, list) {
			char maj[12], min[12], acc[4];
			set_access(acc, ex->access);
			set_majmin(maj, ex->major);
			set_majmin(min, ex->minor);
			seq_printf(m, "%c %s:%s %s\n", type_to_char(ex->type), maj, min, acc);
		}
	}
	rcu_read_unlock();
	return 0;
}

ssize_t devcgroup_access_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct dev_cgroup *devcg = css_to_devcgroup(of_css(of));
	// The controller's state may be going with its cgroup.
	if (!devcg)
		return -ENODEV;
	ovrin::mutex_guard guard(devcgroup_mutex);
	int rc = devcgroup_update_access(devcg, int(static_cast<const struct cftype *>(of->kn->priv)->private_),
					 strim(buf));
	return rc ? rc : ssize_t(nbytes);
}

struct cgroup_subsys_state *devcgroup_css_alloc(struct cgroup_subsys_state *)
{
	auto *devcg = static_cast<struct dev_cgroup *>(kzalloc(sizeof(struct dev_cgroup), GFP_KERNEL));
	if (!devcg)
		return static_cast<struct cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	INIT_LIST_HEAD(&devcg->exceptions);
	INIT_LIST_HEAD(&devcg->propagate_pending);
	devcg->behavior = DEVCG_DEFAULT_NONE;
	return &devcg->css;
}

int devcgroup_online(struct cgroup_subsys_state *css)
{
	struct dev_cgroup *devcg = css_to_devcgroup(css);
	struct dev_cgroup *parent = parent_devcgroup(devcg);
	ovrin::mutex_guard guard(devcgroup_mutex);
	if (!parent) {
		devcg->behavior = DEVCG_DEFAULT_ALLOW;
		return 0;
	}
	int rc = dev_exceptions_copy(&devcg->exceptions, &parent->exceptions);
	if (!rc)
		devcg->behavior = parent->behavior;
	return rc;
}

void devcgroup_offline(struct cgroup_subsys_state *css)
{
	ovrin::mutex_guard guard(devcgroup_mutex);
	css_to_devcgroup(css)->behavior = DEVCG_DEFAULT_NONE;
}

void devcgroup_css_free(struct cgroup_subsys_state *css)
{
	struct dev_cgroup *devcg = css_to_devcgroup(css);
	dev_exception_clean(devcg);
	kfree(devcg);
}

constinit const struct cftype dev_cgroup_files[] = {
	{.name = "allow", .private_ = DEVCG_ALLOW, .ss = &devices_cgrp_subsys, .write = devcgroup_access_write},
	{.name = "deny", .private_ = DEVCG_DENY, .ss = &devices_cgrp_subsys, .write = devcgroup_access_write},
	{.name = "list", .private_ = DEVCG_LIST, .ss = &devices_cgrp_subsys, .seq_show = devcgroup_seq_show},
	{},
};

} // namespace

extern "C" {

int devcgroup_update_access(struct dev_cgroup *devcg, int filetype, char *buffer)
{
	lock_held(&devcgroup_mutex);
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (filetype != DEVCG_ALLOW && filetype != DEVCG_DENY)
		return -EINVAL;
	if (buffer[0] == 'a')
		return update_whole_group(devcg, filetype);
	struct dev_exception_item ex = {};
	int rc = parse_device_line(buffer, &ex);
	if (rc)
		return rc;
	struct dev_cgroup *parent = parent_devcgroup(devcg);
	if (filetype == DEVCG_ALLOW) {
		if (devcg->behavior == DEVCG_DEFAULT_ALLOW) {
			if (parent &&
			    match_exception_partial(&parent->exceptions, ex.type, ex.major, ex.minor, ex.access))
				return -EPERM;
			dev_exception_rm(devcg, &ex);
			return 0;
		}
		if (parent && !verify_new_ex(parent, &ex, devcg->behavior))
			return -EPERM;
		return dev_exception_add(devcg, &ex);
	}
	if (devcg->behavior == DEVCG_DEFAULT_DENY) {
		dev_exception_rm(devcg, &ex);
	} else {
		rc = dev_exception_add(devcg, &ex);
		if (rc)
			return rc;
	}
	return propagate_exception(devcg, &ex);
}

int devcgroup_css_check_permission(struct cgroup_subsys_state *css, short type, u32 major, u32 minor, unsigned access)
{
	struct dev_cgroup *devcg = css_to_devcgroup(css);
	if (!devcg)
		return 0;
	bool ok;
	if (devcg->behavior == DEVCG_DEFAULT_ALLOW)
		ok = !match_exception_partial(&devcg->exceptions, type, major, minor, short(access));
	else
		ok = match_exception(&devcg->exceptions, type, major, minor, short(access));
	return ok ? 0 : -EPERM;
}

int devcgroup_check_permission(short type, u32 major, u32 minor, unsigned access)
{
	rcu_read_lock();
	int rc = devcgroup_css_check_permission(task_css(current, devices_cgrp_id), type, major, minor, access);
	rcu_read_unlock();
	return rc;
}

constinit struct cgroup_subsys devices_cgrp_subsys = {
	.css_alloc = devcgroup_css_alloc,
	.css_online = devcgroup_online,
	.css_offline = devcgroup_offline,
	.css_free = devcgroup_css_free,
	.legacy_cftypes = dev_cgroup_files,
};
}

EXPORT_SYMBOL(devcgroup_check_permission);

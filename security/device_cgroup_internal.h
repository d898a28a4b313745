// The device control group's records, for its tests.
#pragma once

#include <ovrin/cgroup_subsys.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/types.h>

enum devcg_behavior {
	DEVCG_DEFAULT_NONE = 0,
	DEVCG_DEFAULT_ALLOW = 1,
	DEVCG_DEFAULT_DENY = 2,
};

// A major or minor that stands for any number.
#define DEVCG_ANY 0xffffffffU

struct dev_exception_item {
	u32 major, minor;
	short type;
	short access;
	struct list_head list;
	struct rcu_head rcu;
};

// Writers hold devcgroup_mutex; the check and the listing read the
// exceptions under RCU.
struct dev_cgroup {
	struct cgroup_subsys_state css;
	struct list_head exceptions;
	enum devcg_behavior behavior;
	// The groups a deny-file change still has to reach (devcgroup_mutex).
	struct list_head propagate_pending;
};

__BEGIN_DECLS
// A write of the allow (1) or deny (2) file, already stripped.
int devcgroup_update_access(struct dev_cgroup *devcgroup, int filetype, char *buffer);
// The check of devcgroup_check_permission against one group.
int devcgroup_css_check_permission(struct cgroup_subsys_state *css, short type, u32 major, u32 minor, unsigned access);
__END_DECLS

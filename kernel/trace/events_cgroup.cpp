// The control group events ("cgroup" system): a hierarchy's id, controllers
// and name; a cgroup's hierarchy, id, level and path; a task's move into
// a cgroup; and a cgroup's populated or frozen state with its new value.
// Paths are rendered into one shared buffer, under its lock.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/cgroup_subsys.h>
#include <ovrin/kernfs.h>
#include <ovrin/sched.h>
#include <ovrin/trace_cgroup.h>
#include <ovrin/trace_event_define.h>

extern "C" {
constinit DEFINE_SPINLOCK(trace_cgroup_path_lock);
char trace_cgroup_path[TRACE_CGROUP_PATH_LEN];
}

DEFINE_TRACEPOINT(cgroup_setup_root);
DEFINE_TRACEPOINT_ITER(cgroup_setup_root, (struct cgroup_root * root), (root))
DEFINE_TRACEPOINT(cgroup_destroy_root);
DEFINE_TRACEPOINT_ITER(cgroup_destroy_root, (struct cgroup_root * root), (root))
DEFINE_TRACEPOINT(cgroup_remount);
DEFINE_TRACEPOINT_ITER(cgroup_remount, (struct cgroup_root * root), (root))
#define CGROUP_PATH_TRACEPOINT(ev)                                                                      \
	DEFINE_TRACEPOINT(cgroup_##ev);                                                                   \
	DEFINE_TRACEPOINT_ITER(cgroup_##ev, (struct cgroup * cgrp, const char *path), (cgrp, path))       \
	extern "C" void trace_cgroup_path_fire_##ev(struct cgroup *cgrp)                                 \
	{                                                                                                 \
		ovrin::spin_lock_irqsave_guard lock(trace_cgroup_path_lock);                              \
		cgroup_path(cgrp, trace_cgroup_path, TRACE_CGROUP_PATH_LEN);                              \
		__traceiter_cgroup_##ev(cgrp, trace_cgroup_path);                                         \
	}
CGROUP_PATH_TRACEPOINT(mkdir)
CGROUP_PATH_TRACEPOINT(rmdir)
CGROUP_PATH_TRACEPOINT(release)
CGROUP_PATH_TRACEPOINT(rename)
CGROUP_PATH_TRACEPOINT(freeze)
CGROUP_PATH_TRACEPOINT(unfreeze)
#define CGROUP_MIGRATE_TRACEPOINT(ev)                                                                   \
	DEFINE_TRACEPOINT(cgroup_##ev);                                                                   \
	DEFINE_TRACEPOINT_ITER(cgroup_##ev,                                                               \
			       (struct cgroup * cgrp, const char *path, struct task_struct *task, bool threadgroup), \
			       (cgrp, path, task, threadgroup))                                           \
	extern "C" void trace_cgroup_path_fire_##ev(struct cgroup *cgrp, struct task_struct *task, bool threadgroup) \
	{                                                                                                 \
		ovrin::spin_lock_irqsave_guard lock(trace_cgroup_path_lock);                              \
		cgroup_path(cgrp, trace_cgroup_path, TRACE_CGROUP_PATH_LEN);                              \
		__traceiter_cgroup_##ev(cgrp, trace_cgroup_path, task, threadgroup);                      \
	}
CGROUP_MIGRATE_TRACEPOINT(attach_task)
CGROUP_MIGRATE_TRACEPOINT(transfer_tasks)
#define CGROUP_EVENT_TRACEPOINT(ev)                                                                     \
	DEFINE_TRACEPOINT(cgroup_##ev);                                                                   \
	DEFINE_TRACEPOINT_ITER(cgroup_##ev, (struct cgroup * cgrp, const char *path, int val), (cgrp, path, val)) \
	extern "C" void trace_cgroup_path_fire_##ev(struct cgroup *cgrp, int val)                        \
	{                                                                                                 \
		ovrin::spin_lock_irqsave_guard lock(trace_cgroup_path_lock);                              \
		cgroup_path(cgrp, trace_cgroup_path, TRACE_CGROUP_PATH_LEN);                              \
		__traceiter_cgroup_##ev(cgrp, trace_cgroup_path, val);                                    \
	}
CGROUP_EVENT_TRACEPOINT(notify_populated)
CGROUP_EVENT_TRACEPOINT(notify_frozen)

#define CGROUP_ROOT_FIELDS(F)                                                                           \
	F(field, "int", int, root, root->hierarchy_id)                                                   \
	F(field, "u16", u16, ss_mask, u16(root->subsys_mask))                                            \
	F(string, name, root->name)
TRACE_CLASS(cgroup_root, "cgroup", (struct cgroup_root * root), CGROUP_ROOT_FIELDS,
	    "root=%d ss_mask=%#x name=%s", REC->root, REC->ss_mask, __get_str(name));
TRACE_EVENT_OF(cgroup_root, cgroup_setup_root);
TRACE_EVENT_OF(cgroup_root, cgroup_destroy_root);
TRACE_EVENT_OF(cgroup_root, cgroup_remount);

#define CGROUP_FIELDS(F)                                                                                \
	F(field, "int", int, root, cgrp->root->hierarchy_id)                                             \
	F(field, "int", int, level, cgrp->level)                                                         \
	F(field, "u64", u64, id, cgrp->kn->id)                                                           \
	F(string, path, path)
TRACE_CLASS(cgroup, "cgroup", (struct cgroup * cgrp, const char *path), CGROUP_FIELDS,
	    "root=%d id=%llu level=%d path=%s", REC->root, REC->id, REC->level, __get_str(path));
TRACE_EVENT_OF(cgroup, cgroup_mkdir);
TRACE_EVENT_OF(cgroup, cgroup_rmdir);
TRACE_EVENT_OF(cgroup, cgroup_release);
TRACE_EVENT_OF(cgroup, cgroup_rename);
TRACE_EVENT_OF(cgroup, cgroup_freeze);
TRACE_EVENT_OF(cgroup, cgroup_unfreeze);

#define CGROUP_MIGRATE_FIELDS(F)                                                                        \
	F(field, "int", int, dst_root, dst_cgrp->root->hierarchy_id)                                     \
	F(field, "int", int, dst_level, dst_cgrp->level)                                                 \
	F(field, "u64", u64, dst_id, dst_cgrp->kn->id)                                                   \
	F(field, "int", int, pid, task->pid)                                                             \
	F(string, dst_path, path)                                                                       \
	F(string, comm, task->comm)
TRACE_CLASS(cgroup_migrate, "cgroup",
	    (struct cgroup * dst_cgrp, const char *path, struct task_struct *task, bool threadgroup),
	    CGROUP_MIGRATE_FIELDS, "dst_root=%d dst_id=%llu dst_level=%d dst_path=%s pid=%d comm=%s",
	    REC->dst_root, REC->dst_id, REC->dst_level, __get_str(dst_path), REC->pid, __get_str(comm));
TRACE_EVENT_OF(cgroup_migrate, cgroup_attach_task);
TRACE_EVENT_OF(cgroup_migrate, cgroup_transfer_tasks);

#define CGROUP_EVENT_FIELDS(F)                                                                          \
	F(field, "int", int, root, cgrp->root->hierarchy_id)                                             \
	F(field, "int", int, level, cgrp->level)                                                         \
	F(field, "u64", u64, id, cgrp->kn->id)                                                           \
	F(string, path, path)                                                                           \
	F(field, "int", int, val, val)
TRACE_CLASS(cgroup_event, "cgroup", (struct cgroup * cgrp, const char *path, int val), CGROUP_EVENT_FIELDS,
	    "root=%d id=%llu level=%d path=%s val=%d", REC->root, REC->id, REC->level, __get_str(path), REC->val);
TRACE_EVENT_OF(cgroup_event, cgroup_notify_populated);
TRACE_EVENT_OF(cgroup_event, cgroup_notify_frozen);
// clang-format on

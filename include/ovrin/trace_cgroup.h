// The control groups' trace events ("cgroup" system): a hierarchy set up,
// destroyed or remounted; a cgroup made, removed, released, renamed,
// frozen or thawed; a task attached (or moved by a legacy transfer); and
// changes of a cgroup's populated and frozen states.  The events that
// carry a path take it rendered into trace_cgroup_path, under its lock,
// only while the event is on (TRACE_CGROUP_PATH).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/spinlock.h>
#include <ovrin/tracepoint.h>

struct cgroup;
struct cgroup_root;
struct task_struct;

#define TRACE_CGROUP_PATH_LEN 1024

__BEGIN_DECLS
extern spinlock_t trace_cgroup_path_lock;
extern char trace_cgroup_path[TRACE_CGROUP_PATH_LEN];
__END_DECLS

DECLARE_TRACE_EVENT(cgroup_setup_root, (struct cgroup_root * root), (root))
DECLARE_TRACE_EVENT(cgroup_destroy_root, (struct cgroup_root * root), (root))
DECLARE_TRACE_EVENT(cgroup_remount, (struct cgroup_root * root), (root))

DECLARE_TRACE_EVENT(cgroup_mkdir, (struct cgroup * cgrp, const char *path), (cgrp, path))
DECLARE_TRACE_EVENT(cgroup_rmdir, (struct cgroup * cgrp, const char *path), (cgrp, path))
DECLARE_TRACE_EVENT(cgroup_release, (struct cgroup * cgrp, const char *path), (cgrp, path))
DECLARE_TRACE_EVENT(cgroup_rename, (struct cgroup * cgrp, const char *path), (cgrp, path))
DECLARE_TRACE_EVENT(cgroup_freeze, (struct cgroup * cgrp, const char *path), (cgrp, path))
DECLARE_TRACE_EVENT(cgroup_unfreeze, (struct cgroup * cgrp, const char *path), (cgrp, path))

DECLARE_TRACE_EVENT(cgroup_attach_task,
		    (struct cgroup * dst_cgrp, const char *path, struct task_struct *task, bool threadgroup),
		    (dst_cgrp, path, task, threadgroup))
DECLARE_TRACE_EVENT(cgroup_transfer_tasks,
		    (struct cgroup * dst_cgrp, const char *path, struct task_struct *task, bool threadgroup),
		    (dst_cgrp, path, task, threadgroup))

DECLARE_TRACE_EVENT(cgroup_notify_populated, (struct cgroup * cgrp, const char *path, int val), (cgrp, path, val))
DECLARE_TRACE_EVENT(cgroup_notify_frozen, (struct cgroup * cgrp, const char *path, int val), (cgrp, path, val))

// Fires cgroup_<type> with cgrp's path and the rest of the arguments.
#define TRACE_CGROUP_PATH(type, cgrp, ...)                                                              \
	do {                                                                                              \
		if (unlikely(trace_event_listened(cgroup_##type)))                                        \
			trace_cgroup_path_fire_##type(cgrp __VA_OPT__(, ) __VA_ARGS__);                   \
	} while (0)

__BEGIN_DECLS
// The out-of-line halves of TRACE_CGROUP_PATH: the path rendered, the
// event fired.
void trace_cgroup_path_fire_mkdir(struct cgroup *cgrp);
void trace_cgroup_path_fire_rmdir(struct cgroup *cgrp);
void trace_cgroup_path_fire_release(struct cgroup *cgrp);
void trace_cgroup_path_fire_rename(struct cgroup *cgrp);
void trace_cgroup_path_fire_freeze(struct cgroup *cgrp);
void trace_cgroup_path_fire_unfreeze(struct cgroup *cgrp);
void trace_cgroup_path_fire_attach_task(struct cgroup *cgrp, struct task_struct *task, bool threadgroup);
void trace_cgroup_path_fire_transfer_tasks(struct cgroup *cgrp, struct task_struct *task, bool threadgroup);
void trace_cgroup_path_fire_notify_populated(struct cgroup *cgrp, int val);
void trace_cgroup_path_fire_notify_frozen(struct cgroup *cgrp, int val);
__END_DECLS
// clang-format on

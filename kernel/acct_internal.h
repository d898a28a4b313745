// Process accounting's own record of an accounting file, for the free-
// space check the tests drive.
#pragma once

#include <ovrin/completion.h>
#include <ovrin/compiler.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/acct.h>

struct file;
struct kstatfs;
struct pid_namespace;

struct bsd_acct_struct {
	// Ties the file to its mount: killed when accounting ends.
	struct fs_pin pin;
	atomic_long_t count;
	struct rcu_head rcu;
	// Serialises filling and writing the record.
	struct mutex lock;
	// Records are written (set by the first check, due at once).
	bool active;
	bool check_space;
	unsigned long needcheck;
	struct file *file;
	struct pid_namespace *ns;
	struct work_struct work;
	struct completion done;
	struct acct_v3 ac;
};

__BEGIN_DECLS
// The resume, suspend (percent of free blocks) and check interval
// (seconds) of kernel.acct.
extern int acct_parm[3];
// One free-space check against the file system's statistics: pauses or
// resumes the file's accounting.
void acct_update_active(struct bsd_acct_struct *acct, const struct kstatfs *sbuf);
// The record's encodings.
comp_t encode_comp_t(u32 value);
u32 encode_float(u64 value);
__END_DECLS

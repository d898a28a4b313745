// AppArmor's per-object contexts and the task's label: the label every
// credential carries, the transition state of a task (change_hat,
// change_profile, exec requests), what an open file was granted, a
// socket's labels, and the operations through which every hook reaches
// the current task's newest label.  Also the work buffers for path names
// and the secid map.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/ratelimit.h>
#include <ovrin/types.h>

#include "label.h"

struct aa_ns;
struct file;
struct task_struct;

// Per task, in the task blob.
struct aa_task_ctx {
	struct aa_label *nnp;
	struct aa_label *onexec;
	struct aa_label *previous;
	u64 token;
};
static_assert(sizeof(struct aa_task_ctx) == 24, "aa_task_ctx is 24 bytes");

// Per open file, in the file blob.  The lock has no storage on this
// uniprocessor build.
struct aa_file_ctx {
	struct aa_label *label;
	u32 allow;
};
static_assert(sizeof(struct aa_file_ctx) == 8, "aa_file_ctx is 8 bytes");

// Per socket, allocated on its own and hung off the socket.
struct aa_sk_ctx {
	struct aa_label *label;
	struct aa_label *peer;
};

__BEGIN_DECLS
extern int apparmor_enabled;
extern unsigned int aa_g_path_max;
extern bool aa_g_logsyscall;
extern bool aa_g_paranoid_load;
extern struct qfx_blob_sizes apparmor_blob_sizes;
// AppArmor's own limit on its error messages.
extern struct ratelimit_state aa_ratelimit;

// Start-up says when the framework's blobs have room for AppArmor.
void aa_contexts_ready(bool ready);
// The blob slots; null while AppArmor has no blob (not started).
struct aa_label **aa_cred_label_slot(const struct cred *cred);
struct aa_task_ctx *aa_task_ctx_of(struct task_struct *task);
struct aa_file_ctx *aa_file_ctx_of(struct file *file);

struct aa_label *aa_current_raw_label(void);
struct aa_label *__begin_current_label_crit_section(void);
struct aa_label *begin_current_label_crit_section(void);
void end_current_label_crit_section(struct aa_label *label);
struct aa_label *aa_get_current_label(void);
struct aa_label *aa_get_task_label(struct task_struct *task);
// The secid of the newest version of a task's label.
u32 aa_task_secid(struct task_struct *task);
struct aa_label *aa_get_newest_cred_label(const struct cred *cred);

int aa_replace_current_label(struct aa_label *label);
int aa_set_current_onexec(struct aa_label *label, bool stack);
int aa_set_current_hat(struct aa_label *label, u64 token);
int aa_restore_previous_label(u64 token);
void aa_clear_task_ctx_trans(struct aa_task_ctx *ctx);

// Work buffers of aa_g_path_max bytes.
int aa_alloc_buffers(void);
void aa_free_buffers(void);
char *aa_get_buffer(bool in_atomic);
void aa_put_buffer(char *buf);

void aa_secids_init(void);
int aa_alloc_secid(struct aa_label *label, gfp_t gfp);
void aa_free_secid(u32 secid);
void aa_secid_update(u32 secid, struct aa_label *label);
struct aa_label *aa_secid_to_label(u32 secid);

struct ctl_table;
int apparmor_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int apparmor_init(void);
int apparmor_enabled_setup(char *str);
__END_DECLS

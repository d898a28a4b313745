/* What a worker runs on, on the board: its environment and identity,
 * the fixed layout, the slots, the executor's operations, and the
 * helpers a reduced program's statements call (emit.c writes them).  A
 * reduced program includes this header and links the fuzzer's runtime;
 * its body is the statements, between fz_repro's set-up and check. */
#pragma once

#include <ovrin/types.h>
#include <user/fuzz_layout.h>
#include <user/syscall.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The slots, and the values the executor knows before the first call
 * (FZ_S_PID and the rest). */
extern long fz_r[FZ_ALL_SLOTS];

/* Mounts what the workers use (proc, sysfs, tmpfs on /tmp, devtmpfs,
 * devpts, mqueue, cgroup2, bpf, tracefs, debugfs, securityfs), makes the
 * shared scratch directory and the workers' control group, sets the
 * limits the detection needs, and loads the confined workers' profile.
 * As root of the initial namespaces; what is there already stays.  The
 * system's directories' rights are recorded then, for
 * fz_env_reset_system_dirs. */
void fz_env_prepare(void);

/* Audit as it was at boot (enabled, failures to the log, no rate limit,
 * a backlog of 64), but for a second's wait for the backlog, not boot's
 * minute: what the root phase's status changes leave would otherwise
 * hold every later sender of an audit message in the backlog's wait, the
 * unprivileged phases' too, and a minute's uninterruptible wait behind a
 * worker registered as the daemon that reads nothing is a hung task. */
void fz_env_reset_audit(void);
/* Ends the process registered as the audit daemon when it cannot read
 * its records: stopped, or in none of the n process groups given (when
 * n is not 0), as the workers' and their programs' are.  Every audited
 * call would wait on the backlog it leaves full.  fz_env_reset_audit
 * ends a stopped one. */
void fz_env_reset_audit_daemon(const unsigned int *groups, unsigned int n);

/* The system's directories the workers look up ("/", the file systems
 * fz_env_prepare mounted, /tmp/fz and the shared directory, /bin) given
 * back the owner, mode and access ACL they had when it prepared them,
 * whatever root's calls made of them since (a chmod of "." after a
 * setns, which moves a worker to "/").  Each worker's set-up does it, as
 * root. */
void fz_env_reset_system_dirs(void);

/* The file systems fz_env_prepare mounted that root's calls reconfigure
 * and the later workers need as prepared, given back their settings: proc
 * writable, showing every process and all of its files (a read-only proc
 * leaves a worker of the userns phase no id maps to write), /tmp and the
 * BPF file system writable.  Each worker's set-up does it, as root. */
void fz_env_reset_mounts(void);

/* The system's settings fz_env_prepare makes (the hung-task limit; user
 * namespaces, BPF and perf counters for the unprivileged) written again.
 * Each worker's set-up does it, as root. */
void fz_env_reset_settings(void);

/* Where a worker keeps the console, out of the numbers its calls use. */
#define FZ_CONSOLE_FD 1023

/* A worker's descriptors, taken in the worker before its set-up: the
 * console (descriptor 1) moved to FZ_CONSOLE_FD, and nothing else of
 * what it inherited.  A descriptor it shares with the monitor is the
 * monitor's open file: a call on it (FIONBIO, F_SETFL, lseek, a lock)
 * changes what the monitor reads through it.  FZ_CONSOLE_FD. */
int fz_worker_descriptors(void);

/* A worker's world, set up in the calling process: the system's
 * directories' rights and file systems' settings as prepared
 * (fz_env_reset_system_dirs, fz_env_reset_mounts), a fresh scratch
 * directory and control group of its own (worker's number; what is
 * mounted at or below them detached first, never walked), the layout
 * mapped, its signals and alarm, then the phase's identity; confined
 * (FZ_CONFINED of its number): it changes to FZ_PROFILE first, where the
 * kernel has it.  0, or the negative result of the step that failed
 * (*what names it). */
long fz_worker_setup(unsigned int phase, unsigned int worker, int confine, const char **what);

/* A generation's end, once its worker (pid, the leader of the group it
 * made) has been waited for: what it left in its group goes with it.
 * Children stopped or asleep keep the generation's files for the rest of
 * the phase otherwise: one that kept a socket registered as the audit
 * daemon, which reads nothing, held every audit sender of the phase in
 * the backlog's wait. */
void fz_generation_end(long pid);

/* The slots as a worker's stream finds them before its first call: none
 * filled, the values the executor knows (FZ_S_PID and the rest) the
 * calling process's. */
void fz_slots_reset(void);

/* A program's process, forked by its worker (guided.c): fresh slots and
 * the worker's alarm, which the fork did not pass on. */
long fz_program_start(void);

/* The identity of a phase, taken by the calling process (root). */
long fz_identity(unsigned int phase, const char **what);

/* ---- the statements' helpers ---- */
void fz_clear(__u32 addr, __u32 n);
void fz_copy(__u32 addr, const void *p, __u32 n);
void fz_fill(__u32 addr, const void *p, __u32 n, __u32 rep);
void fz_set(__u32 addr, long v);
void fz_set16(__u32 addr, long v);
long fz_get(__u32 addr);
/* A word a call wrote out (its descriptors), or its error. */
long fz_out(long ret, __u32 addr);
/* Closes what a slot held before a call replaces it, when it names one
 * of the worker's descriptors. */
void fz_close_old(long v);

/* ---- the operations (fuzz.h's FZ_OP_*) ---- */
long fz_op_spawn(__u32 what, __u32 slot, __u32 flags);
long fz_op_uring_setup(__u32 entries, __u32 params, __u32 slot);
long fz_op_uring_submit(__u32 slot, __u32 sqes, __u32 n, __u32 flags, __u32 wait);
long fz_op_genl_family(__u32 name);
long fz_op_thread(__u32 words, __u32 times);
long fz_op_touch(__u32 addr, __u32 len, __u32 write);
long fz_op_sweep(void);
long fz_op_zc_send(long fd, __u32 how, __u32 len);
long fz_op_trace_held(__u32 which, __u32 mask, __u32 how);
long fz_op_ns_bind(__u32 kind, long pid, __u32 target, __u32 how);
long fz_op_reconfigure(__u32 target, __u32 first, __u32 count, __u32 flags);

/* The signal handler that returns at once (FZ_S_HANDLER). */
void fz_noop_handler(int sig);

/* A reduced program's case: body run in a child that is worker `worker`
 * of `phase` (fz_worker_setup); the case fails when the kernel warned or
 * tainted itself meanwhile. */
void fz_repro(unsigned int phase, unsigned int worker, void (*body)(long *r));
/* The same for a fault of several workers, run side by side. */
void fz_repro_group(unsigned int phase, unsigned int n, const unsigned int *workers, void (*const *bodies)(long *r));

#ifdef __cplusplus
}
#endif

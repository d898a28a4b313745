/* What the families' description files share: the table macros, the
 * kind masks, and builders of records more than one family passes
 * (I/O vectors, socket addresses). */
#pragma once

#include <ovrin/unistd.h>
#include <user/string.h>

#include "fuzz.h"

/* A description named after its call, or a variant of it ("socket$unix"). */
#define SC(n) .name = #n, .nr = __NR_##n
#define SV(n, variant) .name = #n "$" variant, .nr = __NR_##n
/* An operation of the executor's. */
#define OP(op, nm) .name = nm, .nr = FZ_OP_BASE + (op)
#define ARGS(...) \
	.nargs = sizeof((const struct fz_argspec[]){__VA_ARGS__}) / sizeof(struct fz_argspec), .args = {__VA_ARGS__}
#define ROOT_ONLY .phases = 1u << FZ_PHASE_ROOT

#define FZ_TABLE(var, label, ...)                                  \
	static const struct fz_desc var##_descs[] = {__VA_ARGS__}; \
	const struct fz_family_table var = {label, var##_descs, sizeof var##_descs / sizeof var##_descs[0]}

/* Descriptors by what a call reads, writes or changes. */
#define KM_FILE (FZ_KM(FZ_K_FILE) | FZ_KM(FZ_K_MEMFD))
#define KM_DIR FZ_KM(FZ_K_DIR)
#define KM_RW                                                                                                     \
	(KM_FILE | FZ_KM(FZ_K_PIPE) | FZ_KM(FZ_K_SOCK) | FZ_KM(FZ_K_EVENTFD) | FZ_KM(FZ_K_TIMERFD) |              \
	 FZ_KM(FZ_K_SIGNALFD) | FZ_KM(FZ_K_INOTIFY) | FZ_KM(FZ_K_FANOTIFY) | FZ_KM(FZ_K_PERF) | FZ_KM(FZ_K_PTM) | \
	 FZ_KM(FZ_K_PTS) | FZ_KM(FZ_K_SYSFILE) | FZ_KM(FZ_K_BPF_MAP) | FZ_KM(FZ_K_URING))
#define KM_SOCK FZ_KM(FZ_K_SOCK)
#define KM_PIPE FZ_KM(FZ_K_PIPE)
#define KM_ANY FZ_KM_FDS

/* The families' tables. */
extern const struct fz_family_table fz_fs_table, fz_mm_table, fz_proc_table, fz_signal_table, fz_ipc_table,
	fz_event_table, fz_net_table, fz_netlink_table, fz_bpf_table, fz_uring_table, fz_keys_table, fz_perf_table,
	fz_trace_table, fz_cgroup_table, fz_ns_table, fz_apparmor_table, fz_tty_table, fz_mount_table;

/* An iovec array of n entries over buffers of the data area (some
 * entries bad); in: the buffers hold bytes for the kernel.  Its address;
 * *total is the bytes the entries claim. */
__u32 fz_iovec(struct fz_gen *g, struct fz_call *c, unsigned int n, int in, __u32 *total);

/* A socket address for a socket of the pool's family fam (FZ_SOCK_*):
 * its address in the data area, its length in *len. */
__u32 fz_sockaddr(struct fz_gen *g, struct fz_call *c, unsigned int fam, __u32 *len);

/* A text (not NUL-ended) chosen from list, now and then garbled. */
__u32 fz_text(struct fz_gen *g, struct fz_call *c, const char *const *list, unsigned int n, __u32 *len);

/* Writes text to a file opened for it: an openat of path into a new
 * system-file slot, then a write of the text through it (queued after c,
 * which the caller has started as the openat).  For the tracefs, cgroup,
 * securityfs and /proc rows. */
void fz_write_file(struct fz_gen *g, struct fz_call *c, const char *path, const void *text, __u32 len);

/* One of the choices of list ('|' between them) into buf: buf. */
const char *fz_choice(struct fz_gen *g, const char *list, char *buf, unsigned int size);

/* A string at a fresh place: fz_string of a formatted number. */
__u32 fz_decimal(char *buf, __u32 v);

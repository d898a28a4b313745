/* The system-call fuzzer's generator: calls built from descriptions by a
 * seeded generator, as records an executor runs (on the board) or a
 * writer turns into text (a trace line, a reduced program).
 *
 * A worker's stream of calls is a function of the seed, the phase, the
 * worker's number and its generation alone: the generator never sees a
 * result.  What a call makes goes into a slot the record names, and a
 * later argument names the slot; pointers are addresses in the fixed
 * layout of <user/fuzz_layout.h>.  So the host computes the same stream
 * as the board (the reducer and the tests rely on that), and a record
 * list replays without the generator.
 *
 * The code is freestanding C that builds for the board and for the host:
 * it takes only numbers from the interface headers (on the host with
 * __OVRIN_UAPI_NUMBERS_ONLY) and lays out every record it writes into
 * memory byte by byte, as the 32-bit board sees it. */
#pragma once

#include <ovrin/types.h>
#include <user/fuzz_layout.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- records ---- */

/* Bytes copied to addr before the call: len bytes from the record's byte
 * area at off, rep times one after the other. */
struct fz_blob {
	__u32 addr;
	__u16 off;
	__u16 len;
	__u16 rep;
	__u16 pad;
};

/* A slot's value stored at addr before the call (FZ_FIX_IN, 4 bytes;
 * FZ_FIX_IN16, the low 2), or read from addr into the slot after it
 * (FZ_FIX_OUT, 4 bytes: the descriptors pipe2 and socketpair write). */
struct fz_fix {
	__u32 addr;
	__u8 slot;
	__u8 how;
	__u16 pad;
};
#define FZ_FIX_IN 0
#define FZ_FIX_IN16 1
#define FZ_FIX_OUT 2

#define FZ_MAX_BLOBS 12
#define FZ_MAX_FIX 24
#define FZ_MAX_BYTES 6144

/* Operations that are not one system call (several calls around state
 * the executor keeps, or a child process): nr is FZ_OP_BASE + the op. */
#define FZ_OP_BASE 0x8000u
enum fz_op {
	FZ_OP_SPAWN,	    /* a child: arg0 what it does, arg1 a slot for it, arg2 clone flags */
	FZ_OP_URING_SETUP,  /* arg0 entries, arg1 params address; maps the rings of the slot in arg2 */
	FZ_OP_URING_SUBMIT, /* ring slot arg0, arg1 SQEs at, arg2 count, arg3 enter flags, arg4 wait */
	FZ_OP_GENL_FAMILY,  /* the id of the generic netlink family named at arg0 (a string) */
	FZ_OP_THREAD,	    /* a thread repeating a call: arg0 its number and six words, arg1 times */
	FZ_OP_TOUCH,	    /* reads (arg2 0) or writes the bytes [arg0, arg0 + arg1) from user space */
	FZ_OP_SWEEP,	    /* closes the descriptors no slot holds */
	FZ_OP_ZC_SEND,	    /* a zero-copy send on arg0 (or a pair of its own) as arg1 says, of arg2 bytes */
	FZ_OP_TRACE_HELD,   /* tracefs instance arg0 removed while the files of mask arg1 are open; arg2 how */
	FZ_OP_NS_BIND,	    /* namespace file arg0 of process arg1 bound on target arg2, moved as arg3 says */
	FZ_OP_RECONFIGURE,  /* mount arg0 picked, arg2 settings from arg1 set, reconfigured; arg3 flags */
	FZ_OPS
};

/* What a spawned child does (FZ_OP_SPAWN's arg0). */
enum fz_child {
	FZ_CHILD_EXIT,	    /* exits at once */
	FZ_CHILD_SLEEP,	    /* sleeps (a target for signals and ptrace), gone in a second */
	FZ_CHILD_TRACEME,   /* asks to be traced, stops itself, then sleeps */
	FZ_CHILD_PI_OWNER,  /* takes a PI futex on a robust list and exits holding it */
	FZ_CHILD_EXEC,	    /* execs the fuzzer itself, which exits at once */
	FZ_CHILD_READER,    /* reads the descriptor in arg1's slot for a while */
	FZ_CHILD_ZC_SENDER, /* zero-copy sends on the socket in arg1's slot, then exits at once */
	FZ_CHILD_PI_HOLDER, /* takes the PI futex of word arg1, sleeps a second and exits holding it */
	FZ_CHILD_PI_WAITER, /* raised (deadline or FIFO, by arg1), waits on the PI futex of word arg1 */
	FZ_CHILDREN
};

struct fz_call {
	__u16 desc; /* index in the description table */
	__u16 nr;   /* the system call's number, or FZ_OP_BASE + an op */
	__s8 ret;   /* the slot the result goes to, -1 for none */
	__u8 nargs;
	__u8 refs; /* bit i: arg[i] is a slot number whose value is passed */
	__u8 nblobs;
	__u8 nfix;
	__u8 flags; /* FZ_CALL_CLOSE_OLD */
	__u16 nbytes;
	/* The data area's first used8 * 8 bytes are this call's: cleared
	 * before its blobs go in, so that nothing an earlier call left there
	 * reaches it (a reduced program has other calls before it). */
	__u16 used8;
	__u32 arg[6];
	struct fz_blob blob[FZ_MAX_BLOBS];
	struct fz_fix fix[FZ_MAX_FIX];
	__u8 bytes[FZ_MAX_BYTES];
};

/* The descriptors the call's result and its FZ_FIX_OUT words replace
 * are closed first. */
#define FZ_CALL_CLOSE_OLD 1

/* ---- families, resource kinds ---- */

enum fz_family {
	FZ_F_FS,       /* files, directories, links, attributes, locks */
	FZ_F_MM,       /* memory mappings */
	FZ_F_PROC,     /* processes, ids, limits, scheduling, time */
	FZ_F_SIGNAL,   /* signals, ptrace, futexes, seccomp */
	FZ_F_IPC,      /* System V and POSIX IPC */
	FZ_F_EVENT,    /* epoll, eventfd, timerfd, signalfd, inotify, fanotify, pidfd */
	FZ_F_NET,      /* sockets of every family */
	FZ_F_NETLINK,  /* netlink messages: route, generic, audit, uevent */
	FZ_F_BPF,      /* maps and programs */
	FZ_F_URING,    /* io_uring */
	FZ_F_KEYS,     /* keys and keyrings */
	FZ_F_PERF,     /* perf events */
	FZ_F_TRACE,    /* tracefs and debugfs */
	FZ_F_CGROUP,   /* control groups */
	FZ_F_NS,       /* namespaces */
	FZ_F_APPARMOR, /* AppArmor policy */
	FZ_F_TTY,      /* pseudo-terminals */
	FZ_F_MOUNT,    /* mounts, old and new API */
	FZ_FAMILIES
};

/* What a slot holds, as the generator believes (a failed call leaves an
 * error number there, which the kernel then refuses as a descriptor). */
enum fz_kind {
	FZ_K_NONE,
	FZ_K_FILE, /* a regular file */
	FZ_K_DIR,
	FZ_K_PIPE, /* either end of a pipe, or a FIFO */
	FZ_K_SOCK, /* sub: the socket's family index (FZ_SOCK_*) */
	FZ_K_EPOLL,
	FZ_K_EVENTFD,
	FZ_K_TIMERFD,
	FZ_K_SIGNALFD,
	FZ_K_INOTIFY,
	FZ_K_FANOTIFY,
	FZ_K_PIDFD,
	FZ_K_MEMFD,
	FZ_K_PERF,
	FZ_K_BPF_MAP, /* sub: the map type */
	FZ_K_BPF_PROG,
	FZ_K_BPF_OTHER, /* links, BTF */
	FZ_K_URING,
	FZ_K_PTM, /* a pseudo-terminal's master */
	FZ_K_PTS, /* its slave */
	FZ_K_MQ,
	FZ_K_FSCTX, /* fsopen, fspick */
	FZ_K_MNT,   /* fsmount, open_tree */
	FZ_K_NSFD,
	FZ_K_LISTENER, /* a seccomp notification listener */
	FZ_K_SYSFILE,  /* a file of /proc, /sys, tracefs, debugfs, cgroupfs, securityfs, /dev */
	FZ_K_FD_KINDS, /* the kinds before are descriptors */
	FZ_K_PID = FZ_K_FD_KINDS,
	FZ_K_KEY,
	FZ_K_SHM,
	FZ_K_MSQ,
	FZ_K_SEM,
	FZ_K_TIMER,
	FZ_K_GENL, /* a generic netlink family's id */
	FZ_K_AIO,  /* an AIO context */
	FZ_K_ADDR, /* an address (a mapping, an attached segment) */
	FZ_KINDS
};
#define FZ_KM(k) (1ull << (k))
#define FZ_KM_FDS ((1ull << FZ_K_FD_KINDS) - 2)

/* Socket families of the pool. */
enum fz_sock { FZ_SOCK_UNIX, FZ_SOCK_INET, FZ_SOCK_NETLINK, FZ_SOCK_KINDS };

/* ---- descriptions ---- */

struct fz_gen;

struct fz_vals {
	unsigned int n;
	const __u32 *v;
};
/* A table of values, at file scope or in a function. */
#define FZ_VALS_DEF(name, ...)                              \
	static const __u32 name##_values[] = {__VA_ARGS__}; \
	static const struct fz_vals name = {sizeof name##_values / sizeof name##_values[0], name##_values}

/* How one argument is made. */
enum fz_argtype {
	FZ_T_NONE,
	FZ_T_CONST,   /* value */
	FZ_T_WORD,    /* a word from the interesting ones, or random */
	FZ_T_INT,     /* in [lo, hi], mostly near the ends */
	FZ_T_ENUM,    /* one of vals, now and then anything */
	FZ_T_FLAGS,   /* some of vals or-ed, now and then stray bits */
	FZ_T_FD,      /* a descriptor of a kind in mask */
	FZ_T_RES,     /* a value of a kind in mask (process id, key, IPC id, ...) */
	FZ_T_PATH,    /* a path, for reading (hi 0) or changing (hi 1) */
	FZ_T_IN,      /* a buffer of bytes in; its length goes to argument lo (or none: 7), at most hi */
	FZ_T_OUT,     /* room for the kernel to write; length as for FZ_T_IN */
	FZ_T_LEN,     /* filled in by the buffer that names it */
	FZ_T_PTR,     /* any pointer: valid, unmapped, read-only, straddling, the kernel's */
	FZ_T_PID,     /* a process: the worker, a child, its parent, nobody */
	FZ_T_SIG,     /* a signal number */
	FZ_T_ID,      /* a uid or gid */
	FZ_T_MODE,    /* file permissions */
	FZ_T_TIME,    /* a pointer to a timespec near the limits; lo 1: an itimerspec */
	FZ_T_PLAY,    /* an address in the memory playground */
	FZ_T_PLAYLEN, /* a length for the playground */
	FZ_T_HI,      /* the high word of a 64-bit value: mostly 0 */
};

struct fz_argspec {
	__u8 type;
	__u8 lo8;
	__u16 pad;
	__u32 lo, hi;
	__u64 mask;
	const struct fz_vals *vals;
};

#define A_CONST(v)                                   \
	{                                            \
		.type = FZ_T_CONST, .lo = (__u32)(v) \
	}
#define A_WORD                    \
	{                         \
		.type = FZ_T_WORD \
	}
#define A_INT(a, b)                                                  \
	{                                                            \
		.type = FZ_T_INT, .lo = (__u32)(a), .hi = (__u32)(b) \
	}
#define A_ENUM(t)                               \
	{                                       \
		.type = FZ_T_ENUM, .vals = &(t) \
	}
#define A_FLAGS(t)                               \
	{                                        \
		.type = FZ_T_FLAGS, .vals = &(t) \
	}
#define A_FD(m)                              \
	{                                    \
		.type = FZ_T_FD, .mask = (m) \
	}
#define A_FDANY                                    \
	{                                          \
		.type = FZ_T_FD, .mask = FZ_KM_FDS \
	}
#define A_RES(m)                              \
	{                                     \
		.type = FZ_T_RES, .mask = (m) \
	}
#define A_PATH                    \
	{                         \
		.type = FZ_T_PATH \
	}
#define A_WPATH                            \
	{                                  \
		.type = FZ_T_PATH, .hi = 1 \
	}
#define A_IN(len_arg, max)                                    \
	{                                                     \
		.type = FZ_T_IN, .lo = (len_arg), .hi = (max) \
	}
#define A_OUT(len_arg, max)                                    \
	{                                                      \
		.type = FZ_T_OUT, .lo = (len_arg), .hi = (max) \
	}
#define A_LEN                    \
	{                        \
		.type = FZ_T_LEN \
	}
#define A_PTR                    \
	{                        \
		.type = FZ_T_PTR \
	}
#define A_PID                    \
	{                        \
		.type = FZ_T_PID \
	}
#define A_SIG                    \
	{                        \
		.type = FZ_T_SIG \
	}
#define A_ID                    \
	{                       \
		.type = FZ_T_ID \
	}
#define A_MODE                    \
	{                         \
		.type = FZ_T_MODE \
	}
#define A_TIME                    \
	{                         \
		.type = FZ_T_TIME \
	}
#define A_ITIME                            \
	{                                  \
		.type = FZ_T_TIME, .lo = 1 \
	}
#define A_PLAY                    \
	{                         \
		.type = FZ_T_PLAY \
	}
#define A_PLAYLEN                    \
	{                            \
		.type = FZ_T_PLAYLEN \
	}
#define A_HI                    \
	{                       \
		.type = FZ_T_HI \
	}
#define NOLEN 7

/* A call: a system call (or op) with its arguments made by their specs,
 * or by build, which then does it all (the structured operations). */
struct fz_desc {
	const char *name; /* the call as the trace and the reducer name it */
	__u16 nr;
	__u8 ret;    /* the kind its result is, FZ_K_NONE for none */
	__u8 sub;    /* the sub-kind it makes (socket family, map type) */
	__u8 weight; /* how often it is picked, relative to others */
	__u8 phases; /* bit per phase it runs in; 0: all (FZ_PLANTED: see there) */
	__u8 nargs;
	struct fz_argspec args[6];
	void (*build)(struct fz_gen *g, struct fz_call *c);
};

/* A description's phases bit: it is for the planted fault's test module
 * alone (a test of the fuzzer's), left out of every stream unless the skip
 * list names "+planted" (fz_gen_skip). */
#define FZ_PLANTED 0x80

/* Each family's table (calls_*.c); fz_descs() gathers them. */
struct fz_family_table {
	const char *name;
	const struct fz_desc *descs;
	unsigned int count;
};
extern const struct fz_family_table *const fz_family_tables[FZ_FAMILIES];

/* The calls of the kernel's table no description makes, with why
 * (undescribed.c). */
struct fz_undescribed {
	__u16 nr;
	const char *why;
};
extern const struct fz_undescribed fz_undescribed[];
extern const unsigned int fz_undescribed_count;

/* Every description, in one list (made on first use): the record's desc
 * number indexes it. */
const struct fz_desc *fz_desc_at(unsigned int i);
unsigned int fz_desc_count(void);
/* The family of description i. */
unsigned int fz_desc_family(unsigned int i);
/* The number of the description named name, or -1. */
int fz_desc_find(const char *name);

/* ---- the generator ---- */

struct fz_rng {
	__u64 s[2];
};

/* Calls queued by one step, handed out one by one. */
#define FZ_QUEUE 8

#define FZ_MAX_DESCS 1024

struct fz_gen {
	struct fz_rng rng;
	unsigned int phase, worker, generation;
	unsigned int index; /* records handed out so far */
	__u8 kind[FZ_SLOTS];
	__u8 sub[FZ_SLOTS];
	__u8 children; /* process-id slots filled */
	/* the step being built */
	struct fz_call queue[FZ_QUEUE];
	unsigned int queued, next;
	const struct fz_desc *const *table;
	unsigned int ndescs;
	__u32 total_weight[FZ_PHASES];
	unsigned int prologue;	       /* steps of the pool's making still to come */
	__u32 skip[FZ_MAX_DESCS / 32]; /* descriptions never picked (fz_gen_skip) */
	__u32 skip_families;	       /* families all of whose descriptions are */
	__u8 own_mntns;		       /* the stream unshared its mount namespace */
	/* Room for the builders' work (a message, a program, a blob). */
	__u64 scratch[2048];
};

void fz_gen_init(struct fz_gen *g, __u64 seed, unsigned int phase, unsigned int worker, unsigned int generation);
/* Leaves out of the picks (and of the pool's makers) the families and
 * descriptions a comma-separated list names; a description's name
 * without its "$variant" names every variant.  "+planted" takes the
 * planted fault's descriptions in (FZ_PLANTED), which fz_gen_init leaves
 * out.  Right after fz_gen_init; -1 for a name that is neither. */
int fz_gen_skip(struct fz_gen *g, const char *list);
/* The next record of the stream (valid until the next call). */
const struct fz_call *fz_gen_next(struct fz_gen *g);
/* For the host's mutations (tools/fuzz), with the slots' kinds set as the
 * records before the place believed them: one step made now, as the
 * stream makes them past its pool (a call picked, and what it needs first
 * when no slot holds it), or the records of description d alone, into the
 * queue (g->queue, emptied first).  The records queued. */
unsigned int fz_gen_step_now(struct fz_gen *g);
unsigned int fz_gen_build_now(struct fz_gen *g, const struct fz_desc *d);

/* ---- helpers the descriptions' builders use (gen.c) ---- */

__u32 fz_rand(struct fz_gen *g);
__u32 fz_below(struct fz_gen *g, __u32 n);
int fz_chance(struct fz_gen *g, unsigned int percent);
__u32 fz_pick(struct fz_gen *g, const struct fz_vals *v);
__u32 fz_flags(struct fz_gen *g, const struct fz_vals *v);
__u32 fz_word(struct fz_gen *g);
/* Draws come one per statement wherever two meet in one expression or
 * argument list: the order C gives their evaluation is the compiler's,
 * and the board's and the host's must make the same stream. */
__u64 fz_word64(struct fz_gen *g);
__u32 fz_len(struct fz_gen *g, __u32 max);
__u32 fz_int(struct fz_gen *g, __u32 lo, __u32 hi);

/* Space in the data area for n bytes (aligned to 8): its address.  The
 * first blob of a call starts at FZ_DATA. */
__u32 fz_space(struct fz_gen *g, struct fz_call *c, __u32 n);
/* Space that ends exactly where the mapped data ends (a buffer that
 * straddles into the unmapped page after). */
__u32 fz_space_at_end(struct fz_gen *g, struct fz_call *c, __u32 n);
/* Bytes for the kernel to read at addr (which fz_space gave). */
void fz_put(struct fz_call *c, __u32 addr, const void *p, __u32 n);
void fz_put_rep(struct fz_call *c, __u32 addr, const void *p, __u32 n, __u32 rep);
/* Random bytes at addr. */
void fz_put_random(struct fz_gen *g, struct fz_call *c, __u32 addr, __u32 n);
/* Words and strings, little-endian as the board has them. */
void fz_put16(struct fz_call *c, __u32 addr, __u32 v);
void fz_put32(struct fz_call *c, __u32 addr, __u32 v);
void fz_put64(struct fz_call *c, __u32 addr, __u64 v);
/* A string (with its NUL) in the data area: its address. */
__u32 fz_string(struct fz_gen *g, struct fz_call *c, const char *s);
/* A slot's value stored at addr before the call. */
void fz_fix_in(struct fz_call *c, __u32 addr, unsigned int slot, unsigned int how);
/* The word at addr into slot after the call. */
void fz_fix_out(struct fz_call *c, __u32 addr, unsigned int slot);
/* A builder's area: reserve n bytes and fill them there before putting
 * them into the record as one blob (netlink messages, programs). */
struct fz_buf {
	__u8 b[FZ_MAX_BYTES];
	__u32 len;
};
void fz_buf_put(struct fz_buf *b, const void *p, __u32 n);
void fz_buf_put8(struct fz_buf *b, __u32 v);
void fz_buf_put16(struct fz_buf *b, __u32 v);
void fz_buf_put32(struct fz_buf *b, __u32 v);
void fz_buf_put64(struct fz_buf *b, __u64 v);
void fz_buf_align(struct fz_buf *b, __u32 to);
/* The buffer as one blob: its address. */
__u32 fz_buf_blob(struct fz_gen *g, struct fz_call *c, const struct fz_buf *b);

/* A pointer for an argument of n bytes the kernel reads (in) or writes:
 * mostly a valid one at addr, otherwise unmapped, read-only, straddling
 * or the kernel's. */
__u32 fz_ptr_or_bad(struct fz_gen *g, struct fz_call *c, __u32 addr, __u32 n);
/* A timespec (interval: an itimerspec) near the limits, mostly short:
 * its address, or a bad or null pointer. */
__u32 fz_time(struct fz_gen *g, struct fz_call *c, int interval);
/* An address in the memory playground, and a length for it. */
__u32 fz_play_addr(struct fz_gen *g);
__u32 fz_play_len(struct fz_gen *g);
/* A path string (changing: only under the scratch tree): its address. */
__u32 fz_path(struct fz_gen *g, struct fz_call *c, int changing);
const char *fz_path_text(struct fz_gen *g, int changing);

/* A slot of a kind in mask: its number, or -1 when none holds one. */
int fz_slot_of(struct fz_gen *g, __u64 mask);
/* A slot for a new resource (a free one, or one whose resource the step
 * closes first). */
int fz_slot_new(struct fz_gen *g, unsigned int kind, unsigned int sub);
/* The call's result into a new slot of that kind; or its word at addr
 * (FZ_FIX_OUT): the slot.  An old descriptor there is closed first. */
int fz_ret_new(struct fz_gen *g, struct fz_call *c, unsigned int kind, unsigned int sub);
int fz_out_new(struct fz_gen *g, struct fz_call *c, __u32 addr, unsigned int kind, unsigned int sub);
/* A descriptor argument: slot reference or a stray number. */
void fz_arg_fd(struct fz_gen *g, struct fz_call *c, unsigned int i, __u64 mask);
void fz_arg_slot(struct fz_call *c, unsigned int i, unsigned int slot);
/* A process argument: the worker, a child, its parent, none; a signal. */
void fz_arg_pid(struct fz_gen *g, struct fz_call *c, unsigned int i);
__u32 fz_sig(struct fz_gen *g);
void fz_arg(struct fz_call *c, unsigned int i, __u32 v);

/* Starts a record of description d (its number filled, nothing else). */
void fz_call_start(struct fz_gen *g, struct fz_call *c, const struct fz_desc *d);
/* Makes argument i of c by its spec. */
void fz_arg_make(struct fz_gen *g, struct fz_call *c, const struct fz_desc *d, unsigned int i);
/* Another record queued in the same step, after c: started for d. */
struct fz_call *fz_step_more(struct fz_gen *g, const struct fz_desc *d);
/* The description named name (the builders chain calls by name). */
const struct fz_desc *fz_named(struct fz_gen *g, const char *name);

/* ---- what a write may put into a control group's process list (calls_payload.c) ---- */

/* Whether the bytes a write of c's takes (len at addr, or the vector of
 * len entries at addr) might be read as process 1 or 2 by cgroup.procs:
 * they do, or they are not all known. */
int fz_write_may_name_monitor(const struct fz_call *c, __u32 addr, __u32 len, int vector);
/* A write call (write, pwrite64, writev, ...) whose bytes might name the
 * monitor gets a null buffer, which faults. */
void fz_keep_write_from_monitor(struct fz_call *c);

/* ---- records as text and as bytes (emit.c) ---- */

/* The record as one C statement (and the blob and slot lines before it),
 * the form a trace prints and a reduced program holds: its length. */
int fz_emit_c(const struct fz_call *c, char *out, unsigned int size);
/* The record on one line, as a trace prints it: with the slots' values
 * and the result when slots is given. */
int fz_emit_line(const struct fz_call *c, const long *slots, long result, char *out, unsigned int size);
/* The record in its packed form (header, used blobs, fixes and bytes):
 * its length, or 0 when it does not fit. */
unsigned int fz_pack(const struct fz_call *c, __u8 *out, unsigned int size);
/* h with the record's packed form hashed in (FNV-1a, 64 bits): the board
 * hashes what it runs, the host what it makes, and the two must agree. */
__u64 fz_hash(__u64 h, const struct fz_call *c);
#define FZ_HASH_START 0xcbf29ce484222325ull
/* Reads one packed record: the bytes it took, 0 when malformed. */
unsigned int fz_unpack(struct fz_call *c, const __u8 *in, unsigned int size);

/* Names, for summaries and traces. */
extern const char *const fz_phase_names[FZ_PHASES];
const char *fz_family_name(unsigned int family);

#ifdef __cplusplus
}
#endif

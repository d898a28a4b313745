// The per-task audit context: what one system call touched, kept until
// its exit decides whether the call's event is written.
#pragma once

#include <ovrin/dcache.h>
#include <ovrin/time64.h>
#include <uapi/ovrin/mqueue.h>
#include <uapi/ovrin/socket.h>

#include "audit_internal.h"

struct filename;

enum audit_state {
	AUDIT_DISABLED,
	AUDIT_BUILD_CONTEXT,
	AUDIT_RECORD_CONTEXT,
};

// Return states of a call.
#define AUDITSC_INVALID 0
#define AUDITSC_SUCCESS 1
#define AUDITSC_FAILURE 2

// Types of a name entry.
#define AUDIT_TYPE_UNKNOWN 0
#define AUDIT_TYPE_NORMAL 1
#define AUDIT_TYPE_PARENT 2
#define AUDIT_TYPE_CHILD_DELETE 3
#define AUDIT_TYPE_CHILD_CREATE 4

// Name lengths besides a parent's.
#define AUDIT_NAME_FULL (-1)

// Flags of __audit_inode.
#define AUDIT_INODE_PARENT 1
#define AUDIT_INODE_HIDDEN 2
#define AUDIT_INODE_NOEVAL 4

#define AUDIT_NAMES 5
#define AUDIT_AUX_PIDS 16
#define AUDIT_PROCTITLE_LEN 128

// Record types of a call's event.
#define AUDIT_REC_SYSCALL 1300
#define AUDIT_REC_PATH 1302
#define AUDIT_REC_IPC 1303
#define AUDIT_REC_SOCKETCALL 1304
#define AUDIT_REC_SOCKADDR 1306
#define AUDIT_REC_CWD 1307
#define AUDIT_REC_EXECVE 1309
#define AUDIT_REC_IPC_SET_PERM 1311
#define AUDIT_REC_MQ_OPEN 1312
#define AUDIT_REC_MQ_SENDRECV 1313
#define AUDIT_REC_MQ_NOTIFY 1314
#define AUDIT_REC_MQ_GETSETATTR 1315
#define AUDIT_REC_FD_PAIR 1317
#define AUDIT_REC_OBJ_PID 1318
#define AUDIT_REC_CAPSET 1322
#define AUDIT_REC_MMAP 1323
#define AUDIT_REC_NETFILTER_CFG 1325
#define AUDIT_REC_SECCOMP 1326
#define AUDIT_REC_PROCTITLE 1327
#define AUDIT_REC_KERN_MODULE 1330
#define AUDIT_REC_FANOTIFY 1331
#define AUDIT_REC_TIME_INJOFFSET 1332
#define AUDIT_REC_TIME_ADJNTPVAL 1333
#define AUDIT_REC_ANOM_ABEND 1701

#define AUDIT_ARCH_ARM_LE 0x40000028U

struct audit_cap_data {
	kernel_cap_t permitted;
	kernel_cap_t inheritable;
	union {
		unsigned int fE;
		kernel_cap_t effective;
	};
	kernel_cap_t ambient;
	kuid_t rootid;
};

struct audit_names {
	struct list_head list;
	struct filename *name;
	int name_len;
	bool hidden;
	unsigned long ino;
	dev_t dev;
	umode_t mode;
	kuid_t uid;
	kgid_t gid;
	dev_t rdev;
	u32 osid;
	struct audit_cap_data fcap;
	unsigned int fcap_ver;
	unsigned char type;
	bool should_free;
};

struct audit_aux_data {
	struct audit_aux_data *next;
	int type;
};

struct audit_aux_data_pids {
	struct audit_aux_data d;
	pid_t target_pid[AUDIT_AUX_PIDS];
	u32 target_auid[AUDIT_AUX_PIDS];
	kuid_t target_uid[AUDIT_AUX_PIDS];
	unsigned int target_sessionid[AUDIT_AUX_PIDS];
	u32 target_sid[AUDIT_AUX_PIDS];
	char target_comm[AUDIT_AUX_PIDS][16];
	int pid_count;
};

struct audit_aux_data_bprm_fcaps {
	struct audit_aux_data d;
	struct audit_cap_data fcap;
	unsigned int fcap_ver;
	struct audit_cap_data old_pcap;
	struct audit_cap_data new_pcap;
};

struct audit_context {
	int dummy;
	bool in_syscall;
	enum audit_state state, current_state;
	unsigned int serial;
	int major;
	struct timespec64 ctime;
	// ctime was read (a call without rules reads it only for a record).
	bool ctime_set;
	// The stamp's text as the call's first record wrote it, for the rest
	// of its records: kept with the stamp it shows (none while stamp_len
	// is 0).
	unsigned char stamp_len;
	unsigned int stamp_serial;
	unsigned int stamp_ms;
	time64_t stamp_sec;
	char stamp_text[48];
	unsigned long argv[4];
	long return_code;
	u64 prio;
	int return_valid;
	struct audit_names preallocated_names[AUDIT_NAMES];
	int name_count;
	struct list_head names_list;
	char *filterkey;
	struct path pwd;
	struct audit_aux_data *aux;
	struct audit_aux_data *aux_pids;
	struct __kernel_sockaddr_storage *sockaddr;
	size_t sockaddr_len;
	pid_t ppid;
	unsigned long personality;
	u32 arch;
	pid_t target_pid;
	u32 target_auid;
	kuid_t target_uid;
	unsigned int target_sessionid;
	u32 target_sid;
	char target_comm[16];
	struct list_head killed_trees;
	// Chunks of directory trees the call's lookups passed.
	struct audit_chunk **tree_refs;
	int tree_count;
	int tree_cap;
	int type;
	union {
		struct {
			int nargs;
			long args[6];
		} socketcall;
		struct {
			kuid_t uid;
			kgid_t gid;
			umode_t mode;
			u32 osid;
			int has_perm;
			uid_t perm_uid;
			gid_t perm_gid;
			umode_t perm_mode;
			unsigned long qbytes;
		} ipc;
		struct {
			int mqdes;
			struct mq_attr mqstat;
		} mq_getsetattr;
		struct {
			int mqdes;
			int sigev_signo;
		} mq_notify;
		struct {
			int mqdes;
			size_t msg_len;
			unsigned int msg_prio;
			struct timespec64 abs_timeout;
		} mq_sendrecv;
		struct {
			int oflag;
			umode_t mode;
			struct mq_attr attr;
		} mq_open;
		struct {
			pid_t pid;
			struct audit_cap_data cap;
		} capset;
		struct {
			int fd;
			int flags;
		} mmap;
		struct {
			int argc;
		} execve;
		struct {
			char *name;
		} module;
		struct {
			struct audit_ntp_data ntp_data;
			struct timespec64 tk_injoffset;
		} time;
	};
	int fds[2];
	struct {
		int len;
		char *value;
	} proctitle;
};

__BEGIN_DECLS
// The event of the current call (its context is to be recorded).
void audit_log_exit(void);
// A capability set as " name=" and sixteen hexadecimal digits, or "=0".
void audit_log_cap(struct audit_buffer *ab, const char *prefix, const kernel_cap_t *cap);
// The short identity of the current task.
void audit_log_task(struct audit_buffer *ab);
// The name entry for the next name of the call, or none.
struct audit_names *audit_alloc_name(struct audit_context *context, unsigned char type);
// Whether the rule's tests all hold for the task (with the call's context
// and a name entry, when given): 1, else 0.  A matching rule sets *state.
int audit_filter_rules(struct task_struct *tsk, struct audit_krule *rule, struct audit_context *ctx,
		       struct audit_names *name, enum audit_state *state, bool task_creation);
// Filters: the exit list and the inode buckets for the current call.
void audit_filter_syscall(struct task_struct *tsk, struct audit_context *ctx);
void audit_filter_inodes(struct task_struct *tsk, struct audit_context *ctx);
__END_DECLS

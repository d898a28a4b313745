// Audit's own state, and the views of queued records the unit tests and
// the benchmarks use.
#pragma once

#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/rcupdate.h>

// audit_initialized besides 0.
#define AUDIT_INITIALIZED 1
#define AUDIT_UNINITIALIZED_DISABLED (-1)

// One record: its type, the text length a daemon is told, and the text
// with room to grow (always NUL-terminated past the counted text).
struct audit_msg {
	struct list_head list;
	int type;
	u32 nlmsg_len;
	size_t len;  // text used
	size_t size; // text room, the NUL included
	char *text;
};

struct audit_buffer {
	struct audit_msg *msg;
	struct audit_context *ctx;
	gfp_t gfp_mask;
};

struct audit_watch;
struct audit_tree;
struct audit_fsnotify_mark;

// Operators of a rule's tests as rules keep them.
enum audit_op {
	Audit_equal,
	Audit_not_equal,
	Audit_bitmask,
	Audit_bittest,
	Audit_lt,
	Audit_gt,
	Audit_le,
	Audit_ge,
	Audit_bad,
};

// Field types of a rule's tests.
enum {
	AUDIT_FIELD_PID = 0,
	AUDIT_FIELD_UID = 1,
	AUDIT_FIELD_EUID = 2,
	AUDIT_FIELD_SUID = 3,
	AUDIT_FIELD_FSUID = 4,
	AUDIT_FIELD_GID = 5,
	AUDIT_FIELD_EGID = 6,
	AUDIT_FIELD_SGID = 7,
	AUDIT_FIELD_FSGID = 8,
	AUDIT_FIELD_LOGINUID = 9,
	AUDIT_FIELD_PERSONALITY = 10,
	AUDIT_FIELD_ARCH = 11,
	AUDIT_FIELD_MSGTYPE = 12,
	AUDIT_FIELD_SUBJ_PART1 = 13,
	AUDIT_FIELD_SUBJ_PART5 = 17,
	AUDIT_FIELD_PPID = 18,
	AUDIT_FIELD_OBJ_PART1 = 19,
	AUDIT_FIELD_OBJ_PART5 = 23,
	AUDIT_FIELD_LOGINUID_SET = 24,
	AUDIT_FIELD_SESSIONID = 25,
	AUDIT_FIELD_FSTYPE = 26,
	AUDIT_FIELD_DEVMAJOR = 100,
	AUDIT_FIELD_DEVMINOR = 101,
	AUDIT_FIELD_INODE = 102,
	AUDIT_FIELD_EXIT = 103,
	AUDIT_FIELD_SUCCESS = 104,
	AUDIT_FIELD_WATCH = 105,
	AUDIT_FIELD_PERM = 106,
	AUDIT_FIELD_DIR = 107,
	AUDIT_FIELD_FILETYPE = 108,
	AUDIT_FIELD_OBJ_UID = 109,
	AUDIT_FIELD_OBJ_GID = 110,
	AUDIT_FIELD_COMPARE = 111,
	AUDIT_FIELD_EXE = 112,
	AUDIT_FIELD_SADDR_FAM = 113,
	AUDIT_FIELD_ARG0 = 200,
	AUDIT_FIELD_ARG3 = 203,
	AUDIT_FIELD_FILTERKEY = 210,
};

// The test value of a login-uid test that rules written before the
// login-uid-set test use for "unset".
#define AUDIT_RULE_PFLAG_LEGACY 0x1

struct audit_field {
	u32 type;
	union {
		u32 val;
		kuid_t uid;
		kgid_t gid;
		struct {
			char *qfx_str;
			void *qfx_rule;
		};
	};
	u32 op;
};

struct audit_krule {
	u32 pflags;
	u32 flags;
	u32 listnr;
	u32 action;
	u32 mask[AUDIT_BITMASK_SIZE];
	u32 buflen;
	u32 field_count;
	char *filterkey;
	struct audit_field *fields;
	struct audit_field *arch_f;
	struct audit_field *inode_f;
	struct audit_watch *watch;
	struct audit_tree *tree;
	struct audit_fsnotify_mark *exe;
	struct list_head rlist;
	struct list_head list;
	u64 prio;
};

struct audit_entry {
	struct list_head list;
	struct rcu_head rcu;
	struct audit_krule rule;
};

// A task's thread-group id as the initial namespace sees it.
inline pid_t audit_tgid_nr(struct task_struct *t)
{
	return pid_nr(task_tgid(t));
}

inline pid_t audit_ppid_nr(struct task_struct *t)
{
	return pid_nr(task_tgid(READ_ONCE(t->real_parent)));
}

// An id as the initial user namespace shows it: that namespace maps every
// id to itself (the unmapped one included), so no map is searched.
inline u32 audit_init_uid(kuid_t uid)
{
	return uid.val;
}
inline u32 audit_init_gid(kgid_t gid)
{
	return gid.val;
}

#define AUDIT_INODE_BUCKETS 32
inline int audit_hash_ino(u32 ino)
{
	return int(ino & (AUDIT_INODE_BUCKETS - 1));
}

__BEGIN_DECLS
// The filter lists, the inode buckets, the rules of each list in the
// order they were added, and the lock every writer holds.
extern struct list_head audit_filter_list[AUDIT_NR_FILTERS];
extern struct list_head audit_inode_hash[AUDIT_INODE_BUCKETS];
extern struct list_head audit_rules_list[AUDIT_NR_FILTERS];
extern struct mutex audit_filter_mutex;
// Rules on lists other than the user, exclude and file-system lists, and
// rules that cover a signal-sending call.
extern int audit_n_rules;
extern int audit_signals;
// The first such rule came: every task with a context takes the audited
// call path again (a task leaves it at a call's exit while there is none).
void audit_rules_appeared(void);

// The operator tests on numbers, uids and gids.
int audit_comparator(u32 left, u32 op, u32 right);
int audit_uid_comparator(kuid_t left, u32 op, kuid_t right);
int audit_gid_comparator(kgid_t left, u32 op, kgid_t right);
// Whether a class holds a call, and the classes set up at start-up (with
// the filter lists, audit_filter_lists_init).
int audit_match_class(int klass, unsigned syscall);
void audit_filter_lists_init(void);
int audit_register_class(int klass, const unsigned *list);
void audit_classes_init(void);
// The class of an architecture word (always 0: native) and the kind of a
// call of that class: 2 open, 3 openat, 5 execve or execveat, 0 the rest.
int audit_classify_arch(int arch);
int audit_classify_syscall(int abi, unsigned syscall);
// The directory part's length of a path (its last '/' included, trailing
// slashes ignored), and whether path's last component is dname (0: yes).
int parent_len(const char *path);
int audit_compare_dname_path(const char *dname, const char *path, int parentlen);
void audit_free_rule(struct audit_entry *e);
// Deletes the rule equal to entry's: 0 or -ENOENT.
int audit_del_rule(struct audit_entry *entry);
void audit_free_rule_rcu(struct rcu_head *head);
struct audit_entry *audit_dupe_rule(struct audit_krule *old);
int audit_backlog_limit_set(char *str);
// The record cache, queues and control lock, without kauditd (once).
void audit_records_init(void);
// Starts a new rate window now.
void audit_rate_window_reset(void);
// The oldest record of the main queue, taken off it (none: null).
struct audit_msg *audit_queue_take(void);
const char *audit_msg_text(const struct audit_msg *m);
u32 audit_msg_nlmsg_len(const struct audit_msg *m);
int audit_msg_type(const struct audit_msg *m);
void audit_msg_free(struct audit_msg *m);
// A record being built: its text so far and its free room.
const char *audit_buffer_text(const struct audit_buffer *ab);
size_t audit_buffer_room(const struct audit_buffer *ab);
// One " key=value" of a record, written without the general formatter:
// the key's text as it stands (its space and '=' included), then the value
// as the conversion named would print it.
enum audit_text_kind : unsigned short {
	AUDIT_TEXT_INT,	 // %d, %ld, %lld
	AUDIT_TEXT_UINT, // %u, %lu, %llu
	AUDIT_TEXT_HEX,	 // %x, %lx
	AUDIT_TEXT_HEX2, // %02x
	AUDIT_TEXT_HEX8, // %08x
	AUDIT_TEXT_DEC3, // %03lu
	AUDIT_TEXT_OCT,	 // %#ho
	AUDIT_TEXT_STR,	 // %s, a string that needs no quoting
};
struct audit_text_field {
	const char *key;
	// AUDIT_KEY gives the key and its length.  16 bytes a field and no
	// padding, which an array filled in on the stack is cleared for.
	unsigned short key_len;
	enum audit_text_kind kind;
	union {
		long long sval;
		unsigned long long uval;
		const char *str;
	};
};
#define AUDIT_KEY(text) text, sizeof(text) - 1
// A record's opening "audit(seconds.milliseconds:serial): ": the call's
// stamp in a call (its text written once and copied to its other
// records), the time and a new serial outside one.
void audit_log_stamp(struct audit_buffer *ab, struct audit_context *ctx);
// Appends the fields in order; a record that cannot grow loses them all.
void audit_log_fields(struct audit_buffer *ab, const struct audit_text_field *fields, unsigned int n);
// Text without conversions appended as it stands, its length known where
// it is written (a literal's from its size).
void audit_log_text(struct audit_buffer *ab, const char *text, size_t len);
#define audit_log_literal(ab, text) audit_log_text(ab, "" text, sizeof(text) - 1)
// Room for n more bytes at the end of a record's text (grown when it
// lacks it), or null; what was written there is made the text up to end.
char *audit_buffer_grow(struct audit_buffer *ab, size_t n);
inline char *audit_buffer_claim(struct audit_buffer *ab, size_t n)
{
	const struct audit_msg *m = ab ? ab->msg : nullptr;
	if (m && m->size - m->len > n)
		return m->text + m->len;
	return audit_buffer_grow(ab, n);
}
inline void audit_buffer_commit(struct audit_buffer *ab, char *end)
{
	*end = 0;
	ab->msg->len = size_t(end - ab->msg->text);
}
// The records kept for a daemon.
u32 audit_hold_queue_len(void);
void audit_hold_queue_purge(void);
__END_DECLS

// A rule's wire form checked into a new kernel form, or the error.
struct audit_entry *audit_data_to_entry(const struct audit_rule_data *data, size_t datasz);
// The wire form of a rule and its size, for a listing (null: no memory).
struct audit_rule_data *audit_krule_to_data(const struct audit_krule *krule, size_t *size);
// Whether a field's value is a string, and that string.
bool is_string_field(u32 type);
const char *field_string(const struct audit_krule *krule, const struct audit_field *f);

// A class's bitmap of calls (AUDIT_BITMASK_SIZE words), or null.
const u32 *audit_class_bits(int klass);

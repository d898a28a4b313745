// Sysctl entries: a file under /proc/sys bound to a variable, with the
// handler that reads and writes it as text; the tables they come in and
// the registry that places registered tables into one tree of directories.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/list.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct completion;
struct ctl_table;
struct ctl_table_header;
struct ctl_table_root;
struct ctl_table_set;
struct ctl_dir;

// Reads (write 0) the entry's value as text into buffer, or parses and
// stores the text in buffer; *lenp is the buffer's length in and the
// length used out, *ppos the position in the file.  0 or a negative errno.
typedef int proc_handler_fn(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// Change notification of an entry: pollers sleep on wait and compare event.
struct ctl_table_poll {
	atomic_t event;
	struct wait_queue_head wait;
};

// One entry; a table ends with an entry without a name.
struct ctl_table {
	const char *procname;
	// The value; for a link made by the registry, the ctl_table_root it
	// leads to.
	void *data;
	int maxlen;
	// Permission bits (0666 at most); the registry's own directories and
	// links carry the type bits too.
	umode_t mode;
	// A directory level of a nested table; never in a leaf table.
	struct ctl_table *child;
	proc_handler_fn *proc_handler;
	struct ctl_table_poll *poll;
	// Handler arguments, for the minmax handlers the allowed range.
	void *extra1;
	void *extra2;
};

// An entry's place in its directory's tree.
struct ctl_node {
	struct rb_node node;
	struct ctl_table_header *header;
};

// One registered table.
struct ctl_table_header {
	union {
		struct {
			struct ctl_table *ctl_table;
			// Callers inside the table right now.
			int used;
			// References: the registration and every inode showing
			// an entry.
			int count;
			// Registrations keeping the entries in the tree; for a
			// directory also every table, subdirectory and walker
			// below it.
			int nreg;
		};
		struct rcu_head rcu;
	};
	// Non-null from the start of removal.
	struct completion *unregistering;
	// The table as its registrar passed it (nested registration), or a
	// copy the registry made and frees.
	struct ctl_table *ctl_table_arg;
	struct ctl_table_root *root;
	struct ctl_table_set *set;
	struct ctl_dir *parent;
	struct ctl_node *node;
	// The /proc/sys inodes showing entries of this table.
	struct hlist_head inodes;
};

// A directory: its own one-entry table in header, every entry under it
// (of every table) in root, by name.
struct ctl_dir {
	struct ctl_table_header header;
	struct rb_root root;
};

// One view of the tree (the common one, or one per namespace).
struct ctl_table_set {
	// Whether the current task sees this set; null: always.
	int (*is_seen)(struct ctl_table_set *set);
	struct ctl_dir dir;
};

struct ctl_table_root {
	struct ctl_table_set default_set;
	// The set of the current task; null: the default set.
	struct ctl_table_set *(*lookup)(struct ctl_table_root *root);
	// Owner of the inodes; null: root.
	void (*set_ownership)(struct ctl_table_header *head, struct ctl_table *table, kuid_t *uid, kgid_t *gid);
	// The mode to check instead of the entry's; null: the entry's.
	int (*permissions)(struct ctl_table_header *head, struct ctl_table *table);
};

// One component of a nested registration's path; an array ends with a
// null name.
struct ctl_path {
	const char *procname;
};

// Indices into sysctl_vals, for bounds.
#define SYSCTL_NEG_ONE ((void *)&sysctl_vals[0])
#define SYSCTL_ZERO ((void *)&sysctl_vals[1])
#define SYSCTL_ONE ((void *)&sysctl_vals[2])
#define SYSCTL_TWO ((void *)&sysctl_vals[3])
#define SYSCTL_FOUR ((void *)&sysctl_vals[4])
#define SYSCTL_ONE_HUNDRED ((void *)&sysctl_vals[5])
#define SYSCTL_TWO_HUNDRED ((void *)&sysctl_vals[6])
#define SYSCTL_ONE_THOUSAND ((void *)&sysctl_vals[7])
#define SYSCTL_THREE_THOUSAND ((void *)&sysctl_vals[8])
#define SYSCTL_INT_MAX ((void *)&sysctl_vals[9])

// How a write at a non-zero file position is taken: ignored (strict),
// warned about once and taken from the start (warn), or taken from the
// start (legacy); strings go on from the position in strict mode.
enum sysctl_writes_mode {
	SYSCTL_WRITES_LEGACY = -1,
	SYSCTL_WRITES_WARN = 0,
	SYSCTL_WRITES_STRICT = 1,
};

__BEGIN_DECLS
extern int sysctl_writes_strict;

// The generic handlers.  A numeric value is read whole at position 0 (a
// read elsewhere gives nothing); a write that stores no element, a number
// that does not parse or is out of range gives -EINVAL (the elements
// before it stay written).
int proc_dostring(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dobool(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// Refuses a written value outside [*extra1, *extra2] with -EINVAL.
int proc_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// One unsigned int (maxlen 4), plain or within unsigned bounds.
int proc_douintvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_douintvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// One byte (maxlen 1), within unsigned int bounds of at most 255.
int proc_dou8vec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// ints holding jiffies, shown in seconds, user ticks or milliseconds.
int proc_dointvec_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_userhz_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_ms_jiffies(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// unsigned longs; a negative number written leaves its element as it is.
int proc_doulongvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// unsigned long jiffies shown in milliseconds; the bounds are in jiffies.
int proc_doulongvec_ms_jiffies_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// A bitmap of maxlen bits (data points to its pointer) as a list of
// numbers and ranges, "1-3,9"; a write at position 0 replaces it, at
// another position adds to it.
int proc_do_large_bitmap(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// A static key (data) as 0 or 1; writing it needs CAP_SYS_ADMIN.
int proc_do_static_key(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// One unsigned int, rounded to a size a pipe can have.
int proc_dopipe_max_size(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// The rows of the base tables /proc/sys/kernel, vm and fs, each ended by
// one without a name; read-only data (handlers get them cast, and never
// write an entry).
extern const struct ctl_table kern_table[];
extern const struct ctl_table vm_table[];
extern const struct ctl_table fs_table[];
// Registers the base tables ("kernel", "vm", "fs", "debug", "dev").
int sysctl_init(void);
// Creates /proc/sys and registers the base tables.
void proc_sys_init(void);
// Tells the pollers of an entry that its value changed (null: nothing).
void proc_sys_poll_notify(struct ctl_table_poll *poll);

// Shared bound values: -1, 0, 1, 2, 4, 100, 200, 1000, 3000, INT_MAX.
extern const int sysctl_vals[10];
// The common tree.
extern struct ctl_table_root sysctl_table_root;
// Registered as a table, makes its directory permanently empty.
extern struct ctl_table sysctl_mount_point[];

// A leaf table (no child entries) in the directory the "/"-separated path
// names, created as needed; null on any failure (reported).
struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table);
struct ctl_table_header *__register_sysctl_table(struct ctl_table_set *set, const char *path, struct ctl_table *table);
// A nested table below the path components, split into leaf tables.
struct ctl_table_header *register_sysctl_paths(const struct ctl_path *path, struct ctl_table *table);
struct ctl_table_header *__register_sysctl_paths(struct ctl_table_set *set, const struct ctl_path *path,
						 struct ctl_table *table);
struct ctl_table_header *register_sysctl_table(struct ctl_table *table);
// Removes a registration once every user has left it (null: nothing).
// May sleep.
void unregister_sysctl_table(struct ctl_table_header *header);
// Start-up registration that only reports failure.
void __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name);
#define register_sysctl_init(path, table) __register_sysctl_init(path, table, #table)

void setup_sysctl_set(struct ctl_table_set *set, struct ctl_table_root *root, int (*is_seen)(struct ctl_table_set *));
void retire_sysctl_set(struct ctl_table_set *set);

// Enter and leave a table: the header, or -ENOENT once its removal began.
struct ctl_table_header *sysctl_head_grab(struct ctl_table_header *head);
void sysctl_head_finish(struct ctl_table_header *head);

__END_DECLS

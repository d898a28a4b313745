// Open files and descriptor tables: the file object's life (allocation,
// references, the release at the last one) and the per-process table that
// maps descriptors to files, with the lowest-free allocation rule, lookups
// that avoid atomics for unshared tables, duplication and closing.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct task_struct;

// The light descriptor handle: the file with these bits in its low bits.
#define FD_REF_HELD 0x1UL
#define FD_POS_LOCKED 0x2UL
// Older spelling of FD_REF_HELD.
#define FDPUT_FPUT 1

// Slots of the table embedded in every files_struct.
#define NR_OPEN_DEFAULT 32

// close_range flag: work on a private copy of a shared table.
#define CLOSE_UNSHARE 0x2U

// The largest byte count one read or write moves.
#define MAX_IO_COUNT 0x7ffff000L

struct fdtable {
	unsigned int max_fds;
	struct file **fd;
	unsigned long *close_on_exec;
	unsigned long *open_fds;
	unsigned long *full_fds_bits;
	struct rcu_head rcu;
};

// Locking: file_lock guards the table and its slots (fdt and what it
// points to, fdtab, the bitmaps, fd_array, next_fd) for changes;
// readers of a slot look under RCU (files_lookup_fd_rcu) and take a
// reference on the file they find.  resize_in_progress is set and
// cleared under file_lock, and the table is grown with it dropped;
// resize_wait wakes those who found it set.  count is atomic.
struct files_struct {
	atomic_t count;
	bool resize_in_progress;
	wait_queue_head_t resize_wait;
	struct fdtable *fdt;
	struct fdtable fdtab;
	spinlock_t file_lock;
	unsigned int next_fd;
	unsigned long close_on_exec_init[1];
	unsigned long open_fds_init[1];
	unsigned long full_fds_bits_init[1];
	struct file *fd_array[NR_OPEN_DEFAULT];
};

// A looked-up descriptor; flags say what fdput owes.
struct fd {
	struct file *file;
	unsigned int flags;
};

// System-wide counts of file objects (fs.file-nr, fs.file-max).
struct files_stat_struct {
	unsigned long nr_files;
	unsigned long nr_free_files;
	unsigned long max_files;
};

struct ctl_table;

__BEGIN_DECLS
extern struct files_stat_struct files_stat;
// fs.nr_open: the per-process ceiling on a table's size, and its bounds.
extern unsigned int sysctl_nr_open;
extern const unsigned int sysctl_nr_open_min, sysctl_nr_open_max;
extern struct files_struct init_files;
extern struct kmem_cache *files_cachep;

// ---- File objects ----
struct file *alloc_empty_file(int flags, const struct cred *cred);
struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred);
struct file *alloc_file(const struct path *path, int flags, const struct file_operations *fops);
struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
			       const struct file_operations *fops);
struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops);
// The table with a reference on its owner module, or null when that module
// is going away; fops_put gives the reference back.
const struct file_operations *fops_get(const struct file_operations *fops);
void fops_put(const struct file_operations *fops);
// Gives an open file other operations (referenced by the caller through
// fops_get), dropping the reference of the ones it had.
void replace_fops(struct file *file, const struct file_operations *fops);
void fput_many(struct file *file, unsigned int refs);
void __fput_sync(struct file *file);
void flush_delayed_fput(void);
unsigned long get_max_files(void);
// The accounted file objects now.
long get_nr_files(void);
int proc_nr_files(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
void files_init(void);
void files_maxfiles_init(void);

// ---- Descriptor tables ----
struct files_struct *dup_fd(struct files_struct *oldf, unsigned int max_fds, int *errorp);
struct files_struct *get_files_struct(struct task_struct *task);
void put_files_struct(struct files_struct *files);
void exit_files(struct task_struct *tsk);
void do_close_on_exec(struct files_struct *files);
// A private copy of the caller's table when CF_SHARE_FILES asks for one
// and the table is shared (*new_fdp stays NULL otherwise), holding the
// descriptors below max_fds.
int unshare_fd(unsigned long unshare_flags, unsigned int max_fds, struct files_struct **new_fdp);
// Gives the caller a table of its own if it shares one (exec).
int unshare_files(void);
// The calling task's table.
struct files_struct *current_files(void);
// The calling task's current fdtable.
struct fdtable *current_fdtable(void);

int alloc_fd(unsigned int start, unsigned int end, unsigned int flags);
int __get_unused_fd_flags(unsigned int flags, unsigned long nofile);
int get_unused_fd_flags(unsigned int flags);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, struct file *file);
int f_dupfd(unsigned int from, struct file *file, unsigned int flags);
int replace_fd(unsigned int fd, struct file *file, unsigned int flags);
int __receive_fd(int fd, struct file *file, user_ptr<int> ufd, unsigned int o_flags);
void set_close_on_exec(unsigned int fd, int flag);
bool get_close_on_exec(unsigned int fd);

struct file *fget(unsigned int fd);
struct file *fget_many(unsigned int fd, unsigned int refs);
struct file *fget_raw(unsigned int fd);
struct file *fget_task(struct task_struct *task, unsigned int fd);
unsigned long __fdget(unsigned int fd);
unsigned long __fdget_raw(unsigned int fd);
unsigned long __fdget_pos(unsigned int fd);
void __f_unlock_pos(struct file *f);
struct file *task_lookup_fd_rcu(struct task_struct *task, unsigned int fd);
struct file *task_lookup_next_fd_rcu(struct task_struct *task, unsigned int *fd);
int iterate_fd(struct files_struct *files, unsigned int n, int (*f)(const void *, struct file *, unsigned),
	       const void *p);

struct file *pick_file(struct files_struct *files, unsigned int fd);
int close_fd(unsigned int fd);
int __close_fd_get_file(unsigned int fd, struct file **res);
int close_fd_get_file(unsigned int fd, struct file **res);
int __close_range(unsigned int fd, unsigned int max_fd, unsigned int flags);
__END_DECLS

inline struct fd __to_fd(unsigned long v)
{
	return {reinterpret_cast<struct file *>(v & ~3UL), unsigned(v & 3)};
}

inline struct fd fdget(unsigned int fd)
{
	return __to_fd(__fdget(fd));
}

inline struct fd fdget_raw(unsigned int fd)
{
	return __to_fd(__fdget_raw(fd));
}

inline struct fd fdget_pos(unsigned int fd)
{
	return __to_fd(__fdget_pos(fd));
}

inline void fdput(struct fd fd)
{
	if (fd.flags & FD_REF_HELD)
		fput(fd.file);
}

inline void fdput_pos(struct fd f)
{
	if (f.flags & FD_POS_LOCKED)
		__f_unlock_pos(f.file);
	fdput(f);
}

inline struct fdtable *files_fdtable(struct files_struct *files)
{
	return READ_ONCE(files->fdt);
}

namespace ovrin {

// Holds what fdget took for a descriptor (a reference, unless the table
// is the caller's alone) and gives it back with fdput when the holder goes
// out of scope.  Empty (false) when the descriptor was not open.
class [[nodiscard]] fd_ref {
public:
	explicit fd_ref(struct fd f) : f_(f) {}
	~fd_ref() { fdput(f_); }
	fd_ref(const fd_ref &) = delete;
	fd_ref &operator=(const fd_ref &) = delete;
	explicit operator bool() const { return f_.file != nullptr; }
	struct file *file() const { return f_.file; }

private:
	struct fd f_;
};

} // namespace ovrin

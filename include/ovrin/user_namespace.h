// User namespaces: their references, creation by clone and unshare, the
// id maps written once through /proc/N/uid_map, gid_map and projid_map,
// and the setgroups switch.  The id translations themselves are declared
// with the credentials (<ovrin/cred.h>).
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/user_ptr.h>

typedef struct {
	u32 val;
} kprojid_t;

#define INVALID_PROJID (kprojid_t{0xffffffffU})
// What a project id without a mapping shows as.
#define OVERFLOW_PROJID 65534

// The deepest level a user namespace may have.
#define USERNS_MAX_LEVEL 33

__BEGIN_DECLS
// Frees the namespace and every ancestor its last reference kept alive.
void __put_user_ns(struct user_namespace *ns);
kprojid_t make_kprojid(struct user_namespace *ns, u32 projid);
u32 from_kprojid(struct user_namespace *ns, kprojid_t kprojid);
u32 from_kprojid_munged(struct user_namespace *ns, kprojid_t kprojid);
// Whether child is ancestor or lies below it.
bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child);
// With the user clone flag, prepared credentials in a new user namespace
// (*new_cred), else nothing: 0 or -errno.
int unshare_userns(unsigned long unshare_flags, struct cred **new_cred);
// Writing a map: the namespace a map file shows is its seq_file's private
// data.
ssize_t proc_uid_map_write(struct file *file, user_ptr<const char> buf, size_t size, loff_t *ppos);
ssize_t proc_gid_map_write(struct file *file, user_ptr<const char> buf, size_t size, loff_t *ppos);
ssize_t proc_projid_map_write(struct file *file, user_ptr<const char> buf, size_t size, loff_t *ppos);
ssize_t proc_setgroups_write(struct file *file, user_ptr<const char> buf, size_t size, loff_t *ppos);
int proc_setgroups_show(struct seq_file *seq, void *v);
extern const struct seq_operations proc_uid_seq_operations;
extern const struct seq_operations proc_gid_seq_operations;
extern const struct seq_operations proc_projid_seq_operations;
__END_DECLS

inline struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns)
		atomic_inc(&ns->count);
	return ns;
}

inline void put_user_ns(struct user_namespace *ns)
{
	if (ns && atomic_dec_and_test(&ns->count))
		__put_user_ns(ns);
}

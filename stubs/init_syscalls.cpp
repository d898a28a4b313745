// Stand-in for the start-up path operations that change or read
// attributes, until attribute changes and file status are built: the
// changes succeed doing nothing and no path exists (init_stat).  Weak, so
// the real ones replace these without an edit.
#include <ovrin/errno.h>
#include <ovrin/init_syscalls.h>

extern "C" {
__weak int init_chown(const char *, uid_t, gid_t, int) { return 0; }
__weak int init_chmod(const char *, umode_t) { return 0; }
__weak int init_utimes(const char *, struct timespec64 *) { return 0; }
__weak int init_stat(const char *, struct kstat *, int) { return -ENOENT; }
__weak int vfs_fchown(struct file *, uid_t, gid_t) { return 0; }
__weak int vfs_fchmod(struct file *, umode_t) { return 0; }
__weak int vfs_truncate(const struct path *, loff_t) { return 0; }
__weak int vfs_utimes(const struct path *, struct timespec64 *) { return 0; }
}

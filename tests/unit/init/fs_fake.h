// A recording fake of the file calls the initramfs unpacker makes: a small
// in-memory namespace (paths, types, modes, times, file data shared by hard
// links, symbolic-link targets) and a log of the operations, one per line.
#pragma once

#include <ovrin/init_syscalls.h>
#include <ovrin/types.h>

// The unit image's calls of the built path operations come to the fake
// (--wrap); the real operations stay reachable under __real_.
__BEGIN_DECLS
int __wrap_init_mkdir(const char *pathname, umode_t mode);
int __wrap_init_mknod(const char *filename, umode_t mode, unsigned int dev);
int __wrap_init_link(const char *oldname, const char *newname);
int __wrap_init_symlink(const char *oldname, const char *newname);
int __wrap_init_unlink(const char *pathname);
int __wrap_init_rmdir(const char *pathname);
int __wrap_init_chown(const char *filename, uid_t user, gid_t group, int flags);
int __wrap_init_chmod(const char *filename, umode_t mode);
int __wrap_init_utimes(const char *filename, struct timespec64 *ts);
int __wrap_init_stat(const char *filename, struct kstat *stat, int flags);
int __real_init_mkdir(const char *pathname, umode_t mode);
int __real_init_mknod(const char *filename, umode_t mode, unsigned int dev);
int __real_init_symlink(const char *oldname, const char *newname);
int __real_init_unlink(const char *pathname);
int __real_init_chown(const char *filename, uid_t user, gid_t group, int flags);
int __real_init_chmod(const char *filename, umode_t mode);
int __real_init_utimes(const char *filename, struct timespec64 *ts);
int __real_init_stat(const char *filename, struct kstat *stat, int flags);
__END_DECLS

namespace fsfake {

struct node {
	char path[64];
	umode_t mode;
	s64 mtime;
	u32 rdev;
	int data; // index of the shared contents, regular files only
	char target[64];
	bool used;
};

// Empties the namespace and the log.
void reset();
// The node at path, or null.
const node *find(const char *path);
// A regular file's contents (NUL-terminated) and size.
const char *contents(const node *n, size_t *size = nullptr);
// Every logged operation so far, one per line.
const char *log();
// Number of nodes that exist.
unsigned count();

} // namespace fsfake

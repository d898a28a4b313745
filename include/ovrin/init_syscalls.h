// What start-up code calls in the file namespace and in open files: the
// path operations on kernel names and the file calls of the initramfs
// unpacker.  Each returns 0 or a negative errno unless said otherwise.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>

// File types beyond fs.h's, and the new-style device number.
// As the interface's stat.h spells them (a redefinition must match it).
// clang-format off
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)
// clang-format on

#define O_CREAT 00000100
#define O_TRUNC 00001000
#define O_LARGEFILE 00400000
#define AT_SYMLINK_NOFOLLOW 0x100

struct file;

__BEGIN_DECLS
int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags, void *data_page);
int init_umount(const char *name, int flags);
int init_chdir(const char *filename);
int init_chroot(const char *filename);
int init_mkdir(const char *pathname, umode_t mode);
int init_mknod(const char *filename, umode_t mode, unsigned int dev);
int init_chown(const char *filename, uid_t user, gid_t group, int flags);
int init_chmod(const char *filename, umode_t mode);
int init_link(const char *oldname, const char *newname);
int init_symlink(const char *oldname, const char *newname);
int init_unlink(const char *pathname);
int init_rmdir(const char *pathname);
int init_utimes(const char *filename, struct timespec64 *ts);
int init_stat(const char *filename, struct kstat *stat, int flags);

int vfs_fchown(struct file *file, uid_t user, gid_t group);
int vfs_fchmod(struct file *file, umode_t mode);
int vfs_truncate(const struct path *path, loff_t length);
int vfs_utimes(const struct path *path, struct timespec64 *times);
__END_DECLS

inline u32 new_encode_dev(unsigned int major, unsigned int minor)
{
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

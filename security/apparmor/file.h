// AppArmor's file mediation: objects named by path, the names matched in
// a profile's file automaton, the permissions its accept states grant,
// open files revalidated against a changed label and inherited files
// revoked at exec.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#include "perms.h"

struct aa_label;
struct aa_profile;
struct cred;
struct dentry;
struct file;
struct files_struct;
struct path;

// Path-name flags (PATH_MEDIATE_DELETED is policy.h's).
#define PATH_IS_DIR 0x1
#define PATH_CONNECT_PATH 0x4
#define PATH_CHROOT_REL 0x8
#define PATH_CHROOT_NSCONNECT 0x10
#define PATH_DELEGATE_DELETED 0x8000

// Bits a file record writes as a mask.
#define AA_AUDIT_FILE_MASK 0x5b33fu

// The owner and mode of the object a request is about.
struct path_cond {
	kuid_t uid;
	umode_t mode;
};

__BEGIN_DECLS
extern const struct aa_perms nullperms;

int aa_path_name(const struct path *path, int flags, char *buffer, const char **name, const char **info,
		 const char *disconnected);
struct aa_perms aa_compute_fperms(const struct aa_dfa *dfa, aa_state_t state, const struct path_cond *cond);
aa_state_t aa_str_perms(const struct aa_dfa *dfa, aa_state_t start, const char *name, const struct path_cond *cond,
			struct aa_perms *perms);
int aa_audit_file(struct aa_profile *profile, const struct aa_perms *perms, const char *op, u32 request,
		  const char *name, const char *target, struct aa_label *tlabel, kuid_t ouid, const char *info,
		  int error);
int __aa_path_perm(const char *op, struct aa_profile *profile, const char *name, u32 request,
		   const struct path_cond *cond, int flags, struct aa_perms *perms);
int aa_path_perm(const char *op, struct aa_label *label, const struct path *path, int flags, u32 request,
		 const struct path_cond *cond);
int aa_path_link(struct aa_label *label, struct dentry *old_dentry, const struct path *new_dir,
		 struct dentry *new_dentry);
int aa_file_perm(const char *op, struct aa_label *label, struct file *file, u32 request, bool in_atomic);
void aa_inherit_files(const struct cred *cred, struct files_struct *files);
// Whether a file is the one revoked descriptors are replaced by.
bool aa_is_null_file(const struct file *file);
__END_DECLS

struct vm_area_struct;

__BEGIN_DECLS
int apparmor_file_open(struct file *file);
int apparmor_file_permission(struct file *file, int mask);
int apparmor_file_lock(struct file *file, unsigned int cmd);
int apparmor_mmap_file(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags);
int apparmor_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot);
int apparmor_path_mknod(const struct path *dir, struct dentry *dentry, unsigned short mode, unsigned int dev);
int apparmor_path_truncate(const struct path *path);
int apparmor_path_chmod(const struct path *path, unsigned short mode);
int apparmor_path_chown(const struct path *path, kuid_t uid, kgid_t gid);
int apparmor_inode_getattr(const struct path *path);
int apparmor_path_unlink(const struct path *dir, struct dentry *dentry);
int apparmor_path_rmdir(const struct path *dir, struct dentry *dentry);
int apparmor_path_mkdir(const struct path *dir, struct dentry *dentry, unsigned short mode);
int apparmor_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name);
int apparmor_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry);
int apparmor_file_receive(struct file *file);
int apparmor_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry);
__END_DECLS

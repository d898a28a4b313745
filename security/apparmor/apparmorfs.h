// AppArmor's securityfs files: the features tree's entries and the set-up
// and teardown of the "apparmor" directory.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

enum aa_sfs_type {
	AA_SFS_TYPE_BOOLEAN = 0,
	AA_SFS_TYPE_STRING = 1,
	AA_SFS_TYPE_U64 = 2,
	AA_SFS_TYPE_FOPS = 3,
	AA_SFS_TYPE_DIR = 4,
};

// One node of the features tree; a directory's table ends with an entry
// without a name.
struct aa_sfs_entry {
	const char *name;
	enum aa_sfs_type v_type;
	umode_t mode;
	union {
		bool boolean;
		const char *string;
		unsigned long u64;
		const struct aa_sfs_entry *files;
	} v;
};

// The entries of a namespace's, a profile's and a raw-data record's
// directories in the private file system (the last five of a
// namespace's are never made).
enum aafs_ns_type {
	AAFS_NS_DIR,
	AAFS_NS_PROFS,
	AAFS_NS_NS,
	AAFS_NS_RAW_DATA,
	AAFS_NS_LOAD,
	AAFS_NS_REPLACE,
	AAFS_NS_REMOVE,
	AAFS_NS_REVISION,
	AAFS_NS_COUNT,
	AAFS_NS_MAX_COUNT,
	AAFS_NS_SIZE,
	AAFS_NS_MAX_SIZE,
	AAFS_NS_OWNER,
	AAFS_NS_SIZEOF,
};

enum aafs_prof_type {
	AAFS_PROF_DIR,
	AAFS_PROF_PROFS,
	AAFS_PROF_NAME,
	AAFS_PROF_MODE,
	AAFS_PROF_ATTACH,
	AAFS_PROF_HASH,
	AAFS_PROF_RAW_DATA,
	AAFS_PROF_RAW_HASH,
	AAFS_PROF_RAW_ABI,
	AAFS_PROF_SIZEOF,
};

enum aafs_loaddata_type {
	AAFS_LOADDATA_ABI,
	AAFS_LOADDATA_REVISION,
	AAFS_LOADDATA_HASH,
	AAFS_LOADDATA_DATA,
	AAFS_LOADDATA_COMPRESSED_SIZE,
	AAFS_LOADDATA_DIR,
	AAFS_LOADDATA_NDENTS,
};

struct aa_loaddata;
struct aa_ns;
struct aa_profile;
struct dentry;
struct file_operations;
struct inode_operations;
struct path;

__BEGIN_DECLS
int aa_create_aafs(void);
void aa_destroy_aafs(void);

// The policy files, aimed at the namespace in the inode's private data
// (the caller's current namespace when there is none).
extern const struct file_operations aa_fs_load_ops;
extern const struct file_operations aa_fs_replace_ops;
extern const struct file_operations aa_fs_remove_ops;
extern const struct file_operations aa_fs_revision_ops;
// The securityfs link to the caller's namespace directory.
extern const struct inode_operations aa_policy_link_iops;
// The null device revoked descriptors are replaced with.
extern struct path aa_null;

int aa_mount_aafs(void);
int __aafs_ns_mkdir(struct aa_ns *ns, struct dentry *parent, const char *name, struct dentry *dent);
void __aafs_ns_rmdir(struct aa_ns *ns);
int __aafs_profile_mkdir(struct aa_profile *profile, struct dentry *parent);
void __aafs_profile_rmdir(struct aa_profile *profile);
void __aafs_profile_migrate_dents(struct aa_profile *old, struct aa_profile *nw);
int __aa_fs_create_rawdata(struct aa_ns *ns, struct aa_loaddata *rawdata);
void __aa_fs_remove_rawdata(struct aa_loaddata *rawdata);
__END_DECLS

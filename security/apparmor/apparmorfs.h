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

__BEGIN_DECLS
int aa_create_aafs(void);
void aa_destroy_aafs(void);
__END_DECLS

// Mount requests: what a file-system type's context set-up fills and its
// get_tree turns into a superblock and root.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct dentry;
struct file_system_type;
struct fs_context;
struct super_block;
struct user_namespace;

// The request comes from inside the kernel, not from a mount call.
#define SB_KERNMOUNT 0x00400000U

struct fs_context_operations {
	void (*free)(struct fs_context *fc);
	int (*get_tree)(struct fs_context *fc);
};

struct fs_context {
	const struct fs_context_operations *ops;
	struct file_system_type *fs_type;
	// The type's own request data; s_fs_info goes to a new superblock.
	void *fs_private;
	void *s_fs_info;
	struct dentry *root;
	struct user_namespace *user_ns;
	unsigned int sb_flags;
	// A superblock this request creates belongs to the initial user
	// namespace.
	bool global : 1;
};

__BEGIN_DECLS
// The superblock test accepts, or a new one made with set (it takes
// s_fs_info); locked and referenced, or an error pointer.
struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *));
int set_anon_super_fc(struct super_block *sb, struct fs_context *fc);
__END_DECLS

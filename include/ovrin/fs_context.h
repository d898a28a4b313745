// Mount requests: a context collects the type, flags, source and the file
// system's own parameters, then its get_tree turns them into a superblock
// and root; errors are told through a small message log.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/types.h>

struct cred;
struct dentry;
struct file;
struct file_operations;
struct file_system_type;
struct fs_context;
struct super_block;
struct user_namespace;
struct filename;
struct path;
struct module;

// A parameter's key is not the file system's.
#define ENOPARAM 519

enum fs_context_purpose : u8 {
	FS_CONTEXT_FOR_MOUNT,
	FS_CONTEXT_FOR_SUBMOUNT,
	FS_CONTEXT_FOR_RECONFIGURE,
};

enum fs_context_phase : u8 {
	FS_CONTEXT_CREATE_PARAMS,
	FS_CONTEXT_CREATING,
	FS_CONTEXT_AWAITING_MOUNT,
	FS_CONTEXT_AWAITING_RECONF,
	FS_CONTEXT_RECONF_PARAMS,
	FS_CONTEXT_RECONFIGURING,
	FS_CONTEXT_FAILED,
};

enum fs_value_type : u8 {
	fs_value_is_undefined,
	fs_value_is_flag,
	fs_value_is_string,
	fs_value_is_blob,
	fs_value_is_filename,
	fs_value_is_file,
};

// One parameter handed to a file system; taking the value means clearing
// the pointer here, the caller frees what is left.
struct fs_parameter {
	const char *key;
	enum fs_value_type type;
	union {
		char *string;
		void *blob;
		struct filename *name;
		struct file *file;
	};
	size_t size;
	int dirfd;
};

// The last eight messages of a context opened from user space.
struct fc_log {
	int usage;
	u8 head;
	u8 tail;
	u8 need_free;
	struct module *owner;
	char *buffer[8];
};

struct p_log {
	const char *prefix;
	struct fc_log *log;
};

struct fs_context_operations {
	void (*free)(struct fs_context *fc);
	int (*dup)(struct fs_context *fc, struct fs_context *src_fc);
	int (*parse_param)(struct fs_context *fc, struct fs_parameter *param);
	int (*parse_monolithic)(struct fs_context *fc, void *data);
	int (*get_tree)(struct fs_context *fc);
	int (*reconfigure)(struct fs_context *fc);
};

struct fs_context {
	const struct fs_context_operations *ops;
	struct mutex uapi_mutex;
	struct file_system_type *fs_type;
	// The type's own request data; s_fs_info goes to a new superblock.
	void *fs_private;
	void *sget_key;
	struct dentry *root;
	struct user_namespace *user_ns;
	void *net_ns;
	const struct cred *cred;
	struct p_log log;
	const char *source;
	// fspick's: the absolute name of the mount point it picked (none
	// outside the picker's namespace), where the security modules decide
	// a reconfiguration as the remount it stands for.
	char *mountpoint;
	void *security;
	void *s_fs_info;
	unsigned int sb_flags;
	unsigned int sb_flags_mask;
	unsigned int s_iflags;
	unsigned int qfx_flags;
	enum fs_context_purpose purpose;
	enum fs_context_phase phase;
	bool need_free : 1;
	// A superblock this request creates belongs to the initial user
	// namespace.
	bool global : 1;
	bool oldapi : 1;
};

// Keying of the generic get_tree helpers.
enum vfs_get_super_keying {
	vfs_get_single_super,
	vfs_get_single_reconf_super,
	vfs_get_keyed_super,
	vfs_get_independent_super,
};

// Parameter tables.
struct fs_parse_result;
struct fs_parameter_spec;
typedef int fs_param_type(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
			  struct fs_parse_result *result);

#define FSP_NEG_WITH_NO 0x2
#define FSP_DEPRECATED 0x8

struct fs_parameter_spec {
	const char *name;
	fs_param_type *type;
	u8 opt;
	unsigned short flags;
	// An enumeration's constant_table, or the base of an unsigned number
	// (0: automatic).
	union {
		const void *data;
		unsigned long base;
	};
};

struct fs_parse_result {
	bool negated;
	union {
		bool boolean;
		int int_32;
		unsigned int uint_32;
		u64 uint_64;
	};
};

struct constant_table {
	const char *name;
	int value;
};

__BEGIN_DECLS
struct fs_context *fs_context_for_mount(struct file_system_type *fs_type, unsigned int sb_flags);
struct fs_context *fs_context_for_reconfigure(struct dentry *dentry, unsigned int sb_flags, unsigned int sb_flags_mask);
struct fs_context *fs_context_for_submount(struct file_system_type *fs_type, struct dentry *reference);
struct fs_context *vfs_dup_fs_context(struct fs_context *fc);
void put_fs_context(struct fs_context *fc);
void vfs_clean_context(struct fs_context *fc);
int finish_clean_context(struct fs_context *fc);
void fc_drop_locked(struct fs_context *fc);
int vfs_parse_fs_param(struct fs_context *fc, struct fs_parameter *param);
int vfs_parse_fs_string(struct fs_context *fc, const char *key, const char *value, size_t v_size);
int generic_parse_monolithic(struct fs_context *fc, void *data);
int parse_monolithic_mount_data(struct fs_context *fc, void *data);
__printf(4, 5) void logfc(struct fc_log *log, const char *prefix, char level, const char *fmt, ...);
struct fc_log *fc_log_alloc(struct file_system_type *type);
void fc_log_put(struct fc_log *log);

unsigned char fs_ftype_to_dtype(unsigned int filetype);
unsigned char fs_umode_to_ftype(umode_t mode);
unsigned char fs_umode_to_dtype(umode_t mode);

// Superblocks from contexts.
// The superblock test accepts, or a new one made with set (it takes
// s_fs_info); locked and referenced, or an error pointer.
struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *));
int set_anon_super_fc(struct super_block *sb, struct fs_context *fc);
// The context's key (sget_key) is the block device.
int set_bdev_super_fc(struct super_block *s, struct fs_context *fc);
int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
		  int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_single_reconf(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc), void *key);
// The superblock of the block device named by the context's source,
// opened exclusively (read-only with SBF_READONLY): one per device,
// filled once; -EINVAL without a source, -EBUSY for a frozen device or a
// mount that would change the read-only state.
int get_tree_bdev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int vfs_get_tree(struct fs_context *fc);
int reconfigure_super(struct fs_context *fc);
bool mount_capable(struct fs_context *fc);

// The adapter's operations for types with only a legacy mount function.
extern const struct fs_context_operations legacy_fs_context_ops;
// Operations of a context descriptor from fsopen or fspick.
extern const struct file_operations fscontext_fops;

// Parameter parsing.
int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
	       struct fs_parse_result *result);
int lookup_constant(const struct constant_table *tbl, const char *name, int not_found);
int fs_lookup_param(struct fs_context *fc, struct fs_parameter *param, bool want_bdev, struct path *path);
fs_param_type fs_param_is_bool, fs_param_is_u32, fs_param_is_s32, fs_param_is_u64, fs_param_is_enum, fs_param_is_string,
	fs_param_is_blob, fs_param_is_fd, fs_param_is_blockdev, fs_param_is_path;
extern const struct constant_table bool_names[];
__END_DECLS

inline int fs_parse(struct fs_context *fc, const struct fs_parameter_spec *desc, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	return __fs_parse(&fc->log, desc, param, result);
}

#define errorf(fc, fmt, ...) logfc((fc)->log.log, nullptr, 'e', fmt, ##__VA_ARGS__)
#define warnf(fc, fmt, ...) logfc((fc)->log.log, nullptr, 'w', fmt, ##__VA_ARGS__)
#define infof(fc, fmt, ...) logfc((fc)->log.log, nullptr, 'i', fmt, ##__VA_ARGS__)
#define invalf(fc, fmt, ...) (errorf(fc, fmt, ##__VA_ARGS__), -EINVAL)
#define errorfc(fc, fmt, ...) logfc((fc)->log.log, (fc)->log.prefix, 'e', fmt, ##__VA_ARGS__)
#define invalfc(fc, fmt, ...) (errorfc(fc, fmt, ##__VA_ARGS__), -EINVAL)
#define error_plog(p, fmt, ...) logfc((p)->log, (p)->prefix, 'e', fmt, ##__VA_ARGS__)
#define warn_plog(p, fmt, ...) logfc((p)->log, (p)->prefix, 'w', fmt, ##__VA_ARGS__)
#define inval_plog(p, fmt, ...) (error_plog(p, fmt, ##__VA_ARGS__), -EINVAL)

#define fsparam_flag(NAME, OPT)        \
	{                              \
		NAME, nullptr, OPT, 0, \
		{                      \
			nullptr        \
		}                      \
	}
#define fsparam_flag_no(NAME, OPT)                   \
	{                                            \
		NAME, nullptr, OPT, FSP_NEG_WITH_NO, \
		{                                    \
			nullptr                      \
		}                                    \
	}
#define fsparam_bool(NAME, OPT)                 \
	{                                       \
		NAME, fs_param_is_bool, OPT, 0, \
		{                               \
			nullptr                 \
		}                               \
	}
#define fsparam_u32(NAME, OPT)                 \
	{                                      \
		NAME, fs_param_is_u32, OPT, 0, \
		{                              \
			nullptr                \
		}                              \
	}
#define fsparam_u32oct(NAME, OPT)              \
	{                                      \
		NAME, fs_param_is_u32, OPT, 0, \
		{                              \
			.base = 8              \
		}                              \
	}
#define fsparam_s32(NAME, OPT)                 \
	{                                      \
		NAME, fs_param_is_s32, OPT, 0, \
		{                              \
			nullptr                \
		}                              \
	}
#define fsparam_u64(NAME, OPT)                 \
	{                                      \
		NAME, fs_param_is_u64, OPT, 0, \
		{                              \
			nullptr                \
		}                              \
	}
#define fsparam_enum(NAME, OPT, TABLE)          \
	{                                       \
		NAME, fs_param_is_enum, OPT, 0, \
		{                               \
			TABLE                   \
		}                               \
	}
#define fsparam_string(NAME, OPT)                 \
	{                                         \
		NAME, fs_param_is_string, OPT, 0, \
		{                                 \
			nullptr                   \
		}                                 \
	}
#define fsparam_fd(NAME, OPT)                 \
	{                                     \
		NAME, fs_param_is_fd, OPT, 0, \
		{                             \
			nullptr               \
		}                             \
	}

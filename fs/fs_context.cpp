// Mount contexts: their life cycle (allocation, duplication, cleaning for
// reuse, release), the generic parameter entry points that apply the
// common superblock options and hand the rest to the file system, the
// adapter for types with only a legacy mount function, and the message
// log.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>
#include <ovrin/lock_held.h>

namespace {

struct common_option {
	const char *name;
	unsigned int sb_flag;
};

constexpr common_option common_set_sb_flag[] = {
	{"dirsync", SBF_DIRSYNC}, {"lazytime", SBF_LAZYTIME}, {"mand", SBF_MANDLOCK},
	{"ro", SBF_READONLY},	  {"sync", SBF_SYNCHRONOUS},
};

constexpr common_option common_clear_sb_flag[] = {
	{"async", SBF_SYNCHRONOUS},
	{"nolazytime", SBF_LAZYTIME},
	{"nomand", SBF_MANDLOCK},
	{"rw", SBF_READONLY},
};

enum legacy_fs_param : u8 {
	LEGACY_FS_UNSET_PARAMS,
	LEGACY_FS_MONOLITHIC_PARAMS,
	LEGACY_FS_INDIVIDUAL_PARAMS,
};

struct legacy_fs_context {
	char *legacy_data;
	size_t data_size;
	enum legacy_fs_param param_type;
};

constexpr size_t legacy_buffer_size = 4096;

int vfs_parse_sb_flag(struct fs_context *fc, const char *key)
{
	for (const auto &p : common_set_sb_flag) {
		if (strcmp(key, p.name) == 0) {
			fc->sb_flags |= p.sb_flag;
			fc->sb_flags_mask |= p.sb_flag;
			return 0;
		}
	}
	for (const auto &p : common_clear_sb_flag) {
		if (strcmp(key, p.name) == 0) {
			fc->sb_flags &= ~p.sb_flag;
			fc->sb_flags_mask |= p.sb_flag;
			return 0;
		}
	}
	return -ENOPARAM;
}

void legacy_fs_context_free(struct fs_context *fc)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	if (ctx) {
		if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS)
			kfree(ctx->legacy_data);
		kfree(ctx);
	}
}

int legacy_fs_context_dup(struct fs_context *fc, struct fs_context *src_fc)
{
	auto *src_ctx = static_cast<struct legacy_fs_context *>(src_fc->fs_private);
	auto *ctx = static_cast<struct legacy_fs_context *>(kmemdup(src_ctx, sizeof(*src_ctx), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS) {
		ctx->legacy_data = static_cast<char *>(kmemdup(src_ctx->legacy_data, legacy_buffer_size, GFP_KERNEL));
		if (!ctx->legacy_data) {
			kfree(ctx);
			return -ENOMEM;
		}
	}
	fc->fs_private = ctx;
	return 0;
}

int legacy_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	size_t size = ctx->data_size;
	if (strcmp(param->key, "source") == 0) {
		if (param->type != fs_value_is_string)
			return invalf(fc, "VFS: Legacy: Non-string source");
		if (fc->source)
			return invalf(fc, "VFS: Legacy: Multiple sources");
		fc->source = param->string;
		param->string = nullptr;
		return 0;
	}
	if (ctx->param_type == LEGACY_FS_MONOLITHIC_PARAMS)
		return invalf(fc, "VFS: Legacy: Can't mix monolithic and individual options");
	size_t len = 0;
	switch (param->type) {
	case fs_value_is_string:
		len = 1 + param->size;
		[[fallthrough]];
	case fs_value_is_flag:
		len += strlen(param->key);
		break;
	default:
		return invalf(fc, "VFS: Legacy: Parameter type for '%s' not supported", param->key);
	}
	if (size + len + 2 > legacy_buffer_size)
		return invalf(fc, "VFS: Legacy: Cumulative options too large");
	if (strchr(param->key, ',') || (param->type == fs_value_is_string && memchr(param->string, ',', param->size)))
		return invalf(fc, "VFS: Legacy: Option '%s' contained comma", param->key);
	if (!ctx->legacy_data) {
		ctx->legacy_data = static_cast<char *>(kmalloc(legacy_buffer_size, GFP_KERNEL));
		if (!ctx->legacy_data)
			return -ENOMEM;
	}
	if (size)
		ctx->legacy_data[size++] = ',';
	len = strlen(param->key);
	memcpy(ctx->legacy_data + size, param->key, len);
	size += len;
	if (param->type == fs_value_is_string) {
		ctx->legacy_data[size++] = '=';
		memcpy(ctx->legacy_data + size, param->string, param->size);
		size += param->size;
	}
	ctx->legacy_data[size] = '\0';
	ctx->data_size = size;
	ctx->param_type = LEGACY_FS_INDIVIDUAL_PARAMS;
	return 0;
}

int legacy_parse_monolithic(struct fs_context *fc, void *data)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	if (ctx->param_type != LEGACY_FS_UNSET_PARAMS) {
		pr_warn("fs_context: VFS: Can't mix monolithic and individual options\n");
		return -EINVAL;
	}
	ctx->legacy_data = static_cast<char *>(data);
	ctx->param_type = LEGACY_FS_MONOLITHIC_PARAMS;
	if (fc->fs_type->fs_flags & FSTYPE_BINARY_MOUNTDATA)
		return 0;
	return security_sb_eat_qfx_opts(ctx->legacy_data, &fc->security);
}

int legacy_get_tree(struct fs_context *fc)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	struct dentry *root = fc->fs_type->mount(fc->fs_type, int(fc->sb_flags), fc->source, ctx->legacy_data);
	if (IS_ERR(root))
		return int(PTR_ERR(root));
	BUG_ON(!root->d_sb);
	fc->root = root;
	return 0;
}

int legacy_reconfigure(struct fs_context *fc)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	struct super_block *sb = fc->root->d_sb;
	if (!sb->s_op->remount_fs)
		return 0;
	int flags = int(fc->sb_flags);
	int ret = sb->s_op->remount_fs(sb, &flags, ctx ? ctx->legacy_data : nullptr);
	fc->sb_flags = unsigned(flags);
	return ret;
}

} // namespace

extern "C" constinit const struct fs_context_operations legacy_fs_context_ops = {
	.free = legacy_fs_context_free,
	.dup = legacy_fs_context_dup,
	.parse_param = legacy_parse_param,
	.parse_monolithic = legacy_parse_monolithic,
	.get_tree = legacy_get_tree,
	.reconfigure = legacy_reconfigure,
};

namespace {

int legacy_init_fs_context(struct fs_context *fc)
{
	fc->fs_private = kzalloc(sizeof(struct legacy_fs_context), GFP_KERNEL_ACCOUNT);
	if (!fc->fs_private)
		return -ENOMEM;
	fc->ops = &legacy_fs_context_ops;
	return 0;
}

int init_context(struct fs_context *fc)
{
	int (*init_fs_context)(struct fs_context *) = fc->fs_type->init_fs_context;
	if (!init_fs_context)
		init_fs_context = legacy_init_fs_context;
	return init_fs_context(fc);
}

struct fs_context *alloc_fs_context(struct file_system_type *fs_type, struct dentry *reference, unsigned int sb_flags,
				    unsigned int sb_flags_mask, enum fs_context_purpose purpose)
{
	auto *fc = static_cast<struct fs_context *>(kzalloc(sizeof(struct fs_context), GFP_KERNEL_ACCOUNT));
	if (!fc)
		return static_cast<struct fs_context *>(ERR_PTR(-ENOMEM));
	fc->purpose = purpose;
	fc->sb_flags = sb_flags;
	fc->sb_flags_mask = sb_flags_mask;
	fc->fs_type = get_filesystem(fs_type);
	fc->cred = get_cred(current_cred());
	fc->log.prefix = fs_type->name;
	mutex_init(&fc->uapi_mutex);
	switch (purpose) {
	case FS_CONTEXT_FOR_MOUNT:
		fc->user_ns = get_user_ns(fc->cred->user_ns);
		break;
	case FS_CONTEXT_FOR_SUBMOUNT:
		fc->user_ns = get_user_ns(reference->d_sb->s_user_ns);
		break;
	case FS_CONTEXT_FOR_RECONFIGURE:
		atomic_inc(&reference->d_sb->s_active);
		fc->user_ns = get_user_ns(reference->d_sb->s_user_ns);
		fc->root = dget(reference);
		break;
	}
	int ret = init_context(fc);
	if (ret < 0) {
		put_fs_context(fc);
		return static_cast<struct fs_context *>(ERR_PTR(ret));
	}
	fc->need_free = true;
	return fc;
}

} // namespace

extern "C" struct fs_context *fs_context_for_mount(struct file_system_type *fs_type, unsigned int sb_flags)
{
	return alloc_fs_context(fs_type, nullptr, sb_flags, 0, FS_CONTEXT_FOR_MOUNT);
}

extern "C" struct fs_context *fs_context_for_reconfigure(struct dentry *dentry, unsigned int sb_flags,
							 unsigned int sb_flags_mask)
{
	return alloc_fs_context(dentry->d_sb->s_type, dentry, sb_flags, sb_flags_mask, FS_CONTEXT_FOR_RECONFIGURE);
}

extern "C" struct fs_context *fs_context_for_submount(struct file_system_type *type, struct dentry *reference)
{
	return alloc_fs_context(type, reference, 0, 0, FS_CONTEXT_FOR_SUBMOUNT);
}

extern "C" struct fs_context *vfs_dup_fs_context(struct fs_context *src_fc)
{
	if (!src_fc->ops->dup)
		return static_cast<struct fs_context *>(ERR_PTR(-EOPNOTSUPP));
	auto *fc = static_cast<struct fs_context *>(kmemdup(src_fc, sizeof(struct fs_context), GFP_KERNEL));
	if (!fc)
		return static_cast<struct fs_context *>(ERR_PTR(-ENOMEM));
	mutex_init(&fc->uapi_mutex);
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->source = nullptr;
	fc->mountpoint = nullptr;
	fc->security = nullptr;
	fc->root = nullptr;
	get_filesystem(fc->fs_type);
	get_user_ns(fc->user_ns);
	get_cred(fc->cred);
	if (fc->log.log)
		fc->log.log->usage++;
	int ret = security_fs_context_dup(fc, src_fc);
	if (ret == 0)
		ret = fc->ops->dup(fc, src_fc);
	if (ret < 0) {
		put_fs_context(fc);
		return static_cast<struct fs_context *>(ERR_PTR(ret));
	}
	return fc;
}

extern "C" void put_fs_context(struct fs_context *fc)
{
	if (fc->root) {
		struct super_block *sb = fc->root->d_sb;
		dput(fc->root);
		fc->root = nullptr;
		deactivate_super(sb);
	}
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	security_free_mnt_opts(&fc->security);
	put_user_ns(fc->user_ns);
	put_cred(fc->cred);
	fc_log_put(fc->log.log);
	put_filesystem(fc->fs_type);
	kfree(fc->source);
	kfree(fc->mountpoint);
	kfree(fc);
}

extern "C" void vfs_clean_context(struct fs_context *fc)
{
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	fc->need_free = false;
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->sb_flags = 0;
	security_free_mnt_opts(&fc->security);
	kfree(fc->source);
	fc->source = nullptr;
	fc->purpose = FS_CONTEXT_FOR_RECONFIGURE;
	fc->phase = FS_CONTEXT_AWAITING_RECONF;
}

extern "C" int finish_clean_context(struct fs_context *fc)
{
	if (fc->phase != FS_CONTEXT_AWAITING_RECONF)
		return 0;
	int error = init_context(fc);
	if (unlikely(error)) {
		fc->phase = FS_CONTEXT_FAILED;
		return error;
	}
	fc->need_free = true;
	fc->phase = FS_CONTEXT_RECONF_PARAMS;
	return 0;
}

extern "C" void fc_drop_locked(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	lock_held_for_writing(&sb->s_umount);
	dput(fc->root);
	fc->root = nullptr;
	deactivate_locked_super(sb);
}

extern "C" int vfs_parse_fs_param(struct fs_context *fc, struct fs_parameter *param)
{
	if (!param->key)
		return invalf(fc, "Unnamed parameter\n");
	int ret = vfs_parse_sb_flag(fc, param->key);
	if (ret != -ENOPARAM)
		return ret;
	ret = security_fs_context_parse_param(fc, param);
	if (ret != -ENOPARAM)
		return ret;
	if (fc->ops->parse_param) {
		ret = fc->ops->parse_param(fc, param);
		if (ret != -ENOPARAM)
			return ret;
	}
	if (strcmp(param->key, "source") == 0) {
		if (param->type != fs_value_is_string)
			return invalf(fc, "VFS: Non-string source");
		if (fc->source)
			return invalf(fc, "VFS: Multiple sources");
		fc->source = param->string;
		param->string = nullptr;
		return 0;
	}
	return invalf(fc, "%s: Unknown parameter '%s'", fc->fs_type->name, param->key);
}

extern "C" int vfs_parse_fs_string(struct fs_context *fc, const char *key, const char *value, size_t v_size)
{
	struct fs_parameter param = {};
	param.key = key;
	param.type = fs_value_is_flag;
	param.size = v_size;
	if (value) {
		param.string = kmemdup_nul(value, v_size, GFP_KERNEL);
		if (!param.string)
			return -ENOMEM;
		param.type = fs_value_is_string;
	}
	int ret = vfs_parse_fs_param(fc, &param);
	kfree(param.string);
	return ret;
}

extern "C" int generic_parse_monolithic(struct fs_context *fc, void *data)
{
	char *options = static_cast<char *>(data);
	if (!options)
		return 0;
	int ret = 0;
	while (options) {
		char *key = options;
		char *comma = strchr(options, ',');
		if (comma)
			*comma = '\0';
		options = comma ? comma + 1 : nullptr;
		if (*key == '\0' || *key == '=')
			continue;
		char *value = strchr(key, '=');
		size_t v_len = 0;
		if (value) {
			*value++ = '\0';
			v_len = strlen(value);
		}
		ret = vfs_parse_fs_string(fc, key, value, v_len);
		if (ret < 0)
			break;
	}
	return ret;
}

extern "C" int parse_monolithic_mount_data(struct fs_context *fc, void *data)
{
	int (*monolithic_mount_data)(struct fs_context *, void *) = fc->ops->parse_monolithic;
	if (!monolithic_mount_data)
		monolithic_mount_data = generic_parse_monolithic;
	return monolithic_mount_data(fc, data);
}

extern "C" struct fc_log *fc_log_alloc(struct file_system_type *type)
{
	auto *log = static_cast<struct fc_log *>(kzalloc(sizeof(struct fc_log), GFP_KERNEL));
	if (!log)
		return nullptr;
	log->usage = 1;
	log->owner = type->owner;
	return log;
}

extern "C" void fc_log_put(struct fc_log *log)
{
	if (!log || --log->usage)
		return;
	for (unsigned int i = 0; i < 8; i++)
		if (log->need_free & (1U << i))
			kfree(log->buffer[i]);
	kfree(log);
}

extern "C" void logfc(struct fc_log *log, const char *prefix, char level, const char *fmt, ...)
{
	va_list va;
	va_start(va, fmt);
	struct va_format vaf = {fmt, &va};
	if (!log) {
		const char *sep = prefix ? ": " : "";
		if (!prefix)
			prefix = "";
		switch (level) {
		case 'w':
			printk(KERN_WARNING "%s%s%pV\n", prefix, sep, &vaf);
			break;
		case 'e':
			printk(KERN_ERR "%s%s%pV\n", prefix, sep, &vaf);
			break;
		default:
			printk(KERN_NOTICE "%s%s%pV\n", prefix, sep, &vaf);
			break;
		}
	} else {
		unsigned int logsize = 8;
		u8 index = u8(log->head & (logsize - 1));
		char *q = kasprintf(GFP_KERNEL, "%c %s%s%pV\n", level, prefix ? prefix : "", prefix ? ": " : "", &vaf);
		if (u8(log->head - log->tail) == logsize) {
			// Full: the oldest message goes.
			u8 old = u8(log->tail & (logsize - 1));
			if (log->need_free & (1U << old))
				kfree(log->buffer[old]);
			log->need_free &= u8(~(1U << old));
			log->tail++;
		}
		if (q) {
			log->buffer[index] = q;
			log->need_free |= u8(1U << index);
		} else {
			log->buffer[index] = const_cast<char *>("OOM: Can't store error string");
			log->need_free &= u8(~(1U << index));
		}
		log->head++;
	}
	va_end(va);
}

namespace {
constexpr unsigned char fs_dtype_by_ftype[8] = {0, 8, 4, 2, 6, 1, 12, 10};
constexpr unsigned char fs_ftype_by_dtype[16] = {0, 5, 3, 0, 2, 0, 4, 0, 1, 0, 7, 0, 6, 0, 0, 0};
} // namespace

extern "C" unsigned char fs_ftype_to_dtype(unsigned int filetype)
{
	if (filetype >= 8)
		return 0;
	return fs_dtype_by_ftype[filetype];
}

extern "C" unsigned char fs_umode_to_ftype(umode_t mode)
{
	return fs_ftype_by_dtype[(mode & S_IFMT) >> 12];
}

extern "C" unsigned char fs_umode_to_dtype(umode_t mode)
{
	return fs_ftype_to_dtype(fs_umode_to_ftype(mode));
}

// Mount parameters described by tables: the row matching a key (a flag
// row may take a "no" prefix when it says so), the value converted by the
// row's type function, and the row's option number handed back.
#include <ovrin/export.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/kstrtox.h>
#include <ovrin/namei.h>
#include <ovrin/string.h>

extern "C" {
constinit const struct constant_table bool_names[] = {
	{"0", false}, {"1", true}, {"false", false}, {"no", false}, {"true", true}, {"yes", true}, {nullptr, 0},
};
}

namespace {

int fs_param_bad_value(struct p_log *log, struct fs_parameter *param)
{
	return inval_plog(log, "Bad value for '%s'", param->key);
}

const struct fs_parameter_spec *fs_lookup_key(const struct fs_parameter_spec *desc, struct fs_parameter *param,
					      bool *negated)
{
	const struct fs_parameter_spec *other = nullptr;
	bool want_flag = param->type == fs_value_is_flag;
	*negated = false;
	for (const struct fs_parameter_spec *p = desc; p->name; p++) {
		if (strcmp(p->name, param->key) != 0)
			continue;
		if ((!p->type) == want_flag)
			return p;
		other = p;
	}
	if (want_flag && param->key[0] == 'n' && param->key[1] == 'o' && param->key[2]) {
		for (const struct fs_parameter_spec *p = desc; p->name; p++) {
			if ((p->flags & FSP_NEG_WITH_NO) && strcmp(p->name, param->key + 2) == 0) {
				*negated = true;
				return p;
			}
		}
	}
	return other;
}

} // namespace

extern "C" int lookup_constant(const struct constant_table *tbl, const char *name, int not_found)
{
	for (const struct constant_table *p = tbl; p->name; p++)
		if (strcmp(name, p->name) == 0)
			return p->value;
	return not_found;
}

extern "C" int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
			  struct fs_parse_result *result)
{
	result->uint_64 = 0;
	const struct fs_parameter_spec *p = fs_lookup_key(desc, param, &result->negated);
	if (!p)
		return -ENOPARAM;
	if (p->flags & FSP_DEPRECATED)
		warn_plog(log, "Deprecated parameter '%s'", param->key);
	if (!p->type) {
		if (param->type != fs_value_is_flag)
			return inval_plog(log, "Unexpected value for '%s'", param->key);
		result->boolean = !result->negated;
	} else {
		int ret = p->type(log, p, param, result);
		if (ret)
			return ret;
	}
	return p->opt;
}

extern "C" int fs_param_is_bool(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
				struct fs_parse_result *result)
{
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	int b = lookup_constant(bool_names, param->string, -1);
	if (b == -1)
		return fs_param_bad_value(log, param);
	result->boolean = b;
	return 0;
}

extern "C" int fs_param_is_u32(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
			       struct fs_parse_result *result)
{
	unsigned int base = unsigned(p->base);
	if (param->type != fs_value_is_string || kstrtouint(param->string, base, &result->uint_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

extern "C" int fs_param_is_s32(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
			       struct fs_parse_result *result)
{
	if (param->type != fs_value_is_string || kstrtoint(param->string, 0, &result->int_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

extern "C" int fs_param_is_u64(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
			       struct fs_parse_result *result)
{
	unsigned long long v;
	if (param->type != fs_value_is_string || kstrtoull(param->string, 0, &v) < 0)
		return fs_param_bad_value(log, param);
	result->uint_64 = v;
	return 0;
}

extern "C" int fs_param_is_enum(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
				struct fs_parse_result *result)
{
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	for (auto *c = static_cast<const struct constant_table *>(p->data); c->name; c++) {
		if (strcmp(c->name, param->string) == 0) {
			result->uint_32 = unsigned(c->value);
			return 0;
		}
	}
	return fs_param_bad_value(log, param);
}

extern "C" int fs_param_is_string(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
				  struct fs_parse_result *)
{
	if (param->type != fs_value_is_string || !*param->string)
		return fs_param_bad_value(log, param);
	return 0;
}

extern "C" int fs_param_is_blob(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
				struct fs_parse_result *)
{
	if (param->type != fs_value_is_blob)
		return fs_param_bad_value(log, param);
	return 0;
}

extern "C" int fs_param_is_fd(struct p_log *log, const struct fs_parameter_spec *, struct fs_parameter *param,
			      struct fs_parse_result *result)
{
	switch (param->type) {
	case fs_value_is_string:
		if (kstrtouint(param->string, 0, &result->uint_32) < 0)
			return fs_param_bad_value(log, param);
		break;
	case fs_value_is_file:
		result->uint_32 = unsigned(param->dirfd);
		break;
	default:
		return fs_param_bad_value(log, param);
	}
	if (result->uint_32 > 2147483647U)
		return fs_param_bad_value(log, param);
	return 0;
}

extern "C" int fs_param_is_blockdev(struct p_log *, const struct fs_parameter_spec *, struct fs_parameter *,
				    struct fs_parse_result *)
{
	return 0;
}

extern "C" int fs_param_is_path(struct p_log *, const struct fs_parameter_spec *, struct fs_parameter *,
				struct fs_parse_result *)
{
	return 0;
}

// A parameter naming a file: resolved relative to the descriptor it came
// with, a final symbolic link not followed; a block device, when one is
// wanted, must be what it names.  The caller holds the path on success.
extern "C" int fs_lookup_param(struct fs_context *fc, struct fs_parameter *param, bool want_bdev, struct path *path)
{
	struct filename *f;
	bool put_f;
	switch (param->type) {
	case fs_value_is_string:
		f = getname_kernel(param->string);
		if (IS_ERR(f))
			return int(PTR_ERR(f));
		put_f = true;
		break;
	case fs_value_is_filename:
		f = param->name;
		put_f = false;
		break;
	default:
		return invalf(fc, "%s: not usable as path", param->key);
	}

	f->refcnt++; // the look-up consumes one
	int ret = filename_lookup(param->dirfd, f, 0, path, nullptr);
	if (ret < 0) {
		errorf(fc, "%s: Lookup failure for '%s'", param->key, f->name);
	} else if (want_bdev && !S_ISBLK(d_inode(path->dentry)->i_mode)) {
		path_put(path);
		path->dentry = nullptr;
		path->mnt = nullptr;
		errorf(fc, "%s: Non-blockdev passed as '%s'", param->key, f->name);
		ret = -ENOTBLK;
	}
	if (put_f)
		putname(f);
	return ret;
}

EXPORT_SYMBOL(fs_param_is_blob);
EXPORT_SYMBOL(fs_param_is_blockdev);
EXPORT_SYMBOL(fs_param_is_bool);
EXPORT_SYMBOL(fs_param_is_enum);
EXPORT_SYMBOL(fs_param_is_fd);
EXPORT_SYMBOL(fs_param_is_path);
EXPORT_SYMBOL(fs_param_is_s32);
EXPORT_SYMBOL(fs_param_is_string);
EXPORT_SYMBOL(fs_param_is_u32);
EXPORT_SYMBOL(fs_param_is_u64);

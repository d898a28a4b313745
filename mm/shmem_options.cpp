// tmpfs's mount options: the parameter table and the parsing of one
// option or of a whole option string into a request's shmem_options.
#include "shmem_options.h"

#include <ovrin/cmdline.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs_context.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>

namespace {

enum shmem_param {
	Opt_gid,
	Opt_huge,
	Opt_mode,
	Opt_mpol,
	Opt_nr_blocks,
	Opt_nr_inodes,
	Opt_size,
	Opt_uid,
	Opt_inode32,
	Opt_inode64,
};

} // namespace

extern "C" {

constinit const struct constant_table shmem_param_enums_huge[] = {
	{"never", 0}, {"always", 1}, {"within_size", 2}, {"advise", 3}, {},
};

constinit const struct fs_parameter_spec shmem_fs_parameters[] = {
	fsparam_u32("gid", Opt_gid),
	fsparam_enum("huge", Opt_huge, shmem_param_enums_huge),
	fsparam_u32oct("mode", Opt_mode),
	fsparam_string("mpol", Opt_mpol),
	fsparam_string("nr_blocks", Opt_nr_blocks),
	fsparam_string("nr_inodes", Opt_nr_inodes),
	fsparam_string("size", Opt_size),
	fsparam_u32("uid", Opt_uid),
	fsparam_flag("inode32", Opt_inode32),
	fsparam_flag("inode64", Opt_inode64),
	{},
};

int shmem_parse_one(struct fs_context *fc, struct fs_parameter *param)
{
	auto *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	struct fs_parse_result result;
	char *rest;
	int opt = fs_parse(fc, shmem_fs_parameters, param, &result);
	if (opt < 0)
		return opt;
	switch (opt) {
	case Opt_size: {
		unsigned long long size = memparse(param->string, &rest);
		if (*rest == '%') {
			size <<= PAGE_SHIFT;
			size *= totalram_pages();
			size /= 100;
			rest++;
		}
		if (*rest)
			goto bad_value;
		ctx->blocks = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
		ctx->seen |= SHMEM_SEEN_BLOCKS;
		break;
	}
	case Opt_nr_blocks:
		ctx->blocks = memparse(param->string, &rest);
		if (*rest)
			goto bad_value;
		ctx->seen |= SHMEM_SEEN_BLOCKS;
		break;
	case Opt_nr_inodes:
		ctx->inodes = memparse(param->string, &rest);
		if (*rest)
			goto bad_value;
		ctx->seen |= SHMEM_SEEN_INODES;
		break;
	case Opt_mode:
		ctx->mode = umode_t(result.uint_32 & 07777);
		break;
	case Opt_uid: {
		kuid_t uid = make_kuid(current_cred()->user_ns, result.uint_32);
		if (uid_eq(uid, INVALID_UID) || !kuid_has_mapping(fc->user_ns, uid))
			goto bad_value;
		ctx->uid = uid;
		break;
	}
	case Opt_gid: {
		kgid_t gid = make_kgid(current_cred()->user_ns, result.uint_32);
		if (gid_eq(gid, INVALID_GID) || !kgid_has_mapping(fc->user_ns, gid))
			goto bad_value;
		ctx->gid = gid;
		break;
	}
	case Opt_huge:
		if (result.uint_32 != 0)
			goto unsupported_parameter;
		ctx->huge = 0;
		ctx->seen |= SHMEM_SEEN_HUGE;
		break;
	case Opt_mpol:
		goto unsupported_parameter;
	case Opt_inode32:
		ctx->full_inums = false;
		ctx->seen |= SHMEM_SEEN_INUMS;
		break;
	case Opt_inode64:
		return invalfc(fc, "Cannot use inode64 with <64bit inums in kernel\n");
	}
	return 0;

unsupported_parameter:
	return invalfc(fc, "Unsupported parameter '%s'", param->key);
bad_value:
	return invalfc(fc, "Bad value for '%s'", param->key);
}

// Splits the option string at commas, except before a digit (so that a
// list value may hold commas).
int shmem_parse_options(struct fs_context *fc, void *data)
{
	auto *options = static_cast<char *>(data);
	if (!options)
		return 0;
	int err;
	while (options != nullptr) {
		char *this_char = options;
		for (;;) {
			options = strchr(options, ',');
			if (options == nullptr)
				break;
			options++;
			if (*options < '0' || *options > '9') {
				options[-1] = '\0';
				break;
			}
		}
		if (*this_char) {
			char *value = strchr(this_char, '=');
			size_t len = 0;
			if (value) {
				*value++ = '\0';
				len = strlen(value);
			}
			err = vfs_parse_fs_string(fc, this_char, value, len);
			if (err < 0)
				return err;
		}
	}
	return 0;
}

} // extern "C"

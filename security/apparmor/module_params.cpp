// AppArmor's "apparmor." parameters and its "apparmor=" boot option:
// each refused while AppArmor is off; once it runs, reading needs the
// right to view policy and writing the right to administer it, and the
// sizes that shape its buffers and stored policy are set only before
// start-up.
#define MODULE_PARAM_PREFIX "apparmor."

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "capability.h"
#include "context.h"
#include "lib.h"
#include "policy.h"
#include "policy_ns.h"
#include "policy_unpack.h"

extern "C" {
constinit bool aa_g_logsyscall = false;
constinit bool aa_g_paranoid_load = true;
}

namespace {

// Parameters: refused while AppArmor is off; once it runs, reading needs
// the right to view policy and writing the right to administer it.
__cold int may_get()
{
	if (!apparmor_enabled)
		return -EINVAL;
	if (apparmor_initialized && !policy_view_capable(nullptr))
		return -EPERM;
	return 0;
}

__cold int may_set()
{
	if (!apparmor_enabled)
		return -EINVAL;
	if (apparmor_initialized && !policy_admin_capable(nullptr))
		return -EPERM;
	return 0;
}

__cold int set_aabool(const char *val, const struct kernel_param *kp)
{
	int error = may_set();
	return error ? error : param_set_bool(val, kp);
}

__cold int get_aabool(char *buffer, const struct kernel_param *kp)
{
	int error = may_get();
	return error ? error : param_get_bool(buffer, kp);
}

constexpr struct kernel_param_ops param_ops_aabool = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG, .set = set_aabool, .get = get_aabool, .free = nullptr};

// Settable only before start-up.
__cold int set_aauint(const char *val, const struct kernel_param *kp)
{
	if (!apparmor_enabled)
		return -EINVAL;
	if (apparmor_initialized)
		return -EPERM;
	int error = param_set_uint(val, kp);
	if (aa_g_path_max < 8)
		aa_g_path_max = 8;
	pr_info("AppArmor: buffer size set to %d bytes\n", aa_g_path_max);
	return error;
}

__cold int get_aauint(char *buffer, const struct kernel_param *kp)
{
	int error = may_get();
	return error ? error : param_get_uint(buffer, kp);
}

constexpr struct kernel_param_ops param_ops_aauint = {
	.flags = 0, .set = set_aauint, .get = get_aauint, .free = nullptr};

__cold int set_aacompression(const char *val, const struct kernel_param *kp)
{
	if (!apparmor_enabled)
		return -EINVAL;
	if (apparmor_initialized)
		return -EPERM;
	int error = param_set_int(val, kp);
	if (aa_g_rawdata_compression_level < 0)
		aa_g_rawdata_compression_level = 0;
	if (aa_g_rawdata_compression_level > 9)
		aa_g_rawdata_compression_level = 9;
	pr_info("AppArmor: policy rawdata compression level set to %u\n", unsigned(aa_g_rawdata_compression_level));
	return error;
}

__cold int get_aaint(char *buffer, const struct kernel_param *kp)
{
	int error = may_get();
	return error ? error : param_get_int(buffer, kp);
}

constexpr struct kernel_param_ops param_ops_aacompression = {
	.flags = 0, .set = set_aacompression, .get = get_aaint, .free = nullptr};

__cold int set_aaintbool(const char *val, const struct kernel_param *)
{
	if (apparmor_initialized)
		return -EPERM;
	bool value;
	if (!val || kstrtobool(val, &value))
		return -EINVAL;
	apparmor_enabled = value ? 1 : 0;
	return 0;
}

__cold int get_aaintbool(char *buffer, const struct kernel_param *)
{
	return scnprintf(buffer, 4096, "%c\n", apparmor_enabled ? 'Y' : 'N');
}

constexpr struct kernel_param_ops param_ops_aaintbool = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG, .set = set_aaintbool, .get = get_aaintbool, .free = nullptr};

// A name from names, matched exactly.
template <size_t N>
__cold int set_named(const char *val, const char *const (&names)[N], int *to)
{
	int error = may_set();
	if (error)
		return error;
	if (!val)
		return -EINVAL;
	for (size_t i = 0; i < N; i++) {
		if (strcmp(val, names[i]) == 0) {
			*to = int(i);
			return 0;
		}
	}
	return -EINVAL;
}

__cold int set_mode(const char *val, const struct kernel_param *)
{
	return set_named(val, reinterpret_cast<const char *const(&)[4]>(*aa_profile_mode_names), &aa_g_profile_mode);
}

__cold int get_mode(char *buffer, const struct kernel_param *)
{
	int error = may_get();
	return error ? error : scnprintf(buffer, 4096, "%s\n", aa_profile_mode_names[aa_g_profile_mode]);
}

__cold int set_audit(const char *val, const struct kernel_param *)
{
	return set_named(val, reinterpret_cast<const char *const(&)[5]>(*audit_mode_names), &aa_g_audit);
}

__cold int get_audit(char *buffer, const struct kernel_param *)
{
	int error = may_get();
	return error ? error : scnprintf(buffer, 4096, "%s\n", audit_mode_names[aa_g_audit]);
}

constexpr struct kernel_param_ops param_ops_mode = {.flags = 0, .set = set_mode, .get = get_mode, .free = nullptr};
constexpr struct kernel_param_ops param_ops_audit = {.flags = 0, .set = set_audit, .get = get_audit, .free = nullptr};

} // namespace

module_param_cb(mode, &param_ops_mode, &aa_g_profile_mode, 0600);
module_param_cb(audit, &param_ops_audit, &aa_g_audit, 0600);
module_param_cb(audit_header, &param_ops_aabool, &aa_g_audit_header, 0600);
module_param_cb(debug, &param_ops_aabool, &aa_g_debug, 0600);
module_param_cb(hash_policy, &param_ops_aabool, &aa_g_hash_policy, 0600);
module_param_cb(lock_policy, &param_ops_aabool, &aa_g_lock_policy, 0600);
module_param_cb(logsyscall, &param_ops_aabool, &aa_g_logsyscall, 0600);
module_param_cb(paranoid_load, &param_ops_aabool, &aa_g_paranoid_load, 0444);
module_param_cb(path_max, &param_ops_aauint, &aa_g_path_max, 0400);
module_param_cb(rawdata_compression_level, &param_ops_aacompression, &aa_g_rawdata_compression_level, 0400);
module_param_cb(enabled, &param_ops_aaintbool, &apparmor_enabled, 0444);

extern "C" __cold int apparmor_enabled_setup(char *str)
{
	unsigned long enabled;
	if (str && !kstrtoul(str, 0, &enabled))
		apparmor_enabled = enabled ? 1 : 0;
	return 1;
}

__setup("apparmor=", apparmor_enabled_setup);

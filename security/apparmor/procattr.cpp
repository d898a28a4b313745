// AppArmor's process attributes: "current", "prev" and "exec" of
// /proc/<pid>/attr read back a task's labels as text, and written they
// carry change_hat, change_profile, stacking and onexec requests.
#include <ovrin/cred.h>
#include <ovrin/ctype.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "context.h"
#include "domain.h"
#include "perms.h"
#include "policy.h"
#include "policy_ns.h"
#include "procattr.h"

extern "C" int aa_getprocattr(struct aa_label *label, char **string)
{
	struct aa_label *current_label = __begin_current_label_crit_section();
	struct aa_ns *ns = labels_ns(label);
	struct aa_ns *current_ns = aa_get_ns(labels_ns(current_label));
	end_current_label_crit_section(current_label);
	int len = -EACCES;
	constexpr int flags = FLAG_SHOW_MODE | FLAG_VIEW_SUBNS | FLAG_HIDDEN_UNCONFINED;
	if (aa_ns_visible(current_ns, ns, true)) {
		len = aa_label_snxprint(nullptr, 0, current_ns, label, flags);
		if (len >= 0) {
			*string = static_cast<char *>(kmalloc(size_t(len) + 2, GFP_KERNEL));
			if (!*string) {
				len = -ENOMEM;
			} else {
				len = aa_label_snxprint(*string, size_t(len) + 2, current_ns, label, flags);
				if (len < 0) {
					kfree(*string);
					*string = nullptr;
				} else {
					(*string)[len] = '\n';
					(*string)[len + 1] = 0;
					len++;
				}
			}
		}
	}
	aa_put_ns(current_ns);
	return len;
}

extern "C" int apparmor_getprocattr(struct task_struct *task, const char *name, char **value)
{
	const struct cred *cred = get_task_cred(task);
	// The transition state is the target's own, like its label.
	struct aa_task_ctx *ctx = aa_task_ctx_of(task);
	struct aa_label *label = nullptr;
	int error = -EINVAL;
	if (strcmp(name, "current") == 0)
		label = aa_get_newest_cred_label(cred);
	else if (strcmp(name, "prev") == 0 && ctx && ctx->previous)
		label = aa_get_newest_label(ctx->previous);
	else if (strcmp(name, "exec") == 0 && ctx && ctx->onexec)
		label = aa_get_newest_label(ctx->onexec);
	else
		goto out;
	error = label ? aa_getprocattr(label, value) : -ENOENT;
	aa_put_label(label);
out:
	put_cred(cred);
	return error;
}

extern "C" int aa_setprocattr_changehat(char *args, size_t size, int flags)
{
	const char *hats[AA_MAX_HATS];
	char *end;
	u64 token = simple_strtoull(args, &end, 16);
	if (end == args || *end != '^') {
		// The argument starts with the secret token: never logged.
		if (__ratelimit(&aa_ratelimit))
			pr_err("AppArmor: %s: Invalid input\n", "change_hat");
		return -EINVAL;
	}
	char *hat = end + 1;
	int count = 0;
	if (*hat) {
		char *limit = args + size;
		while (hat < limit && *hat && count < AA_MAX_HATS) {
			hats[count++] = hat;
			hat += strnlen(hat, size_t(limit - hat)) + 1;
		}
	} else if (!token) {
		if (__ratelimit(&aa_ratelimit))
			pr_err("AppArmor: change_hat: Invalid input, NULL hat and NULL magic\n");
		return -EINVAL;
	}
	// The token is the caller's secret: the debug lines leave it out.
	for (int i = 0; i < count; i++)
		AA_DEBUG("AppArmor: %s: (pid %d) count %d hat '%s'\n", __func__, current->pid, i, hats[i]);
	if (!count)
		AA_DEBUG("AppArmor: %s: (pid %d) count 0 Hat '<NULL>'\n", __func__, current->pid);
	return aa_change_hat(hats, count, token, flags);
}

namespace {

__cold int refuse_setprocattr(const char *name)
{
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
	struct aa_label *label = begin_current_label_crit_section();
	ad.op = "setprocattr";
	ad.info = name;
	ad.error = -EINVAL;
	ad.label = label;
	aa_audit_msg(AUDIT_APPARMOR_DENIED, &sa, nullptr);
	end_current_label_crit_section(label);
	return -EINVAL;
}

} // namespace

extern "C" int apparmor_setprocattr(const char *name, void *value, size_t size)
{
	if (size == 0)
		return -EINVAL;
	char *command = static_cast<char *>(value);
	char *copy = nullptr;
	if (command[size - 1] != 0) {
		copy = static_cast<char *>(kmalloc(size + 1, GFP_KERNEL));
		if (!copy)
			return -ENOMEM;
		memcpy(copy, value, size);
		copy[size] = 0;
		command = copy;
	}
	char *start = command;
	int error = -EINVAL;
	command = strim(command);
	char *args = strchr(command, ' ');
	if (args) {
		*args++ = 0;
		args = skip_spaces(args);
	}
	if (!args || !*args)
		goto out;
	{
		size_t arg_size = size - size_t(args - start);
		if (strcmp(name, "current") == 0) {
			if (strcmp(command, "changehat") == 0)
				error = aa_setprocattr_changehat(args, arg_size, 0);
			else if (strcmp(command, "permhat") == 0)
				error = aa_setprocattr_changehat(args, arg_size, CHANGE_TEST);
			else if (strcmp(command, "changeprofile") == 0)
				error = aa_change_profile(args, 0);
			else if (strcmp(command, "permprofile") == 0)
				error = aa_change_profile(args, CHANGE_TEST);
			else if (strcmp(command, "stack") == 0)
				error = aa_change_profile(args, CHANGE_STACK);
			else
				error = refuse_setprocattr(name);
		} else if (strcmp(name, "exec") == 0) {
			if (strcmp(command, "exec") == 0)
				error = aa_change_profile(args, CHANGE_ONEXEC);
			else if (strcmp(command, "stack") == 0)
				error = aa_change_profile(args, CHANGE_ONEXEC | CHANGE_STACK);
			else
				error = refuse_setprocattr(name);
		} else {
			error = refuse_setprocattr(name);
		}
	}
	if (!error)
		error = int(size);
out:
	kfree(copy);
	return error;
}

// Uevents: the KEY=value environment of a kobject event, filled in by the
// kobject's kset, numbered and handed to the listeners; events asked for
// by writing to a "uevent" file (synthetic events).
#include <ovrin/bug.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uuid.h>

extern "C" {
constinit u64 uevent_seqnum = 0;
// Serialises numbering and delivery, so events leave in SEQNUM order.
constinit DEFINE_MUTEX(uevent_sock_mutex);
const char *const kobject_actions[] = {
	[KOBJ_ADD] = "add",	  [KOBJ_REMOVE] = "remove",   [KOBJ_CHANGE] = "change", [KOBJ_MOVE] = "move",
	[KOBJ_ONLINE] = "online", [KOBJ_OFFLINE] = "offline", [KOBJ_BIND] = "bind",	[KOBJ_UNBIND] = "unbind",
};
}

namespace {

constexpr int NR_ACTIONS = sizeof(kobject_actions) / sizeof(kobject_actions[0]);

// The action named by the first word of buf[0..count) (a trailing newline
// or NUL dropped); *args points past the space after it, or is NULL.
int kobject_action_type(const char *buf, size_t count, enum kobject_action *type, const char **args)
{
	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	size_t count_first = count;
	const char *sp = static_cast<const char *>(memchr(buf, ' ', count));
	if (sp) {
		count_first = size_t(sp - buf);
		*args = sp + 1;
	} else {
		*args = nullptr;
	}
	for (int a = 0; a < NR_ACTIONS; a++) {
		if (strlen(kobject_actions[a]) != count_first)
			continue;
		if (strncmp(kobject_actions[a], buf, count_first) != 0)
			continue;
		*type = static_cast<enum kobject_action>(a);
		return 0;
	}
	return -EINVAL;
}

bool is_key_char(char c)
{
	return isalnum(static_cast<unsigned char>(c));
}

// "UUID [KEY=value ...]" after the action word, into SYNTH_ variables.
int kobject_action_args(const char *buf, size_t count, struct kobj_uevent_env **ret_env)
{
	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	struct kobj_uevent_env *env = static_cast<struct kobj_uevent_env *>(kzalloc(sizeof(*env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	if (count < UUID_STRING_LEN || (count > UUID_STRING_LEN && buf[UUID_STRING_LEN] != ' '))
		goto bad;
	{
		char uuid[UUID_STRING_LEN + 1];
		memcpy(uuid, buf, UUID_STRING_LEN);
		uuid[UUID_STRING_LEN] = '\0';
		if (!uuid_is_valid(uuid))
			goto bad;
	}
	if (add_uevent_var(env, "SYNTH_UUID=%.*s", UUID_STRING_LEN, buf))
		goto bad;
	{
		const char *p = buf + UUID_STRING_LEN;
		const char *end = buf + count;
		while (p < end) {
			if (*p++ != ' ')
				goto bad;
			const char *key = p;
			while (p < end && is_key_char(*p))
				p++;
			if (p == key || p == end || *p != '=')
				goto bad;
			int key_len = int(p - key);
			const char *val = ++p;
			while (p < end && is_key_char(*p))
				p++;
			if (p == val || (p < end && *p != ' '))
				goto bad;
			if (add_uevent_var(env, "SYNTH_ARG_%.*s=%.*s", key_len, key, int(p - val), val))
				goto bad;
		}
	}
	*ret_env = env;
	return 0;
bad:
	kfree(env);
	return -EINVAL;
}

// Drops every MODALIAS= variable, closing the gaps in the text.
void zap_modalias_env(struct kobj_uevent_env *env)
{
	static const char modalias_prefix[] = "MODALIAS=";
	for (int i = 0; i < env->envp_idx;) {
		if (strncmp(env->envp[i], modalias_prefix, sizeof(modalias_prefix) - 1) != 0) {
			i++;
			continue;
		}
		size_t len = strlen(env->envp[i]) + 1;
		if (i != env->envp_idx - 1) {
			char *tail = env->envp[i + 1];
			memmove(env->envp[i], tail, size_t(env->buf + env->buflen - tail));
			for (int j = i; j < env->envp_idx - 1; j++)
				env->envp[j] = env->envp[j + 1] - len;
		}
		env->envp_idx--;
		env->envp[env->envp_idx] = nullptr;
		env->buflen -= int(len);
	}
}

} // namespace

extern "C" int add_uevent_var(struct kobj_uevent_env *env, const char *fmt, ...)
{
	if (env->envp_idx >= UEVENT_NUM_ENVP) {
		WARN(1, "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	va_list args;
	va_start(args, fmt);
	int len = vsnprintf(&env->buf[env->buflen], sizeof(env->buf) - size_t(env->buflen), fmt, args);
	va_end(args);
	if (len >= int(sizeof(env->buf)) - env->buflen) {
		WARN(1, "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}

extern "C" int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	const char *action_string = kobject_actions[action];
	if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	struct kobject *top = kobj;
	while (!top->kset && top->parent)
		top = top->parent;
	if (!top->kset) {
		pr_debug("kobject: '%s' (%p): %s: attempted to send uevent without kset!\n", kobject_name(kobj), kobj,
			 __func__);
		return -EINVAL;
	}
	struct kset *kset = top->kset;
	const struct kset_uevent_ops *uevent_ops = kset->uevent_ops;

	if (kobj->uevent_suppress) {
		pr_debug("kobject: '%s' (%p): %s: uevent_suppress caused the event to drop!\n", kobject_name(kobj),
			 kobj, __func__);
		return 0;
	}
	if (uevent_ops && uevent_ops->filter && !uevent_ops->filter(kobj)) {
		pr_debug("kobject: '%s' (%p): %s: filter function caused the event to drop!\n", kobject_name(kobj),
			 kobj, __func__);
		return 0;
	}
	const char *subsystem = uevent_ops && uevent_ops->name ? uevent_ops->name(kobj) : kobject_name(&kset->kobj);
	if (!subsystem) {
		pr_debug("kobject: '%s' (%p): %s: unset subsystem caused the event to drop!\n", kobject_name(kobj),
			 kobj, __func__);
		return 0;
	}

	struct kobj_uevent_env *env = static_cast<struct kobj_uevent_env *>(kzalloc(sizeof(*env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	char *devpath = kobject_get_path(kobj, GFP_KERNEL);
	int retval;
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}
	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (!retval)
		retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (!retval)
		retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	for (int i = 0; !retval && envp_ext && envp_ext[i]; i++)
		retval = add_uevent_var(env, "%s", envp_ext[i]);
	if (retval)
		goto exit;
	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(kobj, env);
		if (retval) {
			pr_debug("kobject: '%s' (%p): %s: uevent() returned %d\n", kobject_name(kobj), kobj, __func__,
				 retval);
			goto exit;
		}
	}
	if (action == KOBJ_ADD)
		kobj->state_add_uevent_sent = 1;
	else if (action == KOBJ_UNBIND)
		zap_modalias_env(env);

	mutex_lock(&uevent_sock_mutex);
	retval = add_uevent_var(env, "SEQNUM=%llu", ++uevent_seqnum);
	if (!retval)
		retval = kobject_uevent_net_broadcast(kobj, env, action_string, devpath);
	mutex_unlock(&uevent_sock_mutex);
exit:
	kfree(devpath);
	kfree(env);
	return retval;
}

extern "C" int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

extern "C" int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count)
{
	enum kobject_action action;
	const char *action_args;
	struct kobj_uevent_env *env = nullptr;
	const char *msg = nullptr;
	int r = kobject_action_type(buf, count, &action, &action_args);
	if (r) {
		msg = "unknown uevent action string";
		goto out;
	}
	if (!action_args) {
		char uuid_var[] = "SYNTH_UUID=0";
		char *no_uuid_envp[] = {uuid_var, nullptr};
		r = kobject_uevent_env(kobj, action, no_uuid_envp);
		goto out;
	}
	r = kobject_action_args(action_args, count - size_t(action_args - buf), &env);
	if (r == -EINVAL) {
		msg = "incorrect uevent action arguments";
		goto out;
	}
	if (r)
		goto out;
	// The extra variables are the environment's own, NULL-terminated.
	{
		char *ext[UEVENT_NUM_ENVP + 1];
		for (int i = 0; i < env->envp_idx; i++)
			ext[i] = env->envp[i];
		ext[env->envp_idx] = nullptr;
		r = kobject_uevent_env(kobj, action, ext);
	}
	kfree(env);
out:
	if (r) {
		char *devpath = kobject_get_path(kobj, GFP_KERNEL);
		pr_warn("synth uevent: %s: %s\n", devpath ? devpath : "unknown device",
			msg ? msg : "failed to send uevent");
		kfree(devpath);
	}
	return r;
}

// The per-namespace sockets come with the network stack; until then there
// is nothing to set up.
extern "C" int __init kobject_uevent_init(void)
{
	return 0;
}
postcore_initcall(kobject_uevent_init);

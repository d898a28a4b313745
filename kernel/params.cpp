// Kernel and module parameters: matching "name=value" words against a
// parameter table (parse_args), the standard value types with their parse
// and print rules, fixed strings, arrays, heap copies of string values, the
// unsafe and hardware flags, and the parameter locks.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/cmdline.h>
#include <ovrin/ctype.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constexpr size_t PAGE_LIMIT = 4096; // every get writes into one page
constexpr size_t CHARP_MAX = 1024;

DEFINE_MUTEX(param_lock);

// A module's parameters have the module's lock; built-in ones share one.
struct mutex *param_mutex(struct module *mod)
{
	return mod ? &mod->param_lock : &param_lock;
}

// A heap copy of a string value: the link, then the text.
struct kmalloced_param {
	kmalloced_param *next;
	kmalloced_param *prev;
	char val[];
};
static_assert(sizeof(kmalloced_param) == 8, "list link is 8 bytes");

kmalloced_param *kmalloced_params;

// New copies go to the head of the list.
void *kmalloc_parameter(size_t size)
{
	auto *p = static_cast<kmalloced_param *>(kmalloc(sizeof(kmalloced_param) + size, GFP_KERNEL));
	if (!p)
		return nullptr;
	p->prev = nullptr;
	p->next = kmalloced_params;
	if (kmalloced_params)
		kmalloced_params->prev = p;
	kmalloced_params = p;
	return p->val;
}

// Frees a value only when it is one of our copies (not command-line text).
void maybe_kfree_parameter(void *param)
{
	for (kmalloced_param *p = kmalloced_params; p; p = p->next) {
		if (p->val == param) {
			if (p->prev)
				p->prev->next = p->next;
			else
				kmalloced_params = p->next;
			if (p->next)
				p->next->prev = p->prev;
			kfree(p);
			return;
		}
	}
}

char dash2underscore(char c)
{
	return c == '-' ? '_' : c;
}

// The parameter's lock, held for the lifetime of the guard.
class [[nodiscard]] param_lock_guard {
public:
	explicit param_lock_guard(struct module *mod) : mod_(mod) { kernel_param_lock(mod_); }
	~param_lock_guard() { kernel_param_unlock(mod_); }
	param_lock_guard(const param_lock_guard &) = delete;
	param_lock_guard &operator=(const param_lock_guard &) = delete;

private:
	struct module *mod_;
};

int parse_one(char *param, char *val, const char *doing, const struct kernel_param *params, unsigned num_params,
	      s16 min_level, s16 max_level, void *arg,
	      int (*handle_unknown)(char *param, char *val, const char *doing, void *arg))
{
	for (unsigned i = 0; i < num_params; i++) {
		const struct kernel_param *kp = &params[i];
		if (!parameq(param, kp->name))
			continue;
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		// A value is needed unless the type says it may be left out.
		if (!val && !(kp->ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		pr_debug("handling %s with %p\n", param, (void *)kp->ops->set);
		param_lock_guard g(kp->mod);
		if (!param_check_unsafe(kp))
			return -EPERM;
		return kp->ops->set(val, kp);
	}

	if (handle_unknown) {
		pr_debug("doing %s: %s='%s'\n", doing, param, val);
		return handle_unknown(param, val, doing, arg);
	}

	pr_debug("Unknown argument '%s'\n", param);
	return -ENOENT;
}

template <class T>
int get_number(char *buffer, const char *fmt, T v)
{
	return scnprintf(buffer, PAGE_LIMIT, fmt, v);
}

} // namespace

extern "C" bool param_check_unsafe(const struct kernel_param *kp)
{
	if ((kp->flags & KERNEL_PARAM_FL_HWPARAM) && security_locked_down(LOCKDOWN_MODULE_PARAMETERS))
		return false;
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		pr_notice("Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
	return true;
}

extern "C" bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

extern "C" bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

extern "C" void kernel_param_lock(struct module *mod)
{
	mutex_lock(param_mutex(mod));
}
EXPORT_SYMBOL(kernel_param_lock);

extern "C" void kernel_param_unlock(struct module *mod)
{
	mutex_unlock(param_mutex(mod));
}
EXPORT_SYMBOL(kernel_param_unlock);

extern "C" char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num,
			    s16 min_level, s16 max_level, void *arg,
			    int (*unknown)(char *param, char *val, const char *doing, void *arg))
{
	char *err = nullptr;

	args = skip_spaces(args);
	if (*args)
		pr_debug("doing %s, parsing ARGS: '%s'\n", doing, args);

	while (*args) {
		char *param, *val;
		bool irq_was_disabled = irqs_disabled();

		args = next_arg(args, &param, &val);
		// A bare "--" ends the options: the rest belongs to someone else.
		if (!val && strcmp(param, "--") == 0)
			return err ?: args;

		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ?: "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ?: "", param);
			break;
		}
		err = static_cast<char *>(ERR_PTR(ret));
	}
	return err;
}

// The number types: a strict parse with the base taken from the text.
#define STANDARD_PARAM_DEF(name, type, format, strtolfn)                                \
	extern "C" int param_set_##name(const char *val, const struct kernel_param *kp) \
	{                                                                               \
		return strtolfn(val, 0, static_cast<type *>(kp->arg));                  \
	}                                                                               \
	extern "C" int param_get_##name(char *buffer, const struct kernel_param *kp)    \
	{                                                                               \
		return get_number(buffer, format "\n", *static_cast<type *>(kp->arg));  \
	}                                                                               \
	extern "C" const struct kernel_param_ops param_ops_##name = {.set = param_set_##name, .get = param_get_##name};

STANDARD_PARAM_DEF(byte, unsigned char, "%hhu", kstrtou8)
STANDARD_PARAM_DEF(short, short, "%hi", kstrtos16)
STANDARD_PARAM_DEF(ushort, unsigned short, "%hu", kstrtou16)
STANDARD_PARAM_DEF(int, int, "%i", kstrtoint)
STANDARD_PARAM_DEF(uint, unsigned int, "%u", kstrtouint)
STANDARD_PARAM_DEF(long, long, "%li", kstrtol)
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", kstrtoul)
STANDARD_PARAM_DEF(ullong, unsigned long long, "%llu", kstrtoull)
STANDARD_PARAM_DEF(hexint, unsigned int, "%#08x", kstrtouint)
EXPORT_SYMBOL(param_ops_byte);
EXPORT_SYMBOL(param_ops_short);
EXPORT_SYMBOL(param_ops_ushort);
EXPORT_SYMBOL(param_ops_int);
EXPORT_SYMBOL(param_ops_uint);
EXPORT_SYMBOL(param_ops_long);
EXPORT_SYMBOL(param_ops_ulong);
EXPORT_SYMBOL(param_ops_ullong);
EXPORT_SYMBOL(param_ops_hexint);

extern "C" int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min, unsigned int max)
{
	if (!val)
		return -EINVAL;
	unsigned int num;
	int ret = kstrtouint(val, 0, &num);
	if (ret)
		return ret;
	if (num < min || num > max)
		return -EINVAL;
	*static_cast<unsigned int *>(kp->arg) = num;
	return 0;
}

extern "C" int param_set_charp(const char *val, const struct kernel_param *kp)
{
	size_t len = strlen(val);
	if (len > CHARP_MAX) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}

	char **slot = static_cast<char **>(kp->arg);
	maybe_kfree_parameter(*slot);

	// Before the allocator works the value stays in the command line,
	// which lives for good.
	if (slab_is_available()) {
		char *copy = static_cast<char *>(kmalloc_parameter(len + 1));
		if (!copy)
			return -ENOMEM;
		memcpy(copy, val, len + 1);
		*slot = copy;
	} else {
		*slot = const_cast<char *>(val);
	}
	return 0;
}

extern "C" int param_get_charp(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_LIMIT, "%s\n", *static_cast<char **>(kp->arg));
}

extern "C" void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*static_cast<char **>(arg));
}

extern "C" const struct kernel_param_ops param_ops_charp = {
	.set = param_set_charp, .get = param_get_charp, .free = param_free_charp};

// No value means "1": a bare "name" switches a flag on.
extern "C" int param_set_bool(const char *val, const struct kernel_param *kp)
{
	if (!val)
		val = "1";
	return kstrtobool(val, static_cast<bool *>(kp->arg));
}

extern "C" int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_LIMIT, "%c\n", *static_cast<bool *>(kp->arg) ? 'Y' : 'N');
}

extern "C" const struct kernel_param_ops param_ops_bool = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG, .set = param_set_bool, .get = param_get_bool};

// Once on it stays on: a false value on a true variable is refused.
extern "C" int param_set_bool_enable_only(const char *val, const struct kernel_param *kp)
{
	bool *target = static_cast<bool *>(kp->arg);
	bool new_value;
	struct kernel_param dummy = *kp;
	dummy.arg = &new_value;

	int err = param_set_bool(val, &dummy);
	if (err)
		return err;
	if (!new_value && *target)
		return -EROFS;
	if (new_value)
		*target = true;
	return 0;
}

extern "C" int param_get_bool_enable_only(char *buffer, const struct kernel_param *kp)
{
	return param_get_bool(buffer, kp);
}

extern "C" const struct kernel_param_ops param_ops_bool_enable_only = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG, .set = param_set_bool_enable_only, .get = param_get_bool};

extern "C" int param_set_invbool(const char *val, const struct kernel_param *kp)
{
	bool boolval;
	struct kernel_param dummy = *kp;
	dummy.arg = &boolval;
	int ret = param_set_bool(val, &dummy);
	if (ret == 0)
		*static_cast<bool *>(kp->arg) = !boolval;
	return ret;
}

extern "C" int param_get_invbool(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_LIMIT, "%c\n", *static_cast<bool *>(kp->arg) ? 'N' : 'Y');
}

extern "C" const struct kernel_param_ops param_ops_invbool = {.set = param_set_invbool, .get = param_get_invbool};

// A bool stored as 0 or 1 in an int.
extern "C" int param_set_bint(const char *val, const struct kernel_param *kp)
{
	bool v;
	struct kernel_param boolkp = *kp;
	boolkp.arg = &v;
	int ret = param_set_bool(val, &boolkp);
	if (ret == 0)
		*static_cast<int *>(kp->arg) = v;
	return ret;
}

extern "C" int param_get_bint(char *buffer, const struct kernel_param *kp)
{
	return param_get_int(buffer, kp);
}

extern "C" const struct kernel_param_ops param_ops_bint = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG, .set = param_set_bint, .get = param_get_int};

// Fixed strings: copied into the parameter's own buffer.
extern "C" int param_set_copystring(const char *val, const struct kernel_param *kp)
{
	const struct kparam_string *kps = kp->str;
	if (strlen(val) + 1 > kps->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}

extern "C" int param_get_string(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_LIMIT, "%s\n", kp->str->string);
}

extern "C" const struct kernel_param_ops param_ops_string = {.set = param_set_copystring, .get = param_get_string};

// Arrays: a comma-separated list, each element through the element type.
namespace {

int param_array(struct module *mod, const char *name, const char *val, unsigned int max, void *elem, int elemsize,
		int (*set)(const char *, const struct kernel_param *kp), s16 level, unsigned int *num)
{
	struct kernel_param kp = {};
	kp.name = name;
	kp.mod = mod;
	kp.arg = elem;
	kp.level = s8(level);

	*num = 0;
	// The value text is the caller's writable command line: elements are
	// cut at their commas in place.
	char *cur = const_cast<char *>(val);
	bool more;
	do {
		if (*num == max) {
			pr_err("%s: can only take %i arguments\n", name, max);
			return -EINVAL;
		}
		size_t len = strcspn(cur, ",");
		more = cur[len] == ',';
		cur[len] = '\0';
		BUG_ON(!mutex_is_locked(param_mutex(mod)));
		int ret = set(cur, &kp);
		if (ret != 0)
			return ret;
		kp.arg = static_cast<char *>(kp.arg) + elemsize;
		cur += len + 1;
		(*num)++;
	} while (more);
	return 0;
}

} // namespace

extern "C" int param_array_set(const char *val, const struct kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	const struct kparam_array *arr = kp->arr;
	unsigned int temp_num;
	return param_array(kp->mod, kp->name, val, arr->max, arr->elem, arr->elemsize, arr->ops->set, kp->level,
			   arr->num ?: &temp_num);
}

// Each element's get may write a whole page, so it formats into a scratch
// page and only what still fits is appended: a long array is cut at the page
// end instead of running past it.
extern "C" int param_array_get(char *buffer, const struct kernel_param *kp)
{
	static char scratch[PAGE_LIMIT]; // used under the parameter lock
	const struct kparam_array *arr = kp->arr;
	struct kernel_param p = *kp;
	size_t off = 0;
	unsigned int count = arr->num ? *arr->num : arr->max;
	for (unsigned int i = 0; i < count; i++) {
		// The line end of the previous element becomes the separator
		// (none while nothing was written: an element may print nothing).
		if (i && off)
			buffer[off - 1] = ',';
		p.arg = static_cast<char *>(arr->elem) + arr->elemsize * i;
		BUG_ON(!mutex_is_locked(param_mutex(kp->mod)));
		int ret = arr->ops->get(scratch, &p);
		if (ret < 0)
			return ret;
		size_t room = PAGE_LIMIT - 1 - off;
		size_t n = size_t(ret) < room ? size_t(ret) : room;
		memcpy(buffer + off, scratch, n);
		off += n;
		if (n < size_t(ret))
			break;
	}
	buffer[off] = '\0';
	return int(off);
}

extern "C" void param_array_free(void *arg)
{
	const struct kparam_array *arr = static_cast<const struct kparam_array *>(arg);
	if (arr->ops->free)
		for (unsigned int i = 0; i < (arr->num ? *arr->num : arr->max); i++)
			arr->ops->free(static_cast<char *>(arr->elem) + arr->elemsize * i);
}

extern "C" const struct kernel_param_ops param_array_ops = {
	.set = param_array_set, .get = param_array_get, .free = param_array_free};

extern "C" void destroy_params(const struct kernel_param *params, unsigned num)
{
	for (unsigned i = 0; i < num; i++)
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
}

// Exported to modules.
EXPORT_SYMBOL(param_set_charp);
EXPORT_SYMBOL(param_get_charp);
EXPORT_SYMBOL(param_free_charp);
EXPORT_SYMBOL(param_ops_charp);
EXPORT_SYMBOL(param_ops_bool);
EXPORT_SYMBOL(param_ops_string);
EXPORT_SYMBOL(param_array_ops);
EXPORT_SYMBOL(param_set_int);
EXPORT_SYMBOL(param_get_int);
EXPORT_SYMBOL(param_ops_invbool);
EXPORT_SYMBOL(param_ops_bint);

EXPORT_SYMBOL(param_get_string);
EXPORT_SYMBOL(param_set_copystring);

// Kernel and module parameters: typed variables set by name from a text of
// "name=value" words (the kernel command line, a module's load arguments).
//
// Each parameter is a 20-byte kernel_param record in the "__param" table.
// Built-in code names its directory in the name: a file defines
// MODULE_PARAM_PREFIX (e.g. "printk.") before including this header;
// core_param() gives a bare name, which belongs to the "kernel" directory.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#ifndef MODULE_PARAM_PREFIX
#if defined(MODULE)
// A module's own parameters: bare names in its own directory.
#define MODULE_PARAM_PREFIX ""
#elif defined(OVRIN_MODULE_NAME)
#define MODULE_PARAM_PREFIX OVRIN_MODULE_NAME "."
#else
#define MODULE_PARAM_PREFIX ""
#endif
#endif

struct module;
struct kernel_param;

// The value may be omitted ("name" alone).
#define KERNEL_PARAM_OPS_FL_NOARG (1 << 0)

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp); // buffer of one page
	void (*free)(void *arg);
};
static_assert(sizeof(struct kernel_param_ops) == 16, "kernel_param_ops is 16 bytes");

// Setting it taints the kernel.
#define KERNEL_PARAM_FL_UNSAFE (1 << 0)
// Refused while the kernel is locked down.
#define KERNEL_PARAM_FL_HWPARAM (1 << 1)

struct kparam_string {
	unsigned int maxlen; // buffer size including the NUL
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num; // element count, may be null
	const struct kernel_param_ops *ops;
	void *elem;
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	u16 perm; // sysfs file mode; 0: no file
	s8 level; // start-up level the parse acts at
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};
static_assert(sizeof(struct kernel_param) == 20, "kernel_param is 20 bytes");
static_assert(__builtin_offsetof(struct kernel_param, perm) == 12 &&
		      __builtin_offsetof(struct kernel_param, level) == 14 &&
		      __builtin_offsetof(struct kernel_param, flags) == 15 &&
		      __builtin_offsetof(struct kernel_param, arg) == 16,
	      "kernel_param layout is shared with modules");

#ifdef MODULE
#define THIS_MODULE (&__this_module)
extern struct module __this_module;
#else
#define THIS_MODULE ((struct module *)nullptr)
#endif

// One record of the "__param" table.  init names the union member, e.g.
// .arg = &var.
#define __module_param_call(prefix, name, ops, init, perm, level, flags)            \
	static const char __param_str_##name[] = prefix #name;                      \
	static const struct kernel_param __param_##name __used __section("__param") \
		__aligned(sizeof(void *)) = {__param_str_##name, THIS_MODULE, ops, (u16)(perm), level, flags, {init}}

#define module_param_cb(name, ops, argp, perm) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, .arg = (argp), perm, -1, 0)
#define module_param_cb_unsafe(name, ops, argp, perm) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, .arg = (argp), perm, -1, KERNEL_PARAM_FL_UNSAFE)
// A parameter that acts only while the start-up parse of its initcall level runs.
#define __level_param_cb(name, ops, argp, perm, level) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, .arg = (argp), perm, level, 0)

// Compile-time check that the variable has the parameter type's C type.
#define __param_check(name, p, type)                            \
	static inline __maybe_unused type *__check_##name(void) \
	{                                                       \
		return (p);                                     \
	}

#define param_check_byte(name, p) __param_check(name, p, unsigned char)
#define param_check_short(name, p) __param_check(name, p, short)
#define param_check_ushort(name, p) __param_check(name, p, unsigned short)
#define param_check_int(name, p) __param_check(name, p, int)
#define param_check_uint(name, p) __param_check(name, p, unsigned int)
#define param_check_long(name, p) __param_check(name, p, long)
#define param_check_ulong(name, p) __param_check(name, p, unsigned long)
#define param_check_ullong(name, p) __param_check(name, p, unsigned long long)
#define param_check_hexint(name, p) __param_check(name, p, unsigned int)
#define param_check_charp(name, p) __param_check(name, p, char *)
#define param_check_bool(name, p) __param_check(name, p, bool)
#define param_check_bool_enable_only param_check_bool
#define param_check_invbool(name, p) __param_check(name, p, bool)
#define param_check_bint param_check_int

// A module's parameter types ("parmtype=NAME:TYPE" in its ".modinfo").
#define __MODULE_PARM_TYPE_ID2(n) __modinfo_parmtype_##n
#define __MODULE_PARM_TYPE_ID(n) __MODULE_PARM_TYPE_ID2(n)
#ifdef MODULE
#define __MODULE_PARM_TYPE(name, type)                                                                    \
	[[gnu::section(".modinfo"), gnu::used, gnu::aligned(1)]] static const char __MODULE_PARM_TYPE_ID( \
		__COUNTER__)[] = "parmtype=" #name ":" type
#else
#define __MODULE_PARM_TYPE(name, type) static_assert(true, "")
#endif

#define module_param_named(name, value, type, perm)             \
	param_check_##type(name, &(value));                     \
	module_param_cb(name, &param_ops_##type, &value, perm); \
	__MODULE_PARM_TYPE(name, #type)
#define module_param_named_unsafe(name, value, type, perm) \
	param_check_##type(name, &(value));                \
	module_param_cb_unsafe(name, &param_ops_##type, &value, perm)
#define module_param(name, type, perm) module_param_named(name, name, type, perm)
#define module_param_unsafe(name, type, perm) module_param_named_unsafe(name, name, type, perm)
#define module_param_hw_named(name, value, type, hwtype, perm)                                       \
	param_check_##type(name, &(value));                                                          \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_##type, .arg = &(value), perm, -1, \
			    KERNEL_PARAM_FL_HWPARAM)
#define module_param_hw(name, type, hwtype, perm) module_param_hw_named(name, name, type, hwtype, perm)

// A parameter of the core kernel with a bare name ("panic", not "kernel.panic").
#define core_param(name, var, type, perm) \
	param_check_##type(name, &(var)); \
	__module_param_call("", name, &param_ops_##type, .arg = &(var), perm, -1, 0)
#define core_param_unsafe(name, var, type, perm) \
	param_check_##type(name, &(var));        \
	__module_param_call("", name, &param_ops_##type, .arg = &(var), perm, -1, KERNEL_PARAM_FL_UNSAFE)

// A fixed-size string buffer.
#define module_param_string(name, string, len, perm)                             \
	static const struct kparam_string __param_string_##name = {len, string}; \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_string, .str = &__param_string_##name, perm, -1, 0)

// A comma-separated array; nump (may be null) receives the element count.
#define module_param_array_named(name, array, type, nump, perm)                                             \
	param_check_##type(name, &(array)[0]);                                                              \
	static const struct kparam_array __param_arr_##name = {ARRAY_SIZE(array), sizeof((array)[0]), nump, \
							       &param_ops_##type, array};                   \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_array_ops, .arr = &__param_arr_##name, perm, -1, 0)
#define module_param_array(name, type, nump, perm) module_param_array_named(name, name, type, nump, perm)

#define STANDARD_PARAM_TYPE(type)                                             \
	extern const struct kernel_param_ops param_ops_##type;                \
	int param_set_##type(const char *val, const struct kernel_param *kp); \
	int param_get_##type(char *buffer, const struct kernel_param *kp)

__BEGIN_DECLS
extern const struct kernel_param __start___param[], __stop___param[];

STANDARD_PARAM_TYPE(byte);
STANDARD_PARAM_TYPE(short);
STANDARD_PARAM_TYPE(ushort);
STANDARD_PARAM_TYPE(int);
STANDARD_PARAM_TYPE(uint);
STANDARD_PARAM_TYPE(long);
STANDARD_PARAM_TYPE(ulong);
STANDARD_PARAM_TYPE(ullong);
STANDARD_PARAM_TYPE(hexint);
STANDARD_PARAM_TYPE(charp);
STANDARD_PARAM_TYPE(bool);
STANDARD_PARAM_TYPE(bool_enable_only);
STANDARD_PARAM_TYPE(invbool);
STANDARD_PARAM_TYPE(bint);
extern const struct kernel_param_ops param_ops_string;
extern const struct kernel_param_ops param_array_ops;
// param_array_ops' operations.
int param_array_set(const char *val, const struct kernel_param *kp);
int param_array_get(char *buffer, const struct kernel_param *kp);
void param_array_free(void *arg);

void param_free_charp(void *arg);
int param_set_copystring(const char *val, const struct kernel_param *kp);
int param_get_string(char *buffer, const struct kernel_param *kp);
int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min, unsigned int max);

bool parameq(const char *a, const char *b);
bool parameqn(const char *a, const char *b, size_t n);

// Parses args in place.  NULL when every word went well; the error of the
// last failing word as an error pointer; or, at a bare "--" word, the text
// after it (unless a word before it failed).
char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num, s16 min_level,
		 s16 max_level, void *arg, int (*unknown)(char *param, char *val, const char *doing, void *arg));

void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);
void destroy_params(const struct kernel_param *params, unsigned num);
// Whether a parameter may be set now (a hardware parameter not while the
// kernel is locked down; an unsafe one taints the kernel).
bool param_check_unsafe(const struct kernel_param *kp);

// A loaded module's "parameters" group (parameters with a mode only), and
// its removal.
int module_param_sysfs_setup(struct module *mod, const struct kernel_param *kparam, unsigned int num_params);
void module_param_sysfs_remove(struct module *mod);

// The "module" kset, /sys/module, with a directory per module and per
// built-in name that has parameters; made at the subsys initcalls.
int param_sysfs_init(void);
__END_DECLS

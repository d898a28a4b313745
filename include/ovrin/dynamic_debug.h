// Dynamic debug: every debug message site (pr_debug, dev_dbg) carries a
// record in the "__dyndbg" section, and whether it prints, with which
// prefixes, is switched per site at run time: through the control file
// /proc/dynamic_debug/control, the boot options "ddebug_query=", "dyndbg"
// and "MOD.dyndbg", and a module's "dyndbg" load argument.  The switch is
// the site's static key, so a disabled site costs one test.
//
// A file that defines DEBUG before its first include has its sites print
// from the start.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/jump_label.h>
#include <ovrin/types.h>

struct device;
struct net_device;

// One call site.
struct _ddebug {
	const char *modname;
	const char *function;
	const char *filename;
	const char *format;
	unsigned int lineno : 18;
	unsigned int flags : 8;
	union {
		struct static_key_true dd_key_true;
		struct static_key_false dd_key_false;
	} key;
} __aligned(8);
static_assert(sizeof(struct _ddebug) == 32, "module files hold call sites of 32 bytes");

#define DDEBUG_FLAG_NONE 0
#define DDEBUG_FLAG_PRINT (1 << 0)
#define DDEBUG_FLAG_INCL_MODNAME (1 << 1)
#define DDEBUG_FLAG_INCL_FUNCNAME (1 << 2)
#define DDEBUG_FLAG_INCL_LINENO (1 << 3)
#define DDEBUG_FLAG_INCL_TID (1 << 4)
#define DDEBUG_FLAG_INCL_ANY \
	(DDEBUG_FLAG_INCL_MODNAME | DDEBUG_FLAG_INCL_FUNCNAME | DDEBUG_FLAG_INCL_LINENO | DDEBUG_FLAG_INCL_TID)

#ifndef OVRIN_MODNAME
#define OVRIN_MODNAME "kernel"
#endif

__BEGIN_DECLS
extern struct _ddebug __start___dyndbg[], __stop___dyndbg[];

// Registers a module's n consecutive sites (the table keeps modname, not
// a copy): 0, or -ENOMEM (a loading module then goes on without them).
int ddebug_add_module(struct _ddebug *tab, unsigned int n, const char *modname);
// Drops the newest table whose name is modname itself (the same text
// object): 0, or -ENOENT.
int ddebug_remove_module(const char *mod_name);
// A module argument "dyndbg" (or "MOD.dyndbg"): 0 when taken, -ENOENT for
// any other name.
int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *modname);
// Runs the queries of the text (changed in place); modname, when given, is
// the module of queries that name none.  The sites matched, or the error
// of the last query that failed.
int ddebug_exec_queries(char *query, const char *modname);

__printf(2, 3) void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...);
__printf(3, 4) void __dynamic_dev_dbg(struct _ddebug *descriptor, const struct device *dev, const char *fmt, ...);
// A net device's message: through its parent device when it has one, with
// its name (or "(unnamed net_device)") and its registration state.
__printf(3, 4) void __dynamic_netdev_dbg(struct _ddebug *descriptor, const struct net_device *dev, const char *fmt,
					 ...);
__END_DECLS

#ifdef DEBUG
#define DDEBUG_FLAG_DEFAULT DDEBUG_FLAG_PRINT
#define _DPRINTK_KEY_INIT .key = {.dd_key_true = STATIC_KEY_TRUE_INIT}
#define DYNAMIC_DEBUG_BRANCH(descriptor) static_branch_likely(&(descriptor).key.dd_key_true)
#else
#define DDEBUG_FLAG_DEFAULT 0
#define _DPRINTK_KEY_INIT .key = {.dd_key_false = STATIC_KEY_FALSE_INIT}
#define DYNAMIC_DEBUG_BRANCH(descriptor) static_branch_unlikely(&(descriptor).key.dd_key_false)
#endif

#define DEFINE_DYNAMIC_DEBUG_METADATA(name, fmt)                          \
	static struct _ddebug __aligned(8) __section("__dyndbg") name = { \
		.modname = OVRIN_MODNAME,                                 \
		.function = __func__,                                     \
		.filename = __FILE__,                                     \
		.format = (fmt),                                          \
		.lineno = __LINE__,                                       \
		.flags = DDEBUG_FLAG_DEFAULT,                             \
		_DPRINTK_KEY_INIT,                                        \
	}

#define __dynamic_func_call(id, fmt, func, ...)         \
	do {                                            \
		DEFINE_DYNAMIC_DEBUG_METADATA(id, fmt); \
		if (DYNAMIC_DEBUG_BRANCH(id))           \
			func(&id, ##__VA_ARGS__);       \
	} while (0)

#define __dynamic_func_call_no_desc(id, fmt, func, ...) \
	do {                                            \
		DEFINE_DYNAMIC_DEBUG_METADATA(id, fmt); \
		if (DYNAMIC_DEBUG_BRANCH(id))           \
			func(__VA_ARGS__);              \
	} while (0)

#define __dd_cat2(a, b) a##b
#define __dd_cat(a, b) __dd_cat2(a, b)
#define __dd_unique_id __dd_cat(__ddebug_, __COUNTER__)

#define _dynamic_func_call(fmt, func, ...) __dynamic_func_call(__dd_unique_id, fmt, func, ##__VA_ARGS__)
#define _dynamic_func_call_no_desc(fmt, func, ...) __dynamic_func_call_no_desc(__dd_unique_id, fmt, func, ##__VA_ARGS__)

#define dynamic_pr_debug(fmt, ...) _dynamic_func_call(fmt, __dynamic_pr_debug, fmt, ##__VA_ARGS__)
#define dynamic_dev_dbg(dev, fmt, ...) _dynamic_func_call(fmt, __dynamic_dev_dbg, dev, fmt, ##__VA_ARGS__)
#define dynamic_netdev_dbg(dev, fmt, ...) _dynamic_func_call(fmt, __dynamic_netdev_dbg, dev, fmt, ##__VA_ARGS__)
#define dynamic_hex_dump(prefix_str, prefix_type, rowsize, groupsize, buf, len, ascii)                        \
	_dynamic_func_call_no_desc(__builtin_constant_p(prefix_str) ? prefix_str : "hexdump", print_hex_dump, \
				   KERN_DEBUG, prefix_str, prefix_type, rowsize, groupsize, buf, len, ascii)

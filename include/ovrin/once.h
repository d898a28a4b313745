// Run-once sections: DO_ONCE(func, args...) calls func the first time the
// site is reached and never again; afterwards the site's key is switched
// off, so that later passes cost one test.  DO_ONCE_SLOW serialises on a
// mutex instead of masking interrupts (func may sleep).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/jump_label.h>
#include <ovrin/moduleparam.h>

struct module;

__BEGIN_DECLS
// With interrupts masked (flags saved): true when the section must run
// (interrupts stay masked until __do_once_done).
bool __do_once_start(bool *done, unsigned long *flags);
void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod);
bool __do_once_slow_start(bool *done);
void __do_once_slow_done(bool *done, struct static_key_true *once_key, struct module *mod);
__END_DECLS

#define DO_ONCE(func, ...)                                                                      \
	({                                                                                      \
		bool ___ret = false;                                                            \
		static bool __section(".data.once") ___done = false;                            \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                                     \
		if (static_branch_unlikely(&___once_key)) {                                     \
			unsigned long ___flags;                                                 \
			___ret = __do_once_start(&___done, &___flags);                          \
			if (unlikely(___ret)) {                                                 \
				func(__VA_ARGS__);                                              \
				__do_once_done(&___done, &___once_key, &___flags, THIS_MODULE); \
			}                                                                       \
		}                                                                               \
		___ret;                                                                         \
	})

#define DO_ONCE_SLOW(func, ...)                                                           \
	({                                                                                \
		bool ___ret = false;                                                      \
		static bool __section(".data.once") ___done = false;                      \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                               \
		if (static_branch_unlikely(&___once_key)) {                               \
			___ret = __do_once_slow_start(&___done);                          \
			if (unlikely(___ret)) {                                           \
				func(__VA_ARGS__);                                        \
				__do_once_slow_done(&___done, &___once_key, THIS_MODULE); \
			}                                                                 \
		}                                                                         \
		___ret;                                                                   \
	})

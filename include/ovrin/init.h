// Boot options: handlers registered at build time in the ".init.setup"
// table and run by the command-line parsing at start-up.
#pragma once

#include <ovrin/compiler.h>

struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};

__BEGIN_DECLS
extern const struct obs_kernel_param __setup_start[], __setup_end[];
__END_DECLS

#define __setup_param(str, unique_id, fn, early)                                   \
	static const char __setup_str_##unique_id[] __initconst __aligned(1) = str; \
	static const struct obs_kernel_param __setup_##unique_id __used            \
		__section(".init.setup") __aligned(sizeof(long)) = {                 \
			__setup_str_##unique_id, fn, early}

// An option handled after the early ones; str includes its "=" when it takes a value.
#define __setup(str, fn) __setup_param(str, fn, fn, 0)
// An option parsed early, before memory is set up.
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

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

// The boot loader's command line, at most COMMAND_LINE_SIZE - 1 characters.
#define COMMAND_LINE_SIZE 1024
// Argument and environment tables of the first program: at most
// MAX_INIT_ARGS words after the program name (and as many environment
// strings), NULL-terminated.
#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32

__BEGIN_DECLS
extern char boot_command_line[COMMAND_LINE_SIZE];
extern const char *argv_init[MAX_INIT_ARGS + 2];
extern const char *envp_init[MAX_INIT_ENVS + 2];
// Set when a table overflowed: the kind ("init" or "env") and the word.
extern const char *panic_later, *panic_param;

// Runs the early options of boot_command_line, once.
void parse_early_param(void);
// Runs the early options of a writable command line.
void parse_early_options(char *cmdline);
// The non-early options: whether one of them consumed the word.
bool obsolete_checksetup(char *line);
// parse_args handlers of the start-up parse: words that are no kernel
// parameter go to the options above or to the first program.
int unknown_bootoption(char *param, char *val, const char *unused, void *arg);
int set_init_arg(char *param, char *val, const char *unused, void *arg);
__END_DECLS

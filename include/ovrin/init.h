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

#define __setup_param(str, unique_id, fn, early)                                                 \
	static const char __setup_str_##unique_id[] __initconst __aligned(1) = str;              \
	static const struct obs_kernel_param __setup_##unique_id __used __section(".init.setup") \
		__aligned(sizeof(long)) = {__setup_str_##unique_id, fn, early}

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

// ---------------------------------------------------------------------------
// Words of zero-initialised data that hold a value from the first
// instruction of C on: the entry code stores each right after clearing the
// bss.  Large tables that are zero but for a few words stay out of the
// image's initialised data this way.
struct bss_init_word {
	unsigned long *addr;
	unsigned long value;
};

#define BSS_INIT_WORD(id, address, val)                                                            \
	static const struct bss_init_word __bss_init_word_##id __used __section(".bss_init_words") \
		__aligned(sizeof(long)) = {address, val}

// The same for a one-word field of an object, with a pointer or number.
#define BSS_INIT_FIELD(id, field, val)                                     \
	static_assert(sizeof(field) == sizeof(unsigned long), "one word"); \
	BSS_INIT_WORD(id, reinterpret_cast<unsigned long *>(&(field)), (unsigned long)(val))

// A list head that starts empty: both links point at the head itself.
#define BSS_INIT_LIST_HEAD(id, head)                   \
	BSS_INIT_FIELD(id##_next, (head)->next, head); \
	BSS_INIT_FIELD(id##_prev, (head)->prev, head)

__BEGIN_DECLS
extern const struct bss_init_word __bss_init_words_start[], __bss_init_words_end[];
__END_DECLS

// ---------------------------------------------------------------------------
// Initcalls: start-up functions gathered at link time, one table per level,
// run in level order by process 1 (the early ones before the others).
typedef int (*initcall_t)(void);

#define ___define_initcall(fn, id, sec) \
	static const initcall_t __initcall_##fn##id __used __section(sec) __aligned(sizeof(long)) = fn

#define early_initcall(fn) ___define_initcall(fn, early, ".initcallearly.init")
#define pure_initcall(fn) ___define_initcall(fn, 0, ".initcall0.init")
#define core_initcall(fn) ___define_initcall(fn, 1, ".initcall1.init")
#define core_initcall_sync(fn) ___define_initcall(fn, 1s, ".initcall1s.init")
#define postcore_initcall(fn) ___define_initcall(fn, 2, ".initcall2.init")
#define postcore_initcall_sync(fn) ___define_initcall(fn, 2s, ".initcall2s.init")
#define arch_initcall(fn) ___define_initcall(fn, 3, ".initcall3.init")
#define arch_initcall_sync(fn) ___define_initcall(fn, 3s, ".initcall3s.init")
#define subsys_initcall(fn) ___define_initcall(fn, 4, ".initcall4.init")
#define subsys_initcall_sync(fn) ___define_initcall(fn, 4s, ".initcall4s.init")
#define fs_initcall(fn) ___define_initcall(fn, 5, ".initcall5.init")
#define fs_initcall_sync(fn) ___define_initcall(fn, 5s, ".initcall5s.init")
// After every "fs" initcall, before the "device" level.
#define rootfs_initcall(fn) ___define_initcall(fn, rootfs, ".initcallrootfs.init")
#define device_initcall(fn) ___define_initcall(fn, 6, ".initcall6.init")
#define device_initcall_sync(fn) ___define_initcall(fn, 6s, ".initcall6s.init")
#define late_initcall(fn) ___define_initcall(fn, 7, ".initcall7.init")
#define late_initcall_sync(fn) ___define_initcall(fn, 7s, ".initcall7s.init")
#define __initcall(fn) device_initcall(fn)
// Console drivers, registered by console_init before the initcall levels.
#define console_initcall(fn) ___define_initcall(fn, con, ".con_initcall.init")

// Where start-up stands: set by rest_init and kernel_init.
enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
	SYSTEM_SUSPEND,
};

__BEGIN_DECLS
extern const initcall_t __initcall_start[], __initcall0_start[], __initcall1_start[], __initcall2_start[],
	__initcall3_start[], __initcall4_start[], __initcall5_start[], __initcall6_start[], __initcall7_start[],
	__initcall_end[];
// The console drivers' initcalls (console_initcall).
extern const initcall_t __con_initcall_start[], __con_initcall_end[];

extern enum system_states system_state;
extern bool early_boot_irqs_disabled;
extern char *saved_command_line;
extern bool initcall_debug;
extern int reset_devices;
// The first program: "init=" and "rdinit=" (default "/init").
extern char *execute_command;
extern char *ramdisk_execute_command;

// The early initcalls, then the eight levels in order (process 1).
void do_pre_smp_initcalls(void);
void do_initcalls(void);
// Runs one initcall unless it is blacklisted (-EPERM); its result.
int do_one_initcall(initcall_t fn);
// Whether fn is named by "initcall_blacklist=".
bool initcall_blacklisted(initcall_t fn);
// With "initcall_debug": the probes that print each initcall's timing.
void initcall_debug_enable(void);

void rest_init(void);
int kernel_init(void *unused);
void kernel_init_freeable(void);
int run_init_process(const char *init_filename);
// The boot tests' aid (arch/arm/kernel/boottest.cpp): process 1 has its
// first program and goes to user mode next.
void boottest_init_handoff(void);

// Cuts a boot-configuration block off the end of [start, end): the new end.
unsigned long bootconfig_strip_initrd(unsigned long start, unsigned long end);

void calibrate_delay(void);
extern unsigned long preset_lpj;
__END_DECLS

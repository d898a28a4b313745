// BUG and WARN sites.
//
// BUG is the undefined instruction 0xe7f001f2 with a record in the
// "__bug_table" section giving the file and line; the undefined-instruction
// trap turns it into a "kernel BUG at" report.  WARN sites do not trap: they
// call the warning routine directly and go on.
#pragma once

#include <ovrin/compiler.h>

struct module;
struct elf32_hdr;
struct elf32_shdr;

#define BUG_INSTR_VALUE 0xe7f001f2

// Taint numbers.
#define TAINT_PROPRIETARY_MODULE 0
#define TAINT_FORCED_MODULE 1
#define TAINT_CPU_OUT_OF_SPEC 2
#define TAINT_FORCED_RMMOD 3
#define TAINT_MACHINE_CHECK 4
#define TAINT_BAD_PAGE 5
#define TAINT_USER 6
#define TAINT_DIE 7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN 9
#define TAINT_CRAP 10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE 12
#define TAINT_UNSIGNED_MODULE 13
#define TAINT_SOFTLOCKUP 14
#define TAINT_LIVEPATCH 15
#define TAINT_AUX 16
#define TAINT_RANDSTRUCT 17
#define TAINT_FLAGS_COUNT 18

#define LOCKDEP_STILL_OK 0
#define LOCKDEP_NOW_UNRELIABLE 1

// One BUG site: 12 bytes.
struct bug_entry {
	unsigned long bug_addr;
	const char *file;
	unsigned short line;
	unsigned short flags;
};
static_assert(sizeof(struct bug_entry) == 12, "bug_entry is 12 bytes");

#define BUGFLAG_WARNING (1 << 0)
#define BUGFLAG_ONCE (1 << 1)
#define BUGFLAG_DONE (1 << 2)
#define BUGFLAG_NO_CUT_HERE (1 << 3)
#define BUGFLAG_TAINT(taint) ((taint) << 8)

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

__BEGIN_DECLS
// The image's BUG and WARN sites (asm/tables.lds.h).
extern struct bug_entry __start___bug_table[], __stop___bug_table[];
struct pt_regs;
// Reports the BUG or WARN site at bugaddr, if it is one.
enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs);
struct bug_entry *find_bug(unsigned long bugaddr);
// True when the kernel word at addr can be read and is the BUG instruction.
int is_valid_bugaddr(unsigned long addr);
void generic_bug_clear_once(void);
// Module tables (a module's bug_table and num_bugs): added at the head of
// the list, unlinked on unload.
void module_bug_add(struct module *mod);
void module_bug_remove(struct module *mod);
// A loading module's "__bug_table", found among its sections and added;
// and its removal.
void module_bug_finalize(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs, struct module *mod);
void module_bug_cleanup(struct module *mod);
void dump_stack_print_info(const char *log_lvl);
// Console unblocking around an oops: oops_in_progress counts the reports
// being printed.
extern int oops_in_progress;
void bust_spinlocks(int yes);
// Lock debugging off after a first report; 1 when this call switched it off
// and the switch was not silent.
extern int debug_locks, debug_locks_silent;
int debug_locks_off(void);
void show_mem(unsigned int filter, void *nodemask);
void show_regs_print_info(const char *log_lvl);
__printf(1, 2) void dump_stack_set_arch_desc(const char *fmt, ...);
extern char dump_stack_arch_desc_str[128];
__printf(4, 5) void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...);
void add_taint(unsigned flag, int lockdep_ok);
void dump_stack(void);
__END_DECLS

// The table entry joins the section group of the function it sits in ("?"):
// when an inline function is emitted in several objects and the linker
// keeps one copy, the entries of the dropped copies go with them instead of
// pointing into discarded code.
#define BUG()                                                                                                         \
	do {                                                                                                          \
		__asm__ __volatile__("1:\t.word " __stringify(BUG_INSTR_VALUE) "\n"                                   \
									       "\t.pushsection __bug_table, \"a?\"\n" \
									       "\t.balign 4\n"                        \
									       "\t.word 1b, %c0\n"                    \
									       "\t.short %c1, 0\n"                    \
									       "\t.popsection" ::"i"(__FILE__),       \
				     "i"(__LINE__));                                                                  \
		__builtin_unreachable();                                                                              \
	} while (0)

#define BUG_ON(cond)                \
	do {                        \
		if (unlikely(cond)) \
			BUG();      \
	} while (0)

#define __WARN_printf(taint, fmt, ...) warn_slowpath_fmt(__FILE__, __LINE__, taint, fmt, ##__VA_ARGS__)

#define WARN_ON(cond)                                    \
	({                                               \
		int __ret_warn_on = !!(cond);            \
		if (unlikely(__ret_warn_on))             \
			__WARN_printf(TAINT_WARN, NULL); \
		unlikely(__ret_warn_on);                 \
	})

#define WARN(cond, fmt, ...)                                           \
	({                                                             \
		int __ret_warn_on = !!(cond);                          \
		if (unlikely(__ret_warn_on))                           \
			__WARN_printf(TAINT_WARN, fmt, ##__VA_ARGS__); \
		unlikely(__ret_warn_on);                               \
	})

#define WARN_ON_ONCE(cond)                                    \
	({                                                    \
		static bool __section(".data.once") __warned; \
		int __ret_warn_once = !!(cond);               \
		if (unlikely(__ret_warn_once && !__warned)) { \
			__warned = true;                      \
			__WARN_printf(TAINT_WARN, NULL);      \
		}                                             \
		unlikely(__ret_warn_once);                    \
	})

#define WARN_ONCE(cond, fmt, ...)                                      \
	({                                                             \
		static bool __section(".data.once") __warned;          \
		int __ret_warn_once = !!(cond);                        \
		if (unlikely(__ret_warn_once && !__warned)) {          \
			__warned = true;                               \
			__WARN_printf(TAINT_WARN, fmt, ##__VA_ARGS__); \
		}                                                      \
		unlikely(__ret_warn_once);                             \
	})

// Kernel messages: printk and its level prefixes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>

struct ratelimit_state;

#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

#define LOGLEVEL_SCHED -2   // deferred printing: stored, consoles not called
#define LOGLEVEL_DEFAULT -1 // the default message level
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

struct dev_printk_info;

__BEGIN_DECLS
// Logs a message; returns the number of text bytes stored (0 when dropped).
__printf(1, 2) int printk(const char *fmt, ...);
int vprintk(const char *fmt, va_list args);
int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt, va_list args);
__printf(1, 2) int printk_deferred(const char *fmt, ...);
int vprintk_deferred(const char *fmt, va_list args);
__printf(3, 4) int devkmsg_emit(int facility, int level, const char *fmt, ...);
__printf(1, 2) void early_printk(const char *fmt, ...);

// Console level, default message level, minimum and default console level.
extern int console_printk[4];
// printk_ratelimit()'s interval and burst, and the pause after each record
// (kernel.printk_delay, milliseconds).
extern struct ratelimit_state printk_ratelimit_state;
extern int printk_delay_msec;
// Set by panic: no more records, so the panic message stays the last one.
extern int suppress_printk;

// The console level that lets every record through.
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15
void console_verbose(void);

void defer_console_output(void);
void wake_up_klogd(void);
void printk_safe_flush(void);
void printk_safe_flush_on_panic(void);
void printk_nmi_enter(void);
void printk_nmi_exit(void);
void printk_nmi_direct_enter(void);
void printk_nmi_direct_exit(void);

bool __printk_ratelimit(const char *func);
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);

char *log_buf_addr_get(void);
u32 log_buf_len_get(void);
void setup_log_buf(int early);
__END_DECLS

#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

#define printk_ratelimit() __printk_ratelimit(__func__)

// The level character after a KERN_SOH, or 0 when the text has no prefix.
inline int printk_get_level(const char *buffer)
{
	if (buffer[0] == KERN_SOH_ASCII && buffer[1]) {
		switch (buffer[1]) {
		case '0' ... '7':
		case 'c':
			return buffer[1];
		}
	}
	return 0;
}

#define printk_once(fmt, ...)                          \
	({                                             \
		static bool __print_once;              \
		bool __ret_print_once = !__print_once; \
		if (!__print_once) {                   \
			__print_once = true;           \
			printk(fmt, ##__VA_ARGS__);    \
		}                                      \
		unlikely(__ret_print_once);            \
	})

#define pr_emerg(fmt, ...) printk(KERN_EMERG fmt, ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT fmt, ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT fmt, ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
// A debug message site, switched on and off at run time (dynamic_debug.h).
#define pr_debug(fmt, ...) dynamic_pr_debug(fmt, ##__VA_ARGS__)

#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_info_once(fmt, ...) printk_once(KERN_INFO fmt, ##__VA_ARGS__)

#include <ovrin/dynamic_debug.h>

// What the kernel log's own files share: limits, reader positions and the
// readers' wait queue, the printk-safe context and the record renderers.
#pragma once

#include <ovrin/syslog.h>
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk_ringbuffer.h>
#include <ovrin/sched_clock.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

// Average text bytes per record: the descriptor count is text size >> 5.
#define PRB_AVGBITS 5

// The largest text one record receives, and the formatting buffer's size.
#define LOG_LINE_MAX 992
#define PREFIX_MAX 32
#define CONSOLE_LOG_MAX 1024
#define CONSOLE_EXT_LOG_MAX 8192
#define DROPPED_TEXT_MAX 64

// printk_context layout.
#define PRINTK_SAFE_CONTEXT_MASK 0x07ffffff
#define PRINTK_NMI_DIRECT_CONTEXT_MASK 0x08000000
#define PRINTK_NMI_CONTEXT_MASK 0xf0000000
#define PRINTK_NMI_CONTEXT_OFFSET 0x10000000

#define LOG_NEWLINE 2
#define LOG_CONT 8

// Side-buffer geometry: the whole record is 8192 bytes.
#define SAFE_LOG_BUF_LEN 8172

struct irq_work;

__BEGIN_DECLS
// Where syslog and /dev/kmsg readers sleep until a record is readable.
extern char __log_buf[];
extern u32 log_buf_len;
extern char *log_buf;
extern unsigned long new_log_buf_len;
extern bool printk_time;
extern bool ignore_loglevel;
extern int boot_delay;
extern u64 loops_per_msec;
extern int printk_context;
extern bool __printk_percpu_data_ready;

// Reader positions.
extern u64 syslog_seq;
extern size_t syslog_partial;
extern bool syslog_time;
extern u64 clear_seq;

// Console state the readers and the writer touch.
extern u64 console_seq;
extern unsigned long console_dropped;
extern int nr_ext_console_drivers;
extern int console_msg_format;

// Moves the log from src into a new ring over the given storage and makes
// it the log; returns the next sequence number of src that was reached and
// the text bytes src had left free.
u64 log_buf_switch(struct printk_ringbuffer *src, struct printk_ringbuffer *dst, char *text, u32 size,
		   struct prb_desc *descs, struct printk_info *infos, unsigned int *free_out);
// "console=": one preferred console per option, up to eight.
int console_setup(char *str);
// Late check that no boot console lives in start-up memory.
int printk_late_init(void);
// The hot-plug steps "printk:dead" and "printk:online": flush pending output.
int console_cpu_notify(unsigned int cpu);
// "printk.devkmsg=".
int control_devkmsg(char *str);
// The irq_work functions of the log: wake the readers, flush the side buffers.
void wake_up_klogd_work_func(struct irq_work *work);
void __printk_safe_flush(struct irq_work *work);

unsigned int prb_space_used(const struct prb_data_ring *data, const struct prb_data_blk_lpos *blk);

void __printk_safe_enter(void);
void __printk_safe_exit(void);
int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt, va_list args);
int vprintk_func(const char *fmt, va_list args);
int vprintk_default(const char *fmt, va_list args);
bool printk_percpu_data_ready(void);
void printk_safe_init(void);
int console_trylock_spinning(void);

// Record renderings.
size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf);
size_t record_print_text(struct printk_record *r, bool syslog, bool time);
size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog, bool time);
size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info);
size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len, struct dev_printk_info *dev_info);
__END_DECLS

#ifdef __cplusplus
namespace ovrin {

// IRQs masked and printk-safe mode entered for the guard's lifetime: a
// printk from inside goes to the side buffer instead of recursing.
class [[nodiscard]] printk_safe_guard {
public:
	printk_safe_guard() : flags_(arch_local_irq_save()) { __printk_safe_enter(); }
	~printk_safe_guard()
	{
		__printk_safe_exit();
		arch_local_irq_restore(flags_);
	}
	printk_safe_guard(const printk_safe_guard &) = delete;
	printk_safe_guard &operator=(const printk_safe_guard &) = delete;

private:
	unsigned long flags_;
};

} // namespace ovrin
#endif

__BEGIN_DECLS
// Console state shared by the console files.
extern struct console *exclusive_console;
extern u64 exclusive_console_stop_seq;
extern struct console_cmdline console_cmdline[];
extern int preferred_console;
extern bool has_preferred_console;
extern int keep_bootcon;
__END_DECLS

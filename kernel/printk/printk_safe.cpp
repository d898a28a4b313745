// printk-safe and NMI contexts: where the log cannot be entered safely
// (recursion inside the writer or a console driver, the printk NMI context)
// messages go to small side buffers that are flushed into the log later.
#include <asm/cmpxchg.h>
#include <ovrin/irq_work.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "internal.h"

struct printk_safe_seq_buf {
	int len; // bytes written, the terminating zero not counted
	int message_lost;
	struct irq_work work;
	unsigned char buffer[SAFE_LOG_BUF_LEN];
};

static_assert(sizeof(printk_safe_seq_buf) == 8192, "a side buffer is 8192 bytes in all");

extern "C" {
int printk_context;
struct printk_safe_seq_buf safe_print_seq;
struct printk_safe_seq_buf nmi_print_seq;
}

namespace {

template <class T>
T load(const T &v)
{
	return *static_cast<const volatile T *>(&v);
}

void queue_flush_work(printk_safe_seq_buf *s)
{
	if (printk_percpu_data_ready())
		irq_work_queue(&s->work);
}

// Lockless append: the length only moves by compare-and-exchange, so a
// flush that resets it in between makes the writer start over.
int printk_safe_log_store(printk_safe_seq_buf *s, const char *fmt, va_list args)
{
	int len, add;

	for (;;) {
		len = load(s->len);
		if (len >= int(sizeof s->buffer) - 1) {
			{
				ovrin::irq_save_guard g;
				s->message_lost++;
			}
			queue_flush_work(s);
			return 0;
		}

		// The buffer may already hold a partial zero-terminated line; the
		// new text goes after it.
		va_list ap;
		va_copy(ap, args);
		add = vscnprintf(reinterpret_cast<char *>(s->buffer) + len, sizeof s->buffer - len, fmt, ap);
		va_end(ap);
		if (!add)
			return 0;

		if (cmpxchg(&s->len, len, len + add) == len)
			break;
	}
	queue_flush_work(s);
	return add;
}

void printk_safe_flush_line(const char *text, int len)
{
	// Stored without consoles: the flush runs from irq_work, and the
	// deferred output brings the lines to the consoles.
	printk_deferred("%.*s", len, text);
}

// Prints start..end line by line; a level prefix inside a line starts a
// new line, one at a line start stays with its line.
int printk_safe_flush_buffer(const char *start, size_t len)
{
	const char *c = start, *end = start + len;
	bool header = true;

	while (c < end) {
		if (*c == '\n') {
			printk_safe_flush_line(start, int(c - start) + 1);
			start = ++c;
			header = true;
			continue;
		}
		if (*c == KERN_SOH_ASCII && c + 1 < end && printk_get_level(c)) {
			if (header) {
				c = c + 2; // a prefix at the line start: skip over it
				continue;
			}
			printk_safe_flush_line(start, int(c - start));
			start = c++;
			header = true;
			continue;
		}
		header = false;
		c++;
	}

	// A partial last line: end it, so the next message starts fresh.
	if (start < end && !header) {
		static const char newline[] = KERN_CONT "\n";
		printk_safe_flush_line(start, int(end - start));
		printk_safe_flush_line(newline, int(sizeof newline - 1));
	}
	return int(len);
}

void report_message_lost(printk_safe_seq_buf *s)
{
	int lost = xchg(&s->message_lost, 0);
	if (lost)
		printk_deferred("Lost %d message(s)!\n", lost);
}

} // namespace

// The flush work; serialised by running with IRQs masked on one CPU.
extern "C" void __printk_safe_flush(struct irq_work *work)
{
	printk_safe_seq_buf *s = container_of(work, printk_safe_seq_buf, work);
	int i = 0;
	int len;

	{
		ovrin::irq_save_guard g;
		for (;;) {
			len = load(s->len);
			if ((i && i >= len) || len > int(sizeof s->buffer)) {
				static const char msg[] = "printk_safe_flush: internal error\n";
				printk_safe_flush_line(msg, int(sizeof msg - 1));
				len = 0;
			}
			if (!len)
				break;

			// Only the part this flush has not printed yet.
			i += printk_safe_flush_buffer(reinterpret_cast<char *>(s->buffer) + i, len - i);

			if (cmpxchg(&s->len, len, 0) == len)
				break;
		}
	}
	report_message_lost(s);
}

extern "C" void printk_safe_flush(void)
{
	__printk_safe_flush(&nmi_print_seq.work);
	__printk_safe_flush(&safe_print_seq.work);
}

extern "C" void printk_safe_flush_on_panic(void)
{
	// One CPU: no other flusher can hold the buffers.
	printk_safe_flush();
}

extern "C" void printk_safe_init(void)
{
	init_irq_work(&safe_print_seq.work, __printk_safe_flush);
	init_irq_work(&nmi_print_seq.work, __printk_safe_flush);
	// What was stored before the flush work existed.
	printk_safe_flush();
}

extern "C" void __printk_safe_enter(void)
{
	ovrin::irq_save_guard g;
	printk_context++;
}

extern "C" void __printk_safe_exit(void)
{
	ovrin::irq_save_guard g;
	printk_context--;
}

extern "C" void printk_nmi_enter(void)
{
	ovrin::irq_save_guard g;
	printk_context += PRINTK_NMI_CONTEXT_OFFSET;
}

extern "C" void printk_nmi_exit(void)
{
	ovrin::irq_save_guard g;
	printk_context -= PRINTK_NMI_CONTEXT_OFFSET;
}

extern "C" void printk_nmi_direct_enter(void)
{
	ovrin::irq_save_guard g;
	if (printk_context & PRINTK_NMI_CONTEXT_MASK)
		printk_context |= PRINTK_NMI_DIRECT_CONTEXT_MASK;
}

extern "C" void printk_nmi_direct_exit(void)
{
	ovrin::irq_save_guard g;
	printk_context &= ~PRINTK_NMI_DIRECT_CONTEXT_MASK;
}

extern "C" int vprintk_func(const char *fmt, va_list args)
{
	unsigned ctx = unsigned(load(printk_context));

	if (ctx & PRINTK_NMI_DIRECT_CONTEXT_MASK) {
		int len;
		{
			ovrin::irq_save_guard g;
			len = vprintk_store(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
		}
		defer_console_output();
		return len;
	}
	if (ctx & PRINTK_NMI_CONTEXT_MASK)
		return printk_safe_log_store(&nmi_print_seq, fmt, args);
	if (ctx & PRINTK_SAFE_CONTEXT_MASK)
		return printk_safe_log_store(&safe_print_seq, fmt, args);
	return vprintk_default(fmt, args);
}

// The console event: a record's text, which is not terminated where the
// console code holds it, kept in the record's tail without its trailing
// newline and with a terminator added.
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_printk_console.h>

DEFINE_TRACEPOINT(console);
DEFINE_TRACEPOINT_ITER(console, (const char *text, size_t len), (text, len))

#define CONSOLE_FIELDS(F) F(string, msg, text)
TRACE_CLASS_RECORD(console, CONSOLE_FIELDS);

namespace {

// A measured text, not a terminated string: the one writer the definitions
// cannot make.
void trace_event_raw_event_console(void *data, const char *text, size_t len)
{
	using R = trace_event_raw_console;
	if (len && text[len - 1] == '\n')
		len--;
	const unsigned int n = unsigned(len);
	trace_event_write<R>(data, n + 1, [&](R *e) {
		char *msg = e->__data;
		memcpy(msg, text, n);
		msg[n] = 0;
		e->__data_loc_msg = trace_data_loc(offsetof(R, __data), n + 1);
	});
}

} // namespace

TRACE_CLASS_PRINT(console, "\"%s\", __get_str(msg)", "%s", __get_str(msg));
TRACE_CLASS_DESC(console, "printk");
TRACE_EVENT_OF(console, console);

// A test module that registers a trace export for the kinds its "kinds"
// parameter names (TRACE_EXPORT_* bits, read at load) and counts what it is
// handed, per kind, in read-only parameters, with the text of the last
// marker; unloading unregisters it.
#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

namespace {

int kinds = TRACE_EXPORT_FUNCTION | TRACE_EXPORT_EVENT | TRACE_EXPORT_MARKER;
int functions, events, markers;
char last_marker[64];

void take(struct trace_export *, const void *entry, unsigned int size)
{
	auto *ent = static_cast<const struct trace_entry *>(entry);
	if (ent->type == TRACE_FN) {
		functions++;
	} else if (ent->type == TRACE_PRINT && size > sizeof(struct print_entry)) {
		markers++;
		auto *p = static_cast<const struct print_entry *>(entry);
		strscpy(last_marker, p->buf, sizeof last_marker);
	} else {
		events++;
	}
}

struct trace_export exporter = {.next = nullptr, .write = take, .flags = 0};

__init int mt_export_init(void)
{
	exporter.flags = kinds;
	return register_ftrace_export(&exporter) ? -EINVAL : 0;
}

void mt_export_exit(void)
{
	unregister_ftrace_export(&exporter);
}

} // namespace

module_param(kinds, int, 0444);
module_param(functions, int, 0444);
module_param(events, int, 0444);
module_param(markers, int, 0444);
module_param_string(last_marker, last_marker, sizeof last_marker, 0444);
module_init(mt_export_init);
module_exit(mt_export_exit);
MODULE_LICENSE("GPL");

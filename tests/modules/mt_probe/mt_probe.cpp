// A test module that attaches probes to the image's module_load and
// module_get events (which enables their static keys): it counts loads
// and names the last module loaded, and counts the module_get events
// mt_keys fires.
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/string.h>
#include <ovrin/trace_module.h>

#include "mt_probe.h"

namespace {

int loads, magic_gets;
char last[MODULE_NAME_LEN];

void on_load(void *, struct module *mod)
{
	loads++;
	strscpy(last, mod->name, sizeof(last));
}

void on_get(void *, struct module *, unsigned long ip)
{
	if (ip == MT_KEYS_MAGIC)
		magic_gets++;
}

__init int mt_probe_init(void)
{
	int err = tracepoint_probe_register(&__tracepoint_module_load, reinterpret_cast<void *>(on_load), nullptr);
	if (err)
		return err;
	err = tracepoint_probe_register(&__tracepoint_module_get, reinterpret_cast<void *>(on_get), nullptr);
	if (err)
		tracepoint_probe_unregister(&__tracepoint_module_load, reinterpret_cast<void *>(on_load), nullptr);
	return err;
}

void mt_probe_exit(void)
{
	tracepoint_probe_unregister(&__tracepoint_module_get, reinterpret_cast<void *>(on_get), nullptr);
	tracepoint_probe_unregister(&__tracepoint_module_load, reinterpret_cast<void *>(on_load), nullptr);
}

} // namespace

module_param(loads, int, 0444);
module_param(magic_gets, int, 0444);
module_param_string(last, last, sizeof(last), 0444);
module_init(mt_probe_init);
module_exit(mt_probe_exit);
MODULE_LICENSE("GPL");

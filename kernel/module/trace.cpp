// The module trace events ("module" system): a load finished, with the
// taint letters of its module; a module freed; a reference taken or
// dropped, with its caller and the raw count; a module requested from
// user space.  Their tracepoints are the module loader's
// (lifecycle.cpp).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/bug.h>
#include <ovrin/module.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_module.h>

#define MODULE_LOAD_FIELDS(F)                                                                              \
	F(field, "unsigned int", unsigned int, taints, unsigned(mod->taints))                              \
	F(string, name, mod->name)
TRACE_CLASS(module_load, "module", (struct module * mod), MODULE_LOAD_FIELDS, "%s %s", __get_str(name),
	    __print_flags(REC->taints & 0x3402, "", { (1UL << 12), "O" }, { (1UL << 1), "F" }, { (1UL << 10), "C" },
			  { (1UL << 13), "E" }));
TRACE_EVENT_OF(module_load, module_load);

#define MODULE_FREE_FIELDS(F) F(string, name, mod->name)
TRACE_CLASS(module_free, "module", (struct module * mod), MODULE_FREE_FIELDS, "%s", __get_str(name));
TRACE_EVENT_OF(module_free, module_free);

#define MODULE_REFCNT_FIELDS(F)                                                                            \
	F(field, "unsigned long", unsigned long, ip, ip)                                                  \
	F(field, "int", int, refcnt, atomic_read(&mod->refcnt))                                           \
	F(string, name, mod->name)
TRACE_CLASS(module_refcnt, "module", (struct module * mod, unsigned long ip), MODULE_REFCNT_FIELDS,
	    "%s call_site=%ps refcnt=%d", __get_str(name), (void *)REC->ip, REC->refcnt);
TRACE_EVENT_OF(module_refcnt, module_get);
TRACE_EVENT_OF(module_refcnt, module_put);

#define MODULE_REQUEST_FIELDS(F)                                                                           \
	F(field, "unsigned long", unsigned long, ip, ip)                                                  \
	F(field, "bool", bool, wait, wait)                                                                \
	F(string, name, name)
TRACE_CLASS(module_request, "module", (char *name, bool wait, unsigned long ip), MODULE_REQUEST_FIELDS,
	    "%s wait=%d call_site=%ps", __get_str(name), (bool)REC->wait, (void *)REC->ip);
TRACE_EVENT_OF(module_request, module_request);
// clang-format on

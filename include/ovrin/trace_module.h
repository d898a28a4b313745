// Trace events of modules: a load finished (module_load), a module torn
// down (module_free), a reference taken or dropped (module_get,
// module_put, with the caller's address), and a module requested from user
// space (module_request).  Probes take (data, event arguments).
#pragma once

#include <ovrin/tracepoint.h>

struct module;

DECLARE_TRACE_EVENT(module_load, (struct module * mod), (mod))
DECLARE_TRACE_EVENT(module_free, (struct module * mod), (mod))
DECLARE_TRACE_EVENT(module_get, (struct module * mod, unsigned long ip), (mod, ip))
DECLARE_TRACE_EVENT(module_put, (struct module * mod, unsigned long ip), (mod, ip))
DECLARE_TRACE_EVENT(module_request, (char *name, bool wait, unsigned long ip), (name, wait, ip))

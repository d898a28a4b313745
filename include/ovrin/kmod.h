// Module requests: asking the user-mode loader for a module by name.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// 0 when the loader ran and succeeded, its failure as a negative errno,
// -ENOENT when there is no loader program; with wait set it waits for the
// loader to finish.
__printf(2, 3) int __request_module(bool wait, const char *fmt, ...);
__END_DECLS

#define request_module(mod...) __request_module(true, mod)
#define request_module_nowait(mod...) __request_module(false, mod)

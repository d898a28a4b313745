// Module requests: asking the user-mode loader for a module by name.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>

#define KMOD_PATH_LEN 256

__BEGIN_DECLS
// The loader program (kernel.modprobe; empty: no requests), and the free
// slots for concurrent requests.
extern char modprobe_path[KMOD_PATH_LEN];
extern atomic_t kmod_concurrent_max;
// Runs the loader for the formatted name: 0 or its exit status, a
// negative errno (-ENOENT without a loader program, -ENAMETOOLONG for a
// name of 60 characters or more, the security modules' refusal, -ETIME
// after 5 seconds without a free slot); with wait set it waits for the
// loader to finish, else only until it runs.
__printf(2, 3) int __request_module(bool wait, const char *fmt, ...);
__END_DECLS

#define request_module(mod...) __request_module(true, mod)
#define request_module_nowait(mod...) __request_module(false, mod)

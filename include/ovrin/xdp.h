// XDP (programs run on received frames before packet buffers exist):
// what the device core offers its drivers so far.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Warns, with the calling function and line, about a misuse of XDP frames.
void xdp_warn(const char *msg, const char *func, const int line);
__END_DECLS

#define XDP_WARN(msg) xdp_warn(msg, __func__, __LINE__)

// Formatted printing into buffers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/stdarg.h>

__BEGIN_DECLS
__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
__END_DECLS

// Secure computing: the filter check a system call passes through on its
// way in when the thread has a filter (TIF_SECCOMP).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// 0 to run the call, -1 to skip it.
int __secure_computing(void);
__END_DECLS

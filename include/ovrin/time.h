// Time records between user space and the kernel.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/time64.h>
#include <ovrin/time_types.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

__BEGIN_DECLS
// 0 or -EFAULT.
int get_timespec64(struct timespec64 *ts, user_ptr<const struct __kernel_timespec> uts);
int put_timespec64(const struct timespec64 *ts, user_ptr<struct __kernel_timespec> uts);
int get_old_timespec32(struct timespec64 *ts, user_ptr<const void> uts);
int put_old_timespec32(const struct timespec64 *ts, user_ptr<void> uts);
__END_DECLS

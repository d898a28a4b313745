// Security-module hooks as the core kernel calls them.  Each answers 0 to
// allow, or the first refusing module's error.
#pragma once

#include <ovrin/compiler.h>

struct timespec64;
struct timezone;

__BEGIN_DECLS
// Setting the wall clock or the time zone (either may be NULL); the
// capability module refuses with -EPERM without CAP_SYS_TIME.
int security_settime64(const struct timespec64 *ts, const struct timezone *tz);
__END_DECLS

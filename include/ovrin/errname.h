// Names of error numbers, for messages.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// "-EINVAL" for -22, "EINVAL" for 22; NULL for numbers without a name.
const char *errname(int err);
__END_DECLS

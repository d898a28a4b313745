// What the test module mt_slow exports.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// 42.
int mt_slow_value(void);
__END_DECLS

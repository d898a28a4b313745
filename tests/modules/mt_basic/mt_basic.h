// What the test module mt_basic exports.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// a + b + the module's "value" parameter.
int mt_basic_add(int a, int b);
// The "value" parameter.
int mt_basic_value(void);
__END_DECLS

// The task running on this processor.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
struct task_struct *get_current(void);
__END_DECLS

#define current get_current()

// The task-state stand-in's test hooks (see task_state.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// What current_is_oom_victim says.
extern bool stub_task_oom_victim;
__END_DECLS

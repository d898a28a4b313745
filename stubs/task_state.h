// The task-state stand-in's test hooks (see task_state.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// What current_is_rt says.
extern bool stub_task_rt;
__END_DECLS

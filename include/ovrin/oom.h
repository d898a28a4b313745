// The out-of-memory killer's reaper as the address-space teardown calls it.
#pragma once

#include <ovrin/compiler.h>

struct mm_struct;

__BEGIN_DECLS
// Unmaps what can be freed of a victim's space; whether it got through.
bool __oom_reap_task_mm(struct mm_struct *mm);
__END_DECLS

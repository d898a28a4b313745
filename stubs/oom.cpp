// Stand-in for the OOM killer's reaper and victim marks until the killer
// is built: a victim's space is not reaped before its teardown, and a task
// marked as freeing memory is not preferred by anything; disabling the
// killer for the freezer always succeeds, as no victim is ever pending.
#include <ovrin/oom.h>

extern "C" {

bool __oom_reap_task_mm(struct mm_struct *)
{
	return true;
}

// No victim is ever being killed: the killer stops at once.
bool oom_killer_disable(long)
{
	return true;
}

void oom_killer_enable(void) {}

void set_current_oom_origin(void) {}
void clear_current_oom_origin(void) {}

} // extern "C"

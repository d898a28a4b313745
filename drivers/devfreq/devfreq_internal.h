// What the device frequency scaling core shares with its user views.
#pragma once

#include <ovrin/devfreq.h>

__BEGIN_DECLS
// The timer kinds' names, by kind.
extern const char devfreq_timer_name[DEVFREQ_TIMER_NUM][DEVFREQ_NAME_LEN];
void devfreq_debugfs_init(void);
__END_DECLS

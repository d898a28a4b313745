// The uevent stand-in's test hooks (see uevent.cpp): the last 16 events.
#pragma once

#include <ovrin/compiler.h>

struct kobject;

__BEGIN_DECLS
// Events recorded since the last clear.
int stub_uevent_count(void);
// Event i: its kobject, action and first extra variable; false when there
// is no such event.
bool stub_uevent_get(int i, struct kobject **kobj, int *action, const char **var);
void stub_uevent_clear(void);
__END_DECLS

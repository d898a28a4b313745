// The uevent socket stand-in's test hooks (see uevent_sock.cpp): the last
// 16 events handed to the listeners.
#pragma once

#include <ovrin/compiler.h>

struct kobject;

__BEGIN_DECLS
// Events recorded since the last clear.
int stub_uevent_count(void);
// Event i: its kobject, action and the variable after SUBSYSTEM (the first
// extra one when the sender gave any); false when there is no such event.
bool stub_uevent_get(int i, struct kobject **kobj, int *action, const char **var);
// The value of variable key in event i, or NULL.
const char *stub_uevent_var(int i, const char *key);
// Event i's message as a listener receives it ("action@devpath", NUL,
// then the variables), and its length; NULL when there is no such event.
const char *stub_uevent_msg(int i, int *len);
void stub_uevent_clear(void);
__END_DECLS

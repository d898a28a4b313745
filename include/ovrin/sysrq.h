// The magic SysRq key: one character naming an emergency action (sync,
// remount, reboot, dumps, signals, the console level), from a keyboard
// (Alt+SysRq+key), a console break followed by a character, or a write to
// /proc/sysrq-trigger.  An enable mask picks the groups of actions the
// keyboard and the consoles may run; the proc file is never held to it.
#pragma once

#include <ovrin/compiler.h>

// Groups of the enable mask (1 allows every action).
#define SYSRQ_ENABLE_LOG 0x0002
#define SYSRQ_ENABLE_KEYBOARD 0x0004
#define SYSRQ_ENABLE_DUMP 0x0008
#define SYSRQ_ENABLE_SYNC 0x0010
#define SYSRQ_ENABLE_REMOUNT 0x0020
#define SYSRQ_ENABLE_SIGNAL 0x0040
#define SYSRQ_ENABLE_BOOT 0x0080
#define SYSRQ_ENABLE_RTNICE 0x0100
// Log level, keyboard, sync, remount, reboot and real-time nice.
#define SYSRQ_DEFAULT_ENABLE 0x01b6

struct sysrq_key_op {
	void (*handler)(int key);
	const char *help_msg;
	const char *action_msg;
	int enable_mask;
};

__BEGIN_DECLS
// The enabled command groups; 0 when SysRq is off, 1 when it is forced on.
int sysrq_mask(void);
// A console's command: run when SysRq is on and the mask allows it.
void handle_sysrq(int key);
void __handle_sysrq(int key, bool check_mask);
// Fill or empty a key's slot: 0, or -1 when the slot holds another action
// (or, emptying, a key without a slot).
int register_sysrq_key(int key, const struct sysrq_key_op *op);
int unregister_sysrq_key(int key, const struct sysrq_key_op *op);
// The action of a key, or null.
const struct sysrq_key_op *__sysrq_get_key_op(int key);
// A new enable mask; the keyboard handler comes and goes with SysRq.
int sysrq_toggle_support(int enable_mask);
// The proc file, and the keyboard handler when SysRq is on.
int sysrq_init(void);
// Undoes sysrq_init; the enable mask stays.
void sysrq_exit(void);
__END_DECLS

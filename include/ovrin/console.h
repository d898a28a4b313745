// Consoles: driver-provided sinks that receive the kernel log's text.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct tty_driver;

enum cons_flags {
	CONS_REPLAY = 1,    // replay the whole log when registered
	CONS_PREFERRED = 2, // kept first in the list
	CONS_ENABLED = 4,   // receives output
	CONS_BOOT = 8,	    // boot console, replaced by a real one
	CONS_OFFLINE_OK = 16,
	CONS_BRAILLE = 32,
	CONS_EXTENDED = 64,
};

struct console {
	char name[16];
	void (*write)(struct console *, const char *, unsigned);
	int (*read)(struct console *, char *, unsigned);
	struct tty_driver *(*device)(struct console *, int *);
	void (*unblank)(void);
	int (*setup)(struct console *, char *);
	int (*exit)(struct console *);
	int (*match)(struct console *, char *name, int idx, char *options);
	short flags;
	short index;
	int cflag;
	unsigned ispeed;
	unsigned ospeed;
	void *data;
	struct console *next;
};

// One console named on the command line or by the platform.
struct console_cmdline {
	char name[16];
	int index;
	bool user_specified; // from "console=", not a platform default
	char *options;
};

#define MAX_CMDLINECONSOLES 8

enum con_flush_mode {
	CONSOLE_FLUSH_PENDING = 0,
	CONSOLE_REPLAY_ALL = 1,
};

#define for_each_console(con) for (con = console_drivers; con != nullptr; con = con->next)

__BEGIN_DECLS
extern struct console *console_drivers;
// The console early_printk writes to directly, once "earlyprintk" set it.
extern struct console *early_console;
// A "console=" option chose the consoles: the platform's choice is not taken.
extern int console_set_on_cmdline;
// "no_console_suspend" clears it: consoles keep running across suspend.
extern bool console_suspend_enabled;

void register_console(struct console *);
int unregister_console(struct console *);
int add_preferred_console(char *name, int idx, char *options);

void console_lock(void);
int console_trylock(void);
void console_unlock(void);
int is_console_locked(void);
void console_conditional_schedule(void);
void console_stop(struct console *);
void console_start(struct console *);
void suspend_console(void);
void resume_console(void);
void console_unblank(void);
void console_flush_on_panic(enum con_flush_mode mode);
struct tty_driver *console_device(int *index);
void console_init(void);
__END_DECLS

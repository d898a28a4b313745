// Consoles: driver-provided sinks that receive the kernel log's text.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct tty_driver;

enum cons_flags {
	CONS_REPLAY = 1,       // replay the whole log when registered
	CONS_PREFERRED = 2,    // kept first in the list
	CONS_ENABLED = 4,      // receives output
	CONS_BOOT = 8,         // boot console, replaced by a real one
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

__BEGIN_DECLS
void register_console(struct console *);
int unregister_console(struct console *);
__END_DECLS

/* What the module test programs share: loading a module file from memory
 * (init_module) or from its file (finit_module), removing one
 * (delete_module), reading and writing /proc and /sys files, the line of
 * /proc/modules for a name, and counting a text in the kernel log.  The
 * test modules are /lib/modules/NAME.ko, the malformed images
 * /lib/modules/bad/FILE (tools/build/badmodules.cpp). */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define MOD_DIR "/lib/modules/"

/* busybox rmmod's flags: O_NONBLOCK | O_EXCL. */
#define RMMOD_FLAGS 0x880
#define DELETE_FORCE 0x200

/* Mounts /proc and /sys once. */
void mods_setup(void);

/* The whole file into a buffer the library keeps (valid until the next
 * call): its length or -errno. */
long mods_read_image(const char *path, const char **image);

long mods_init_module(const void *image, unsigned long len, const char *args);
long mods_finit_module(int fd, const char *args, int flags);
long mods_delete_module(const char *name, unsigned int flags);

/* /lib/modules/NAME.ko by init_module or by finit_module. */
long mods_load(const char *name, const char *args);
long mods_fload(const char *name, const char *args, int flags);

/* A small file's text (terminated) in buf: its length or -errno. */
long mods_read(const char *path, char *buf, long size);
long mods_write(const char *path, const char *text);
/* "/sys/module/NAME/FILE" read into buf. */
long mods_sys(const char *name, const char *file, char *buf, long size);

/* The /proc/modules line of NAME (without its line end) in buf, with the
 * address field rewritten to "ADDR"; 0 when listed, -ENOENT when not. */
long mods_line(const char *name, char *buf, long size);
/* The address field of NAME's line. */
unsigned long mods_address(const char *name);

/* How often text occurs in the kernel log. */
int mods_log_count(const char *text);
/* Writes mark to the kernel log (through /dev/kmsg); 0 or -1.  How often
 * text occurs after the last mark in the log (-1: no mark). */
int mods_log_mark(const char *mark);
int mods_log_count_after(const char *mark, const char *text);

/* The taint letters of the last "Tainted: " line of the kernel log (the
 * letter of taint flag i at i - 1, blank when clear). */
const char *mods_last_taint(void);

/* Whether text occurs in s. */
int mods_contains(const char *s, const char *text);

/* VmallocUsed of /proc/meminfo, in kB. */
long mods_vmalloc_used(void);

/* Runs fn in a child that first drops every capability (and its uid when
 * drop_uid is set); the child's exit status. */
int mods_in_child(int (*fn)(void), int drop_uid);

// The syslog interface to the kernel log: actions of the system call (and
// of /proc/kmsg, which uses the same code) and the reader permission check.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/user_ptr.h>

#define SYSLOG_ACTION_CLOSE 0
#define SYSLOG_ACTION_OPEN 1
#define SYSLOG_ACTION_READ 2
#define SYSLOG_ACTION_READ_ALL 3
#define SYSLOG_ACTION_READ_CLEAR 4
#define SYSLOG_ACTION_CLEAR 5
#define SYSLOG_ACTION_CONSOLE_OFF 6
#define SYSLOG_ACTION_CONSOLE_ON 7
#define SYSLOG_ACTION_CONSOLE_LEVEL 8
#define SYSLOG_ACTION_SIZE_UNREAD 9
#define SYSLOG_ACTION_SIZE_BUFFER 10

#define SYSLOG_FROM_READER 0
#define SYSLOG_FROM_PROC 1

struct wait_queue_head;

__BEGIN_DECLS
extern int dmesg_restrict;
// Woken when records arrive for the readers.
extern struct wait_queue_head log_wait;

int do_syslog(int type, user_ptr<char> buf, int len, int source);
int check_syslog_permissions(int type, int source);
__END_DECLS

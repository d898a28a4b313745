/* POSIX message queues: the attribute record of mq_open and
 * mq_getsetattr, the priority limit, the notification kinds mq_notify
 * reads from a sigevent and the netlink notification's cookie. */
#pragma once

#include <ovrin/types.h>

/* Priorities run from 0 to MQ_PRIO_LIMIT - 1. */
#define MQ_PRIO_LIMIT 32768

struct mq_attr {
	__s32 mq_flags;	  /* O_NONBLOCK of the descriptor, or 0 */
	__s32 mq_maxmsg;  /* messages the queue holds */
	__s32 mq_msgsize; /* bytes of the largest message */
	__s32 mq_curmsgs; /* messages queued now */
	__s32 __reserved[4];
};

/* sigev_notify of an mq_notify request. */
#define MQ_NOTIFY_SIGNAL 0
#define MQ_NOTIFY_QUIET 1
#define MQ_NOTIFY_NETLINK 2

/* A netlink notification sends the registrant's 32-byte cookie, whose
 * last byte tells why. */
#define MQ_COOKIE_LEN 32
#define MQ_COOKIE_WOKEN 1
#define MQ_COOKIE_REMOVED 2

__uapi_check(sizeof(struct mq_attr) == 32, "mq_attr record");

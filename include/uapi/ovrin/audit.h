/* Audit's netlink protocol: the requests a control tool and the audit
 * daemon send, the status, feature and terminal blocks they carry, and
 * the wire form of a filter rule. */
#pragma once

#include "types.h"

/* Requests. */
#define AUDIT_REQ_GET_STATUS 1000
#define AUDIT_REQ_SET_STATUS 1001
#define AUDIT_REQ_OLD_LIST 1002
#define AUDIT_REQ_OLD_ADD 1003
#define AUDIT_REQ_OLD_DEL 1004
#define AUDIT_REQ_USER 1005
#define AUDIT_REQ_SIGNAL_INFO 1010
#define AUDIT_REQ_ADD_RULE 1011
#define AUDIT_REQ_DEL_RULE 1012
#define AUDIT_REQ_LIST_RULES 1013
#define AUDIT_REQ_TRIM 1014
#define AUDIT_REQ_MAKE_EQUIV 1015
#define AUDIT_REQ_TTY_GET 1016
#define AUDIT_REQ_TTY_SET 1017
#define AUDIT_REQ_SET_FEATURE 1018
#define AUDIT_REQ_GET_FEATURE 1019

/* User message ranges. */
#define AUDIT_FIRST_USER_MSG 1100
#define AUDIT_REC_USER_AVC 1107
#define AUDIT_REC_USER_TTY 1124
#define AUDIT_LAST_USER_MSG 1199
#define AUDIT_FIRST_USER_MSG2 2100
#define AUDIT_LAST_USER_MSG2 2999

/* Records a daemon gets besides the rest. */
#define AUDIT_REC_DAEMON_PROBE 1329

/* The multicast group of read-only listeners. */
#define AUDIT_NLGRP_READLOG 1

/* Which fields of a status change apply. */
#define AUDIT_STATUS_ENABLED 0x01
#define AUDIT_STATUS_FAILURE 0x02
#define AUDIT_STATUS_PID 0x04
#define AUDIT_STATUS_RATE_LIMIT 0x08
#define AUDIT_STATUS_BACKLOG_LIMIT 0x10
#define AUDIT_STATUS_BACKLOG_WAIT_TIME 0x20
#define AUDIT_STATUS_LOST 0x40
#define AUDIT_STATUS_BACKLOG_WAIT_TIME_ACTUAL 0x80

/* What the protocol offers (the status block's version word). */
#define AUDIT_FEATURE_BITMAP_ALL 0x7f

/* The longest backlog wait a status change accepts, in ticks. */
#define AUDIT_BACKLOG_WAIT_TIME_MAX 150000

struct audit_status {
	__u32 mask;
	__u32 enabled;
	__u32 failure;
	__u32 pid;
	__u32 rate_limit;
	__u32 backlog_limit;
	__u32 lost;
	__u32 backlog;
	__u32 feature_bitmap;
	__u32 backlog_wait_time;
	__u32 backlog_wait_time_actual;
};

/* Feature bits. */
#define AUDIT_FEATURE_VERSION 1
#define AUDIT_FEATURE_ONLY_UNSET_LOGINUID 0
#define AUDIT_FEATURE_LOGINUID_IMMUTABLE 1
#define AUDIT_LAST_FEATURE AUDIT_FEATURE_LOGINUID_IMMUTABLE

struct audit_features {
	__u32 vers;
	__u32 mask;
	__u32 features;
	__u32 lock;
};

struct audit_tty_status {
	__u32 enabled;
	__u32 log_passwd;
};

struct audit_sig_info {
	__u32 uid;
	__s32 pid;
	char ctx[];
};

/* Filter rules: the lists, the actions, and the wire form. */
#define AUDIT_FILTER_USER 0x00
#define AUDIT_FILTER_TASK 0x01
#define AUDIT_FILTER_ENTRY 0x02
#define AUDIT_FILTER_WATCH 0x03
#define AUDIT_FILTER_EXIT 0x04
#define AUDIT_FILTER_TYPE 0x05
#define AUDIT_FILTER_FS 0x06
#define AUDIT_NR_FILTERS 7
#define AUDIT_FILTER_PREPEND 0x10

#define AUDIT_NEVER 0
#define AUDIT_POSSIBLE 1
#define AUDIT_ALWAYS 2

#define AUDIT_MAX_FIELDS 64
#define AUDIT_MAX_KEY_LEN 256
#define AUDIT_BITMASK_SIZE 64

struct audit_rule_data {
	__u32 flags;
	__u32 action;
	__u32 field_count;
	__u32 mask[AUDIT_BITMASK_SIZE];
	__u32 fields[AUDIT_MAX_FIELDS];
	__u32 values[AUDIT_MAX_FIELDS];
	__u32 fieldflags[AUDIT_MAX_FIELDS];
	__u32 buflen;
	char buf[];
};

/* Operators of a rule's test (its fieldflags word). */
#define AUDIT_BIT_MASK 0x08000000
#define AUDIT_LESS_THAN 0x10000000
#define AUDIT_GREATER_THAN 0x20000000
#define AUDIT_NOT_EQUAL 0x30000000
#define AUDIT_EQUAL 0x40000000
#define AUDIT_BIT_TEST (AUDIT_BIT_MASK | AUDIT_EQUAL)
#define AUDIT_LESS_THAN_OR_EQUAL (AUDIT_LESS_THAN | AUDIT_EQUAL)
#define AUDIT_GREATER_THAN_OR_EQUAL (AUDIT_GREATER_THAN | AUDIT_EQUAL)
#define AUDIT_OPERATORS (AUDIT_EQUAL | AUDIT_NOT_EQUAL | AUDIT_BIT_MASK)

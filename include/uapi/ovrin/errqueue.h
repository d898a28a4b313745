/* Error-queue records: what a socket's error queue reports with each
 * packet, and the kinds of transmit time stamp it reports. */
#pragma once

#include "types.h"

struct sock_extended_err {
	__u32 ee_errno;
	__u8 ee_origin;
	__u8 ee_type;
	__u8 ee_code;
	__u8 ee_pad;
	__u32 ee_info;
	__u32 ee_data;
};

#define SO_EE_ORIGIN_NONE 0
#define SO_EE_ORIGIN_LOCAL 1
#define SO_EE_ORIGIN_ICMP 2
#define SO_EE_ORIGIN_ICMP6 3
#define SO_EE_ORIGIN_TXSTATUS 4
#define SO_EE_ORIGIN_TIMESTAMPING SO_EE_ORIGIN_TXSTATUS
#define SO_EE_ORIGIN_ZEROCOPY 5

/* ee_code of a zero-copy completion (ee_info .. ee_data the calls it
 * covers): the data was copied, so sending it zero-copy gained nothing. */
#define SO_EE_CODE_ZEROCOPY_COPIED 1

/* ee_info of a time-stamp report: where the stamp was taken. */
enum {
	SCM_TSTAMP_SND,
	SCM_TSTAMP_SCHED,
	SCM_TSTAMP_ACK,
};

__uapi_check(sizeof(struct sock_extended_err) == 16 && __uapi_offset(struct sock_extended_err, ee_info) == 8,
	     "sock_extended_err layout");

/* The extension structure an ICMP error quotes after its datagram
 * (RFC 4884): where it starts in the quoted part, and whether it was
 * malformed. */
struct sock_ee_data_rfc4884 {
	__u16 len;
	__u8 flags;
	__u8 reserved;
};

#define SO_EE_RFC4884_FLAG_INVALID 1

__uapi_check(sizeof(struct sock_ee_data_rfc4884) == 4, "sock_ee_data_rfc4884 layout");

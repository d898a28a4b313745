/* Namespace-id messages (RTM_NEWNSID, RTM_DELNSID, RTM_GETNSID): the id
 * by which one network namespace knows another, after a struct rtgenmsg
 * header. */
#pragma once

#include "types.h"

enum {
	NETNSA_NONE,
	/* The id (__s32; NETNSA_NSID_NOT_ASSIGNED: none, or "any" in a
	 * request that gives one). */
	NETNSA_NSID,
	/* The peer: by a process in it, or by a descriptor of its file. */
	NETNSA_PID,
	NETNSA_FD,
	/* Asked in another namespace, by the id the sender knows it by. */
	NETNSA_TARGET_NSID,
	/* In an answer to such a request: the sender's own id of the peer. */
	NETNSA_CURRENT_NSID,
	__NETNSA_MAX,
};
#define NETNSA_MAX (__NETNSA_MAX - 1)

#define NETNSA_NSID_NOT_ASSIGNED -1

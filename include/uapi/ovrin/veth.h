/* The veth link kind's own attributes (IFLA_INFO_DATA): the other end,
 * as an ifinfomsg header followed by link attributes of its own. */
#pragma once

enum { VETH_INFO_UNSPEC, VETH_INFO_PEER, __VETH_INFO_MAX };
#define VETH_INFO_MAX (__VETH_INFO_MAX - 1)

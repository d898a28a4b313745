// The routing-netlink attribute header: a length (header included) and a
// type, then the payload, padded to four bytes.  Shared with user space
// (<uapi/ovrin/rtnetlink.h>).
#pragma once

#include <uapi/ovrin/rtnetlink.h>

static_assert(sizeof(struct rtattr) == 4, "rtattr is 4 bytes");

// The generic-netlink stand-in's test hooks (see genetlink.cpp): ports
// that receive messages, and requests sent to a family.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct sk_buff;

// One attribute of a request.
struct stub_genl_attr {
	int type;
	int len;
	const void *data;
};

__BEGIN_DECLS
// A port receives what is unicast to it (the last eight messages are
// kept, counted in all); a unicast to a closed or unknown port is refused.
void stub_genl_open(u32 portid);
void stub_genl_close(u32 portid);
unsigned int stub_genl_received(u32 portid);
// The n-th latest message received there (0: the last), or null.
struct sk_buff *stub_genl_message(u32 portid, unsigned int n);
// Closes every port and drops what they kept.
void stub_genl_reset(void);
// Sends the family a request for cmd from portid with the attributes
// given: the command handler's result, -EPERM for a command that needs
// network administration without it, -EOPNOTSUPP for an unknown command
// or family.
int stub_genl_request(const char *family, u8 cmd, u32 portid, u32 seq, const struct stub_genl_attr *attrs,
		      unsigned int n);
__END_DECLS

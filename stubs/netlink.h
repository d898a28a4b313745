// The netlink-attribute stand-in's test hooks (see netlink.cpp): the last
// attribute put.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
extern int stub_nla_type;
extern int stub_nla_len;
extern unsigned char stub_nla_data[256];
__END_DECLS

// The network-namespace stand-in's test hooks (see net_namespace.cpp).
#pragma once

#include <ovrin/compiler.h>

struct net;

__BEGIN_DECLS
// Runs every registered hook's init for a namespace the test made (count
// and owner set): 0 or the first error, the hooks before it undone.
int stub_net_setup(struct net *net);
// Runs every hook's exit for it, newest first.
void stub_net_cleanup(struct net *net);
__END_DECLS

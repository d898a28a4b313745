// The key domain stand-in's test hooks (see key_domain.cpp).
#pragma once

#include <ovrin/compiler.h>

struct key_tag;

__BEGIN_DECLS
// Domains removed so far, and the last one.
extern unsigned stub_key_domains_removed;
extern struct key_tag *stub_key_last_removed;
__END_DECLS

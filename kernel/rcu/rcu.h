// What the RCU flavours share inside kernel/rcu.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Queues the grace periods SRCU domains asked for before workqueues existed.
void srcu_init(void);
__END_DECLS

// Modular comparison of 16-bit sequence values: a at or after b.
inline bool srcu_seq_ge(unsigned short a, unsigned short b)
{
	return static_cast<unsigned short>(a - b) < 0x8000;
}

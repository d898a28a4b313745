/* The simulator's fuzzer port as the board's fuzzer uses it
 * (<user/fuzz_layout.h>, FZ_PORT): mapped by the monitor, inherited by
 * its workers; off when the simulator has none (then every call here does
 * nothing). */
#pragma once

#include <ovrin/types.h>
#include <user/fuzz_layout.h>

/* Maps the port (the monitor, as root, before its first worker): its
 * flags (FZ_PORT_RECORDING, FZ_PORT_GUIDED), 0 when there is none. */
__u32 fz_port_map(void);
/* Whether the port is mapped. */
extern int fz_port_on;

static inline volatile __u32 *fz_port_slot(unsigned int worker)
{
	return (volatile __u32 *)(FZ_PORT + worker * FZ_PORT_SLOT);
}

static inline __u32 fz_port_get(unsigned int worker, __u32 reg)
{
	return fz_port_on ? fz_port_slot(worker)[reg / 4] : 0;
}

static inline void fz_port_put(unsigned int worker, __u32 reg, __u32 v)
{
	if (fz_port_on)
		fz_port_slot(worker)[reg / 4] = v;
}

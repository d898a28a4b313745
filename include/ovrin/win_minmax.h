// Windowed minimum and maximum: the best value of the measurements of the
// last win time units, kept as the best, second and third best in time
// order.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct minmax_sample {
	u32 t;
	u32 v;
};

struct minmax {
	struct minmax_sample s[3];
};

inline u32 minmax_get(const struct minmax *m)
{
	return m->s[0].v;
}

// Starts the window over at (t, meas).
inline u32 minmax_reset(struct minmax *m, u32 t, u32 meas)
{
	struct minmax_sample val = {t, meas};
	m->s[2] = m->s[1] = m->s[0] = val;
	return m->s[0].v;
}

__BEGIN_DECLS
u32 minmax_running_max(struct minmax *m, u32 win, u32 t, u32 meas);
u32 minmax_running_min(struct minmax *m, u32 win, u32 t, u32 meas);
__END_DECLS

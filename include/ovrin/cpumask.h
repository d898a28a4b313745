// CPU masks: one bit per possible CPU.  This build has one CPU, so a mask
// is one word and CPU 0 is the only possible one.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/percpu.h>

struct cpumask {
	unsigned long bits[1];
};
typedef struct cpumask cpumask_t;

static_assert(NR_CPUS <= 8 * sizeof(unsigned long), "a mask is one word");

static inline bool cpumask_empty(const struct cpumask *m)
{
	return !(m->bits[0] & ((1ul << NR_CPUS) - 1));
}
// Every possible CPU.
static inline void cpumask_setall(struct cpumask *m)
{
	m->bits[0] = (1ul << NR_CPUS) - 1;
}
static inline void cpumask_copy(struct cpumask *dst, const struct cpumask *src)
{
	dst->bits[0] = src->bits[0];
}
static inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *m)
{
	m->bits[0] |= 1ul << cpu;
}
static inline void cpumask_clear_cpu(unsigned int cpu, struct cpumask *m)
{
	m->bits[0] &= ~(1ul << cpu);
}
static inline bool cpumask_test_cpu(unsigned int cpu, const struct cpumask *m)
{
	return (m->bits[0] >> cpu) & 1;
}

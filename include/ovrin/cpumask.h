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

// Every CPU the mask can name, the CPUs that may ever exist, and the mask
// of one CPU.  Distinct objects: code may compare a mask's address with
// cpu_all_mask to see that a driver asked for "any CPU".
inline constexpr struct cpumask cpu_all_bits = {{(1ul << NR_CPUS) - 1}};
inline constexpr struct cpumask cpu_possible_bits = {{(1ul << NR_CPUS) - 1}};
inline constexpr struct cpumask cpu_bit_masks[NR_CPUS] = {{{1ul}}};
static_assert(NR_CPUS == 1, "cpu_bit_masks names CPU 0 only");
#define cpu_all_mask (&cpu_all_bits)
#define cpu_possible_mask (&cpu_possible_bits)
#define cpumask_of(cpu) (&cpu_bit_masks[(cpu)])

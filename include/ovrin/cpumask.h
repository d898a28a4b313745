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

inline bool cpumask_empty(const struct cpumask *m)
{
	return !(m->bits[0] & ((1ul << NR_CPUS) - 1));
}
// Every possible CPU.
inline void cpumask_setall(struct cpumask *m)
{
	m->bits[0] = (1ul << NR_CPUS) - 1;
}
inline void cpumask_copy(struct cpumask *dst, const struct cpumask *src)
{
	dst->bits[0] = src->bits[0];
}
inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *m)
{
	m->bits[0] |= 1ul << cpu;
}
inline void cpumask_clear_cpu(unsigned int cpu, struct cpumask *m)
{
	m->bits[0] &= ~(1ul << cpu);
}
inline bool cpumask_test_cpu(unsigned int cpu, const struct cpumask *m)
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

// The CPUs that may exist, are present, online and active (kernel/cpu.cpp),
// and how many are online.
__BEGIN_DECLS
extern struct cpumask __cpu_possible_mask;
extern struct cpumask __cpu_present_mask;
extern struct cpumask __cpu_online_mask;
extern struct cpumask __cpu_active_mask;
extern unsigned int __num_online_cpus;
// Sets or clears the CPU's online bit; the count follows the bit.
void set_cpu_online(unsigned int cpu, bool online);
void init_cpu_possible(const struct cpumask *src);
void init_cpu_present(const struct cpumask *src);
void init_cpu_online(const struct cpumask *src);
__END_DECLS
#define cpu_online_mask (&__cpu_online_mask)
#define cpu_present_mask (&__cpu_present_mask)
#define cpu_active_mask (&__cpu_active_mask)
inline bool cpu_online(unsigned int cpu)
{
	return cpumask_test_cpu(cpu, cpu_online_mask);
}
inline unsigned int num_online_cpus(void)
{
	return READ_ONCE(__num_online_cpus);
}
// Every processor the system may ever have: one.
inline unsigned int num_possible_cpus(void)
{
	return 1;
}

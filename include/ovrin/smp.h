// Cross-CPU calls.  There is one CPU: each runs the function on the
// calling CPU, with interrupts disabled as a remote call would run in
// interrupt context (smp_call_on_cpu calls it as it is).
#pragma once

#include <ovrin/compiler.h>

struct cpumask;

typedef void (*smp_call_func_t)(void *info);
typedef bool (*smp_cond_func_t)(int cpu, void *info);

// A call record for the asynchronous single call.
struct __call_single_data {
	smp_call_func_t func;
	void *info;
	unsigned int flags;
};
typedef struct __call_single_data call_single_data_t;

__BEGIN_DECLS
// 0, or -ENXIO for a CPU other than 0 (nothing called).
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
int smp_call_function_single_async(int cpu, call_single_data_t *csd);
void on_each_cpu(smp_call_func_t func, void *info, int wait);
// Calls only when the mask holds CPU 0.
void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
// Calls only when cond(0, info) says so; the mask is not consulted.
void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask);
void on_each_cpu_cond(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait);
// func(par) on CPU 0, or -ENXIO for another CPU.
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys);
__END_DECLS

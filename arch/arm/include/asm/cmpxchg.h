// Exchange and compare-and-exchange on the ARMv5 core.  The processor has no
// exclusive load and store, so both run with IRQs masked: on a uniprocessor
// that makes them atomic against everything but FIQs.
#pragma once

#include <asm/irqflags.h>
#include <ovrin/compiler.h>

#ifdef __cplusplus
namespace ovrin::arch {

template <class T>
static __always_inline T masked_xchg(T *ptr, T val)
{
	unsigned long flags = arch_local_irq_save();
	T old = *(volatile T *)ptr;
	*(volatile T *)ptr = val;
	arch_local_irq_restore(flags);
	return old;
}

template <class T>
static __always_inline T masked_cmpxchg(T *ptr, T old, T val)
{
	unsigned long flags = arch_local_irq_save();
	T cur = *(volatile T *)ptr;
	if (cur == old)
		*(volatile T *)ptr = val;
	arch_local_irq_restore(flags);
	return cur;
}

} // namespace ovrin::arch

// Both return the value *ptr held before the call; cmpxchg stores val only
// when that value equals old.
#define xchg(ptr, val) ovrin::arch::masked_xchg((ptr), (__typeof__(*(ptr)))(val))
#define cmpxchg(ptr, old, val) ovrin::arch::masked_cmpxchg((ptr), (__typeof__(*(ptr)))(old), (__typeof__(*(ptr)))(val))
#endif

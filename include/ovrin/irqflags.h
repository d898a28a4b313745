// Local interrupt masking.  On this uniprocessor, non-preemptible kernel,
// masking IRQs is also how short critical sections exclude each other.
#pragma once

#include <asm/irqflags.h>

#define local_irq_enable() arch_local_irq_enable()
#define local_irq_disable() arch_local_irq_disable()
#define local_irq_save(flags)                    \
	do {                                     \
		(flags) = arch_local_irq_save(); \
	} while (0)
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_save_flags(flags)                    \
	do {                                       \
		(flags) = arch_local_save_flags(); \
	} while (0)
#define irqs_disabled() arch_irqs_disabled()
#define irqs_disabled_flags(flags) arch_irqs_disabled_flags(flags)

#ifdef __cplusplus
namespace ovrin {

// Masks IRQs for the guard's lifetime and restores the previous state.
class [[nodiscard]] irq_save_guard {
public:
	irq_save_guard() : flags_(arch_local_irq_save()) {}
	~irq_save_guard() { arch_local_irq_restore(flags_); }
	irq_save_guard(const irq_save_guard &) = delete;
	irq_save_guard &operator=(const irq_save_guard &) = delete;

private:
	unsigned long flags_;
};

} // namespace ovrin
#endif

// Interrupt masking, spin locks and the masked exchange operations.
//
// The test image runs with IRQs masked and no interrupt source enabled, so
// briefly unmasking them here lets nothing in.
#include "ovtest.h"

#include <asm/cmpxchg.h>
#include <ovrin/irqflags.h>
#include <ovrin/spinlock.h>

OVTEST(irqflags, save_masks_and_restore_brings_back_the_previous_state)
{
	unsigned long outer, inner;
	local_irq_save(outer);
	EXPECT_TRUE(irqs_disabled());

	local_irq_enable();
	EXPECT_FALSE(irqs_disabled());
	local_irq_save(inner);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_FALSE(irqs_disabled_flags(inner));
	local_irq_restore(inner);
	EXPECT_FALSE(irqs_disabled());

	{
		ovrin::irq_save_guard guard;
		EXPECT_TRUE(irqs_disabled());
	}
	EXPECT_FALSE(irqs_disabled());
	local_irq_disable();
	EXPECT_TRUE(irqs_disabled());
	local_irq_restore(outer);
}

OVTEST(spinlock, irqsave_forms_mask_and_restore)
{
	static DEFINE_SPINLOCK(lock);
	unsigned long saved, flags;
	local_irq_save(saved);
	local_irq_enable();

	spin_lock_irqsave(&lock, flags);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock_irqrestore(&lock, flags);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_FALSE(spin_is_locked(&lock));

	{
		ovrin::spin_lock_irqsave_guard guard(lock);
		EXPECT_TRUE(irqs_disabled());
		EXPECT_FALSE(spin_trylock(&lock));
	}
	EXPECT_FALSE(irqs_disabled());
	EXPECT_FALSE(spin_is_locked(&lock));

	spin_lock_irq(&lock);
	EXPECT_TRUE(irqs_disabled());
	spin_unlock_irq(&lock);
	EXPECT_FALSE(irqs_disabled());

	local_irq_restore(saved);
}

OVTEST(spinlock, taking_a_held_lock_warns)
{
	static DEFINE_SPINLOCK(lock);
	ovtest_capture_start();
	spin_lock(&lock);
	spin_lock(&lock);
	spin_unlock(&lock);
	ovtest_capture_stop();
	EXPECT_LOGGED("spinlock recursion");
	ovtest_capture_start();
	spin_unlock(&lock);
	ovtest_capture_stop();
	EXPECT_LOGGED("unlocking free spinlock");

	EXPECT_TRUE(spin_trylock(&lock));
	spin_unlock(&lock);
}

OVTEST(cmpxchg, exchanges_only_on_match)
{
	static u32 word = 5;
	EXPECT_EQ(cmpxchg(&word, 4u, 9u), 5u);
	EXPECT_EQ(word, 5u);
	EXPECT_EQ(cmpxchg(&word, 5u, 9u), 5u);
	EXPECT_EQ(word, 9u);
	EXPECT_EQ(xchg(&word, 1u), 9u);
	EXPECT_EQ(word, 1u);

	static u8 byte = 0xff;
	EXPECT_EQ(cmpxchg(&byte, 0xff, 0x12), u8(0xff));
	EXPECT_EQ(byte, u8(0x12));

	static int *ptr = nullptr;
	static int target;
	EXPECT_EQ(cmpxchg(&ptr, nullptr, &target), (int *)nullptr);
	EXPECT_EQ(ptr, &target);
}

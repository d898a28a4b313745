// The key collector: one work item that frees keys nobody references,
// sweeps links to dead, invalidated and expired keys out of keyrings,
// arms a timer for the next expiry, and kills the keys of a type being
// unregistered in three passes before its unregistering task goes on.
#include "internal.h"

#include <asm/param.h>
#include <ovrin/bitops.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>
#include <ovrin/wait_bit.h>

namespace {

// Pass state kept between runs.
constexpr u8 KEY_GC_REAP_AGAIN = 0x01;
constexpr u8 KEY_GC_REAPING_LINKS = 0x02;
constexpr u8 KEY_GC_REAPING_DEAD_1 = 0x10;
constexpr u8 KEY_GC_REAPING_DEAD_2 = 0x20;
constexpr u8 KEY_GC_REAPING_DEAD_3 = 0x40;
constexpr u8 KEY_GC_FOUND_DEAD_KEY = 0x80;

constinit u8 gc_state = 0;
constinit struct list_head graveyard = {nullptr, nullptr};
constinit struct key_type *key_gc_dead_keytype = nullptr;

void key_gc_timer_func(struct timer_list *)
{
	key_gc_next_run = TIME64_MAX;
	key_schedule_gc_links();
}

void key_gc_unused_keys(struct list_head *keys)
{
	while (!list_empty(keys)) {
		struct key *key = list_entry(keys->next, struct key, graveyard_link);
		list_del(&key->graveyard_link);
		key_free_unreferenced(key);
	}
}

} // namespace

BSS_INIT_LIST_HEAD(key_graveyard, &graveyard);

extern "C" {

constinit struct timer_list key_gc_timer = {};
constinit unsigned key_gc_delay = 0;
BSS_INIT_WORD(key_gc_delay, reinterpret_cast<unsigned long *>(&key_gc_delay), 5 * 60);
constinit unsigned long key_gc_flags = 0;
constinit struct work_struct key_gc_work = {};
constinit time64_t key_gc_next_run = 0;
BSS_INIT_WORD(key_gc_next_run_lo, reinterpret_cast<unsigned long *>(&key_gc_next_run), 0xffffffffUL);
BSS_INIT_WORD(key_gc_next_run_hi, reinterpret_cast<unsigned long *>(&key_gc_next_run) + 1, 0x7fffffffUL);

constinit struct key_type key_type_dead = {};
BSS_INIT_FIELD(key_type_dead_name, key_type_dead.name, ".dead");

void key_schedule_gc(time64_t gc_at)
{
	time64_t now = ktime_get_real_seconds();
	if (gc_at <= now || test_bit(KEY_GC_REAP_KEYTYPE, &key_gc_flags)) {
		schedule_work(&key_gc_work);
	} else if (gc_at < key_gc_next_run) {
		key_gc_next_run = gc_at;
		// In 64 bits: a 32-bit difference wraps for an expiry some 200
		// days out and would arm a near timer for nothing.
		u64 delta = u64(gc_at - now) * HZ;
		if (delta > MAX_JIFFY_OFFSET)
			delta = MAX_JIFFY_OFFSET;
		mod_timer(&key_gc_timer, jiffies + (unsigned long)delta);
	}
}

void key_schedule_gc_links(void)
{
	set_bit(KEY_GC_KEY_EXPIRED, &key_gc_flags);
	schedule_work(&key_gc_work);
}

void key_set_expiry(struct key *key, time64_t expiry)
{
	key->expiry = expiry;
	if (expiry != TIME64_MAX) {
		if (!(key->type->flags & KEY_TYPE_INSTANT_REAP))
			expiry += key_gc_delay;
		key_schedule_gc(expiry);
	}
}

void key_gc_keytype(struct key_type *ktype)
{
	key_gc_dead_keytype = ktype;
	set_bit(KEY_GC_REAPING_KEYTYPE, &key_gc_flags);
	barrier();
	set_bit(KEY_GC_REAP_KEYTYPE, &key_gc_flags);
	schedule_work(&key_gc_work);
	cond_resched();
	wait_on_bit(&key_gc_flags, KEY_GC_REAPING_KEYTYPE, TASK_UNINTERRUPTIBLE);
	key_gc_dead_keytype = nullptr;
}

void key_garbage_collector(struct work_struct *)
{
	LIST_HEAD(graveyard_local);
	time64_t limit = ktime_get_real_seconds();
	time64_t new_timer = TIME64_MAX;
	struct key_type *dead = key_gc_dead_keytype;

	gc_state = u8((gc_state & (KEY_GC_REAPING_DEAD_1 | KEY_GC_REAPING_DEAD_2)) << 1);
	if (test_and_clear_bit(KEY_GC_KEY_EXPIRED, &key_gc_flags))
		gc_state |= KEY_GC_REAPING_LINKS;
	if (test_and_clear_bit(KEY_GC_REAP_KEYTYPE, &key_gc_flags))
		gc_state |= KEY_GC_REAPING_DEAD_1;

	spin_lock(&key_serial_lock);
	struct rb_node *cursor = rb_first(&key_serial_tree);
	while (cursor) {
		struct key *key = rb_entry(cursor, struct key, serial_node);
		cursor = rb_next(cursor);

		if (refcount_read(&key->usage) == 0) {
			rb_erase(&key->serial_node, &key_serial_tree);
			list_add_tail(&key->graveyard_link, &graveyard);
			gc_state |= KEY_GC_REAP_AGAIN;
			continue;
		}
		if ((gc_state & KEY_GC_REAPING_DEAD_1) && key->type == dead) {
			set_bit(KEY_FLAG_DEAD, &key->flags);
			key->perm = 0;
			gc_state |= KEY_GC_FOUND_DEAD_KEY;
			continue;
		}
		if ((gc_state & KEY_GC_REAPING_DEAD_1) && key->type == &key_type_keyring && key->restrict_link) {
			// The restriction is dropped outside the serial lock: the
			// keyring can't go meanwhile (it is referenced).
			__key_get(key);
			spin_unlock(&key_serial_lock);
			keyring_restriction_gc(key, dead);
			key_put(key);
			spin_lock(&key_serial_lock);
			continue;
		}
		if (key->expiry != TIME64_MAX) {
			time64_t e = key->expiry;
			if (!(key->type->flags & KEY_TYPE_INSTANT_REAP))
				e += key_gc_delay;
			if (limit < e && e < new_timer)
				new_timer = key->expiry;
		}
		if ((gc_state & KEY_GC_REAPING_DEAD_2) && key->type == dead)
			gc_state |= KEY_GC_FOUND_DEAD_KEY;
		if ((gc_state & (KEY_GC_REAPING_LINKS | KEY_GC_REAPING_DEAD_2)) && key->type == &key_type_keyring) {
			__key_get(key);
			spin_unlock(&key_serial_lock);
			keyring_gc(key, limit);
			key_put(key);
			spin_lock(&key_serial_lock);
			continue;
		}
		if ((gc_state & KEY_GC_REAPING_DEAD_3) && key->type == dead) {
			__key_get(key);
			spin_unlock(&key_serial_lock);
			down_write(&key->sem);
			key->type = &key_type_dead;
			if (dead->destroy)
				dead->destroy(key);
			memset(&key->payload, 0xbd, sizeof(key->payload));
			up_write(&key->sem);
			key_put(key);
			spin_lock(&key_serial_lock);
		}
	}
	spin_unlock(&key_serial_lock);

	if (new_timer != TIME64_MAX)
		key_schedule_gc(new_timer + key_gc_delay);

	list_splice_init(&graveyard, &graveyard_local);
	if ((gc_state & KEY_GC_REAPING_DEAD_2) || !list_empty(&graveyard_local))
		synchronize_rcu();
	key_gc_unused_keys(&graveyard_local);

	if (gc_state & KEY_GC_REAPING_DEAD_1 || gc_state & KEY_GC_REAPING_DEAD_2) {
		if (!(gc_state & KEY_GC_FOUND_DEAD_KEY)) {
			// Nothing of the type is left: skip the passes that
			// would find nothing either.
			gc_state &= u8(~(KEY_GC_REAPING_DEAD_1 | KEY_GC_REAPING_DEAD_2));
			gc_state |= KEY_GC_REAPING_DEAD_3;
		} else {
			gc_state |= KEY_GC_REAP_AGAIN;
		}
	}
	if (gc_state & KEY_GC_REAPING_DEAD_3) {
		clear_bit(KEY_GC_REAPING_KEYTYPE, &key_gc_flags);
		barrier();
		wake_up_bit(&key_gc_flags, KEY_GC_REAPING_KEYTYPE);
	}
	if (gc_state & KEY_GC_REAP_AGAIN)
		schedule_work(&key_gc_work);
}

void key_gc_init(void)
{
	INIT_WORK(&key_gc_work, key_garbage_collector);
	timer_setup(&key_gc_timer, key_gc_timer_func, 0);
}

} // extern "C"

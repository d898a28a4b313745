// Static keys whose last disable waits: a key that is switched off and on
// often keeps its sites enabled for `timeout` ticks after the count first
// falls to zero, so that a quick re-enable patches nothing.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/jump_label.h>
#include <ovrin/workqueue.h>

struct static_key_deferred {
	struct static_key key;
	unsigned long timeout;
	struct delayed_work work;
};

struct static_key_true_deferred {
	struct static_key_true key;
	unsigned long timeout;
	struct delayed_work work;
};

struct static_key_false_deferred {
	struct static_key_false key;
	unsigned long timeout;
	struct delayed_work work;
};

__BEGIN_DECLS
// Sets the delay of the last disable (ticks) and the work that does it.
void jump_label_rate_limit(struct static_key_deferred *key, unsigned long rl);
// Drops a reference now unless it is the last one, which the work drops
// `timeout` ticks later.
void __static_key_slow_dec_deferred(struct static_key *key, struct delayed_work *work, unsigned long timeout);
// Waits for a pending deferred drop.
void __static_key_deferred_flush(void *key, struct delayed_work *work);
// The deferred drop itself.
void jump_label_update_timeout(struct work_struct *work);
__END_DECLS

inline void static_key_slow_dec_deferred(struct static_key_deferred *key)
{
	__static_key_slow_dec_deferred(&key->key, &key->work, key->timeout);
}

inline void static_key_deferred_flush(struct static_key_deferred *key)
{
	__static_key_deferred_flush(key, &key->work);
}

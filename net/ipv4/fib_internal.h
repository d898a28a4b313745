// The FIB's own records: the trie's route aliases, and what its files
// share with one another but nobody else.
#pragma once

#include <ovrin/interrupt.h>
#include <ovrin/ip_fib.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>

// One route of one table for one prefix, in its leaf's list (ascending
// suffix length, then descending table id, TOS, ascending priority).
struct fib_alias {
	struct hlist_node fa_list;
	struct fib_info *fa_info;
	u8 fa_tos;
	u8 fa_type;
	u8 fa_state;
	u8 fa_slen;
	u32 tb_id;
	s16 fa_default;
	u8 offload : 1, trap : 1, unused : 6;
	struct rcu_head rcu;
};

#define FA_S_ACCESSED 0x01

__BEGIN_DECLS
// Guards the record hashes (taken with bottom halves off).
extern spinlock_t fib_info_lock;
// Records by device (paths), 256 buckets.
extern struct hlist_head fib_info_devhash[256];
extern unsigned int fib_info_hash_size;
extern unsigned int fib_info_cnt;
extern struct hlist_head *fib_info_laddrhash;

// The bucket of a device's paths.
struct hlist_head *fib_info_devhash_bucket(const struct net_device *dev);
// Reads RTA_VIA into the request's gateway: 0 or -EINVAL.
int fib_gw_via_attr(struct fib_config *cfg, struct nlattr *nla, struct netlink_ext_ack *extack);
// Registers the device and address notifiers of the routes that follow
// addresses (start-up).
void fib_ifaddr_notifiers_register(void);
__END_DECLS

// Holds the record lock (bottom halves off) for a scope.
class [[nodiscard]] fib_info_lock_guard {
public:
	fib_info_lock_guard() { spin_lock_bh(&fib_info_lock); }
	~fib_info_lock_guard() { spin_unlock_bh(&fib_info_lock); }
	fib_info_lock_guard(const fib_info_lock_guard &) = delete;
	fib_info_lock_guard &operator=(const fib_info_lock_guard &) = delete;
};

// Unlinks n for readers that may still stand on it: its next stays.
static inline void fib_hlist_del_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	n->pprev = (struct hlist_node **)LIST_POISON2;
}

// Function probes: an action run each time one of a chosen set of
// functions is entered, attached from an array's "set_ftrace_filter" with
// function:command[:count] words and removed by the same word after "!".
// Each probe kind of an array is one function-tracing client; counted
// kinds keep a count per function.  The probes' own commands (traceon,
// traceoff, stacktrace, dump, cpudump) are in ftrace_probe_cmds.cpp.
#include <ovrin/atomic.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/kstrtox.h>
#include <ovrin/lock_held.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

#include "ftrace_internal.h"

namespace {

struct ftrace_func_map {
	struct ftrace_func_entry entry;
	void *data;
};

// How many tasks are changing a probe's set (each marked so in its
// recursion bits) now.
constinit atomic_t probe_writers = ATOMIC_INIT(0);

notrace void function_trace_probe_call(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op,
				       struct pt_regs *)
{
	auto *probe = container_of(op, struct ftrace_func_probe, ops);
	// A probe's writer changes its set one allocation per function, each
	// of them calls functions probes may be on, this probe's or
	// another's, and a probe that dumps the stack there would make the
	// change take long enough for another writer, waiting on the lock,
	// to be reported hung: the tracer's own work is not traced, by any
	// probe.  An interrupt that comes meanwhile is, its entry and exit
	// included: they run on the writer's stack outside the interrupt's
	// count, but always with interrupts masked, which the writer's own
	// work mostly is not.  Every traced function comes here: while
	// nobody changes a probe it costs a load and a branch, not the look-up
	// of the running task.
	if (unlikely(atomic_read(&probe_writers)) && (current->trace_recursion & (1UL << TRACE_PROBE_WRITER_BIT)) &&
	    in_task() && !irqs_disabled())
		return;
	probe->probe_ops->func(ip, parent_ip, probe->tr, probe->probe_ops, probe->data);
}

// Marks the caller a probe's writer for the whole of a registration or
// removal: finding the functions a word names (before any probe's lock),
// changing the probe's set under its regex_lock and freeing what is left
// after it each allocate or free an entry per function.
class probe_writer {
public:
	probe_writer()
	{
		was_ = current->trace_recursion & (1UL << TRACE_PROBE_WRITER_BIT);
		current->trace_recursion |= 1UL << TRACE_PROBE_WRITER_BIT;
		atomic_inc(&probe_writers);
	}
	~probe_writer()
	{
		atomic_dec(&probe_writers);
		if (!was_)
			current->trace_recursion &= ~(1UL << TRACE_PROBE_WRITER_BIT);
	}
	probe_writer(const probe_writer &) = delete;
	probe_writer &operator=(const probe_writer &) = delete;

private:
	unsigned long was_;
};

void release_probe(struct ftrace_func_probe *probe)
{
	ovrin::mutex_guard lock(ftrace_lock);
	WARN_ON(probe->ref <= 0);
	if (--probe->ref)
		return;
	if (probe->probe_ops->free)
		probe->probe_ops->free(probe->probe_ops, probe->tr, 0, probe->data);
	list_del(&probe->list);
	ftrace_free_filter(&probe->ops);
	kfree(probe);
}

void acquire_probe_locked(struct ftrace_func_probe *probe)
{
	lock_held(&ftrace_lock);
	probe->ref++;
}

// How many of set's functions are in named.
unsigned long entries_in(struct ftrace_hash *set, struct ftrace_hash *named)
{
	unsigned long n = 0;
	for (unsigned long i = 0; i < (1UL << set->size_bits); i++) {
		struct ftrace_func_entry *entry;
		hlist_for_each_entry(entry, &set->buckets[i], hlist) {
			if (ftrace_lookup_ip(named, entry->ip))
				n++;
		}
	}
	return n;
}

// The probe's per-function data of each function in set, freed in
// pieces: a set may be every function of the kernel.  Each function's
// goes under ftrace_lock: the filter listing walks the probe's mapper
// under it and may be preempted halfway along a chain, on the very entry
// going; the lock is let go between functions, so a listing waits for
// one entry at most.
void free_probe_data(struct ftrace_func_probe *probe, struct ftrace_hash *set)
{
	if (!probe->probe_ops->free)
		return;
	unsigned long done = 0;
	for (unsigned long i = 0; i < (1UL << set->size_bits); i++) {
		struct ftrace_func_entry *entry;
		hlist_for_each_entry(entry, &set->buckets[i], hlist) {
			{
				ovrin::mutex_guard lock(ftrace_lock);
				probe->probe_ops->free(probe->probe_ops, probe->tr, entry->ip, probe->data);
			}
			if (!(++done % 1024))
				cond_resched();
		}
	}
}

// A registration that cannot finish gives back the data init set up for
// the functions of added (all of them new to the probe), in the order
// init went, up to stop (all of them without stop).  Under ftrace_lock,
// as every removal from the probe's mapper.
void undo_inits(struct ftrace_func_probe *probe, struct ftrace_hash *added, struct ftrace_func_entry *stop)
{
	struct ftrace_probe_ops *probe_ops = probe->probe_ops;
	if (!probe_ops->free)
		return;
	ovrin::mutex_guard lock(ftrace_lock);
	for (unsigned long i = 0; i < (1UL << added->size_bits); i++) {
		struct ftrace_func_entry *e;
		hlist_for_each_entry(e, &added->buckets[i], hlist) {
			if (e == stop)
				return;
			probe_ops->free(probe_ops, probe->tr, e->ip, probe->data);
		}
	}
}

// Moves the entries of named that held holds onto the list dropped, to
// be freed once the probe's lock is let go: a word naming every function
// the probe has already costs its look-ups there, not its frees too.
void drop_entries_in(struct ftrace_hash *named, struct ftrace_hash *held, struct hlist_head *dropped)
{
	for (unsigned long i = 0; i < (1UL << named->size_bits); i++) {
		struct hlist_node *tmp;
		struct ftrace_func_entry *entry;
		hlist_for_each_entry_safe(entry, tmp, &named->buckets[i], hlist) {
			if (!ftrace_lookup_ip(held, entry->ip))
				continue;
			remove_hash_entry(named, entry);
			hlist_add_head(&entry->hlist, dropped);
		}
	}
}

// Frees the entries drop_entries_in set aside.
void free_dropped(struct hlist_head *dropped)
{
	unsigned long done = 0;
	struct hlist_node *tmp;
	struct ftrace_func_entry *entry;
	hlist_for_each_entry_safe(entry, tmp, dropped, hlist) {
		hlist_del(&entry->hlist);
		kfree(entry);
		if (!(++done % 1024))
			cond_resched();
	}
}

// Adds a copy of each entry of from to to; -ENOMEM when one could not be
// made (those made stay in to).
int copy_entries(struct ftrace_hash *from, struct ftrace_hash *to)
{
	for (unsigned long i = 0; i < (1UL << from->size_bits); i++) {
		struct ftrace_func_entry *entry;
		hlist_for_each_entry(entry, &from->buckets[i], hlist) {
			if (add_hash_entry(to, entry->ip) < 0)
				return -ENOMEM;
		}
	}
	return 0;
}

// Moves the entries of from that named holds (every one without named)
// into to: nothing is allocated.
void move_entries(struct ftrace_hash *from, struct ftrace_hash *to, struct ftrace_hash *named = nullptr)
{
	for (unsigned long i = 0; i < (1UL << from->size_bits); i++) {
		struct hlist_node *tmp;
		struct ftrace_func_entry *entry;
		hlist_for_each_entry_safe(entry, tmp, &from->buckets[i], hlist) {
			if (named && !ftrace_lookup_ip(named, entry->ip))
				continue;
			remove_hash_entry(from, entry);
			__add_hash_entry(to, entry);
		}
	}
}

// Every function of the probe goes.  The probe stops first: a probe
// that fires on every function (a stack trace at each entry) makes each
// call the kernel makes while it is on costly, so nothing is copied or
// allocated while it still fires, and its per-function data goes once
// it is off, a function at a time.  Nothing is allocated at all: an array's
// removal takes its probes off this way and cannot undo itself, so a
// probe it failed to take off would fire with the freed array.  The
// entries move to a set of one bucket on the stack.
int remove_every_function(struct ftrace_func_probe *probe, struct ftrace_hash **orig_hash)
{
	struct hlist_head bucket = HLIST_HEAD_INIT;
	struct ftrace_hash removed = {};
	removed.buckets = &bucket;
	int ret;
	{
		ovrin::mutex_guard lock(ftrace_lock);
		struct ftrace_hash *old_hash = *orig_hash;
		WARN_ON(probe->ref < long(old_hash->count));
		probe->ref -= long(old_hash->count);
		// The shutdown waits out every caller still in the probe's
		// callback; after it only the lock's holders read the set
		// (the filter listing), so its entries may move out whole.
		ftrace_shutdown(&probe->ops, 0);
		move_entries(old_hash, &removed);
		// An empty set allocates nothing.
		ret = ftrace_hash_move_and_update_ops(&probe->ops, orig_hash, &empty_hash, 1);
	}
	free_probe_data(probe, &removed);
	unsigned long done = 0;
	struct hlist_node *tmp;
	struct ftrace_func_entry *entry;
	hlist_for_each_entry_safe(entry, tmp, &bucket, hlist) {
		free_hash_entry(&removed, entry);
		if (!(++done % 1024))
			cond_resched();
	}
	return ret;
}

// The probe stays on the functions the pattern does not name: the
// probe's new set (the old one but those) takes the old one's place,
// and the per-function data of those named goes after a grace period,
// when no caller of the probe can still read it.
int remove_some_functions(struct ftrace_func_probe *probe, struct ftrace_hash **orig_hash, struct ftrace_hash *named,
			  unsigned long going)
{
	struct ftrace_hash *hash = alloc_and_copy_ftrace_hash(FTRACE_HASH_DEFAULT_BITS, *orig_hash);
	struct ftrace_hash *removed = alloc_ftrace_hash(FTRACE_HASH_DEFAULT_BITS);
	int ret = 0;
	if (!hash || !removed) {
		ret = -ENOMEM;
		goto out;
	}
	// The named entries move over whole: nothing is allocated for them.
	move_entries(hash, removed, named);
	{
		ovrin::mutex_guard lock(ftrace_lock);
		ret = ftrace_hash_move_and_update_ops(&probe->ops, orig_hash, hash, 1);
		if (!ret) {
			WARN_ON(probe->ref < long(going));
			probe->ref -= long(going);
		}
	}
	if (!ret) {
		synchronize_rcu();
		free_probe_data(probe, removed);
	}
out:
	free_ftrace_hash(removed);
	free_ftrace_hash(hash);
	return ret;
}

// Takes the functions of named (every one without named) off the probe,
// under its regex_lock; -EINVAL when it has none of them.
int remove_functions(struct ftrace_func_probe *probe, struct ftrace_hash *named)
{
	lock_held(&probe->ops.func_hash->regex_lock);
	struct ftrace_hash **orig_hash = &probe->ops.func_hash->filter_hash;
	struct ftrace_hash *old_hash = *orig_hash;
	unsigned long going = ftrace_hash_empty(old_hash) ? 0 : !named ? old_hash->count : entries_in(old_hash, named);
	if (!going)
		return -EINVAL;
	if (going == old_hash->count)
		return remove_every_function(probe, orig_hash);
	return remove_some_functions(probe, orig_hash, named, going);
}

// The records of removed text leave the probe as a removal by name takes
// functions off it: their data, their share of its count, the probe
// itself with the last of them.  Kept, an address would put the probe on
// whatever function a later module brings there.  Without the memory to
// copy its set the probe goes whole, which allocates nothing: an entry
// zeroed in place, as the arrays' sets have them, would keep its data in
// the mapper, and a probe's free takes address 0 for the whole mapper.
void release_removed_ips(struct ftrace_func_probe *probe, struct ftrace_page *pages)
{
	probe_writer writer;
	ovrin::mutex_guard regex(probe->ops.func_hash->regex_lock);
	struct ftrace_hash *hash = probe->ops.func_hash->filter_hash;
	if (ftrace_hash_empty(hash))
		return;
	struct ftrace_hash *named = alloc_ftrace_hash(FTRACE_HASH_DEFAULT_BITS);
	int ret = named ? 0 : -ENOMEM;
	for (struct ftrace_page *pg = pages; pg && !ret; pg = pg->next) {
		for (int i = 0; i < pg->index && !ret; i++) {
			if (ftrace_lookup_ip(hash, pg->records[i].ip) && add_hash_entry(named, pg->records[i].ip) < 0)
				ret = -ENOMEM;
		}
	}
	if (!ret && named->count)
		ret = remove_functions(probe, named);
	free_ftrace_hash(named);
	if (ret == -ENOMEM) {
		pr_warn("ftrace: no memory to take a removed module's functions off a probe: the probe goes\n");
		remove_functions(probe, nullptr);
	}
}

} // namespace

extern "C" {

struct ftrace_hash *allocate_ftrace_func_mapper(void)
{
	return alloc_ftrace_hash(FTRACE_HASH_DEFAULT_BITS);
}

void **ftrace_func_mapper_find_ip(struct ftrace_hash *mapper, unsigned long ip)
{
	struct ftrace_func_entry *entry = ftrace_lookup_ip(mapper, ip);
	if (!entry)
		return nullptr;
	return &container_of(entry, struct ftrace_func_map, entry)->data;
}

int ftrace_func_mapper_add_ip(struct ftrace_hash *mapper, unsigned long ip, void *data)
{
	if (ftrace_lookup_ip(mapper, ip))
		return -EBUSY;
	auto *map = static_cast<struct ftrace_func_map *>(kmalloc(sizeof(struct ftrace_func_map), GFP_KERNEL));
	if (!map)
		return -ENOMEM;
	map->entry.ip = ip;
	map->entry.direct = 0;
	map->data = data;
	__add_hash_entry(mapper, &map->entry);
	return 0;
}

// The filter listing reads a probe's mapper under ftrace_lock, and may be
// preempted there: an entry leaves it only under the same lock.  (The
// probe's callbacks read it too, but never preempted, and the probe's
// removal waits them out before its data goes.)
void *ftrace_func_mapper_remove_ip(struct ftrace_hash *mapper, unsigned long ip)
{
	lock_held(&ftrace_lock);
	struct ftrace_func_entry *entry = ftrace_lookup_ip(mapper, ip);
	if (!entry)
		return nullptr;
	auto *map = container_of(entry, struct ftrace_func_map, entry);
	void *data = map->data;
	remove_hash_entry(mapper, entry);
	kfree(map);
	return data;
}

void free_ftrace_func_mapper(struct ftrace_hash *mapper, void (*free_func)(void *data))
{
	if (!mapper)
		return;
	unsigned long size = 1UL << mapper->size_bits;
	for (unsigned long i = 0; i < size; i++) {
		struct hlist_node *tmp;
		struct ftrace_func_entry *entry;
		hlist_for_each_entry_safe(entry, tmp, &mapper->buckets[i], hlist) {
			auto *map = container_of(entry, struct ftrace_func_map, entry);
			if (free_func)
				free_func(map->data);
			remove_hash_entry(mapper, entry);
			kfree(map);
		}
	}
	free_ftrace_hash(mapper);
}

int register_ftrace_function_probe(char *glob, struct trace_array *tr, struct ftrace_probe_ops *probe_ops, void *data)
{
	if (WARN_ON(!tr) || WARN_ON(glob[0] == '!'))
		return -EINVAL;
	// The functions the word names are found before the probe's lock is
	// taken: the walk looks every record's name up, the longest part of
	// a registration, and only the records' lock guards it.  Under the
	// probe's lock the work then follows from what the word adds: the
	// named functions the probe holds are dropped by a look-up each, a
	// word that adds nothing is refused there, and only a change copies
	// the probe's set (the call sites read the old one until a grace
	// period has passed).
	probe_writer writer;
	struct ftrace_hash *named = alloc_ftrace_hash(FTRACE_HASH_DEFAULT_BITS);
	if (!named)
		return -ENOMEM;
	int ret = match_records(named, glob, int(strlen(glob)), nullptr);
	if (ret <= 0) {
		free_ftrace_hash(named);
		return ret ? ret : -EINVAL;
	}
	struct ftrace_func_probe *probe = nullptr;
	{
		ovrin::mutex_guard lock(ftrace_lock);
		struct ftrace_func_probe *p;
		list_for_each_entry(p, &tr->func_probes, list) {
			if (p->probe_ops == probe_ops) {
				probe = p;
				break;
			}
		}
		if (!probe) {
			probe = static_cast<struct ftrace_func_probe *>(
				kzalloc(sizeof(struct ftrace_func_probe), GFP_KERNEL));
			if (!probe) {
				free_ftrace_hash(named);
				return -ENOMEM;
			}
			probe->probe_ops = probe_ops;
			probe->ops.func = function_trace_probe_call;
			probe->tr = tr;
			ftrace_ops_init(&probe->ops);
			list_add(&probe->list, &tr->func_probes);
		}
		acquire_probe_locked(probe);
	}
	int count = 0;
	struct hlist_head dropped = HLIST_HEAD_INIT;
	{
		ovrin::mutex_guard regex(probe->ops.func_hash->regex_lock);
		struct ftrace_hash **orig_hash = &probe->ops.func_hash->filter_hash;
		struct ftrace_hash *old_hash = *orig_hash;
		struct ftrace_hash *hash = nullptr;
		drop_entries_in(named, old_hash, &dropped);
		if (!named->count) {
			ret = -EINVAL;
			goto out;
		}
		if (probe_ops->init) {
			unsigned long done = 0;
			for (unsigned long i = 0; i < (1UL << named->size_bits); i++) {
				struct ftrace_func_entry *entry;
				hlist_for_each_entry(entry, &named->buckets[i], hlist) {
					ret = probe_ops->init(probe_ops, tr, entry->ip, data, &probe->data);
					if (ret < 0) {
						// Release what this call set up.
						undo_inits(probe, named, entry);
						goto out;
					}
					if (!(++done % 1024))
						cond_resched();
				}
			}
		}
		count = int(named->count);
		// The probe's new set: the old one and the functions new to it,
		// which named keeps for a failed installation.  All of them or
		// none: one left out would keep its data in the mapper, and the
		// same word would be refused as present while the probe lasts.
		hash = alloc_and_copy_ftrace_hash(FTRACE_HASH_DEFAULT_BITS, old_hash);
		if (!hash || copy_entries(named, hash) < 0) {
			undo_inits(probe, named, nullptr);
			free_ftrace_hash(hash);
			ret = -ENOMEM;
			goto out;
		}
		{
			ovrin::mutex_guard lock(ftrace_lock);
			ret = ftrace_hash_move_and_update_ops(&probe->ops, orig_hash, hash, 1);
			if (ret < 0) {
				for (unsigned long i = 0; probe_ops->free && i < (1UL << named->size_bits); i++) {
					struct ftrace_func_entry *entry;
					hlist_for_each_entry(entry, &named->buckets[i], hlist)
						probe_ops->free(probe_ops, tr, entry->ip, probe->data);
				}
			} else {
				probe->ref += count;
				if (!(probe->ops.flags & FTRACE_OPS_FL_ENABLED))
					ret = ftrace_startup(&probe->ops, 0);
			}
		}
		free_ftrace_hash(hash);
		if (!ret)
			ret = count;
	}
out:
	free_dropped(&dropped);
	free_ftrace_hash(named);
	release_probe(probe);
	return ret;
}

int unregister_ftrace_function_probe_func(char *glob, struct trace_array *tr, struct ftrace_probe_ops *probe_ops)
{
	bool all = !glob || !glob[0] || !strcmp(glob, "*");
	if (!all && strchr(glob, '!')) {
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	struct ftrace_func_probe *probe = nullptr;
	{
		ovrin::mutex_guard lock(ftrace_lock);
		struct ftrace_func_probe *p;
		list_for_each_entry(p, &tr->func_probes, list) {
			if (p->probe_ops == probe_ops) {
				probe = p;
				break;
			}
		}
		if (!probe)
			return -ENODEV;
		if (!(probe->ops.flags & FTRACE_OPS_FL_INITIALIZED))
			return -EINVAL;
		acquire_probe_locked(probe);
	}
	probe_writer writer;
	// The functions the pattern names, found as the filter file would
	// and before the probe's lock is taken, as a registration finds
	// them; none for every function.
	struct ftrace_hash *named = nullptr;
	int ret = 0;
	if (!all) {
		named = alloc_ftrace_hash(FTRACE_HASH_DEFAULT_BITS);
		if (!named) {
			release_probe(probe);
			return -ENOMEM;
		}
		match_records(named, glob, int(strlen(glob)), nullptr);
	}
	{
		ovrin::mutex_guard regex(probe->ops.func_hash->regex_lock);
		ret = remove_functions(probe, named);
	}
	free_ftrace_hash(named);
	release_probe(probe);
	return ret;
}

void clear_ftrace_function_probes(struct trace_array *tr)
{
	for (;;) {
		struct ftrace_probe_ops *ops = nullptr;
		{
			ovrin::mutex_guard lock(ftrace_lock);
			if (list_empty(&tr->func_probes))
				return;
			ops = list_first_entry(&tr->func_probes, struct ftrace_func_probe, list)->probe_ops;
		}
		if (unregister_ftrace_function_probe_func(nullptr, tr, ops) < 0)
			return;
	}
}

void ftrace_probes_release_ips(struct trace_array *tr, struct ftrace_page *pages)
{
	// Each probe is held while its set changes, and the next one is
	// taken before it is let go: a probe left with nothing is freed as
	// it is let go.  A probe registered meanwhile is added at the head
	// and cannot name the removed records.
	struct ftrace_func_probe *probe = nullptr;
	{
		ovrin::mutex_guard lock(ftrace_lock);
		if (!list_empty(&tr->func_probes)) {
			probe = list_first_entry(&tr->func_probes, struct ftrace_func_probe, list);
			acquire_probe_locked(probe);
		}
	}
	while (probe) {
		release_removed_ips(probe, pages);
		struct ftrace_func_probe *next = nullptr;
		{
			ovrin::mutex_guard lock(ftrace_lock);
			if (!list_is_last(&probe->list, &tr->func_probes)) {
				next = list_next_entry(probe, list);
				acquire_probe_locked(next);
			}
		}
		release_probe(probe);
		probe = next;
	}
}

void ftrace_probe_show(struct seq_file *m, struct trace_array *tr)
{
	struct ftrace_func_probe *probe;
	list_for_each_entry(probe, &tr->func_probes, list) {
		struct ftrace_hash *hash = probe->ops.func_hash->filter_hash;
		if (ftrace_hash_empty(hash))
			continue;
		unsigned long size = 1UL << hash->size_bits;
		for (unsigned long i = 0; i < size; i++) {
			struct ftrace_func_entry *entry;
			hlist_for_each_entry(entry, &hash->buckets[i], hlist) {
				if (probe->probe_ops->print)
					probe->probe_ops->print(m, entry->ip, probe->probe_ops, probe->data);
				else
					seq_printf(m, "%ps:%ps\n", reinterpret_cast<void *>(entry->ip),
						   reinterpret_cast<void *>(probe->probe_ops->func));
			}
		}
	}
}

} // extern "C"

// The records of profiling call sites: one per traced function of the
// image and of each module, packed 341 to a page in groups of
// power-of-two page blocks, each group sorted by address.  At start-up
// (and for a module, at load) every site becomes a no-operation; records
// go with the text they describe (a module, freed init text); look-ups
// find the site of an address; a site that cannot be written is reported
// and tracing stays off for good.  The names of a module's freed init
// functions are kept (while a client may still refer to them) for the
// symbol table.
#include <asm/module.h>
#include <ovrin/bsearch.h>
#include <ovrin/ctype.h>
#include <ovrin/glob.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/percpu.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

constexpr unsigned long ENTRY_SIZE = sizeof(struct dyn_ftrace);
static_assert(ENTRY_SIZE == 12, "a record is three words");


// The functions of a module's freed init text, by name.
struct ftrace_mod_func {
	struct list_head list;
	char *name;
	unsigned long ip;
	unsigned int size;
};

struct ftrace_mod_map {
	struct rcu_head rcu;
	struct list_head list;
	struct module *mod;
	unsigned long start_addr;
	unsigned long end_addr;
	struct list_head funcs;
	unsigned int num_funcs;
};

// Changed under ftrace_lock, read under RCU.
LIST_HEAD(ftrace_mod_maps);

struct ftrace_mod_map *allocate_ftrace_mod_map(struct module *mod, unsigned long start, unsigned long end)
{
	lock_held(&ftrace_lock);
	auto *map = static_cast<struct ftrace_mod_map *>(kmalloc(sizeof(struct ftrace_mod_map), GFP_KERNEL));
	if (!map)
		return nullptr;
	map->mod = mod;
	map->start_addr = start;
	map->end_addr = end;
	map->num_funcs = 0;
	INIT_LIST_HEAD(&map->funcs);
	list_add_rcu(&map->list, &ftrace_mod_maps);
	return map;
}

// The function around a removed record, by name, start and size; a
// failed look-up or allocation leaves it out.
void save_ftrace_mod_rec(struct ftrace_mod_map *map, const struct dyn_ftrace *rec)
{
	char str[KSYM_SYMBOL_LEN];
	unsigned long symsize, offset;
	char *modname;
	if (!kallsyms_lookup(rec->ip, &symsize, &offset, &modname, str))
		return;
	auto *func = static_cast<struct ftrace_mod_func *>(kmalloc(sizeof(struct ftrace_mod_func), GFP_KERNEL));
	if (!func)
		return;
	func->name = kstrdup(str, GFP_KERNEL);
	if (!func->name) {
		kfree(func);
		return;
	}
	func->ip = rec->ip - offset;
	func->size = unsigned(symsize);
	list_add_rcu(&func->list, &map->funcs);
	map->num_funcs++;
}

void free_ftrace_mod_map(struct ftrace_mod_map *map)
{
	struct ftrace_mod_func *func, *tmp;
	list_for_each_entry_safe(func, tmp, &map->funcs, list) {
		kfree(func->name);
		list_del(&func->list);
		kfree(func);
	}
	kfree(map);
}

unsigned long mcount_addr()
{
	return reinterpret_cast<unsigned long>(__gnu_mcount_nc);
}

unsigned long group_capacity(const struct ftrace_page *pg)
{
	return ((unsigned long)(PAGE_SIZE) << pg->order) / ENTRY_SIZE;
}

int ftrace_cmp_ips(const void *a, const void *b)
{
	unsigned long ipa = *static_cast<const unsigned long *>(a), ipb = *static_cast<const unsigned long *>(b);
	return ipa > ipb ? 1 : ipa < ipb ? -1 : 0;
}

// A key [start, end] against a record's four bytes.
int ftrace_cmp_recs(const void *a, const void *b)
{
	const auto *key = static_cast<const struct dyn_ftrace *>(a);
	const auto *rec = static_cast<const struct dyn_ftrace *>(b);
	if (key->flags < rec->ip)
		return -1;
	if (key->ip >= rec->ip + MCOUNT_INSN_SIZE)
		return 1;
	return 0;
}

struct dyn_ftrace *lookup_rec(struct ftrace_page *pg, unsigned long start, unsigned long end)
{
	if (!pg->index || end < pg->records[0].ip || start >= pg->records[pg->index - 1].ip + MCOUNT_INSN_SIZE)
		return nullptr;
	struct dyn_ftrace key = {.ip = start, .flags = end, .arch = {}};
	return static_cast<struct dyn_ftrace *>(
		bsearch(&key, pg->records, size_t(pg->index), ENTRY_SIZE, ftrace_cmp_recs));
}

int ftrace_allocate_records(struct ftrace_page *pg, unsigned long count)
{
	unsigned long pages = DIV_ROUND_UP(count, FTRACE_RECS_PER_PAGE);
	int order = fls(int(pages)) - 1;
	for (;;) {
		pg->records = reinterpret_cast<struct dyn_ftrace *>(__get_free_pages(GFP_KERNEL | __GFP_ZERO, unsigned(order)));
		if (pg->records)
			break;
		if (!order)
			return -ENOMEM;
		order--;
	}
	ftrace_number_of_pages += 1UL << order;
	ftrace_number_of_groups++;
	pg->order = order;
	return int(count < group_capacity(pg) ? count : group_capacity(pg));
}

void ftrace_free_pages(struct ftrace_page *pages)
{
	while (pages) {
		struct ftrace_page *pg = pages;
		pages = pg->next;
		if (pg->records) {
			free_pages(reinterpret_cast<unsigned long>(pg->records), unsigned(pg->order));
			ftrace_number_of_pages -= 1UL << pg->order;
			ftrace_number_of_groups--;
		}
		kfree(pg);
	}
}

struct ftrace_page *ftrace_allocate_pages(unsigned long num_to_init)
{
	if (!num_to_init)
		return nullptr;
	auto *start_pg = static_cast<struct ftrace_page *>(kzalloc(sizeof(struct ftrace_page), GFP_KERNEL));
	struct ftrace_page *pg = start_pg;
	if (!pg)
		return nullptr;
	for (;;) {
		int cnt = ftrace_allocate_records(pg, num_to_init);
		if (cnt < 0)
			goto free_pages;
		num_to_init -= unsigned(cnt);
		if (!num_to_init)
			break;
		pg->next = static_cast<struct ftrace_page *>(kzalloc(sizeof(struct ftrace_page), GFP_KERNEL));
		if (!pg->next)
			goto free_pages;
		pg = pg->next;
	}
	return start_pg;
free_pages:
	ftrace_free_pages(start_pg);
	pr_info("ftrace: FAILED to allocate memory for functions\n");
	return nullptr;
}

// Turns the records from the group pg at index on into no-operations.
void ftrace_update_code(struct module *mod, struct ftrace_page *new_pgs)
{
	unsigned long update_cnt = 0;
	for (struct ftrace_page *pg = new_pgs; pg; pg = pg->next) {
		for (int i = 0; i < pg->index; i++) {
			if (ftrace_disabled)
				return;
			struct dyn_ftrace *p = &pg->records[i];
			p->flags = mod ? FTRACE_FL_DISABLED : 0;
			int ret = ftrace_make_nop(mod, p, mcount_addr());
			if (ret) {
				ftrace_bug_type = FTRACE_BUG_INIT;
				ftrace_bug(ret, p);
				break;
			}
			update_cnt++;
		}
	}
	ftrace_update_tot_cnt += update_cnt;
}

// After groups were unlinked: the last group again.
void find_last_group()
{
	lock_held(&ftrace_lock);
	ftrace_pages = ftrace_pages_start;
	while (ftrace_pages && ftrace_pages->next)
		ftrace_pages = ftrace_pages->next;
}

bool within_module_text(unsigned long ip, const struct module *mod)
{
	return within_module_core(ip, mod) || within_module_init(ip, mod);
}

const char *bug_type_text(enum ftrace_bug_type type)
{
	switch (type) {
	case FTRACE_BUG_INIT:
		return "Initializing ftrace call sites";
	case FTRACE_BUG_NOP:
		return "Setting ftrace call site to NOP";
	case FTRACE_BUG_CALL:
		return "Setting ftrace call site to call ftrace function";
	case FTRACE_BUG_UPDATE:
		return "Updating ftrace call site to call a different ftrace function";
	default:
		return "Unknown";
	}
}

unsigned long count_clients_of(struct dyn_ftrace *rec);
int __ftrace_replace_code(struct dyn_ftrace *rec, bool enable);

// The arrays' sets keep no address of removed sites: such entries get
// ip 0, which no site has.
void clear_hash_ips(struct ftrace_hash *hash, struct ftrace_page *pages)
{
	if (!hash || (!hash->count && !(hash->flags & FTRACE_HASH_FL_MOD)) || hash == &empty_hash)
		return;
	for (struct ftrace_page *pg = pages; pg; pg = pg->next) {
		for (int i = 0; i < pg->index; i++) {
			struct ftrace_func_entry *entry = ftrace_lookup_ip(hash, pg->records[i].ip);
			if (entry)
				entry->ip = 0;
		}
	}
}

void clear_removed_ips(struct ftrace_page *pages)
{
	ovrin::mutex_guard types(trace_types_lock);
	struct trace_array *tr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		if (!tr->ops || !tr->ops->func_hash)
			continue;
		ovrin::mutex_guard regex(tr->ops->func_hash->regex_lock);
		clear_hash_ips(tr->ops->func_hash->filter_hash, pages);
		clear_hash_ips(tr->ops->func_hash->notrace_hash, pages);
	}
}

} // namespace

// The one record walk offered to the processor side.
struct ftrace_rec_iter {
	struct ftrace_page *pg;
	int index;
};

namespace {
constinit struct ftrace_rec_iter rec_iter;
} // namespace

extern "C" {

// Guards the records, the clients and their installed sets.
DEFINE_MUTEX(ftrace_lock);
constinit struct ftrace_page *ftrace_pages_start;
constinit struct ftrace_page *ftrace_pages;
constinit int ftrace_disabled;
constinit enum ftrace_bug_type ftrace_bug_type;
constinit unsigned long ftrace_update_tot_cnt;
constinit unsigned long ftrace_number_of_pages;
constinit unsigned long ftrace_number_of_groups;

void ftrace_kill(void)
{
	ftrace_disabled = 1;
	ftrace_enabled = 0;
	ftrace_trace_function = ftrace_stub;
}

int ftrace_is_dead(void)
{
	return ftrace_disabled;
}

void ftrace_bug(int failed, struct dyn_ftrace *rec)
{
	unsigned long ip = rec ? rec->ip : 0;
	pr_info("------------[ ftrace bug ]------------\n");
	const char *what;
	switch (failed) {
	case -EFAULT:
		what = "ftrace faulted on modifying ";
		break;
	case -EINVAL:
		what = "ftrace failed to modify ";
		break;
	case -EPERM:
		what = "ftrace faulted on writing ";
		break;
	default:
		what = "ftrace faulted on unknown error ";
		break;
	}
	pr_info("%s[<%px>] %pS\n", what, reinterpret_cast<void *>(ip), reinterpret_cast<void *>(ip));
	if (failed == -EINVAL) {
		u8 ins[MCOUNT_INSN_SIZE];
		if (copy_from_kernel_nofault(ins, reinterpret_cast<void *>(ip), MCOUNT_INSN_SIZE))
			pr_info(" actual:   [FAULT] %px\n", reinterpret_cast<void *>(ip));
		else
			pr_info(" actual:   %02x:%02x:%02x:%02x\n", ins[0], ins[1], ins[2], ins[3]);
	}
	pr_info("%s\n", bug_type_text(ftrace_bug_type));
	if (rec) {
		pr_info("ftrace record flags: %lx\n", rec->flags);
		pr_info(" (%ld)%s\n", long(rec->flags & FTRACE_REF_MAX), rec->flags & FTRACE_FL_REGS ? " R" : "  ");
		if (rec->flags & FTRACE_FL_TRAMP_EN)
			pr_info("\ttramp: ERROR!\n");
		pr_info(" expected tramp: %lx\n", ftrace_bug_type == FTRACE_BUG_INIT ? mcount_addr() : ftrace_get_addr_curr(rec));
	}
	WARN_ON_ONCE(1);
	ftrace_kill();
}

int ftrace_process_locs(struct module *mod, unsigned long *start, unsigned long *end)
{
	unsigned long count = unsigned(end - start);
	if (!count)
		return 0;
	// The build gathers the image's table in address order: sort only
	// what is not sorted yet.
	unsigned long *p = start + 1;
	while (p < end && p[-1] <= p[0])
		p++;
	if (p < end)
		sort(start, count, sizeof(*start), ftrace_cmp_ips, nullptr);
	struct ftrace_page *start_pg = ftrace_allocate_pages(count);
	if (!start_pg)
		return -ENOMEM;
	struct ftrace_page *pg, *pg_unuse = nullptr;
	unsigned long skipped = 0;
	{
		ovrin::mutex_guard lock(ftrace_lock);
		if (!mod) {
			WARN_ON(ftrace_pages || ftrace_pages_start);
			ftrace_pages = ftrace_pages_start = start_pg;
		} else {
			if (!ftrace_pages) {
				// An image without sites of its own (the test images).
				ftrace_pages_start = start_pg;
			} else {
				if (WARN_ON(ftrace_pages->next)) {
					while (ftrace_pages->next)
						ftrace_pages = ftrace_pages->next;
				}
				ftrace_pages->next = start_pg;
			}
		}
		pg = start_pg;
		for (p = start; p < end; p++) {
			unsigned long addr = *p & ~1UL;
			if (!addr) {
				skipped++;
				continue;
			}
			if (unsigned(pg->index + 1) * ENTRY_SIZE > (unsigned long)(PAGE_SIZE) << pg->order) {
				if (WARN_ON(!pg->next))
					break;
				pg = pg->next;
			}
			struct dyn_ftrace *rec = &pg->records[pg->index++];
			rec->ip = addr;
		}
		if (pg->next) {
			pg_unuse = pg->next;
			pg->next = nullptr;
		}
		ftrace_pages = pg;
		// The image's sites are code that interrupt handlers run.
		unsigned long flags = 0;
		if (!mod)
			local_irq_save(flags);
		ftrace_update_code(mod, start_pg);
		if (!mod)
			local_irq_restore(flags);
	}
	if (pg_unuse) {
		WARN_ON(!skipped);
		synchronize_rcu();
		ftrace_free_pages(pg_unuse);
	}
	return 0;
}

void ftrace_init(void)
{
	unsigned long count = unsigned(__stop_mcount_loc - __start_mcount_loc);
	unsigned long flags;
	local_irq_save(flags);
	int ret = ftrace_dyn_arch_init();
	local_irq_restore(flags);
	if (ret)
		goto failed;
	if (!count) {
		pr_info("ftrace: No functions to be traced?\n");
		goto failed;
	}
	pr_info("ftrace: allocating %ld entries in %ld pages\n", long(count),
		long(DIV_ROUND_UP(count, FTRACE_RECS_PER_PAGE)));
	ftrace_process_locs(nullptr, __start_mcount_loc, __stop_mcount_loc);
	pr_info("ftrace: allocated %ld pages with %ld groups\n", long(ftrace_number_of_pages),
		long(ftrace_number_of_groups));
	set_ftrace_early_filters();
	return;
failed:
	ftrace_disabled = 1;
}

void ftrace_module_init(struct module *mod)
{
	if (ftrace_disabled || !mod->num_ftrace_callsites)
		return;
	ftrace_process_locs(mod, mod->ftrace_callsites, mod->ftrace_callsites + mod->num_ftrace_callsites);
}

// The module's records go live: each counts the started clients that
// want it and, when any does, its site is brought up to date at once.
static void ftrace_module_enable_records(struct module *mod)
{
	ovrin::mutex_guard lock(ftrace_lock);
	if (ftrace_disabled)
		return;
	for (struct ftrace_page *pg = ftrace_pages_start; pg; pg = pg->next) {
		for (int i = 0; i < pg->index; i++) {
			struct dyn_ftrace *rec = &pg->records[i];
			if (!within_module_text(rec->ip, mod))
				break;
			unsigned long cnt = 0;
			if (ftrace_start_up)
				cnt = count_clients_of(rec);
			rec->flags &= ~FTRACE_FL_DISABLED;
			rec->flags += cnt;
			if (ftrace_start_up && cnt) {
				int failed = __ftrace_replace_code(rec, true);
				if (failed) {
					ftrace_bug(failed, rec);
					return;
				}
			}
		}
	}
}

void ftrace_module_enable(struct module *mod)
{
	ftrace_module_enable_records(mod);
	if (!ftrace_disabled)
		ftrace_module_enable_filters(mod);
}

void ftrace_release_mod(struct module *mod)
{
	struct ftrace_page *tmp_page = nullptr;
	struct ftrace_mod_map *mod_map = nullptr;
	{
		ovrin::mutex_guard lock(ftrace_lock);
		if (ftrace_disabled)
			return;
		struct ftrace_mod_map *map;
		list_for_each_entry(map, &ftrace_mod_maps, list) {
			if (map->mod == mod) {
				list_del_rcu(&map->list);
				mod_map = map;
				break;
			}
		}
		struct ftrace_page **last_pg = &ftrace_pages_start;
		for (struct ftrace_page *pg = ftrace_pages_start; pg; pg = *last_pg) {
			if (pg->index && within_module_text(pg->records[0].ip, mod)) {
				// The image's groups come first and stay.
				if (WARN_ON(pg == ftrace_pages_start && !pg->records[0].arch.mod))
					break;
				ftrace_update_tot_cnt -= unsigned(pg->index);
				*last_pg = pg->next;
				pg->next = tmp_page;
				tmp_page = pg;
			} else {
				last_pg = &pg->next;
			}
		}
		find_last_group();
	}
	if (tmp_page || mod_map)
		synchronize_rcu();
	if (mod_map)
		free_ftrace_mod_map(mod_map);
	if (tmp_page) {
		clear_removed_ips(tmp_page);
		ftrace_free_pages(tmp_page);
	}
}

void ftrace_free_mem(struct module *mod, void *start_ptr, void *end_ptr)
{
	unsigned long start = reinterpret_cast<unsigned long>(start_ptr);
	unsigned long end = reinterpret_cast<unsigned long>(end_ptr);
	struct ftrace_page *freed = nullptr;
	// The key's range is closed.
	end--;
	{
		ovrin::mutex_guard lock(ftrace_lock);
		// Names are kept only while a client may have named them.
		struct ftrace_mod_map *mod_map = nullptr;
		if (mod && ftrace_ops_list != &ftrace_list_end)
			mod_map = allocate_ftrace_mod_map(mod, start, end);
		struct ftrace_page **last_pg = &ftrace_pages_start;
		for (struct ftrace_page *pg = ftrace_pages_start; pg; pg = *last_pg) {
			struct dyn_ftrace *rec;
			while ((rec = lookup_rec(pg, start, end))) {
				if (mod_map)
					save_ftrace_mod_rec(mod_map, rec);
				memmove(rec, rec + 1, (pg->index - (rec - pg->records) - 1) * ENTRY_SIZE);
				pg->index--;
				ftrace_update_tot_cnt--;
			}
			if (!pg->index && pg != ftrace_pages_start) {
				*last_pg = pg->next;
				pg->next = freed;
				freed = pg;
			} else {
				last_pg = &pg->next;
			}
		}
		find_last_group();
	}
	if (freed) {
		synchronize_rcu();
		ftrace_free_pages(freed);
	}
}

void ftrace_free_init_mem(void)
{
	ftrace_free_mem(nullptr, __init_begin, __init_end);
}

unsigned long ftrace_location_range(unsigned long start, unsigned long end)
{
	for (struct ftrace_page *pg = ftrace_pages_start; pg; pg = pg->next) {
		struct dyn_ftrace *rec = lookup_rec(pg, start, end);
		if (rec)
			return rec->ip;
	}
	return 0;
}

unsigned long ftrace_location(unsigned long ip)
{
	unsigned long loc = ftrace_location_range(ip, ip);
	if (loc)
		return loc;
	unsigned long size, offset;
	if (!kallsyms_lookup_size_offset(ip, &size, &offset) || offset || !size)
		return 0;
	return ftrace_location_range(ip, ip + size - 1);
}

int ftrace_text_reserved(const void *start, const void *end)
{
	return ftrace_location_range(reinterpret_cast<unsigned long>(start), reinterpret_cast<unsigned long>(end)) != 0;
}

const char *ftrace_mod_address_lookup(unsigned long addr, unsigned long *size, unsigned long *off, char **modname,
				      char *sym)
{
	rcu_read_lock();
	const char *ret = nullptr;
	struct ftrace_mod_map *map;
	list_for_each_entry_rcu(map, &ftrace_mod_maps, list) {
		struct ftrace_mod_func *func;
		list_for_each_entry_rcu(func, &map->funcs, list) {
			if (addr < func->ip || addr >= func->ip + func->size)
				continue;
			if (size)
				*size = func->size;
			if (off)
				*off = addr - func->ip;
			if (modname)
				*modname = map->mod->name;
			if (sym) {
				strscpy(sym, func->name, KSYM_NAME_LEN);
				ret = sym;
			} else {
				ret = func->name;
			}
			goto out;
		}
	}
out:
	rcu_read_unlock();
	return ret;
}

// The saved functions numbered across the maps; this processor makes no
// trampolines, so nothing follows them.
int ftrace_mod_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name, char *module_name,
			   int *exported)
{
	rcu_read_lock();
	int ret = -ERANGE;
	struct ftrace_mod_map *map;
	list_for_each_entry_rcu(map, &ftrace_mod_maps, list) {
		if (symnum >= map->num_funcs) {
			symnum -= map->num_funcs;
			continue;
		}
		struct ftrace_mod_func *func;
		list_for_each_entry_rcu(func, &map->funcs, list) {
			if (symnum--)
				continue;
			*value = func->ip;
			*type = 'T';
			strscpy(name, func->name, KSYM_NAME_LEN);
			strscpy(module_name, map->mod->name, MODULE_NAME_LEN);
			*exported = 1;
			ret = 0;
			goto out;
		}
	}
out:
	rcu_read_unlock();
	return ret;
}

struct ftrace_rec_iter *ftrace_rec_iter_start(void)
{
	struct ftrace_rec_iter *iter = &rec_iter;
	iter->pg = ftrace_pages_start;
	iter->index = 0;
	while (iter->pg && !iter->pg->index)
		iter->pg = iter->pg->next;
	return iter->pg ? iter : nullptr;
}

struct ftrace_rec_iter *ftrace_rec_iter_next(struct ftrace_rec_iter *iter)
{
	iter->index++;
	if (iter->index >= iter->pg->index) {
		iter->pg = iter->pg->next;
		iter->index = 0;
		while (iter->pg && !iter->pg->index)
			iter->pg = iter->pg->next;
	}
	return iter->pg ? iter : nullptr;
}

struct dyn_ftrace *ftrace_rec_iter_record(struct ftrace_rec_iter *iter)
{
	return &iter->pg->records[iter->index];
}

} // extern "C"

// --- Clients ---------------------------------------------------------------
//
// Registered clients form a list ending with ftrace_list_end.  Each record
// counts the clients that want its function; a change of clients or of a
// client's sets is turned into the site rewrites it needs.  One qualifying
// client is called straight from the entry code, several through the
// dispatcher, which tests each client's sets.

namespace {

constinit struct hlist_head empty_bucket;
constinit ftrace_func_t saved_ftrace_func;
constinit struct ftrace_ops *set_function_trace_op;
constinit int last_ftrace_enabled;
BSS_INIT_FIELD(last_enabled, last_ftrace_enabled, 1);
constinit struct ftrace_ops *removed_ops;

#define FTRACE_WARN_ON(cond)                    \
	({                                      \
		bool _warned = (cond);          \
		if (WARN_ON(_warned))           \
			ftrace_kill();          \
		_warned;                        \
	})

#define do_for_each_ftrace_rec(pg, rec)                                          \
	for (struct ftrace_page *pg = ftrace_pages_start; pg; pg = pg->next)     \
		for (int _i = 0; _i < pg->index; _i++)                           \
			if (struct dyn_ftrace *rec = &pg->records[_i]; true)

unsigned long hash_bucket(unsigned long ip, unsigned long bits)
{
	return bits ? (u32(ip) * 0x61C88647u) >> (32 - bits) : 0;
}

bool hash_contains(struct ftrace_hash *hash, unsigned long ip)
{
	return ftrace_lookup_ip(hash, ip) != nullptr;
}

// Empty in the sense of "all functions": a pending module filter is not.
bool ftrace_hash_empty_all(struct ftrace_hash *hash)
{
	return !hash || (!hash->count && !(hash->flags & FTRACE_HASH_FL_MOD));
}

bool core_kernel_data(const void *p)
{
	auto a = reinterpret_cast<unsigned long>(p);
	return a >= reinterpret_cast<unsigned long>(_sdata) && a < reinterpret_cast<unsigned long>(_end);
}

bool ops_traces_ip(struct ftrace_ops_hash *h, unsigned long ip)
{
	struct ftrace_hash *filter = READ_ONCE(h->filter_hash);
	struct ftrace_hash *nt = READ_ONCE(h->notrace_hash);
	return (ftrace_hash_empty_all(filter) || hash_contains(filter, ip)) &&
	       (ftrace_hash_empty(nt) || !hash_contains(nt, ip));
}

// Context of the caller: NMI 0, hard interrupt 1, soft interrupt 2,
// normal 3.
notrace int trace_context_bit()
{
	unsigned long pc = preempt_count();
	if (!(pc & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)))
		return 3;
	return pc & NMI_MASK ? 0 : pc & HARDIRQ_MASK ? 1 : 2;
}

} // namespace

extern "C" {

// Set up from the start-up table, to keep them out of .data.
constinit struct ftrace_hash empty_hash;
BSS_INIT_FIELD(empty_hash_buckets, empty_hash.buckets, &empty_bucket);
constinit struct ftrace_ops ftrace_list_end;
BSS_INIT_FIELD(list_end_func, ftrace_list_end.func, ftrace_stub);
BSS_INIT_FIELD(list_end_next, ftrace_list_end.next, &ftrace_list_end);
BSS_INIT_FIELD(list_end_flags, ftrace_list_end.flags, FTRACE_OPS_FL_RECURSION_SAFE | FTRACE_OPS_FL_STUB);
constinit struct ftrace_ops *ftrace_ops_list;
BSS_INIT_FIELD(ops_list, ftrace_ops_list, &ftrace_list_end);
constinit struct ftrace_ops *function_trace_op;
BSS_INIT_FIELD(trace_op, function_trace_op, &ftrace_list_end);
constinit ftrace_func_t ftrace_trace_function;
BSS_INIT_FIELD(trace_function, ftrace_trace_function, ftrace_stub);
constinit int ftrace_enabled;
BSS_INIT_FIELD(enabled, ftrace_enabled, 1);
constinit int ftrace_start_up;

constinit struct ftrace_ops global_ops;
BSS_INIT_FIELD(global_func, global_ops.func, ftrace_stub);
BSS_INIT_FIELD(global_flags, global_ops.flags,
	       FTRACE_OPS_FL_RECURSION_SAFE | FTRACE_OPS_FL_INITIALIZED | FTRACE_OPS_FL_PID);
BSS_INIT_FIELD(global_notrace, global_ops.local_hash.notrace_hash, &empty_hash);
BSS_INIT_FIELD(global_filter, global_ops.local_hash.filter_hash, &empty_hash);
BSS_INIT_LIST_HEAD(global_regex, &global_ops.local_hash.regex_lock.wait_list);
BSS_INIT_FIELD(global_func_hash, global_ops.func_hash, &global_ops.local_hash);

bool ftrace_hash_empty(struct ftrace_hash *hash)
{
	return !hash || !hash->count;
}

struct ftrace_hash *alloc_ftrace_hash(int size_bits)
{
	auto *hash = static_cast<struct ftrace_hash *>(kzalloc(sizeof(struct ftrace_hash), GFP_KERNEL));
	if (!hash)
		return nullptr;
	hash->buckets = static_cast<struct hlist_head *>(kcalloc(1U << size_bits, sizeof(struct hlist_head), GFP_KERNEL));
	if (!hash->buckets) {
		kfree(hash);
		return nullptr;
	}
	hash->size_bits = unsigned(size_bits);
	return hash;
}

notrace struct ftrace_func_entry *ftrace_lookup_ip(struct ftrace_hash *hash, unsigned long ip)
{
	if (ftrace_hash_empty(hash))
		return nullptr;
	struct ftrace_func_entry *entry;
	hlist_for_each_entry(entry, &hash->buckets[hash_bucket(ip, hash->size_bits)], hlist) {
		if (entry->ip == ip)
			return entry;
	}
	return nullptr;
}

void __add_hash_entry(struct ftrace_hash *hash, struct ftrace_func_entry *entry)
{
	hlist_add_head(&entry->hlist, &hash->buckets[hash_bucket(entry->ip, hash->size_bits)]);
	hash->count++;
}

int add_hash_entry(struct ftrace_hash *hash, unsigned long ip)
{
	auto *entry = static_cast<struct ftrace_func_entry *>(kmalloc(sizeof(struct ftrace_func_entry), GFP_KERNEL));
	if (!entry)
		return -ENOMEM;
	entry->ip = ip;
	entry->direct = 0;
	__add_hash_entry(hash, entry);
	return 0;
}

void remove_hash_entry(struct ftrace_hash *hash, struct ftrace_func_entry *entry)
{
	hlist_del(&entry->hlist);
	hash->count--;
}

void free_hash_entry(struct ftrace_hash *hash, struct ftrace_func_entry *entry)
{
	remove_hash_entry(hash, entry);
	kfree(entry);
}

void free_ftrace_hash(struct ftrace_hash *hash)
{
	if (!hash || hash == &empty_hash)
		return;
	unsigned long size = 1UL << hash->size_bits;
	for (unsigned long i = 0; hash->count && i < size; i++) {
		struct hlist_node *tmp;
		struct ftrace_func_entry *entry;
		hlist_for_each_entry_safe(entry, tmp, &hash->buckets[i], hlist)
			free_hash_entry(hash, entry);
	}
	kfree(hash->buckets);
	kfree(hash);
}

void free_ftrace_hash_rcu(struct ftrace_hash *hash)
{
	if (!hash || hash == &empty_hash)
		return;
	synchronize_rcu();
	free_ftrace_hash(hash);
}

struct ftrace_hash *alloc_and_copy_ftrace_hash(int size_bits, struct ftrace_hash *hash)
{
	struct ftrace_hash *new_hash = alloc_ftrace_hash(size_bits);
	if (!new_hash)
		return nullptr;
	if (hash)
		new_hash->flags = hash->flags;
	if (ftrace_hash_empty(hash))
		return new_hash;
	unsigned long size = 1UL << hash->size_bits;
	for (unsigned long i = 0; i < size; i++) {
		struct ftrace_func_entry *entry;
		hlist_for_each_entry(entry, &hash->buckets[i], hlist) {
			if (add_hash_entry(new_hash, entry->ip) < 0) {
				free_ftrace_hash(new_hash);
				return nullptr;
			}
		}
	}
	if (WARN_ON_ONCE(new_hash->count != hash->count)) {
		ftrace_kill();
		free_ftrace_hash(new_hash);
		return nullptr;
	}
	return new_hash;
}

void ftrace_ops_init(struct ftrace_ops *ops)
{
	if (ops->flags & FTRACE_OPS_FL_INITIALIZED)
		return;
	mutex_init(&ops->local_hash.regex_lock);
	if (!ops->local_hash.filter_hash)
		ops->local_hash.filter_hash = &empty_hash;
	if (!ops->local_hash.notrace_hash)
		ops->local_hash.notrace_hash = &empty_hash;
	ops->func_hash = &ops->local_hash;
	ops->flags |= FTRACE_OPS_FL_INITIALIZED;
}

void ftrace_ops_set_global_filter(struct ftrace_ops *ops)
{
	if (ops->flags & FTRACE_OPS_FL_INITIALIZED)
		return;
	ftrace_ops_init(ops);
	ops->func_hash = &global_ops.local_hash;
}

notrace bool ftrace_ops_test(struct ftrace_ops *ops, unsigned long ip, void *regs)
{
	if (!regs && (ops->flags & FTRACE_OPS_FL_SAVE_REGS))
		return false;
	return ops_traces_ip(ops->func_hash, ip);
}

// The recursion guard of the dispatcher and the assist wrapper: the
// context's bit, or once its transition bit; -1 when both are taken.
static notrace int list_recursion_lock()
{
	unsigned long *r = &current->trace_recursion;
	int bit = TRACE_LIST_START + trace_context_bit();
	if (*r & (1UL << bit)) {
		if (*r & (1UL << TRACE_LIST_TRANSITION_BIT))
			return -1;
		bit = TRACE_LIST_TRANSITION_BIT;
	}
	*r |= 1UL << bit;
	return bit;
}

static notrace void list_recursion_unlock(int bit)
{
	current->trace_recursion &= ~(1UL << bit);
}

notrace void ftrace_ops_list_func(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *, struct pt_regs *regs)
{
	int bit = list_recursion_lock();
	if (bit < 0)
		return;
	for (struct ftrace_ops *op = READ_ONCE(ftrace_ops_list); op != &ftrace_list_end; op = READ_ONCE(op->next)) {
		if (op->flags & FTRACE_OPS_FL_STUB)
			continue;
		if (!ftrace_ops_test(op, ip, regs))
			continue;
		if (!op->func) {
			WARN_ON_ONCE(1);
			ftrace_kill();
			pr_warn("op=%p %pS\n", op, op);
			break;
		}
		op->func(ip, parent_ip, op, regs);
	}
	list_recursion_unlock(bit);
}

notrace void ftrace_ops_assist_func(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op,
				    struct pt_regs *regs)
{
	int bit = list_recursion_lock();
	if (bit < 0)
		return;
	op->func(ip, parent_ip, op, regs);
	list_recursion_unlock(bit);
}

ftrace_func_t ftrace_ops_get_func(struct ftrace_ops *ops)
{
	if ((ops->flags & FTRACE_OPS_FL_RECURSION_SAFE) && !(ops->flags & FTRACE_OPS_FL_RCU))
		return ops->func;
	return ftrace_ops_assist_func;
}

void update_ftrace_function(void)
{
	ftrace_func_t func;
	set_function_trace_op = ftrace_ops_list;
	if (ftrace_ops_list == &ftrace_list_end) {
		func = ftrace_stub;
	} else if (ftrace_ops_list->next == &ftrace_list_end) {
		if (ftrace_ops_list->flags & (FTRACE_OPS_FL_DYNAMIC | FTRACE_OPS_FL_RCU))
			func = ftrace_ops_list_func;
		else
			func = ftrace_ops_get_func(ftrace_ops_list);
	} else {
		set_function_trace_op = &ftrace_list_end;
		func = ftrace_ops_list_func;
	}
	if (ftrace_trace_function != func)
		ftrace_trace_function = func;
}

int ftrace_check_record(struct dyn_ftrace *rec, bool enable, bool update)
{
	unsigned long flag = 0;
	if (rec->flags & FTRACE_FL_DISABLED)
		return FTRACE_UPDATE_IGNORE;
	unsigned long count = rec->flags & FTRACE_REF_MAX;
	if (enable && count)
		flag = FTRACE_FL_ENABLED;
	if (flag) {
		if (!(rec->flags & FTRACE_FL_REGS) != !(rec->flags & FTRACE_FL_REGS_EN))
			flag |= FTRACE_FL_REGS;
		if (!(rec->flags & FTRACE_FL_TRAMP) != !(rec->flags & FTRACE_FL_TRAMP_EN))
			flag |= FTRACE_FL_TRAMP;
		if ((count == 1 && !(rec->flags & FTRACE_FL_DIRECT) != !(rec->flags & FTRACE_FL_DIRECT_EN)) ||
		    (count != 1 && (rec->flags & FTRACE_FL_DIRECT_EN)))
			flag |= FTRACE_FL_DIRECT;
	}
	if ((rec->flags & FTRACE_FL_ENABLED) == flag)
		return FTRACE_UPDATE_IGNORE;
	if (flag) {
		if (update) {
			bool was_enabled = rec->flags & FTRACE_FL_ENABLED;
			rec->flags |= FTRACE_FL_ENABLED;
			if (flag & FTRACE_FL_REGS) {
				if (rec->flags & FTRACE_FL_REGS)
					rec->flags |= FTRACE_FL_REGS_EN;
				else
					rec->flags &= ~FTRACE_FL_REGS_EN;
			}
			if (flag & FTRACE_FL_TRAMP) {
				if (rec->flags & FTRACE_FL_TRAMP)
					rec->flags |= FTRACE_FL_TRAMP_EN;
				else
					rec->flags &= ~FTRACE_FL_TRAMP_EN;
			}
			if (flag & FTRACE_FL_DIRECT) {
				if (count == 1 && (rec->flags & FTRACE_FL_DIRECT))
					rec->flags |= FTRACE_FL_DIRECT_EN;
				else
					rec->flags &= ~FTRACE_FL_DIRECT_EN;
			}
			if (!was_enabled) {
				ftrace_bug_type = FTRACE_BUG_CALL;
				return FTRACE_UPDATE_MAKE_CALL;
			}
			ftrace_bug_type = FTRACE_BUG_UPDATE;
			return FTRACE_UPDATE_MODIFY_CALL;
		}
		if (!(rec->flags & FTRACE_FL_ENABLED)) {
			ftrace_bug_type = FTRACE_BUG_CALL;
			return FTRACE_UPDATE_MAKE_CALL;
		}
		ftrace_bug_type = FTRACE_BUG_UPDATE;
		return FTRACE_UPDATE_MODIFY_CALL;
	}
	if (update) {
		if (!count)
			rec->flags = 0;
		else
			rec->flags &= ~(FTRACE_FL_ENABLED | FTRACE_FL_REGS_EN | FTRACE_FL_TRAMP_EN | FTRACE_FL_DIRECT_EN);
	}
	ftrace_bug_type = FTRACE_BUG_NOP;
	return FTRACE_UPDATE_MAKE_NOP;
}

int ftrace_test_record(struct dyn_ftrace *rec, bool enable)
{
	return ftrace_check_record(rec, enable, false);
}

int ftrace_update_record(struct dyn_ftrace *rec, bool enable)
{
	return ftrace_check_record(rec, enable, true);
}

// No client owns a trampoline here: a record asking for one is an
// accounting fault.
static unsigned long bad_trampoline(struct dyn_ftrace *rec)
{
	pr_warn("Bad trampoline accounting at: %p (%pS) (%lx)\n", reinterpret_cast<void *>(rec->ip),
		reinterpret_cast<void *>(rec->ip), rec->flags);
	WARN_ON_ONCE(1);
	ftrace_kill();
	return reinterpret_cast<unsigned long>(ftrace_caller);
}

unsigned long ftrace_get_addr_new(struct dyn_ftrace *rec)
{
	if (rec->flags & FTRACE_FL_TRAMP)
		return bad_trampoline(rec);
	return reinterpret_cast<unsigned long>(rec->flags & FTRACE_FL_REGS ? ftrace_regs_caller : ftrace_caller);
}

unsigned long ftrace_get_addr_curr(struct dyn_ftrace *rec)
{
	if (rec->flags & FTRACE_FL_TRAMP_EN)
		return bad_trampoline(rec);
	return reinterpret_cast<unsigned long>(rec->flags & FTRACE_FL_REGS_EN ? ftrace_regs_caller : ftrace_caller);
}

} // extern "C"

namespace {

// The started clients that want rec's function, marking what they need.
unsigned long count_clients_of(struct dyn_ftrace *rec)
{
	unsigned long cnt = 0;
	for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
		if (!(op->flags & FTRACE_OPS_FL_ENABLED) || !ops_traces_ip(op->func_hash, rec->ip))
			continue;
		if (op->flags & FTRACE_OPS_FL_DIRECT) {
			WARN_ON_ONCE(1);
			continue;
		}
		if (op->flags & FTRACE_OPS_FL_IPMODIFY) {
			WARN_ON_ONCE(1);
			continue;
		}
		cnt++;
		if (op->flags & FTRACE_OPS_FL_SAVE_REGS)
			rec->flags |= FTRACE_FL_REGS;
		if (cnt == 1 && op->trampoline)
			rec->flags |= FTRACE_FL_TRAMP;
		else
			rec->flags &= ~FTRACE_FL_TRAMP;
	}
	return cnt;
}

int __ftrace_replace_code(struct dyn_ftrace *rec, bool enable)
{
	unsigned long ftrace_addr = ftrace_get_addr_new(rec);
	unsigned long ftrace_old_addr = ftrace_get_addr_curr(rec);
	switch (ftrace_update_record(rec, enable)) {
	case FTRACE_UPDATE_IGNORE:
		return 0;
	case FTRACE_UPDATE_MAKE_CALL:
		return ftrace_make_call(rec, ftrace_addr);
	case FTRACE_UPDATE_MAKE_NOP:
		return ftrace_make_nop(nullptr, rec, ftrace_old_addr);
	case FTRACE_UPDATE_MODIFY_CALL:
		return ftrace_modify_call(rec, ftrace_old_addr, ftrace_addr);
	}
	return -1;
}

} // namespace

extern "C" {

void ftrace_replace_code(int mod_flags)
{
	bool enable = mod_flags & FTRACE_UPDATE_CALLS;
	if (ftrace_disabled)
		return;
	do_for_each_ftrace_rec(pg, rec) {
		if (rec->flags & FTRACE_FL_DISABLED)
			continue;
		int failed = __ftrace_replace_code(rec, enable);
		if (failed) {
			ftrace_bug(failed, rec);
			return;
		}
	}
}

void ftrace_modify_all_code(int command)
{
	bool update = command & FTRACE_UPDATE_TRACE_FUNC;
	int mod_flags = command & FTRACE_MAY_SLEEP;
	if (update) {
		if (ftrace_update_ftrace_func(ftrace_ops_list_func)) {
			WARN_ON_ONCE(1);
			ftrace_kill();
			return;
		}
	}
	if (command & FTRACE_UPDATE_CALLS)
		ftrace_replace_code(mod_flags | FTRACE_UPDATE_CALLS);
	else if (command & FTRACE_DISABLE_CALLS)
		ftrace_replace_code(mod_flags);
	if (update && ftrace_trace_function != ftrace_ops_list_func) {
		function_trace_op = set_function_trace_op;
		barrier();
		if (ftrace_update_ftrace_func(ftrace_trace_function)) {
			WARN_ON_ONCE(1);
			ftrace_kill();
		}
	}
}

void ftrace_run_update_code(int command)
{
	if (ftrace_arch_code_modify_prepare()) {
		WARN_ON_ONCE(1);
		ftrace_kill();
		return;
	}
	arch_ftrace_update_code(command);
	if (ftrace_arch_code_modify_post_process()) {
		WARN_ON_ONCE(1);
		ftrace_kill();
	}
}

void ftrace_startup_enable(int command)
{
	if (saved_ftrace_func != ftrace_trace_function) {
		saved_ftrace_func = ftrace_trace_function;
		command |= FTRACE_UPDATE_TRACE_FUNC;
	}
	if (!command || !ftrace_enabled)
		return;
	ftrace_run_update_code(command);
}

} // extern "C"

namespace {

// Whether another started client that traces ip with a frame needs one.
bool other_needs_regs(struct ftrace_ops *ops, unsigned long ip)
{
	for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
		if (op != ops && (op->flags & FTRACE_OPS_FL_SAVE_REGS) && (op->flags & FTRACE_OPS_FL_ENABLED) &&
		    ftrace_ops_test(op, ip, reinterpret_cast<void *>(1)))
			return true;
	}
	return false;
}

// Counts ops into (inc) or out of the records its filter (or notrace)
// side names; whether any record's site needs another word.  The caller
// holds ftrace_lock from the set it reads to the last count.
bool __ftrace_hash_rec_update(struct ftrace_ops *ops, bool filter_hash, bool inc)
{
	if (!(ops->flags & FTRACE_OPS_FL_ENABLED))
		return false;
	struct ftrace_hash *hash, *other_hash;
	bool all = false;
	if (filter_hash) {
		hash = ops->func_hash->filter_hash;
		other_hash = ops->func_hash->notrace_hash;
		if (ftrace_hash_empty_all(hash))
			all = true;
	} else {
		inc = !inc;
		hash = ops->func_hash->notrace_hash;
		other_hash = ops->func_hash->filter_hash;
		if (ftrace_hash_empty(hash))
			return false;
	}
	bool update = false;
	unsigned long count = 0;
	do_for_each_ftrace_rec(pg, rec) {
		if (rec->flags & FTRACE_FL_DISABLED)
			continue;
		bool match;
		bool in_other = hash_contains(other_hash, rec->ip);
		if (all)
			match = !other_hash || !in_other;
		else if (filter_hash)
			match = hash_contains(hash, rec->ip) && !in_other;
		else
			// A filter of module words alone traces nothing: no
			// record was counted for it, none is given back.
			match = hash_contains(hash, rec->ip) && (in_other || ftrace_hash_empty_all(other_hash));
		if (!match)
			continue;
		if (inc) {
			rec->flags++;
			if (FTRACE_WARN_ON((rec->flags & FTRACE_REF_MAX) == FTRACE_REF_MAX))
				return false;
			if (ops->flags & FTRACE_OPS_FL_SAVE_REGS)
				rec->flags |= FTRACE_FL_REGS;
			if ((rec->flags & FTRACE_REF_MAX) == 1 && ops->trampoline)
				rec->flags |= FTRACE_FL_TRAMP;
			else
				rec->flags &= ~FTRACE_FL_TRAMP;
		} else {
			if (FTRACE_WARN_ON((rec->flags & FTRACE_REF_MAX) == 0))
				return false;
			rec->flags--;
			if ((rec->flags & FTRACE_REF_MAX) && (rec->flags & FTRACE_FL_REGS) &&
			    (ops->flags & FTRACE_OPS_FL_SAVE_REGS) && !other_needs_regs(ops, rec->ip))
				rec->flags &= ~FTRACE_FL_REGS;
			if ((rec->flags & FTRACE_REF_MAX) == 1 && ftrace_ops_list->trampoline)
				rec->flags |= FTRACE_FL_TRAMP;
			else
				rec->flags &= ~FTRACE_FL_TRAMP;
		}
		count++;
		if (ftrace_test_record(rec, true) != FTRACE_UPDATE_IGNORE)
			update = true;
		if (!all && count == hash->count)
			return update;
	}
	return update;
}

// The same for every started client sharing the global sets.
bool ftrace_hash_rec_update_modify(struct ftrace_ops *ops, bool filter_hash, bool inc)
{
	bool update = __ftrace_hash_rec_update(ops, filter_hash, inc);
	if (ops->func_hash != &global_ops.local_hash)
		return update;
	for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
		if (op != ops && op->func_hash == &global_ops.local_hash)
			update |= __ftrace_hash_rec_update(op, filter_hash, inc);
	}
	return update;
}

// Membership of ip in an ipmodify client's set ("all" is refused).
int __ftrace_hash_update_ipmodify(struct ftrace_ops *ops, struct ftrace_hash *old_hash, struct ftrace_hash *new_hash)
{
	if (!(ops->flags & FTRACE_OPS_FL_ENABLED) || !(ops->flags & FTRACE_OPS_FL_IPMODIFY))
		return 0;
	if (!new_hash || !old_hash)
		return -EINVAL;
	struct dyn_ftrace *end = nullptr;
	do_for_each_ftrace_rec(pg, rec) {
		if (rec->flags & FTRACE_FL_DISABLED)
			continue;
		bool in_old = hash_contains(old_hash, rec->ip), in_new = hash_contains(new_hash, rec->ip);
		if (in_old == in_new)
			continue;
		if (in_new) {
			if (rec->flags & FTRACE_FL_IPMODIFY) {
				end = rec;
				goto rollback;
			}
			rec->flags |= FTRACE_FL_IPMODIFY;
		} else {
			rec->flags &= ~FTRACE_FL_IPMODIFY;
		}
	}
	return 0;
rollback:
	do_for_each_ftrace_rec(pg2, rec) {
		if (rec == end)
			return -EBUSY;
		if (rec->flags & FTRACE_FL_DISABLED)
			continue;
		bool in_old = hash_contains(old_hash, rec->ip), in_new = hash_contains(new_hash, rec->ip);
		if (in_old == in_new)
			continue;
		if (in_new)
			rec->flags &= ~FTRACE_FL_IPMODIFY;
		else
			rec->flags |= FTRACE_FL_IPMODIFY;
	}
	return -EBUSY;
}

struct ftrace_hash *filter_or_null(struct ftrace_hash *h)
{
	return ftrace_hash_empty(h) ? nullptr : h;
}

int __register_ftrace_function(struct ftrace_ops *ops)
{
	if (ops->flags & FTRACE_OPS_FL_DELETED)
		return -EINVAL;
	if (WARN_ON(ops->flags & FTRACE_OPS_FL_ENABLED))
		return -EBUSY;
	if (!ftrace_enabled && (ops->flags & FTRACE_OPS_FL_PERMANENT))
		return -EBUSY;
	if (!core_kernel_data(ops))
		ops->flags |= FTRACE_OPS_FL_DYNAMIC;
	ops->next = ftrace_ops_list;
	barrier();
	WRITE_ONCE(ftrace_ops_list, ops);
	ops->saved_func = ops->func;
	if (ftrace_pids_enabled(ops))
		ops->func = ftrace_pid_func;
	if (ftrace_enabled)
		update_ftrace_function();
	return 0;
}

int __unregister_ftrace_function(struct ftrace_ops *ops)
{
	if (WARN_ON(!(ops->flags & FTRACE_OPS_FL_ENABLED)))
		return -EBUSY;
	struct ftrace_ops **p = &ftrace_ops_list;
	while (*p != ops && *p != &ftrace_list_end)
		p = &(*p)->next;
	if (*p != ops)
		return -1;
	*p = ops->next;
	if (ftrace_enabled)
		update_ftrace_function();
	ops->func = ops->saved_func;
	return 0;
}

} // namespace

extern "C" {

int ftrace_startup(struct ftrace_ops *ops, int command)
{
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	int ret = __register_ftrace_function(ops);
	if (ret)
		return ret;
	ftrace_start_up++;
	ops->flags |= FTRACE_OPS_FL_ENABLED | FTRACE_OPS_FL_ADDING;
	ret = __ftrace_hash_update_ipmodify(ops, &empty_hash, filter_or_null(ops->func_hash->filter_hash));
	if (ret < 0) {
		__unregister_ftrace_function(ops);
		ftrace_start_up--;
		ops->flags &= ~(FTRACE_OPS_FL_ENABLED | FTRACE_OPS_FL_ADDING);
		return ret;
	}
	// Only this client comes in: the others sharing its sets are counted
	// already.
	if (__ftrace_hash_rec_update(ops, true, true))
		command |= FTRACE_UPDATE_CALLS;
	ftrace_startup_enable(command);
	if (unlikely(ftrace_disabled)) {
		__unregister_ftrace_function(ops);
		return -ENODEV;
	}
	ops->flags &= ~FTRACE_OPS_FL_ADDING;
	return 0;
}

int ftrace_shutdown(struct ftrace_ops *ops, int command)
{
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	int ret = __unregister_ftrace_function(ops);
	if (ret)
		return ret;
	ftrace_start_up--;
	WARN_ON_ONCE(ftrace_start_up < 0);
	__ftrace_hash_update_ipmodify(ops, filter_or_null(ops->func_hash->filter_hash), &empty_hash);
	if (__ftrace_hash_rec_update(ops, true, false))
		command |= FTRACE_UPDATE_CALLS;
	ops->flags &= ~FTRACE_OPS_FL_ENABLED;
	if (saved_ftrace_func != ftrace_trace_function) {
		saved_ftrace_func = ftrace_trace_function;
		command |= FTRACE_UPDATE_TRACE_FUNC;
	}
	if (command && ftrace_enabled) {
		ops->flags |= FTRACE_OPS_FL_REMOVING;
		removed_ops = ops;
		ops->old_hash.filter_hash = ops->func_hash->filter_hash;
		ops->old_hash.notrace_hash = ops->func_hash->notrace_hash;
		ftrace_run_update_code(command);
		if (ftrace_ops_list == &ftrace_list_end) {
			do_for_each_ftrace_rec(pg, rec) {
				if (rec->flags & ~FTRACE_FL_DISABLED) {
					if (WARN_ON_ONCE(1)) {
						pr_warn("  %pS flags:%lx\n", reinterpret_cast<void *>(rec->ip), rec->flags);
						ftrace_kill();
					}
					goto out;
				}
			}
		}
	out:
		ops->old_hash.filter_hash = nullptr;
		ops->old_hash.notrace_hash = nullptr;
		removed_ops = nullptr;
		ops->flags &= ~FTRACE_OPS_FL_REMOVING;
	}
	// An allocated client may be freed next: nobody may still be in its
	// callback.  Callbacks never sleep and nothing preempts them on this
	// one processor, so an ordinary grace period covers every caller.
	if (ops->flags & FTRACE_OPS_FL_DYNAMIC)
		synchronize_rcu();
	return 0;
}

int register_ftrace_function(struct ftrace_ops *ops)
{
	ftrace_ops_init(ops);
	ovrin::mutex_guard lock(ftrace_lock);
	return ftrace_startup(ops, 0);
}

int unregister_ftrace_function(struct ftrace_ops *ops)
{
	ovrin::mutex_guard lock(ftrace_lock);
	return ftrace_shutdown(ops, 0);
}

int ftrace_hash_move_and_update_ops(struct ftrace_ops *ops, struct ftrace_hash **dst, struct ftrace_hash *src,
				    int enable)
{
	lock_held(&ftrace_lock);
	if ((ops->flags & FTRACE_OPS_FL_IPMODIFY) && !enable)
		return -EINVAL;
	struct ftrace_hash *new_hash;
	if (ftrace_hash_empty_all(src)) {
		new_hash = &empty_hash;
	} else {
		unsigned long bits = unsigned(fls(int(src->count / 2)));
		if (bits > FTRACE_HASH_MAX_BITS)
			bits = FTRACE_HASH_MAX_BITS;
		new_hash = alloc_ftrace_hash(int(bits));
		if (!new_hash)
			return -ENOMEM;
		new_hash->flags = src->flags;
		unsigned long size = 1UL << src->size_bits;
		for (unsigned long i = 0; i < size; i++) {
			struct hlist_node *tmp;
			struct ftrace_func_entry *entry;
			hlist_for_each_entry_safe(entry, tmp, &src->buckets[i], hlist) {
				remove_hash_entry(src, entry);
				hlist_add_head(&entry->hlist, &new_hash->buckets[hash_bucket(entry->ip, bits)]);
				new_hash->count++;
			}
		}
	}
	if (enable) {
		int ret = __ftrace_hash_update_ipmodify(ops, filter_or_null(*dst), filter_or_null(new_hash));
		if (ret < 0) {
			free_ftrace_hash(new_hash);
			return ret;
		}
	}
	ftrace_hash_rec_update_modify(ops, enable, false);
	struct ftrace_hash *old_hash = *dst;
	struct ftrace_ops_hash old_sets = *ops->func_hash;
	barrier();
	WRITE_ONCE(*dst, new_hash);
	ftrace_hash_rec_update_modify(ops, enable, true);
	if (ftrace_enabled) {
		struct ftrace_ops *started = nullptr;
		if (ops->flags & FTRACE_OPS_FL_ENABLED) {
			started = ops;
		} else if (ops->func_hash == &global_ops.local_hash) {
			for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
				if (op->func_hash == &global_ops.local_hash && (op->flags & FTRACE_OPS_FL_ENABLED)) {
					started = op;
					break;
				}
			}
		}
		if (started) {
			started->flags |= FTRACE_OPS_FL_MODIFYING;
			started->old_hash.filter_hash = enable ? old_hash : old_sets.filter_hash;
			started->old_hash.notrace_hash = enable ? old_sets.notrace_hash : old_hash;
			ftrace_run_update_code(FTRACE_UPDATE_CALLS);
			started->old_hash.filter_hash = nullptr;
			started->old_hash.notrace_hash = nullptr;
			started->flags &= ~FTRACE_OPS_FL_MODIFYING;
		}
	}
	free_ftrace_hash_rcu(old_hash);
	return 0;
}

} // extern "C"

// --- Matching names ------------------------------------------------------

namespace {

enum regex_type {
	MATCH_FULL,
	MATCH_FRONT_ONLY,
	MATCH_MIDDLE_ONLY,
	MATCH_END_ONLY,
	MATCH_GLOB,
	MATCH_INDEX,
};

struct func_glob {
	char *search;
	unsigned len;
	enum regex_type type;
};

// The kind of a pattern, with search pointing at its text (a leading
// "!" sets not).
enum regex_type func_parse_regex(char *buff, int len, char **search, int *not_)
{
	enum regex_type type = MATCH_FULL;
	*not_ = 0;
	if (len && buff[0] == '!') {
		*not_ = 1;
		buff++;
		len--;
	}
	*search = buff;
	if (len && isdigit(buff[0])) {
		bool digits = true;
		for (int i = 0; i < len; i++)
			digits &= bool(isdigit(buff[i]));
		if (digits)
			return MATCH_INDEX;
	}
	for (int i = 0; i < len; i++) {
		if (buff[i] == '*') {
			if (!i) {
				type = MATCH_END_ONLY;
			} else if (i == len - 1) {
				if (type == MATCH_END_ONLY)
					type = MATCH_MIDDLE_ONLY;
				else
					type = MATCH_FRONT_ONLY;
				buff[i] = 0;
				break;
			} else {
				type = MATCH_GLOB;
				break;
			}
		} else if (strchr("?[\\", buff[i])) {
			type = MATCH_GLOB;
			break;
		}
	}
	if (type == MATCH_END_ONLY || type == MATCH_MIDDLE_ONLY)
		*search = buff + 1;
	return type;
}

bool ftrace_match(const char *str, const struct func_glob *g)
{
	size_t slen = strlen(str);
	switch (g->type) {
	case MATCH_FULL:
		return strcmp(str, g->search) == 0;
	case MATCH_FRONT_ONLY:
		return strncmp(str, g->search, g->len) == 0;
	case MATCH_MIDDLE_ONLY:
		return strstr(str, g->search) != nullptr;
	case MATCH_END_ONLY:
		return slen >= g->len && memcmp(str + slen - g->len, g->search, g->len) == 0;
	case MATCH_GLOB:
		return glob_match(g->search, str);
	default:
		return false;
	}
}

// The module part: an empty pattern every module, "!" alone the image,
// "!name" everything outside that module.
bool ftrace_match_module(const char *modname, const char *mod_pattern)
{
	if (!mod_pattern)
		return true;
	bool not_ = mod_pattern[0] == '!';
	const char *pat = not_ ? mod_pattern + 1 : mod_pattern;
	bool match;
	if (!*pat)
		match = modname != nullptr;
	else
		match = modname && glob_match(pat, modname);
	return not_ ? !match : match;
}

int enter_record(struct ftrace_hash *hash, struct dyn_ftrace *rec, bool clear)
{
	struct ftrace_func_entry *entry = ftrace_lookup_ip(hash, rec->ip);
	if (clear) {
		if (entry)
			free_hash_entry(hash, entry);
		return 0;
	}
	if (entry)
		return 0;
	return add_hash_entry(hash, rec->ip);
}

} // namespace

// Adds (or with "!" removes) the records whose function matches func and
// whose module matches mod (none: any); the number matched, or -ENOMEM.
extern "C" int match_records(struct ftrace_hash *hash, char *func, int len, char *mod)
{
	char copy[FTRACE_BUFF_MAX + 1];
	if (len < 0 || len > FTRACE_BUFF_MAX)
		return -EINVAL;
	memcpy(copy, func, size_t(len));
	copy[len] = 0;
	struct func_glob g = {.search = nullptr, .len = 0, .type = MATCH_FULL};
	int clear = 0;
	if (len) {
		g.type = func_parse_regex(copy, len, &g.search, &clear);
		g.len = unsigned(strlen(g.search));
	} else if (!mod) {
		return 0;
	} else {
		// An empty function part with a module: all its functions.
		g.type = MATCH_GLOB;
		g.search = const_cast<char *>("*");
		g.len = 1;
	}
	int index = 0;
	if (g.type == MATCH_INDEX) {
		if (kstrtoint(g.search, 10, &index) || index <= 0)
			return 0;
	}
	int found = 0;
	int n = 0;
	ovrin::mutex_guard lock(ftrace_lock);
	if (unlikely(ftrace_disabled))
		return 0;
	do_for_each_ftrace_rec(pg, rec) {
		n++;
		if (g.type == MATCH_INDEX) {
			if (n != index)
				continue;
			int ret = enter_record(hash, rec, clear);
			return ret < 0 ? ret : 1;
		}
		char sym[KSYM_NAME_LEN];
		char *modname = nullptr;
		unsigned long size, offset;
		if (!kallsyms_lookup(rec->ip, &size, &offset, &modname, sym))
			continue;
		if (mod && !ftrace_match_module(modname, mod))
			continue;
		if (!ftrace_match(sym, &g))
			continue;
		if (enter_record(hash, rec, clear) < 0)
			return -ENOMEM;
		found = 1;
	}
	return found;
}

extern "C" {

// The text interface: the same patterns without commands.
static int ftrace_set_hash(struct ftrace_ops *ops, unsigned char *buf, int len, unsigned long ip, int remove,
			   int reset, int enable)
{
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	ovrin::mutex_guard regex(ops->func_hash->regex_lock);
	struct ftrace_hash **orig_hash = enable ? &ops->func_hash->filter_hash : &ops->func_hash->notrace_hash;
	struct ftrace_hash *hash = reset ? alloc_ftrace_hash(FTRACE_HASH_DEFAULT_BITS)
					 : alloc_and_copy_ftrace_hash(FTRACE_HASH_DEFAULT_BITS, *orig_hash);
	if (!hash)
		return -ENOMEM;
	int ret = 0;
	if (buf) {
		ret = match_records(hash, reinterpret_cast<char *>(buf), len, nullptr);
		ret = ret < 0 ? ret : ret ? 0 : -EINVAL;
	}
	if (!ret && ip) {
		if (!ftrace_location(ip)) {
			ret = -EINVAL;
		} else if (remove) {
			struct ftrace_func_entry *entry = ftrace_lookup_ip(hash, ip);
			if (!entry)
				ret = -ENOENT;
			else
				free_hash_entry(hash, entry);
		} else if (!ftrace_lookup_ip(hash, ip)) {
			ret = add_hash_entry(hash, ip);
		}
	}
	if (!ret) {
		ovrin::mutex_guard lock(ftrace_lock);
		ret = ftrace_hash_move_and_update_ops(ops, orig_hash, hash, enable);
	}
	free_ftrace_hash(hash);
	return ret;
}

int ftrace_set_filter(struct ftrace_ops *ops, unsigned char *buf, int len, int reset)
{
	ftrace_ops_init(ops);
	return ftrace_set_hash(ops, buf, len, 0, 0, reset, 1);
}

int ftrace_set_notrace(struct ftrace_ops *ops, unsigned char *buf, int len, int reset)
{
	ftrace_ops_init(ops);
	return ftrace_set_hash(ops, buf, len, 0, 0, reset, 0);
}

int ftrace_set_filter_ip(struct ftrace_ops *ops, unsigned long ip, int remove, int reset)
{
	ftrace_ops_init(ops);
	return ftrace_set_hash(ops, nullptr, 0, ip, remove, reset, 1);
}

void ftrace_free_filter(struct ftrace_ops *ops)
{
	ftrace_ops_init(ops);
	if (ops->func_hash != &ops->local_hash)
		return;
	free_ftrace_hash(ops->local_hash.filter_hash);
	free_ftrace_hash(ops->local_hash.notrace_hash);
	ops->local_hash.filter_hash = &empty_hash;
	ops->local_hash.notrace_hash = &empty_hash;
}

int is_ftrace_trampoline(unsigned long)
{
	return 0;
}

int ftrace_enable_sysctl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	ovrin::mutex_guard lock(ftrace_lock);
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (ret || !write || last_ftrace_enabled == !!ftrace_enabled)
		return ret;
	if (ftrace_enabled) {
		if (ftrace_ops_list != &ftrace_list_end)
			update_ftrace_function();
		saved_ftrace_func = nullptr;
		if (ftrace_start_up)
			ftrace_startup_enable(FTRACE_UPDATE_CALLS);
	} else {
		for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
			if (op->flags & FTRACE_OPS_FL_PERMANENT) {
				ftrace_enabled = 1;
				return -EBUSY;
			}
		}
		ftrace_trace_function = ftrace_stub;
		if (ftrace_start_up) {
			// The code update runs only while enabled: switch the
			// sites back with the callback.
			saved_ftrace_func = ftrace_stub;
			ftrace_run_update_code(FTRACE_DISABLE_CALLS | FTRACE_UPDATE_TRACE_FUNC);
		}
	}
	last_ftrace_enabled = !!ftrace_enabled;
	return 0;
}

} // extern "C"

// --- Trace arrays' clients -----------------------------------------------

extern "C" {

void ftrace_init_trace_array(struct trace_array *tr)
{
	INIT_LIST_HEAD(&tr->func_probes);
	INIT_LIST_HEAD(&tr->mod_trace);
	INIT_LIST_HEAD(&tr->mod_notrace);
}

void ftrace_init_global_array_ops(struct trace_array *tr)
{
	tr->ops = &global_ops;
	tr->ops->private_data = tr;
	ftrace_init_trace_array(tr);
}

void ftrace_init_array_ops(struct trace_array *tr, ftrace_func_t func)
{
	if (tr->flags & TRACE_ARRAY_FL_GLOBAL) {
		if (tr->ops->func != ftrace_stub)
			pr_warn("ftrace ops had %pS for function\n", reinterpret_cast<void *>(tr->ops->func));
	}
	tr->ops->func = func;
	tr->ops->private_data = tr;
}

void ftrace_reset_array_ops(struct trace_array *tr)
{
	tr->ops->func = ftrace_stub;
}

bool ftrace_pids_enabled(struct ftrace_ops *ops)
{
	if (!(ops->flags & FTRACE_OPS_FL_PID) || !ops->private_data)
		return false;
	auto *tr = static_cast<struct trace_array *>(ops->private_data);
	return tr->function_pids != nullptr || tr->function_no_pids != nullptr;
}

notrace void ftrace_pid_func(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op, struct pt_regs *regs)
{
	auto *tr = static_cast<struct trace_array *>(op->private_data);
	if (tr) {
		int pid = READ_ONCE(tr->array_buffer.data[smp_processor_id()].ftrace_ignore_pid);
		if (pid == FTRACE_PID_IGNORE)
			return;
		if (pid != FTRACE_PID_TRACE && pid != current->pid)
			return;
	}
	op->saved_func(ip, parent_ip, op, regs);
}

} // extern "C"

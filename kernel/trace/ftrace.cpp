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
#include <ovrin/export.h>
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
#include "ftrace_internal.h"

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
		pg->records = reinterpret_cast<struct dyn_ftrace *>(
			__get_free_pages(GFP_KERNEL | __GFP_ZERO, unsigned(order)));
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

// The probes' sets lose the removed functions outright (see
// ftrace_probes_release_ips); the array lock keeps every array, and so
// its probes' list, in place meanwhile.
void clear_removed_ips(struct ftrace_page *pages)
{
	ovrin::mutex_guard types(trace_types_lock);
	struct trace_array *tr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		if (tr->ops && tr->ops->func_hash) {
			ovrin::mutex_guard regex(tr->ops->func_hash->regex_lock);
			clear_hash_ips(tr->ops->func_hash->filter_hash, pages);
			clear_hash_ips(tr->ops->func_hash->notrace_hash, pages);
		}
		ftrace_probes_release_ips(tr, pages);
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
		pr_info(" expected tramp: %lx\n",
			ftrace_bug_type == FTRACE_BUG_INIT ? mcount_addr() : ftrace_get_addr_curr(rec));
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

constinit bool ftrace_mcount_table_expanded;

void ftrace_expand_mcount_table(void)
{
	if (ftrace_mcount_table_expanded)
		return;
	ftrace_mcount_table_expanded = true;
	unsigned long at = 0;
	for (unsigned long *p = __start_mcount_loc; p < __stop_mcount_loc; p++) {
		at += *p << 2;
		*p = at;
	}
}

void ftrace_init(void)
{
	ftrace_expand_mcount_table();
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

EXPORT_SYMBOL(ftrace_mod_address_lookup);
EXPORT_SYMBOL(ftrace_mod_get_kallsym);

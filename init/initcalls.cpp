// Initcalls: running one start-up function with its checks (blacklist,
// preemption and interrupt balance, timing report), the early ones and the
// eight levels in order, and the options "initcall_debug" and
// "initcall_blacklist=".
#include <asm/irqflags.h>
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/list.h>
#include <ovrin/memblock.h>
#include <ovrin/moduleparam.h>
#include <ovrin/panic.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/sched_clock.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace_initcall.h>

extern "C" {
bool initcall_debug;
}
core_param(initcall_debug, initcall_debug, bool, 0644);

namespace {

// Boot-time allocations of start-up are cache-line aligned.
constexpr phys_addr_t boot_align = 32;

struct blacklist_entry {
	struct list_head next;
	char *buf;
};

constinit LIST_HEAD(blacklisted_initcalls);

// Start of the running initcall, for the "initcall_debug" report.
u64 initcall_calltime;

int __init initcall_blacklist(char *str)
{
	char *str_entry;
	do {
		str_entry = strsep(&str, ",");
		if (!str_entry)
			break;
		pr_debug("blacklisting initcall %s\n", str_entry);
		auto *entry = static_cast<blacklist_entry *>(memblock_alloc(sizeof(blacklist_entry), boot_align));
		if (!entry)
			panic("%s: Failed to allocate %zu bytes\n", __func__, sizeof(*entry));
		size_t len = strlen(str_entry) + 1;
		entry->buf = static_cast<char *>(memblock_alloc(len, boot_align));
		if (!entry->buf)
			panic("%s: Failed to allocate %zu bytes\n", __func__, len);
		strcpy(entry->buf, str_entry);
		list_add(&entry->next, &blacklisted_initcalls);
	} while (str_entry);
	// Handled: the option is no word for the first program's environment.
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

// The "initcall_debug" report, printed by probes on the initcall events:
// the call and the task running it before, its result and time after.
// The probes are registered at start-up when the option is set; clearing
// it later (it is a writable parameter) silences them.
void trace_initcall_start_cb(void *data, initcall_t fn)
{
	if (!initcall_debug)
		return;
	printk(KERN_DEBUG "calling  %pS @ %i\n", (void *)fn, task_pid_nr(current));
	*static_cast<u64 *>(data) = local_clock();
}

void trace_initcall_finish_cb(void *data, initcall_t fn, int ret)
{
	if (!initcall_debug)
		return;
	u64 duration = (local_clock() - *static_cast<u64 *>(data)) >> 10;
	printk(KERN_DEBUG "initcall %pS returned %d after %lld usecs\n", (void *)fn, ret, (long long)duration);
}

const initcall_t *const initcall_levels[] __initconst = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};

const char *const initcall_level_names[] __initconst = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

int __init ignore_unknown_bootoption(char *, char *, const char *, void *)
{
	return 0;
}

} // namespace

extern "C" void __init initcall_debug_enable(void)
{
	int ret = tracepoint_probe_register(&__tracepoint_initcall_start,
					    reinterpret_cast<void *>(&trace_initcall_start_cb), &initcall_calltime);
	ret |= tracepoint_probe_register(&__tracepoint_initcall_finish,
					 reinterpret_cast<void *>(&trace_initcall_finish_cb), &initcall_calltime);
	WARN(ret, "Failed to register initcall tracepoints\n");
}

extern "C" bool initcall_blacklisted(initcall_t fn)
{
	if (list_empty(&blacklisted_initcalls))
		return false;

	char fn_name[KSYM_SYMBOL_LEN];
	sprint_symbol_no_offset(fn_name, reinterpret_cast<unsigned long>(fn));
	// The symbol may carry a module suffix after a blank.
	char *blank = strchr(fn_name, ' ');
	if (blank)
		*blank = '\0';

	struct blacklist_entry *entry;
	list_for_each_entry(entry, &blacklisted_initcalls, next) {
		if (strcmp(fn_name, entry->buf) == 0) {
			pr_debug("initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

extern "C" int do_one_initcall(initcall_t fn)
{
	unsigned long count = preempt_count();
	char msgbuf[64];

	if (initcall_blacklisted(fn))
		return -EPERM;

	trace_initcall_start(fn);
	int ret = fn();
	trace_initcall_finish(fn, ret);

	msgbuf[0] = 0;
	if (preempt_count() != count)
		strlcpy(msgbuf, "preemption imbalance ", sizeof(msgbuf));
	if (irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", (void *)fn, msgbuf);

	add_device_randomness(nullptr, 0);
	return ret;
}

extern "C" void __init do_pre_smp_initcalls(void)
{
	trace_initcall_level("early");
	for (const initcall_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		do_one_initcall(*fn);
}

namespace {

void __init do_initcall_level(int level, char *command_line)
{
	strcpy(command_line, saved_command_line);
	parse_args(initcall_level_names[level], command_line, __start___param, __stop___param - __start___param, level,
		   level, nullptr, ignore_unknown_bootoption);

	trace_initcall_level(initcall_level_names[level]);
	for (const initcall_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
		do_one_initcall(*fn);
}

} // namespace

extern "C" void __init do_initcalls(void)
{
	size_t len = strlen(saved_command_line) + 1;
	auto *command_line = static_cast<char *>(kzalloc(len, GFP_KERNEL));
	if (!command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);

	for (int level = 0; level < int(ARRAY_SIZE(initcall_levels)) - 1; level++)
		do_initcall_level(level, command_line);

	kfree(command_line);
}

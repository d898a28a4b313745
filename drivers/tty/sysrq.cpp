// The magic SysRq key: the key table of actions and the help line, the
// enable mask and its boot option, /proc/sysrq-trigger, and the keyboard
// filter that turns Alt+SysRq+key into a command (replaying an Alt+SysRq
// that ran none) and watches for the reset sequence.
#include <asm/traps.h>
#include <ovrin/bitmap.h>
#include <ovrin/bug.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/input.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/moduleparam.h>
#include <ovrin/of.h>
#include <ovrin/panic.h>
#include <ovrin/perf_event.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/rcupdate.h>
#include <ovrin/reboot.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sysrq.h>
#include <ovrin/timer.h>
#include <ovrin/uaccess.h>
#include <ovrin/workqueue.h>

#include "../../mm/internal.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "sysrq."

namespace {

constexpr int CONSOLE_LEVEL_DEFAULT = 7;
constexpr int CONSOLE_LEVEL_DEBUG = 10;
constexpr int SYSRQ_KEY_TABLE_SIZE = 62;
constexpr unsigned int SYSRQ_KEY_RESET_MAX = 20;

constinit int sysrq_enabled = SYSRQ_DEFAULT_ENABLE;
constinit bool sysrq_always_enabled;

bool sysrq_on()
{
	return sysrq_enabled || sysrq_always_enabled;
}

// Whether the mask lets an action of this group run.
bool sysrq_on_mask(int mask)
{
	return sysrq_always_enabled || sysrq_enabled == 1 || (sysrq_enabled & mask);
}

// ---- the actions ----

void sysrq_handle_loglevel(int key)
{
	int level = key - '0';
	console_loglevel = CONSOLE_LEVEL_DEFAULT;
	pr_info("sysrq: Loglevel set to %d\n", level);
	console_loglevel = level;
}

void sysrq_handle_reboot(int)
{
	local_irq_enable();
	emergency_restart();
}

void sysrq_handle_crash(int)
{
	panic("sysrq triggered crash\n");
}

// Every process but the kernel's threads and process 1.
void send_sig_all(int sig)
{
	struct task_struct *p;
	ovrin::spin_lock_irqsave_guard g(tasklist_lock);
	for_each_process(p) {
		if ((p->flags & PF_KTHREAD) || is_global_init(p))
			continue;
		do_send_sig_info(sig, SIG_INFO_KERNEL, p, PIDTYPE_MAX);
	}
}

void sysrq_handle_term(int)
{
	send_sig_all(SIGTERM);
	console_loglevel = CONSOLE_LEVEL_DEBUG;
}

void sysrq_handle_kill(int)
{
	send_sig_all(SIGKILL);
	console_loglevel = CONSOLE_LEVEL_DEBUG;
}

void moom_callback(struct work_struct *)
{
	struct oom_control oc = {.zonelist = nullptr, .nodemask = nullptr, .gfp_mask = GFP_KERNEL, .order = -1};
	if (!oom_trylock())
		return;
	bool killed = out_of_memory(&oc);
	oom_unlock();
	if (!killed)
		pr_info("sysrq: OOM request ignored. No task eligible\n");
}

constinit DECLARE_WORK(moom_work, moom_callback);

void sysrq_handle_moom(int)
{
	schedule_work(&moom_work);
}

void sysrq_handle_thaw(int)
{
	emergency_thaw_all();
}

void sysrq_handle_showmem(int)
{
	show_mem(0, nullptr);
}

void sysrq_handle_unrt(int)
{
	normalize_rt_tasks();
}

void sysrq_handle_showregs(int)
{
	struct pt_regs *regs = in_hardirq() ? get_irq_regs() : nullptr;
	if (regs)
		show_regs(regs);
	perf_event_print_debug();
}

void sysrq_handle_show_timers(int)
{
	sysrq_timer_list_show();
}

void sysrq_handle_sync(int)
{
	emergency_sync();
}

void sysrq_handle_showstate(int)
{
	show_state_filter(0);
	show_workqueue_state();
}

void sysrq_handle_mountro(int)
{
	emergency_remount();
}

void sysrq_handle_showstate_blocked(int)
{
	show_state_filter(TASK_UNINTERRUPTIBLE);
}

void sysrq_ftrace_dump(int)
{
	ftrace_dump(DUMP_ALL);
}

constinit const struct sysrq_key_op sysrq_loglevel_op = {sysrq_handle_loglevel, "loglevel(0-9)", "Changing Loglevel",
							 SYSRQ_ENABLE_LOG};
constinit const struct sysrq_key_op sysrq_reboot_op = {sysrq_handle_reboot, "reboot(b)", "Resetting",
						       SYSRQ_ENABLE_BOOT};
constinit const struct sysrq_key_op sysrq_crash_op = {sysrq_handle_crash, "crash(c)", "Trigger a crash",
						      SYSRQ_ENABLE_DUMP};
constinit const struct sysrq_key_op sysrq_term_op = {sysrq_handle_term, "terminate-all-tasks(e)", "Terminate All Tasks",
						     SYSRQ_ENABLE_SIGNAL};
constinit const struct sysrq_key_op sysrq_moom_op = {sysrq_handle_moom, "memory-full-oom-kill(f)",
						     "Manual OOM execution", SYSRQ_ENABLE_SIGNAL};
constinit const struct sysrq_key_op sysrq_kill_op = {sysrq_handle_kill, "kill-all-tasks(i)", "Kill All Tasks",
						     SYSRQ_ENABLE_SIGNAL};
constinit const struct sysrq_key_op sysrq_thaw_op = {sysrq_handle_thaw, "thaw-filesystems(j)",
						     "Emergency Thaw of all frozen filesystems", SYSRQ_ENABLE_SIGNAL};
constinit const struct sysrq_key_op sysrq_showmem_op = {sysrq_handle_showmem, "show-memory-usage(m)", "Show Memory",
							SYSRQ_ENABLE_DUMP};
constinit const struct sysrq_key_op sysrq_unrt_op = {sysrq_handle_unrt, "nice-all-RT-tasks(n)", "Nice All RT Tasks",
						     SYSRQ_ENABLE_RTNICE};
constinit const struct sysrq_key_op sysrq_showregs_op = {sysrq_handle_showregs, "show-registers(p)", "Show Regs",
							 SYSRQ_ENABLE_DUMP};
constinit const struct sysrq_key_op sysrq_show_timers_op = {
	sysrq_handle_show_timers, "show-all-timers(q)", "Show clockevent devices & pending hrtimers (no others)", 0};
constinit const struct sysrq_key_op sysrq_sync_op = {sysrq_handle_sync, "sync(s)", "Emergency Sync", SYSRQ_ENABLE_SYNC};
constinit const struct sysrq_key_op sysrq_showstate_op = {sysrq_handle_showstate, "show-task-states(t)", "Show State",
							  SYSRQ_ENABLE_DUMP};
constinit const struct sysrq_key_op sysrq_mountro_op = {sysrq_handle_mountro, "unmount(u)", "Emergency Remount R/O",
							SYSRQ_ENABLE_REMOUNT};
constinit const struct sysrq_key_op sysrq_showstate_blocked_op = {
	sysrq_handle_showstate_blocked, "show-blocked-tasks(w)", "Show Blocked State", SYSRQ_ENABLE_DUMP};
constinit const struct sysrq_key_op sysrq_ftrace_dump_op = {sysrq_ftrace_dump, "dump-ftrace-buffer(z)",
							    "Dump ftrace buffer", SYSRQ_ENABLE_DUMP};

// Keys 0-9, a-z, A-Z.
constinit const struct sysrq_key_op *sysrq_key_table[SYSRQ_KEY_TABLE_SIZE] = {
	&sysrq_loglevel_op,
	&sysrq_loglevel_op,
	&sysrq_loglevel_op,
	&sysrq_loglevel_op,
	&sysrq_loglevel_op,
	&sysrq_loglevel_op,
	&sysrq_loglevel_op,
	&sysrq_loglevel_op,
	&sysrq_loglevel_op,
	&sysrq_loglevel_op,
	nullptr,		     // a
	&sysrq_reboot_op,	     // b
	&sysrq_crash_op,	     // c
	nullptr,		     // d
	&sysrq_term_op,		     // e
	&sysrq_moom_op,		     // f
	nullptr,		     // g
	nullptr,		     // h
	&sysrq_kill_op,		     // i
	&sysrq_thaw_op,		     // j
	nullptr,		     // k
	nullptr,		     // l
	&sysrq_showmem_op,	     // m
	&sysrq_unrt_op,		     // n
	nullptr,		     // o
	&sysrq_showregs_op,	     // p
	&sysrq_show_timers_op,	     // q
	nullptr,		     // r
	&sysrq_sync_op,		     // s
	&sysrq_showstate_op,	     // t
	&sysrq_mountro_op,	     // u
	nullptr,		     // v
	&sysrq_showstate_blocked_op, // w
	nullptr,		     // x
	nullptr,		     // y
	&sysrq_ftrace_dump_op,	     // z
};

constinit DEFINE_SPINLOCK(sysrq_key_table_lock);

int sysrq_key_table_key2index(int key)
{
	if (key >= '0' && key <= '9')
		return key - '0';
	if (key >= 'a' && key <= 'z')
		return key + 10 - 'a';
	if (key >= 'A' && key <= 'Z')
		return key + 36 - 'A';
	return -1;
}

int __sysrq_swap_key_ops(int key, const struct sysrq_key_op *insert, const struct sysrq_key_op *remove)
{
	int i = sysrq_key_table_key2index(key);
	int retval = -1;
	{
		ovrin::spin_lock_guard g(sysrq_key_table_lock);
		if (i < 0) {
			// A key without a slot: nothing to fill, nothing held.
			retval = insert ? 0 : -1;
		} else if (sysrq_key_table[i] == remove) {
			WRITE_ONCE(sysrq_key_table[i], insert);
			retval = 0;
		}
	}
	// The handler taken out is no longer running when this returns.
	synchronize_rcu();
	return retval;
}

// ---- /proc/sysrq-trigger ----

ssize_t write_sysrq_trigger(struct file *, user_ptr<const char> buf, size_t count, loff_t *)
{
	if (count) {
		char c;
		if (get_user(c, buf))
			return -EFAULT;
		__handle_sysrq(c, false);
	}
	return ssize_t(count);
}

loff_t sysrq_trigger_lseek(struct file *file, loff_t, int)
{
	return file->f_pos;
}

constinit const struct proc_ops sysrq_trigger_proc_ops = {
	.proc_write = write_sysrq_trigger,
	.proc_lseek = sysrq_trigger_lseek,
};

// ---- the keyboard ----

// The character of each key code (0: none).
constexpr unsigned char sysrq_xlate[KEY_CNT] = {
	0,    0x1b, '1',  '2',	'3',  '4', '5',	 '6',  '7',  '8', '9', '0',  '-',  '=',	 0x7f, '\t', // 0-15
	'q',  'w',  'e',  'r',	't',  'y', 'u',	 'i',  'o',  'p', '[', ']',  '\r', 0,	 'a',  's',  // 16-31
	'd',  'f',  'g',  'h',	'j',  'k', 'l',	 ';',  '\'', '`', 0,   '\\', 'z',  'x',	 'c',  'v',  // 32-47
	'b',  'n',  'm',  ',',	'.',  '/', 0,	 '*',  0,    ' ', 0,   0x81, 0x82, 0x83, 0x84, 0x85, // 48-63
	0x86, 0x87, 0x88, 0x89, 0x8a, 0,   0,	 '7',  '8',  '9', '-', '4',  '5',  '6',	 '+',  '1',  // 64-79
	'2',  '3',  '0',  0x7f, 0,    0,   0x8b, 0x8c, 0,    0,	  0,   0,    0,	   0,	 0,    0,    // 80-95
	0,    0,    '\r', 0,	'/',								     // 96-100
};

// The state of one keyboard's SysRq handling.
struct sysrq_state {
	struct input_handle handle;
	struct work_struct reinject_work;
	unsigned long key_down[BITS_TO_LONGS(KEY_CNT)];
	unsigned int alt;
	unsigned int alt_use;
	unsigned int shift;
	unsigned int shift_use;
	bool active;
	bool need_reinject;
	bool reinjecting;
	// The reset sequence.
	bool reset_canceled;
	bool reset_requested;
	unsigned long reset_keybit[BITS_TO_LONGS(KEY_CNT)];
	int reset_seq_len;
	int reset_seq_cnt;
	int reset_seq_version;
	struct timer_list keyreset_timer;
};

constinit unsigned short sysrq_reset_seq[SYSRQ_KEY_RESET_MAX];
constinit unsigned int sysrq_reset_seq_len;
constinit unsigned int sysrq_reset_seq_version = 1;
constinit int sysrq_reset_downtime_ms;

void sysrq_parse_reset_sequence(struct sysrq_state *state)
{
	bitmap_zero(state->reset_keybit, KEY_CNT);
	state->reset_seq_len = 0;
	state->reset_seq_cnt = 0;
	for (unsigned int i = 0; i < sysrq_reset_seq_len; i++) {
		unsigned short key = sysrq_reset_seq[i];
		if (key == KEY_RESERVED || key > KEY_MAX)
			break;
		__set_bit(key, state->reset_keybit);
		state->reset_seq_len++;
		if (test_bit(key, state->key_down))
			state->reset_seq_cnt++;
	}
	// A sequence already partly held must be let go first.
	state->reset_canceled = state->reset_seq_cnt != 0;
	state->reset_seq_version = int(sysrq_reset_seq_version);
}

void sysrq_do_reset(struct timer_list *t)
{
	struct sysrq_state *state = from_timer(state, t, keyreset_timer);
	state->reset_requested = true;
	orderly_reboot();
}

void sysrq_handle_reset_request(struct sysrq_state *state)
{
	// The sequence again before the system went down: restart now.
	if (state->reset_requested)
		__handle_sysrq(sysrq_xlate[KEY_B], false);
	if (sysrq_reset_downtime_ms)
		mod_timer(&state->keyreset_timer, jiffies + msecs_to_jiffies(unsigned(sysrq_reset_downtime_ms)));
	else
		sysrq_do_reset(&state->keyreset_timer);
}

void sysrq_detect_reset_sequence(struct sysrq_state *state, unsigned int code, int value)
{
	if (!test_bit(code, state->reset_keybit)) {
		// Any other key while part of the sequence is held cancels it.
		if (value && state->reset_seq_cnt) {
			state->reset_canceled = true;
			del_timer(&state->keyreset_timer);
		}
	} else if (value == 0) {
		// Every key of the sequence must stay down for the hold time.
		del_timer(&state->keyreset_timer);
		if (--state->reset_seq_cnt == 0)
			state->reset_canceled = false;
	} else if (value == 1) {
		if (++state->reset_seq_cnt == state->reset_seq_len && !state->reset_canceled)
			sysrq_handle_reset_request(state);
	}
}

// An Alt+SysRq that ran no command reaches the system after all.
void sysrq_reinject_alt_sysrq(struct work_struct *work)
{
	struct sysrq_state *sysrq = container_of(work, struct sysrq_state, reinject_work);
	struct input_handle *handle = &sysrq->handle;
	unsigned int alt_code = sysrq->alt_use;
	if (!sysrq->need_reinject)
		return;
	WRITE_ONCE(sysrq->reinjecting, true);
	barrier();
	input_inject_event(handle, EV_KEY, alt_code, 1);
	input_inject_event(handle, EV_KEY, KEY_SYSRQ, 1);
	input_inject_event(handle, EV_SYN, SYN_REPORT, 1);
	input_inject_event(handle, EV_KEY, KEY_SYSRQ, 0);
	input_inject_event(handle, EV_KEY, alt_code, 0);
	input_inject_event(handle, EV_SYN, SYN_REPORT, 1);
	barrier();
	WRITE_ONCE(sysrq->reinjecting, false);
}

// A key event: true swallows it.
bool sysrq_handle_keypress(struct sysrq_state *sysrq, unsigned int code, int value)
{
	bool was_active = sysrq->active;

	switch (code) {
	case KEY_LEFTALT:
	case KEY_RIGHTALT:
		if (!value) {
			if (sysrq->active && code == sysrq->alt_use)
				sysrq->active = false;
			sysrq->alt = KEY_RESERVED;
		} else if (value != 2) {
			sysrq->alt = code;
			sysrq->need_reinject = false;
		}
		break;
	case KEY_LEFTSHIFT:
	case KEY_RIGHTSHIFT:
		if (!value)
			sysrq->shift = KEY_RESERVED;
		else if (value != 2)
			sysrq->shift = code;
		break;
	case KEY_SYSRQ:
		if (value == 1 && sysrq->alt != KEY_RESERVED) {
			sysrq->active = true;
			sysrq->alt_use = sysrq->alt;
			sysrq->shift_use = sysrq->shift;
			sysrq->need_reinject = true;
		}
		// Nobody later sees a SysRq key stuck down.
		if (sysrq->active) {
			ovrin::irq_save_guard g;
			clear_bit(KEY_SYSRQ, sysrq->handle.dev->key);
		}
		break;
	default:
		if (sysrq->active && value && value != 2) {
			unsigned char c = sysrq_xlate[code];
			sysrq->need_reinject = false;
			if (sysrq->shift_use != KEY_RESERVED)
				c = static_cast<unsigned char>(toupper(c));
			__handle_sysrq(c, true);
		}
		break;
	}

	bool suppress = sysrq->active;
	if (!sysrq->active) {
		if (sysrq->reset_seq_version != int(sysrq_reset_seq_version))
			sysrq_parse_reset_sequence(sysrq);
		// The keys held before SysRq mode, to let their releases through.
		if (value)
			set_bit(code, sysrq->key_down);
		else
			clear_bit(code, sysrq->key_down);
		if (was_active)
			schedule_work(&sysrq->reinject_work);
		sysrq_detect_reset_sequence(sysrq, code, value);
	} else if (value == 0 && test_and_clear_bit(code, sysrq->key_down)) {
		suppress = false;
	}
	return suppress;
}

bool sysrq_filter(struct input_handle *handle, unsigned int type, unsigned int code, int value)
{
	struct sysrq_state *sysrq = static_cast<struct sysrq_state *>(handle->private_);
	if (READ_ONCE(sysrq->reinjecting))
		return false;
	switch (type) {
	case EV_SYN:
		return false;
	case EV_KEY:
		return sysrq_handle_keypress(sysrq, code, value);
	default:
		return sysrq->active;
	}
}

int sysrq_connect(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *)
{
	auto *sysrq = static_cast<struct sysrq_state *>(kzalloc(sizeof(struct sysrq_state), GFP_KERNEL));
	if (!sysrq)
		return -ENOMEM;
	INIT_WORK(&sysrq->reinject_work, sysrq_reinject_alt_sysrq);
	sysrq->handle.dev = dev;
	sysrq->handle.handler = handler;
	sysrq->handle.name = "sysrq";
	sysrq->handle.private_ = sysrq;
	timer_setup(&sysrq->keyreset_timer, sysrq_do_reset, 0);

	int error = input_register_handle(&sysrq->handle);
	if (error) {
		pr_err("sysrq: Failed to register input sysrq handler, error %d\n", error);
		kfree(sysrq);
		return error;
	}
	error = input_open_device(&sysrq->handle);
	if (error) {
		pr_err("sysrq: Failed to open input device, error %d\n", error);
		input_unregister_handle(&sysrq->handle);
		kfree(sysrq);
		return error;
	}
	return 0;
}

void sysrq_disconnect(struct input_handle *handle)
{
	struct sysrq_state *sysrq = static_cast<struct sysrq_state *>(handle->private_);
	input_close_device(handle);
	cancel_work_sync(&sysrq->reinject_work);
	del_timer_sync(&sysrq->keyreset_timer);
	input_unregister_handle(handle);
	kfree(sysrq);
}

// Keyboards: key events and a left Alt key.
static_assert(KEY_LEFTALT / BITS_PER_LONG == 1, "left Alt is in the second word");
constinit const struct input_device_id sysrq_ids[] = {
	{
		.flags = INPUT_DEVICE_ID_MATCH_EVBIT | INPUT_DEVICE_ID_MATCH_KEYBIT,
		.evbit = {1UL << EV_KEY},
		.keybit = {0, 1UL << (KEY_LEFTALT - BITS_PER_LONG)},
	},
	{},
};

constinit struct input_handler sysrq_handler = {
	.filter = sysrq_filter,
	.connect = sysrq_connect,
	.disconnect = sysrq_disconnect,
	.name = "sysrq",
	.id_table = sysrq_ids,
};

// The reset sequence and its hold time from the device tree, if it has
// them, then the handler.
void sysrq_register_handler()
{
	struct device_node *np = of_find_node_by_path("/chosen/ovrin,sysrq-reset-seq");
	if (!np) {
		pr_debug("sysrq: No sysrq node found");
	} else {
		sysrq_reset_seq_len = 0;
		u32 key;
		for (u32 i = 0; i < SYSRQ_KEY_RESET_MAX; i++) {
			if (of_property_read_u32_index(np, "keyset", i, &key) || !key || key > KEY_MAX)
				break;
			sysrq_reset_seq[sysrq_reset_seq_len++] = static_cast<unsigned short>(key);
		}
		sysrq_reset_seq_version++;
		u32 ms;
		if (!of_property_read_u32(np, "timeout-ms", &ms))
			sysrq_reset_downtime_ms = int(ms);
		of_node_put(np);
	}
	int error = input_register_handler(&sysrq_handler);
	if (error)
		pr_err("sysrq: Failed to register input handler, error %d", error);
}

void sysrq_unregister_handler()
{
	input_unregister_handler(&sysrq_handler);
}

// "sysrq.reset_seq": key codes, each below 768; every one taken makes the
// keyboards rebuild their sequence.
int sysrq_reset_seq_param_set(const char *buffer, const struct kernel_param *kp)
{
	unsigned long val;
	int error = kstrtoul(buffer, 0, &val);
	if (error < 0)
		return error;
	if (val > KEY_MAX)
		return -EINVAL;
	*static_cast<unsigned short *>(kp->arg) = static_cast<unsigned short>(val);
	sysrq_reset_seq_version++;
	return 0;
}

constinit const struct kernel_param_ops param_ops_sysrq_reset_seq = {
	.set = sysrq_reset_seq_param_set,
	.get = param_get_ushort,
};

#define param_check_sysrq_reset_seq(name, p) __param_check(name, p, unsigned short)
module_param_array_named(reset_seq, sysrq_reset_seq, sysrq_reset_seq, &sysrq_reset_seq_len, 0644);
module_param_named(sysrq_downtime_ms, sysrq_reset_downtime_ms, int, 0644);

int __init sysrq_always_enabled_setup(char *)
{
	sysrq_always_enabled = true;
	pr_info("sysrq: sysrq always enabled.\n");
	return 1;
}
__setup("sysrq_always_enabled", sysrq_always_enabled_setup);

int __init sysrq_initcall()
{
	return sysrq_init();
}
device_initcall(sysrq_initcall);

} // namespace

extern "C" {

int sysrq_mask(void)
{
	if (sysrq_always_enabled)
		return 1;
	return sysrq_enabled;
}

const struct sysrq_key_op *__sysrq_get_key_op(int key)
{
	int i = sysrq_key_table_key2index(key);
	return i < 0 ? nullptr : READ_ONCE(sysrq_key_table[i]);
}

void __handle_sysrq(int key, bool check_mask)
{
	int orig_suppress_printk = suppress_printk;
	suppress_printk = 0;
	rcu_read_lock();
	// The header line always shows, whatever the console level.
	int orig_log_level = console_loglevel;
	console_loglevel = CONSOLE_LEVEL_DEFAULT;

	const struct sysrq_key_op *op = __sysrq_get_key_op(key);
	if (op) {
		if (!check_mask || sysrq_on_mask(op->enable_mask)) {
			pr_info("sysrq: %s\n", op->action_msg);
			console_loglevel = orig_log_level;
			op->handler(key);
		} else {
			pr_info("sysrq: This sysrq operation is disabled.\n");
			console_loglevel = orig_log_level;
		}
	} else {
		pr_info("sysrq: HELP : ");
		for (int i = 0; i < SYSRQ_KEY_TABLE_SIZE; i++) {
			const struct sysrq_key_op *entry = sysrq_key_table[i];
			if (!entry)
				continue;
			// Each action once, however many keys it has.
			int j;
			for (j = 0; sysrq_key_table[j] != entry; j++)
				;
			if (j != i)
				continue;
			pr_cont("%s ", entry->help_msg);
		}
		pr_cont("\n");
		console_loglevel = orig_log_level;
	}
	rcu_read_unlock();
	suppress_printk = orig_suppress_printk;
}

void handle_sysrq(int key)
{
	if (sysrq_on())
		__handle_sysrq(key, true);
}

int register_sysrq_key(int key, const struct sysrq_key_op *op)
{
	return __sysrq_swap_key_ops(key, op, nullptr);
}

int unregister_sysrq_key(int key, const struct sysrq_key_op *op)
{
	return __sysrq_swap_key_ops(key, nullptr, op);
}

int sysrq_toggle_support(int enable_mask)
{
	bool was_enabled = sysrq_on();
	sysrq_enabled = enable_mask;
	if (was_enabled != sysrq_on()) {
		if (sysrq_on())
			sysrq_register_handler();
		else
			sysrq_unregister_handler();
	}
	return 0;
}

int sysrq_init(void)
{
	if (!proc_create("sysrq-trigger", 0200, nullptr, &sysrq_trigger_proc_ops))
		pr_err("sysrq: Failed to register proc interface\n");
	if (sysrq_on())
		sysrq_register_handler();
	return 0;
}

void sysrq_exit(void)
{
	if (sysrq_on())
		sysrq_unregister_handler();
	remove_proc_entry("sysrq-trigger", nullptr);
}

} // extern "C"

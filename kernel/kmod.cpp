// Module requests: the kernel asks user space, through the user-mode
// helper, to load a module by name ("modprobe -q -- NAME").  At most 50
// requests run at once; a further one waits up to 5 seconds for a slot.
#include <ovrin/atomic.h>
#include <ovrin/async.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kmod.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/umh.h>
#include <ovrin/wait.h>
#include <ovrin/trace_module.h>

namespace {

constexpr int MAX_KMOD_CONCURRENT = 50;
constexpr int MAX_KMOD_ALL_BUSY_TIMEOUT = 5;
constexpr size_t MODULE_NAME_LEN = 60;

constinit DECLARE_WAIT_QUEUE_HEAD(kmod_wq);

DEFINE_RATELIMIT_STATE(kmod_ratelimit, 5 * HZ, 10);

void free_modprobe_argv(struct subprocess_info *info)
{
	kfree(info->argv[3]);
	kfree(info->argv);
}

int call_modprobe(char *module_name, int wait)
{
	static const char *const envp[] = {"HOME=/", "TERM=ovrin", "PATH=/sbin:/usr/sbin:/bin:/usr/bin", nullptr};
	auto **argv = static_cast<char **>(kmalloc(sizeof(char *) * 5, GFP_KERNEL));
	if (!argv)
		return -ENOMEM;
	char *name = kstrdup(module_name, GFP_KERNEL);
	if (!name) {
		kfree(argv);
		return -ENOMEM;
	}
	argv[0] = modprobe_path;
	argv[1] = const_cast<char *>("-q");
	argv[2] = const_cast<char *>("--");
	argv[3] = name;
	argv[4] = nullptr;
	struct subprocess_info *info = call_usermodehelper_setup(modprobe_path, argv, const_cast<char **>(envp),
								 GFP_KERNEL, nullptr, free_modprobe_argv, nullptr);
	if (!info) {
		kfree(name);
		kfree(argv);
		return -ENOMEM;
	}
	return call_usermodehelper_exec(info, wait | UMH_KILLABLE);
}

// Takes a slot, waiting killably for up to 5 seconds: 0, -ETIME or
// -ERESTARTSYS.
int take_slot(const char *name)
{
	if (atomic_dec_if_positive(&kmod_concurrent_max) >= 0)
		return 0;
	if (__ratelimit(&kmod_ratelimit))
		pr_warn("request_module: kmod_concurrent_max (%u) close to 0 (max_modprobes: %u), for module %s, "
			"throttling...\n",
			unsigned(atomic_read(&kmod_concurrent_max)), unsigned(MAX_KMOD_CONCURRENT), name);
	long remaining = MAX_KMOD_ALL_BUSY_TIMEOUT * HZ;
	DEFINE_WAIT(wait);
	int ret;
	for (;;) {
		prepare_to_wait(&kmod_wq, &wait, TASK_KILLABLE);
		if (atomic_dec_if_positive(&kmod_concurrent_max) >= 0) {
			ret = 0;
			break;
		}
		if (fatal_signal_pending(current)) {
			if (__ratelimit(&kmod_ratelimit))
				pr_warn("request_module: sigkill sent for modprobe %s, giving up\n", name);
			ret = -ERESTARTSYS;
			break;
		}
		if (!remaining) {
			if (__ratelimit(&kmod_ratelimit))
				pr_warn("request_module: modprobe %s cannot be processed, kmod busy with %d threads "
					"for more than %d sec\n",
					name, MAX_KMOD_CONCURRENT, MAX_KMOD_ALL_BUSY_TIMEOUT);
			ret = -ETIME;
			break;
		}
		remaining = schedule_timeout(remaining);
	}
	finish_wait(&kmod_wq, &wait);
	return ret;
}

struct ctl_table kmod_table[] = {
	{.procname = "modprobe",
	 .data = modprobe_path,
	 .maxlen = KMOD_PATH_LEN,
	 .mode = 0644,
	 .proc_handler = proc_dostring},
	{},
};

int __init kmod_sysctl_init(void)
{
	register_sysctl_init("kernel", kmod_table);
	register_sysctl_init("kernel/usermodehelper", usermodehelper_table);
	return 0;
}

} // namespace

late_initcall(kmod_sysctl_init);

extern "C" {

constinit char modprobe_path[KMOD_PATH_LEN] = "/sbin/modprobe";
constinit atomic_t kmod_concurrent_max = ATOMIC_INIT(MAX_KMOD_CONCURRENT);

int __request_module(bool wait, const char *fmt, ...)
{
	// An asynchronous start-up call that waits for a module could wait
	// for itself.
	WARN_ON_ONCE(wait && current_is_async());
	if (!modprobe_path[0])
		return -ENOENT;
	char module_name[MODULE_NAME_LEN];
	va_list args;
	va_start(args, fmt);
	int ret = vsnprintf(module_name, MODULE_NAME_LEN, fmt, args);
	va_end(args);
	if (ret >= int(MODULE_NAME_LEN))
		return -ENAMETOOLONG;
	ret = security_kernel_module_request(module_name);
	if (ret)
		return ret;
	ret = take_slot(module_name);
	if (ret)
		return ret;
	trace_event_unpatched(module_request, module_name, wait, _RET_IP_);
	ret = call_modprobe(module_name, wait ? UMH_WAIT_PROC : UMH_WAIT_EXEC);
	atomic_inc(&kmod_concurrent_max);
	wake_up(&kmod_wq);
	return ret;
}

} // extern "C"

// Bringing the machine down: the reboot call with its magic numbers, the
// restart, halt and power-off sequences (reboot notifiers, device and
// system-core shutdown, the log's last dump, the processor's final step),
// the restart handlers drivers reset the board with, the emergency
// restart of a panic, the orderly power-off through user space, the
// Ctrl-Alt-Del policy, "reboot=" and the SysRq power-off key.
#include <asm/system_misc.h>
#include <ovrin/cmdline.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kexec.h>
#include <ovrin/kmsg_dump.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/panic.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/reboot.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/syscore_ops.h>
#include <ovrin/sysrq.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <ovrin/umh.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/reboot.h>

extern "C" {
constinit enum reboot_mode reboot_mode = REBOOT_HARD;
constinit int reboot_default = 1;
constinit char reboot_type = 'a';
constinit int reboot_cpu;
constinit int reboot_force;
constinit int C_A_D = 1;
constinit struct pid *cad_pid;
constinit char poweroff_cmd[POWEROFF_CMD_PATH_LEN] = "/sbin/poweroff";
constinit bool poweroff_force;
constinit void (*pm_power_off_prepare)(void);
constinit DEFINE_MUTEX(system_transition_mutex);
constinit BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);
constinit ATOMIC_NOTIFIER_HEAD(restart_handler_list);
}

namespace {

constexpr const char reboot_cmd[] = "/sbin/reboot";

void kernel_shutdown_prepare(enum system_states state)
{
	blocking_notifier_call_chain(&reboot_notifier_list, state == SYSTEM_HALT ? SYS_HALT : SYS_POWER_OFF, nullptr);
	system_state = state;
	__usermodehelper_disable(UMH_DISABLED);
	device_shutdown();
}

// Runs a command line as a user-mode helper, waiting only until it starts.
int run_cmd(const char *cmd)
{
	static char env_home[] = "HOME=/";
	static char env_path[] = "PATH=/sbin:/bin:/usr/sbin:/usr/bin";
	char *envp[] = {env_home, env_path, nullptr};
	char **argv = argv_split(GFP_KERNEL, cmd, nullptr);
	if (!argv)
		return -ENOMEM;
	int ret = call_usermodehelper(argv[0], argv, envp, UMH_WAIT_EXEC);
	argv_free(argv);
	return ret;
}

void poweroff_work_func(struct work_struct *)
{
	int ret = run_cmd(poweroff_cmd);
	if (ret && poweroff_force) {
		pr_warn("reboot: Failed to start orderly shutdown: forcing the issue\n");
		// The user-space shutdown did not happen: write back what we can.
		emergency_sync();
		// With nothing to cut the power the devices would be shut down
		// under a system that goes on running: halt instead.
		if (pm_power_off)
			kernel_power_off();
		else
			kernel_halt();
	}
}

void reboot_work_func(struct work_struct *)
{
	int ret = run_cmd(reboot_cmd);
	if (ret) {
		pr_warn("reboot: Failed to start orderly reboot: forcing the issue\n");
		emergency_sync();
		kernel_restart(nullptr);
	}
}

void deferred_cad(struct work_struct *)
{
	kernel_restart(nullptr);
}

DECLARE_WORK(cad_work, deferred_cad);

void devm_unregister_reboot_notifier(struct device *, void *res)
{
	WARN_ON(unregister_reboot_notifier(*static_cast<struct notifier_block **>(res)));
}

// "reboot=": the mode, type, CPU and force of later restarts.
int __init reboot_setup(char *str)
{
	for (;;) {
		enum reboot_mode *mode = &reboot_mode;
		reboot_default = 0;
		if (!strncmp(str, "panic_", 6)) {
			mode = &panic_reboot_mode;
			str += 6;
		}
		switch (*str) {
		case 'w':
			*mode = REBOOT_WARM;
			break;
		case 'c':
			*mode = REBOOT_COLD;
			break;
		case 'h':
			*mode = REBOOT_HARD;
			break;
		case 's': {
			const char *digits = str + 1;
			if (!strncmp(str, "smp", 3))
				digits = str + 3;
			if (*digits >= '0' && *digits <= '9') {
				int cpu = 0;
				while (*digits >= '0' && *digits <= '9')
					cpu = cpu * 10 + (*digits++ - '0');
				reboot_cpu = cpu;
				if (cpu >= 1) {
					pr_err("reboot: Ignoring the CPU number in reboot= option. CPU %d exceeds "
					       "possible cpu number %d\n",
					       cpu, 1);
					reboot_cpu = 0;
				}
			} else {
				*mode = REBOOT_SOFT;
			}
			break;
		}
		case 'g':
			*mode = REBOOT_GPIO;
			break;
		case 'b':
		case 'a':
		case 'k':
		case 't':
		case 'e':
		case 'p':
			reboot_type = *str;
			break;
		case 'f':
			reboot_force = 1;
			break;
		default:
			break;
		}
		str = strchr(str, ',');
		if (!str)
			break;
		str++;
	}
	return 1;
}

void do_poweroff(struct work_struct *)
{
	kernel_power_off();
}

DECLARE_WORK(sysrq_poweroff_work, do_poweroff);

void handle_poweroff(int)
{
	schedule_work(&sysrq_poweroff_work);
}

constinit const struct sysrq_key_op sysrq_poweroff_op = {
	.handler = handle_poweroff,
	.help_msg = "poweroff(o)",
	.action_msg = "Power Off",
	.enable_mask = SYSRQ_ENABLE_BOOT,
};

int __init pm_sysrq_init(void)
{
	register_sysrq_key('o', &sysrq_poweroff_op);
	return 0;
}

} // namespace

__setup("reboot=", reboot_setup);
subsys_initcall(pm_sysrq_init);

extern "C" {

DECLARE_WORK(poweroff_work, poweroff_work_func);
DECLARE_WORK(reboot_work, reboot_work_func);

int register_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}

int unregister_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}

int devm_register_reboot_notifier(struct device *dev, struct notifier_block *nb)
{
	auto **rcnb = static_cast<struct notifier_block **>(
		devres_alloc(devm_unregister_reboot_notifier, sizeof(struct notifier_block *), GFP_KERNEL));
	if (!rcnb)
		return -ENOMEM;
	int ret = register_reboot_notifier(nb);
	if (ret) {
		devres_free(rcnb);
		return ret;
	}
	*rcnb = nb;
	devres_add(dev, rcnb);
	return 0;
}

int register_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&restart_handler_list, nb);
}

int unregister_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&restart_handler_list, nb);
}

void do_kernel_restart(char *cmd)
{
	atomic_notifier_call_chain(&restart_handler_list, reboot_mode, cmd);
}

void migrate_to_reboot_cpu(void)
{
	// One CPU: the task only must not be moved.
	current->flags |= PF_NO_SETAFFINITY;
}

void emergency_restart(void)
{
	kmsg_dump(KMSG_DUMP_EMERG);
	system_state = SYSTEM_RESTART;
	machine_emergency_restart();
}

void kernel_restart_prepare(char *cmd)
{
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_RESTART, cmd);
	system_state = SYSTEM_RESTART;
	__usermodehelper_disable(UMH_DISABLED);
	device_shutdown();
}

void kernel_restart(char *cmd)
{
	kernel_restart_prepare(cmd);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	if (!cmd)
		pr_emerg("reboot: Restarting system\n");
	else
		pr_emerg("reboot: Restarting system with command '%s'\n", cmd);
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_restart(cmd);
}

void kernel_halt(void)
{
	kernel_shutdown_prepare(SYSTEM_HALT);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("reboot: System halted\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_halt();
}

void kernel_power_off(void)
{
	kernel_shutdown_prepare(SYSTEM_POWER_OFF);
	if (pm_power_off_prepare)
		pm_power_off_prepare();
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("reboot: Power down\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_power_off();
}

bool orderly_poweroff(bool force)
{
	if (force)
		poweroff_force = true;
	return schedule_work(&poweroff_work);
}

bool orderly_reboot(void)
{
	return schedule_work(&reboot_work);
}

void ctrl_alt_del(void)
{
	if (C_A_D)
		schedule_work(&cad_work);
	else
		kill_pid(cad_pid, SIGINT, 1);
}

void set_cad_pid_to_current(void)
{
	cad_pid = get_pid(task_pid(current));
}

long sys_reboot(int magic1, int magic2, unsigned int cmd, user_ptr<void> arg)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(current);
	if (!ns_capable(pid_ns->user_ns, CAP_SYS_BOOT))
		return -EPERM;
	if (static_cast<unsigned int>(magic1) != REBOOT_MAGIC1 ||
	    (static_cast<unsigned int>(magic2) != REBOOT_MAGIC2 &&
	     static_cast<unsigned int>(magic2) != REBOOT_MAGIC2A &&
	     static_cast<unsigned int>(magic2) != REBOOT_MAGIC2B &&
	     static_cast<unsigned int>(magic2) != REBOOT_MAGIC2C))
		return -EINVAL;

	int ret = reboot_pid_ns(pid_ns, static_cast<int>(cmd));
	if (ret)
		return ret;

	// Without a way to cut the power, a power-off halts.
	if (cmd == REBOOT_CMD_POWER_OFF && !pm_power_off)
		cmd = REBOOT_CMD_HALT;

	// Halt and power-off end the caller, which must not take the lock
	// with it.
	mutex_lock(&system_transition_mutex);
	switch (cmd) {
	case REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
		break;
	case REBOOT_CMD_CAD_ON:
		C_A_D = 1;
		break;
	case REBOOT_CMD_CAD_OFF:
		C_A_D = 0;
		break;
	case REBOOT_CMD_HALT:
		kernel_halt();
		mutex_unlock(&system_transition_mutex);
		do_exit(0);
	case REBOOT_CMD_POWER_OFF:
		kernel_power_off();
		mutex_unlock(&system_transition_mutex);
		do_exit(0);
	case REBOOT_CMD_RESTART2: {
		char buffer[256];
		long n = strncpy_from_user(buffer, arg.cast<const char>(), sizeof(buffer) - 1);
		if (n < 0) {
			ret = -EFAULT;
			break;
		}
		buffer[n] = '\0';
		kernel_restart(buffer);
		break;
	}
	case REBOOT_CMD_KEXEC:
		ret = kernel_kexec();
		break;
	default:
		ret = -EINVAL;
		break;
	}
	mutex_unlock(&system_transition_mutex);
	return ret;
}

EXPORT_SYMBOL(register_reboot_notifier);
EXPORT_SYMBOL(unregister_reboot_notifier);
EXPORT_SYMBOL(devm_register_reboot_notifier);
EXPORT_SYMBOL(register_restart_handler);
EXPORT_SYMBOL(unregister_restart_handler);
EXPORT_SYMBOL_GPL(kernel_restart);
EXPORT_SYMBOL_GPL(kernel_halt);
EXPORT_SYMBOL_GPL(kernel_power_off);
EXPORT_SYMBOL_GPL(orderly_poweroff);
EXPORT_SYMBOL_GPL(orderly_reboot);
EXPORT_SYMBOL_GPL(ctrl_alt_del);
EXPORT_SYMBOL_GPL(emergency_restart);

} // extern "C"

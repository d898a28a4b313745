// Reboot: the mode the next restart asks the board for, and the restart
// paths every caller shares.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct atomic_notifier_head;
struct blocking_notifier_head;
struct device;
struct mutex;
struct notifier_block;
struct pid;
struct work_struct;

// The events of the reboot notifiers.
#define SYS_DOWN 0x0001
#define SYS_RESTART SYS_DOWN
#define SYS_HALT 0x0002
#define SYS_POWER_OFF 0x0003

#define POWEROFF_CMD_PATH_LEN 256

// Reboot modes (the hard one is the default nothing needs to adopt).
enum reboot_mode {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM,
	REBOOT_HARD,
	REBOOT_SOFT,
	REBOOT_GPIO,
};

__BEGIN_DECLS
extern enum reboot_mode reboot_mode;
// "reboot=": cleared by the option; the letter of its type; the CPU and
// the force flag it named.
extern int reboot_default;
extern char reboot_type;
extern int reboot_cpu;
extern int reboot_force;
// Ctrl-Alt-Del restarts at once (1) or signals cad_pid (0).
extern int C_A_D;
extern struct pid *cad_pid;
extern char poweroff_cmd[POWEROFF_CMD_PATH_LEN];
extern bool poweroff_force;
extern void (*pm_power_off_prepare)(void);
// Serialises system transitions: reboot, suspend.
extern struct mutex system_transition_mutex;
// Told of a restart, halt or power-off before devices shut down; the
// restart handlers reset the board.
extern struct blocking_notifier_head reboot_notifier_list;
extern struct atomic_notifier_head restart_handler_list;
// The orderly power-off's and reboot's works, queued by orderly_poweroff
// and orderly_reboot.
extern struct work_struct poweroff_work;
extern struct work_struct reboot_work;

int register_reboot_notifier(struct notifier_block *nb);
int unregister_reboot_notifier(struct notifier_block *nb);
int devm_register_reboot_notifier(struct device *dev, struct notifier_block *nb);
int register_restart_handler(struct notifier_block *nb);
int unregister_restart_handler(struct notifier_block *nb);
void migrate_to_reboot_cpu(void);
void kernel_restart_prepare(char *cmd);
void kernel_restart(char *cmd);
void kernel_halt(void);
void kernel_power_off(void);
// Runs the power-off command in user space; with force, powers off
// anyway when it cannot start.  Whether the work was newly queued.
bool orderly_poweroff(bool force);
void ctrl_alt_del(void);

// Restarts at once, without shutting anything down (panic).
void emergency_restart(void);
// Asks user space to reboot the system cleanly (the SysRq reset sequence),
// forcing a restart when the program cannot start.  Whether the work was
// newly queued.
bool orderly_reboot(void);
// Runs the registered restart handlers with the user's command.
void do_kernel_restart(char *cmd);
__END_DECLS

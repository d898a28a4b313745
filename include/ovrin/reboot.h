// Reboot: the mode the next restart asks the board for, and the restart
// paths every caller shares.
#pragma once

#include <ovrin/compiler.h>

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

// Restarts at once, without shutting anything down (panic).
void emergency_restart(void);
// Asks user space to reboot the system cleanly (the SysRq reset sequence).
void orderly_reboot(void);
// Runs the registered restart handlers with the user's command.
void do_kernel_restart(char *cmd);
__END_DECLS

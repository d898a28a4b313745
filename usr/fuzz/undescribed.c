/* The system calls of the kernel's table (arch/arm/kernel/calls.h) that no
 * description makes, each with the reason: what the call does to the
 * worker or the board would end the run's meaning, or an operation of the
 * executor does it in a form the run survives. */
#include <ovrin/unistd.h>

#include "fuzz.h"

const struct fz_undescribed fz_undescribed[] = {
	{__NR_exit, "ends the worker's process in the middle of its stream; the children the spawn operation "
		    "makes exit, and so do the threads of the thread operation"},
	{__NR_exit_group, "ends the worker's process in the middle of its stream, as exit does"},
	{__NR_fork, "the child would run the worker's own stream beside it; the spawn operation forks children "
		    "that do something known"},
	{__NR_vfork, "as fork, with the worker held until the child runs its stream to an exec or an end"},
	{__NR_clone, "as fork; the spawn operation clones with the flags the generator draws, onto stacks of "
		     "the layout"},
	{__NR_clone3, "as clone, whose flags the spawn operation draws"},
	{__NR_reboot, "restarts, halts or powers off the board, which ends the run"},
	{__NR_kexec_load, "loads a kernel that a panic (KEXEC_ON_CRASH) or a reboot runs in place of the "
			  "board's: the run's own reports would end in it"},
	{__NR_pciconfig_write, "writes the configuration of the board's PCI Express root port and its "
			       "bridges, which the rest of the run's devices sit behind"},
	{__NR_sigreturn, "returns from a signal frame the worker never set up: the registers it loads from the "
			 "worker's stack would run the rest of the process from wherever they point"},
	{__NR_rt_sigreturn, "as sigreturn; the signal operations' handlers return through it from the frames "
			    "the kernel made"},
};

const unsigned int fz_undescribed_count = sizeof fz_undescribed / sizeof fz_undescribed[0];

// What start_kernel, rest_init and process 1 call in the other subsystems:
// each subsystem's start-up entry point, declared here until the
// subsystem's own header carries it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/file.h>
#include <ovrin/types.h>

struct task_struct;
struct file;

__BEGIN_DECLS
// Architecture and machine.
void init_IRQ(void);
void time_init(void);
void check_bugs(void);
extern void (*late_time_init)(void);

// Memory management.
void mm_cache_init(void);
void init_mm_internals(void);
extern bool init_on_alloc, init_on_free;
extern unsigned long min_low_pfn;
extern gfp_t gfp_allowed_mask;

// Scheduler, processes and CPUs.
void set_task_stack_end_magic(struct task_struct *tsk);
void cgroup_init_early(void);
void cgroup_init(void);
// The workqueue the stages of a css's end run on (a core initcall).
int cgroup_wq_init(void);
void sched_init(void);
void sched_init_smp(void);
void sched_clock_init(void);
__noreturn void cpu_startup_entry(int state);
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void pid_idr_init(void);
void cred_init(void);
void fork_init(void);
void proc_caches_init(void);
void uts_ns_init(void);
void signals_init(void);
void lockup_detector_init(void);
void set_cad_pid_to_current(void);

// Read-copy-update and workqueues.
void rcu_init(void);
void rcu_scheduler_starting(void);
void rcu_init_tasks_generic(void);
void workqueue_init_early(void);
void workqueue_init(void);

// Interrupts and time (early_irq_init and softirq_init are the interrupt
// core's: ovrin/irqdesc.h, ovrin/interrupt.h; tick_init, init_timers,
// hrtimers_init and timekeeping_init the time core's: ovrin/tick.h,
// ovrin/timer.h, ovrin/hrtimer.h, ovrin/timekeeping.h).
void init_irq_proc(void);

// Tracing (jump_label_init: ovrin/jump_label.h).
void ftrace_init(void);
void early_trace_init(void);
void trace_init(void);
void ftrace_free_init_mem(void);
void perf_event_init(void);

// Security, keys and randomness.
void early_security_init(void);
void security_init(void);
void key_init(void);
// Seeds the random pool from what start-up knows; always 0.
int random_init(const char *command_line);

// File systems and program execution.
void vfs_caches_init_early(void);
void vfs_caches_init(void);
void buffer_init(void);
void seq_file_init(void);
void proc_root_init(void);
void nsfs_init(void);
void prepare_namespace(void);
void do_sysctl_args(void);
int init_eaccess(const char *filename);
struct file *filp_open(const char *filename, int flags, unsigned short mode);
int init_dup(struct file *file);
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);

// Driver core.
void driver_init(void);
__END_DECLS

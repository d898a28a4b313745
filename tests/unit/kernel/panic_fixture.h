// Catching a panic in a test: the panic's end (restart or final loop) comes
// back to the test through panic_end_hook, like EXPECT_BUG does for BUG
// sites; and the panic settings and taint mask saved around a test.
#pragma once

#include "ovtest.h"

#include <ovrin/bug.h>
#include <ovrin/irqflags.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>

namespace panic_fixture {

inline struct ovtest_jmp_buf panic_jmp;
inline bool panic_armed;
inline int panic_ends;
inline bool ended_with_restart;
inline void (*saved_end_hook)(bool);

inline void catch_panic_end(bool restart)
{
	panic_ends++;
	ended_with_restart = restart;
	if (panic_armed) {
		panic_armed = false;
		ovtest_longjmp(&panic_jmp, 1);
	}
	if (saved_end_hook)
		saved_end_hook(restart);
}

inline void panic_watch_start()
{
	panic_ends = 0;
	ended_with_restart = false;
	saved_end_hook = panic_end_hook;
	panic_end_hook = catch_panic_end;
}

// Undoes what a caught panic leaves behind so that the run goes on.
inline void panic_watch_stop()
{
	panic_end_hook = saved_end_hook;
	panic_cpu = PANIC_CPU_INVALID;
	suppress_printk = 0;
	oops_in_progress = 0;
	panic_blink = nullptr;
}

// Saves and restores the panic settings and the taint mask around a test.
class panic_state {
public:
	panic_state()
	    : timeout_(panic_timeout), on_warn_(panic_on_warn), limit_(warn_limit), count_(warn_count),
	      on_taint_(panic_on_taint), nousertaint_(panic_on_taint_nousertaint), on_oops_(panic_on_oops),
	      taint_(tainted_mask)
	{
	}
	~panic_state()
	{
		panic_timeout = timeout_;
		panic_on_warn = on_warn_;
		warn_limit = limit_;
		warn_count = count_;
		panic_on_taint = on_taint_;
		panic_on_taint_nousertaint = nousertaint_;
		panic_on_oops = on_oops_;
		tainted_mask = taint_;
	}

private:
	int timeout_, on_warn_;
	unsigned limit_;
	int count_;
	unsigned long on_taint_;
	bool nousertaint_;
	int on_oops_;
	unsigned long taint_;
};

} // namespace panic_fixture

using namespace panic_fixture;

// Runs stmt and expects it to panic; the test resumes after the panic's end.
#define EXPECT_PANIC(stmt)                                                                         \
	do {                                                                                       \
		unsigned long ov_flags_;                                                           \
		local_save_flags(ov_flags_);                                                       \
		panic_watch_start();                                                               \
		panic_armed = true;                                                                \
		if (ovtest_setjmp(&panic_jmp) == 0) {                                              \
			stmt;                                                                      \
			panic_armed = false;                                                       \
			ovtest_fail(t, __FILE__, __LINE__, "EXPECT_PANIC(" #stmt ")", "no panic"); \
		}                                                                                  \
		panic_armed = false;                                                               \
		panic_watch_stop();                                                                \
		local_irq_restore(ov_flags_);                                                      \
	} while (0)

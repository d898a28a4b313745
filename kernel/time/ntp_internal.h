// Inside the NTP discipline: its state, for the timekeeper's adjtimex and
// the tests, and the adjtimex step that runs under the timekeeper's write
// section.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>

struct __kernel_timex;

struct audit_ntp_data;
__BEGIN_DECLS
extern unsigned long tick_usec;
extern unsigned long tick_nsec;
extern u64 tick_length;
extern u64 tick_length_base;
extern int time_state;
extern int time_status;
extern s64 time_offset;
extern long time_constant;
extern long time_maxerror;
extern long time_esterror;
extern s64 time_freq;
extern time64_t time_reftime;
extern long time_adjust;
extern s64 ntp_tick_adj;
extern time64_t ntp_next_leap_sec;
// Applies the request to the state and fills in the reply: the clock
// state.  ts: the wall time now; *time_tai: the TAI offset, changed by
// ADJ_TAI; ad: gets the old and new values of what the request set.
int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai, struct audit_ntp_data *ad);
__END_DECLS

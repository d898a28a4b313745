// Test hooks of loss recovery, RACK and delivery-rate sampling before
// they are built (stubs/tcp_recovery.cpp): what each stand-in was asked
// to do.
#pragma once

#include <ovrin/types.h>

struct stub_tcp_recovery_record {
	int fastretrans_alerts;
	int enter_losses;
	int enter_recoveries;
	int cwnd_reductions;
	int marked_lost;
	int reo_timeouts;
};

extern "C" {
extern struct stub_tcp_recovery_record stub_tcp_recovery;
}

// Test hook of the PTP classifier stand-in: how often it was set up.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
extern int stub_ptp_classifier_inits;
__END_DECLS

// The PTP classifier: a program that tells precision-time-protocol
// packets apart, built once at start-up.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
void ptp_classifier_init(void);
__END_DECLS

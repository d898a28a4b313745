// Stand-in for the PTP classifier until classic BPF programs can be
// built: there is no program to make; the calls are counted.
#include <ovrin/ptp_classify.h>

#include "ptp_classifier.h"

extern "C" {

constinit int stub_ptp_classifier_inits = 0;

void ptp_classifier_init(void)
{
	stub_ptp_classifier_inits++;
}

} // extern "C"

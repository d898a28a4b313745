// Stand-in for the start-up delay calibration until it is built: the loop
// count per tick, with its pre-calibration value, and the timer-derived
// count the delay code fills in.
#include <asm/delay.h>

extern "C" {
constinit unsigned long loops_per_jiffy = 4096;
constinit unsigned long lpj_fine;
}

// The version banner printed first at start-up: the release, then how this
// image was built (compiler, build number and time).
#include <ovrin/start_kernel.h>

#define OVRIN_RELEASE "5.10.0-0.tvn8.35-marvell"

extern "C" {
const char ovrin_banner[] = "Ovrin version " OVRIN_RELEASE " (ovrin@build) (arm-none-eabi-gcc " __VERSION__
			    ") #1 " __DATE__ " " __TIME__ "\n";
}

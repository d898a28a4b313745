// The system's name strings: the release, the build's version and the
// banner printed first at start-up (the release, then how this image was
// built: compiler, build number and time).  The time is the sources' own
// (build_time.h, made by the build), never the clock's when it ran, so that
// a commit always builds the same image.
#include <ovrin/utsname.h>

#include "build_time.h"

#define OVRIN_RELEASE "5.10.0-0.tvn8.35-marvell"
#define OVRIN_VERSION "#1 " OVRIN_BUILD_TIME

extern "C" {
const char uts_release[] = OVRIN_RELEASE;
const char uts_version[] = OVRIN_VERSION;
// No distribution package wraps this build.
const char uts_package_version[] = "";

#define OVRIN_BUILT_BY " (ovrin@build) (arm-none-eabi-gcc " __VERSION__ ") "

const char ovrin_banner[] = "Ovrin version " OVRIN_RELEASE OVRIN_BUILT_BY OVRIN_VERSION "\n";
// The same with the system name, release and version left open, for
// /proc/version to fill from the reader's namespace.
const char ovrin_proc_banner[] = "%s version %s" OVRIN_BUILT_BY "%s\n";
}

// The system's name strings (init/version.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Release, build version and distribution package of the running system.
extern const char uts_release[], uts_version[], uts_package_version[];
// The first line start-up prints.
extern const char ovrin_banner[];
__END_DECLS

// The version the xz decoder shows in /sys/module/xz_dec.
#define OVRIN_MODULE_NAME "xz_dec"
#include <ovrin/module.h>

MODULE_VERSION("1.0");

// The standard header the decompression libraries' own headers include,
// answered from the kernel's limits.
#pragma once
#include <ovrin/limits.h>

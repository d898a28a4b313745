// The standard header the decompression libraries' own headers include,
// answered from the kernel's types.
#pragma once
#include <ovrin/types.h>

// The call-site address mt_keys gives its module_get events, which
// mt_probe counts apart.
#pragma once

#define MT_KEYS_MAGIC 0x6b657973UL

// Build constants of the tick: HZ ticks a second.
#pragma once

#define HZ 250
#define USER_HZ 100

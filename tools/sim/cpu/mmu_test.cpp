#include "test_harness.h"

// Completions: a count of "done" events that a waiter consumes.
#pragma once

struct completion {
	unsigned int done;
};

#define COMPLETION_INITIALIZER(work) {0}
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)

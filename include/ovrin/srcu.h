// Sleepable read-copy-update domains: readers take no lock and may sleep;
// an updater waits for the readers that started before it.
#pragma once

#include <ovrin/compiler.h>

struct srcu_struct {
	int readers;
};

__BEGIN_DECLS
int init_srcu_struct(struct srcu_struct *ssp);
void cleanup_srcu_struct(struct srcu_struct *ssp);
int srcu_read_lock(struct srcu_struct *ssp);
void srcu_read_unlock(struct srcu_struct *ssp, int idx);
void synchronize_srcu(struct srcu_struct *ssp);
__END_DECLS

// Registration steps shared by the algorithm and the template halves of
// the registry.  All but crypto_wait_for_test and crypto_remove_final run
// with crypto_alg_sem held for writing.
#pragma once

#include <ovrin/crypto/internal.h>
#include <ovrin/module.h>

// Links alg and its test larval into the list; the larval or an error.
struct crypto_larval *__crypto_register_alg(struct crypto_alg *alg);
// Has alg tested and drops the test larval.
void crypto_wait_for_test(struct crypto_larval *larval);
// Takes alg out of service, collecting on list the instances built on it.
int crypto_remove_alg(struct crypto_alg *alg, struct list_head *list);
void crypto_remove_instance(struct crypto_instance *inst, struct list_head *list);
// Drops the collected entries' references, after the lock.
void crypto_remove_final(struct list_head *list);

// Power-management quality of service: limits stated by independent parties
// (the most wake-up latency the CPU may have, a least or most CPU
// frequency), each a set of requests of which the smallest or the largest
// is the one limit that satisfies them all.  A change of that limit is told
// on the constraint's notifier chain.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/limits.h>
#include <ovrin/notifier.h>
#include <ovrin/plist.h>
#include <ovrin/types.h>

// No latency limit: the CPU latency constraint with no request.
#define PM_QOS_CPU_LATENCY_DEFAULT_VALUE (2000 * 1000 * 1000)
#define FREQ_QOS_MIN_DEFAULT_VALUE 0
#define FREQ_QOS_MAX_DEFAULT_VALUE S32_MAX

enum pm_qos_type {
	PM_QOS_UNITIALIZED = 0,
	PM_QOS_MAX = 1, // the largest request wins
	PM_QOS_MIN = 2, // the smallest request wins
};

enum pm_qos_req_action {
	PM_QOS_ADD_REQ = 0,
	PM_QOS_UPDATE_REQ = 1,
	PM_QOS_REMOVE_REQ = 2,
};

// Requests in ascending order of value; target_value is read without the
// lock.  A request's value of -1 stands for default_value.
struct pm_qos_constraints {
	struct plist_head list;
	s32 target_value;
	s32 default_value;
	s32 no_constraint_value;
	enum pm_qos_type type;
	struct blocking_notifier_head *notifiers;
};

struct pm_qos_request {
	struct plist_node node;		// its prio is the request's value
	struct pm_qos_constraints *qos; // none while inactive
};

struct pm_qos_flags {
	struct list_head list;
	s32 effective_flags; // the OR of every request's flags
};

struct pm_qos_flags_request {
	struct list_head node;
	s32 flags;
};

enum freq_qos_req_type {
	FREQ_QOS_MIN = 1,
	FREQ_QOS_MAX = 2,
};

// A CPU-frequency policy's limits: the largest minimum request and the
// smallest maximum request.
struct freq_constraints {
	struct pm_qos_constraints min_freq;
	struct blocking_notifier_head min_freq_notifiers;
	struct pm_qos_constraints max_freq;
	struct blocking_notifier_head max_freq_notifiers;
};

struct freq_qos_request {
	enum freq_qos_req_type type; // 0 while inactive
	struct plist_node pnode;
	struct freq_constraints *qos; // none (or an error pointer) while inactive
};

__BEGIN_DECLS
s32 pm_qos_read_value(struct pm_qos_constraints *c);
// 1 when the effective value changed (the chain, if any, was told), else 0.
int pm_qos_update_target(struct pm_qos_constraints *c, struct plist_node *node, enum pm_qos_req_action action,
			 int value);
// True when the effective flags changed.
bool pm_qos_update_flags(struct pm_qos_flags *pqf, struct pm_qos_flags_request *req, enum pm_qos_req_action action,
			 s32 val);

s32 cpu_latency_qos_limit(void);
bool cpu_latency_qos_request_active(struct pm_qos_request *req);
void cpu_latency_qos_add_request(struct pm_qos_request *req, s32 value);
void cpu_latency_qos_update_request(struct pm_qos_request *req, s32 new_value);
void cpu_latency_qos_remove_request(struct pm_qos_request *req);
// Registers /dev/cpu_dma_latency.
int cpu_latency_qos_init(void);

void freq_constraints_init(struct freq_constraints *qos);
s32 freq_qos_read_value(struct freq_constraints *qos, enum freq_qos_req_type type);
// 1 when the effective limit changed, 0 when not, or -EINVAL.
int freq_qos_add_request(struct freq_constraints *qos, struct freq_qos_request *req, enum freq_qos_req_type type,
			 s32 value);
int freq_qos_update_request(struct freq_qos_request *req, s32 new_value);
int freq_qos_remove_request(struct freq_qos_request *req);
int freq_qos_add_notifier(struct freq_constraints *qos, enum freq_qos_req_type type, struct notifier_block *notifier);
int freq_qos_remove_notifier(struct freq_constraints *qos, enum freq_qos_req_type type,
			     struct notifier_block *notifier);
__END_DECLS

// Clocks of the SoC: the provider's view.  A provider describes each clock
// with a clk_hw that points to its clk_init_data and operations, registers
// it, and offers the clocks of a device-tree node through a translation.
// The basic clock types every SoC driver builds its tree from are here too.
#pragma once

#include <ovrin/clk.h>
#include <ovrin/compiler.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct clk_core;
struct dentry;
struct of_device_id;

// Framework flags.
#define CLK_SET_RATE_GATE 0x1
#define CLK_SET_PARENT_GATE 0x2
#define CLK_SET_RATE_PARENT 0x4
#define CLK_IGNORE_UNUSED 0x8
#define CLK_GET_RATE_NOCACHE 0x40
#define CLK_SET_RATE_NO_REPARENT 0x80
#define CLK_GET_ACCURACY_NOCACHE 0x100
#define CLK_RECALC_NEW_RATES 0x200
#define CLK_SET_RATE_UNGATE 0x400
#define CLK_IS_CRITICAL 0x800
#define CLK_OPS_PARENT_ENABLE 0x1000
#define CLK_DUTY_CYCLE_PARENT 0x2000

struct clk_hw;

struct clk_duty {
	unsigned int num;
	unsigned int den;
};

struct clk_rate_request {
	unsigned long rate;
	unsigned long min_rate;
	unsigned long max_rate;
	unsigned long best_parent_rate;
	struct clk_hw *best_parent_hw;
};

struct clk_ops {
	int (*prepare)(struct clk_hw *hw);
	void (*unprepare)(struct clk_hw *hw);
	int (*is_prepared)(struct clk_hw *hw);
	void (*unprepare_unused)(struct clk_hw *hw);
	int (*enable)(struct clk_hw *hw);
	void (*disable)(struct clk_hw *hw);
	int (*is_enabled)(struct clk_hw *hw);
	void (*disable_unused)(struct clk_hw *hw);
	int (*save_context)(struct clk_hw *hw);
	void (*restore_context)(struct clk_hw *hw);
	unsigned long (*recalc_rate)(struct clk_hw *hw, unsigned long parent_rate);
	long (*round_rate)(struct clk_hw *hw, unsigned long rate, unsigned long *parent_rate);
	int (*determine_rate)(struct clk_hw *hw, struct clk_rate_request *req);
	int (*set_parent)(struct clk_hw *hw, u8 index);
	u8 (*get_parent)(struct clk_hw *hw);
	int (*set_rate)(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate);
	int (*set_rate_and_parent)(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate, u8 index);
	unsigned long (*recalc_accuracy)(struct clk_hw *hw, unsigned long parent_accuracy);
	int (*get_phase)(struct clk_hw *hw);
	int (*set_phase)(struct clk_hw *hw, int degrees);
	int (*get_duty_cycle)(struct clk_hw *hw, struct clk_duty *duty);
	int (*set_duty_cycle)(struct clk_hw *hw, struct clk_duty *duty);
	int (*init)(struct clk_hw *hw);
	void (*terminate)(struct clk_hw *hw);
	void (*debug_init)(struct clk_hw *hw, struct dentry *dentry);
};

// One possible parent: a direct clk_hw, a name in the provider node's
// "clock-names", a position in its "clocks" (negative: none) or a global
// name, tried in that order.
struct clk_parent_data {
	const struct clk_hw *hw;
	const char *fw_name;
	const char *name;
	int index;
};

struct clk_init_data {
	const char *name;
	const struct clk_ops *ops;
	const char *const *parent_names;
	const struct clk_parent_data *parent_data;
	const struct clk_hw **parent_hws;
	u8 num_parents;
	unsigned long flags;
};

struct clk_hw {
	struct clk_core *core;
	struct clk *clk;
	const struct clk_init_data *init;
};

// Translation data of the two generic many-clock translations.
struct clk_onecell_data {
	struct clk **clks;
	unsigned int clk_num;
};

struct clk_hw_onecell_data {
	unsigned int num;
	struct clk_hw *hws[];
};

// The basic clock types.
struct clk_fixed_rate {
	struct clk_hw hw;
	unsigned long fixed_rate;
	unsigned long fixed_accuracy;
	unsigned long flags;
};
#define CLK_FIXED_RATE_PARENT_ACCURACY 0x1

struct clk_fixed_factor {
	struct clk_hw hw;
	unsigned int mult;
	unsigned int div;
};

struct clk_gate {
	struct clk_hw hw;
	void __iomem *reg;
	u8 bit_idx;
	u8 flags;
	spinlock_t *lock;
};
#define CLK_GATE_SET_TO_DISABLE 0x1
#define CLK_GATE_HIWORD_MASK 0x2
#define CLK_GATE_BIG_ENDIAN 0x4

struct clk_div_table {
	unsigned int val;
	unsigned int div;
};

struct clk_divider {
	struct clk_hw hw;
	void __iomem *reg;
	u8 shift;
	u8 width;
	u8 flags;
	const struct clk_div_table *table;
	spinlock_t *lock;
};
#define CLK_DIVIDER_ONE_BASED 0x1
#define CLK_DIVIDER_POWER_OF_TWO 0x2
#define CLK_DIVIDER_ALLOW_ZERO 0x4
#define CLK_DIVIDER_HIWORD_MASK 0x8
#define CLK_DIVIDER_ROUND_CLOSEST 0x10
#define CLK_DIVIDER_READ_ONLY 0x20
#define CLK_DIVIDER_MAX_AT_ZERO 0x40
#define CLK_DIVIDER_BIG_ENDIAN 0x80

struct clk_multiplier {
	struct clk_hw hw;
	void __iomem *reg;
	u8 shift;
	u8 width;
	u8 flags;
	spinlock_t *lock;
};
#define CLK_MULTIPLIER_ZERO_BYPASS 0x1
#define CLK_MULTIPLIER_ROUND_CLOSEST 0x2
#define CLK_MULTIPLIER_BIG_ENDIAN 0x4

struct clk_mux {
	struct clk_hw hw;
	void __iomem *reg;
	const u32 *table;
	u32 mask;
	u8 shift;
	u8 flags;
	spinlock_t *lock;
};
#define CLK_MUX_INDEX_ONE 0x1
#define CLK_MUX_INDEX_BIT 0x2
#define CLK_MUX_HIWORD_MASK 0x4
#define CLK_MUX_READ_ONLY 0x8
#define CLK_MUX_ROUND_CLOSEST 0x10
#define CLK_MUX_BIG_ENDIAN 0x20

struct clk_composite {
	struct clk_hw hw;
	struct clk_ops ops;
	struct clk_hw *mux_hw;
	struct clk_hw *rate_hw;
	struct clk_hw *gate_hw;
	const struct clk_ops *mux_ops;
	const struct clk_ops *rate_ops;
	const struct clk_ops *gate_ops;
};

struct clk_fractional_divider {
	struct clk_hw hw;
	void __iomem *reg;
	u8 mshift;
	u8 mwidth;
	u32 mmask;
	u8 nshift;
	u8 nwidth;
	u32 nmask;
	u8 flags;
	void (*approximation)(struct clk_hw *hw, unsigned long rate, unsigned long *parent_rate, unsigned long *m,
			      unsigned long *n);
	spinlock_t *lock;
};
#define CLK_FRAC_DIVIDER_ZERO_BASED 0x1
#define CLK_FRAC_DIVIDER_BIG_ENDIAN 0x2

#define to_clk_fixed_rate(_hw) container_of(_hw, struct clk_fixed_rate, hw)
#define to_clk_fixed_factor(_hw) container_of(_hw, struct clk_fixed_factor, hw)
#define to_clk_gate(_hw) container_of(_hw, struct clk_gate, hw)
#define to_clk_divider(_hw) container_of(_hw, struct clk_divider, hw)
#define to_clk_multiplier(_hw) container_of(_hw, struct clk_multiplier, hw)
#define to_clk_mux(_hw) container_of(_hw, struct clk_mux, hw)
#define to_clk_composite(_hw) container_of(_hw, struct clk_composite, hw)
#define to_clk_fd(_hw) container_of(_hw, struct clk_fractional_divider, hw)

__BEGIN_DECLS
// Registration.
int clk_hw_register(struct device *dev, struct clk_hw *hw);
int of_clk_hw_register(struct device_node *node, struct clk_hw *hw);
struct clk *clk_register(struct device *dev, struct clk_hw *hw);
int devm_clk_hw_register(struct device *dev, struct clk_hw *hw);
struct clk *devm_clk_register(struct device *dev, struct clk_hw *hw);
void clk_unregister(struct clk *clk);
void clk_hw_unregister(struct clk_hw *hw);
void devm_clk_unregister(struct device *dev, struct clk *clk);
void devm_clk_hw_unregister(struct device *dev, struct clk_hw *hw);
struct clk *clk_hw_create_clk(struct device *dev, struct clk_hw *hw, const char *dev_id, const char *con_id);

// Read-only accessors; the caller keeps the tree stable.
const char *clk_hw_get_name(const struct clk_hw *hw);
struct clk_hw *__clk_get_hw(struct clk *clk);
unsigned int clk_hw_get_num_parents(const struct clk_hw *hw);
struct clk_hw *clk_hw_get_parent(const struct clk_hw *hw);
struct clk_hw *clk_hw_get_parent_by_index(const struct clk_hw *hw, unsigned int index);
int clk_hw_get_parent_index(struct clk_hw *hw);
unsigned long clk_hw_get_rate(const struct clk_hw *hw);
unsigned long clk_hw_get_flags(const struct clk_hw *hw);
bool clk_hw_is_prepared(const struct clk_hw *hw);
bool clk_hw_is_enabled(const struct clk_hw *hw);
bool __clk_is_enabled(struct clk *clk);
bool clk_hw_rate_is_protected(const struct clk_hw *hw);
unsigned int __clk_get_enable_count(struct clk *clk);
struct clk *__clk_lookup(const char *name);

// Tree maintenance and rate operations for providers (prepare lock held).
void clk_hw_set_rate_range(struct clk_hw *hw, unsigned long min_rate, unsigned long max_rate);
void clk_hw_reparent(struct clk_hw *hw, struct clk_hw *new_parent);
int clk_hw_set_parent(struct clk_hw *hw, struct clk_hw *parent);
unsigned long clk_hw_round_rate(struct clk_hw *hw, unsigned long rate);
int __clk_determine_rate(struct clk_hw *hw, struct clk_rate_request *req);
int clk_mux_determine_rate_flags(struct clk_hw *hw, struct clk_rate_request *req, unsigned long flags);
int __clk_mux_determine_rate(struct clk_hw *hw, struct clk_rate_request *req);
int __clk_mux_determine_rate_closest(struct clk_hw *hw, struct clk_rate_request *req);
int clk_save_context(void);
void clk_restore_context(void);
void clk_gate_restore_context(struct clk_hw *hw);
int clk_disable_unused(void);
extern bool clk_ignore_unused;

// Device-tree providers.
int of_clk_add_provider(struct device_node *np, struct clk *(*clk_src_get)(struct of_phandle_args *args, void *data),
			void *data);
int of_clk_add_hw_provider(struct device_node *np, struct clk_hw *(*get)(struct of_phandle_args *clkspec, void *data),
			   void *data);
int devm_of_clk_add_hw_provider(struct device *dev, struct clk_hw *(*get)(struct of_phandle_args *clkspec, void *data),
				void *data);
void of_clk_del_provider(struct device_node *np);
void devm_of_clk_del_provider(struct device *dev);
struct clk *of_clk_src_simple_get(struct of_phandle_args *clkspec, void *data);
struct clk_hw *of_clk_hw_simple_get(struct of_phandle_args *clkspec, void *data);
struct clk *of_clk_src_onecell_get(struct of_phandle_args *clkspec, void *data);
struct clk_hw *of_clk_hw_onecell_get(struct of_phandle_args *clkspec, void *data);
struct clk_hw *of_clk_get_hw(struct device_node *np, int index, const char *con_id);
const char *of_clk_get_parent_name(const struct device_node *np, int index);
int of_clk_parent_fill(struct device_node *np, const char **parents, unsigned int size);
int of_clk_detect_critical(struct device_node *np, int index, unsigned long *flags);
// Starts the device-tree clock providers of matches (NULL: every one this
// image knows), parents first.
void of_clk_init(const struct of_device_id *matches);

// Fixed rate.
extern const struct clk_ops clk_fixed_rate_ops;
struct clk_hw *__clk_hw_register_fixed_rate(struct device *dev, struct device_node *np, const char *name,
					    const char *parent_name, const struct clk_hw *parent_hw,
					    const struct clk_parent_data *parent_data, unsigned long flags,
					    unsigned long fixed_rate, unsigned long fixed_accuracy,
					    unsigned long clk_fixed_flags, bool devm);
struct clk *clk_register_fixed_rate(struct device *dev, const char *name, const char *parent_name, unsigned long flags,
				    unsigned long fixed_rate);
void clk_unregister_fixed_rate(struct clk *clk);
void clk_hw_unregister_fixed_rate(struct clk_hw *hw);
void of_fixed_clk_setup(struct device_node *node);

// Fixed factor.
extern const struct clk_ops clk_fixed_factor_ops;
struct clk_hw *clk_hw_register_fixed_factor(struct device *dev, const char *name, const char *parent_name,
					    unsigned long flags, unsigned int mult, unsigned int div);
struct clk *clk_register_fixed_factor(struct device *dev, const char *name, const char *parent_name,
				      unsigned long flags, unsigned int mult, unsigned int div);
void clk_unregister_fixed_factor(struct clk *clk);
void clk_hw_unregister_fixed_factor(struct clk_hw *hw);
void of_fixed_factor_clk_setup(struct device_node *node);

// Gate.
extern const struct clk_ops clk_gate_ops;
struct clk_hw *__clk_hw_register_gate(struct device *dev, struct device_node *np, const char *name,
				      const char *parent_name, const struct clk_hw *parent_hw,
				      const struct clk_parent_data *parent_data, unsigned long flags, void __iomem *reg,
				      u8 bit_idx, u8 clk_gate_flags, spinlock_t *lock);
struct clk *clk_register_gate(struct device *dev, const char *name, const char *parent_name, unsigned long flags,
			      void __iomem *reg, u8 bit_idx, u8 clk_gate_flags, spinlock_t *lock);
void clk_unregister_gate(struct clk *clk);
void clk_hw_unregister_gate(struct clk_hw *hw);
int clk_gate_is_enabled(struct clk_hw *hw);

// Divider.
extern const struct clk_ops clk_divider_ops;
extern const struct clk_ops clk_divider_ro_ops;
struct clk_hw *__clk_hw_register_divider(struct device *dev, struct device_node *np, const char *name,
					 const char *parent_name, const struct clk_hw *parent_hw,
					 const struct clk_parent_data *parent_data, unsigned long flags,
					 void __iomem *reg, u8 shift, u8 width, u8 clk_divider_flags,
					 const struct clk_div_table *table, spinlock_t *lock);
struct clk *clk_register_divider_table(struct device *dev, const char *name, const char *parent_name,
				       unsigned long flags, void __iomem *reg, u8 shift, u8 width, u8 clk_divider_flags,
				       const struct clk_div_table *table, spinlock_t *lock);
void clk_unregister_divider(struct clk *clk);
void clk_hw_unregister_divider(struct clk_hw *hw);
unsigned long divider_recalc_rate(struct clk_hw *hw, unsigned long parent_rate, unsigned int val,
				  const struct clk_div_table *table, unsigned long flags, unsigned long width);
long divider_round_rate_parent(struct clk_hw *hw, struct clk_hw *parent, unsigned long rate, unsigned long *prate,
			       const struct clk_div_table *table, u8 width, unsigned long flags);
long divider_ro_round_rate_parent(struct clk_hw *hw, struct clk_hw *parent, unsigned long rate, unsigned long *prate,
				  const struct clk_div_table *table, u8 width, unsigned long flags, unsigned int val);
int divider_get_val(unsigned long rate, unsigned long parent_rate, const struct clk_div_table *table, u8 width,
		    unsigned long flags);

// Multiplier.
extern const struct clk_ops clk_multiplier_ops;

// Multiplexer.
extern const struct clk_ops clk_mux_ops;
extern const struct clk_ops clk_mux_ro_ops;
struct clk_hw *__clk_hw_register_mux(struct device *dev, struct device_node *np, const char *name, u8 num_parents,
				     const char *const *parent_names, const struct clk_hw **parent_hws,
				     const struct clk_parent_data *parent_data, unsigned long flags, void __iomem *reg,
				     u8 shift, u32 mask, u8 clk_mux_flags, const u32 *table, spinlock_t *lock);
struct clk *clk_register_mux_table(struct device *dev, const char *name, const char *const *parent_names,
				   u8 num_parents, unsigned long flags, void __iomem *reg, u8 shift, u32 mask,
				   u8 clk_mux_flags, const u32 *table, spinlock_t *lock);
void clk_unregister_mux(struct clk *clk);
void clk_hw_unregister_mux(struct clk_hw *hw);
int clk_mux_val_to_index(struct clk_hw *hw, const u32 *table, unsigned int flags, unsigned int val);
unsigned int clk_mux_index_to_val(const u32 *table, unsigned int flags, u8 index);

// Composite.
struct clk_hw *clk_hw_register_composite(struct device *dev, const char *name, const char *const *parent_names,
					 int num_parents, struct clk_hw *mux_hw, const struct clk_ops *mux_ops,
					 struct clk_hw *rate_hw, const struct clk_ops *rate_ops, struct clk_hw *gate_hw,
					 const struct clk_ops *gate_ops, unsigned long flags);
struct clk_hw *clk_hw_register_composite_pdata(struct device *dev, const char *name,
					       const struct clk_parent_data *parent_data, int num_parents,
					       struct clk_hw *mux_hw, const struct clk_ops *mux_ops,
					       struct clk_hw *rate_hw, const struct clk_ops *rate_ops,
					       struct clk_hw *gate_hw, const struct clk_ops *gate_ops,
					       unsigned long flags);
struct clk *clk_register_composite(struct device *dev, const char *name, const char *const *parent_names,
				   int num_parents, struct clk_hw *mux_hw, const struct clk_ops *mux_ops,
				   struct clk_hw *rate_hw, const struct clk_ops *rate_ops, struct clk_hw *gate_hw,
				   const struct clk_ops *gate_ops, unsigned long flags);
struct clk *clk_register_composite_pdata(struct device *dev, const char *name,
					 const struct clk_parent_data *parent_data, int num_parents,
					 struct clk_hw *mux_hw, const struct clk_ops *mux_ops, struct clk_hw *rate_hw,
					 const struct clk_ops *rate_ops, struct clk_hw *gate_hw,
					 const struct clk_ops *gate_ops, unsigned long flags);
void clk_unregister_composite(struct clk *clk);
void clk_hw_unregister_composite(struct clk_hw *hw);

// Fractional divider.
extern const struct clk_ops clk_fractional_divider_ops;
struct clk_hw *clk_hw_register_fractional_divider(struct device *dev, const char *name, const char *parent_name,
						  unsigned long flags, void __iomem *reg, u8 mshift, u8 mwidth,
						  u8 nshift, u8 nwidth, u8 clk_divider_flags, spinlock_t *lock);
struct clk *clk_register_fractional_divider(struct device *dev, const char *name, const char *parent_name,
					    unsigned long flags, void __iomem *reg, u8 mshift, u8 mwidth, u8 nshift,
					    u8 nwidth, u8 clk_divider_flags, spinlock_t *lock);
void clk_hw_unregister_fractional_divider(struct clk_hw *hw);
__END_DECLS

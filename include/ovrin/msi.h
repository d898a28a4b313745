// Message-signalled interrupts: a device's vector blocks (msi_desc), the
// message each vector writes, and MSI domains, whose levels are filled
// from a table of MSI operations and whose messages are composed through
// the hierarchy and written when a vector is activated or moved.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct device;
struct irq_domain;
struct fwnode_handle;
struct cpumask;

struct msi_msg {
	u32 address_lo;
	u32 address_hi;
	u32 data;
};

struct platform_msi_priv_data;

struct platform_msi_desc {
	struct platform_msi_priv_data *msi_priv_data;
	u16 msi_index;
};

struct fsl_mc_msi_desc {
	u16 msi_index;
};

struct ti_sci_inta_msi_desc {
	u16 dev_index;
};

// One block of vectors of a device, on the device's msi_list.
struct msi_desc {
	struct list_head list;
	unsigned int irq;
	unsigned int nvec_used;
	struct device *dev;
	struct msi_msg msg;
	struct irq_affinity_desc *affinity;
	void (*write_msi_msg)(struct msi_desc *entry, void *data);
	void *write_msi_msg_data;
	union {
		struct {
			u32 masked;
			struct {
				u8 is_msix : 1;
				u8 multiple : 3;
				u8 multi_cap : 3;
				u8 maskbit : 1;
				u8 is_64 : 1;
				u8 is_virtual : 1;
				u16 entry_nr;
				unsigned int default_irq;
			} msi_attrib;
			union {
				u8 mask_pos;
				void *mask_base;
			};
		};
		struct platform_msi_desc platform;
		struct fsl_mc_msi_desc fsl_mc;
		struct ti_sci_inta_msi_desc inta;
	};
};

#define first_msi_entry(dev) list_first_entry(&(dev)->msi_list, struct msi_desc, list)
#define for_each_msi_entry(desc, dev) list_for_each_entry((desc), &(dev)->msi_list, list)

// The argument an MSI allocation passes down the hierarchy.
struct msi_alloc_info {
	struct msi_desc *desc;
	unsigned long hwirq;
	union {
		unsigned long ul;
		void *ptr;
	} scratchpad[2];
};
typedef struct msi_alloc_info msi_alloc_info_t;

struct msi_domain_info;

struct msi_domain_ops {
	unsigned long (*get_hwirq)(struct msi_domain_info *info, msi_alloc_info_t *arg);
	int (*msi_init)(struct irq_domain *domain, struct msi_domain_info *info, unsigned int virq, unsigned long hwirq,
			msi_alloc_info_t *arg);
	void (*msi_free)(struct irq_domain *domain, struct msi_domain_info *info, unsigned int virq);
	int (*msi_check)(struct irq_domain *domain, struct msi_domain_info *info, struct device *dev);
	int (*msi_prepare)(struct irq_domain *domain, struct device *dev, int nvec, msi_alloc_info_t *arg);
	void (*msi_finish)(msi_alloc_info_t *arg, int retval);
	void (*set_desc)(msi_alloc_info_t *arg, struct msi_desc *desc);
	int (*handle_error)(struct irq_domain *domain, struct msi_desc *desc, int error);
	int (*domain_alloc_irqs)(struct irq_domain *domain, struct device *dev, int nvec);
	void (*domain_free_irqs)(struct irq_domain *domain, struct device *dev);
};

// One per MSI domain, owned by its creator (the domain's host_data).
struct msi_domain_info {
	u32 flags;
	struct msi_domain_ops *ops;
	struct irq_chip *chip;
	void *chip_data;
	irq_flow_handler_t handler;
	void *handler_data;
	const char *handler_name;
	void *data;
};

enum {
	MSI_FLAG_USE_DEF_DOM_OPS = 1 << 0,
	MSI_FLAG_USE_DEF_CHIP_OPS = 1 << 1,
	MSI_FLAG_MULTI_PCI_MSI = 1 << 2,
	MSI_FLAG_PCI_MSIX = 1 << 3,
	MSI_FLAG_ACTIVATE_EARLY = 1 << 4,
	MSI_FLAG_MUST_REACTIVATE = 1 << 5,
	MSI_FLAG_LEVEL_CAPABLE = 1 << 6,
};

__BEGIN_DECLS
// The PCI layer's switch that says no vector can be masked.
extern int pci_msi_ignore_mask;

struct msi_desc *alloc_msi_entry(struct device *dev, int nvec, const struct irq_affinity_desc *affinity);
void free_msi_entry(struct msi_desc *entry);
void __get_cached_msi_msg(struct msi_desc *entry, struct msi_msg *msg);
void get_cached_msi_msg(unsigned int irq, struct msi_msg *msg);

// The vector block of a line, and the line's place in it.
int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry);
int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
struct msi_desc *irq_get_msi_desc(unsigned int irq);

void irq_chip_write_msi_msg(struct irq_data *data, struct msi_msg *msg);
int msi_domain_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);

struct irq_domain *msi_create_irq_domain(struct fwnode_handle *fwnode, struct msi_domain_info *info,
					 struct irq_domain *parent);
int __msi_domain_alloc_irqs(struct irq_domain *domain, struct device *dev, int nvec);
int msi_domain_alloc_irqs(struct irq_domain *domain, struct device *dev, int nvec);
void __msi_domain_free_irqs(struct irq_domain *domain, struct device *dev);
void msi_domain_free_irqs(struct irq_domain *domain, struct device *dev);
struct msi_domain_info *msi_get_domain_info(const struct irq_domain *domain);
int msi_domain_prepare_irqs(struct irq_domain *domain, struct device *dev, int nvec, msi_alloc_info_t *arg);
// The caller holds irq_domain_mutex.
int msi_domain_populate_irqs(struct irq_domain *domain, struct device *dev, int virq_base, int nvec,
			     msi_alloc_info_t *arg);

// Platform MSI: devices off PCI whose vectors are numbered from a device
// id (devid << 11 | message index), so a device has at most 2048.
typedef void (*irq_write_msi_msg_t)(struct msi_desc *desc, struct msi_msg *msg);

struct irq_domain *platform_msi_create_irq_domain(struct fwnode_handle *fwnode, struct msi_domain_info *info,
						  struct irq_domain *parent);
int platform_msi_domain_alloc_irqs(struct device *dev, unsigned int nvec, irq_write_msi_msg_t write_msi_msg);
void platform_msi_domain_free_irqs(struct device *dev);
void *platform_msi_get_host_data(struct irq_domain *domain);
struct irq_domain *__platform_msi_create_device_domain(struct device *dev, unsigned int nvec, bool is_tree,
						       irq_write_msi_msg_t write_msi_msg,
						       const struct irq_domain_ops *ops, void *host_data);
int platform_msi_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
void platform_msi_domain_free(struct irq_domain *domain, unsigned int virq, unsigned int nvec);
__END_DECLS

#define platform_msi_create_device_domain(dev, nvec, write, ops, data) \
	__platform_msi_create_device_domain(dev, nvec, false, write, ops, data)
#define platform_msi_create_device_tree_domain(dev, nvec, write, ops, data) \
	__platform_msi_create_device_domain(dev, nvec, true, write, ops, data)

inline struct msi_desc *irq_data_get_msi_desc(struct irq_data *d)
{
	return d->common->msi_desc;
}

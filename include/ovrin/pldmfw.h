// PLDM for Firmware Update packages (header format revision 1): the
// parsed device records and components, which point into the firmware
// blob, and the driver's callbacks that the update is driven through.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct device;
struct firmware;

// A record's descriptor: type, length and the value in the blob.
struct pldmfw_desc_tlv {
	struct list_head entry;
	const u8 *data;
	u16 type;
	u16 size;
};

struct pldmfw_record {
	struct list_head entry;
	struct list_head descs;
	const u8 *version_string;
	u8 version_type;
	u8 version_len;
	u16 package_data_len;
	u32 device_update_flags;
	const u8 *package_data;
	// The components this record applies to.
	unsigned long *component_bitmap;
	u16 component_bitmap_len;
};

struct pldmfw_component {
	struct list_head entry;
	u16 classification;
	u16 identifier;
	u16 options;
	u16 activation_method;
	u32 comparison_stamp;
	u32 component_size;
	const u8 *component_data;
	const u8 *version_string;
	u8 version_type;
	u8 version_len;
	u8 index;
};

// Descriptor types.
#define PLDM_DESC_ID_PCI_VENDOR_ID 0x0000
#define PLDM_DESC_ID_IANA_ENTERPRISE_ID 0x0001
#define PLDM_DESC_ID_UUID 0x0002
#define PLDM_DESC_ID_PNP_VENDOR_ID 0x0003
#define PLDM_DESC_ID_ACPI_VENDOR_ID 0x0004
#define PLDM_DESC_ID_PCI_DEVICE_ID 0x0100
#define PLDM_DESC_ID_PCI_SUBVENDOR_ID 0x0101
#define PLDM_DESC_ID_PCI_SUBDEV_ID 0x0102
#define PLDM_DESC_ID_PCI_REVISION_ID 0x0103
#define PLDM_DESC_ID_PNP_PRODUCT_ID 0x0104
#define PLDM_DESC_ID_ACPI_PRODUCT_ID 0x0105
#define PLDM_DESC_ID_VENDOR_DEFINED 0xffff

// Transfer flags of the component table.
#define PLDM_TRANSFER_FLAG_START (1 << 0)
#define PLDM_TRANSFER_FLAG_MIDDLE (1 << 1)
#define PLDM_TRANSFER_FLAG_END (1 << 2)

struct pldmfw;

struct pldmfw_ops {
	bool (*match_record)(struct pldmfw *context, struct pldmfw_record *record);
	int (*send_package_data)(struct pldmfw *context, const u8 *data, u16 length);
	int (*send_component_table)(struct pldmfw *context, struct pldmfw_component *component, u8 transfer_flag);
	int (*flash_component)(struct pldmfw *context, struct pldmfw_component *component);
	// Optional.
	int (*finalize_update)(struct pldmfw *context);
};

struct pldmfw {
	const struct pldmfw_ops *ops;
	struct device *dev;
};

__BEGIN_DECLS
// Parses the package and, for the first record the driver matches, sends
// the package data and the component table, flashes the components and
// finalises: 0 or a negative errno (callback errors unchanged).
int pldmfw_flash_image(struct pldmfw *context, const struct firmware *fw);
// A match_record for PCI devices by vendor, device and subsystem ids.
bool pldmfw_op_pci_match_record(struct pldmfw *context, struct pldmfw_record *record);
__END_DECLS

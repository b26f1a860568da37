// The remoteproc resource table (format version 1): how the Linux side
// learns where the image lives and which rpmsg device it offers.
#include <stddef.h>
#include <stdint.h>

namespace {

constexpr uint32_t kTypeCarveout = 0;
constexpr uint32_t kTypeVirtioDevice = 3;
constexpr uint32_t kVirtioIdRpmsg = 7;
constexpr uint32_t kRpmsgNameService = 1u << 0;  // device feature
// As a vring address this leaves the placement to the Linux side.
constexpr uint32_t kAnyAddress = 0xFFFFFFFFu;

struct Vring {
  uint32_t device_address;
  uint32_t alignment;
  uint32_t buffers;
  uint32_t notify_id;
  uint32_t reserved;
};

struct Carveout {
  uint32_t type;
  uint32_t device_address;
  uint32_t physical_address;
  uint32_t length;
  uint32_t flags;
  uint32_t reserved;
  char name[32];
};

struct VirtioDevice {
  uint32_t type;
  uint32_t id;
  uint32_t notify_id;
  uint32_t device_features;
  uint32_t guest_features;
  uint32_t config_length;
  uint8_t status;
  uint8_t vring_count;
  uint8_t reserved[2];
  Vring vring[2];
};

struct ResourceTable {
  uint32_t version;
  uint32_t entry_count;
  uint32_t reserved[2];
  // Byte offsets of the entries from the start of the table, one for each entry counted in
  // entry_count.
  uint32_t offset[2];
  Carveout carveout;
  VirtioDevice rpmsg;
};

// The Linux side reads this layout by bytes, so no padding may creep in: 24 header bytes put the
// carveout at 0x18, its 56 bytes put rpmsg at 0x50, and another 28 + 2 * 20 bytes make 148.
static_assert(sizeof(ResourceTable) == 148);
static_assert(offsetof(ResourceTable, carveout) == 0x18);
static_assert(offsetof(ResourceTable, rpmsg) == 0x50);
static_assert(offsetof(VirtioDevice, vring) == 28);

}  // namespace

extern "C" {
// A const object has internal linkage by default, so extern exports the symbol; used keeps the
// table although no code here refers to it.
[[gnu::section(".resource_table"), gnu::used, gnu::aligned(4)]]
extern constinit const ResourceTable resource_table = {
    1,
    2,
    {0, 0},
    {offsetof(ResourceTable, carveout), offsetof(ResourceTable, rpmsg)},
    {kTypeCarveout, 0x1B000000u, 0x1B000000u, 0x02000000u, 0, 0, "ELF_COUT"},
    {kTypeVirtioDevice, kVirtioIdRpmsg, 0, kRpmsgNameService, 0, 0, 0, 2, {0, 0},
     {{kAnyAddress, 4096, 256, 15, 0}, {kAnyAddress, 4096, 256, 14, 0}}},
};
}

// mfginfo: checks the factory data record in /factory/mtd and writes each of
// its fields into a file of its own under /factory/. Arguments are ignored.
#include <cstdlib>

#include "factory_data.h"

int main() {
  uint8_t *record = factory_data_read();
  if (record == nullptr) return 1;

  // A field the body does not reach is skipped without a word: older records
  // are shorter, and files from an earlier run stay as they were.
  uint32_t word;
  if (factory_data_hardware_get(record, &word) == 0) {
    field_file_write_int("hardware", int32_t(word));
    if (const char *name = factory_data_hardware_name(word)) {
      field_file_write_string("hardware_name", name);
    }
  }
  char mfg_id[FACTORY_DATA_MFG_ID_SIZE + 1] = {};
  if (factory_data_mfg_id_get(record, reinterpret_cast<uint8_t *>(mfg_id)) == 0) {
    field_file_write_string("mfg_id", mfg_id);
  }
  uint8_t uuid[FACTORY_DATA_UUID_SIZE];
  if (factory_data_uuid_get(record, uuid) == 0) field_file_write_hex("uuid", uuid, sizeof uuid);
  if (factory_data_timestamp_get(record, &word) == 0) field_file_write_int("timestamp", int32_t(word));
  uint8_t mac[FACTORY_DATA_MAC_ADDRESS_SIZE];
  if (factory_data_mac_address_get(record, mac) == 0) {
    field_file_write_hex("mac_address", mac, sizeof mac);
  }
  if (factory_data_hardware_version_get(record, &word) == 0) {
    field_file_write_int("hardware_version", int32_t(word));
  }
  uint8_t imu_cal[FACTORY_DATA_IMU_CAL_SIZE];
  if (factory_data_imu_cal_get(record, imu_cal) == 0) field_file_write("imu_cal", imu_cal, sizeof imu_cal);

  std::free(record);
  return 0;
}

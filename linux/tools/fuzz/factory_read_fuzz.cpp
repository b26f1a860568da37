// Arbitrary factory partition contents through the record reader and every
// field getter. The first input byte steers how much of the header is made
// valid, so that the body paths are reached and not only the CRC checks.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "factory_data.h"
#include "jtx_msgs.h"

namespace {

void put_crc(uint8_t *at, const uint8_t *data, size_t len) {
  jtx_put_u32(at, uint32_t(crc32(0, data, uInt(len))));
}

void check_getters(const uint8_t *record) {
  uint32_t body_len = factory_data_body_len_get(record);
  uint32_t word;
  uint8_t bytes[FACTORY_DATA_IMU_CAL_SIZE];
  // A field is either taken whole from where it lies or refused.
  auto expect = [&](int rc, uint32_t off, uint32_t width, const void *got) {
    if ((rc == 0) != (body_len >= off + width)) std::abort();
    if (rc == 0 && std::memcmp(got, record + FACTORY_DATA_HEADER_SIZE + off, width) != 0) std::abort();
  };
  auto expect_word = [&](int rc, uint32_t off) {
    uint8_t le[4];
    jtx_put_u32(le, word);
    expect(rc, off, 4, le);
  };
  expect_word(factory_data_hardware_get(record, &word), FACTORY_DATA_HARDWARE);
  expect(factory_data_mfg_id_get(record, bytes), FACTORY_DATA_MFG_ID, FACTORY_DATA_MFG_ID_SIZE, bytes);
  expect(factory_data_uuid_get(record, bytes), FACTORY_DATA_UUID, FACTORY_DATA_UUID_SIZE, bytes);
  expect_word(factory_data_timestamp_get(record, &word), FACTORY_DATA_TIMESTAMP);
  expect(factory_data_mac_address_get(record, bytes), FACTORY_DATA_MAC_ADDRESS,
         FACTORY_DATA_MAC_ADDRESS_SIZE, bytes);
  expect_word(factory_data_hardware_version_get(record, &word), FACTORY_DATA_HARDWARE_VERSION);
  expect(factory_data_imu_cal_get(record, bytes), FACTORY_DATA_IMU_CAL, FACTORY_DATA_IMU_CAL_SIZE, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::vector<uint8_t> part(data + 1, data + size);

  if (part.size() >= FACTORY_DATA_HEADER_SIZE && (mode & 1) != 0) {
    size_t have = part.size() - FACTORY_DATA_HEADER_SIZE;
    jtx_put_u32(&part[FACTORY_DATA_HDR_MAGIC], FACTORY_DATA_MAGIC);
    if ((mode & 2) != 0) {
      // A body length around what the partition holds: short reads and whole ones.
      uint32_t len = jtx_get_u32(&part[FACTORY_DATA_HDR_BODY_LEN]) % uint32_t(have + 8);
      jtx_put_u32(&part[FACTORY_DATA_HDR_BODY_LEN], len);
      if ((mode & 4) != 0 && len <= have) {
        put_crc(&part[FACTORY_DATA_HDR_BODY_CRC], &part[FACTORY_DATA_HEADER_SIZE], len);
      }
    }
    put_crc(&part[FACTORY_DATA_HDR_CRC], part.data(), FACTORY_DATA_HDR_CRC);
  }
  // Body lengths far beyond any input only test the allocator, and the
  // overflowing ones are covered by the program's tests.
  if (part.size() >= FACTORY_DATA_HEADER_SIZE &&
      factory_data_header_verify(part.data()) == 0 &&
      factory_data_body_len_get(part.data()) > (1u << 20)) {
    return 0;
  }

  int fd = memfd_create("factory", 0);
  if (fd < 0) return 0;
  if (!part.empty() && write(fd, part.data(), part.size()) != ssize_t(part.size())) std::abort();
  lseek(fd, 0, SEEK_SET);
  uint8_t *record = factory_data_read_fd(fd);
  close(fd);
  if (record != nullptr) {
    if (factory_data_header_verify(record) != 0 || factory_data_body_verify(record) != 0) std::abort();
    check_getters(record);
    std::free(record);
  }
  return 0;
}

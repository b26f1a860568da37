// Records and image tables for the tests, built with the library's own
// building operations and then mutated.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "factory_data.h"
#include "image_set.h"
#include "jtx_msgs.h"
#include "tsupport/tsupport.h"

namespace fbtest {

using tsupport::Bytes;

inline std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Every field distinct, so that a field read from the wrong place shows.
inline factory_data_t sample_factory_data() {
  factory_data_t d{};
  d.hardware = FACTORY_HW_V3_PROD;
  std::memcpy(d.mfg_id, "MZ-0042-0815", 12);  // rest zero
  const uint8_t uuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  std::memcpy(d.uuid, uuid, sizeof uuid);
  d.timestamp = 1700000000u;
  for (unsigned i = 0; i < sizeof d.reserved; i++) d.reserved[i] = uint8_t(0xA0 + i);
  const uint8_t mac[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  std::memcpy(d.mac_address, mac, sizeof mac);
  d.reserved_word = 0x5A5A1234u;
  d.hardware_version = 0x00030002u;
  for (unsigned i = 0; i < sizeof d.imu_cal; i++) d.imu_cal[i] = uint8_t(i * 7 + 3);
  return d;
}

inline Bytes pack(const factory_data_t &d) {
  Bytes r(FACTORY_DATA_RECORD_SIZE);
  factory_data_pack(&d, r.data());
  return r;
}

inline uint32_t crc(const uint8_t *p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); }

// Recomputes the header CRC over what the header now holds.
inline void reseal_header(Bytes &r) {
  jtx_put_u32(&r[FACTORY_DATA_HDR_CRC], crc(r.data(), FACTORY_DATA_HDR_CRC));
}

// Sets the body length and makes both CRCs right again; the body CRC covers
// the bytes present, up to that length.
inline void reseal(Bytes &r, uint32_t body_len) {
  jtx_put_u32(&r[FACTORY_DATA_HDR_BODY_LEN], body_len);
  size_t have = std::min<size_t>(body_len, r.size() - FACTORY_DATA_HEADER_SIZE);
  jtx_put_u32(&r[FACTORY_DATA_HDR_BODY_CRC], crc(&r[FACTORY_DATA_HEADER_SIZE], have));
  reseal_header(r);
}

// A record whose body is exactly body_len bytes, both CRCs valid.
inline Bytes record_with_body(uint32_t body_len, const factory_data_t &d = sample_factory_data()) {
  Bytes r = pack(d);
  r.resize(FACTORY_DATA_HEADER_SIZE + body_len, 0x3C);
  reseal(r, body_len);
  return r;
}

inline Bytes name_bytes(const std::string &name) {
  Bytes b(IMAGE_SET_NAME_SIZE, 0);
  std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), IMAGE_SET_NAME_SIZE));
  return b;
}

inline Bytes descriptor(uint32_t type, uint8_t fill) {
  Bytes d(IMAGE_DESCRIPTOR_SIZE, fill);
  jtx_put_u32(d.data(), type);
  return d;
}

// A verified image set header with two descriptors.
inline Bytes image_set(const std::string &name, uint32_t timestamp) {
  image_set_header_fields_t f{};
  f.word1 = 0x11111111u;
  f.timestamp = timestamp;
  f.word3 = 0x33333333u;
  f.word2 = 0x22222222u;
  std::memcpy(f.name, name_bytes(name).data(), IMAGE_SET_NAME_SIZE);
  Bytes h(IMAGE_SET_HEADER_SIZE);
  image_set_header_create(h.data(), &f);
  image_set_descriptor_add(h.data(), descriptor(1, 0x41).data());
  image_set_descriptor_add(h.data(), descriptor(2, 0x42).data());
  image_set_crc_finalize(h.data());
  return h;
}

// Four slots "set0".."set3" with timestamps 1000..1003; the rest of each slot
// erased as on flash.
inline Bytes image_table() {
  Bytes t(IMG_TBL_SIZE, 0xFF);
  for (unsigned i = 0; i < IMG_TBL_SLOTS; i++) {
    Bytes h = image_set("set" + std::to_string(i), 1000 + i);
    std::copy(h.begin(), h.end(), t.begin() + i * IMG_TBL_SLOT_SIZE);
  }
  return t;
}

inline uint8_t *slot(Bytes &table, unsigned i) { return &table[i * IMG_TBL_SLOT_SIZE]; }

inline Bytes loader_partition(const std::string &name, uint32_t timestamp) {
  Bytes l(LOADER_SIZE, 0xFF);
  Bytes n = name_bytes(name);
  std::copy(n.begin(), n.end(), l.begin() + LOADER_NAME);
  jtx_put_u32(&l[LOADER_TIMESTAMP], timestamp);
  return l;
}

inline void write_bytes(const std::string &path, const Bytes &b) {
  tsupport::write_file(path, text(b));
}

// Every regular file below dir (relative path -> content), but those named in skip.
inline std::map<std::string, std::string> files_below(const std::string &dir,
                                                      const std::vector<std::string> &skip = {}) {
  std::map<std::string, std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (std::find(skip.begin(), skip.end(), rel) != skip.end()) continue;
    out[rel] = tsupport::read_file(e.path().string());
  }
  return out;
}

}  // namespace fbtest

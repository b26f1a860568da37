// The record, image-set and text operations of the library, in process.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "fbdata_fixtures.h"

using namespace fbtest;

TEST(HexText, DigitOfEachValue) {
  const std::pair<unsigned, char> cases[] = {{0, '0'},    {9, '9'},    {10, 'a'},      {15, 'f'},
                                             {16, '?'},   {255, '?'},  {UINT_MAX, '?'}};
  for (auto [value, digit] : cases) EXPECT_EQ(hex_char(value), digit) << value;
}

TEST(HexText, BytesLastToFirst) {
  struct Case {
    Bytes data;
    std::string text;
  } cases[] = {
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, "060504030201"},
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
       "ffeeddccbbaa99887766554433221100"},
      {{0xAB}, "ab"},
      {{0x0F, 0xF0}, "f00f"},
      {{}, ""},
  };
  for (const auto &c : cases) {
    std::string out(2 * c.data.size() + 8, '#');
    hex_string_reversed(out.data(), c.data.data(), c.data.size());
    EXPECT_EQ(std::string(out.c_str()), c.text);
    // Digits, the zero byte, and nothing after it.
    EXPECT_EQ(out.substr(2 * c.data.size() + 1), std::string(7, '#'));
  }
}

TEST(FactoryRecord, PackedRecordLayout) {
  factory_data_t d = sample_factory_data();
  Bytes r = pack(d);
  ASSERT_EQ(r.size(), 404u);
  EXPECT_EQ(jtx_get_u32(&r[0]), 0x8E54AE38u);
  EXPECT_EQ(factory_data_body_len_get(r.data()), 340u);
  EXPECT_EQ(jtx_get_u32(&r[8]), crc(&r[64], 340));
  EXPECT_EQ(jtx_get_u32(&r[60]), crc(r.data(), 60));
  EXPECT_EQ(factory_data_header_verify(r.data()), 0);
  EXPECT_EQ(factory_data_body_verify(r.data()), 0);

  // Reserved header bytes and the body's padding stay erased.
  for (size_t i = 12; i < 60; i++) EXPECT_EQ(r[i], 0xFF) << "header byte " << i;
  for (size_t i : {21, 22, 23, 66, 67}) EXPECT_EQ(r[64 + i], 0xFF) << "body byte " << i;
  // The spans no reader takes are still copied.
  EXPECT_EQ(Bytes(&r[64 + 44], &r[64 + 60]), Bytes(d.reserved, d.reserved + 16));
  EXPECT_EQ(jtx_get_u32(&r[64 + 68]), d.reserved_word);
  EXPECT_EQ(jtx_get_u32(&r[64 + 0]), d.hardware);
  EXPECT_EQ(jtx_get_u32(&r[64 + 40]), d.timestamp);
  EXPECT_EQ(jtx_get_u32(&r[64 + 72]), d.hardware_version);

  uint32_t hw = 0, ts = 0, ver = 0;
  uint8_t mfg[17], uuid[16], mac[6], imu[264];
  ASSERT_EQ(factory_data_hardware_get(r.data(), &hw), 0);
  ASSERT_EQ(factory_data_mfg_id_get(r.data(), mfg), 0);
  ASSERT_EQ(factory_data_uuid_get(r.data(), uuid), 0);
  ASSERT_EQ(factory_data_timestamp_get(r.data(), &ts), 0);
  ASSERT_EQ(factory_data_mac_address_get(r.data(), mac), 0);
  ASSERT_EQ(factory_data_hardware_version_get(r.data(), &ver), 0);
  ASSERT_EQ(factory_data_imu_cal_get(r.data(), imu), 0);
  EXPECT_EQ(hw, d.hardware);
  EXPECT_EQ(0, std::memcmp(mfg, d.mfg_id, 17));
  EXPECT_EQ(0, std::memcmp(uuid, d.uuid, 16));
  EXPECT_EQ(ts, d.timestamp);
  EXPECT_EQ(0, std::memcmp(mac, d.mac_address, 6));
  EXPECT_EQ(ver, d.hardware_version);
  EXPECT_EQ(0, std::memcmp(imu, d.imu_cal, 264));
}

// Each getter takes its field only when the body reaches the field's last byte
// and leaves the output alone otherwise.
TEST(FactoryRecord, GettersFollowBodyLength) {
  enum { HW, MFG, UUID, TS, MAC, VER, IMU, N };
  struct Case {
    uint32_t body_len;
    int taken;  // how many of the fields, in order, are taken
  } cases[] = {{0, 0},  {3, 0},  {4, 1},  {20, 1}, {21, 2},  {39, 2},  {40, 3},  {43, 3},
               {44, 4}, {65, 4}, {66, 5}, {75, 5}, {76, 6}, {339, 6}, {340, 7}, {1000, 7}};
  for (const auto &c : cases) {
    SCOPED_TRACE("body length " + std::to_string(c.body_len));
    Bytes r = record_with_body(c.body_len);
    ASSERT_EQ(factory_data_body_verify(r.data()), 0);
    uint32_t hw = 0xDEAD, ts = 0xDEAD, ver = 0xDEAD;
    Bytes mfg(17, 0xEE), uuid(16, 0xEE), mac(6, 0xEE), imu(264, 0xEE);
    int rc[N] = {
        factory_data_hardware_get(r.data(), &hw),
        factory_data_mfg_id_get(r.data(), mfg.data()),
        factory_data_uuid_get(r.data(), uuid.data()),
        factory_data_timestamp_get(r.data(), &ts),
        factory_data_mac_address_get(r.data(), mac.data()),
        factory_data_hardware_version_get(r.data(), &ver),
        factory_data_imu_cal_get(r.data(), imu.data()),
    };
    for (int f = 0; f < N; f++) EXPECT_EQ(rc[f], f < c.taken ? 0 : -1) << "field " << f;
    // The untaken ones still hold what the caller put there.
    EXPECT_EQ(hw, c.taken > HW ? 19u : 0xDEADu);
    EXPECT_EQ(mfg == Bytes(17, 0xEE), c.taken <= MFG);
    EXPECT_EQ(uuid == Bytes(16, 0xEE), c.taken <= UUID);
    EXPECT_EQ(ts, c.taken > TS ? 1700000000u : 0xDEADu);
    EXPECT_EQ(mac == Bytes(6, 0xEE), c.taken <= MAC);
    EXPECT_EQ(ver, c.taken > VER ? 0x00030002u : 0xDEADu);
    EXPECT_EQ(imu == Bytes(264, 0xEE), c.taken <= IMU);
  }
}

TEST(FactoryRecord, VerifyCatchesDamage) {
  struct Case {
    const char *name;
    std::function<void(Bytes &)> damage;
    int header, body;
  };
  constexpr int kNotAsked = 1;
  const Case cases[] = {
      {"intact", [](Bytes &) {}, 0, 0},
      // (its body length is 2^32 - 1: the body check is not for such a header)
      {"erased flash", [](Bytes &r) { std::fill(r.begin(), r.end(), 0xFF); }, -1, kNotAsked},
      {"header CRC wrong", [](Bytes &r) { r[61] ^= 0x01; }, -1, 0},
      {"magic wrong, header CRC right",
       [](Bytes &r) {
         jtx_put_u32(&r[0], 0x8E54AE39u);
         reseal_header(r);
       },
       -1, 0},
      {"reserved header byte changed", [](Bytes &r) { r[30] = 0; }, -1, 0},
      {"body byte changed", [](Bytes &r) { r[64 + 200] ^= 0x80; }, 0, -1},
      {"body CRC wrong, header resealed",
       [](Bytes &r) {
         r[8] ^= 0x01;
         reseal_header(r);
       },
       0, -1},
  };
  for (const auto &c : cases) {
    Bytes r = pack(sample_factory_data());
    c.damage(r);
    EXPECT_EQ(factory_data_header_verify(r.data()), c.header) << c.name;
    if (c.body != kNotAsked) {
      EXPECT_EQ(factory_data_body_verify(r.data()), c.body) << c.name;
    }
  }
}

TEST(FactoryRecord, HardwareNames) {
  const std::pair<uint32_t, const char *> cases[] = {
      {0, "unknown"}, {1, "v3_microzed"}, {17, "v3_evt1"}, {18, "v3_evt2"}, {19, "v3_prod"},
      {2, nullptr},   {16, nullptr},      {20, nullptr},   {0x80000013u, nullptr}, {0xFFFFFFFFu, nullptr},
  };
  for (auto [code, name] : cases) {
    const char *got = factory_data_hardware_name(code);
    if (name == nullptr) {
      EXPECT_EQ(got, nullptr) << code;
    } else {
      ASSERT_NE(got, nullptr) << code;
      EXPECT_STREQ(got, name);
    }
  }
}

TEST(ImageSet, CreatedHeaderLayout) {
  Bytes h = image_set("rel-7.1", 0x12345678u);
  EXPECT_EQ(jtx_get_u32(&h[0]), 0x9DB77C10u);
  EXPECT_EQ(jtx_get_u32(&h[4]), 0x11111111u);
  EXPECT_EQ(jtx_get_u32(&h[8]), 0x12345678u);
  EXPECT_EQ(jtx_get_u32(&h[12]), 0x22222222u);
  EXPECT_EQ(jtx_get_u32(&h[2296]), 0x33333333u);
  EXPECT_EQ(Bytes(&h[16], &h[48]), name_bytes("rel-7.1"));
  EXPECT_EQ(jtx_get_u32(&h[2300]), crc(h.data(), 2300));
  for (size_t i = 48; i < 128; i++) EXPECT_EQ(h[i], 0xFF) << i;
  for (size_t i = 2176; i < 2296; i++) EXPECT_EQ(h[i], 0xFF) << i;
  // Two descriptors in slots 0 and 1, their reserved halves erased; the rest free.
  EXPECT_EQ(Bytes(&h[128], &h[128 + 64]), descriptor(1, 0x41));
  EXPECT_EQ(Bytes(&h[256], &h[256 + 64]), descriptor(2, 0x42));
  for (size_t i = 128 + 64; i < 256; i++) EXPECT_EQ(h[i], 0xFF) << i;
  for (unsigned j = 2; j < 16; j++) EXPECT_EQ(jtx_get_u32(&h[128 + j * 128]), 0xFFFFFFFFu) << j;

  uint8_t name[32];
  image_set_name_get(h.data(), name);
  EXPECT_EQ(Bytes(name, name + 32), name_bytes("rel-7.1"));
  EXPECT_EQ(image_set_timestamp_get(h.data()), 0x12345678u);
}

TEST(ImageSet, VerifyCatchesDamage) {
  struct Case {
    const char *name;
    std::function<void(Bytes &)> damage;
    int result;
  } cases[] = {
      {"as built", [](Bytes &) {}, 0},
      {"erased", [](Bytes &h) { std::fill(h.begin(), h.end(), 0xFF); }, -1},
      {"name byte changed", [](Bytes &h) { h[20] ^= 0x20; }, -1},
      {"last covered byte changed", [](Bytes &h) { h[2299] ^= 0x01; }, -1},
      {"CRC changed", [](Bytes &h) { h[2303] ^= 0x01; }, -1},
      {"magic wrong, CRC right",
       [](Bytes &h) {
         jtx_put_u32(&h[0], 0x9DB77C11u);
         image_set_crc_finalize(h.data());
       },
       -1},
      {"descriptor added after the CRC",
       [](Bytes &h) { image_set_descriptor_add(h.data(), descriptor(9, 0).data()); }, -1},
      {"descriptor added, CRC redone",
       [](Bytes &h) {
         image_set_descriptor_add(h.data(), descriptor(9, 0).data());
         image_set_crc_finalize(h.data());
       },
       0},
  };
  for (const auto &c : cases) {
    Bytes h = image_set("set", 1);
    c.damage(h);
    EXPECT_EQ(image_set_verify(h.data()), c.result) << c.name;
  }
}

TEST(ImageSet, SixteenDescriptorsFitTheSeventeenthFails) {
  Bytes h(IMAGE_SET_HEADER_SIZE);
  image_set_header_fields_t f{};
  image_set_header_create(h.data(), &f);
  for (uint32_t j = 0; j < 16; j++) {
    ASSERT_EQ(image_set_descriptor_add(h.data(), descriptor(100 + j, uint8_t(j)).data()), 0) << j;
  }
  Bytes before = h;
  EXPECT_EQ(image_set_descriptor_add(h.data(), descriptor(200, 0xAA).data()), -1);
  EXPECT_EQ(h, before);
  for (uint32_t j = 0; j < 16; j++) {
    const uint8_t *s = nullptr;
    ASSERT_EQ(image_set_descriptor_find(h.data(), 100 + j, &s), 0);
    EXPECT_EQ(s, h.data() + 128 + j * 128);
  }
}

TEST(ImageSet, AddTakesLowestFreeSlot) {
  Bytes h(IMAGE_SET_HEADER_SIZE);
  image_set_header_fields_t f{};
  image_set_header_create(h.data(), &f);
  jtx_put_u32(&h[128 + 1 * 128], 7);  // slot 1 already taken by another writer
  ASSERT_EQ(image_set_descriptor_add(h.data(), descriptor(1, 0).data()), 0);
  ASSERT_EQ(image_set_descriptor_add(h.data(), descriptor(2, 0).data()), 0);
  EXPECT_EQ(jtx_get_u32(&h[128 + 0 * 128]), 1u);
  EXPECT_EQ(jtx_get_u32(&h[128 + 1 * 128]), 7u);
  EXPECT_EQ(jtx_get_u32(&h[128 + 2 * 128]), 2u);
}

TEST(ImageSet, FindGivesLowestSlotOfType) {
  Bytes h(IMAGE_SET_HEADER_SIZE);
  image_set_header_fields_t f{};
  image_set_header_create(h.data(), &f);
  for (uint32_t type : {3u, 5u, 8u, 5u, 3u}) image_set_descriptor_add(h.data(), descriptor(type, 0).data());
  struct Case {
    uint32_t type;
    int rc;
    int slot;
  } cases[] = {{3, 0, 0}, {5, 0, 1}, {8, 0, 2}, {4, -1, -1}, {0xFFFFFFFFu, 0, 5}};
  for (const auto &c : cases) {
    const uint8_t *s = nullptr;
    EXPECT_EQ(image_set_descriptor_find(h.data(), c.type, &s), c.rc) << c.type;
    if (c.slot < 0) {
      EXPECT_EQ(s, nullptr) << c.type;
    } else {
      EXPECT_EQ(s, h.data() + 128 + c.slot * 128) << c.type;
    }
  }
}

TEST(ImageSet, CrcInPiecesMatchesWhole) {
  Bytes h = image_set("pieces", 77);
  for (size_t cut : {0u, 1u, 1000u, 2299u, 2300u}) {
    uint32_t c = 0xDEADBEEF;
    image_set_crc_init(&c);
    EXPECT_EQ(c, 0u);
    image_set_crc_update(&c, h.data(), cut);
    image_set_crc_update(&c, h.data() + cut, 2300 - cut);
    EXPECT_EQ(c, jtx_get_u32(&h[2300])) << cut;
  }
}

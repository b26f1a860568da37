// mfginfo as a real process, with a temporary directory over /factory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "fbdata_fixtures.h"

using namespace fbtest;
using Files = std::map<std::string, std::string>;

namespace {

const std::string kRecordLine = "error verifying factory data header\n";

class Mfginfo : public ::testing::Test {
 protected:
  tsupport::TempDir tmp;
  std::string factory = tmp.sub("factory");
  std::vector<std::pair<std::string, std::string>> extra_binds;

  void partition(const Bytes &b) { write_bytes(factory + "/mtd", b); }

  tsupport::RunResult run(const std::vector<std::string> &args = {}) {
    tsupport::RunOptions o;
    o.binds = {{factory, "/factory"}};
    o.binds.insert(o.binds.end(), extra_binds.begin(), extra_binds.end());
    std::vector<std::string> argv = {tsupport::built("linux/tools/mfginfo")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tsupport::run(argv, o);
  }

  Files written() { return files_below(factory, {"mtd"}); }
};

// What mfginfo writes for sample_factory_data(), field by field.
Files all_fields() {
  factory_data_t d = sample_factory_data();
  return {
      {"hardware", "19"},
      {"hardware_name", "v3_prod"},
      {"mfg_id", "MZ-0042-0815"},
      {"uuid", "ffeeddccbbaa99887766554433221100"},
      {"timestamp", "1700000000"},
      {"mac_address", "060504030201"},
      {"hardware_version", "196610"},
      {"imu_cal", std::string(reinterpret_cast<const char *>(d.imu_cal), sizeof d.imu_cal)},
  };
}

Files only(const std::vector<std::string> &names) {
  Files all = all_fields(), out;
  for (const auto &n : names) out[n] = all.at(n);
  return out;
}

}  // namespace

TEST_F(Mfginfo, PartitionContents) {
  const Bytes packed = pack(sample_factory_data());
  auto with = [&](std::function<void(Bytes &)> f) {
    Bytes b = packed;
    f(b);
    return b;
  };
  Bytes in_flash = packed;  // the partition is larger than the record; the rest is erased
  in_flash.resize(65536, 0xFF);
  struct Case {
    const char *name;
    Bytes partition;
    int status;
    std::string out;
    Files files;
  } cases[] = {
      {"packed record", packed, 0, "", all_fields()},
      {"record at the start of an erased partition", in_flash, 0, "", all_fields()},
      {"body longer than the fields", record_with_body(500), 0, "", all_fields()},
      {"body of exactly 66 bytes", record_with_body(66), 0, "",
       only({"hardware", "hardware_name", "mfg_id", "uuid", "timestamp", "mac_address"})},
      {"body of 339 bytes", record_with_body(339), 0, "",
       only({"hardware", "hardware_name", "mfg_id", "uuid", "timestamp", "mac_address",
             "hardware_version"})},
      {"body of 3 bytes", record_with_body(3), 0, "", {}},
      {"empty body", record_with_body(0), 0, "", {}},
      {"header CRC wrong", with([](Bytes &b) { b[60] ^= 0x04; }), 1, kRecordLine, {}},
      {"magic wrong, header CRC right", with([](Bytes &b) {
         b[3] = 0x8F;
         reseal_header(b);
       }),
       1, kRecordLine, {}},
      {"erased flash", Bytes(65536, 0xFF), 1, kRecordLine, {}},
      {"body CRC wrong", with([](Bytes &b) { b[64 + 100] ^= 0x01; }), 1,
       "error verifying factory data body\n", {}},
      {"empty partition", {}, 1, "error reading /factory/mtd\n", {}},
      {"header cut short", Bytes(packed.begin(), packed.begin() + 63), 1,
       "error reading /factory/mtd\n", {}},
      {"body cut short", Bytes(packed.begin(), packed.end() - 1), 1, "error reading /factory/mtd\n", {}},
      {"body length beyond the partition", with([](Bytes &b) { reseal(b, 100000); }), 1,
       "error reading /factory/mtd\n", {}},
      // 64 + body length must fit in 32 bits.
      {"record size of 2^32", with([](Bytes &b) { reseal(b, 0xFFFFFFC0u); }), 1,
       "error allocating buffer for factory data\n", {}},
      {"largest body length", with([](Bytes &b) { reseal(b, 0xFFFFFFFFu); }), 1,
       "error allocating buffer for factory data\n", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tsupport::TempDir fresh;
    factory = fresh.sub("factory");
    partition(c.partition);
    auto r = run();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(written(), c.files);
  }
}

TEST_F(Mfginfo, SignedWordsAndNames) {
  struct Case {
    const char *name;
    std::function<void(factory_data_t &)> set;
    Files expected;  // files that must hold these texts
    std::vector<std::string> absent;
  } cases[] = {
      {"hardware 0 is named", [](factory_data_t &d) { d.hardware = 0; },
       {{"hardware", "0"}, {"hardware_name", "unknown"}}, {}},
      {"hardware 1", [](factory_data_t &d) { d.hardware = 1; },
       {{"hardware", "1"}, {"hardware_name", "v3_microzed"}}, {}},
      {"hardware 17", [](factory_data_t &d) { d.hardware = 17; },
       {{"hardware", "17"}, {"hardware_name", "v3_evt1"}}, {}},
      {"hardware 18", [](factory_data_t &d) { d.hardware = 18; },
       {{"hardware", "18"}, {"hardware_name", "v3_evt2"}}, {}},
      {"hardware 2 has no name", [](factory_data_t &d) { d.hardware = 2; }, {{"hardware", "2"}},
       {"hardware_name"}},
      {"hardware with the top bit set", [](factory_data_t &d) { d.hardware = 0x80000013u; },
       {{"hardware", "-2147483629"}}, {"hardware_name"}},
      {"timestamp with the top bit set", [](factory_data_t &d) { d.timestamp = 0xFFFFFFFFu; },
       {{"timestamp", "-1"}}, {}},
      {"hardware version with the top bit set",
       [](factory_data_t &d) { d.hardware_version = 0x80000000u; },
       {{"hardware_version", "-2147483648"}}, {}},
      {"mfg id of 17 characters", [](factory_data_t &d) { std::memcpy(d.mfg_id, "ABCDEFGHIJKLMNOPQ", 17); },
       {{"mfg_id", "ABCDEFGHIJKLMNOPQ"}}, {}},
      {"mfg id of zero bytes", [](factory_data_t &d) { std::memset(d.mfg_id, 0, 17); }, {{"mfg_id", ""}},
       {}},
      {"mfg id cut at its first zero byte", [](factory_data_t &d) { std::memcpy(d.mfg_id, "AB\0CD", 5); },
       {{"mfg_id", "AB"}}, {}},
      {"uuid and mac of other bytes",
       [](factory_data_t &d) {
         for (int i = 0; i < 16; i++) d.uuid[i] = uint8_t(240 - 15 * i);
         const uint8_t mac[6] = {0xA4, 0x5E, 0x60, 0x0B, 0xC0, 0xDE};
         std::memcpy(d.mac_address, mac, 6);
       },
       {{"uuid", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}, {"mac_address", "dec00b605ea4"}}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tsupport::TempDir fresh;
    factory = fresh.sub("factory");
    factory_data_t d = sample_factory_data();
    c.set(d);
    partition(pack(d));
    auto r = run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    Files got = written();
    for (const auto &[file, content] : c.expected) {
      ASSERT_TRUE(got.count(file)) << file;
      EXPECT_EQ(got[file], content) << file;
    }
    for (const auto &file : c.absent) EXPECT_FALSE(got.count(file)) << file;
  }
}

TEST_F(Mfginfo, ArgumentsAreIgnored) {
  partition(pack(sample_factory_data()));
  auto r = run({"--help", "-x", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(written(), all_fields());
}

TEST_F(Mfginfo, MissingPartition) {
  auto r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error opening /factory/mtd\n");
  EXPECT_EQ(written(), Files{});
}

TEST_F(Mfginfo, FilesAreReplacedWholeWithCreationMode) {
  mode_t mask = umask(0);
  umask(mask);
  tsupport::write_file(factory + "/hardware", "1234567890");
  partition(pack(sample_factory_data()));
  auto r = run();
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(written(), all_fields());
  struct stat st;
  ASSERT_EQ(stat((factory + "/uuid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(Mfginfo, ShortBodyLeavesEarlierFiles) {
  tsupport::write_file(factory + "/hardware_version", "earlier");
  tsupport::write_file(factory + "/imu_cal", "earlier");
  tsupport::write_file(factory + "/hardware_name", "earlier");
  factory_data_t d = sample_factory_data();
  d.hardware = 2;  // no name: the earlier name stays too
  Bytes b = pack(d);
  b.resize(64 + 66);
  reseal(b, 66);
  partition(b);
  auto r = run();
  ASSERT_EQ(r.status, 0);
  Files expected = only({"mfg_id", "uuid", "timestamp", "mac_address"});
  expected["hardware"] = "2";
  expected["hardware_version"] = expected["imu_cal"] = expected["hardware_name"] = "earlier";
  EXPECT_EQ(written(), expected);
}

TEST_F(Mfginfo, FailedRecordTouchesNoEarlierFile) {
  tsupport::write_file(factory + "/hardware", "earlier");
  Bytes b = pack(sample_factory_data());
  b[64] ^= 1;
  partition(b);
  auto r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(written(), (Files{{"hardware", "earlier"}}));
}

TEST_F(Mfginfo, FieldFileThatCannotBeOpenedCostsOnlyItself) {
  std::filesystem::create_directory(factory + "/hardware");
  partition(pack(sample_factory_data()));
  auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "error opening /factory/hardware\n");
  Files expected = all_fields();
  expected.erase("hardware");
  EXPECT_EQ(written(), expected);
}

TEST_F(Mfginfo, FieldFileThatCannotBeWrittenCostsOnlyItself) {
  // A full device in place of one field file: it opens, but takes no byte.
  tsupport::write_file(factory + "/uuid", "");
  extra_binds = {{"/dev/full", "/factory/uuid"}};
  partition(pack(sample_factory_data()));
  auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "error writing /factory/uuid\n");
  Files expected = all_fields();
  expected["uuid"] = "";
  EXPECT_EQ(written(), expected);
}

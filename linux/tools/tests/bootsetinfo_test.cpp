// bootsetinfo as a real process: temporary directories over /img_tbl and a
// sparse file over /dev/mem that holds the reboot status word at its
// physical address, so the program's own mapping code reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "fbdata_fixtures.h"

using namespace fbtest;
using Files = std::map<std::string, std::string>;

namespace {

// Runs the built bootsetinfo program against prepared partition files and compares its exit
// status, its output and the exact set of files it leaves behind. The fixture binds a temporary
// directory and a fake memory file over the real paths. A test writes the table, the loader and
// the status word, calls run, and then compares written() with the expected map, so an unexpected
// extra file fails as well as a missing one. The standard inputs hold sets named set0 to set3 with
// timestamps 1000 to 1003.
const std::string kWarning = "warning: boot image set verification failed\n";

class Bootsetinfo : public ::testing::Test {
 protected:
  // Declared first because img and mem are initialized from it, and members are initialized in
  // order of declaration.
  tsupport::TempDir tmp;
  std::string img = tmp.sub("img_tbl");
  std::string mem = tmp.file("mem");
  tsupport::RunOptions opts;

  void SetUp() override {
    // The loader directory has to exist beforehand, for both the input partition and the output
    // files; the boot directory is left for the program to create.
    tmp.sub("img_tbl/loader");
    opts.binds = {{img, "/img_tbl"}, {mem, "/dev/mem"}};
  }

  void table(const Bytes &b) { write_bytes(img + "/mtd", b); }
  void loader(const Bytes &b) { write_bytes(img + "/loader/mtd", b); }

  // The neighbouring words and the same offset in the first page hold other
  // slot numbers, so a read from the wrong place picks the wrong set.
  void reboot_status(uint32_t word) {
    int fd = open(mem.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The size is rounded up to the end of the register's page, 0xF8001000, so the mapped page
    // lies wholly inside the file. The file is sparse, so its nearly 4 GiB take almost no disk
    // space.
    ASSERT_EQ(ftruncate(fd, off_t(REBOOT_STATUS_ADDR) + 0x1000 - (REBOOT_STATUS_ADDR & 0xFFF)), 0);
    auto put = [&](uint64_t at, uint32_t v) {
      uint8_t b[4];
      jtx_put_u32(b, v);
      ASSERT_EQ(pwrite(fd, b, 4, off_t(at)), 4);
    };
    // Always a different slot from the one in word: 2 gives 3, and 3 wraps to 0.
    uint32_t other = (word + 1) & 3;
    put(REBOOT_STATUS_ADDR - 4, other);
    put(REBOOT_STATUS_ADDR + 4, other);
    // Catches a program that maps the file from offset 0 instead of from the register's page.
    put(REBOOT_STATUS_ADDR & 0xFFF, other);
    put(REBOOT_STATUS_ADDR, word);
    close(fd);
  }

  // A complete set of valid inputs; a test that needs a fault overwrites one of them or changes
  // the bindings afterwards.
  void standard(uint32_t status = 0) {
    table(image_table());
    loader(loader_partition("ldr-2.4", 777));
    reboot_status(status);
  }

  tsupport::RunResult run(const std::vector<std::string> &args = {}) {
    std::vector<std::string> argv = {tsupport::built("linux/tools/bootsetinfo")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tsupport::run(argv, opts);
  }

  // The two partition inputs are left out, so what remains is the program's output and whatever
  // the test itself placed there.
  Files written() { return files_below(img, {"mtd", "loader/mtd"}); }
};

Files boot_and_loader(const std::string &set, const std::string &ts) {
  return {{"boot/name", set},
          {"boot/timestamp", ts},
          {"loader/name", "ldr-2.4"},
          {"loader/timestamp", "777"}};
}

// Expected when the booted set is refused: no boot files, while the loader's fields are still
// published.
const Files kLoaderOnly = {{"loader/name", "ldr-2.4"}, {"loader/timestamp", "777"}};

}  // namespace

// The last three cases set higher bits too: 0xFFFFFFF2 & 3 is 2, 0x80000004 & 3 is 0 and 0x107 & 3
// is 3.
TEST_F(Bootsetinfo, SlotFromLowTwoBitsOnly) {
  struct Case {
    uint32_t status;
    unsigned slot;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0xFFFFFFF2u, 2}, {0x80000004u, 0}, {0x107u, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status));
    standard(c.status);
    // Without this, boot files from the previous case could stand in for ones the program failed
    // to write.
    std::filesystem::remove_all(img + "/boot");
    auto r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string n = std::to_string(c.slot);
    EXPECT_EQ(written(), boot_and_loader("set" + n, std::to_string(1000 + c.slot)));
  }
}

// Each case boots slot 2, so damage there must suppress the boot files, and damage elsewhere must
// change nothing. A refused set still ends with status 0.
TEST_F(Bootsetinfo, TableAndLoaderContents) {
  // Exactly fills the 32-byte name field and leaves no room for a zero byte, so reading on past
  // the field would show up in the name file.
  const std::string n32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  auto set_in_slot2 = [](const std::string &name, uint32_t ts) {
    Bytes t = image_table();
    Bytes h = image_set(name, ts);
    std::copy(h.begin(), h.end(), slot(t, 2));
    return t;
  };
  auto table_with = [](std::function<void(Bytes &)> f) {
    Bytes t = image_table();
    f(t);
    return t;
  };
  Bytes standard_loader = loader_partition("ldr-2.4", 777);
  struct Case {
    const char *name;
    Bytes table, loader;
    std::string out;
    Files files;
  } cases[] = {
      {"booted slot erased",
       table_with([](Bytes &t) { std::fill(slot(t, 2), slot(t, 3), 0xFF); }), standard_loader,
       kWarning, kLoaderOnly},
      {"booted set damaged", table_with([](Bytes &t) { slot(t, 2)[IMAGE_SET_NAME] ^= 1; }),
       standard_loader, kWarning, kLoaderOnly},
      {"booted set with a wrong magic, CRC right",
       table_with([](Bytes &t) {
         // The CRC is recomputed after the magic is changed, so only the magic check can refuse
         // this header.
         jtx_put_u32(slot(t, 2), IMAGE_SET_MAGIC ^ 0x100);
         image_set_crc_finalize(slot(t, 2));
       }),
       standard_loader, kWarning, kLoaderOnly},
      {"other slots erased",
       table_with([](Bytes &t) {
         // Erases slots 0 and 1 here and slot 3 on the next line, leaving the booted slot 2 as the
         // only valid set.
         std::fill(slot(t, 0), slot(t, 2), 0xFF);
         std::fill(slot(t, 3), t.data() + t.size(), 0xFF);
       }),
       standard_loader, "", boot_and_loader("set2", "1002")},
      {"name of 32 characters", set_in_slot2(n32, 5), standard_loader, "", boot_and_loader(n32, "5")},
      {"name of 5 characters", set_in_slot2("abcde", 5), standard_loader, "",
       boot_and_loader("abcde", "5")},
      {"timestamp with the top bit set", set_in_slot2("neg", 0xFFFFFF00u), standard_loader, "",
       boot_and_loader("neg", "-256")},
      {"table longer than read", table_with([](Bytes &t) { t.resize(t.size() + 4096, 0); }),
       standard_loader, "", boot_and_loader("set2", "1002")},
      {"loader name of 32 characters, negative timestamp", image_table(),
       loader_partition(n32, 0x80000000u), "",
       {{"boot/name", "set2"},
        {"boot/timestamp", "1002"},
        {"loader/name", n32},
        {"loader/timestamp", "-2147483648"}}},
      {"loader erased, written as it is", image_table(), Bytes(LOADER_SIZE, 0xFF), "",
       {{"boot/name", "set2"},
        {"boot/timestamp", "1002"},
        {"loader/name", std::string(32, '\xFF')},
        {"loader/timestamp", "-1"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(img + "/boot");
    table(c.table);
    loader(c.loader);
    reboot_status(2);
    auto r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(written(), c.files);
  }
}

// Both partitions are read before anything is written, so a failure in either one leaves no output
// files at all, not even for the part that could be read.
TEST_F(Bootsetinfo, ReadFailures) {
  Bytes full = image_table();
  Bytes ldr = loader_partition("ldr-2.4", 777);
  struct Case {
    const char *name;
    std::optional<Bytes> table, loader;  // nothing: no such file
    std::string out;
  } cases[] = {
      {"no image table", std::nullopt, ldr, "error opening /img_tbl/mtd\n"},
      // The booted slot 0 lies wholly inside the short file, yet the table is incomplete.
      {"short image table", Bytes(full.begin(), full.begin() + 300000), ldr, "error reading /img_tbl/mtd\n"},
      {"image table one byte short", Bytes(full.begin(), full.end() - 1), ldr,
       "error reading /img_tbl/mtd\n"},
      {"no loader", full, std::nullopt, "error opening /img_tbl/loader/mtd\n"},
      {"short loader", full, Bytes(ldr.begin(), ldr.begin() + 4096), "error reading /img_tbl/loader/mtd\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Inputs of the previous case must go, or a case without a file would find the old one.
    std::filesystem::remove(img + "/mtd");
    std::filesystem::remove(img + "/loader/mtd");
    if (c.table) table(*c.table);
    if (c.loader) loader(*c.loader);
    // The register is readable in each case, so the failure can come only from the partitions.
    reboot_status(0);
    auto r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(written(), Files{});
  }
}

// Both partitions are good here, yet nothing is written, because the register is read before the
// first output file.
TEST_F(Bootsetinfo, NoRegisterDevice) {
  standard();
  opts.binds = {{img, "/img_tbl"}};
  opts.tmpfs = {"/dev"};  // no /dev/mem at all
  auto r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error opening /dev/mem\n");
  EXPECT_EQ(written(), Files{});
}

TEST_F(Bootsetinfo, RegisterDeviceThatCannotBeMapped) {
  standard();
  // A directory can be opened read-only but not mapped, so the program gets past open and fails at
  // mmap.
  opts.binds = {{img, "/img_tbl"}, {tmp.sub("not_mappable"), "/dev/mem"}};
  auto r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error mapping /dev/mem\n");
  EXPECT_EQ(written(), Files{});
}

TEST_F(Bootsetinfo, ArgumentsAreIgnoredAndBootDirectoryMayExist) {
  standard(1);
  // The old text is longer than "set1", so any of it left behind the new name would show that the
  // file was not truncated.
  tsupport::write_file(tmp.sub("img_tbl/boot") + "/name", "an earlier, longer name");
  auto r = run({"--help", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(written(), boot_and_loader("set1", "1001"));
}

// Refusing the booted set does not clear old results: the boot files of an earlier run stay, and
// only the loader files are new.
TEST_F(Bootsetinfo, FailedSetLeavesEarlierBootFiles) {
  Bytes t = image_table();
  std::fill(slot(t, 3), t.data() + t.size(), 0xFF);
  standard(3);
  // Replaces the table that standard wrote, while the loader and status 3 stay in force.
  table(t);
  tmp.sub("img_tbl/boot");
  tsupport::write_file(img + "/boot/name", "set1");
  tsupport::write_file(img + "/boot/timestamp", "1001");
  auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kWarning);
  EXPECT_EQ(written(), boot_and_loader("set1", "1001"));
}

TEST_F(Bootsetinfo, FileThatCannotBeOpenedCostsOnlyItself) {
  standard(0);
  // A directory in the place of the file makes open fail. The program reports it and goes on to
  // the timestamp, and its exit status stays 0.
  std::filesystem::create_directory(img + "/loader/name");
  auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "error opening /img_tbl/loader/name\n");
  EXPECT_EQ(written(), (Files{{"boot/name", "set0"}, {"boot/timestamp", "1000"}, {"loader/timestamp", "777"}}));
}

// With no umask in the way, the boot directory is made 0777 and every file
// 0666, so other programs and scripts can read them whoever runs them.
TEST_F(Bootsetinfo, CreationModes) {
  standard(0);
  // The child process inherits the umask. It is restored straight after the run, before the
  // assertion that may leave the test early.
  mode_t old = umask(0);
  auto r = run();
  umask(old);
  ASSERT_EQ(r.status, 0);
  auto mode = [](const std::string &path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Keeps only the permission bits and drops the file type, so directories and files compare
    // with plain octal modes.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(img + "/boot"), 0777u);
  for (const char *f : {"boot/name", "boot/timestamp", "loader/name", "loader/timestamp"}) {
    EXPECT_EQ(mode(img + "/" + f), 0666u) << f;
  }
}

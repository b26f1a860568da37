// The module as kbuild made it for the installed kernel: its metadata, the
// rpmsg symbols it takes from the rpmsg core, and a run in Debian's own kernel
// of that version under QEMU.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "tsupport/tsupport.h"

namespace {

const std::string kOut = VARDA_KOUT;
const std::string kModule = kOut + "/rpmsg_varda/rpmsg_varda.ko";

std::string field(const std::string &name) {
  tsupport::RunResult r = tsupport::run({"modinfo", "-F", name, kModule});
  EXPECT_EQ(0, r.status) << r.err;
  std::string v = r.out;
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

TEST(RpmsgVardaKbuild, Metadata) {
  EXPECT_EQ("GPL v2", field("license"));
  EXPECT_EQ("RPMSG Varda driver", field("description"));
  EXPECT_EQ("rpmsg_varda", field("name"));
  EXPECT_EQ("rpmsg_core", field("depends"));
  EXPECT_EQ("pre: virtio_rpmsg_bus", field("softdep"));
  // Loaded explicitly, never on the channel's appearance.
  EXPECT_EQ("", field("alias"));
  EXPECT_EQ(0u, field("vermagic").rfind(std::string(VARDA_KRELEASE) + " ", 0)) << field("vermagic");
}

TEST(RpmsgVardaKbuild, RpmsgSymbolsComeFromTheCore) {
  tsupport::RunResult nm = tsupport::run({"nm", "-u", kModule});
  ASSERT_EQ(0, nm.status) << nm.err;
  std::string symvers = tsupport::read_file(kOut + "/rpmsg_core/Module.symvers");
  for (const char *sym : {"rpmsg_create_ept", "rpmsg_destroy_ept", "__register_rpmsg_driver",
                          "unregister_rpmsg_driver", "rpmsg_sendto"}) {
    EXPECT_NE(std::string::npos, nm.out.find(std::string(" U ") + sym + "\n")) << sym;
    EXPECT_NE(std::string::npos, symvers.find(std::string("\t") + sym + "\t")) << sym;
  }
  // The module records the versions of what it imports from the core.
  tsupport::RunResult crcs = tsupport::run({"modprobe", "--dump-modversions", kModule});
  ASSERT_EQ(0, crcs.status) << crcs.err;
  EXPECT_NE(std::string::npos, crcs.out.find("\trpmsg_create_ept\n"));
}

// Debian's kernel image of the headers' version, fetched into the build tree
// (never installed). Empty, with the reason in `why`, when it cannot be had.
std::string kernel_image(std::string *why) {
  const std::string dir = VARDA_IMAGE_DIR;
  const std::string image = dir + "/boot/vmlinuz-" VARDA_KRELEASE;
  struct stat st;
  if (stat(image.c_str(), &st) == 0) return image;

  const std::string pkg = std::string("linux-image-" VARDA_KRELEASE) +
                          (std::string(VARDA_KPKG_VERSION).empty() ? "" : "=" VARDA_KPKG_VERSION);
  tsupport::RunOptions in_dir;
  in_dir.cwd = dir;
  tsupport::run({"mkdir", "-p", dir + "/lists/partial", dir + "/cache"});
  tsupport::RunResult got = tsupport::run({"apt-get", "download", "-q", pkg}, in_dir, std::chrono::seconds(240));
  if (got.status != 0) {
    // The machine's package lists may not know the package: read lists of
    // our own into the build tree, leaving the machine's as they are.
    std::vector<std::string> own = {"apt-get", "-q", "-o", "Dir::State::Lists=" + dir + "/lists",
                                    "-o", "Dir::Cache=" + dir + "/cache"};
    std::vector<std::string> update = own, download = own;
    update.push_back("update");
    download.insert(download.end(), {"download", pkg});
    tsupport::run(update, in_dir, std::chrono::seconds(120));
    got = tsupport::run(download, in_dir, std::chrono::seconds(240));
  }
  if (got.status != 0) {
    *why = "cannot fetch Debian's kernel image " + pkg +
           " with apt-get download (no access to the package archive?): " + got.err;
    return "";
  }
  tsupport::RunResult unpacked = tsupport::run(
      {"sh", "-c",
       "set -e; rm -rf unpack; mkdir unpack; dpkg-deb --fsys-tarfile linux-image-*.deb |"
       " tar -x -C unpack ./boot/vmlinuz-" VARDA_KRELEASE "; mkdir -p boot;"
       " mv unpack/boot/vmlinuz-" VARDA_KRELEASE " boot/; rm -rf unpack linux-image-*.deb"},
      in_dir, std::chrono::seconds(120));
  if (unpacked.status != 0) {
    *why = "cannot unpack the kernel image: " + unpacked.err;
    return "";
  }
  return image;
}

TEST(RpmsgVardaQemu, ModuleInARealKernel) {
  std::string why;
  const std::string image = kernel_image(&why);
  if (image.empty()) GTEST_SKIP() << why;

  // The guest's whole file system: busybox for the init script, the modules
  // and the test program.
  tsupport::TempDir tmp;
  const std::string root = tmp.sub("root");
  tmp.sub("root/bin");
  tmp.sub("root/modules");
  std::vector<std::pair<std::string, std::string>> files = {
      {"/bin/busybox", "bin/busybox"},
      {VARDA_INIT, "init"},
      {VARDA_GUEST, "varda_guest"},
      {kOut + "/rpmsg_core/rpmsg_core.ko", "modules/rpmsg_core.ko"},
      {kModule, "modules/rpmsg_varda.ko"},
      {kOut + "/fake_varda/fake_varda.ko", "modules/fake_varda.ko"}};
  for (const auto &[from, to] : files)
    ASSERT_EQ(0, tsupport::run({"cp", from, root + "/" + to}).status) << from;
  tsupport::RunOptions in_root;
  in_root.cwd = root;
  ASSERT_EQ(0, tsupport::run({"sh", "-c", "find . | cpio -o -H newc --quiet > ../initrd"}, in_root).status);

  // Software emulation only: KVM is not to be relied on here.
  tsupport::Process qemu({"qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-smp", "1",
                          "-nodefaults", "-no-user-config", "-display", "none", "-serial", "stdio",
                          "-no-reboot", "-kernel", image, "-initrd", tmp.file("initrd"), "-append",
                          "console=ttyS0 panic=-1 loglevel=1 rdinit=/init"});
  std::optional<int> status = qemu.wait_exit(std::chrono::seconds(300));
  const std::string out = qemu.out();
  ASSERT_TRUE(status.has_value()) << "the guest did not finish in time:\n" << out;

  size_t at = out.find("varda-qemu-result: ");
  ASSERT_NE(std::string::npos, at) << "no result line from the guest:\n" << out << qemu.err();
  std::string result = out.substr(at, out.find('\n', at) - at);
  while (!result.empty() && result.back() == '\r') result.pop_back();
  EXPECT_NE(std::string::npos, result.find(" failed=0")) << out;
  EXPECT_EQ(std::string::npos, result.find("passed=0 ")) << out;
  EXPECT_NE(std::string::npos, out.find("varda-qemu-exit: 0")) << out;
}

}  // namespace

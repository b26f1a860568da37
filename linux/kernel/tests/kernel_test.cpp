// The module as kbuild made it for the installed kernel: its metadata and
// the rpmsg symbols it takes from the rpmsg core.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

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

}  // namespace

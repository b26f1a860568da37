// The exports, dynamic sections and default options of the three plug-ins.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "plugin_util.h"
#include "tsupport/tsupport.h"

using plugtest::Plugin;

namespace {

const char *const kInterface[] = {"protocol_name",  "setting_name",   "port_adapter_opts_get",
                                  "framer_create",  "framer_process", "framer_destroy",
                                  "filter_create",  "filter_process", "filter_destroy"};

struct PluginCase {
  const char *label;
  const char *path;
  const Plugin &(*load)();
  const char *protocol;
  const char *setting;
  bool framer;
  bool filter;
};

const PluginCase kPlugins[] = {
    {"jtx", PROTO_JTX_PATH, plugtest::proto_jtx, "JTX", "JTX", true, true},
    {"rtcm3", PROTO_RTCM3_PATH, plugtest::proto_rtcm3, "RTCM3", "RTCMv3 IN", true, false},
    {"nmea", PROTO_NMEA_PATH, plugtest::proto_nmea, "NMEA", "NMEA OUT", false, false},
};

std::set<std::string> expected_exports(const PluginCase &c) {
  std::set<std::string> want{"protocol_name", "setting_name", "port_adapter_opts_get"};
  if (c.framer) want.insert({"framer_create", "framer_process", "framer_destroy"});
  if (c.filter) want.insert({"filter_create", "filter_process", "filter_destroy"});
  return want;
}

struct DynInfo {
  std::set<std::string> needed;
  std::set<std::string> defined;    // global symbols the object defines
  std::set<std::string> undefined;  // without their version suffix
  bool bind_now = false;
};

DynInfo read_dynamic(const std::string &path) {
  DynInfo info;
  auto d = tsupport::run({"readelf", "-d", "-W", path});
  EXPECT_EQ(d.status, 0) << d.err;
  std::istringstream dl(d.out);
  for (std::string line; std::getline(dl, line);) {
    auto open = line.find("Shared library: [");
    if (line.find("(NEEDED)") != std::string::npos && open != std::string::npos) {
      auto start = open + 17;
      info.needed.insert(line.substr(start, line.find(']', start) - start));
    }
    if ((line.find("(FLAGS)") != std::string::npos && line.find("BIND_NOW") != std::string::npos) ||
        (line.find("(FLAGS_1)") != std::string::npos && line.find("NOW") != std::string::npos)) {
      info.bind_now = true;
    }
  }
  auto s = tsupport::run({"readelf", "--dyn-syms", "-W", path});
  EXPECT_EQ(s.status, 0) << s.err;
  std::istringstream sl(s.out);
  for (std::string line; std::getline(sl, line);) {
    std::istringstream f(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
    if (num == "Num:" || num.back() != ':' || bind == "LOCAL") continue;
    name = name.substr(0, name.find('@'));
    (ndx == "UND" ? info.undefined : info.defined).insert(name);
  }
  return info;
}

void PrintTo(const PluginCase &c, std::ostream *os) { *os << c.label; }

class PluginExports : public testing::TestWithParam<PluginCase> {};

TEST_P(PluginExports, NamesAndOperationsByName) {
  const auto &c = GetParam();
  const Plugin &p = c.load();
  ASSERT_NE(p.protocol_name, nullptr);
  ASSERT_NE(p.setting_name, nullptr);
  EXPECT_STREQ(p.protocol_name, c.protocol);
  EXPECT_STREQ(p.setting_name, c.setting);
  for (const char *name : kInterface) {
    bool want = expected_exports(c).count(name) != 0;
    EXPECT_EQ(p.symbol(name) != nullptr, want) << name;
  }
}

TEST_P(PluginExports, DynamicSectionNeedsOnlyLibc) {
  const auto &c = GetParam();
  DynInfo info = read_dynamic(c.path);
  EXPECT_EQ(info.needed, std::set<std::string>{"libc.so.6"});
  EXPECT_EQ(info.defined, expected_exports(c));
  EXPECT_TRUE(info.bind_now) << "plug-ins bind all their names when loaded";
}

INSTANTIATE_TEST_SUITE_P(All, PluginExports, testing::ValuesIn(kPlugins),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ProtoJtx, BothNamesAreOneString) {
  const Plugin &p = plugtest::proto_jtx();
  EXPECT_EQ(p.protocol_name, p.setting_name);
}

TEST(ProtoJtx, LibjtxIsBoundFromTheProcessNotNeeded) {
  DynInfo info = read_dynamic(PROTO_JTX_PATH);
  for (const char *op : {"jtx_state_init", "jtx_state_set_io_context", "jtx_process", "jtx_send_message"}) {
    EXPECT_EQ(info.undefined.count(op), 1u) << op;
  }
  for (const auto &lib : info.needed) EXPECT_EQ(lib.find("jtx"), std::string::npos) << lib;
  // This process has libjtx loaded; the plug-in's framer runs on it.
  const Plugin &p = plugtest::proto_jtx();
  auto frame = tsupport::jtx_frame_bytes(0x0042, 0x1234, {'a', 'b', 'c'});
  EXPECT_EQ(plugtest::frames_of(p, frame), std::vector<plugtest::Bytes>{frame});
}

struct OptsCase {
  const char *label;
  const Plugin &(*load)();
  const char *name;
  const char *full;
};

const OptsCase kOpts[] = {
    {"jtx", plugtest::proto_jtx, "port1",
     "-f jtx --filter-out jtx --filter-out-config /etc/port1_filter_out_config"
     " -p >tcp://127.0.0.1:43031 -s >tcp://127.0.0.1:43030"},
    {"jtx_empty_name", plugtest::proto_jtx, "",
     "-f jtx --filter-out jtx --filter-out-config /etc/_filter_out_config"
     " -p >tcp://127.0.0.1:43031 -s >tcp://127.0.0.1:43030"},
    {"rtcm3", plugtest::proto_rtcm3, "port1", "-f rtcm3 -p >tcp://127.0.0.1:45031 -s >tcp://127.0.0.1:45030"},
    {"nmea", plugtest::proto_nmea, "port1", "-p >tcp://127.0.0.1:44031 -s >tcp://127.0.0.1:44030"},
};

void PrintTo(const OptsCase &c, std::ostream *os) { *os << c.label; }

class PluginOpts : public testing::TestWithParam<OptsCase> {};

// snprintf semantics: at most size-1 characters and a NUL, nothing written
// beyond, and always the full length as the result.
TEST_P(PluginOpts, SnprintfSemanticsAtEverySize) {
  const auto &c = GetParam();
  const Plugin &p = c.load();
  const std::string full = c.full;
  EXPECT_EQ(p.opts_get(nullptr, 0, c.name), int(full.size()));
  for (size_t size : {size_t(1), size_t(2), size_t(16), full.size(), full.size() + 1, size_t(512)}) {
    std::string buf(600, 'X');
    int r = p.opts_get(buf.data(), unsigned(size), c.name);
    EXPECT_EQ(r, int(full.size())) << "size " << size;
    size_t copied = std::min(size - 1, full.size());
    EXPECT_EQ(buf.substr(0, copied), full.substr(0, copied)) << "size " << size;
    EXPECT_EQ(buf[copied], '\0') << "size " << size;
    EXPECT_EQ(buf.find_first_not_of('X', copied + 1), std::string::npos) << "size " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(All, PluginOpts, testing::ValuesIn(kOpts),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ProtoJtx, OptsOfSixteenCharacters) {
  char buf[16];
  int r = plugtest::proto_jtx().opts_get(buf, sizeof buf, "port1");
  EXPECT_STREQ(buf, "-f jtx --filter");
  EXPECT_EQ(r, int(std::string(kOpts[0].full).size()));
}

}  // namespace

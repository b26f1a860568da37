/*
 * Runs the settings client of libvarda against a fake owner on loopback ports and checks what
 * reaches the watched variables. The first two tests attach a client to a zloop and run that loop
 * with a predicate that lets the owner answer, so requests are answered only while the loop runs.
 * Results show in the watched variables and in a notification counter per watch. The last test
 * needs no owner, as it checks calls that must fail at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"
#include "varda.h"

using namespace tsupport;
using std::chrono::milliseconds;

namespace {

// A fake settings owner on the JTX pair: answers read requests with the
// values it holds and announces changes.
struct FakeOwner {
  JtxPeer peer{"@tcp://127.0.0.1:43030", "@tcp://127.0.0.1:43031"};
  std::map<std::pair<std::string, std::string>, std::string> values;
  // Index of the first request not yet looked at in the list from frames_of(), so that repeated
  // serve() calls do not answer one twice.
  size_t handled = 0;
  // Also holds the requests for which there was no value; the repeat test counts these.
  std::vector<std::pair<std::string, std::string>> requests;

  void serve() {
    auto reqs = peer.frames_of(JTX_MSG_SETTINGS_READ_REQ);
    for (; handled < reqs.size(); handled++) {
      const auto &p = reqs[handled].payload;
      // The payload is section, NUL, name, NUL: with "a" and "b" the first string ends at the NUL
      // and the name starts at 1 + 1 = 2.
      std::string section(reinterpret_cast<const char *>(p.data()));
      std::string name(reinterpret_cast<const char *>(p.data()) + section.size() + 1);
      requests.emplace_back(section, name);
      auto v = values.find({section, name});
      if (v != values.end()) announce(section, name, v->second);
    }
  }
  void announce(const std::string &section, const std::string &name, const std::string &value) {
    peer.send(JTX_MSG_SETTINGS_VALUE, 0, nul_fields({section, name, value}));
  }
};

struct Watched {
  int notified = 0;
  // The context is the Watched given with the watch, so each watch has a count of its own.
  static int notify(void *ctx) {
    static_cast<Watched *>(ctx)->notified++;
    return 0;
  }
};

TEST(Settings, WatchGetsTheCurrentValueAndEachChange) {
  FakeOwner owner;
  owner.values[{"acquisition", "glonass_acquisition_enabled"}] = "True";
  owner.values[{"solution", "elevation_mask"}] = "-15";
  owner.values[{"solution", "rate"}] = "2.5";
  owner.values[{"system", "name"}] = "receiver-with-a-long-name";

  zloop_t *loop = zloop_new();
  settings_ctx_t *s = settings_create();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(settings_reader_add(s, loop), 0);
  EXPECT_EQ(settings_reader_add(s, loop), -1) << "attached once";

  // Neither 0 nor 1, so the check for 1 below proves that the variable was written.
  uint8_t glo = 0xEE;
  int16_t mask = 0;
  double rate = 0;
  // Room for 7 characters and the NUL: the 25-character value must be cut to "receive".
  char name[8];
  Watched wg, wm, wr, wn;
  ASSERT_EQ(settings_add_watch(s, "acquisition", "glonass_acquisition_enabled", &glo, 1,
                               SETTINGS_TYPE_BOOL, Watched::notify, &wg),
            0);
  ASSERT_EQ(settings_add_watch(s, "solution", "elevation_mask", &mask, 2, SETTINGS_TYPE_INT,
                               Watched::notify, &wm),
            0);
  ASSERT_EQ(settings_add_watch(s, "solution", "rate", &rate, 8, SETTINGS_TYPE_FLOAT,
                               Watched::notify, &wr),
            0);
  ASSERT_EQ(settings_add_watch(s, "system", "name", name, sizeof name, SETTINGS_TYPE_STRING,
                               Watched::notify, &wn),
            0);

  auto all_known = [&] { return wg.notified && wm.notified && wr.notified && wn.notified; };
  ASSERT_TRUE(run_loop_until(loop, [&] {
    owner.serve();
    return all_known();
  }, milliseconds(5000)));
  EXPECT_EQ(glo, 1);
  EXPECT_EQ(mask, -15);
  EXPECT_EQ(rate, 2.5);
  EXPECT_STREQ(name, "receive");

  // Repeats of the same value are not notified; a change is, once; values
  // that do not convert and settings nobody watches are ignored.
  int before = wg.notified;
  // The one valid change goes last. Messages on one connection keep their order, so once it is
  // notified the four before it have been through the client.
  owner.announce("acquisition", "glonass_acquisition_enabled", "True");
  owner.announce("acquisition", "glonass_acquisition_enabled", "maybe");
  owner.announce("acquisition", "other", "False");
  owner.announce("solution", "elevation_mask", "70000");  // does not fit 16 bits
  owner.announce("acquisition", "glonass_acquisition_enabled", "False");
  ASSERT_TRUE(run_loop_until(loop, [&] { return wg.notified > before; }, milliseconds(3000)));
  // Keeps the loop running after the first notification, so that a surplus one would still be
  // counted below.
  run_loop_until(loop, [] { return false; }, milliseconds(200));
  EXPECT_EQ(wg.notified, before + 1);
  EXPECT_EQ(glo, 0);
  EXPECT_EQ(wm.notified, 1);
  EXPECT_EQ(mask, -15);

  settings_destroy(&s);
  EXPECT_EQ(s, nullptr);
  // The second call gets the address of a null pointer and must do nothing.
  settings_destroy(&s);
  zloop_destroy(&loop);
}

// Requests sent before the sockets connect are lost; the client asks again
// until the owner answers, and stops asking then.
TEST(Settings, AsksAgainUntilAnswered) {
  FakeOwner owner;
  zloop_t *loop = zloop_new();
  settings_ctx_t *s = settings_create();
  ASSERT_NE(s, nullptr);
  uint8_t flag = 0;
  Watched w;
  ASSERT_EQ(settings_add_watch(s, "a", "b", &flag, 1, SETTINGS_TYPE_BOOL, Watched::notify, &w), 0);
  // Here the watch exists before the loop is attached, the reverse of the test above; both orders
  // must work.
  ASSERT_EQ(settings_reader_add(s, loop), 0);
  // The owner holds no value yet, so serve() records requests without answering them. A second one
  // proves that the client repeats itself.
  ASSERT_TRUE(run_loop_until(loop, [&] {
    owner.serve();
    return owner.requests.size() >= 2;
  }, milliseconds(5000)));
  owner.values[{"a", "b"}] = "1";
  ASSERT_TRUE(run_loop_until(loop, [&] {
    owner.serve();
    return w.notified == 1;
  }, milliseconds(5000)));
  EXPECT_EQ(flag, 1);
  size_t asked = owner.requests.size();
  // Watches for 2.5 s whether the client goes quiet. One more request is accepted, since it may
  // have been on its way when the answer arrived.
  run_loop_until(loop, [&] {
    owner.serve();
    return false;
  }, milliseconds(2500));
  EXPECT_LE(owner.requests.size(), asked + 1) << "no more requests once answered";
  settings_destroy(&s);
  zloop_destroy(&loop);
}

// Each case breaks one rule: a null or empty string, no buffer, a length that does not suit the
// type, or an unknown type. The last one is too long for a message: 7 + 1 + 250 + 1 = 259 bytes,
// over the 255 that a one-byte payload length can state.
TEST(Settings, BadWatchesAreRefused) {
  settings_ctx_t *s = settings_create();
  ASSERT_NE(s, nullptr);
  uint8_t buf[16];
  std::string long_name(250, 'n');
  struct Case {
    const char *section, *name;
    void *value;
    size_t length;
    int type;
  } cases[] = {
      {nullptr, "n", buf, 1, SETTINGS_TYPE_BOOL},
      {"s", nullptr, buf, 1, SETTINGS_TYPE_BOOL},
      {"s", "n", nullptr, 1, SETTINGS_TYPE_BOOL},
      {"", "n", buf, 1, SETTINGS_TYPE_BOOL},
      {"s", "n", buf, 0, SETTINGS_TYPE_BOOL},
      {"s", "n", buf, 3, SETTINGS_TYPE_INT},
      {"s", "n", buf, 2, SETTINGS_TYPE_FLOAT},
      {"s", "n", buf, 0, SETTINGS_TYPE_STRING},
      {"s", "n", buf, 1, 7},
      {"section", long_name.c_str(), buf, 1, SETTINGS_TYPE_BOOL},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(settings_add_watch(s, c.section, c.name, c.value, c.length, c.type, nullptr, nullptr), -1)
        << (c.name ? c.name : "null") << " " << c.length << " " << c.type;
  }
  EXPECT_EQ(settings_add_watch(nullptr, "s", "n", buf, 1, SETTINGS_TYPE_BOOL, nullptr, nullptr), -1);
  EXPECT_EQ(settings_reader_add(s, nullptr), -1);
  settings_destroy(&s);
}

}  // namespace

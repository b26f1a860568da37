/*
 * Checks the callback list of a jtx_state: which registrations are refused, in what order nodes
 * are called, and how the list behaves when it changes during a dispatch. The tests call
 * jtx_process_payload directly, so no frame or stream is involved. Callbacks leave a text trail,
 * either in the shared trace string or in a log reached through WalkCtx, and the tests compare
 * that trail with the expected order. Nodes live on each test's stack, since the list links the
 * caller's nodes.
 */
#include <gtest/gtest.h>

#include <string>

#include "jtx.h"
#include "jtx_test_util.h"

namespace {

// Shared by cb_a and cb_b, so a test that compares it has to clear it before each dispatch.
std::string trace;

void cb_a(uint16_t, uint8_t, const uint8_t *, void *ctx) {
  trace += "a";
  trace += static_cast<const char *>(ctx);
}
void cb_b(uint16_t, uint8_t, const uint8_t *, void *ctx) {
  trace += "b";
  trace += static_cast<const char *>(ctx);
}

char ctx1[] = "1";
char ctx2[] = "2";

struct Reg {
  uint16_t type;
  jtx_callback_fn cb;
  void *ctx;
  int node;  // index into the node pool
  // Expected result: 0 when registered, -1 for a duplicate, -4 for a null callback or node.
  int want;
};

TEST(Callbacks, RegistrationCases) {
  struct Case {
    const char *name;
    std::vector<Reg> regs;
  };
  const Case cases[] = {
      {"same node twice", {{1, cb_a, ctx1, 0, 0}, {2, cb_b, ctx2, 0, -1}}},
      {"same type, callback and context", {{1, cb_a, ctx1, 0, 0}, {1, cb_a, ctx1, 1, -1}}},
      {"other context", {{1, cb_a, ctx1, 0, 0}, {1, cb_a, ctx2, 1, 0}}},
      {"other type", {{1, cb_a, ctx1, 0, 0}, {2, cb_a, ctx1, 1, 0}}},
      {"other callback", {{1, cb_a, ctx1, 0, 0}, {1, cb_b, ctx1, 1, 0}}},
      {"null callback", {{1, nullptr, ctx1, 0, -4}}},
      {"null node", {{1, cb_a, ctx1, -1, -4}}},
  };
  for (const auto &c : cases) {
    jtx_state st;
    jtx_state_init(&st);
    jtx_callback_node pool[4] = {};
    for (const auto &r : c.regs) {
      jtx_callback_node *node = r.node < 0 ? nullptr : &pool[r.node];
      jtx_callback_node before = r.node < 0 ? jtx_callback_node{} : *node;
      EXPECT_EQ(jtx_register_callback(&st, r.type, r.cb, r.ctx, node), r.want) << c.name;
      // The case refusing node 1 is the one that gets here. The pool starts zeroed, so that node's
      // callback must still be null.
      if (r.want != 0 && node != nullptr && r.node != 0) {
        // A refused node is not written.
        EXPECT_EQ(node->callback, before.callback) << c.name;
      }
    }
  }
}

// The type 8 node sits between the two type 7 nodes and must be stepped over, which gives "b1a2".
// The result is 1 when at least one callback ran and 2 when none matched.
TEST(Callbacks, DispatchInRegistrationOrder) {
  jtx_state st;
  jtx_state_init(&st);
  jtx_callback_node n[3];
  ASSERT_EQ(jtx_register_callback(&st, 7, cb_b, ctx1, &n[0]), 0);
  ASSERT_EQ(jtx_register_callback(&st, 8, cb_a, ctx1, &n[1]), 0);
  ASSERT_EQ(jtx_register_callback(&st, 7, cb_a, ctx2, &n[2]), 0);
  trace.clear();
  EXPECT_EQ(jtx_process_payload(&st, 0, 7, 0, nullptr), 1);
  EXPECT_EQ(trace, "b1a2");
  trace.clear();
  EXPECT_EQ(jtx_process_payload(&st, 0, 9, 0, nullptr), 2);
  EXPECT_EQ(trace, "");
}

TEST(Callbacks, RemovalCases) {
  jtx_state st;
  jtx_state_init(&st);
  jtx_callback_node n[3], stranger{};
  EXPECT_EQ(jtx_remove_callback(&st, &n[0]), -1) << "empty list";
  for (int i = 0; i < 3; i++) {
    // The third round repeats the type, callback and context of n[1], so it is refused with -1
    // although its node is new. n[2] stays unlinked and can be registered under type 6 next.
    ASSERT_EQ(jtx_register_callback(&st, 5, cb_a, i == 0 ? ctx1 : ctx2, &n[i]), i == 2 ? -1 : 0);
  }
  ASSERT_EQ(jtx_register_callback(&st, 6, cb_a, ctx2, &n[2]), 0);
  EXPECT_EQ(jtx_remove_callback(&st, &stranger), -1);
  EXPECT_EQ(jtx_remove_callback(&st, nullptr), -1) << "null node, list not empty";
  EXPECT_EQ(jtx_remove_callback(&st, &n[1]), 0) << "middle";
  EXPECT_EQ(n[1].next, &n[2]) << "removed node keeps its fields";
  EXPECT_EQ(jtx_remove_callback(&st, &n[1]), -1) << "already removed";
  EXPECT_EQ(jtx_remove_callback(&st, &n[0]), 0) << "first";
  EXPECT_EQ(st.callbacks, &n[2]);
  EXPECT_EQ(jtx_remove_callback(&st, &n[2]), 0) << "last";
  EXPECT_EQ(st.callbacks, nullptr);
  // A removed node can be registered again.
  EXPECT_EQ(jtx_register_callback(&st, 5, cb_a, ctx1, &n[0]), 0);
}

struct WalkCtx {
  jtx_state *st;
  jtx_callback_node *self;
  jtx_callback_node *extra;
  std::string *log;
  const char *name;
};

void remove_self(uint16_t, uint8_t, const uint8_t *, void *c) {
  auto *w = static_cast<WalkCtx *>(c);
  *w->log += w->name;
  jtx_remove_callback(w->st, w->self);
}
void append_other(uint16_t, uint8_t, const uint8_t *, void *c) {
  auto *w = static_cast<WalkCtx *>(c);
  *w->log += w->name;
  if (w->extra != nullptr) {
    // The context is read from the node itself before registration writes the node, so the test
    // must have filled it in.
    jtx_register_callback(w->st, 3, remove_self, w->extra->context, w->extra);
  }
}
void log_only(uint16_t, uint8_t, const uint8_t *, void *c) {
  auto *w = static_cast<WalkCtx *>(c);
  *w->log += w->name;
}

// B unlinks its own node while the dispatch stands on it. The node keeps its next pointer, so C is
// still reached and the first log is "ABC"; the second dispatch gives "AC".
TEST(Callbacks, CallbackRemovingItselfDoesNotBreakTheWalk) {
  jtx_state st;
  jtx_state_init(&st);
  std::string log;
  jtx_callback_node n[3];
  WalkCtx w[3] = {{&st, &n[0], nullptr, &log, "A"},
                  {&st, &n[1], nullptr, &log, "B"},
                  {&st, &n[2], nullptr, &log, "C"}};
  jtx_register_callback(&st, 3, log_only, &w[0], &n[0]);
  jtx_register_callback(&st, 3, remove_self, &w[1], &n[1]);
  jtx_register_callback(&st, 3, log_only, &w[2], &n[2]);
  EXPECT_EQ(jtx_process_payload(&st, 0, 3, 0, nullptr), 1);
  EXPECT_EQ(log, "ABC");
  log.clear();
  jtx_process_payload(&st, 0, 3, 0, nullptr);
  EXPECT_EQ(log, "AC");
}

// The dispatch reads next after the callback returns, so a node appended by the last callback is
// called in the same pass.
TEST(Callbacks, NodeAppendedDuringWalkIsReached) {
  jtx_state st;
  jtx_state_init(&st);
  std::string log;
  jtx_callback_node n[2];
  WalkCtx late = {&st, &n[1], nullptr, &log, "L"};
  n[1].context = &late;
  WalkCtx first = {&st, &n[0], &n[1], &log, "F"};
  jtx_register_callback(&st, 3, append_other, &first, &n[0]);
  EXPECT_EQ(jtx_process_payload(&st, 0, 3, 0, nullptr), 1);
  EXPECT_EQ(log, "FL");
}

TEST(Callbacks, ClearAndInitEmptyTheList) {
  jtx_state st;
  jtx_state_init(&st);
  jtx_callback_node n;
  jtx_register_callback(&st, 1, cb_a, ctx1, &n);
  jtx_clear_callbacks(&st);
  EXPECT_EQ(jtx_process_payload(&st, 0, 1, 0, nullptr), 2);
  // The same node is accepted again without a removal, because duplicates are looked for by
  // walking the list, which is now empty.
  jtx_register_callback(&st, 1, cb_a, ctx1, &n);
  jtx_state_init(&st);
  EXPECT_EQ(st.callbacks, nullptr);
  EXPECT_EQ(st.io_context, nullptr);
}

}  // namespace

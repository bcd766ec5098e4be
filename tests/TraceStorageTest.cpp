// The trace keeps its event storage from boot to boot: an event written where the last boot
// left another reads exactly as one written into fresh storage, and the limit holds.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/Trace.h"

namespace {

// Every field of the two events alike (an Event has no operator==).
void ExpectSameEvent(const sim::Event& a, const sim::Event& b) {
  EXPECT_EQ(a.op, b.op);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.via, b.via);
  EXPECT_EQ(a.call, b.call);
  EXPECT_EQ(a.hasStatus, b.hasStatus);
  EXPECT_EQ(a.unclaimed, b.unclaimed);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.address, b.address);
  EXPECT_EQ(a.value, b.value);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.args[i], b.args[i]) << "args[" << i << "]";
  EXPECT_EQ(std::memcmp(&a.guid, &b.guid, sizeof(a.guid)), 0);
  EXPECT_EQ(a.pointer, b.pointer);
  EXPECT_EQ(a.guidFirst, b.guidFirst);
  EXPECT_EQ(a.guidCount, b.guidCount);
  EXPECT_EQ(a.textFirst, b.textFirst);
  EXPECT_EQ(a.textLength, b.textLength);
}

// A boot's worth of events in every slot that the next boot overwrites: a call with every
// field set, then an access nobody answered.
void FillWithLastBoot(sim::Trace& trace) {
  sim::Event call;
  call.op = sim::Op::Call;
  call.call = sim::CallName::SetCache;
  call.hasStatus = true;
  call.status = 0x8000'0007;
  call.args[0] = 0xFED0'0000;
  call.args[1] = 0x10'0000;
  call.args[2] = 5;
  call.guid = {
      0x1234'5678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}
  };
  call.pointer = &trace;
  call.guidFirst = 3;
  call.guidCount = 2;
  call.textFirst = 7;
  call.textLength = 9;
  trace.Add(call);
  trace.AddAccess(sim::Op::IoRead, 2, 0x404, 0xFFFF, sim::Via::CpuIo, false);
  trace.Clear();
}

TEST(TraceStorage, AnAccessOverTheLastBootsEventsReadsAsOnFreshStorage) {
  sim::Trace fresh;
  sim::Trace reused;
  FillWithLastBoot(reused);
  for (sim::Trace* trace : {&fresh, &reused}) {
    trace->AddAccess(sim::Op::MmioWrite, 4, 0xFED1'F410, 0x4, sim::Via::None,
                     true);                                                  // over the call
    trace->AddAccess(sim::Op::IoWrite, 1, 0x2E, 0x87, sim::Via::Cpu, true);  // over the access
  }
  ASSERT_EQ(reused.Events().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ExpectSameEvent(reused.Events()[i], fresh.Events()[i]);
  }
}

TEST(TraceStorage, TheLimitHoldsOnReusedStorage) {
  sim::Trace trace(2);
  for (int boot = 0; boot < 2; ++boot) {
    SCOPED_TRACE(boot);
    const sim::Event& first = trace.AddAccess(sim::Op::IoRead, 1, 0x80, 0, sim::Via::Cpu, true);
    EXPECT_EQ(&first, &trace.Events()[0]);
    EXPECT_EQ(trace.Add(sim::Event{}), 1);
    // Past the limit: the event goes nowhere, whatever is written into it.
    sim::Event& dropped = trace.AddAccess(sim::Op::IoRead, 1, 0x80, 0, sim::Via::Cpu, true);
    dropped.value = 7;
    dropped.unclaimed = true;
    EXPECT_EQ(trace.Events().size(), 2u);
    EXPECT_EQ(trace.Made(), 3u);
    EXPECT_EQ(trace.Events()[0].value, 0u);
    EXPECT_FALSE(trace.Events()[0].unclaimed);
    EXPECT_TRUE(trace.Truncated());
    trace.Clear();
    EXPECT_FALSE(trace.Truncated());
    EXPECT_TRUE(trace.Events().empty());
  }
}

}  // namespace

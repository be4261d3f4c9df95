// The service object on its own, attached to no debugger: its memory waits
// and where its messages go.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/service/vantrel_stp.h"
#include "services/servicerouter_proxy.h"
#include "support/child.h"
#include "support/watchdog.h"
#include "util/loop/ut_idle.h"

namespace {

// Runs an action from inside the event loop after a while.
class Later : public AlarmHandler {
 public:
  Later(int32_t ms, std::function<void()> action) : AlarmHandler(ms), action_(std::move(action)) {}
  void alarm() override { action_(); }

 private:
  std::function<void()> action_;
};

class VantrelServiceObject : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vantrel_current_io;
    // A proxy that has not connected yet counts as alive.
    ServiceRouter_Proxy::global();
    service_ = new VantrelSTP(nullptr, 1, 2);
  }
  void TearDown() override {
    service_->release();
    vantrel_current_io = saved_;
    servicerouter_proxy_reset_for_test();
  }

  testsupport::Watchdog watchdog_{"service object test", 30000};
  VantrelIO* saved_ = nullptr;
  VantrelSTP* service_ = nullptr;
};

TEST_F(VantrelServiceObject, APauseHoldsAWaitEvenAfterItsReplyHasCome) {
  VantrelMemRequest request{1, false, 4, nullptr, nullptr};
  std::string order;
  service_->DemuxSetPaused(true);
  new Later(30, [&] {
    request.filled = true;
    order += "reply ";
  });
  new Later(150, [&] {
    service_->DemuxSetPaused(false);
    order += "resume ";
  });
  service_->waitForMemory(&request);
  order += "returned";
  EXPECT_EQ(order, "reply resume returned");
}

TEST_F(VantrelServiceObject, NoWaitOutlastsTheDebuggerConnection) {
  // Neither an unanswered request nor a pause holds once it is down.
  for (bool filled : {false, true}) {
    SCOPED_TRACE(filled);
    auto* service = new VantrelSTP(nullptr, 1, 2);
    VantrelMemRequest request{1, filled, 4, nullptr, nullptr};
    service->DemuxSetPaused(true);
    bool dropped = false;
    new Later(30, [&] {
      service->markDown();
      dropped = true;
    });
    service->waitForMemory(&request);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(request.filled, filled);
    service->release();
  }
}

TEST_F(VantrelServiceObject, AReadBeforeAnyFeederFailsAtOnce) {
  bool ok = true;
  EXPECT_EQ(service_->readTargetValue(1, 0, 0x1000, 4, &ok), ~uint64_t{0});
  EXPECT_FALSE(ok);
  EXPECT_FALSE(service_->hasPendingReply());
}

TEST_F(VantrelServiceObject, OnceDisconnectedMessagesGoToStandardOutput) {
  service_->markDown();
  EXPECT_TRUE(service_->isDisconnected());
  testsupport::CaptureFd out(1);
  service_->printMessage(true, "vantrel: fatal: words for nobody");
  EXPECT_EQ(out.take(), "vantrel: fatal: words for nobody\n");
}

// A set-up that outlives the next Init (a holder lets go late) closes only
// the kernel-record log and the transcript its own Init opened, not those
// the next Init opened in their place.
TEST_F(VantrelServiceObject, ASetUpClosesOnlyTheLogAndTranscriptItsOwnInitOpened) {
  testsupport::TempDir dir;
  DemuxTargetState state;
  auto openBoth = [&](const std::string& name) {
    const std::string sub = dir.file(name);
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    kernelRecordLogStart((sub + "/vantrel_kernel_records.log").c_str());
    recordTranscriptInputs(sub.c_str(), nullptr, &state, 0, nullptr, nullptr);
  };
  openBoth("first");
  auto first = std::make_shared<DemuxSetUp>(service_, true, true, true, true);
  // The next Init opens its own in their place.
  openBoth("second");
  auto second = std::make_shared<DemuxSetUp>(service_, true, true, true, true);
  first.reset();
  EXPECT_TRUE(kernelRecordLogIsOpen());
  EXPECT_TRUE(transcriptRecording());
  second.reset();
  EXPECT_FALSE(kernelRecordLogIsOpen());
  EXPECT_FALSE(transcriptRecording());
}

}  // namespace

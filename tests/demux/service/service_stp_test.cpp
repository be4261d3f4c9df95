// The service object on its own, attached to no debugger: its memory waits
// and where its messages go.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/program/vantrel.h"
#include "demux/service/vantrel_listeners.h"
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

// Checkers that connected to the port its Init reply named just before
// the debugger left, the program's loop not having turned in between (no
// connection accepted yet): they stay connected, as accepted ones do, and
// are served once the loop turns.
TEST_F(VantrelServiceObject, CheckersThatConnectedJustBeforeTheirDebuggerLeftStayConnected) {
  auto* service = new VantrelSTP(nullptr, 1, 2);
  // An Init while a run holds the set-up is refused without touching the
  // feeder, but its reply still names a checker port.
  DemuxTargetState state;
  Vantrel_demuxer_Impl::StringArray noArgs{0, nullptr};
  bool support = false, failed = false;
  char* text = nullptr;
  char* version = nullptr;
  uint64_t used = 0, buffer = 0;
  int32_t port = 0;
  {
    Vantrel::RunHold run;
    service->Init(1, state, "", "", noArgs, "", 0, false, false, false, "", "", &support, &failed,
                  &text, &used, &buffer, &version, &port);
  }
  gen_free_hook(text);
  gen_free_hook(version);
  ASSERT_TRUE(failed);
  ASSERT_GT(port, 0);

  // The listening socket's backlog holds two completed connections.
  std::vector<int> checkers;
  for (int i = 0; i < 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    checkers.push_back(fd);
  }
  EXPECT_EQ(demux_checker_listener, nullptr);
  // The debugger leaves: the router marks its connection down and lets go.
  service->markDown();
  service->release();
  EXPECT_NE(demux_checker_listener, nullptr);
  for (int i = 0; i < 5; ++i) getIdleNotifier()->notifySocketActivity(20, true, false);
  for (int fd : checkers) {
    char c;
    errno = 0;
    EXPECT_EQ(::recv(fd, &c, 1, MSG_DONTWAIT), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    ::close(fd);
  }
  // The closes reach the program: nothing is left of the connections.
  for (int i = 0; i < 100 && demux_checker_listener != nullptr; ++i)
    getIdleNotifier()->notifySocketActivity(20, true, false);
  EXPECT_EQ(demux_checker_listener, nullptr);
}

}  // namespace

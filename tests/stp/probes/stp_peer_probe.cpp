// A peer of the STP transport tests in its own process (STP state is
// process-wide). Modes:
//   replier PORT  connects to 127.0.0.1:PORT and serves kind-15 requests
//                 from routing number 1 to 2: id 1 echoes the body, id 2
//                 disconnects, id 3 asks the test a nested request (id 10)
//                 and replies with its answer, id 4 never replies.
//   depth         lowers the message depth below 0.
#include <cstdlib>
#include <cstring>

#include "stp/stp_transport.h"

namespace {

constexpr int32_t kTestRN = 1;
constexpr int32_t kProbeRN = 2;

STPMessage* replyWithBody(STPTransport* t, const STPInMessage* request, const STPInMessage* from) {
  STPMessage* reply = t->newReply(kProbeRN, kTestRN, request->sequence, 0);
  // The body up to its closing zero word.
  int32_t n = from->bodyLength >= 4 ? from->bodyLength - 4 : 0;
  reply->putArray(from->start + from->headerLength, n, 1);
  return reply;
}

class Replier : public ResponseListener {
 public:
  explicit Replier(STPTransport* t) : t_(t) {}
  bool handleMessage(STPInMessage* m, bool) override {
    // As a virtual connection does: the request's context while it runs.
    STPTransport::incMessageDepth();
    STPTransport::pushTransaction(m->transactionId, m->depth, m->flags);
    STPMessage* reply = nullptr;
    switch (m->messageId) {
      case 1:
        reply = replyWithBody(t_, m, m);
        break;
      case 2:
        t_->disconnect();
        break;
      case 3: {
        STPMessage* q =
            t_->newRequest(kProbeRN, kTestRN, STPKind::Binary, 10, STPFlag::ReplyWanted);
        q->putUInt32(0xC0FFEE);
        uint32_t seq = t_->sendMessage(q, nullptr);
        delete q;
        STPInMessage* answer = seq != 0 ? t_->awaitResponse(seq, nullptr, nullptr) : nullptr;
        if (answer != nullptr) reply = replyWithBody(t_, m, answer);
        delete answer;
        break;
      }
      default:
        break;
    }
    if (reply != nullptr) {
      t_->sendAndFlush(reply, 2);
      delete reply;
    }
    STPTransport::popTransaction();
    STPTransport::decMessageDepth();
    return true;
  }
  const char* getName() override { return "replier"; }
  const char* getMessageName(STPInMessage*) override { return nullptr; }

 private:
  STPTransport* t_;
};

int serve(int32_t port) {
  auto* t = new STPTransport(STPTransport::kBaseSize);
  if (!t->connect("127.0.0.1", port)) return 2;
  Replier replier(t);
  t->addListener(kTestRN, kProbeRN, &replier, STPKind::Binary);
  while (t->isConnected()) t->serviceOnce(1000);
  t->removeListener(&replier);
  t->release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "replier") == 0) return serve(std::atoi(argv[2]));
  if (argc >= 2 && std::strcmp(argv[1], "depth") == 0) {
    STPTransport::decMessageDepth();
    return 0;
  }
  return 2;
}

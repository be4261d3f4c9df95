// The far end of a virtual connection in its own process (STP state is
// process-wide). Mode:
//   negotiator PORT  connects to 127.0.0.1:PORT, sends the name-addressed
//                    ASCII message "Ping" to routing number 1, then
//                    negotiates its test interface on (2, 1). Exits 0 when
//                    the negotiation succeeded with a peer named "tester",
//                    3 when not, 2 when it could not connect.
#include <cstdlib>
#include <cstring>

#include "../vconn_support.h"

namespace {

int negotiator(int32_t port) {
  auto* t = new STPTransport(STPTransport::kBaseSize);
  if (!t->connect("127.0.0.1", port)) return 2;
  auto* spec = new vconntest::TestInterface();
  spec->setTransport(t, 2, 1, 0);
  STPMessage* ping = t->newRequest(2, 1, STPKind::Ascii, -1, STPFlag::OneWay);
  ping->asciiPutWord("Ping");
  t->sendAndFlush(ping, 1);
  delete ping;
  TimeoutSTPRetryHandler handler(t, 10000);
  STPStatus status;
  spec->negotiate(&handler, &status);
  bool ok = status.code == STP_STATUS_OK && std::strcmp(spec->getPeerName(), "tester") == 0;
  // Stay until the test hangs up, so our packets are read before we go.
  while (t->isConnected()) t->serviceOnce(1000);
  spec->release();
  t->release();
  return ok ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "negotiator") == 0) return negotiator(std::atoi(argv[2]));
  return 2;
}

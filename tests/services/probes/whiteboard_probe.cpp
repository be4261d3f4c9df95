// A plugin using the state-manager client, for the tests that put the STP
// test peer in the roles of router and state manager. After the proxy has
// started it runs its commands in order, printing what each gave, then
// turns the router link until the router goes away.
//
//   whiteboard_probe [commands] [proxy options]
//
// Commands:
//   --connect                 WhiteBoard::connect (10 s retry handler)
//   --switch-hooks            installs the switch store's hooks and joins "XSwitch"
//   --show-switch NAME        prints the switch's value
//   --set-switch NAME VALUE   sets a switch of the store
//   --watch GROUP             prints every bool change of the group
//   --register GROUP          registers the group without asking for values
//   --change GROUP NAME 0|1   WhiteBoard::changeBoolValue with publish
//   --always GROUP            publishes the group's unchanged values too
//   --delete GROUP NAME KIND  WhiteBoard::deleteName with publish
//   --request GROUP MS        asks for the group's values, waiting at most MS
//   --mark TEXT               sends SaveGroupChangesToFile("mark", TEXT)
//   --path GROUP              prints the group's file path
//   --disconnect              WhiteBoard::disconnect
//   --quit                    ends at once after the commands before it
// Exit status: 0 once the router is gone (at once without a proxy), 1
// when the proxy did not start.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "services/servicerouter_proxy.h"
#include "services/whiteboard.h"
#include "stp/stp_retryhandler.h"
#include "stp/stp_transport.h"
#include "switches/xswitch.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void printChange(const char* group, const char* name, bool value) {
  say(std::string("change ") + group + "/" + name + "=" + (value ? "1" : "0"));
}

struct Command {
  std::string word;
  std::vector<std::string> args;
};

int32_t arity(const std::string& word) {
  if (word == "--connect" || word == "--switch-hooks" || word == "--disconnect" || word == "--quit")
    return 0;
  if (word == "--show-switch" || word == "--watch" || word == "--register" || word == "--always" ||
      word == "--mark" || word == "--path")
    return 1;
  if (word == "--set-switch" || word == "--request") return 2;
  if (word == "--change" || word == "--delete") return 3;
  return -1;
}

void run(const Command& c) {
  const std::vector<std::string>& a = c.args;
  if (c.word == "--connect") {
    WhiteBoard* before = WhiteBoard::instanceIfAny();
    ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
    TimeoutSTPRetryHandler wait(proxy != nullptr ? proxy->getTransport() : nullptr, 10000);
    WhiteBoard* client = WhiteBoard::connect(&wait);
    say(std::string("connect: ") + (client == nullptr  ? "none"
                                    : client == before ? "same"
                                                       : "connected"));
    say(std::string("instance: ") + (WhiteBoard::instanceIfAny() == nullptr ? "none" : "kept"));
  } else if (c.word == "--switch-hooks") {
    installSwitchStoreClientHooks();
    say(std::string("xswitch: ") + (XSwitch_ConnectWhiteBoard(nullptr, true, false) ? "1" : "0"));
  } else if (c.word == "--show-switch") {
    int32_t number = XSwitch_IndexFromSpec(a[0].c_str());
    say("switch " + a[0] + "=" + std::to_string(number < 0 ? -1 : xswitch_values[number]));
  } else if (c.word == "--set-switch") {
    XSwitch_SetByName(a[0].c_str(), std::atoi(a[1].c_str()));
  } else if (c.word == "--watch") {
    WhiteBoard::instance()->addBoolChangeCallback(a[0].c_str(), printChange);
  } else if (c.word == "--register") {
    bool ok =
        WhiteBoard::instance()->registerGroup(a[0].c_str(), true, false, nullptr, false, false);
    say(std::string("register: ") + (ok ? "1" : "0"));
  } else if (c.word == "--change") {
    bool ok =
        WhiteBoard::instance()->changeBoolValue(a[0].c_str(), a[1].c_str(), a[2] == "1", true);
    say(std::string("change: ") + (ok ? "1" : "0"));
  } else if (c.word == "--always") {
    WhiteBoard::instance()->setAlwaysPublish(a[0].c_str(), true);
  } else if (c.word == "--delete") {
    bool ok = WhiteBoard::instance()->deleteName(a[0].c_str(), a[1].c_str(),
                                                 std::atoi(a[2].c_str()), true);
    say(std::string("delete: ") + (ok ? "1" : "0"));
  } else if (c.word == "--request") {
    WhiteBoard* client = WhiteBoard::instance();
    TimeoutSTPRetryHandler wait(client->getTransport(), std::atoi(a[1].c_str()));
    bool ok = client->requestChangesInGroup(a[0].c_str(), &wait, false);
    say(std::string("request: ") + (ok ? "1" : "0"));
  } else if (c.word == "--mark") {
    WhiteBoard::instance()->sendSaveGroupChangesToFile("mark", a[0].c_str(), false, nullptr,
                                                       nullptr);
  } else if (c.word == "--path") {
    char* path = getGroupFilePath(a[0].c_str());
    say(std::string("path: ") + path);
    gen_free_hook(path);
  } else if (c.word == "--disconnect") {
    WhiteBoard::disconnect();
    say(std::string("disconnect: ") +
        (WhiteBoard::instanceIfAny() == nullptr ? "gone" : "still there"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  gen_init(argv[0], 0, 0);
  XSwitch_InitDefaults();
  std::vector<Command> commands;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    int32_t n = arity(argv[i]);
    if (n < 0 || i + n >= argc) {
      argv[kept++] = argv[i];
      continue;
    }
    Command c{argv[i], {}};
    for (int32_t k = 0; k < n; ++k) c.args.emplace_back(argv[++i]);
    commands.push_back(c);
  }
  argc = kept;
  argv[argc] = nullptr;
  if (hasServiceRouterConnectOption(argc, argv) &&
      !initServiceRouterProxy(false, &argc, argv, nullptr, false, nullptr, false, true))
    return 1;
  for (const Command& c : commands) {
    if (c.word == "--quit") return 0;
    run(c);
  }
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
  while (proxy != nullptr && proxy->isAlive()) proxy->getTransport()->serviceOnce(100);
  WhiteBoard::disconnect();
  return 0;
}

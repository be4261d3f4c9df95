// stp_peer: the other end of the program's three STP interfaces, for tests.
// It plays the service router, the debugger and the state manager in one
// process, as virtual connections on the one socket it accepts, and follows
// a scenario file:
//
//   stp_peer [--plain] [-Dname=value ...] scenario.json
//
// The scenario is a JSON array of steps, each an object with "do":
//   {"do":"listen"}                          listen on 127.0.0.1, print "port N"
//   {"do":"start","argv":["prog","{port}"]}  start the program under test
//   {"do":"accept","timeout_ms":5000}        accept its connection
//   {"do":"negotiate","iface":"Vantrel","local":11,"remote":10}
//   {"do":"send","iface":"Vantrel","message":"Init","fields":{...},
//    "timeout_ms":10000}                    how long a send may wait
//    ("await":0: while the answer is awaited the scenario goes on, up to
//    its next "expect" on that iface, so that further requests go out
//    before it comes)
//   {"do":"answer","iface":"Vantrel","message":"GetLogRanges","fields":{...}}
//   {"do":"expect","iface":"Vantrel","message":"DemuxDone","contains":["..."],
//    "timeout_ms":5000}
//   {"do":"drop","iface":"Vantrel"}           ("socket" closes the connection)
//   {"do":"exit","status":0,"timeout_ms":5000}
// For the checker link and the program's use of the machine:
//   {"do":"checkers","iface":"Vantrel","count":40,"bytes":1200000,
//    "until":"text","timeout_ms":5000}
//     opens up to count connections to the checker port the iface's latest
//     Init reply named, one at a time; with "until", stops after the one
//     that a received line of the iface containing the text followed. Then
//     sends bytes on each (a connection the program closes stops taking
//     them). Prints "checkers opened N".
//   {"do":"close_checkers","count":2}       closes the newest ones
//   {"do":"wait","ms":2000}                  serves the connection meanwhile
//   {"do":"rename","from":"a","to":"b"}      moves a file into place, as a
//                                            build replaces its output
//   {"do":"usage","label":"x"}               prints "usage x rss_kb=N cpu_ms=M
//                                            fds=K" of the program (K: its
//                                            open descriptors)
//   {"do":"await_file","path":"p","timeout_ms":5000}
//                                            serves the connection until the
//                                            file exists (another peer's sign)
//   {"do":"signal","signal":"STOP"}          stops ("STOP") or resumes
//                                            ("CONT") the program, so that
//                                            what reaches it meanwhile is
//                                            seen in one turn of its loop
//                                            (returns once it has stopped)
// "iface" is "ServiceRouter", "Vantrel" or "WhiteBoard"; "Vantrel" followed
// by more characters ("Vantrel2") is a further debugger. "{port}" and every
// "{name}" given with -D are replaced in argv. Every received message is
// printed as its log line; a missed expectation ends the peer with status 1
// and a line naming the step. The peer's tables are shifted (one extra field
// name and one extra message per interface) unless --plain is given.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/files/gentextfile.h"
#include "base/format/mt_vsprintf.h"
#include "stp/stp_retryhandler.h"
#include "stppeer/stp_peer_interfaces.h"
#include "util/json/json.h"
#include "util/containers/ut_strbuf.h"
#include "util/containers/ut_string.h"
#include "util/process/ut_system.h"

namespace {

// Prints every line and keeps the received ones for the expectations.
class PeerLog : public STPLog {
 public:
  std::vector<std::string> lines;
  bool keep = false;

 protected:
  void writeLine(const char* line) override {
    std::fputs(line, stdout);
    std::fflush(stdout);
    if (keep) lines.emplace_back(line);
  }
};

struct Failure {
  std::string what;
};

[[noreturn]] void fail(int32_t step, const std::string& what) {
  throw Failure{"step " + std::to_string(step) + ": " + what};
}

std::string textOf(const JsonValue* v, const char* name) {
  const char* s = nullptr;
  if (!json_object_get_string(v, name, &s) || s == nullptr) return "";
  return s;
}

int64_t intOf(const JsonValue* v, const char* name, int64_t fallback) {
  int64_t n = 0;
  return json_object_get_int64(v, name, &n) ? n : fallback;
}

const JsonValue* memberOf(const JsonValue* v, const char* name) {
  JsonValue* m = nullptr;
  return json_object_get(v, name, &m) ? m : nullptr;
}

// A copy of a JSON value (through its text).
JsonValue* copyOf(const JsonValue* v) {
  if (v == nullptr) return json_new_object();
  UTStringBuffer text;
  json_write(&text, v);
  return json_parse_text(text.text(), nullptr);
}

template <class Router, class Debugger, class Manager>
class Peer {
 public:
  explicit Peer(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  ~Peer() {
    for (auto& [name, c] : conns_) {
      c.spec->setTransport(nullptr, 0, 0, 0);
      c.spec->release();
      json_free(c.answers);
    }
    if (transport_ != nullptr) transport_->release();
    if (listen_ >= 0) STPTransport::closeSocket(listen_, false);
    for (int fd : checkers_) ::close(fd);
    delete child_;
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void run(const JsonValue* steps) {
    if (steps == nullptr || steps->kind != JSON_ARRAY)
      fail(0, "the scenario is not an array of steps");
    steps_ = steps;
    while (next_ < steps->count) {
      const uint32_t i = next_++;
      step(static_cast<int32_t>(i + 1), steps->payload.items[i]);
    }
  }

 private:
  // The wait of a send that does not await its answer: each wait step
  // first runs the scenario's next step, up to the next "expect" on the
  // send's interface (the answer this send waits for is logged once the
  // send returns, so no such expectation can be met inside it).
  class ScriptWait : public TimeoutSTPRetryHandler {
   public:
    ScriptWait(STPTransport* transport, int32_t ms, Peer* peer, std::string iface)
        : TimeoutSTPRetryHandler(transport, ms), peer_(peer), iface_(std::move(iface)) {}
    void waitForProgress() override {
      if (!peer_->runNextBefore(iface_)) TimeoutSTPRetryHandler::waitForProgress();
    }

   private:
    Peer* peer_;
    std::string iface_;
  };

  bool runNextBefore(const std::string& iface) {
    if (steps_ == nullptr || next_ >= steps_->count) return false;
    const JsonValue* s = steps_->payload.items[next_];
    const std::string what = textOf(s, "do");
    if ((what == "expect" && textOf(s, "iface") == iface) || what == "exit") return false;
    const uint32_t i = next_++;
    step(static_cast<int32_t>(i + 1), s);
    return true;
  }

  struct Conn {
    STPSpecClass* spec = nullptr;
    PeerLog sendLog;
    PeerLog recvLog;
    size_t cursor = 0;  // received lines already matched
    JsonValue* answers = nullptr;
    std::function<bool(const char*, const JsonValue*, RetryHandler*, STPStatus*)> send;
  };

  void step(int32_t n, const JsonValue* s) {
    std::string what = textOf(s, "do");
    int32_t timeout = static_cast<int32_t>(intOf(s, "timeout_ms", 5000));
    if (what == "listen") {
      STPStatus status;
      listen_ = STPTransport::getListenSocketAnyPort(&port_, &status, true);
      if (listen_ < 0) fail(n, std::string("listen: ") + status.message);
      char line[64];
      gen_snprintf(line, sizeof line, "port %d\n", port_);
      std::fputs(line, stdout);
      std::fflush(stdout);
    } else if (what == "start") {
      start(n, memberOf(s, "argv"));
    } else if (what == "accept") {
      if (listen_ < 0) fail(n, "accept before listen");
      transport_ = new STPTransport(STPTransport::kBaseSize);
      TimeoutSTPRetryHandler wait(transport_, timeout);
      STPStatus status;
      // The transport owns the listening socket from here on, accepted or
      // not: it closes it, so the peer must not.
      const int32_t listening = listen_;
      listen_ = -1;
      if (!transport_->listenOnFD(listening, true, &wait, &status))
        fail(n, std::string("accept: ") + status.message);
    } else if (what == "negotiate") {
      Conn& c = connection(n, textOf(s, "iface"));
      if (transport_ == nullptr) fail(n, "negotiate before accept");
      c.spec->setTransport(transport_, static_cast<int32_t>(intOf(s, "local", 0)),
                           static_cast<int32_t>(intOf(s, "remote", 0)), 0);
      TimeoutSTPRetryHandler wait(transport_, timeout);
      STPStatus status;
      c.spec->negotiate(&wait, &status);
      if (status.code != STP_STATUS_OK) fail(n, std::string("negotiate: ") + status.message);
    } else if (what == "send") {
      Conn& c = attached(n, textOf(s, "iface"));
      std::string message = textOf(s, "message");
      STPStatus status;
      const int32_t send_timeout = static_cast<int32_t>(intOf(s, "timeout_ms", 10000));
      // Not awaited: the scenario goes on while the answer is awaited.
      TimeoutSTPRetryHandler plain(transport_, send_timeout);
      ScriptWait goOn(transport_, send_timeout, this, textOf(s, "iface"));
      RetryHandler* wait = intOf(s, "await", 1) != 0 ? static_cast<RetryHandler*>(&plain) : &goOn;
      if (!c.send(message.c_str(), memberOf(s, "fields"), wait, &status))
        fail(n, "no message " + message);
      // Not awaited, the answer is for a later "expect" to find (or miss).
      if (status.code != STP_STATUS_OK && wait == &plain)
        fail(n, "send " + message + ": " + status.message);
    } else if (what == "answer") {
      Conn& c = connection(n, textOf(s, "iface"));
      json_object_set(c.answers, textOf(s, "message").c_str(), copyOf(memberOf(s, "fields")));
    } else if (what == "expect") {
      expect(n, s, timeout);
    } else if (what == "drop") {
      std::string iface = textOf(s, "iface");
      if (iface == "socket") {
        if (transport_ != nullptr) transport_->disconnect();
      } else {
        Conn& c = attached(n, iface);
        c.spec->markDown();
        c.spec->setTransport(nullptr, 0, 0, 0);
      }
    } else if (what == "checkers") {
      openCheckers(n, s, timeout);
    } else if (what == "close_checkers") {
      for (int64_t k = intOf(s, "count", 1); k > 0 && !checkers_.empty(); --k) {
        ::close(checkers_.back());
        checkers_.pop_back();
      }
    } else if (what == "rename") {
      if (std::rename(textOf(s, "from").c_str(), textOf(s, "to").c_str()) != 0)
        fail(n, std::string("rename: ") + std::strerror(errno));
    } else if (what == "wait") {
      serve(static_cast<int32_t>(intOf(s, "ms", 0)));
    } else if (what == "usage") {
      usage(n, textOf(s, "label"));
    } else if (what == "await_file") {
      const std::string path = textOf(s, "path");
      int32_t waited = 0;
      for (; ::access(path.c_str(), F_OK) != 0 && waited < timeout; waited += 10) serve(10);
      if (::access(path.c_str(), F_OK) != 0)
        fail(n, "no file " + path + " within " + std::to_string(timeout) + " ms");
    } else if (what == "signal") {
      if (child_ == nullptr) fail(n, "signal without a started program");
      const std::string name = textOf(s, "signal");
      int number = name == "STOP" ? SIGSTOP : name == "CONT" ? SIGCONT : 0;
      if (number == 0) fail(n, "unknown signal \"" + name + "\"");
      const pid_t pid = static_cast<pid_t>(child_->processId(false));
      if (::kill(pid, number) != 0) fail(n, std::string("signal: ") + std::strerror(errno));
      // A stop takes effect a moment later: what is sent before then may
      // still end the wait the program is in.
      for (int32_t waited = 0; number == SIGSTOP && !stopped(pid); waited += 1) {
        if (waited >= timeout) fail(n, "the program did not stop");
        ::usleep(1000);
      }
    } else if (what == "exit") {
      if (child_ == nullptr) fail(n, "exit without a started program");
      for (int32_t waited = 0; child_->isExecuting() && waited < timeout; waited += 20) {
        if (transport_ != nullptr) transport_->serviceOnce(10);
        child_->wait(10);
      }
      if (child_->isExecuting()) fail(n, "the program did not end");
      int32_t want = static_cast<int32_t>(intOf(s, "status", 0));
      if (child_->exitStatus() != want)
        fail(n, "exit status " + std::to_string(child_->exitStatus()) + ", expected " +
                    std::to_string(want));
    } else {
      fail(n, "unknown step \"" + what + "\"");
    }
  }

  // Serves the program's connection for ms milliseconds.
  void serve(int32_t ms) {
    for (int32_t waited = 0; waited < ms; waited += 10) {
      if (transport_ != nullptr)
        transport_->serviceOnce(10);
      else
        ::usleep(10000);
    }
  }

  // The port of the latest "checker_port:" the iface received.
  int32_t checkerPort(int32_t n, const std::string& iface) {
    Conn& c = connection(n, iface);
    const std::string key = "checker_port:";
    for (size_t i = c.recvLog.lines.size(); i-- > 0;) {
      size_t at = c.recvLog.lines[i].find(key);
      if (at == std::string::npos) continue;
      return static_cast<int32_t>(std::strtol(c.recvLog.lines[i].c_str() + at + key.size(),
                                              nullptr, 0));
    }
    fail(n, "no checker port received on " + iface);
  }

  bool received(const std::string& iface, const std::string& text) {
    auto it = conns_.find(iface);
    if (it == conns_.end()) return false;
    for (const std::string& line : it->second.recvLog.lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  void openCheckers(int32_t n, const JsonValue* s, int32_t timeout) {
    const std::string iface = textOf(s, "iface");
    const std::string until = textOf(s, "until");
    const int32_t port = checkerPort(n, iface);
    const int64_t count = intOf(s, "count", 1);
    std::vector<int> opened;
    for (int64_t k = 0; k < count; ++k) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) fail(n, "checker socket");
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      sin.sin_port = htons(static_cast<uint16_t>(port));
      sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The kernel completes the connection while the program's backlog
      // has room, whether or not the program accepts it.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 &&
          errno != EINPROGRESS) {
        ::close(fd);
        break;
      }
      // The program may be waiting for this peer meanwhile: serve it.
      bool connected = false;
      for (int32_t waited = 0; !connected && waited < 2000; waited += 10) {
        pollfd p{fd, POLLOUT, 0};
        connected = ::poll(&p, 1, 0) == 1;
        if (!connected) serve(10);
      }
      if (!connected) {
        ::close(fd);
        break;
      }
      opened.push_back(fd);
      checkers_.push_back(fd);
      // Time for the program to take the connection: a full backlog drops
      // the next one's handshake, which the system retries a second later.
      serve(until.empty() ? 20 : 50);
      if (!until.empty() && received(iface, until)) break;
    }
    std::vector<char> bytes(65536, 'c');
    std::vector<int64_t> left(opened.size(), intOf(s, "bytes", 0));
    for (int32_t waited = 0; waited < timeout;) {
      bool more = false;
      for (size_t k = 0; k < opened.size(); ++k) {
        if (left[k] <= 0) continue;
        size_t chunk = left[k] < 65536 ? static_cast<size_t>(left[k]) : bytes.size();
        ssize_t sent = ::send(opened[k], bytes.data(), chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
          left[k] -= sent;
        } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          left[k] = 0;  // closed by the program
        }
        more = more || left[k] > 0;
      }
      if (!more) break;
      serve(10);
      waited += 10;
    }
    char line[64];
    gen_snprintf(line, sizeof line, "checkers opened %d\n", static_cast<int32_t>(opened.size()));
    std::fputs(line, stdout);
    std::fflush(stdout);
  }

  // Whether the process is stopped (its state in /proc is "T").
  static bool stopped(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return false;
    char buf[512];
    size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    buf[got] = '\0';
    std::fclose(f);
    const char* p = std::strrchr(buf, ')');
    return p != nullptr && p[1] == ' ' && p[2] == 'T';
  }

  // The program's resident size and processor time, from /proc.
  void usage(int32_t n, const std::string& label) {
    if (child_ == nullptr) fail(n, "usage without a started program");
    const std::string dir = "/proc/" + std::to_string(child_->processId(false));
    int64_t rssKb = -1;
    if (std::FILE* f = std::fopen((dir + "/status").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, f) != nullptr)
        if (std::strncmp(buf, "VmRSS:", 6) == 0) rssKb = std::strtoll(buf + 6, nullptr, 10);
      std::fclose(f);
    }
    int64_t cpuMs = -1;
    if (std::FILE* f = std::fopen((dir + "/stat").c_str(), "r")) {
      char buf[1024];
      size_t got = std::fread(buf, 1, sizeof buf - 1, f);
      buf[got] = '\0';
      std::fclose(f);
      // Fields after the command's closing parenthesis: state is the 3rd,
      // utime the 14th and stime the 15th.
      if (const char* p = std::strrchr(buf, ')')) {
        int64_t ticks = 0;
        int32_t field = 2;
        for (const char* q = p + 1; *q != '\0' && field < 15;) {
          while (*q == ' ') ++q;
          ++field;
          if (field == 14 || field == 15) ticks += std::strtoll(q, nullptr, 10);
          while (*q != ' ' && *q != '\0') ++q;
        }
        cpuMs = ticks * 1000 / ::sysconf(_SC_CLK_TCK);
      }
    }
    int64_t fds = -1;
    if (DIR* d = ::opendir((dir + "/fd").c_str())) {
      fds = 0;
      while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++fds;
      ::closedir(d);
    }
    char line[160];
    gen_snprintf(line, sizeof line, "usage %s rss_kb=%I64d cpu_ms=%I64d fds=%I64d\n",
                 label.c_str(), rssKb, cpuMs, fds);
    std::fputs(line, stdout);
    std::fflush(stdout);
  }

  void start(int32_t n, const JsonValue* argv) {
    if (argv == nullptr || argv->kind != JSON_ARRAY || argv->count == 0)
      fail(n, "start without argv");
    std::vector<std::string> words;
    for (uint32_t i = 0; i < argv->count; ++i) {
      const JsonValue* w = argv->payload.items[i];
      std::string word =
          w->kind == JSON_STRING && w->payload.text != nullptr ? w->payload.text : "";
      std::map<std::string, std::string> all = vars_;
      all["port"] = std::to_string(port_);
      for (auto& [name, value] : all) {
        std::string key = "{" + name + "}";
        for (size_t at; (at = word.find(key)) != std::string::npos;)
          word.replace(at, key.size(), value);
      }
      words.push_back(word);
    }
    std::vector<const char*> ptrs;
    for (auto& w : words) ptrs.push_back(w.c_str());
    ptrs.push_back(nullptr);
    child_ = new UTCommand(ptrs.data(), static_cast<int32_t>(words.size()));
    child_->setWantExitStatus(true);
    child_->setKillOnDestroy(true);
    if (!child_->start()) fail(n, "cannot start " + words[0]);
  }

  void expect(int32_t n, const JsonValue* s, int32_t timeout) {
    std::string iface = textOf(s, "iface");
    Conn& c = connection(n, iface);
    std::string prefix = "RECV: " + textOf(s, "message") + ": ";
    std::vector<std::string> wanted;
    if (const JsonValue* list = memberOf(s, "contains");
        list != nullptr && list->kind == JSON_ARRAY)
      for (uint32_t i = 0; i < list->count; ++i)
        if (list->payload.items[i]->kind == JSON_STRING)
          wanted.push_back(list->payload.items[i]->payload.text);
    for (int32_t waited = 0;; waited += 10) {
      for (size_t i = c.cursor; i < c.recvLog.lines.size(); ++i) {
        const std::string& line = c.recvLog.lines[i];
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        bool all = true;
        for (auto& w : wanted) all = all && line.find(w) != std::string::npos;
        if (!all) continue;
        c.cursor = i + 1;
        return;
      }
      if (waited >= timeout || transport_ == nullptr) break;
      transport_->serviceOnce(10);
    }
    std::string what = "expected " + iface + " " + prefix;
    for (auto& w : wanted) what += "[" + w + "]";
    fail(n, what + " within " + std::to_string(timeout) + " ms");
  }

  template <class T>
  Conn& make(const std::string& iface) {
    Conn& c = conns_[iface];
    T* spec = new T();
    c.spec = spec;
    c.answers = json_new_object();
    spec->answers = c.answers;
    c.recvLog.keep = true;
    spec->setSendLog(&c.sendLog);
    spec->setReceiveLog(&c.recvLog);
    c.send = [spec](const char* name, const JsonValue* fields, RetryHandler* wait,
                    STPStatus* status) {
      return spec->sendByName(name, fields, true, wait, status);
    };
    return c;
  }

  Conn& connection(int32_t n, const std::string& iface) {
    auto it = conns_.find(iface);
    if (it != conns_.end()) return it->second;
    if (iface == "ServiceRouter") return make<Router>(iface);
    if (iface.compare(0, 7, "Vantrel") == 0) return make<Debugger>(iface);
    if (iface == "WhiteBoard") return make<Manager>(iface);
    fail(n, "unknown interface \"" + iface + "\"");
  }

  Conn& attached(int32_t n, const std::string& iface) {
    Conn& c = connection(n, iface);
    if (c.spec->getTransport() == nullptr) fail(n, iface + " is not connected");
    return c;
  }

  std::map<std::string, std::string> vars_;
  std::map<std::string, Conn> conns_;
  std::vector<int> checkers_;
  int32_t listen_ = -1;
  int32_t port_ = 0;
  // The scenario and the index of its next step (steps may run inside a
  // send's wait).
  const JsonValue* steps_ = nullptr;
  uint32_t next_ = 0;
  STPTransport* transport_ = nullptr;
  UTCommand* child_ = nullptr;
};

template <class Router, class Debugger, class Manager>
int play(const JsonValue* steps, const std::map<std::string, std::string>& vars) {
  try {
    Peer<Router, Debugger, Manager> peer(vars);
    peer.run(steps);
  } catch (const Failure& f) {
    gen_fprintf(stderr, "stp_peer: %s\n", f.what.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool plain = false;
  const char* path = nullptr;
  std::map<std::string, std::string> vars;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0) {
      plain = true;
    } else if (std::strncmp(argv[i], "-D", 2) == 0 && std::strchr(argv[i], '=') != nullptr) {
      const char* eq = std::strchr(argv[i], '=');
      vars[std::string(static_cast<const char*>(argv[i] + 2), eq)] = eq + 1;
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fputs("usage: stp_peer [--plain] [-Dname=value ...] scenario.json\n", stderr);
    return 2;
  }
  char* text = nullptr;
  int64_t size = 0;
  if (gen_read_whole_file(path, &text, &size) != 0 || text == nullptr) {
    gen_fprintf(stderr, "stp_peer: cannot read %s\n", path);
    return 2;
  }
  UTString error;
  JsonValue* steps = json_parse_text(text, &error);
  gen_free_hook(text);
  if (steps == nullptr) {
    gen_fprintf(stderr, "stp_peer: %s: %s\n", path, error.c_str());
    return 2;
  }
  int status =
      plain ? play<stppeer::plain::ServiceRouter_router_Impl, stppeer::plain::Vantrel_debugger_Impl,
                   stppeer::plain::WhiteBoard_manager_Impl>(steps, vars)
            : play<stppeer::shifted::ServiceRouter_router_Impl,
                   stppeer::shifted::Vantrel_debugger_Impl,
                   stppeer::shifted::WhiteBoard_manager_Impl>(steps, vars);
  json_free(steps);
  return status;
}

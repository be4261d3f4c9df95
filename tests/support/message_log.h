// Collects the messages the base library sends through its message hook, so
// tests can check level and text without parsing standard error.
#pragma once
#include <cstdarg>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/messages/genout.h"

namespace testsupport {

struct LoggedMessage {
  uint32_t level;
  std::string text;
};

class MessageLog {
 public:
  MessageLog() : saved_(gen_message_hook) {
    current() = this;
    gen_message_hook = &MessageLog::hook;
  }
  ~MessageLog() {
    gen_message_hook = saved_;
    current() = nullptr;
  }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  const std::vector<LoggedMessage>& messages() const { return messages_; }
  void clear() { messages_.clear(); }
  // Texts joined by '|' with their level in front: "3:text|4:text".
  std::string joined() const {
    std::string out;
    for (const LoggedMessage& m : messages_) {
      if (!out.empty()) out += '|';
      out += std::to_string(m.level) + ":" + m.text;
    }
    return out;
  }

 private:
  static MessageLog*& current() {
    static MessageLog* log = nullptr;
    return log;
  }
  static void hook(uint32_t level, const char* format, va_list args) {
    char buf[512];
    gen_vsnprintf(buf, sizeof buf, format != nullptr ? format : "", args);
    current()->messages_.push_back({level, buf});
  }

  gen_message_fn saved_;
  std::vector<LoggedMessage> messages_;
};

}  // namespace testsupport

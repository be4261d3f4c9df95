// Collects what the libraries hand to the base library's message hook while
// it is in scope: the level, the format as given and the formatted text, so
// tests check messages without parsing standard error.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/messages/genout.h"

namespace testsupport {

struct LoggedMessage {
  uint32_t level;
  std::string format;
  std::string text;
};

class MessageLog {
 public:
  MessageLog() : saved_(gen_message_hook) {
    messages_.reserve(256);  // growth would show up in allocation checks
    current() = this;
    gen_message_hook = &MessageLog::hook;
  }
  ~MessageLog() {
    gen_message_hook = saved_;
    current() = nullptr;
  }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // The hook that was in place before this log.
  gen_message_fn saved() const { return saved_; }
  const std::vector<LoggedMessage>& messages() const { return messages_; }
  size_t size() const { return messages_.size(); }
  void clear() { messages_.clear(); }
  bool has(uint32_t level, const std::string& text) const {
    for (const LoggedMessage& m : messages_)
      if (m.level == level && m.text == text) return true;
    return false;
  }
  // Texts joined by '|' with their level in front: "3:text|4:text".
  std::string joined() const {
    std::string out;
    for (const LoggedMessage& m : messages_) {
      if (!out.empty()) out += '|';
      out += std::to_string(m.level) + ":" + m.text;
    }
    return out;
  }
  // Texts each followed by '|': "text|text|".
  std::string texts() const {
    std::string all;
    for (const LoggedMessage& m : messages_) all += m.text + "|";
    return all;
  }

 private:
  static MessageLog*& current() {
    static MessageLog* log = nullptr;
    return log;
  }
  static void hook(uint32_t level, const char* format, va_list args) {
    char buf[1024];
    va_list copy;
    va_copy(copy, args);
    // Our own engine: the libraries' formats use its conversions (%I64x).
    gen_vsnprintf(buf, sizeof buf, format != nullptr ? format : "", copy);
    va_end(copy);
    current()->messages_.push_back({level, format != nullptr ? format : "", buf});
  }

  gen_message_fn saved_;
  std::vector<LoggedMessage> messages_;
};

}  // namespace testsupport

// Collects what libst hands to the message hook while it is alive: the level,
// the format as given, and the formatted text.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/messages/genout.h"

namespace sttest {

struct Message {
  uint32_t level;
  std::string format;
  std::string text;
};

class MessageLog {
 public:
  MessageLog() : saved_(gen_message_hook) {
    messages_.reserve(256);  // growth would show up in allocation checks
    current() = this;
    gen_message_hook = hook;
  }
  ~MessageLog() {
    gen_message_hook = saved_;
    current() = nullptr;
  }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // The hook that was in place before this log.
  gen_message_fn saved() const { return saved_; }
  const std::vector<Message>& messages() const { return messages_; }
  size_t size() const { return messages_.size(); }
  std::string texts() const {
    std::string all;
    for (const Message& m : messages_) all += m.text + "|";
    return all;
  }
  void clear() { messages_.clear(); }

 private:
  static MessageLog*& current() {
    static MessageLog* log = nullptr;
    return log;
  }
  static void hook(uint32_t level, const char* format, va_list args) {
    char buf[1024];
    va_list copy;
    va_copy(copy, args);
    // Our own engine: the library's formats use its conversions (%I64x).
    gen_vsnprintf(buf, sizeof buf, format != nullptr ? format : "", copy);
    va_end(copy);
    current()->messages_.push_back({level, format != nullptr ? format : "", buf});
  }

  gen_message_fn saved_;
  std::vector<Message> messages_;
};

}  // namespace sttest

// Collects the messages passed to the message hook while in scope.
#pragma once
#include <cstdarg>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/messages/genout.h"

// While an object of this class is in scope, the global gen_message_hook points at a static
// function that formats each message and appends it to the object found through the shared
// current() pointer. Only one may be in scope at a time, because the destructor resets that
// pointer to null.
class CatchMessages {
 public:
  struct Message {
    uint32_t level;
    std::string text;
  };

  CatchMessages() : saved_(gen_message_hook) {
    // Set before the hook goes in, since hook() dereferences current() without a null check.
    current() = this;
    gen_message_hook = &CatchMessages::hook;
  }
  ~CatchMessages() {
    gen_message_hook = saved_;
    current() = nullptr;
  }
  const std::vector<Message>& messages() const { return messages_; }
  bool has(uint32_t level, const std::string& text) const {
    for (const auto& m : messages_)
      if (m.level == level && m.text == text) return true;
    return false;
  }
  void clear() { messages_.clear(); }

 private:
  static CatchMessages*& current() {
    static CatchMessages* c = nullptr;
    return c;
  }
  static void hook(uint32_t code, const char* format, va_list args) {
    char buf[1024];
    gen_vsnprintf(buf, sizeof buf, format, args);
    current()->messages_.push_back({code, buf});
  }

  gen_message_fn saved_;
  std::vector<Message> messages_;
};

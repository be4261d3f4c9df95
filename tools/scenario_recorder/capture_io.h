// A channel that keeps what the message hook prints, and puts the demux
// core's hooks and a program name in place for the test's duration.
#pragma once
#include <string>
#include <vector>

#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"

namespace demuxtest {

struct Printed {
  bool is_error;
  std::string text;
};

class CaptureIO : public VantrelIO {
 public:
  CaptureIO() : saved_hook_(gen_message_hook), saved_assert_hook_(gen_assert_message_hook) {
    gen_message_hook = demuxMessageHook;
    gen_assert_message_hook = demuxMessageHook;
    gen_set_program_name("vantrel");
    demux_suppressed_message_count = 0;
    demux_lookahead_messages = false;
  }
  ~CaptureIO() override {
    gen_message_hook = saved_hook_;
    gen_assert_message_hook = saved_assert_hook_;
  }
  void printMessage(bool is_error, const char* text) override {
    printed.push_back({is_error, text});
  }
  // Reads stay unanswered: these tests do not read target memory.
  void requestMemory(uint64_t, uint32_t, VantrelMemRange) override {}
  void waitForMemory(VantrelMemRequest*) override {}

  std::vector<Printed> printed;

 private:
  gen_message_fn saved_hook_;
  gen_message_fn saved_assert_hook_;
};

}  // namespace demuxtest

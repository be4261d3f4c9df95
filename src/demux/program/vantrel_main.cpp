// The program's entry, the message and exit hooks and the fatal routine.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "demux/images/demux_text_cache.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/program/vantrel.h"
#include "demux/service/vantrel_stp.h"
#include "history/kavro_decoder.h"
#include "services/servicerouter_proxy.h"
#include "switches/xswitch.h"

bool demux_requested = false;
bool demux_replay_mode = false;
bool demux_lookahead_messages = false;
int32_t demux_suppressed_message_count = 0;

namespace {

constexpr int32_t kMessageBudget = 200;
const char* const kSuppressionNotice = "Suppressing additional vantrel warnings.";
const char* const kPrefixes[7] = {nullptr,   "disaster", "fatal", "error",
                                  "warning", "info",     nullptr};

void base_message(uint32_t code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  DOMESSAGE(code, format, ap);
  va_end(ap);
}

// Whether the message takes part in the budget. Fatal, disaster and plain
// error texts with the system text (codes 100 to 102) always go out:
// dropping one would end the process without a word.
bool counted(uint32_t code) {
  if (code < GEN_LEVEL_WARNING) return false;
  return code < GEN_LEVEL_WITH_ERRNO || code > GEN_LEVEL_WITH_ERRNO + GEN_LEVEL_FATAL;
}

}  // namespace

void demuxMessageHook(uint32_t code, const char* format, va_list args) {
  int saved_errno = errno;
  if (counted(code)) {
    if (vantrel_current_instance != nullptr &&
        vantrel_current_instance == vantrel_lookahead_instance && !demux_lookahead_messages)
      return;
    // The count stops one past the budget, so it never wraps.
    if (demux_suppressed_message_count <= kMessageBudget) ++demux_suppressed_message_count;
    if (demux_suppressed_message_count >= kMessageBudget) {
      if (demux_suppressed_message_count == kMessageBudget) {
        if (vantrel_current_io != nullptr)
          vantrel_current_io->printMessage(false, kSuppressionNotice);
        else
          base_message(GEN_LEVEL_WARNING, "%s", kSuppressionNotice);
      }
      return;
    }
  }

  if (vantrel_current_io == nullptr) {
    errno = saved_errno;
    DOMESSAGE(code, format, args);
    return;
  }

  bool with_system_text = false;
  if (code > GEN_LEVEL_WITH_ERRNO) {
    with_system_text = true;
    code -= GEN_LEVEL_WITH_ERRNO;
  }
  const char* prefix = nullptr;
  if (code < 7) {
    prefix = kPrefixes[code];
    ++gen_error_count[code];
    if (code < GEN_LEVEL_WARNING) ++gen_error_total;
  }

  va_list copy;
  va_copy(copy, args);
  char* body = gen_asprintf(format != nullptr ? format : "", copy);
  va_end(copy);

  const char* name = gen_get_program_name();
  bool with_name = name != nullptr && *name != '\0' && code != GEN_LEVEL_TEXT;
  const char* system_text = "";
  const char* system_sep = "";
  if (with_system_text && saved_errno != 0) {
    system_sep = ": ";
    system_text = std::strerror(saved_errno);
    saved_errno = 0;
  }
  char* text = gen_asprintf_varargs("%s%s%s%s%s%s%s", with_name ? name : "", with_name ? ": " : "",
                                    prefix != nullptr ? prefix : "", prefix != nullptr ? ": " : "",
                                    body != nullptr ? body : "", system_sep, system_text);
  gen_free_hook(body);

  vantrel_current_io->printMessage(code < GEN_LEVEL_WARNING, text);
  kernelRecordLogPrintf("%s\n", text);
  gen_free_hook(text);
  errno = saved_errno;
}

void demuxExitHook(int32_t code) {
  kernelRecordLogFlush();
  Vantrel::finish();
  gen_exit(code);
}

void demuxFatalError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(GEN_LEVEL_FATAL, format, ap);
  va_end(ap);
  kernelRecordLogFlush();
  Vantrel::finish();
  gen_call_exit_hook(-1);
}

void vantrelStartup(const char* program_path) {
  gen_init(program_path, 0, 0);
  XSwitch_InitDefaults();
  gen_message_hook = demuxMessageHook;
  gen_assert_message_hook = demuxMessageHook;
  gen_exit_hook = demuxExitHook;
  textPageCacheSetFatalCallback(demuxFatalError);
  Kavro_SetEntityUIDCallback(lookupEntityUID);
}

int vantrelMain(int argc, char** argv) {
  vantrelStartup(argc > 0 ? argv[0] : nullptr);
  if (hasServiceRouterConnectOption(argc, argv)) return demuxServiceMain(argc, argv);

  // Options in pairs. One left without its value (an empty "$OUT" gone
  // from the command line) would replay into the recording itself: refused.
  const char* replay_dir = nullptr;
  const char* dest_dir = nullptr;
  const char* name = gen_get_program_name();
  if (name == nullptr) name = "";
  std::vector<const char*> unknown;
  for (int i = 1; i < argc;) {
    const char* option = argv[i];
    const char** value = nullptr;
    const char* ignored = nullptr;
    if (gen_strequal(option, "-replay"))
      value = &replay_dir;
    else if (gen_strequal_exact(option, "-dest_dir"))
      value = &dest_dir;
    else if (gen_strequal_exact(option, "-connect_servicerouter") ||
             gen_strequal_exact(option, "-sr_connect_servicerouter_host") ||
             gen_strequal_exact(option, "-sr_connect_servicerouter_port"))
      value = &ignored;  // here only as the last argument, without its value
    if (value == nullptr) {
      if (option[0] == '-') unknown.push_back(option);
      ++i;
      continue;
    }
    if (i + 1 >= argc) {
      gen_fprintf(stdout, "Error: %s needs a value.\nUsage: %s -replay DIR [-dest_dir OUT]\n",
                  option, name);
      std::fflush(stdout);
      return 2;
    }
    *value = argv[i + 1];
    i += 2;
  }
  if (replay_dir == nullptr) {
    gen_fprintf(stdout, "Error: %s may not be run as a standalone program.\n", name);
    std::fflush(stdout);
    return 0;
  }

  demux_replay_mode = true;
  VantrelTranscript* transcript = new VantrelTranscript();
  // A mistyped option ("-dest-dir") leaves its outputs where they would go
  // without it: said, not silently.
  for (const char* option : unknown) gen_warning("unknown option \"%s\" is ignored", option);
  transcript->replay(replay_dir, dest_dir != nullptr ? dest_dir : replay_dir);
  reportTimingAdjustment();
  // Closed while the replay's channel still prints: a close that fails is
  // said where every other failure of the run is.
  kernelRecordLogClose();
  delete transcript;
  return 0;
}

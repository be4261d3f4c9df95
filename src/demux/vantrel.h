// The demux object and the process-wide plumbing every engine routine
// reports and leaves through: the message hook, the exit hook, the fatal
// routine and the closing of the outputs.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "stp/demux_target_state.h"

// The demux object. The primary instance is the one requests and the demux
// act on; the look-ahead instance only fills the timestamp queues and the
// store queue and writes nothing; the current instance is the one whose code
// is running.
class Vantrel {
 public:
  // The first instance constructed becomes the primary one (when there is
  // none); the very first also opens the kernel-record log when the switch
  // VantrelKernelRecordLog is on.
  Vantrel();
  virtual ~Vantrel();
  Vantrel(const Vantrel&) = delete;
  Vantrel& operator=(const Vantrel&) = delete;

  // Closes the history output and the trace streams and, with branch
  // coverage on, finishes the profiler. Depends on no instance.
  static void finish();

  // The unique ids of an address space and a task (their ids themselves
  // until tasks and address spaces are followed through time).
  static uint64_t uniqueAid(uint64_t aid);
  static uint64_t uniqueTid(uint64_t tid);

  // Turns one Init request (or a recorded transcript) into a ready set-up:
  // description, back end, address geometry, log metadata, outputs and the
  // kernel address space. True when the demux can run; the out-parameters
  // are the fields of the Init reply (texts owned by the caller).
  bool init(DemuxTargetState* request, const char* traceDir, const char* otherDir,
            int64_t logBytesToRead, int32_t hvsArgc, const char* const* hvsArgv,
            bool* ulSupportPresent, bool* ulInitError, char** ulInitErrorStr,
            uint64_t* wapBytesUsedAddr, uint64_t* wapBufAddr, const char* transcriptDir,
            const char* actLikeVersion, char** version);
  // The demux run over the set-up.
  void demux();
  bool createKernelAddressSpace();
};

// The version information exchanged with the debugger (an owned text).
char* buildVersionInfo();
// Whether an act-like version text is acceptable; *error receives an owned
// text when not.
bool checkActLikeVersion(const char* text, char** error);

extern Vantrel* vantrel_primary_instance;
extern Vantrel* vantrel_lookahead_instance;
extern Vantrel* vantrel_current_instance;

// Set by the Demux request (and Init with start_demuxing); main runs a demux
// when it finds it set.
extern bool demux_requested;
// Set by main before a replay.
extern bool demux_replay_mode;
// While set, messages arriving while the look-ahead instance is current are
// reported like any other.
extern bool demux_lookahead_messages;
// Messages counted by the message hook; never reset.
extern int32_t demux_suppressed_message_count;

// Installed in both message-hook slots of the base library.
void demuxMessageHook(uint32_t code, const char* format, va_list args);
// Installed as the exit hook: finishes the outputs, then the default exit.
[[noreturn]] void demuxExitHook(int32_t code);
// Reports at code 2, finishes the outputs and leaves with -1.
[[noreturn]] void demuxFatalError(const char* format, ...);

// Start-up up to the choice of mode: the base library, the switch defaults
// and the hooks.
void vantrelStartup(const char* program_path);

// The program: start-up, then service mode or replay. Returns 0 on every
// path that returns.
int vantrelMain(int argc, char** argv);

// Resolves the 64-bit UID in an entity-information record's text area: 0
// when found, 1 otherwise. The KAVRO decoder's entity-UID callback.
int32_t lookupEntityUID(uint8_t* record);

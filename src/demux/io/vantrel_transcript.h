// The transcript of a live set-up and its replay.
//
// A live demux can record what it was given: the target description and the
// Init arguments ("demux_inputs.json") and every memory reply in arrival
// order ("demux_inputs.mem": a 32-bit little-endian length, then that many
// bytes; length 0 records a failed read). The demux asks for target memory
// in the same order on every run, so a replay answers each request with the
// next recorded reply.
#pragma once
#include <cstdint>
#include <cstdio>

#include "demux/io/vantrel_io.h"
#include "stp/demux_target_state.h"
#include "util/json/json.h"

// --- recording ---

// The recording part of Init: copies "info.list" from otherDir into
// transcriptDir (not for a flat log, nor when otherDir is absent or the same
// directory), writes "demux_inputs.json" and (re)creates "demux_inputs.mem",
// closing one still open. Every failure is fatal. logBytesToRead: the
// Init's read budget, recorded (as "log_bytes_to_read") when there is one
// (not 0), so that the replay stops where the live run did.
void recordTranscriptInputs(const char* transcriptDir, const char* otherDir,
                            const DemuxTargetState* state, int32_t hvsArgc,
                            const char* const* hvsArgv, const char* actLikeVersion,
                            uint64_t logBytesToRead = 0);
// Appends one memory reply (n bytes; 0 for a failed read) and flushes, when
// recording is on. The memory reader calls it before delivering the reply.
void appendTranscriptReply(int32_t n, const uint8_t* bytes);
// Closes "demux_inputs.mem" and ends the recording.
void closeTranscriptRecording();
bool transcriptRecording();
// Names the recording open now (0: none); each recording started gets a
// new one, so that whoever started one can tell it from a later one.
uint32_t transcriptRecordingSerial();

// Copies a description file (the target description, the call-stack list
// or its marker) into an output directory under the same name, as the
// transcript and the replay keep them. Nothing is written through a link or
// into anything but a regular file under to's name; a to that is the file
// from itself (a hard link) is left as it is. errno says why a copy failed.
enum class CopyResult { copied, no_source, not_written };
CopyResult copyDescription(const char* from, const char* to);

// The Init arguments for the history writer, owned.
struct HvsArgList {
  int32_t count = 0;
  char** items = nullptr;

  HvsArgList() = default;
  ~HvsArgList() { clear(); }
  HvsArgList(const HvsArgList&) = delete;
  HvsArgList& operator=(const HvsArgList&) = delete;
  void clear();
};

// Reads "hvs_args" of a transcript object into list (cleared first): absent
// gives an empty list and true; present, true only when it is an array of
// strings.
bool readHvsArgs(const JsonValue* json, HvsArgList* list);

// --- replay ---

// Reads a "demux_inputs.json": the description, the history-writer
// arguments, the act-like version (an owned text; null when absent) and,
// when asked for, the read budget (-1, none, when absent). Every failure
// is fatal.
void readTranscriptInputs(const char* path, DemuxTargetState* state, HvsArgList* args,
                          char** actLikeVersion, int64_t* logBytesToRead = nullptr);

class VantrelTranscript : public VantrelIO {
 public:
  // Chunk reply blocks are kept for the next replies of their size.
  VantrelTranscript() { keepsSpareBlocks_ = true; }
  // Closes the recorded replies, then the channel.
  ~VantrelTranscript() override;

  // Runs the recorded set-up and demux from replayDir, writing the outputs
  // into destDir, then creates "demuxer.done" there. Nothing in destDir is
  // touched until the recording is open and its "info.list" read; then a
  // stale "demuxer.done" and "profiler.done" go first, so a replay that
  // fails after leaves neither.
  void replay(const char* replayDir, const char* destDir);

  // Reads the replies from path from now on; false when it cannot be opened.
  bool openReplies(const char* path);

  // The replies are already recorded: nothing goes anywhere.
  void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) override;
  // Delivers recorded replies until the request is filled; a transcript
  // that ends first is fatal.
  void waitForMemory(VantrelMemRequest* request) override;

 private:
  // The recorded inputs, kept by the object so that a fatal exit leaves
  // them reachable.
  DemuxTargetState state_;
  HvsArgList args_;
  char* act_like_ = nullptr;
  std::FILE* replies_ = nullptr;
  // Bytes of the replies file not yet read; no record may claim more.
  int64_t remaining_ = 0;
};

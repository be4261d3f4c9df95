// The transcript: recording the inputs of a live set-up, and replaying them.
#include "demux/io/vantrel_transcript.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genpath.h"
#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indconfig.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/program/demux_info_list.h"
#include "demux/program/vantrel.h"
#include "platform/plat_file.h"
#include "platform/plat_rawfile.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "util/containers/ut_strbuf.h"
#include "util/containers/ut_string.h"

namespace {

const char* const kInputsName = "demux_inputs.json";
const char* const kRepliesName = "demux_inputs.mem";
const char* const kInfoListName = "info.list";
const char* const kCallstacksName = "callstacks.list";
const char* const kCallstacksReadyName = "callstacks.list.ready";

// The recording: on from the first Init that names a transcript directory.
std::FILE* g_replies = nullptr;
// Set after the first failed append, so a full disk is reported once.
bool g_append_failed = false;
// The serial of the open recording, and the last one given.
uint32_t g_recording_serial = 0;
uint32_t g_last_serial = 0;

// Owns one text from the allocation hooks.
struct Owned {
  char* p;
  explicit Owned(char* text) : p(text) {}
  ~Owned() { gen_free_hook(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

bool write_all(std::FILE* f, const void* bytes, size_t n) {
  return n == 0 || std::fwrite(bytes, 1, n, f) == n;
}

// The transcript's own files have fixed names: as for every other output,
// a link planted under one is refused, not written through, and so is
// anything but a regular file (a FIFO would hang the open). A file that
// cannot be created ends the set-up with failure's text.
const char* const kInputsFailure = "Failed to create demux_inputs.json file";

std::FILE* createRecordingFile(const char* path, const char* failure) {
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
    fd = plat::open_file(path,
                         plat::kOpenWrite | plat::kOpenCreate | plat::kOpenTruncate |
                             plat::kOpenNoFollow | plat::kOpenRegularOnly,
                         0666);
    if (fd < 0 && errno != EINTR) break;
  }
  std::FILE* f = fd >= 0 ? plat::stream_from_fd(fd, "wb") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) plat::close_fd(fd);
    demuxFatalError("%s", failure);
  }
  return f;
}

void reportIncompleteReplies() {
  gen_error("Failed to write demux_inputs.mem: the transcript is incomplete");
}

}  // namespace

// The copy has a fixed name there: a link planted under it is refused, not
// written through, and so is anything but a regular file (a FIFO would hang
// the open). A destination that already is the source (a hard link, as
// snapshots made with "cp -al" hold) has nothing to copy: opening it for
// writing would empty the source with it.
CopyResult copyDescription(const char* from, const char* to) {
  int in = V_open(from, GEN_O_RDONLY | GEN_O_BINARY, 0);
  if (in < 0) return CopyResult::no_source;
  plat::FileStat source, there;
  if (plat::stat_fd(in, &source) == 0 && plat::lstat_path(to, &there) == 0 &&
      (there.mode & plat::kModeTypeMask) == plat::kModeRegular && there.dev == source.dev &&
      there.ino == source.ino) {
    plat::close_fd(in);
    return CopyResult::copied;
  }
  int out = V_open(
      to, GEN_O_WRONLY | GEN_O_CREAT | GEN_O_TRUNC | GEN_O_NOFOLLOW | GEN_O_REGULAR | GEN_O_BINARY,
      0666);
  bool ok = out >= 0;
  char buf[16384];
  while (ok) {
    const int64_t n = plat::read_fd(in, buf, sizeof buf);
    if (n == 0) break;
    ok = n > 0 && plat::write_all(out, buf, static_cast<size_t>(n));
  }
  int error = errno;
  plat::close_fd(in);
  // A close that fails (write-back errors reported at close) is a copy
  // that was not written.
  if (out >= 0 && plat::close_fd(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  errno = error;
  if (!ok) return CopyResult::not_written;
  gen_copy_file_mode(to, from);
  return CopyResult::copied;
}

namespace {

// Whether a file of the recording is there. One that is there must be a
// regular file: a directory or a device passes an open and fails only once
// the destination is being written, and a FIFO would hang the read. Such a
// file ends the replay naming it, with format's text and the reason.
bool recordingFileThere(const char* path, const char* format) {
  plat::FileStat st;
  if (plat::stat_path(path, &st) != 0) return false;
  const uint32_t type = st.mode & plat::kModeTypeMask;
  if (type != plat::kModeRegular) {
    errno = type == plat::kModeDirectory ? EISDIR : ENXIO;
    PERROR_EXIT(-1, format, path);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- recording

void recordTranscriptInputs(const char* transcriptDir, const char* otherDir,
                            const DemuxTargetState* state, int32_t hvsArgc,
                            const char* const* hvsArgv, const char* actLikeVersion,
                            uint64_t logBytesToRead) {
  if (otherDir != nullptr && *otherDir != '\0' && !state->flat_log &&
      !gen_same_file(otherDir, transcriptDir)) {
    Owned from(gen_path_join(otherDir, kInfoListName));
    Owned to(gen_path_join(transcriptDir, kInfoListName));
    if (copyDescription(from.p, to.p) != CopyResult::copied)
      demuxFatalError("Failed to copy %s to %s", from.p, to.p);
  }

  Owned inputs_path(gen_path_join(transcriptDir, kInputsName));
  std::FILE* inputs = createRecordingFile(inputs_path.p, kInputsFailure);
  JsonValue* json = DemuxTargetState_toJson(state);
  if (json == nullptr) {
    std::fclose(inputs);
    demuxFatalError("Failed to generate JSON version of DemuxTargetState");
  }
  JsonValue* args = json_new_array();
  for (int32_t i = 0; i < hvsArgc; ++i)
    json_array_append(args, json_new_string(hvsArgv[i] != nullptr ? hvsArgv[i] : ""));
  json_object_add(json, "hvs_args", args);
  if (actLikeVersion != nullptr) json_object_add_string(json, "act_like_version", actLikeVersion);
  if (logBytesToRead != 0) json_object_add_uint64(json, "log_bytes_to_read", logBytesToRead);
  UTStringBuffer text;
  json_write(&text, json);
  json_free(json);
  bool written = write_all(inputs, text.text(), static_cast<size_t>(text.length()));
  // A transcript that lost its inputs could never be replayed: a failed
  // write or close is the same failure as a failed create.
  if (std::fclose(inputs) != 0 || !written) demuxFatalError("%s", kInputsFailure);

  closeTranscriptRecording();
  Owned replies_path(gen_path_join(transcriptDir, kRepliesName));
  g_replies = createRecordingFile(replies_path.p, "Failed to create demux_inputs.mem");
  g_append_failed = false;
  if (++g_last_serial == 0) ++g_last_serial;
  g_recording_serial = g_last_serial;
}

void appendTranscriptReply(int32_t n, const uint8_t* bytes) {
  if (g_replies == nullptr) return;
  if (n < 0) n = 0;
  uint8_t length[4];
  for (int32_t i = 0; i < 4; ++i)
    length[i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
  bool ok = write_all(g_replies, length, 4) &&
            write_all(g_replies, bytes, static_cast<size_t>(n)) && std::fflush(g_replies) == 0;
  if (!ok && !g_append_failed) {
    g_append_failed = true;
    reportIncompleteReplies();
  }
}

void closeTranscriptRecording() {
  if (g_replies == nullptr) return;
  std::FILE* replies = g_replies;
  g_replies = nullptr;
  g_recording_serial = 0;
  // Write-back errors may first show at the close: the replies did not all
  // reach the file, as when an append fails.
  if (std::fclose(replies) != 0 && !g_append_failed) {
    g_append_failed = true;
    reportIncompleteReplies();
  }
}

bool transcriptRecording() { return g_replies != nullptr; }

uint32_t transcriptRecordingSerial() { return g_recording_serial; }

// ---------------------------------------------------------------- hvs_args

void HvsArgList::clear() {
  for (int32_t i = 0; items != nullptr && i < count; ++i) gen_free_hook(items[i]);
  gen_free_hook(items);
  items = nullptr;
  count = 0;
}

bool readHvsArgs(const JsonValue* json, HvsArgList* list) {
  list->clear();
  JsonValue* args = nullptr;
  if (!json_object_get(json, "hvs_args", &args)) return true;
  if (args == nullptr || args->kind != JSON_ARRAY) return false;
  for (uint32_t i = 0; i < args->count; ++i)
    if (args->payload.items[i] == nullptr || args->payload.items[i]->kind != JSON_STRING)
      return false;
  if (args->count == 0) return true;
  list->items = static_cast<char**>(gen_alloc_hook(args->count, sizeof(char*)));
  list->count = static_cast<int32_t>(args->count);
  for (uint32_t i = 0; i < args->count; ++i) {
    const char* s = args->payload.items[i]->payload.text;
    list->items[i] = gen_strdup(s != nullptr ? s : "");
  }
  return true;
}

// ---------------------------------------------------------------- replay

void readTranscriptInputs(const char* path, DemuxTargetState* state, HvsArgList* args,
                          char** actLikeVersion, int64_t* logBytesToRead) {
  *actLikeVersion = nullptr;
  if (logBytesToRead != nullptr) *logBytesToRead = -1;
  char* text = nullptr;
  int64_t size = 0;
  if (gen_read_whole_file(path, &text, &size) != 0) demuxFatalError("Failed to open %s", path);
  UTString parse_error;
  JsonValue* json = json_parse_text(text, &parse_error);
  gen_free_hook(text);
  if (json == nullptr) demuxFatalError("Failed to parse demux_inputs.json");
  if (json->kind != JSON_OBJECT || !DemuxTargetState_fromJson(state, json)) {
    json_free(json);
    demuxFatalError("Failed to initialize DemuxTargetState from demux_inputs.json");
  }
  if (!readHvsArgs(json, args)) {
    json_free(json);
    demuxFatalError("Failed to retrieve hvs arguments from demux_inputs.json");
  }
  const char* act_like = nullptr;
  if (json_object_get_string(json, "act_like_version", &act_like) && act_like != nullptr)
    *actLikeVersion = gen_strdup(act_like);
  // Written before there was one: no budget.
  uint64_t budget = 0;
  if (logBytesToRead != nullptr && json_object_get_uint64(json, "log_bytes_to_read", &budget))
    *logBytesToRead = static_cast<int64_t>(budget);
  json_free(json);
}

VantrelTranscript::~VantrelTranscript() {
  if (replies_ != nullptr) std::fclose(replies_);
  replies_ = nullptr;
  gen_free_hook(act_like_);
  act_like_ = nullptr;
}

bool VantrelTranscript::openReplies(const char* path) {
  if (replies_ != nullptr) std::fclose(replies_);
  replies_ = gen_fopen64(path, "rb");
  remaining_ = 0;
  if (replies_ == nullptr) return false;
  struct stat st;
  if (fstat(fileno(replies_), &st) == 0 && st.st_size > 0) remaining_ = st.st_size;
  return true;
}

void VantrelTranscript::requestMemory(uint64_t, uint32_t, VantrelMemRange) {}

void VantrelTranscript::waitForMemory(VantrelMemRequest* request) {
  while (!request->filled) {
    uint8_t length[4];
    if (replies_ == nullptr || remaining_ < 4 || std::fread(length, 1, 4, replies_) != 4)
      demuxFatalError("Unexpected end of vantrel transcript.");
    remaining_ -= 4;
    uint32_t n = static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
                 static_cast<uint32_t>(length[2]) << 16 | static_cast<uint32_t>(length[3]) << 24;
    // A length the rest of the file cannot hold is a cut transcript; it never
    // sizes an allocation.
    if (static_cast<int64_t>(n) > remaining_)
      demuxFatalError("Unexpected end of vantrel transcript.");
    if (n > static_cast<uint32_t>(INT32_MAX))
      demuxFatalError("Unexpected memory response size (got 0x%x, expected 0x%x)", n,
                      static_cast<uint32_t>(pendingReplySize()));
    uint8_t* bytes = nullptr;
    if (n > 0) {
      // A kept block of the size is overwritten whole or freed below.
      bytes = takeSpareReplyBlock(n);
      if (bytes == nullptr) bytes = static_cast<uint8_t*>(gen_alloc_hook(n, 1));
      if (std::fread(bytes, 1, n, replies_) != n) {
        gen_free_hook(bytes);
        demuxFatalError("Unexpected end of vantrel transcript.");
      }
      remaining_ -= n;
    }
    // The block becomes the request's data: no second copy of a chunk.
    deliverOwnedMemoryReply(static_cast<int32_t>(n), bytes);
  }
}

void VantrelTranscript::replay(const char* replayDir, const char* destDir) {
  // A recording directory that is not there at all (a mistyped name) is
  // said as the recording's, also where it would be the destination too.
  plat::FileStat st;
  const bool recording_there = plat::stat_path(replayDir, &st) == 0;
  if (!recording_there || (st.mode & plat::kModeTypeMask) != plat::kModeDirectory) {
    if (recording_there) errno = ENOTDIR;
    Owned inputs_path(gen_path_join(replayDir, kInputsName));
    PERROR_EXIT(-1, "Failed to open %s", inputs_path.p);
  }

  // Every output goes there: a destination that cannot take them is said
  // as what it is, not as the first file that failed.
  const bool found = plat::stat_path(destDir, &st) == 0;
  if (found && (st.mode & plat::kModeTypeMask) != plat::kModeDirectory) errno = ENOTDIR;
  if (!found || (st.mode & plat::kModeTypeMask) != plat::kModeDirectory ||
      plat::access_path(destDir, plat::kAccessWrite | plat::kAccessExec) != 0)
    PERROR_EXIT(-1, "The destination \"%s\" is not a writable directory", destDir);

  // The recording is opened before any output is touched: one that cannot
  // be read (a wrong directory named) leaves an earlier run's outputs in
  // destDir as they were, its kernel-record log included.
  Owned inputs_path(gen_path_join(replayDir, kInputsName));
  recordingFileThere(inputs_path.p, "Failed to open %s");
  gen_free_hook(act_like_);
  int64_t budget = -1;
  readTranscriptInputs(inputs_path.p, &state_, &args_, &act_like_, &budget);
  // The recorded install directory belongs to the machine that made the
  // recording; the libraries this program loads lie beside it.
  gen_free_hook(state_.IDE_install_dir);
  const char* program_dir = gen_program_dir();
  state_.IDE_install_dir = program_dir != nullptr ? gen_strdup(program_dir) : nullptr;

  // The description files, and whether the recording has each. A unified
  // log is set up from the recording's "info.list": it is read here, by the
  // set-up's own reader, so that one the set-up could not use ends the
  // replay naming it; the set-up would otherwise read whatever destDir
  // holds (another recording's frequency and tasks), or a bad copy of it.
  const char* const descriptions[] = {kInfoListName, kCallstacksName, kCallstacksReadyName};
  bool recorded[3] = {false, false, false};
  const bool elsewhere = !gen_same_file(replayDir, destDir);
  {
    Owned info(gen_path_join(replayDir, kInfoListName));
    if (!state_.flat_log || elsewhere)
      recorded[0] = recordingFileThere(info.p, "Failed to open: %s");
    if (!state_.flat_log) {
      if (!recorded[0]) demuxFatalError("Failed to open: %s", info.p);
      DemuxTargetState described;
      DemuxTargetState_loadInfoList(&described, info.p);
    }
  }
  // The call-stack files are only copied here: the list is read after the
  // demux, from destDir.
  for (int32_t i = 1; elsewhere && i < 3; ++i) {
    Owned from(gen_path_join(replayDir, descriptions[i]));
    recorded[i] = recordingFileThere(from.p, "Failed to open %s");
  }
  // The recorded replies.
  Owned replies_path(gen_path_join(replayDir, kRepliesName));
  recordingFileThere(replies_path.p, "Failed to open %s");
  if (!openReplies(replies_path.p)) demuxFatalError("Failed to open %s", replies_path.p);

  // Markers an earlier run left beside its outputs would tell whoever
  // watches for them that this run is complete: they go before anything
  // here is written. Old profiles may stay: a coverage run writes its own.
  for (const char* name : {"demuxer.done", "profiler.done"}) {
    Owned stale(gen_path_join(destDir, name));
    if (stale.p != nullptr) V_unlink(stale.p);
  }

  // Every replay keeps a kernel-record log beside its outputs.
  xswitch_values[XSW_VantrelKernelRecordLog] = 1;
  kernelRecordLogClose();
  {
    Owned log_path(gen_path_join(destDir, "vantrel_kernel_records.log"));
    kernelRecordLogStart(log_path.p);
  }

  // The description files, unless the outputs go where they are. One that
  // cannot be written would leave the set-up reading something else. A
  // call-stack list or marker the recording did not have must not be an
  // earlier run's either: the run would attach that run's stacks where the
  // recording has none, so the replay goes as it would in place.
  if (elsewhere) {
    for (int32_t i = 0; i < 3; ++i) {
      Owned from(gen_path_join(replayDir, descriptions[i]));
      Owned to(gen_path_join(destDir, descriptions[i]));
      const CopyResult copied = recorded[i] ? copyDescription(from.p, to.p) : CopyResult::no_source;
      if (copied == CopyResult::not_written) PERROR_EXIT(-1, "Failed to create %s", to.p);
      if (copied == CopyResult::no_source && i > 0 && V_unlink(to.p) != 0 && errno != ENOENT)
        PERROR_EXIT(-1, "Failed to remove %s", to.p);
    }
  }

  // The set-up. A refused set-up leaves nothing sound to demux: end with
  // the refusal's reason.
  bool ul_support = false;
  bool ul_error = false;
  char* ul_error_text = nullptr;
  uint64_t bytes_used_addr = 0;
  uint64_t buf_addr = 0;
  char* version = nullptr;
  Vantrel* primary = vantrel_primary_instance != nullptr ? vantrel_primary_instance : vantrel();
  bool ready =
      primary->init(&state_, destDir, destDir, budget, args_.count, args_.items, &ul_support,
                    &ul_error, &ul_error_text, &bytes_used_addr, &buf_addr, nullptr, act_like_,
                    &version);
  gen_free_hook(version);
  if (!ready) {
    if (ul_error_text != nullptr && *ul_error_text != '\0') {
      Owned reason(ul_error_text);
      demuxFatalError("%s", reason.p);
    }
    gen_free_hook(ul_error_text);
    demuxFatalError("Failed to initialize vantrel from demux_inputs.json");
  }
  gen_free_hook(ul_error_text);

  // The demux.
  primary->demux();

  // The mark that the outputs are complete.
  Owned done(gen_path_join(destDir, "demuxer.done"));
  if (gen_touch(done.p) != 0) PERROR_EXIT(-1, "Failed to create %s", done.p);
}

// The demux object's life cycle, the instance pointers, the demux set-up,
// the version information and the entity-UID table.
#include <cstdio>
#include <cstring>

#include "arch/ta_dt_arch.h"
#include "base/files/gendir.h"
#include "base/files/genpath.h"
#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/demux_info_list.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/vantrel_dtrace.h"
#include "dtrace/vantrel_profiler.h"
#include "elf/genelf.h"
#include "history/hvs_output.h"
#include "history/hvs_ul_parser.h"
#include "history/kavro_decoder.h"
#include "platform/plat_file.h"
#include "platform/plat_rawfile.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "util/json/json.h"
#include "util/containers/ut_strbuf.h"
#include "util/containers/ut_string.h"

Vantrel* vantrel_primary_instance = nullptr;
Vantrel* vantrel_lookahead_instance = nullptr;
Vantrel* vantrel_current_instance = nullptr;

namespace {

// A run reads the set-up and writes the log between turns of the event
// loop; an Init then would replace them under it.
bool run_going = false;

bool given(const char* text) { return text != nullptr && *text != '\0'; }

char* copyOrNull(const char* text) { return given(text) ? gen_strdup(text) : nullptr; }

void replaceText(char** slot, char* text) {
  gen_free_hook(*slot);
  *slot = text;
}

// Moves every field of from into to (emptied first); from is left clear.
void takeOverState(DemuxTargetState* to, DemuxTargetState* from) {
  to->destroy();
  to->num_tasks = from->num_tasks;
  to->tasks = from->tasks;
  to->num_address_spaces = from->num_address_spaces;
  to->address_spaces = from->address_spaces;
  to->num_cpus = from->num_cpus;
  to->big_endian = from->big_endian;
  to->cpu_major_type = from->cpu_major_type;
  to->cpu_minor_type = from->cpu_minor_type;
  to->timestamp_lower_bound = from->timestamp_lower_bound;
  to->timestamp_frequency = from->timestamp_frequency;
  to->totalFeeOverhead = from->totalFeeOverhead;
  to->outerFeeOverhead = from->outerFeeOverhead;
  to->decoderFeeAdjust = from->decoderFeeAdjust;
  to->tscOffset = from->tscOffset;
  to->num_source_roots = from->num_source_roots;
  to->source_roots = from->source_roots;
  to->flat_log = from->flat_log;
  to->fake_checksum_mismatch_AS_name = from->fake_checksum_mismatch_AS_name;
  to->IDE_install_dir = from->IDE_install_dir;
  to->preferredTranslationTmpDir = from->preferredTranslationTmpDir;
  to->unreliable_frequency = from->unreliable_frequency;
  from->clear();
}

// The ELF class of the kernel executable: 32, 64, or -1 when the file does
// not say (also for a file too short to hold the identification).
int32_t kernelElfBits(std::FILE* stream, const char* path) {
  int failed = 0;
  // The slot in place before, put back afterwards (setting returns the new
  // one).
  int* saved = genelf_get_error_slot();
  genelf_set_error_slot(&failed);
  int bits = genelf_elfbits(stream, 0, path);
  genelf_set_error_slot(saved);
  return failed != 0 ? -1 : bits;
}

void setAddressGeometry(bool is64) {
  demux_target_64bit = is64;
  demux_address_bytes = is64 ? 8 : 4;
  demux_address_words = is64 ? 2 : 1;
  demux_address_word_shift = demux_address_words - 1;
  demux_address_plus_word_bytes = demux_address_bytes + 4;
  demux_address_plus_word_words = demux_address_plus_word_bytes / 4;
  demux_address_mask = is64 ? 0xFFFFFFFDFFFFFFFFull : 0xFFFEFFFFull;
  // A set-up for a 32-bit target after a 64-bit one goes back to 4-byte
  // words.
  demux_dtrace_word_size = is64 && xswitch_values[XSW_Use64DtraceDemuxed] != 0 ? 8 : 4;
}

}  // namespace

void demuxReleaseSetUp() {
  for (Vantrel* v : {vantrel_lookahead_instance, vantrel_primary_instance})
    if (v != nullptr) v->releaseCores();
  delete demux_log_metadata;
  delete demux_target_state;
  demux_log_metadata = nullptr;
  demux_target_state = nullptr;
}

const char* demuxProcessTempDir() {
  static char path[V_PATH_MAX];
  static int32_t made_for = -1;
  int32_t pid = gen_getpid();
  if (made_for == pid) return path;
  char name[32];
  gen_snprintf(name, sizeof name, "vantrel-%d", pid);
  char* dir = gen_path_join(gen_temp_dir_hook(nullptr), name);
  bool fits = std::strlen(dir) < sizeof path;
  if (fits) std::strcpy(path, dir);
  gen_free_hook(dir);
  if (!fits) return nullptr;
  // The temporary directory is shared: a name someone else took, or one
  // that is not a private directory of ours, is not used.
  plat::DirResult r = plat::make_dir(path, 0700);
  if (r == plat::DirResult::failed || !plat::is_private_dir(path)) return nullptr;
  made_for = pid;
  return path;
}

Vantrel::Vantrel() {
  if (xswitch_values[XSW_VantrelKernelRecordLog] != 0 && !kernelRecordLogIsOpen()) {
    const char* dir = demuxProcessTempDir();
    char* path = dir != nullptr ? gen_path_join(dir, "vantrel_kernel_records.log") : nullptr;
    if (path == nullptr || !kernelRecordLogOpen(path))
      gen_warning("Cannot create the kernel-record log \"%s\".",
                  path != nullptr ? path : "vantrel_kernel_records.log");
    gen_free_hook(path);
  }
  if (vantrel_primary_instance == nullptr) {
    vantrel_current_instance = this;
    vantrel_primary_instance = this;
    // Finds a primary, so it creates no further instance.
    vantrel_lookahead_instance = new Vantrel();
  }
  dispatchSeen = false;
  entityInfoComplete = false;
}

void Vantrel::releaseCores() {
  if (cores != nullptr) {
    const bool primary = vantrel_primary_instance == this;
    for (int32_t i = 0; i < coreCount; ++i) {
      // The two instances share each core's queue; the primary owns it.
      if (primary) delete cores[i].timestamps;
      cores[i].timestamps = nullptr;
    }
    // A core's destructor acts for the instance that is current.
    Vantrel* saved = vantrel_current_instance;
    vantrel_current_instance = this;
    delete[] cores;
    vantrel_current_instance = saved;
    cores = nullptr;
    coreCount = 0;
  }
  delete[] sortScratch;
  sortScratch = nullptr;
  coreListHead = nullptr;
}

void Vantrel::clearEntities() {
  releaseCores();
  for (auto p = tasksByTid.first(); p != tasksByTid.end(); p = tasksByTid.next(p))
    delete tasksByTid.entry(p).value;
  tasksByTid.clear();
  tasksByUniqueTid.clear();
  for (auto p = addressSpaces.first(); p != addressSpaces.end(); p = addressSpaces.next(p))
    delete addressSpaces.entry(p).value;
  addressSpaces.clear();
  kernelAddressSpace = nullptr;
  uniqueIds.clear();
}

void Vantrel::clearState() {
  clearEntities();
  if (vantrel_primary_instance == this) demuxReleaseSetUp();
}

Vantrel::RunHold::RunHold() { run_going = true; }

bool Vantrel::RunHold::held() { return run_going; }

Vantrel::RunHold::~RunHold() { run_going = false; }

Vantrel::~Vantrel() {
  // A channel's instance may go inside a wait of a run: the run's current
  // instance is put back afterwards.
  Vantrel* const outer = vantrel_current_instance;
  vantrel_current_instance = this;
  clearState();
  if (vantrel_primary_instance == this) {
    // The primary's end is the process's.
    kernelRecordLogClose();
    vantrel_primary_instance = nullptr;
    Vantrel* lookahead = vantrel_lookahead_instance;
    vantrel_lookahead_instance = nullptr;
    delete lookahead;
    vantrel_current_instance = nullptr;
  } else {
    vantrel_current_instance = outer != this ? outer : vantrel_primary_instance;
  }
}

void Vantrel::finish() {
  // The decoders' JSON buffers go out with the history output, on the
  // normal and the fatal path alike.
  Kavro_FinishAllDecoders();
  closeHvsOutput();
  closeDTraceOutput();
  if (xswitch_values[XSW_VantrelBranchCoverage] != 0) profilerFinish();
}

bool Vantrel::init(DemuxTargetState* request, const char* traceDir, const char* otherDir,
                   int64_t logBytesToRead, int32_t hvsArgc, const char* const* hvsArgv,
                   bool* ulSupportPresent, bool* ulInitError, char** ulInitErrorStr,
                   uint64_t* wapBytesUsedAddr, uint64_t* wapBufAddr, const char* transcriptDir,
                   const char* actLikeVersion, char** version) {
  // The description of this set-up replaces the previous one.
  delete demux_target_state;
  demux_target_state = new DemuxTargetState();
  DemuxTargetState* state = demux_target_state;
  replaceText(&demux_transcript_dir, copyOrNull(transcriptDir));

  if (request->flat_log || !given(otherDir)) {
    takeOverState(state, request);
    // For this set-up's run only.
    demuxSetRunSwitch(XSW_VantrelCreatesHvsFile, 0);
    demuxSetRunSwitch(XSW_VantrelIgnoresEntitiesInInfoListFile, 0);
  } else {
    char* infoList = gen_path_join(otherDir, "info.list");
    DemuxTargetState_loadInfoList(state, infoList);
    gen_free_hook(infoList);
    // Taken over above with the rest; here they come from the request too.
    replaceText(&state->fake_checksum_mismatch_AS_name, request->fake_checksum_mismatch_AS_name);
    request->fake_checksum_mismatch_AS_name = nullptr;
    replaceText(&state->IDE_install_dir, request->IDE_install_dir);
    request->IDE_install_dir = nullptr;
  }

  demux_cpu_major = state->cpu_major_type;
  demux_cpu_minor = state->cpu_minor_type;
  demux_target_big_endian = state->big_endian ? 1 : 0;
  demux_big_endian_byte0 = state->big_endian ? 1 : 0;
  demux_big_endian_byte1 = demux_big_endian_byte0;
  // A budget of 0 is none, as for the log ranges.
  demux_log_bytes_to_read = logBytesToRead == 0 ? -1 : logBytesToRead;
  demux_log_bytes_read = 0;

  // A back end left from an earlier set-up must not stand in for this one.
  dt_arch_ops = nullptr;
  // An ARM core without its own numbering turns the out-of-order warning
  // off, for this run.
  const uint8_t warnsOutOfOrder = xswitch_values[XSW_VantrelWarnsOnOutOfOrderPC];
  DTArchSelection selection = dt_arch_select(demux_cpu_major, demux_cpu_minor);
  demuxNoteRunSwitch(XSW_VantrelWarnsOnOutOfOrderPC, warnsOutOfOrder);
  const bool haveBackEnd = selection.arch >= 0 && dt_arch_ops != nullptr;

  DemuxTargetState::AddressSpace* kernel = state->findKernelAddressSpace();
  if (kernel == nullptr && state->flat_log && state->num_address_spaces > 0)
    kernel = &state->address_spaces[0];
  const char* kernelPath = kernel != nullptr ? kernel->executable : nullptr;
  if (!given(kernelPath)) demuxFatalError("No kernel ELF file.");
  demux_kernel_aid = kernel->aid;
  demux_kernel_uniquifier = kernel->uniquifier;
  if (demux_kernel_elf_path == nullptr || std::strcmp(demux_kernel_elf_path, kernelPath) != 0) {
    replaceText(&demux_kernel_elf_path, gen_strdup(kernelPath));
    resetEntityUIDTable();
  }

  std::FILE* elf = plat::open_stream(kernelPath, "rb");
  plat::FileStat st;
  if (elf != nullptr && (plat::stat_fd(plat::stream_fd(elf), &st) != 0 ||
                         (st.mode & plat::kModeTypeMask) != plat::kModeRegular)) {
    std::fclose(elf);
    elf = nullptr;
  }
  if (elf == nullptr)
    demuxFatalError(
        "Kernel ELF file \"%s\" cannot be read.\nIf the file exists in a different location you "
        "can fix this with the \"sourceroot global\" command.",
        kernelPath);
  int32_t bits = kernelElfBits(elf, kernelPath);
  std::fclose(elf);
  if (bits != 32 && bits != 64) demuxFatalError("Unexpected kernel ELF address size: %d", bits);
  setAddressGeometry(bits == 64);
  demux_num_cores = state->num_cpus;
  demux_progress_counter = 0;

  HvsTargetInfo target;
  target.big_endian = state->big_endian;
  target.address_size = demux_address_bytes;
  target.tsc_offset = static_cast<uint64_t>(state->tscOffset);
  target.unreliable_frequency = state->unreliable_frequency;
  setHvsTargetInfo(target);

  // The cores of an earlier run point into the log metadata replaced here;
  // its tasks and address spaces belong to its own history: this set-up's
  // run starts from none, as a fresh process's would.
  for (Vantrel* v : {vantrel_lookahead_instance, vantrel_primary_instance}) {
    if (v == nullptr) continue;
    CurrentInstanceScope scope(v);
    v->clearEntities();
  }
  delete demux_log_metadata;
  demux_flat_log = state->flat_log;
  demux_log_metadata = state->flat_log ? new FlatLogMetaData(kernelPath) : new ULMetaData(kernelPath);
  demux_log_metadata->init(demux_num_cores, ulSupportPresent, ulInitError, ulInitErrorStr,
                           wapBytesUsedAddr, wapBufAddr);

  // A refusal with a reason says so in the flag too: the debugger reads
  // the flag, and would take the set-up for made.
  auto refuse = [&](char* text) {
    *ulInitError = true;
    replaceText(ulInitErrorStr, text);
    return false;
  };
  if (!haveBackEnd) {
    // No back end answers for this processor, and the kernel's image and
    // the whole demux need one: refused in the reply, ahead of what the
    // log metadata said, as the more telling reason.
    return refuse(
        gen_asprintf_varargs("Unsupported CPU type %d/%d.", demux_cpu_major, demux_cpu_minor));
  }
  if (!*ulSupportPresent || *ulInitError) return false;
  if (!given(otherDir)) return false;
  if (given(actLikeVersion)) {
    char* error = nullptr;
    if (!checkActLikeVersion(actLikeVersion, &error)) return refuse(error);
  }
  *version = buildVersionInfo();
  replaceText(&demux_callstack_path, gen_path_join(otherDir, "callstacks.list"));

  initTimingAdjustment(state);
  setHvsOutputDir(otherDir);
  initHvsOutput(state->IDE_install_dir, demux_num_cores, state->timestamp_frequency, hvsArgc,
                hvsArgv, getTimingAdjustment());

  if (!createKernelAddressSpace())
    return refuse(gen_strdup("Failed to initialize kernel AddressSpace."));
  // An earlier coverage run's marker would say that this run's profiles
  // are complete: it goes where the streams' own marker does, with or
  // without coverage. Its profiles may stay: a coverage run writes its own.
  {
    char* staleMarker = gen_path_join(otherDir, "profiler.done");
    if (staleMarker != nullptr) V_unlink(staleMarker);
    gen_free_hook(staleMarker);
  }
  // A stream that cannot be created ends the run: the trace would be lost
  // while the run looked complete. Without a directory for them there is
  // no file to name.
  if (!openDTraceOutput(traceDir, demux_num_cores)) {
    if (dtraceOutputFailedPath() != nullptr)
      PERROR_EXIT(-1, "Failed to create %s", dtraceOutputFailedPath());
    gen_error("Failed to create the trace streams in \"%s\".",
              traceDir != nullptr ? traceDir : "");
  }
  // The timestamp queue moves each task's block trace along.
  installBlockTraceHooks();

  demux_sub_tick_shift = HVSParser_SubTickShift();
  demux_sub_tick_unit = uint64_t{1} << demux_sub_tick_shift;
  // Without sub-ticks there is no half of one.
  demux_half_sub_tick = demux_sub_tick_shift > 0 ? uint64_t{1} << (demux_sub_tick_shift - 1) : 0;
  setAdjustmentTickScale(demux_sub_tick_shift, state->timestamp_frequency);
  if (xswitch_values[XSW_VantrelBranchCoverage] != 0) profilerSetOutputDir(otherDir);
  return true;
}

char* buildVersionInfo() {
  JsonValue* info = json_new_object();
  json_object_add_int32(info, "Version", 2);
  json_object_add_bool(info, "TOOLS-21650", demux_tools_21650);
  UTStringBuffer text;
  json_write(&text, info);
  json_free(info);
  return gen_strdup(text.text());
}

bool checkActLikeVersion(const char* text, char** error) {
  UTString parseError;
  JsonValue* info = json_parse_text(text, &parseError);
  if (info == nullptr) {
    *error = gen_asprintf_varargs("Failed to parse act like version information:\n%s\n%s\n",
                                  parseError.c_str(), text);
    return false;
  }
  uint8_t haveNotDemuxed = 0;
  if (json_object_get_bool(info, "HaveNotDemuxed", &haveNotDemuxed) && haveNotDemuxed != 0) {
    json_free(info);
    return true;
  }
  uint32_t versionNumber = 1;
  if (!json_object_get_uint32(info, "Version", &versionNumber)) versionNumber = 1;
  uint8_t tools21650 = 0;
  if (!json_object_get_bool(info, "TOOLS-21650", &tools21650)) tools21650 = 0;
  json_free(info);
  demux_tools_21650 = tools21650 != 0;
  if (versionNumber > 2) {
    *error = gen_strdup(
        "The loaded Debug Snapshot was generated with newer tools.\nTo use History and Rewindor "
        "you will need to load it with newer tools.\n");
    return false;
  }
  return true;
}

// --- the entity-UID table ---

namespace {

struct UidEntry {
  uint64_t parentUid;
  bool hasParent;
  char* name;
  char* exec;  // null when none
};

struct UidTable {
  bool loaded = false;
  SplayMap<uint64_t, UidEntry*> entries;
};

// Reachable until the process ends (never torn down by exit).
UidTable& uids() {
  static UidTable* table = new UidTable();
  return *table;
}

void clearUidEntries() {
  UidTable& table = uids();
  for (auto p = table.entries.first(); p != table.entries.end(); p = table.entries.next(p)) {
    UidEntry* e = table.entries.entry(p).value;
    gen_free_hook(e->name);
    gen_free_hook(e->exec);
    delete e;
  }
  table.entries.clear();
}

// Reads "<kernel executable>.uids"; every problem is an error and leaves
// the entries read before it.
void loadUidTable() {
  UidTable& table = uids();
  if (demux_kernel_elf_path == nullptr) {
    gen_error("\"%s\" unreadable or does not exist.", ".uids");
    return;
  }
  char* path = gen_strcat2(demux_kernel_elf_path, ".uids");
  char* text = nullptr;
  int64_t size = 0;
  if (gen_read_whole_file(path, &text, &size) != 0) {
    gen_error("\"%s\" unreadable or does not exist.", path);
    gen_free_hook(path);
    return;
  }
  UTString parseError;
  JsonValue* array = json_parse_text(text, &parseError);
  gen_free_hook(text);
  if (array == nullptr) {
    gen_error("Failed to parse \"%s\":\n%s", path, parseError.c_str());
  } else if (array->kind != JSON_ARRAY) {
    gen_error("\"%s\" does not contain a JSON array.", path);
  } else {
    for (uint32_t i = 0; i < array->count; ++i) {
      const JsonValue* item = array->payload.items[i];
      uint64_t uid = 0;
      if (!json_object_get_uint64(item, "UID", &uid)) {
        gen_error("Entry in UIDs array in \"%s\" does not contain a \"UID\" value.", path);
        break;
      }
      if (table.entries.find(uid) != nullptr) continue;  // the first one stays
      auto* e = new UidEntry{0, false, nullptr, nullptr};
      e->hasParent = json_object_get_uint64(item, "parentUID", &e->parentUid);
      const char* name = nullptr;
      e->name = gen_strdup(json_object_get_string(item, "name", &name) ? name : "NoName");
      const char* exec = nullptr;
      if (json_object_get_string(item, "exec", &exec) && exec != nullptr) e->exec = gen_strdup(exec);
      table.entries.insertUnique({uid, e});
    }
  }
  json_free(array);
  gen_free_hook(path);
}

// Copies text cut to at most limit characters, with its NUL; the end.
uint8_t* putCut(uint8_t* at, const char* text, int64_t limit) {
  size_t n = std::strlen(text);
  if (limit < 0) limit = 0;
  if (n > static_cast<uint64_t>(limit)) n = static_cast<size_t>(limit);
  std::memcpy(at, text, n);
  at[n] = '\0';
  return at + n + 1;
}

}  // namespace

void resetEntityUIDTable() {
  UidTable& table = uids();
  clearUidEntries();
  table.loaded = false;
}

int32_t lookupEntityUID(uint8_t* record) {
  UidTable& table = uids();
  if (!table.loaded) {
    table.loaded = true;
    loadUidTable();
  }
  uint8_t* text = record + KAVRO_ENTITY_HEADER_SIZE;
  uint64_t uid = 0;
  std::memcpy(&uid, text, sizeof uid);
  auto* node = table.entries.find(uid);
  if (node == nullptr) return 1;
  UidEntry* e = node->entry.value;
  constexpr int64_t kNameMax = 1089;
  int64_t nameLength = static_cast<int64_t>(std::strlen(e->name));
  if (nameLength > kNameMax) nameLength = kNameMax;
  uint8_t* after = putCut(text, e->name, kNameMax);
  if (e->exec == nullptr && e->hasParent) {
    auto* parent = table.entries.find(e->parentUid);
    if (parent != nullptr && parent->entry.value->exec != nullptr)
      e->exec = gen_strdup(parent->entry.value->exec);
  }
  // Name and path share the text area: a long name leaves the path empty.
  // Without an executable the path is empty too, not what the UID left.
  putCut(after, e->exec != nullptr ? e->exec : "", kNameMax - nameLength - 2);
  return 0;
}


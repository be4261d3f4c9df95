// The demux object's set-up: the instance pointers and the kernel-record
// log, Init's steps up to the log metadata (run parameters, the description
// taken over or read, the back-end choice, the kernel executable's class and
// the fatal texts), the version texts and the ".uids" resolver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <utility>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/program/vantrel.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel_params.h"
#include "elf/genelf.h"
#include "history/hvs_output.h"
#include "history/kavro_decoder.h"
#include "scenario_recorder/capture_io.h"
#include "scenario_recorder/image_io.h"
#include "demux/scenario.h"
#include "demux/switch_scope.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

using demuxtest::CaptureIO;
using testsupport::run_child;
using testsupport::TempDir;
using testsupport::write_file;

// Tests whose outcome ends the process start this program as a child and judge it by its exit
// status and output.
const std::string kProbe = VANTREL_PROBE_DIR "/setup_probe";
const std::string kElf32 = VANTREL_SOURCE_DIR "/tests/elf/fixtures/ppc32be.exe";
const std::string kElf64 = VANTREL_SOURCE_DIR "/tests/elf/fixtures/x86_64.exe";

// The switches a set-up may change, put back after each test.
struct SwitchGuard : demuxtest::SwitchSet {
  // The list names the switches that get saved. A test that writes another entry of xswitch_values
  // needs it added here, or the value leaks into the tests that follow.
  SwitchGuard()
      : SwitchSet({XSW_VantrelCreatesHvsFile, XSW_VantrelIgnoresEntitiesInInfoListFile,
                   XSW_VantrelWarnsOnOutOfOrderPC, XSW_Use64DtraceDemuxed, XSW_DTraceX64,
                   XSW_VantrelKernelRecordLog, XSW_AdjustFunctionRecords}) {}
};

// Where a set-up's trace streams go when the test does not say: a directory
// of this process's own (a stream that cannot be created ends the run).
const char* traceTempDir() {
  // The directory is made on the first call and lives as long as the process, so the pointer
  // returned stays valid for every Init that takes it as its traceDir.
  static TempDir dir;
  return dir.path().c_str();
}

// One Init request with its reply fields. At the end the run's outputs are
// ended as the program ends them and the back end Init chose is put back:
// trace streams left open would take the next run's cores and times.
struct Init {
  DemuxTargetState request;
  bool support = true;
  bool error = false;
  // The two reply texts start as null and change only when a run fills them in. This object owns
  // whatever arrives and releases it at the end.
  char* errorText = nullptr;
  uint64_t wapUsed = 0;
  uint64_t wapBuffer = 0;
  char* version = nullptr;

  // Builds a request for three big-endian cores with one task and two address spaces. Tests that
  // need another machine change the request's fields between construction and run.
  Init(int32_t major, int32_t minor, const std::string& kernel, bool flat = false) {
    request.cpu_major_type = major;
    request.cpu_minor_type = minor;
    request.num_cpus = 3;
    request.big_endian = true;
    request.flat_log = flat;
    request.allocate(1, 2, 0);
    request.tasks[0].tid = 9;
    request.tasks[0].aid = 0x20;
    // The kernel is the second space: the first one marked wins.
    request.address_spaces[0].aid = 0x20;
    // The texts are gen_strdup copies and not literals because they change owner: the set-up may
    // move them out of the request, and one test releases one with gen_free_hook to replace it.
    request.address_spaces[0].name = gen_strdup("app");
    request.address_spaces[0].executable = gen_strdup("/nowhere/app.elf");
    request.address_spaces[1].aid = 0x40;
    request.address_spaces[1].uniquifier = 6;
    request.address_spaces[1].kernel = true;
    request.address_spaces[1].executable = gen_strdup(kernel.c_str());
    request.IDE_install_dir = gen_strdup("/ide");
    request.fake_checksum_mismatch_AS_name = gen_strdup("app");
  }
  ~Init() {
    gen_free_hook(errorText);
    gen_free_hook(version);
    // The order matters: the outputs are ended while the back end chosen by the run is still
    // installed, and only then does the saved pointer go back.
    Vantrel::finish();
    dt_arch_ops = savedOps;
  }
  // Member initialisers run before the constructor's body, so this holds the back end that was in
  // place before the run could choose another.
  const DTArchOps* savedOps = dt_arch_ops;
  // A test may point this at a directory of its own, as long as it does so before calling run.
  const char* traceDir = traceTempDir();
  // Passes the request and the addresses of the reply fields to init and returns its verdict. Many
  // tests expect false here: the parameters are set before the log metadata is looked for, so they
  // can be checked even when the set-up ends early.
  bool run(CaptureIO& io, const char* other = nullptr, int64_t logBytes = 4096,
           const char* actLike = nullptr, const char* transcript = nullptr) {
    return io.vantrel()->init(&request, traceDir, other, logBytes, 0, nullptr, &support, &error,
                              &errorText, &wapUsed, &wapBuffer, transcript, actLike, &version);
  }
};

// Makes nullable C strings comparable: building a std::string from null is undefined, while here
// null against null compares as equal.
std::string str(const char* s) { return s != nullptr ? s : "<null>"; }

TEST(VantrelObject, PrimaryMakesTheLookAheadAndTakesItAlong) {
  {
    // The inner block ends the CaptureIO's life before the last three checks, which need all three
    // instance pointers cleared by its destruction.
    CaptureIO io;
    ASSERT_NE(vantrel_primary_instance, nullptr);
    EXPECT_EQ(io.vantrel(), vantrel_primary_instance);
    EXPECT_EQ(vantrel_current_instance, vantrel_primary_instance);
    ASSERT_NE(vantrel_lookahead_instance, nullptr);
    EXPECT_NE(vantrel_lookahead_instance, vantrel_primary_instance);
    EXPECT_FALSE(io.vantrel()->dispatchSeen);
    EXPECT_FALSE(io.vantrel()->entityInfoComplete);
  }
  EXPECT_EQ(vantrel_primary_instance, nullptr);
  EXPECT_EQ(vantrel_lookahead_instance, nullptr);
  EXPECT_EQ(vantrel_current_instance, nullptr);
}

TEST(VantrelObject, KernelRecordLogIsPrivateToTheProcess) {
  SwitchGuard switches;
  // The switch must be on before the CaptureIO is made: the log is expected to be open right after
  // construction, with no init call in between.
  xswitch_values[XSW_VantrelKernelRecordLog] = 1;
  std::string path;
  {
    CaptureIO io;
    ASSERT_TRUE(kernelRecordLogIsOpen());
    const char* dir = demuxProcessTempDir();
    ASSERT_NE(dir, nullptr);
    EXPECT_NE(std::string(dir).find("/vantrel-" + std::to_string(getpid())), std::string::npos);
    // With lstat a symbolic link would be reported as a link and fail the type checks below. With
    // stat the link's target would be examined instead.
    struct stat st;
    ASSERT_EQ(lstat(dir, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Kept outside the block because the file is read again after the instance has gone.
    path = std::string(dir) + "/vantrel_kernel_records.log";
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kernelRecordLogPrintf("record %d\n", 1);
  }
  // The text is compared only after the log has been closed, when nothing can still be waiting in
  // a buffer.
  EXPECT_FALSE(kernelRecordLogIsOpen());
  EXPECT_EQ(testsupport::read_file(path), "record 1\n");
  // The file goes first, since rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

TEST(VantrelObject, KernelRecordLogRefusesLinksAndOtherUsersFiles) {
  TempDir dir;
  std::string victim = dir.file("victim");
  write_file(victim, "keep me");
  std::string link = dir.file("link.log");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // The link leads to a file this user owns and may write, so the refusal can only come from the
  // link itself. The unchanged text below shows that the target was not truncated on the way.
  EXPECT_FALSE(kernelRecordLogOpen(link.c_str()));
  EXPECT_EQ(testsupport::read_file(victim), "keep me");

  std::string foreign = dir.file("foreign.log");
  write_file(foreign, "not yours");
  // The mode lets everybody write, so permissions alone would not stop the open. The owner has to
  // be what decides.
  chmod(foreign.c_str(), 0666);
  // Giving a file away needs privilege, and a process already running as user 65534 would own the
  // result. In both cases the check has no meaning and GTEST_SKIP returns from the test, leaving
  // out what follows as well.
  if (chown(foreign.c_str(), 65534, 65534) != 0 || geteuid() == 65534)
    GTEST_SKIP() << "cannot give a file to another user here";
  EXPECT_FALSE(kernelRecordLogOpen(foreign.c_str()));
  EXPECT_FALSE(kernelRecordLogIsOpen());
  EXPECT_EQ(testsupport::read_file(foreign), "not yours");

  // Our own earlier log is replaced.
  std::string own = dir.file("own.log");
  write_file(own, "old text");
  // Nothing is written between open and close, so the empty file afterwards shows that opening
  // dropped the old text.
  ASSERT_TRUE(kernelRecordLogOpen(own.c_str()));
  kernelRecordLogClose();
  EXPECT_EQ(testsupport::read_file(own), "");
}

TEST(VantrelInit, AddressGeometryFromTheKernelClass) {
  struct Case {
    const std::string* kernel;
    bool use64Dtrace;
    bool is64;
    // The columns hang together. For a 64-bit kernel an address is 8 bytes, which is 2 words or 1
    // shifted left by 1, and an address plus one word is 8 + 4 = 12 bytes or 3 words. The 32-bit
    // mask has bit 16 clear, the 64-bit one bit 33. The DTrace word is 8 bytes only when the
    // kernel is 64-bit and the switch is on.
    int32_t bytes, words, shift, plusBytes, plusWords;
    uint64_t mask;
    int32_t dtraceWord;
  } cases[] = {
      {&kElf32, true, false, 4, 1, 0, 8, 2, 0xFFFEFFFFull, 4},
      {&kElf64, true, true, 8, 2, 1, 12, 3, 0xFFFFFFFDFFFFFFFFull, 8},
      {&kElf64, false, true, 8, 2, 1, 12, 3, 0xFFFFFFFDFFFFFFFFull, 4},
      // After a 64-bit target, a 32-bit one is back to 4-byte words.
      {&kElf32, true, false, 4, 1, 0, 8, 2, 0xFFFEFFFFull, 4},
  };
  SwitchGuard switches;
  // One instance serves all cases because the geometry lives in globals: running 32-bit, 64-bit
  // and 32-bit again shows that each set-up writes every value and does not rely on the starting
  // state.
  CaptureIO io;
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.kernel + (c.use64Dtrace ? " Use64DtraceDemuxed" : ""));
    xswitch_values[XSW_Use64DtraceDemuxed] = c.use64Dtrace ? 1 : 0;
    Init init(52, 1, *c.kernel);
    EXPECT_FALSE(init.run(io));  // the log metadata finds no log
    EXPECT_EQ(demux_target_64bit, c.is64);
    EXPECT_EQ(demux_address_bytes, c.bytes);
    EXPECT_EQ(demux_address_words, c.words);
    EXPECT_EQ(demux_address_word_shift, c.shift);
    EXPECT_EQ(demux_address_plus_word_bytes, c.plusBytes);
    EXPECT_EQ(demux_address_plus_word_words, c.plusWords);
    EXPECT_EQ(demux_address_mask, c.mask);
    EXPECT_EQ(demux_dtrace_word_size, c.dtraceWord);
  }
}

TEST(VantrelInit, RunParametersFromTheRequest) {
  SwitchGuard switches;
  CaptureIO io;
  Init init(52, 7, kElf32);
  // A leftover count from an earlier run. The zero expected below proves that init resets it.
  demux_log_bytes_read = 99;
  EXPECT_FALSE(init.run(io, nullptr, 4096));
  EXPECT_EQ(demux_cpu_major, 52);
  EXPECT_EQ(demux_cpu_minor, 7);
  EXPECT_EQ(demux_target_big_endian, 1);
  EXPECT_EQ(demux_big_endian_byte0, 1);
  EXPECT_EQ(demux_big_endian_byte1, 1);
  EXPECT_EQ(demux_log_bytes_to_read, 4096);
  EXPECT_EQ(demux_log_bytes_read, 0);
  EXPECT_EQ(demux_num_cores, 3);
  EXPECT_EQ(demux_kernel_aid, 0x40u);
  EXPECT_EQ(demux_kernel_uniquifier, 6u);
  EXPECT_EQ(str(demux_kernel_elf_path), kElf32);
  // This has to be an ASSERT: typeid on a dereferenced null pointer throws. Comparing typeid
  // demands exactly ULMetaData, where a dynamic_cast would also accept a class derived from it.
  ASSERT_NE(demux_log_metadata, nullptr);
  EXPECT_EQ(typeid(*demux_log_metadata), typeid(ULMetaData));
  EXPECT_FALSE(demux_flat_log);
}

// A unified log (1 core, 32-bit little-endian) and a flat log, generic
// processor.
const char kUnifiedScenario[] =
    "{\"elfClass\":32,\"cpuMajor\":52,\"cpuMinor\":1,\"chunkSize\":4096,"
    "\"cores\":[{\"newestKernel\":1,\"newestTask\":0,\"apertureStart\":\"0x100000\","
    "\"apertureEnd\":\"0x1fffff\"}],\"oldestDecodable\":0,\"descriptors\":["
    "{\"kernelFirst\":\"0x100000\",\"beginTime\":1000,\"older\":null,\"newer\":1,"
    "\"bytesUsed\":256},"
    "{\"kernelFirst\":\"0x101000\",\"beginTime\":1010,\"older\":0,\"newer\":null,"
    "\"bytesUsed\":256}]}";
const char kFlatScenario[] =
    "{\"elfClass\":32,\"cpuMajor\":52,\"flatLog\":{\"tracebufAddress\":\"0x80000\","
    "\"tracebufSize\":\"0x2000\",\"configAddress\":\"0x90000\",\"K\":\"0x1800\","
    "\"T\":\"0x340\",\"B\":\"0x120\"}}";

TEST(VantrelInit, WithoutOtherDirectoryOrWithFlatLogTheRequestIsTakenOver) {
  demuxtest::Scenarios made;
  // The order fixes the index used below: image and kernel 0 belong to the unified log, 1 to the
  // flat log.
  ASSERT_TRUE(made.make({kUnifiedScenario, kFlatScenario}));
  SwitchGuard switches;
  TempDir other;
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat log with an other directory" : "no other directory");
    const size_t i = flat ? 1 : 0;
    demuxtest::VantrelImageIO io(made.image(i));
    ASSERT_EQ(io.error(), "");
    // Both switches start on so that the zeros expected after the run show that taking over the
    // request turned them off.
    xswitch_values[XSW_VantrelCreatesHvsFile] = 1;
    xswitch_values[XSW_VantrelIgnoresEntitiesInInfoListFile] = 1;
    Init init(52, 1, made.kernel(i), flat);
    init.request.big_endian = false;  // as generated, one core
    init.request.num_cpus = 1;
    if (flat) {
      // A flat log's kernel is the first address space, marked or not.
      init.request.address_spaces[1].kernel = false;
      // The generated kernel must sit in the first space for the flat log. After the swap the
      // space with aid 0x20 names it, which is why demux_kernel_aid is 0x20 there and 0x40 for the
      // unified log.
      std::swap(init.request.address_spaces[0].executable,
                init.request.address_spaces[1].executable);
    }
    // Without an other directory there is nowhere to write: refused.
    EXPECT_EQ(init.run(io, flat ? other.path().c_str() : nullptr), flat);
    // A run without an other directory returns false and still reports support, so the two results
    // have to be read separately.
    EXPECT_TRUE(init.support);
    ASSERT_NE(demux_target_state, nullptr);
    EXPECT_EQ(demux_target_state->num_tasks, 1);
    EXPECT_EQ(demux_target_state->num_address_spaces, 2);
    EXPECT_EQ(str(demux_target_state->IDE_install_dir), "/ide");
    EXPECT_EQ(str(demux_target_state->fake_checksum_mismatch_AS_name), "app");
    // The request keeps nothing.
    EXPECT_EQ(init.request.num_tasks, 0);
    EXPECT_EQ(init.request.address_spaces, nullptr);
    EXPECT_EQ(init.request.IDE_install_dir, nullptr);
    EXPECT_EQ(xswitch_values[XSW_VantrelCreatesHvsFile], 0);
    EXPECT_EQ(xswitch_values[XSW_VantrelIgnoresEntitiesInInfoListFile], 0);
    EXPECT_EQ(demux_flat_log, flat);
    EXPECT_EQ(demux_kernel_aid, flat ? 0x20u : 0x40u);
    ASSERT_NE(demux_log_metadata, nullptr);
    EXPECT_EQ(typeid(*demux_log_metadata) == typeid(FlatLogMetaData), flat);
  }
}

// The whole set-up from a generated kernel, image and "info.list" (with a
// decoder adjustment added), the history file written by the stand-in
// library beside the program.
TEST(VantrelInit, WholeSetUpAndItsRefusals) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kUnifiedScenario));
  TempDir other;
  write_file(other.file("info.list"),
             "decoderFeeAdjust: 12345678901234567\n" + testsupport::read_file(made.infoList()));
  std::string installDir = VANTREL_BINARY;
  // Cuts the program's path at its last slash, leaving the directory that holds it.
  installDir.erase(installDir.rfind('/'));
  SwitchGuard switches;
  xswitch_values[XSW_AdjustFunctionRecords] = 1;
  // The SwitchGuard covers only switches. This global is a plain flag, so the test saves it and
  // puts it back by hand.
  const bool savedFlag = demux_tools_21650;
  struct Case {
    const char* actLike;
    bool ok;
    const char* version;   // null: none given
    const char* refusal;   // null: none
  } cases[] = {
      {nullptr, true, "{ \"Version\" : 2, \"TOOLS-21650\" : true }", nullptr},
      {"{\"Version\": 2}", true, "{ \"Version\" : 2, \"TOOLS-21650\" : false }", nullptr},
      {"{\"Version\": 3}", false, nullptr,
       "The loaded Debug Snapshot was generated with newer tools.\nTo use History and Rewindor "
       "you will need to load it with newer tools.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actLike != nullptr ? c.actLike : "no act-like version");
    // Set anew for each case because a run can clear it: the second case's text has no TOOLS-21650
    // entry, which leaves the flag false.
    demux_tools_21650 = true;
    // One history file per process: the converter keeps its state.
    xswitch_values[XSW_VantrelCreatesHvsFile] = &c == &cases[0] ? 1 : 0;
    demuxtest::VantrelImageIO io(made.image());
    Init init(16, 0, "/unused");  // the description comes from info.list
    // The constructor's copy is released before the pointer is overwritten, otherwise it would
    // leak.
    gen_free_hook(init.request.IDE_install_dir);
    init.request.IDE_install_dir = gen_strdup(installDir.c_str());
    // Trace streams and the other directory share one place here, so the checks after the loop
    // find every output under the same path.
    init.traceDir = other.path().c_str();
    EXPECT_EQ(init.run(io, other.path().c_str(), -1, c.actLike, "/transcripts"), c.ok);
    // Every reader that guarded its ELF reads put the slot back as it was.
    EXPECT_EQ(genelf_get_error_slot(), nullptr);
    EXPECT_TRUE(init.support);
    // A refusal with a reason raises the flag beside it.
    EXPECT_EQ(init.error, c.refusal != nullptr);
    EXPECT_EQ(str(init.errorText), str(c.refusal));
    EXPECT_EQ(str(init.version), str(c.version));
    EXPECT_EQ(str(demux_transcript_dir), "/transcripts");
    EXPECT_EQ(demux_log_bytes_to_read, -1);
    if (c.ok) {
      EXPECT_EQ(str(demux_callstack_path), other.file("callstacks.list"));
      // The second case runs with the history file switch off and still expects this, because the
      // converter keeps the state the first case gave it.
      EXPECT_TRUE(hvsOutputInitialized());
      EXPECT_EQ(str(getHvsOutputDir()), other.path());
      // 100 MHz reaches 2^34 after 8 shifts.
      EXPECT_EQ(demux_sub_tick_shift, 8);
      EXPECT_EQ(demux_sub_tick_unit, 256u);
      EXPECT_EQ(demux_half_sub_tick, 128u);
      EXPECT_EQ(getTimingAdjustment()->decoderFeeAdjust, 12345678901234567u);
      // 12345678901234567 / 2^56 * 1e8 = 17133071.213474527 (Python)
      EXPECT_EQ(timingAdjustmentTicks(), 17133071u);
    }
    // Ends the outputs while the instance and the request are both alive. The Init destructor
    // calls finish again a moment later, so finish has to accept being called twice in a row.
    Vantrel::finish();
  }
  EXPECT_TRUE(testsupport::read_file(other.file("output.hvs")).size() > 0);
  // The trace streams were opened in the trace directory: the header's
  // first word is the target's address size.
  std::string dtrace = testsupport::read_file(other.file("demuxed_dtrace"));
  // The size is asserted first because the next line indexes into the text.
  ASSERT_GE(dtrace.size(), 16u);
  EXPECT_EQ(static_cast<uint8_t>(dtrace[0]), demux_address_bytes);
  EXPECT_EQ(access(other.file("demuxer.done").c_str(), F_OK), 0);
  demux_tools_21650 = savedFlag;
}

TEST(VantrelInit, WithOtherDirectoryTheDescriptionComesFromInfoList) {
  SwitchGuard switches;
  TempDir other;
  // Every value checked below differs from the request's, so none can pass by accident: 52/3
  // against 16/1, little against big endian, 2 cores against 3, aid 0x77 against 0x40, uniquifier
  // 4 against 6, and a 64-bit kernel against a 32-bit one.
  write_file(other.file("info.list"),
             "TS freq: 1000\nNum Cores: 2\nCPU Major: 52\nCPU Minor: 3\nEndian: LITTLE\n"
             "Kernel: yes\nAddress space: kernel\nASID: 0x77\nUniquifier: 4\nExecutable: " +
                 kElf64 + "\n");
  CaptureIO io;
  xswitch_values[XSW_VantrelCreatesHvsFile] = 1;
  Init init(16, 1, kElf32);
  EXPECT_FALSE(init.run(io, other.path().c_str()));
  EXPECT_EQ(demux_cpu_major, 52);
  EXPECT_EQ(demux_cpu_minor, 3);
  EXPECT_EQ(demux_target_big_endian, 0);
  EXPECT_EQ(demux_num_cores, 2);
  EXPECT_EQ(demux_kernel_aid, 0x77u);
  EXPECT_EQ(demux_kernel_uniquifier, 4u);
  EXPECT_TRUE(demux_target_64bit);
  // The request's tasks stay unused; its two texts move over all the same.
  EXPECT_EQ(init.request.num_tasks, 1);
  EXPECT_EQ(str(demux_target_state->IDE_install_dir), "/ide");
  EXPECT_EQ(init.request.IDE_install_dir, nullptr);
  // The switch keeps its value on this path. It is cleared only when the request itself is taken
  // over.
  EXPECT_EQ(xswitch_values[XSW_VantrelCreatesHvsFile], 1);
}

TEST(VantrelInit, ProcessorWithoutBackEndIsRefusedInTheReply) {
  SwitchGuard switches;
  CaptureIO io;
  // The three rows for major 4 show that it takes two conditions: 4/3 is refused with the switch
  // on, 4/4 with the switch off, and 4/4 passes with it on.
  struct Case {
    int32_t major, minor;
    bool x64Switch;
    const char* want;  // null: a back end was chosen
  } cases[] = {
      {99, 3, true, "Unsupported CPU type 99/3."},
      {4, 3, true, "Unsupported CPU type 4/3."},
      {4, 4, false, "Unsupported CPU type 4/4."},
      {4, 4, true, nullptr},  // x86-64 with its switch on
      {52, 1, true, nullptr},
      {50, 1, true, nullptr},
      {16, 91, true, nullptr},
      {24, 1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.minor));
    xswitch_values[XSW_DTraceX64] = c.x64Switch ? 1 : 0;
    Init init(c.major, c.minor, kElf32);
    // False in every case, since even a chosen back end is followed by a search for a log that is
    // not there. Only the error text tells the two outcomes apart.
    EXPECT_FALSE(init.run(io));
    if (c.want != nullptr) {
      EXPECT_TRUE(init.error);
      EXPECT_EQ(str(init.errorText), c.want);
    } else {
      EXPECT_EQ(str(init.errorText).find("Unsupported"), std::string::npos);
    }
  }
}

TEST(VantrelInit, ArmCoreZeroTurnsOutOfOrderWarningsOff) {
  SwitchGuard switches;
  CaptureIO io;
  // ARM processor 0 ("arm7") has no core number; 2 ("arm7tm") is core 1.
  struct Case {
    int32_t minor;
    uint8_t want;
  } cases[] = {{2, 1}, {0, 0}};
  for (const Case& c : cases) {
    // Raised before each run, because a run may lower it and the next case must not inherit that.
    xswitch_values[XSW_VantrelWarnsOnOutOfOrderPC] = 1;
    Init init(24, c.minor, kElf32);
    init.run(io);
    EXPECT_EQ(xswitch_values[XSW_VantrelWarnsOnOutOfOrderPC], c.want) << c.minor;
  }
}

TEST(VantrelInit, FatalKernelTexts) {
  TempDir dir;
  std::string shortFile = dir.file("short.elf");
  // The literal is split because a hex escape takes every hex digit that follows, and the E would
  // be read as part of it. The file stops one byte short of the four-byte ELF magic.
  write_file(shortFile, "\x7f" "EL");
  std::string badClass = dir.file("class3.elf");
  // Seven explicit bytes and 57 zeros make 64, the size of a 64-bit ELF header. The fifth byte is
  // the class, and 3 is neither 1 (32-bit) nor 2 (64-bit).
  write_file(badClass, std::string("\x7f" "ELF\x03\x01\x01", 7) + std::string(57, '\0'));
  std::string missing = dir.file("missing.elf");
  const std::string cannot = "\" cannot be read.\nIf the file exists in a different location you "
                             "can fix this with the \"sourceroot global\" command.\n";
  // A path that is missing and one that is a directory give the same text. A file that can be read
  // but yields no valid class, whether too short or marked 3, is reported as size -1.
  struct Case {
    std::string kernel;
    bool flat;
    std::string err;
  } cases[] = {
      {"-", false, "No kernel ELF file.\n"},
      {"-", true, "No kernel ELF file.\n"},
      {missing, false, "Kernel ELF file \"" + missing + cannot},
      {dir.path(), false, "Kernel ELF file \"" + dir.path() + cannot},
      {badClass, false, "Unexpected kernel ELF address size: -1\n"},
      {shortFile, false, "Unexpected kernel ELF address size: -1\n"},
  };
  for (const Case& c : cases) {
    // The program's path appears twice: run_child takes it as the file to start, and the list
    // repeats it as the child's argv[0].
    std::vector<std::string> args = {kProbe, "init", c.kernel};
    if (c.flat) args.push_back("flat");
    auto r = run_child(kProbe, args);
    // Messages go through the channel, which writes standard output.
    EXPECT_EQ(r.exit_status, 255) << c.kernel;
    EXPECT_EQ(r.out, "setup_probe: fatal: " + c.err) << c.kernel;
    EXPECT_EQ(r.err, "") << c.kernel;
  }
}

TEST(TimingReport, BeforeAnySetUpIsAnAssertion) {
  TempDir dumps;
  // The environment entry sends the abort dump into the temporary directory. An assertion differs
  // from a fatal text in two ways: the status is 1 and not 255, and the text goes to standard
  // error.
  auto r = run_child(kProbe, {kProbe, "report-first"}, {"QXR_RNE_DUMP_PATH=" + dumps.path() + "/"});
  EXPECT_EQ(r.exit_status, 1);
  // The assertion's text, then the base library's note on the abort dump.
  const std::string want = "setup_probe: assertion: initialized\n";
  EXPECT_EQ(r.err.substr(0, want.size()), want);
  // The search starts behind the assertion's own text, which makes the order of the two messages
  // part of the check.
  EXPECT_NE(r.err.find("has encountered an assertion failure", want.size()), std::string::npos);
}

TEST(VersionInfo, CompactObjectCheckedByPython) {
  bool saved = demux_tools_21650;
  demux_tools_21650 = true;
  char* text = buildVersionInfo();
  EXPECT_EQ(str(text), "{ \"Version\" : 2, \"TOOLS-21650\" : true }");
  TempDir dir;
  write_file(dir.file("v.json"), text);
  gen_free_hook(text);
  // An independent parser reads the text back, so the format is not judged only by a string
  // comparison. The script prints the object without spaces.
  auto r = run_child(VANTREL_PYTHON, {VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/json_check.py",
                                      dir.file("v.json")});
  EXPECT_EQ(r.out, "{\"Version\":2,\"TOOLS-21650\":true}") << r.err;
  demux_tools_21650 = saved;
}

TEST(VersionInfo, ActLikeVersions) {
  // With HaveNotDemuxed true the version is not looked at, so even 9 passes and the flag stays.
  // Otherwise the flag takes the value of TOOLS-21650, or false when that is absent, and this
  // happens even for the refused version 3. A missing version is accepted.
  struct Case {
    const char* text;
    bool accepted;
    bool flagAfter;  // starting from true
    const char* error;
  } cases[] = {
      {"{\"HaveNotDemuxed\": true, \"Version\": 9}", true, true, nullptr},
      {"{\"HaveNotDemuxed\": false, \"Version\": 2}", true, false, nullptr},
      {"{\"Version\": 2}", true, false, nullptr},
      {"{\"Version\": 2, \"TOOLS-21650\": true}", true, true, nullptr},
      {"{}", true, false, nullptr},
      {"{\"Version\": 3}", false, false,
       "The loaded Debug Snapshot was generated with newer tools.\nTo use History and Rewindor "
       "you will need to load it with newer tools.\n"},
  };
  bool saved = demux_tools_21650;
  for (const Case& c : cases) {
    demux_tools_21650 = true;
    char* error = nullptr;
    EXPECT_EQ(checkActLikeVersion(c.text, &error), c.accepted) << c.text;
    EXPECT_EQ(demux_tools_21650, c.flagAfter) << c.text;
    EXPECT_EQ(str(error), str(c.error)) << c.text;
    gen_free_hook(error);
  }
  // What the debugger is told follows the flag.
  demux_tools_21650 = false;
  char* text = buildVersionInfo();
  EXPECT_EQ(str(text), "{ \"Version\" : 2, \"TOOLS-21650\" : false }");
  gen_free_hook(text);

  char* error = nullptr;
  // The object breaks off after the colon. The reply must begin with the fixed text, which rfind
  // with position 0 tests as a prefix, and must quote the input on a line of its own.
  EXPECT_FALSE(checkActLikeVersion("{\"Version\": ", &error));
  std::string e = str(error);
  EXPECT_EQ(e.rfind("Failed to parse act like version information:\nError", 0), 0u) << e;
  EXPECT_NE(e.find("\n{\"Version\": \n"), std::string::npos) << e;
  gen_free_hook(error);
  demux_tools_21650 = saved;
}

// --- the ".uids" table ---

class EntityUids : public ::testing::Test {
 protected:
  // The resolver looks for the table beside the path in this global, with .uids appended. The
  // reset drops any table loaded earlier, so a test may write its file after SetUp and have it
  // read at the first lookup.
  void SetUp() override {
    saved_ = demux_kernel_elf_path;
    kernel_ = dir_.file("kernel.elf");
    demux_kernel_elf_path = gen_strdup(kernel_.c_str());
    resetEntityUIDTable();
  }
  void TearDown() override {
    // The table is dropped while the path it was loaded for still exists. Then the copy is freed
    // and the former pointer restored.
    resetEntityUIDTable();
    gen_free_hook(demux_kernel_elf_path);
    demux_kernel_elf_path = saved_;
  }
  // Resolves uid in a record of the decoder's full size; the text area as
  // "name|exec" (exec absent: "name"), or "-" when not found.
  std::string resolve(uint64_t uid) {
    uint8_t record[KAVRO_ENTITY_RECORD_SIZE];
    // The filler is not zero, so a terminator the resolver forgets to write cannot be supplied by
    // the buffer.
    std::memset(record, 0xEE, sizeof record);
    // The UID lies at the very place where the texts will be written, so a successful lookup
    // overwrites its own key.
    std::memcpy(record + KAVRO_ENTITY_HEADER_SIZE, &uid, sizeof uid);
    if (lookupEntityUID(record) != 0) return "-";
    const char* name = reinterpret_cast<const char*>(record + KAVRO_ENTITY_HEADER_SIZE);
    std::string out(name, strnlen(name, KAVRO_ENTITY_TEXT_SIZE));
    size_t nameBytes = out.size() + 1;
    // A name that takes up the whole area leaves no byte for the path, and reading further would
    // run past it. The marker makes that visible in the comparison.
    if (nameBytes >= KAVRO_ENTITY_TEXT_SIZE) return out + "|<no room>";
    std::string exec(name + nameBytes, strnlen(name + nameBytes, KAVRO_ENTITY_TEXT_SIZE - nameBytes));
    if (nameBytes + exec.size() >= KAVRO_ENTITY_TEXT_SIZE) return out + "|<unterminated>";
    return exec.empty() ? out : out + "|" + exec;
  }
  void writeUids(const std::string& text) { write_file(kernel_ + ".uids", text); }

  TempDir dir_;
  std::string kernel_;
  char* saved_ = nullptr;
};

TEST_F(EntityUids, NamesExecutablesAndParents) {
  // UID 1 appears twice and the first entry wins. UID 3 has neither a name nor a parent in the
  // table, so it falls back to NoName without a path.
  writeUids(
      "[{\"UID\": 1, \"name\": \"app\", \"exec\": \"/bin/app\"},"
      " {\"UID\": 2, \"parentUID\": 1, \"name\": \"worker\"},"
      " {\"UID\": 3, \"parentUID\": 77},"
      " {\"UID\": 1, \"name\": \"later\", \"exec\": \"/bin/later\"},"
      " {\"UID\": 4, \"name\": \"lone\"},"
      // Its UID's bytes lie after the name's NUL: the path must be empty.
      " {\"UID\": 9187201950435737348, \"name\": \"ab\"}]");
  testsupport::MessageLog log;
  EXPECT_EQ(resolve(1), "app|/bin/app");
  EXPECT_EQ(resolve(2), "worker|/bin/app");  // the parent's executable
  EXPECT_EQ(resolve(2), "worker|/bin/app");  // and kept
  EXPECT_EQ(resolve(3), "NoName");
  EXPECT_EQ(resolve(4), "lone");
  // Stored low byte first, the UID is 04 followed by seven bytes of 7F. The name with its NUL
  // covers three of them, so a path left unwritten would show up as 7F characters. A small UID
  // such as 4 would leave zeros there and hide it.
  EXPECT_EQ(resolve(0x7F7F7F7F7F7F7F04), "ab");
  EXPECT_EQ(resolve(5), "-");
  EXPECT_EQ(log.joined(), "");
}

TEST_F(EntityUids, LongTextsStayInTheTextArea) {
  // Longer than any room left behind a name, so the expected path length depends on the area
  // alone. For a name of 10 that is 10 + 1 + 1077 + 1 = 1089 bytes.
  std::string exec(2000, 'e');
  struct Case {
    size_t nameLength;
    size_t wantName, wantExec;
  } cases[] = {
      {10, 10, 1089 - 10 - 2},
      {1087, 1087, 0},
      {1088, 1088, 0},  // the cut would be -1
      {1089, 1089, 0},  // -2
      {1500, 1089, 0},
  };
  std::string text = "[";
  // Puts a comma before every entry but the first and numbers the UIDs from 1, so case i is found
  // again under UID i + 1.
  for (size_t i = 0; i < std::size(cases); ++i)
    text += std::string(i ? "," : "") + "{\"UID\": " + std::to_string(i + 1) + ", \"name\": \"" +
            std::string(cases[i].nameLength, 'n') + "\", \"exec\": \"" + exec + "\"}";
  writeUids(text + "]");
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint8_t record[KAVRO_ENTITY_RECORD_SIZE];
    // Here strlen stops only at a NUL the resolver wrote, since the filler contains none.
    std::memset(record, 0xEE, sizeof record);
    uint64_t uid = i + 1;
    std::memcpy(record + KAVRO_ENTITY_HEADER_SIZE, &uid, sizeof uid);
    ASSERT_EQ(lookupEntityUID(record), 0);
    const char* name = reinterpret_cast<const char*>(record + KAVRO_ENTITY_HEADER_SIZE);
    EXPECT_EQ(std::strlen(name), cases[i].wantName) << cases[i].nameLength;
    EXPECT_EQ(std::strlen(name + cases[i].wantName + 1), cases[i].wantExec)
        << cases[i].nameLength;
  }
}

TEST_F(EntityUids, BadTablesAreReportedOnce) {
  const std::string path = kernel_ + ".uids";
  // The third table shows where loading stops: the entry before the faulty one still resolves,
  // while UID 3 behind it is not found.
  struct Case {
    const char* text;  // null: no file
    std::string message;
    uint64_t found;  // a UID still resolved, 0 for none
  } cases[] = {
      {nullptr, "3:\"" + path + "\" unreadable or does not exist.", 0},
      {"{\"UID\": 1}", "3:\"" + path + "\" does not contain a JSON array.", 0},
      {"[{\"UID\": 1, \"name\": \"a\"}, {\"name\": \"b\"}, {\"UID\": 3}]",
       "3:Entry in UIDs array in \"" + path + "\" does not contain a \"UID\" value.", 1},
      {"[7]", "3:Entry in UIDs array in \"" + path + "\" does not contain a \"UID\" value.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "no file");
    // Removes the previous case's file, so the case without a text really has none. On the first
    // pass there is nothing to remove and the failure does not matter.
    unlink(path.c_str());
    if (c.text != nullptr) writeUids(c.text);
    resetEntityUIDTable();
    testsupport::MessageLog log;
    EXPECT_EQ(resolve(3), "-");
    // The second lookup must stay silent: a failed load is remembered until the next reset, so the
    // log holds one message for two misses.
    EXPECT_EQ(resolve(3), "-");
    EXPECT_EQ(log.joined(), c.message);
    if (c.found != 0) {
      EXPECT_EQ(resolve(c.found), "a");
    }
  }
  writeUids("[{\"UID\": ");
  resetEntityUIDTable();
  testsupport::MessageLog log;
  EXPECT_EQ(resolve(1), "-");
  // Asserted before the first message is read. Only the beginning of that message is compared, as
  // the rest is the parser's own wording.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.messages()[0].text.rfind("Failed to parse \"" + path + "\":\nError", 0), 0u)
      << log.messages()[0].text;
}

}  // namespace

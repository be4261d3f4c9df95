// Address spaces through time and their profiles: with branch coverage on,
// an address space's creation record (the end of its life in the backwards
// walk) writes its profile; off, nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "demux/elf_info_fixture.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "demux/switch_scope.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_profiler.h"
#include "scenario_recorder/capture_io.h"
#include "support/child.h"
#include "support/message_log.h"
#include "support/scripted_arch.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "symtab/table/st_symtab.h"

namespace {

using demuxtest::CaptureIO;
using demuxtest::SwitchScope;
using demuxtest::SwitchSet;
using testsupport::TempDir;

TEST(ProfileRecords, CreationRecordWritesTheProfileWhenCoverageIsOn) {
  for (bool coverage : {true, false}) {
    SwitchSet off({}, {XSW_VantrelCreatesHvsFile, XSW_VantrelIgnoresEntitiesInInfoListFile});
    SwitchScope branch(XSW_VantrelBranchCoverage, coverage ? 1 : 0);
    TempDir dir;
    CaptureIO io;
    Vantrel* v = io.vantrel();
    profilerReset();
    profilerSetOutputDir(dir.path().c_str());
    auto image = demuxtest::make_image("/fixture/bin/prog");
    image->addTextRange(0x1000, 0x1010, 0, "/fixture/bin/prog");

    // The image's prototype (no symbol table: ranges only), and the address
    // space's copy of it.
    DemuxAddressSpace* first = v->handleAddressSpaceDestruction(0x60, 4, "a", 100, true);
    first->elfInfo = image.get();
    DemuxAddressSpace* saved = dt_current_as;
    dt_current_as = first;
    {
      testsupport::MessageLog quiet;  // no symbol table
      profilerAddELF(image.get(), nullptr);
    }
    dt_current_as = saved;
    profilerAddAddressSpace(first);
    EXPECT_NE(profilerProfile(0x60), nullptr);

    v->handleAddressSpaceCreation(0x60);
    EXPECT_EQ(std::filesystem::exists(dir.file("prog_96_dtrace.pro")), coverage);
    EXPECT_EQ(profilerProfile(0x60) == nullptr, coverage);
    profilerReset();
  }
}

// An image loaded with coverage on gets its prototype from its text ranges
// and its symbol table's procedures (the fixture's table has none), and
// the address space loading it a copy.
TEST(ProfileRecords, ImageLoadingBuildsThePrototype) {
  testsupport::ScriptedArch arch;
  demuxtest::ValueScope<int32_t> bytes(&demux_address_bytes, 4);
  demuxtest::ValueScope<bool> tools(&demux_tools_21650, true);
  SwitchScope version(XSW_RequireQXPePatchVersion, 1);
  SwitchScope branch(XSW_VantrelBranchCoverage, 1);
  const std::string fixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/demux/fixtures/";
  const std::string elf = fixtures + "patch_32le.elf";
  STSymbolTable* table =
      ST_Create(nullptr, 0, elf.c_str(), (fixtures + "image.dnm").c_str());
  ASSERT_NE(table, nullptr);
  profilerReset();
  auto info = demuxtest::make_image(elf.c_str(), true);
  DemuxAddressSpace as(0x70, 5, "a", false, true, false, false, false, nullptr, ~0ull, 0, nullptr,
                       nullptr, false, false);
  as.uniqueId = 0x70;
  demuxtest::ValueScope<DemuxAddressSpace*> current(&dt_current_as, &as);
  {
    testsupport::MessageLog log;
    ASSERT_TRUE(info->init(table));
  }
  const ProfileRecord* prototype = profilerPrototype(info.get());
  ASSERT_NE(prototype, nullptr);
  EXPECT_EQ(prototype->name, elf);
  ASSERT_EQ(prototype->ranges.size(), 1u);
  EXPECT_EQ(prototype->ranges[0].start, 0x1000u);
  EXPECT_EQ(prototype->ranges[0].end, 0x1100u);
  const ProfileRecord* copy = profilerProfile(0x70);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ranges.size(), 1u);
  profilerReset();
  ST_Destroy(table);
}

}  // namespace

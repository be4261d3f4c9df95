// The description tables of the generated interfaces: counts, order, field
// tables that hold exactly the member names of the formats, sample rows,
// handler orders and scope names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "stp/interfaces_support.h"

namespace {

// Puts the static tables of three unrelated classes into one shape, so a single loop can check
// them all. It holds pointers into those tables; only recordOnly is owned.
struct Tables {
  const char* what;
  // Null with a count of 0 for an interface that has no field table.
  const char* const* fields;
  int32_t fieldCount;
  const STPMessageRow* incoming;
  int32_t incomingCount;
  const STPMessageRow* outgoing;
  int32_t outgoingCount;
  const char* const* handlers;
  // Members of records that no message carries.
  std::vector<std::string> recordOnly;
};

std::vector<Tables> allTables() {
  using V = Vantrel_demuxer_Impl;
  using S = ServiceRouter_plugin_Impl;
  using W = WhiteBoard_client_Impl;
  // The order matters: the count test pairs these entries with its expected numbers by position.
  return {
      {"Vantrel",
       V::kFieldNames,
       V::kFieldCount,
       V::kIncoming,
       V::kIncomingCount,
       V::kOutgoing,
       V::kOutgoingCount,
       V::kHandlerOrder,
       {"address", "len"}},
      {"ServiceRouter",
       S::kFieldNames,
       S::kFieldCount,
       S::kIncoming,
       S::kIncomingCount,
       S::kOutgoing,
       S::kOutgoingCount,
       S::kHandlerOrder,
       {}},
      {"WhiteBoard",
       nullptr,
       0,
       W::kIncoming,
       W::kIncomingCount,
       W::kOutgoing,
       W::kOutgoingCount,
       W::kHandlerOrder,
       {}},
  };
}

// Rebuilds each field table from the message formats and compares it with the real one, so a
// member added to a format but not to the table, or the reverse, makes the test fail.
TEST(STPInterfaceTablesTest, CountsOrderAndFieldTables) {
  struct Want {
    int32_t incoming, outgoing, fields;
  };
  // One entry per interface in the order of allTables(); the first means 6 incoming rows, 2
  // outgoing rows and 50 field names.
  const Want want[] = {{6, 2, 50}, {14, 24, 69}, {6, 9, 0}};
  std::vector<Tables> all = allTables();
  for (size_t t = 0; t < all.size(); ++t) {
    const Tables& k = all[t];
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.incomingCount, want[t].incoming);
    EXPECT_EQ(k.outgoingCount, want[t].outgoing);
    EXPECT_EQ(k.fieldCount, want[t].fields);
    // Seeded with the names no format mentions; otherwise "address" and "len" would look like
    // surplus entries in the Vantrel table.
    std::set<std::string> names(k.recordOnly.begin(), k.recordOnly.end());
    // Matches an identifier directly followed by a colon and captures it without the colon.
    // "error:%u1% message:%str% " yields error and message; type codes such as %u1% and count
    // references such as *(count) have no colon after them and are passed over.
    const std::regex member("([A-Za-z_][A-Za-z0-9_]*):");
    for (const auto& [rows, n] :
         {std::pair{k.incoming, k.incomingCount}, {k.outgoing, k.outgoingCount}}) {
      for (int32_t i = 0; i < n; ++i) {
        // A row's id must equal its index, so an id can be used directly to index the table.
        EXPECT_EQ(rows[i].id, i) << rows[i].name;
        if (i > 0) {
          // Strictly less, so a repeated name fails as well as a misplaced one. The comparison is
          // by byte: RNBlockReservedEvent comes before RequestLogDump because 'N' is less than
          // 'e'.
          EXPECT_LT(std::strcmp(rows[i - 1].name, rows[i].name), 0) << rows[i].name;
        }
        // The regex iterator keeps iterators into the string, so it needs a named one that lives
        // through the loop, not a temporary.
        std::string f = rows[i].format;
        for (std::sregex_iterator it(f.begin(), f.end(), member), end; it != end; ++it)
          names.insert((*it)[1]);
      }
    }
    // WhiteBoard has no field table, yet its formats do name members, so the comparison below
    // would fail for it.
    if (k.fieldCount == 0) continue;
    // std::set orders by byte comparison, as the table must be.
    std::vector<std::string> expected(names.begin(), names.end());
    // Comparing whole vectors catches missing, extra, repeated and misordered names in one step.
    std::vector<std::string> got(k.fields, k.fields + k.fieldCount);
    EXPECT_EQ(got, expected);
  }
}

TEST(STPInterfaceTablesTest, SampleRowsFormatsAndHandlerOrders) {
  using V = Vantrel_demuxer_Impl;
  using S = ServiceRouter_plugin_Impl;
  using W = WhiteBoard_client_Impl;
  // Keeps a pointer to the real row beside the expected values, so the loop below can compare them
  // field by field.
  struct Row {
    const STPMessageRow* row;
    const char* name;
    const char* format;
    uint32_t flags;
  };
  // Indexes follow the sorted names, not the handler order: Init is row 5, after Demux,
  // DemuxAbort, DemuxSetPaused, GetELFPaths and GetLogRanges. A bar in a format separates the
  // values sent from those returned, so "| num_persistent:..." takes nothing in.
  const Row rows[] = {
      {&V::kIncoming[5], "Init",
       "ul_feeder_port:%u4% target_state:{num_tasks:%u4% task_info:*(num_tasks)[{tid:%u8% aid:%u8% "
       "}] num_address_spaces:%u4% as_info:*(num_address_spaces)[{aid:%u8% uniquifier:%u4% "
       "kernel:%u1% supports_dtrace:%u1% host_exec_name:%str% }] num_cpus:%u4% bigendian:%u1% "
       "cpu_major_type:%u4% cpu_minor_type:%u4% flat_log:%u1% fake_checksum_mismatch_AS_name:%str% "
       "IDE_install_dir:%str% } trace_dest_dir:%str% other_dest_dir:%str% hvs_args:{count:%u4% "
       "data:*(count)[%str%] } transcript_dir:%str% log_bytes_to_read:%u8% "
       "full_logging_to_other_dest_dir:%u1% start_demuxing:%u1% "
       "feeder_supports_version_information:%u1% act_like_version:%str% ul_feeder_host:%str% | "
       "UL_support_present:%u1% UL_init_error:%u1% UL_init_error_str:%str% "
       "WriteAfterPauseBytesUsed_addr:%u8% WriteAfterPauseBuf_addr:%u8% version:%str% "
       "checker_port:%u4% ",
       0x1},
      {&V::kIncoming[0], "Demux", "", 0x2},
      {&V::kOutgoing[1], "PrintToCommandPane", "error:%u1% message:%str% ", 0x2},
      {&S::kIncoming[8], "RNBlockReservedEvent", "rn_list:{count:%u4% data:%dar%(count, %u4%) } ",
       0x12},
      {&S::kOutgoing[3], "DumpPluginLog",
       "plugin_id:%u4% reason:%str% trace:%u1% trace_filename:%str% history_dir:%str% "
       "history_buf_size:%u8% ",
       0x12},
      {&S::kOutgoing[5], "GetEnvironmentVariable", "variable:%str% | value:%str% ", 0x11},
      {&S::kOutgoing[7], "NumPersistentServices", "| num_persistent:%u4% num_total:%u4% ", 0x1},
      {&W::kIncoming[0], "Changes",
       "bool_info_array:{_count:%num% _info:*(_count)[{_group:%str% _name:%str% _value:%num% }] } "
       "int32_info_array:{_count:%num% _info:*(_count)[{_group:%str% _name:%str% _value:%num% }] } "
       "string_info_array:{_count:%num% _info:*(_count)[{_group:%str% _name:%str% _value:%str% }] "
       "} "
       "stringlist_info_array:{_count:%num% _info:*(_count)[{_group:%str% _name:%str% "
       "_value:[%str%] }] } ",
       0x2},
      {&W::kOutgoing[5], "RegisterGroup",
       "groupname:%str% broadcast_changes:%num% use_disk:%num% use_filename:%str% ", 0x2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(r.row->name, r.name);
    EXPECT_STREQ(r.row->format, r.format);
    EXPECT_EQ(r.row->flags, r.flags);
  }
  // Field ids as they go on the wire: a name's place in the list.
  EXPECT_STREQ(V::kFieldNames[22], "hvs_args");
  // Adding a name that sorts earlier moves each later one up by a place, which changes its id on
  // the wire; these fixed positions make such a shift visible.
  EXPECT_STREQ(V::kFieldNames[23], "just_kernel");
  EXPECT_STREQ(S::kFieldNames[22], "error_msg");
  EXPECT_STREQ(S::kFieldNames[23], "errors");
  // The F_ constants are checked separately from the name table, since the two have to agree on
  // each position.
  EXPECT_EQ(V::F_error, 16);
  EXPECT_EQ(V::F_message, 29);

  // Copies the C strings into std::string so that the comparison is by text and not by pointer.
  // The incoming count serves as the length, as there is one handler for each incoming message.
  auto order = [](const char* const* h, int32_t n) { return std::vector<std::string>(h, h + n); };
  // Handler order is independent of message ids: Init is first here but has id 5, while Demux is
  // second and has id 0.
  EXPECT_EQ(order(V::kHandlerOrder, V::kIncomingCount),
            (std::vector<std::string>{"Init", "Demux", "GetLogRanges", "GetELFPaths", "DemuxAbort",
                                      "DemuxSetPaused"}));
  EXPECT_EQ(
      order(S::kHandlerOrder, S::kIncomingCount),
      (std::vector<std::string>{
          "RequestLogDump", "LocationEvent", "PluginId", "ConnectionRequestedEvent",
          "ConnectionDroppedEvent", "ConnectionReplyEvent", "PluginIdForServiceReplyEvent",
          "RNBlockReservedEvent", "PluginConnectedEvent", "ForwardedRequestValueOfNameOnPlugin",
          "ValueOfNameOnPluginEvent", "StartPlugin", "StartLogging", "ShutdownNowEvent"}));
  // Changes comes last here although its id is 0.
  EXPECT_EQ(order(W::kHandlerOrder, W::kIncomingCount),
            (std::vector<std::string>{"SetBoolValue", "SetInt32Value", "SetStringValue",
                                      "SetStringListValue", "DeleteEvent", "Changes"}));
}

TEST(STPInterfaceTablesTest, DescriptionsAndScopeNames) {
  // Held releases each connection when the test ends, even if a check fails.
  ifacetest::Held<ifacetest::Demuxer> d;
  ifacetest::Held<ifacetest::Plugin> p;
  ifacetest::Held<ifacetest::Board> w;
  EXPECT_STREQ(d.p->getGroupName(), "Vantrel");
  EXPECT_STREQ(p.p->getGroupName(), "ServiceRouter");
  EXPECT_STREQ(w.p->getGroupName(), "WhiteBoard");
  // Scope names are looked up by message id, the same index as the rows: 5 is Init among the
  // incoming messages, and 1 is PrintToCommandPane among the outgoing ones. None of these
  // connections has been given a transport, and the names show "[?,?]".
  EXPECT_STREQ(d.p->getIncomingScopeName(5), "Vantrel[?,?]::msg_Init");
  EXPECT_STREQ(d.p->getSendScopeName(1), "Vantrel[?,?]::send_PrintToCommandPane");
  EXPECT_STREQ(p.p->getIncomingScopeName(6), "ServiceRouter[?,?]::msg_PluginId");
  EXPECT_STREQ(p.p->getSendScopeName(20), "ServiceRouter[?,?]::send_SetWorkingDir");
  EXPECT_STREQ(w.p->getSendScopeName(6), "WhiteBoard[?,?]::send_RequestAllChanges");
  // Every tag starts unknown until negotiation.
  for (int32_t i = 0; i < Vantrel_demuxer_Impl::kFieldCount; ++i) EXPECT_EQ(d.p->getTag(i), -1);
}

}  // namespace

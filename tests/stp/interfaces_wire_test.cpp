// Bodies of the generated interfaces against bytes written out by hand from
// the wire layout (tag word = id * 256 + type code; 8-bit values padded to
// the next word; strings as length with NUL, then the bytes; blocks as tag,
// length, content; every body closed by a zero word). Both ends of a test
// share one library, so these bytes are what keeps a bug that is the same
// on both sides from passing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "stp/interfaces_support.h"
#include "stp/transport_support.h"
#include "stppeer/stp_peer_interfaces.h"

namespace {

using ifacetest::Body;
using ifacetest::Bytes;
using ifacetest::sentBody;
using vconntest::KeepLog;

// --- hand-made bodies ---

// PrintToCommandPane(true, "ab"): error (16) as u8, message (29) as string.
Body printToCommandPane() {
  // Each tag word joins a field id and a type code, so 16 * 256 + 0x21 means field 16 holding a
  // one-byte value. The string's length word counts the NUL, which makes "ab" 3. The string is the
  // last field, so no align byte is written after it here.
  Body b;
  b.w(16 * 256 + 0x21).bytes({1, 0, 0, 0});  // error: 1, then 3 bytes to align
  b.w(29 * 256 + 0x10).w(3).bytes({'a', 'b', 0});
  return b;
}

// Init with one task, one address space and two hvs_args.
Body smallInit() {
  // The fields stand in the order of the message's format, not of their ids: 47 comes first, then
  // 41, 44 and 33. Moving a line changes the message even if every value stays the same.
  Body b;
  b.w(47 * 256 + 0x24).w(0x1234);                       // ul_feeder_port
  // A block's length counts the bytes after the length word. Here that is 8 + 8 for the task
  // counts, 32 for the task element with its own tag and length, 8 + 8 for the address-space
  // counts, 56 for that element, and seven 8-byte fields: 176. Adding a field inside the block
  // means adjusting this number by hand.
  b.w(41 * 256 + 0x40).w(176);                          // target_state block
  b.w(32 * 256 + 0x24).w(1);                            //   num_tasks
  b.w(22 * 256 + 0x24).w(1);                            //   element count
  // The element holds two 64-bit fields of 12 bytes each, a 4-byte tag and an 8-byte value, hence
  // 24.
  b.w(23 * 256 + 0x40).w(24);                           //   task element
  b.w(43 * 256 + 0x28).w(1).w(2);                       //     tid 0x100000002, high word first
  b.w(8 * 256 + 0x28).w(0).w(5);                        //     aid 5
  b.w(30 * 256 + 0x24).w(1);                            //   num_address_spaces
  b.w(22 * 256 + 0x24).w(1);                            //   element count
  // 48 is 12 for aid, 8 each for uniquifier, kernel and supports_dtrace, and 12 for the name: tag,
  // length and the four bytes of "k.e" with its NUL.
  b.w(23 * 256 + 0x40).w(48);                           //   address-space element
  b.w(8 * 256 + 0x28).w(0).w(5);                        //     aid 5
  b.w(48 * 256 + 0x24).w(7);                            //     uniquifier
  b.w(25 * 256 + 0x21).bytes({1, 0, 0, 0});             // kernel
  b.w(40 * 256 + 0x21).bytes({0, 0, 0, 0});             // supports_dtrace
  b.w(21 * 256 + 0x10).w(4).bytes({'k', '.', 'e', 0});  // host_exec_name
  b.w(31 * 256 + 0x24).w(2);                            //   num_cpus
  b.w(10 * 256 + 0x21).bytes({1, 0, 0, 0});             //   bigendian
  b.w(13 * 256 + 0x24).w(3);                            //   cpu_major_type
  b.w(14 * 256 + 0x24).w(4);                            //   cpu_minor_type
  b.w(19 * 256 + 0x21).bytes({0, 0, 0, 0});             //   flat_log
  // A null string is a length of 0 with no bytes after it. An empty string would differ, since the
  // length counts the NUL.
  b.w(17 * 256 + 0x10).w(0);                            //   fake_checksum_mismatch_AS_name: null
  b.w(0 * 256 + 0x10).w(0);                             //   IDE_install_dir: null
  b.w(44 * 256 + 0x10).w(3).bytes({'/', 't', 0, 0});    // trace_dest_dir, 1 byte to align
  b.w(33 * 256 + 0x10).w(0);                            // other_dest_dir: null
  // The length stops at the last content byte: 8 + 8 for the two counts, 12 for "a" with its
  // padding and 11 for "bc" without it, so 39. The align byte after "bc" lies outside the block
  // but is still needed, or the next tag would start off a word boundary.
  b.w(22 * 256 + 0x40).w(39);                           // hvs_args block (no padding at its end)
  b.w(12 * 256 + 0x24).w(2);                            //   count
  b.w(22 * 256 + 0x24).w(2);                            //   element count
  b.w(23 * 256 + 0x10).w(2).bytes({'a', 0, 0, 0});      //   "a", 2 bytes to align
  b.w(23 * 256 + 0x10).w(3).bytes({'b', 'c', 0, 0});    //   "bc", then the align byte
  b.w(45 * 256 + 0x10).w(0);                            // transcript_dir: null
  // 64-bit values go out high word first, so the pair 1, 0 is 2^32. A value above 32 bits shows
  // both a lost high half and swapped halves.
  b.w(28 * 256 + 0x28).w(1).w(0);                       // log_bytes_to_read 2^32
  b.w(20 * 256 + 0x21).bytes({1, 0, 0, 0});             // full_logging_to_other_dest_dir
  b.w(39 * 256 + 0x21).bytes({0, 0, 0, 0});             // start_demuxing
  b.w(18 * 256 + 0x21).bytes({1, 0, 0, 0});             // feeder_supports_version_information
  b.w(6 * 256 + 0x10).w(0);                             // act_like_version: null
  b.w(46 * 256 + 0x10).w(2).bytes({'h', 0});            // ul_feeder_host
  return b;
}

// RNBlockReservedEvent: rn_list (54) { count (11) 3, data (12) as a counted
// array of 32-bit values }.
Body rnBlock() {
  // The outer 32 is 8 bytes for the count field plus 24 for the data field. The inner 16 covers
  // the array's own count word and three 4-byte values, so the number 3 appears twice: once as a
  // field and once inside the array.
  Body b;
  b.w(54 * 256 + 0x40).w(32);
  b.w(11 * 256 + 0x24).w(3);
  b.w(12 * 256 + 0x50).w(16).w(3).w(10).w(11).w(12);
  return b;
}

// ConnectionRequestedEvent 1, 2, 3, 4, one pair "k=v", false, 0, null.
Body connectionRequested() {
  // The four numbers all differ, so two arguments swapped in an encoder would change the bytes.
  Body b;
  b.w(51 * 256 + 0x24).w(1);
  b.w(52 * 256 + 0x24).w(2);
  b.w(56 * 256 + 0x24).w(3);
  b.w(50 * 256 + 0x24).w(4);
  // 8 for the count, 8 for the element count and 12 for the string element with its tag and length
  // give 28.
  b.w(37 * 256 + 0x40).w(28);  // name_value_pairs
  b.w(11 * 256 + 0x24).w(1);
  b.w(22 * 256 + 0x24).w(1);
  b.w(23 * 256 + 0x10).w(4).bytes({'k', '=', 'v', 0});
  b.w(16 * 256 + 0x21).bytes({0, 0, 0, 0});
  b.w(18 * 256 + 0x24).w(0);
  b.w(17 * 256 + 0x10).w(0);
  return b;
}

// StartPlugin with empty args and envs, cookie 9, working_dir "/w".
Body startPluginEmpty() {
  // An empty array is not left out: its block is written with both counts 0, which is 16 bytes of
  // content. The two arrays have the same content and differ only in their tags, 6 and 20.
  Body b;
  b.w(6 * 256 + 0x40).w(16).w(11 * 256 + 0x24).w(0).w(22 * 256 + 0x24).w(0);
  b.w(10 * 256 + 0x24).w(9);
  b.w(68 * 256 + 0x10).w(3).bytes({'/', 'w', 0, 0});
  b.w(20 * 256 + 0x40).w(16).w(11 * 256 + 0x24).w(0).w(22 * 256 + 0x24).w(0);
  return b;
}

// In the text form a bool is written as the number 0x1, and the spaces are part of the expected
// bytes, including the doubled one before a closing brace. Reformatting this string breaks the
// comparison.
const char kChangeBoolTrue[] = "ChangeBoolValue info:{ _group:\"g\" _name:\"n\" _value:0x1  } ";
// One entry of each kind. Numbers are hexadecimal, so 42 appears as 0x2a, and each array states
// its count twice: as _count and in the parentheses before the bracket. The same text serves as
// the encoder's expected output and as the decoder's input.
const char kChanges[] =
    "Changes "
    "bool_info_array:{ _count:0x1 _info:(0x1 )[ { _group:\"g\" _name:\"b\" _value:0x1  }  ]  } "
    "int32_info_array:{ _count:0x1 _info:(0x1 )[ { _group:\"g\" _name:\"i\" _value:0x2a  }  ]  } "
    "string_info_array:{ _count:0x1 _info:(0x1 )[ { _group:\"g\" _name:\"s\" _value:\"v\"  }  ]  } "
    "stringlist_info_array:{ _count:0x1 _info:(0x1 )[ { _group:\"g\" _name:\"l\" "
    "_value:(0x3 )[ \"x\" \"y\" \"z\"  ]  }  ]  } ";

// --- our encoders ---

TEST(STPInterfaceWireTest, OurEncodersWriteTheHandMadeBodies) {
  {
    SCOPED_TRACE("PrintToCommandPane");
    auto* d = new ifacetest::Demuxer();
    // Starts at -1 so that the later check for 1 proves that sentBody stored the id of the message
    // that was sent.
    int32_t id = -1;
    Bytes got = sentBody<ifacetest::Demuxer>(
        d,
        [](ifacetest::Demuxer* c) {
          c->send_PrintToCommandPane(true, "ab", false, nullptr, nullptr);
        },
        STPKind::Binary, &id);
    // The sent body is compared in its framed form. The decoder tests below pass the plain bytes
    // of the same Body to inMessage instead.
    EXPECT_EQ(got, printToCommandPane().framed());
    EXPECT_EQ(id, 1);
    d->release();
  }
  {
    SCOPED_TRACE("DemuxDone has no fields");
    auto* d = new ifacetest::Demuxer();
    Bytes got = sentBody<ifacetest::Demuxer>(
        d, [](ifacetest::Demuxer* c) { c->send_DemuxDone(false, nullptr, nullptr); },
        STPKind::Binary);
    // With no fields, the framing of an empty Body is all that may be sent.
    EXPECT_EQ(got, Body().framed());
    d->release();
  }
  {
    SCOPED_TRACE("ChangeBoolValue(true)");
    auto* b = new ifacetest::Board();
    Bytes got = sentBody<ifacetest::Board>(
        b,
        [](ifacetest::Board* c) {
          WhiteBoard_client_Impl::BoolInfo info("g", "n", true);
          c->send_ChangeBoolValue(info, false, nullptr, nullptr);
        },
        STPKind::Ascii);
    EXPECT_EQ(got, Body().text(kChangeBoolTrue).framed());
    b->release();
  }
  {
    SCOPED_TRACE("RequestAllChanges and a null groupname");
    auto* b = new ifacetest::Board();
    Bytes got = sentBody<ifacetest::Board>(
        b, [](ifacetest::Board* c) { c->send_RequestAllChanges(false, nullptr, nullptr); },
        STPKind::Ascii);
    EXPECT_EQ(got, Body().text("RequestAllChanges ").framed());
    got = sentBody<ifacetest::Board>(
        b,
        [](ifacetest::Board* c) {
          // A null string has to go out as the bare word null. In quotes it would read as a string
          // holding those four letters.
          c->send_RequestChangesInGroup(nullptr, false, nullptr, nullptr);
        },
        STPKind::Ascii);
    EXPECT_EQ(got, Body().text("RequestChangesInGroup groupname:null ").framed());
    b->release();
  }
}

// The peer's encoders write the bodies of the messages we receive.
TEST(STPInterfaceWireTest, PeerEncodersWriteTheHandMadeBodies) {
  using Debugger = stppeer::plain::Vantrel_debugger_Impl;
  using Router = stppeer::plain::ServiceRouter_router_Impl;
  using Manager = stppeer::plain::WhiteBoard_manager_Impl;
  {
    SCOPED_TRACE("Init");
    auto* d = new Debugger();
    Bytes got = sentBody<Debugger>(
        d,
        [](Debugger* c) {
          DemuxTargetState ts;
          ts.num_tasks = 1;
          // supports_dtrace of the address space is left unassigned below while the expected body
          // holds 0 for it, so the comparison depends on gen_alloc_hook handing out zeroed memory.
          ts.tasks = static_cast<DemuxTargetState::Task*>(
              gen_alloc_hook(1, sizeof(DemuxTargetState::Task)));
          // The task id does not fit in 32 bits and its halves differ (1 and 2), so a truncated
          // value or swapped words cannot match the expected body.
          ts.tasks[0].tid = 0x100000002ull;
          ts.tasks[0].aid = 5;
          ts.num_address_spaces = 1;
          ts.address_spaces = static_cast<DemuxTargetState::AddressSpace*>(
              gen_alloc_hook(1, sizeof(DemuxTargetState::AddressSpace)));
          ts.address_spaces[0].aid = 5;
          ts.address_spaces[0].uniquifier = 7;
          ts.address_spaces[0].kernel = true;
          ts.address_spaces[0].executable = gen_strdup("k.e");
          ts.num_cpus = 2;
          ts.big_endian = true;
          ts.cpu_major_type = 3;
          ts.cpu_minor_type = 4;
          // Unlike the target state, this array points at locals of the lambda, so it is valid
          // only until the lambda returns. send_Init has to finish with it before then.
          Debugger::StringArray hvs;
          char a[] = "a", bc[] = "bc";
          char* items[] = {a, bc};
          hvs.count = 2;
          hvs.data = items;
          bool present = false, error = false;
          char *errorText = nullptr, *version = nullptr;
          uint64_t used = 0, buf = 0;
          int32_t port = 0;
          // The reply never comes: a short wait is enough.
          TimeoutSTPRetryHandler quick(c->getTransport(), 20);
          // The values follow the order of smallInit. The three flags alternate true, false, true,
          // so exchanging two neighbours shows up in the bytes. The result variables only complete
          // the call and are not examined.
          c->send_Init(0x1234, ts, "/t", nullptr, hvs, nullptr, 1ull << 32, true, false, true,
                       nullptr, "h", &present, &error, &errorText, &used, &buf, &version, &port,
                       &quick, nullptr);
        },
        STPKind::Binary);
    EXPECT_EQ(got, smallInit().framed());
    d->release();
  }
  // Bodies that need only a send call and an expected result. The expected Body is kept unframed
  // and is framed at the comparison.
  struct Case {
    const char* what;
    std::function<void(Router*)> send;
    Body expected;
  };
  const Case cases[] = {
      {"RNBlockReservedEvent",
       [](Router* c) {
         uint32_t v[] = {10, 11, 12};
         Router::UInt32Array a{3, v};
         c->send_RNBlockReservedEvent(a, false, nullptr, nullptr);
       },
       rnBlock()},
      {"ConnectionRequestedEvent",
       [](Router* c) {
         char kv[] = "k=v";
         char* items[] = {kv};
         Router::StringArray a{1, items};
         c->send_ConnectionRequestedEvent(1, 2, 3, 4, a, false, 0, nullptr, false, nullptr,
                                          nullptr);
       },
       connectionRequested()},
      {"StartPlugin, empty arrays",
       [](Router* c) {
         // Passed as both args and envs: count 0 with a null pointer, which the encoder must
         // accept and still write as two blocks.
         Router::StringArray none{0, nullptr};
         c->send_StartPlugin(none, 9, "/w", none, false, nullptr, nullptr);
       },
       startPluginEmpty()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new router for each case, so that nothing kept from an earlier send can affect the next
    // body.
    auto* r = new Router();
    EXPECT_EQ(sentBody<Router>(r, k.send, STPKind::Binary), k.expected.framed());
    r->release();
  }
  {
    SCOPED_TRACE("Changes");
    auto* m = new Manager();
    const Bytes got = sentBody<Manager>(
        m,
        [](Manager* c) {
          // The array objects below are built from the addresses of these locals and of the string
          // list, so all of them must stay alive until send_Changes returns.
          Manager::BoolInfo b("g", "b", true);
          Manager::Int32Info i("g", "i", 42);
          Manager::StringInfo s("g", "s", "v");
          UTStringList xyz;
          xyz.appendText("x");
          xyz.appendText("y");
          xyz.appendText("z");
          Manager::StringListInfo l("g", "l", &xyz);
          Manager::BoolInfoArray ba(1, &b);
          Manager::Int32InfoArray ia(1, &i);
          Manager::StringInfoArray sa(1, &s);
          Manager::StringListInfoArray la(1, &l);
          c->send_Changes(ba, ia, sa, la, false, nullptr, nullptr);
        },
        STPKind::Ascii);
    // The body is text, so a failure also prints it as a string; the byte lists alone would be
    // hard to compare.
    EXPECT_EQ(got, Body().text(kChanges).framed()) << std::string(got.begin(), got.end());
    m->release();
  }
}

// --- our decoders ---

TEST(STPInterfaceWireTest, OurDecodersReadTheHandMadeBodies) {
  {
    SCOPED_TRACE("Init, with its reply");
    ifacetest::Held<ifacetest::Demuxer> held;
    ifacetest::Demuxer& d = *held.p;
    // Makes the tags and ids equal to the local ones without a peer, so that the field numbers in
    // the hand-made body apply as they stand. It has to come before the message is handled.
    d.negotiateLocal(nullptr);
    // The two reply values set here must come back in the reply's bytes and in the send log
    // checked further down.
    d.versionReply = "9.1";
    d.checkerPortReply = 77;
    KeepLog rlog, slog;
    d.setReceiveLog(&rlog);
    d.setSendLog(&slog);
    STPInMessage* m = ifacetest::inMessage(smallInit().b);
    // Init is answered, so the handler gets a message to fill. The other messages decoded in this
    // test get a null pointer there.
    STPMessage reply(1, 2, STPKind::Reply, 0, 0, 0, 0, 0);
    // The last argument selects the message: 5 is Init. It is passed in directly because the body
    // itself contains neither a name nor an id.
    d.handleBinaryMessage(m, &reply, 5);
    delete m;
    ASSERT_EQ(d.calls, std::vector<std::string>{"Init"});
    EXPECT_EQ(d.port, 0x1234);
    EXPECT_EQ(d.target.num_tasks, 1);
    // The size is asserted before the element is read, so a decoder that lost the task ends the
    // test here instead of indexing an empty vector.
    ASSERT_EQ(d.target.tasks.size(), 1u);
    EXPECT_EQ(d.target.tasks[0], (std::pair<uint64_t, uint64_t>{0x100000002ull, 5}));
    ASSERT_EQ(d.target.spaces.size(), 1u);
    EXPECT_EQ(d.target.spaces[0].aid, 5u);
    EXPECT_EQ(d.target.spaces[0].uniquifier, 7u);
    EXPECT_TRUE(d.target.spaces[0].kernel);
    EXPECT_FALSE(d.target.spaces[0].dtrace);
    EXPECT_EQ(d.target.spaces[0].exec, "k.e");
    EXPECT_EQ(d.target.num_cpus, 2);
    EXPECT_TRUE(d.target.big_endian);
    EXPECT_EQ(d.target.major, 3);
    EXPECT_EQ(d.target.minor, 4);
    // The receiver records a null string as "<null>", which keeps it apart from an empty one. The
    // log line checked below prints null as "", so only this check shows the difference.
    EXPECT_EQ(d.target.fake, "<null>");
    EXPECT_EQ(d.traceDir, "/t");
    EXPECT_EQ(d.hvsArgs, (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(d.logBytes, 1ull << 32);
    EXPECT_EQ(d.host, "h");
    ASSERT_EQ(rlog.written.size(), 1u);
    // The log names every field and writes numbers in hexadecimal, whatever their width. A change
    // in wording, spacing or order fails here even when the decoded values are right.
    EXPECT_EQ(rlog.written[0],
              "RECV: Init: ul_feeder_port:0x1234, target_state:{num_tasks:0x1 "
              "task_info:{tid:0x100000002 aid:0x5},  num_address_spaces:0x1 "
              "as_info:{aid:0x5 uniquifier:0x7 kernel:0x1 supports_dtrace:0x0 "
              "host_exec_name:\"k.e\"},  num_cpus:0x2 bigendian:0x1 cpu_major_type:0x3 "
              "cpu_minor_type:0x4 flat_log:0x0 fake_checksum_mismatch_AS_name:\"\" "
              "IDE_install_dir:\"\"}, trace_dest_dir:\"/t\", other_dest_dir:\"\", "
              "hvs_args:{count:0x2 data:\"a\", \"bc\", }, transcript_dir:\"\", "
              "log_bytes_to_read:0x100000000, full_logging_to_other_dest_dir:0x1, "
              "start_demuxing:0x0, feeder_supports_version_information:0x1, "
              "act_like_version:\"\", ul_feeder_host:\"h\"\n");
    // The reply: the seven members in format order.
    Body r;
    // As in the request, the order is that of the format and not of the ids: 3, 1, 2, 5, 4, 49,
    // 11.
    r.w(3 * 256 + 0x21).bytes({1, 0, 0, 0});  // UL_support_present
    r.w(1 * 256 + 0x21).bytes({0, 0, 0, 0});  // UL_init_error
    r.w(2 * 256 + 0x10).w(0);                 // UL_init_error_str: null
    r.w(5 * 256 + 0x28).w(0).w(0);            // WriteAfterPauseBytesUsed_addr
    // The address is split high word first, and its eight bytes all differ, so any mix-up of words
    // or bytes shows.
    r.w(4 * 256 + 0x28).w(0x11223344).w(0x55667788);
    r.w(49 * 256 + 0x10).w(4).bytes({'9', '.', '1', 0});
    r.w(11 * 256 + 0x24).w(77);
    // The reply has only been filled, not sent, so its body is compared with the plain bytes and
    // not with the framed form.
    EXPECT_EQ(ifacetest::bodyOf(reply), r.b);
    ASSERT_EQ(slog.written.size(), 1u);
    EXPECT_EQ(slog.written[0],
              "REPLY: Init: UL_support_present:0x1, UL_init_error:0x0, UL_init_error_str:\"\", "
              "WriteAfterPauseBytesUsed_addr:0x0, WriteAfterPauseBuf_addr:0x1122334455667788, "
              "version:\"9.1\", checker_port:0x4d\n");
  }
  {
    SCOPED_TRACE("DemuxSetPaused with the byte 2");
    ifacetest::Held<ifacetest::Demuxer> held;
    ifacetest::Demuxer& d = *held.p;
    d.negotiateLocal(nullptr);
    Body b;
    // The byte is neither 0 nor 1, and the decoder must still take it as true. The body also ends
    // right after it, without the three bytes that would align a following field.
    b.w(34 * 256 + 0x21).bytes({2});
    STPInMessage* m = ifacetest::inMessage(b.b);
    d.handleBinaryMessage(m, nullptr, 2);
    delete m;
    EXPECT_TRUE(d.paused);
  }
  {
    SCOPED_TRACE("RNBlockReservedEvent");
    ifacetest::Held<ifacetest::Plugin> held;
    ifacetest::Plugin& p = *held.p;
    p.negotiateLocal(nullptr);
    KeepLog rlog;
    p.setReceiveLog(&rlog);
    STPInMessage* m = ifacetest::inMessage(rnBlock().b);
    p.handleBinaryMessage(m, nullptr, 8);
    delete m;
    EXPECT_EQ(p.rns, (std::vector<uint32_t>{10, 11, 12}));
    ASSERT_EQ(rlog.written.size(), 1u);
    // The list leaves a comma and a space after its last element too, so the text before the
    // closing brace is "0xc, ".
    EXPECT_EQ(rlog.written[0],
              "RECV: RNBlockReservedEvent: rn_list:{count:0x3 data:0xa, 0xb, 0xc, }\n");
  }
  {
    SCOPED_TRACE("ConnectionRequestedEvent");
    ifacetest::Held<ifacetest::Plugin> held;
    ifacetest::Plugin& p = *held.p;
    p.negotiateLocal(nullptr);
    STPInMessage* m = ifacetest::inMessage(connectionRequested().b);
    p.handleBinaryMessage(m, nullptr, 2);
    delete m;
    // Only the pair is checked: it comes from the nested block, which lies between the four
    // leading numbers and the fields after it.
    EXPECT_EQ(p.pairs, std::vector<std::string>{"k=v"});
  }
  {
    SCOPED_TRACE("StartPlugin, empty arrays");
    ifacetest::Held<ifacetest::Plugin> held;
    ifacetest::Plugin& p = *held.p;
    p.negotiateLocal(nullptr);
    STPInMessage* m = ifacetest::inMessage(startPluginEmpty().b);
    p.handleBinaryMessage(m, nullptr, 12);
    delete m;
    EXPECT_EQ(p.argsCount, 0);
    EXPECT_EQ(p.envsCount, 0);
    // A count of 0 must reach the receiver with a null pointer, not with a pointer to an empty
    // allocation.
    EXPECT_TRUE(p.argsNull);
    EXPECT_TRUE(p.envsNull);
    EXPECT_EQ(p.workingDir, "/w");
  }
  {
    SCOPED_TRACE("Changes");
    ifacetest::Held<ifacetest::Board> held;
    ifacetest::Board& w = *held.p;
    KeepLog rlog;
    w.setReceiveLog(&rlog);
    STPInMessage* m = ifacetest::inMessage(Body().text(kChanges).b, STPKind::Ascii);
    // No id is given (-1), so the message has to be recognized by the first word of its text. The
    // check of calls below confirms that this led to Changes.
    w.handleAsciiMessage(m, nullptr, -1);
    delete m;
    ASSERT_EQ(w.calls, std::vector<std::string>{"Changes"});
    // One count per kind of array, in the order bool, int32, string, string list.
    EXPECT_EQ(std::vector<int32_t>(w.counts, w.counts + 4), (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(w.list, (std::vector<std::string>{"x", "y", "z"}));
    ASSERT_EQ(rlog.written.size(), 1u);
    EXPECT_EQ(rlog.written[0],
              "RECV: Changes: bool_info_array:{_count:0x1 _info:{_group:\"g\" _name:\"b\" "
              "_value:0x1}, }, int32_info_array:{_count:0x1 _info:{_group:\"g\" _name:\"i\" "
              "_value:0x2a}, }, string_info_array:{_count:0x1 _info:{_group:\"g\" _name:\"s\" "
              "_value:\"v\"}, }, stringlist_info_array:{_count:0x1 _info:{_group:\"g\" "
              "_name:\"l\" _value:[ \"x\" \"y\" \"z\"  ]}, }\n");
  }
}

// The peer's decoders read the bodies we send: its receive log shows the
// values.
TEST(STPInterfaceWireTest, PeerDecodersReadTheHandMadeBodies) {
  // The using declarations bring the handlers into the public part of these structs, so that the
  // test can pass in a message directly, without a transport.
  struct Debugger : stppeer::plain::Vantrel_debugger_Impl {
    using Vantrel_debugger_Impl::handleBinaryMessage;
  };
  struct Manager : stppeer::plain::WhiteBoard_manager_Impl {
    using WhiteBoard_manager_Impl::handleAsciiMessage;
  };
  {
    ifacetest::Held<Debugger> held;
    Debugger& d = *held.p;
    d.negotiateLocal(nullptr);
    KeepLog rlog;
    d.setReceiveLog(&rlog);
    STPInMessage* m = ifacetest::inMessage(printToCommandPane().b);
    d.handleBinaryMessage(m, nullptr, 1);
    delete m;
    ASSERT_EQ(rlog.written.size(), 1u);
    EXPECT_EQ(rlog.written[0], "RECV: PrintToCommandPane: error:0x1, message:\"ab\"\n");
  }
  {
    ifacetest::Held<Manager> held;
    Manager& w = *held.p;
    KeepLog rlog;
    w.setReceiveLog(&rlog);
    // Both bodies go through the same object, so the log must show them in this order. The second
    // has no fields, and its line ends after the colon and a space.
    for (const char* body : {kChangeBoolTrue, "RequestAllChanges "}) {
      STPInMessage* m = ifacetest::inMessage(Body().text(body).b, STPKind::Ascii);
      w.handleAsciiMessage(m, nullptr, -1);
      delete m;
    }
    EXPECT_EQ(rlog.written,
              (std::vector<std::string>{
                  "RECV: ChangeBoolValue: info:{_group:\"g\" _name:\"n\" _value:0x1}\n",
                  "RECV: RequestAllChanges: \n"}));
  }
}

}  // namespace

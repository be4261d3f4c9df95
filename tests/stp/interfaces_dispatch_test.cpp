// Dispatchers and senders of the generated interfaces at their edges:
// absent and unknown messages, null texts, file names, counted arrays whose
// two counts disagree, and damaged bodies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "stp/interfaces_support.h"
#include "support/message_log.h"

namespace {

using ifacetest::Body;
using ifacetest::Bytes;
using ifacetest::Held;
using ifacetest::sentBody;
using vconntest::KeepLog;

// Builds a message from the body and passes it straight to the dispatcher under the given index,
// with no transport between. The message lives just for the call, and without a reply argument the
// handler gets null.
template <class C>
void dispatchBinary(C& c, const Bytes& body, int32_t index, STPMessage* reply = nullptr) {
  STPInMessage* m = ifacetest::inMessage(body);
  c.handleBinaryMessage(m, reply, index);
  delete m;
}

// With index -1 the dispatcher has to pick the message by the word at the start of the text; other
// indexes select it directly.
void dispatchAscii(ifacetest::Board& c, const char* text, int32_t index = -1) {
  STPInMessage* m = ifacetest::inMessage(Body().text(text).b, STPKind::Ascii);
  c.handleAsciiMessage(m, nullptr, index);
  delete m;
}

TEST(STPInterfaceDispatchTest, MessagesWithoutMembersAndUnknownIndexes) {
  Held<ifacetest::Demuxer> held;
  ifacetest::Demuxer& d = *held.p;
  d.negotiateLocal(nullptr);
  KeepLog rlog;
  d.setReceiveLog(&rlog);
  dispatchBinary(d, {}, 0);
  // Index 5 is in use further down, so 6 lies just past the known messages and -3 lies below them.
  // Both must be logged and must not reach a handler.
  dispatchBinary(d, {}, 6);
  dispatchBinary(d, {}, -3);
  EXPECT_EQ(d.calls, std::vector<std::string>{"Demux"});
  EXPECT_EQ(rlog.written,
            (std::vector<std::string>{
                "RECV: Demux: \n", "RECV: Vantrel_demuxer_Impl: Received unknown message ID: 6\n",
                "RECV: Vantrel_demuxer_Impl: Received unknown message ID: -3\n"}));

  Held<ifacetest::Plugin> plugin;
  KeepLog plog;
  plugin.p->setReceiveLog(&plog);
  dispatchBinary(*plugin.p, {}, 14);
  EXPECT_TRUE(plugin.p->calls.empty());
  EXPECT_EQ(plog.written,
            std::vector<std::string>{
                "RECV: ServiceRouter_plugin_Impl: Received unknown message ID: 14\n"});

  // By name: an unknown word is ignored without a line.
  Held<ifacetest::Board> board;
  KeepLog wlog;
  board.p->setReceiveLog(&wlog);
  dispatchAscii(*board.p, "NoSuchMessage group:\"g\" ");
  // A bool value of 0x2 must arrive as true. This message also gives the one log line counted
  // below, as the unknown word before it leaves none.
  dispatchAscii(*board.p, "SetBoolValue info:{ _group:\"g\" _name:\"n\" _value:0x2  } ");
  EXPECT_EQ(board.p->calls, std::vector<std::string>{"SetBoolValue"});
  EXPECT_TRUE(board.p->boolValue);
  EXPECT_EQ(wlog.written.size(), 1u);
}

TEST(STPInterfaceDispatchTest, RepliesAndNullTexts) {
  Held<ifacetest::Demuxer> held;
  ifacetest::Demuxer& d = *held.p;
  d.negotiateLocal(nullptr);
  Body request;
  request.w(23 * 256 + 0x21).bytes({1, 0, 0, 0});  // just_kernel: local id 23 is a member here
  // An 8-byte member as two words, high word first: 0 and 9 make the 9 expected in logBytes.
  request.w(28 * 256 + 0x28).w(0).w(9);
  {
    SCOPED_TRACE("ranges left null: a string of length 0");
    STPMessage reply(1, 2, STPKind::Reply, 0, 0, 0, 0, 0);
    dispatchBinary(d, request.b, 4, &reply);
    EXPECT_EQ(ifacetest::bodyOf(reply), Body().w(35 * 256 + 0x10).w(0).b);
    EXPECT_EQ(d.calls.back(), "GetLogRanges kernel");
    EXPECT_EQ(d.logBytes, 9u);
  }
  {
    SCOPED_TRACE("no reply wanted: the handler runs, nothing is written");
    // The handler now has a text to return, so a missing reply message is the one reason for
    // nothing being written.
    d.rangesReply = "0-9";
    dispatchBinary(d, request.b, 4, nullptr);
    EXPECT_EQ(d.calls.size(), 2u);
  }
  {
    SCOPED_TRACE("a null message is sent as length 0 and logged as \"\"");
    KeepLog slog;
    Bytes got = sentBody<ifacetest::Demuxer>(
        held.p,
        [&](ifacetest::Demuxer* c) {
          c->setSendLog(&slog);
          c->send_PrintToCommandPane(false, nullptr, false, nullptr, nullptr);
        },
        STPKind::Binary);
    // The log belongs to this block while the interface lives on, so it must be taken off before
    // the block ends.
    d.setSendLog(nullptr);
    // The bool false takes one byte and three of padding. The null text has length 0 on the wire,
    // although the log shows it as an empty string.
    EXPECT_EQ(got, Body().w(16 * 256 + 0x21).bytes({0, 0, 0, 0}).w(29 * 256 + 0x10).w(0).framed());
    EXPECT_EQ(slog.written,
              std::vector<std::string>{"SEND: PrintToCommandPane: error:0x0, message:\"\"\n"});
  }
}

TEST(STPInterfaceDispatchTest, FileNamesGoOutAbsoluteAndAreLoggedAsGiven) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  Held<ifacetest::Plugin> held;
  KeepLog slog;
  Bytes got = sentBody<ifacetest::Plugin>(
      held.p,
      [&](ifacetest::Plugin* c) {
        c->setSendLog(&slog);
        c->send_SetWorkingDir(".", false, nullptr, nullptr);
      },
      STPKind::Binary);
  held.p->setSendLog(nullptr);
  std::string abs = cwd;
  Body want;
  // The length counts the terminator, so a directory of "/tmp" would be sent with length 5. The
  // expected log line below keeps the "." that was passed in.
  want.w(68 * 256 + 0x10).w(static_cast<uint32_t>(abs.size() + 1));
  want.text(abs.c_str()).bytes({0});
  EXPECT_EQ(got, want.framed());
  EXPECT_EQ(slog.written, std::vector<std::string>{"SEND: SetWorkingDir: working_dir:\".\"\n"});
}

TEST(STPInterfaceDispatchTest, SendsBeforeNegotiationFailAndWriteNothing) {
  STPTransport *near = nullptr, *far = nullptr;
  STPTransport::createLinkedPair(&near, &far);
  Held<ifacetest::Board> held;
  held.p->setTransport(near, 0, 0, 0);
  STPStatus status;
  held.p->send_RequestAllChanges(true, nullptr, &status);
  EXPECT_EQ(status.code, 3);
  // A failing status is not enough: no part of the message may be waiting in the transport either.
  EXPECT_EQ(near->pendingOutput(), 0);
  // The interface is destroyed after the lines below, so it must let go of the transport before
  // the test releases both ends.
  held.p->setTransport(nullptr, 0, 0, 0);
  near->release();
  far->release();
}

// A record block of hvs_args or of one task list whose count member and
// element count disagree with each other and with what the block holds.
TEST(STPInterfaceDispatchTest, CountedArraysHoldWhatWasDecoded) {
  // Builds the record from two counts and a chosen number of strings, so that the three can
  // disagree. The counts take 16 bytes and a string 12 (tag, length, padded text); two strings
  // give a record length of 16 + 24 = 40.
  auto hvs = [](uint32_t countMember, uint32_t elementCount, int32_t strings) {
    Body block;
    block.w(12 * 256 + 0x24).w(countMember).w(22 * 256 + 0x24).w(elementCount);
    for (int32_t i = 0; i < strings; ++i) block.w(23 * 256 + 0x10).w(2).bytes({'s', 0, 0, 0});
    Body b;
    b.w(22 * 256 + 0x40).w(static_cast<uint32_t>(block.b.size()));
    b.b.insert(b.b.end(), block.b.begin(), block.b.end());
    return b;
  };
  struct Case {
    const char* what;
    Body body;
    int32_t count;
  };
  const Case cases[] = {
      {"count member above the elements", hvs(5, 2, 2), 2},
      {"element count above the elements", hvs(2, 1000, 2), 2},
      {"element count below the elements", hvs(3, 1, 3), 1},
      {"counts near 2^31, no elements", hvs(0x7fffffff, 0x7fffffff, 0), 0},
      {"negative element count", hvs(1, 0xffffffffu, 1), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testsupport::MessageLog warnings;
    Held<ifacetest::Demuxer> held;
    held.p->negotiateLocal(nullptr);
    dispatchBinary(*held.p, k.body.b, 5);
    // The reported count must match the strings really decoded. With 2, 1000 and 2 strings it is
    // 2; with an element count of 1 before 3 strings it is 1; a negative element count gives 0.
    EXPECT_EQ(held.p->hvsCount, k.count);
    EXPECT_EQ(held.p->hvsArgs.size(), static_cast<size_t>(k.count));
  }

  // The task list of target_state: counts of 3 with one element.
  Body ts;
  // The lengths add up from the inside: two 8-byte members of 12 bytes with their tags make 24,
  // and the counts (16) plus the element's tag and length (8) bring the outer record to 48.
  ts.w(41 * 256 + 0x40).w(48);
  ts.w(32 * 256 + 0x24).w(3).w(22 * 256 + 0x24).w(3);
  ts.w(23 * 256 + 0x40).w(24).w(43 * 256 + 0x28).w(0).w(1).w(8 * 256 + 0x28).w(0).w(2);
  Held<ifacetest::Demuxer> held;
  held.p->negotiateLocal(nullptr);
  dispatchBinary(*held.p, ts.b, 5);
  EXPECT_EQ(held.p->target.num_tasks, 1);
  ASSERT_EQ(held.p->target.tasks.size(), 1u);
  EXPECT_EQ(held.p->target.tasks[0], (std::pair<uint64_t, uint64_t>{1, 2}));

  // An empty task list allocates nothing and logs nothing between the names.
  KeepLog rlog;
  held.p->setReceiveLog(&rlog);
  Body empty;
  empty.w(41 * 256 + 0x40).w(16).w(32 * 256 + 0x24).w(0).w(22 * 256 + 0x24).w(0);
  dispatchBinary(*held.p, empty.b, 5);
  EXPECT_TRUE(held.p->target.tasksNull);
  // The log was attached after the first dispatch, so the one line belongs to the empty list.
  ASSERT_EQ(rlog.written.size(), 1u);
  EXPECT_NE(rlog.written[0].find("task_info: num_address_spaces:0x0 as_info: num_cpus"),
            std::string::npos)
      << rlog.written[0];

  // The 32-bit array of rn_list: count member 5, three values.
  Body rn;
  rn.w(54 * 256 + 0x40).w(32).w(11 * 256 + 0x24).w(5);
  // The array length 16 covers its own count of 3 and three 4-byte values. That inner count
  // decides the result, not the 5 in the member before it.
  rn.w(12 * 256 + 0x50).w(16).w(3).w(10).w(11).w(12);
  Held<ifacetest::Plugin> plugin;
  plugin.p->negotiateLocal(nullptr);
  dispatchBinary(*plugin.p, rn.b, 8);
  EXPECT_EQ(plugin.p->rnCount, 3);
  EXPECT_EQ(plugin.p->rns, (std::vector<uint32_t>{10, 11, 12}));
}

TEST(STPInterfaceDispatchTest, WhiteBoardArraysAndLists) {
  struct Case {
    const char* what;
    const char* text;
    // Expected counts in the order bool, int32, string, string list. In the second case the text
    // leaves the middle two arrays out, so they must come out as 0.
    std::vector<int32_t> counts;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"all four empty",
       "Changes bool_info_array:{ _count:0x0 _info:(0x0 )[  ]  } int32_info_array:{ _count:0x0 "
       "_info:(0x0 )[  ]  } string_info_array:{ _count:0x0 _info:(0x0 )[  ]  } "
       "stringlist_info_array:{ _count:0x0 _info:(0x0 )[  ]  } ",
       {0, 0, 0, 0},
       {}},
      {"counts above the elements",
       "Changes bool_info_array:{ _count:0x5 _info:(0x9 )[ { _group:\"g\" _name:\"b\" _value:0x1  "
       "}  ]  } stringlist_info_array:{ _count:0x7 _info:(0x7 )[ { _group:\"g\" _name:\"l\" "
       "_value:(0x2 )[ \"p\" \"q\"  ]  }  ]  } ",
       {1, 0, 0, 1},
       {"p", "q"}},
      {"a missing array", "Changes ", {0, 0, 0, 0}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Held<ifacetest::Board> held;
    dispatchAscii(*held.p, k.text);
    ASSERT_EQ(held.p->calls, std::vector<std::string>{"Changes"});
    EXPECT_EQ(std::vector<int32_t>(held.p->counts, held.p->counts + 4), k.counts);
    EXPECT_EQ(held.p->list, k.list);
  }
  Held<ifacetest::Board> held;
  dispatchAscii(*held.p,
                "SetStringListValue info:{ _group:\"g\" _name:\"n\" _value:(0x3 )[ \"a\" \"b\" "
                "\"c\"  ]  } ");
  // An unquoted null is the null text, not the word "null". The message after it leaves _value
  // out, and that must reach the handler as null too.
  dispatchAscii(*held.p, "DeleteEvent group:\"g\" name:null type:0x3 ");
  dispatchAscii(*held.p, "SetStringValue info:{ _group:\"g\" } ");
  EXPECT_EQ(held.p->list, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(held.p->calls, (std::vector<std::string>{"SetStringListValue", "DeleteEvent g <null> 3",
                                                     "SetStringValue <null>"}));
}

// Every hand-made body cut short at every length and with single bytes
// changed goes into every index of its dispatcher; the sanitizers watch.
TEST(STPInterfaceDispatchTest, DamagedBodiesAreReadSafely) {
  std::vector<Bytes> bodies;
  {
    Body b;
    b.w(41 * 256 + 0x40).w(48).w(32 * 256 + 0x24).w(3).w(22 * 256 + 0x24).w(3);
    b.w(23 * 256 + 0x40).w(24).w(43 * 256 + 0x28).w(0).w(1).w(8 * 256 + 0x28).w(0).w(2);
    b.w(22 * 256 + 0x40).w(24).w(12 * 256 + 0x24).w(1).w(22 * 256 + 0x24).w(1);
    b.w(23 * 256 + 0x10).w(2).bytes({'s', 0, 0, 0});
    bodies.push_back(b.b);
  }
  {
    Body b;
    b.w(54 * 256 + 0x40).w(32).w(11 * 256 + 0x24).w(3);
    b.w(12 * 256 + 0x50).w(16).w(3).w(10).w(11).w(12);
    b.w(37 * 256 + 0x40).w(28).w(11 * 256 + 0x24).w(1).w(22 * 256 + 0x24).w(1);
    b.w(23 * 256 + 0x10).w(4).bytes({'k', '=', 'v', 0});
    bodies.push_back(b.b);
  }
  // 0x7f and 0x80 in the top byte of a length make it huge or negative. 0x16 and 0x17 are 22 and
  // 23, the ids of the list count and the list elements in these bodies, so a count tag can turn
  // into an element tag and back.
  const uint8_t flips[] = {0x00, 0xff, 0x7f, 0x80, 0x16, 0x17};
  std::vector<Bytes> damaged;
  for (const Bytes& b : bodies) {
    // Runs up to and including the full size, so the undamaged body is among the inputs. A body of
    // 92 bytes gives 93 cuts here and 92 * 6 = 552 changed copies below.
    for (size_t n = 0; n <= b.size(); ++n) damaged.emplace_back(b.begin(), b.begin() + n);
    for (size_t at = 0; at < b.size(); ++at)
      for (uint8_t f : flips) {
        Bytes c = b;
        c[at] = f;
        damaged.push_back(c);
      }
  }
  testsupport::MessageLog warnings;  // damaged lengths are warned about
  // One interface of each kind takes the whole series, so a message is also decoded after whatever
  // the damaged one before it left behind.
  Held<ifacetest::Demuxer> d;
  Held<ifacetest::Plugin> p;
  d.p->negotiateLocal(nullptr);
  p.p->negotiateLocal(nullptr);
  // With logs attached, the code that formats decoded values runs on the damaged input as well.
  KeepLog dlog, plog;
  d.p->setReceiveLog(&dlog);
  p.p->setReceiveLog(&plog);
  for (const Bytes& b : damaged) {
    for (int32_t i = 0; i < Vantrel_demuxer_Impl::kIncomingCount; ++i) {
      // A new reply for each dispatch, so that output from one damaged request does not pile up in
      // the next.
      STPMessage reply(1, 2, STPKind::Reply, 0, 0, 0, 0, 0);
      dispatchBinary(*d.p, b, i, &reply);
    }
    for (int32_t i = 0; i < ServiceRouter_plugin_Impl::kIncomingCount; ++i)
      dispatchBinary(*p.p, b, i);
  }
  // The text of a damaged ASCII body, cut at every length.
  const std::string text =
      "Changes bool_info_array:{ _count:0x5 _info:(0x9 )[ { _group:\"g\\\" _name:\"b\" "
      "_value:0x1  }  ]  } stringlist_info_array:{ _count:0x7 _info:(0x7fffffff )[ { "
      "_value:(0xffffffff )[ \"p\" \"q";
  Held<ifacetest::Board> w;
  for (size_t n = 0; n <= text.size(); ++n) {
    std::string cut = text.substr(0, n);
    // Covers the lookup by name (-1), the known indexes and one index past the last.
    for (int32_t i = -1; i < WhiteBoard_client_Impl::kIncomingCount + 1; ++i)
      dispatchAscii(*w.p, cut.c_str(), i);
  }
  // There is no value to compare: reaching this line without a crash or a sanitizer report is the
  // result.
  SUCCEED();
}

}  // namespace

namespace {

// Packet flags come from the interface definition: 0x10 on a row adds
// SenderAnyDepth, whatever negotiation wrote into the row since.
TEST(STPInterfaceDispatchTest, PacketFlagsComeFromTheDefinition) {
  // Derives from the test plugin to reach its outgoing rows, which lets the test overwrite the
  // flags that negotiation may have touched.
  struct Plugin : ifacetest::Plugin {
    void setRowFlags(int32_t index, uint32_t flags) { outgoing_[index].flags = flags; }
  };
  struct Case {
    const char* what;
    std::function<void(Plugin*)> send;
    uint32_t flags;
  };
  const Case cases[] = {
      {"DumpPluginLog, one-way with 0x10",
       [](Plugin* c) {
         c->send_DumpPluginLog(1, "r", false, nullptr, nullptr, 0, false, nullptr, nullptr);
       },
       0x22},
      {"LogMessageEvent, one-way",
       [](Plugin* c) { c->send_LogMessageEvent("m", false, nullptr, nullptr); }, 0x2},
      {"GetEnvironmentVariable, reply with 0x10",
       [](Plugin* c) {
         char* value = nullptr;
         // The far end is served after the send has returned, so no answer can arrive in time. The
         // short handler ends the wait and value stays null.
         TimeoutSTPRetryHandler quick(c->getTransport(), 20);
         c->send_GetEnvironmentVariable("V", &value, &quick, nullptr);
         EXPECT_EQ(value, nullptr);
       },
       0x21},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    STPTransport *near = nullptr, *far = nullptr;
    STPTransport::createLinkedPair(&near, &far);
    Held<Plugin> held;
    held.p->setTransport(near, 0, 0, 0);
    held.p->negotiateLocal(nullptr);
    // Negotiation may rewrite the row flags; the packet must not follow.
    for (int32_t i = 0; i < ServiceRouter_plugin_Impl::kOutgoingCount; ++i)
      held.p->setRowFlags(i, 0x2);
    stptest::Recorder rec;
    std::vector<uint32_t> flags;
    rec.onMessage = [&](STPInMessage* m) { flags.push_back(m->flags); };
    // The recorder must be listening before the send, and it is removed again below while it still
    // exists.
    far->addListener(1, 2, &rec, STPKind::Binary);
    k.send(held.p);
    // The send may leave bytes queued, so the near end is flushed before the far end reads once.
    // Exactly one message must then have been recorded.
    near->handleWrite();
    far->serviceOnce(0);
    far->removeListener(&rec);
    EXPECT_EQ(flags, std::vector<uint32_t>{k.flags});
    held.p->setTransport(nullptr, 0, 0, 0);
    near->release();
    far->release();
  }
}

}  // namespace

// Register snapshots: layouts in target memory, the expansion of compressed
// snapshots and register look-ups in register records.
#include "demux/run/demux_regsnap.h"

#include <cstring>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"

namespace {

// Snapshots pass through here in two stages. A compressed body names a layout in target memory and
// carries a mask; the layout's descriptors are read through a reader callback, kept in this list,
// and used to write out each group with its header, zeros standing in for absent ones. Look-ups
// then walk such groups inside a record. Expansion reads and writes target byte order, while the
// record look-up takes host-order words, so the two forms are not interchangeable when the orders
// differ.
RegSnapshotLayout* layout_cache = nullptr;

// The expanded snapshot; reused for every record.
uint8_t expanded[REGSNAP_EXPANDED_BYTES];

bool bigEndian() { return demux_big_endian_byte0 != 0; }

// n bytes (4 or 8) at p in target byte order.
uint64_t targetValue(const uint8_t* p, int32_t n) {
  uint64_t v = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Bytes 00 00 01 02 give 0x102 on a big-endian target (shifts 24, 16, 8, 0) and 0x02010000 on
    // a little-endian one.
    const int32_t shift = bigEndian() ? 8 * (n - 1 - i) : 8 * i;
    v |= static_cast<uint64_t>(p[i]) << shift;
  }
  return v;
}

void putTargetWord(uint8_t* p, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t shift = bigEndian() ? 8 * (3 - i) : 8 * i;
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}

// Copies instead of casting, so p needs no alignment.
uint32_t hostWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Whether the mask marks a group absent; bits beyond the mask mark nothing.
bool groupAbsent(const RegSnapshotGroup& g, uint64_t mask, int32_t maskBits) {
  // presenceBit counts from 1, so 1 tests mask bit 0, and 0 means the group is always present. The
  // upper bound also keeps the shift below 64.
  if (g.presenceBit == 0 || g.presenceBit > static_cast<uint32_t>(maskBits)) return false;
  return ((mask >> (g.presenceBit - 1)) & 1) != 0;
}

// Looks index up in groupWords host-order words of register groups;
// *widthIs32 tells whether it is a 32-bit register.
bool findRegister(const uint8_t* groups, uint64_t groupWords, uint32_t index, uint64_t* value,
                  bool* widthIs32) {
  uint64_t at = 0;
  while (at + 3 <= groupWords) {
    const uint32_t first = hostWord(groups + 4 * at);
    const uint32_t width = hostWord(groups + 4 * at + 4);
    const uint32_t count = hostWord(groups + 4 * at + 8);
    // Any other width makes the group's size meaningless, so the walk cannot find the next header
    // and gives up.
    if (width != 32 && width != 64) return false;
    const uint64_t valueWords = static_cast<uint64_t>(width) * count / 32;
    const uint8_t* values = groups + 4 * (at + 3);
    // Testing index >= first beforehand keeps the subtraction from wrapping, and comparing the
    // difference avoids overflow in first + count.
    if (index >= first && index - first < count) {
      const uint64_t i = index - first;
      if (width == 32) {
        // The header may promise more values than the record holds; a register past the end counts
        // as not found.
        if (at + 3 + i >= groupWords) return false;
        *value = hostWord(values + 4 * i);
        *widthIs32 = true;
        return true;
      }
      if (at + 3 + 2 * i + 1 >= groupWords) return false;
      // A 64-bit value spans two words still in the target's memory order, so the first is the
      // high half only on a big-endian target.
      const uint64_t a = hostWord(values + 8 * i);
      const uint64_t b = hostWord(values + 8 * i + 4);
      *value = bigEndian() ? (a << 32) | b : (b << 32) | a;
      *widthIs32 = false;
      return true;
    }
    at += 3 + valueWords;
  }
  return false;
}

}  // namespace

uint8_t* readSnapshotGroup(uint64_t address, int32_t size) {
  if (vantrel_current_io == nullptr) return nullptr;
  const int32_t id = vantrel_current_io->queueMemoryRequest(demux_kernel_aid,
                                                            demux_kernel_uniquifier,
                                                            {address, size});
  return vantrel_current_io->takeMemoryReply(id);
}

const RegSnapshotLayout* RegSnapshot::readLayout(uint64_t address, RegSnapshotReader reader) {
  // The address alone is the key: a layout is not read again until regSnapshotForgetLayouts drops
  // the list.
  for (RegSnapshotLayout* l = layout_cache; l != nullptr; l = l->next) {
    if (l->address == address) return l;
  }
  auto* layout = static_cast<RegSnapshotLayout*>(gen_alloc_hook(1, sizeof(RegSnapshotLayout)));
  layout->address = address;
  layout->count = 0;
  for (;;) {
    const uint64_t at = address + static_cast<uint64_t>(layout->count) * REGSNAP_DESCRIPTOR_BYTES;
    uint8_t* d = reader(at, REGSNAP_DESCRIPTOR_BYTES);
    if (d == nullptr) {
      // The layout is not in the list yet, so it has to be freed before leaving.
      gen_free_hook(layout);
      // A departed debugger's run reads no more: it ends here.
      if (demuxEndRunIfDebuggerGone()) return nullptr;
      demuxFatalError("Failed to read SnapshotGroup at 0x%I64x", at);
    }
    RegSnapshotGroup g;
    g.first = static_cast<uint32_t>(targetValue(d, 4));
    g.count = static_cast<uint32_t>(targetValue(d + 4, 4));
    g.width = static_cast<uint32_t>(targetValue(d + 8, 4));
    g.presenceBit = static_cast<uint32_t>(targetValue(d + 12, 4));
    gen_free_hook(d);
    // A zero count ends the layout. Checking it before the limit lets a layout with exactly
    // REGSNAP_MAX_GROUPS groups through.
    if (g.count == 0) break;
    if (layout->count == REGSNAP_MAX_GROUPS) {
      // An entry holds 32 groups; more would overrun it.
      gen_free_hook(layout);
      demuxFatalError("Register snapshot layout at 0x%I64x has more than %d groups", address,
                      REGSNAP_MAX_GROUPS);
    }
    layout->groups[layout->count++] = g;
  }
  // Linked only once complete, so a failed read leaves no partial layout behind.
  layout->next = layout_cache;
  layout_cache = layout;
  return layout;
}

const uint8_t* RegSnapshot::expand(const uint8_t* body, int32_t bodyBytes, int32_t* words,
                                   RegSnapshotReader reader) {
  const int32_t w = demux_dtrace_word_size == 8 ? 8 : 4;
  if (bodyBytes < 3 * w) {
    demuxFatalError("Register snapshot of %d bytes is shorter than its head", bodyBytes);
  }
  // Of the three head words only the first reaches the output; the layout address and mask are
  // consumed here.
  std::memcpy(expanded, body, static_cast<size_t>(w));
  const uint64_t layoutAddress = targetValue(body + w, w);
  const uint64_t mask = targetValue(body + 2 * w, w);
  const RegSnapshotLayout* layout = readLayout(layoutAddress, reader);
  // Null is passed on with *words left unset, so callers must test the result first.
  if (layout == nullptr) return nullptr;
  uint64_t out = static_cast<uint64_t>(w);
  uint64_t in = 3 * static_cast<uint64_t>(w);
  for (int32_t i = 0; i < layout->count; ++i) {
    const RegSnapshotGroup& g = layout->groups[i];
    const uint64_t bytes = static_cast<uint64_t>(g.count) * g.width;
    // The first test keeps a huge size from wrapping the sum in the second.
    if (bytes > REGSNAP_EXPANDED_BYTES || out + 12 + bytes > REGSNAP_EXPANDED_BYTES) {
      demuxFatalError("Register snapshot with layout at 0x%I64x expands beyond %d bytes",
                      layoutAddress, REGSNAP_EXPANDED_BYTES);
    }
    putTargetWord(expanded + out, g.first);
    // Descriptors give the width in bytes, expanded headers in bits: 8 becomes 64.
    putTargetWord(expanded + out + 4, g.width * 8);
    putTargetWord(expanded + out + 8, g.count);
    out += 12;
    // An absent group takes no body bytes, so only the output position moves. With 8-byte words, a
    // first group of four 8-byte registers takes out from 8 to 52; in goes from 24 to 56 if
    // present and stays at 24 if absent.
    if (groupAbsent(g, mask, 8 * w)) {
      std::memset(expanded + out, 0, bytes);
    } else {
      // The subtraction cannot wrap: in starts within the checked head and grows only after this
      // test.
      if (bytes > static_cast<uint64_t>(bodyBytes) - in) {
        demuxFatalError("Register snapshot with layout at 0x%I64x lacks the values of its "
                        "groups",
                        layoutAddress);
      }
      std::memcpy(expanded + out, body + in, bytes);
      in += bytes;
    }
    out += bytes;
  }
  *words = static_cast<int32_t>(out / 4);
  return expanded;
}

bool RegSnapshot::getRegister(const uint8_t* record, uint32_t index, uint64_t* value) {
  const uint32_t length = hostWord(record + 4);
  if (length < 56) return false;
  // The length counts the 56 bytes (14 words) ahead of the groups: 100 bytes leave 11 words,
  // enough for one header and four 64-bit registers.
  const uint64_t groupWords = length / 4 - 14;
  const uint8_t* groups = record + 56;
  bool widthIs32 = false;
  if (!findRegister(groups, groupWords, index, value, &widthIs32)) return false;
  // On a 64-bit target a register may be recorded as two 32-bit halves. If the upper half is not
  // found, the lower one alone is still returned as success.
  if (widthIs32 && demux_dtrace_word_size == 8 && dt_arch_ops != nullptr &&
      dt_arch_ops->GetRegIndex != nullptr) {
    uint32_t high = 0;
    uint64_t highValue = 0;
    bool highIs32 = false;
    if (dt_arch_ops->GetRegIndex(index, 1, 2, &high) &&
        findRegister(groups, groupWords, high, &highValue, &highIs32) && highIs32) {
      *value |= highValue << 32;
    }
  }
  return true;
}

uint64_t regSnapRegisterValue(uint32_t index, const uint8_t* group, const uint8_t* values) {
  const uint32_t first = static_cast<uint32_t>(targetValue(group, 4));
  const uint32_t width = static_cast<uint32_t>(targetValue(group + 4, 4));
  const uint32_t count = static_cast<uint32_t>(targetValue(group + 8, 4));
  if (width != 32 && width != 64) demuxFatalError("PC or LR in regsnap is not 32 or 64 bits.");
  // Zero also stands for a register outside the group, so callers cannot tell that from a register
  // holding zero.
  if (index < first || index - first >= count) return 0;
  const uint64_t i = index - first;
  if (width == 32) return targetValue(values + 4 * i, 4);
  return targetValue(values + 8 * i, 8);
}

// Pointers obtained from readLayout dangle after this call.
void regSnapshotForgetLayouts() {
  while (layout_cache != nullptr) {
    RegSnapshotLayout* next = layout_cache->next;
    gen_free_hook(layout_cache);
    layout_cache = next;
  }
}

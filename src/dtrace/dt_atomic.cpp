// Atomic operations: the one DTrace record that an instrumented
// read-modify-write writes (type, PC, address, conditional-store value, the
// memory after, the memory before, timestamp), parsed as the values arrive,
// then held until the task has gone back past the operation's instructions,
// and the kernel's own pre-image records held back on a core until the core
// ordering reaches them.
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/demux_core_state.h"
#include "demux/vantrel_params.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"

namespace {

// Image size in bytes of an atomic type; 0 for no atomic type.
int32_t atomicTypeSize(uint32_t type) {
  switch (type) {
    case 361: case 369: case 376: return 1;
    case 362: case 370: case 377: return 2;
    case 363: case 371: case 378: return 4;
    case 364: case 372: case 379: return 8;
    case 365: case 366: return demux_dtrace_word_size;
    case 373: return 16;
    default: return 0;
  }
}

int32_t dtraceWordSize() { return demux_dtrace_word_size == 8 ? 8 : 4; }

// DTrace values an image of size bytes takes.
int32_t imageValueCount(int32_t size) {
  const int32_t w = dtraceWordSize();
  return (size + w - 1) / w;
}

}  // namespace

void setAtomicType(TaskDTraceState* state, uint32_t type) {
  const int32_t size = atomicTypeSize(type);
  if (size == 0) ERROR_EXIT(-1, "Unrecognized atomic type: %x", type);
  if (size > 2 * dtraceWordSize()) ERROR_EXIT(-1, "Unexpectedly large atomic value");
  state->atomic.type = type;
  state->atomic.preImage = DTraceAtomicImage{};
  state->atomic.preImage.size = size;
  state->atomic.postImage = DTraceAtomicImage{};
  state->atomic.postImage.size = size;
}

bool compareAtomicImages(const DTraceAtomicImage& a, const DTraceAtomicImage& b, bool* equal) {
  bool same = false;
  bool comparable = true;
  const uint64_t w = static_cast<uint64_t>(dtraceWordSize());
  const int32_t na = imageValueCount(a.size);
  const int32_t nb = imageValueCount(b.size);
  if (a.address == b.address && a.size == b.size) {
    same = a.values[0] == b.values[0] && a.values[1] == b.values[1];
  } else if (na == 2 && nb == 1 && b.address == a.address) {
    same = a.values[0] == b.values[0];
  } else if (na == 2 && nb == 1 && b.address == a.address + w) {
    same = a.values[1] == b.values[0];
  } else if (na == 1 && nb == 2 && a.address == b.address) {
    same = b.values[0] == a.values[0];
  } else if (na == 1 && nb == 2 && a.address == b.address + w) {
    same = b.values[1] == a.values[0];
  } else {
    comparable = false;
  }
  if (equal != nullptr) *equal = comparable && same;
  return comparable;
}

char* formatImageValue(const DTraceAtomicImage& image) {
  char text[48];
  if (image.values[1] != 0) {
    gen_snprintf(text, sizeof text, "0x%I64x%0*I64x", image.values[1], 2 * dtraceWordSize(),
                 image.values[0]);
  } else {
    gen_snprintf(text, sizeof text, "0x%I64x", image.values[0]);
  }
  return gen_strdup(text);
}

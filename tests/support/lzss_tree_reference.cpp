// The tree encoder with its state in one record instead of process-wide
// arrays; otherwise unchanged.
#include "support/lzss_tree_reference.h"

#include <cstring>
#include <memory>

// The model is not the code under test: compiled for fuzzing, its traced
// comparisons were a fifth of what an input cost, and its branches counted
// as features of the encoder it checks.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#define LZSS_REFERENCE_UNTRACED 1
#endif

namespace testsupport {
namespace {

constexpr int32_t N = 4096;
constexpr int32_t F = 18;
constexpr int32_t THRESHOLD = 2;
constexpr int32_t NIL = N;

struct Tree {
  uint8_t text[N + F - 1];
  int32_t lson[N + 1];
  int32_t rson[N + 257];
  int32_t dad[N + 1];
  int32_t match_position;
  int32_t match_length;

  void init() {
    for (int32_t i = N + 1; i <= N + 256; ++i) rson[i] = NIL;
    for (int32_t i = 0; i < N; ++i) dad[i] = NIL;
  }

  void insert(int32_t r) {
    int32_t cmp = 1;
    const uint8_t* key = &text[r];
    int32_t p = N + 1 + key[0];
    rson[r] = lson[r] = NIL;
    match_length = 0;
    for (;;) {
      if (cmp >= 0) {
        if (rson[p] == NIL) {
          rson[p] = r;
          dad[r] = p;
          return;
        }
        p = rson[p];
      } else {
        if (lson[p] == NIL) {
          lson[p] = r;
          dad[r] = p;
          return;
        }
        p = lson[p];
      }
      int32_t i = 1;
      for (; i < F; ++i) {
        cmp = static_cast<int32_t>(key[i]) - static_cast<int32_t>(text[p + i]);
        if (cmp != 0) break;
      }
      if (i > match_length) {
        match_position = p;
        match_length = i;
        if (i >= F) break;
      }
    }
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p)
      rson[dad[p]] = r;
    else
      lson[dad[p]] = r;
    dad[p] = NIL;
  }

  void remove(int32_t p) {
    if (dad[p] == NIL) return;
    int32_t q;
    if (rson[p] == NIL) {
      q = lson[p];
    } else if (lson[p] == NIL) {
      q = rson[p];
    } else {
      q = lson[p];
      if (rson[q] != NIL) {
        do q = rson[q];
        while (rson[q] != NIL);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        lson[q] = lson[p];
        dad[lson[p]] = q;
      }
      rson[q] = rson[p];
      dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p)
      rson[dad[p]] = q;
    else
      lson[dad[p]] = q;
    dad[p] = NIL;
  }
};

}  // namespace

std::vector<uint8_t> lzss_tree_reference_encode(const uint8_t* in, int32_t length) {
  std::vector<uint8_t> out;
  // One record per thread, zeroed for every call as a new one would be: a
  // fresh one (70 KiB, mapped and zeroed page by page under the address
  // sanitizer) cost as much as the encoding itself.
  thread_local std::unique_ptr<Tree> kept;
  if (!kept) kept = std::make_unique<Tree>();
  Tree* const t = kept.get();
  std::memset(t, 0, sizeof *t);
  int32_t next = 0;
  auto more = [&] { return in != nullptr && next < length; };
  t->init();
  std::memset(t->text, 0, sizeof t->text);
  int32_t s = 0, r = N - F;
  int32_t len = 0;
  for (; len < F && more(); ++len) t->text[r + len] = in[next++];
  if (len == 0) return out;
  for (int32_t i = 1; i <= F; ++i) t->insert(r - i);
  t->insert(r);
  uint8_t code[17];
  code[0] = 0;
  int32_t code_len = 1;
  uint8_t mask = 1;
  do {
    if (t->match_length > len) t->match_length = len;
    if (t->match_length <= THRESHOLD) {
      t->match_length = 1;
      code[0] |= mask;
      code[code_len++] = t->text[r];
    } else {
      code[code_len++] = static_cast<uint8_t>(t->match_position & 0xFF);
      code[code_len++] = static_cast<uint8_t>(((t->match_position >> 4) & 0xF0) |
                                              (t->match_length - (THRESHOLD + 1)));
    }
    mask = static_cast<uint8_t>(mask << 1);
    if (mask == 0) {
      out.insert(out.end(), code, code + code_len);
      code[0] = 0;
      code_len = 1;
      mask = 1;
    }
    int32_t last = t->match_length;
    int32_t i = 0;
    for (; i < last && more(); ++i) {
      t->remove(s);
      uint8_t c = in[next++];
      t->text[s] = c;
      if (s < F - 1) t->text[s + N] = c;
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      t->insert(r);
    }
    for (; i < last; ++i) {
      t->remove(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--len != 0) t->insert(r);
    }
  } while (len > 0);
  if (code_len > 1) out.insert(out.end(), code, code + code_len);
  return out;
}

}  // namespace testsupport

#ifdef LZSS_REFERENCE_UNTRACED
#pragma clang attribute pop
#endif

// One .dbg field in either direction: the read or the write form of each
// container primitive, so a table routine names its fields once. Internal to
// the .dbg readers and writers.
#pragma once
#include <cstdint>

#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"
#include "symtab/container/gfile.h"

namespace stdbg {

struct IO {
  GFile* gf;
  bool w;
  uint32_t v;  // .dbg version

  // Names are 32-bit signed in the file and widen with their sign.
  static int32_t narrow(ISS a) { return ST_Int32FromInt64(static_cast<int64_t>(a)); }
  static ISS widen(int32_t x) { return static_cast<ISS>(static_cast<int64_t>(x)); }

  void iss(ISS* a) {
    if (w)
      gf_write_index(gf, narrow(*a));
    else
      *a = widen(gf_read_index(gf));
  }
  void iss2(ISS* a, ISS* b) {
    if (w) {
      gf_write_index_pair(gf, narrow(*a), narrow(*b));
    } else {
      int32_t x, y;
      gf_read_index_pair(gf, &x, &y);
      *a = widen(x);
      *b = widen(y);
    }
  }
  void iss3(ISS* a, ISS* b, ISS* c) {
    if (w) {
      gf_write_index_triple(gf, narrow(*a), narrow(*b), narrow(*c));
    } else {
      int32_t x, y, z;
      gf_read_index_triple(gf, &x, &y, &z);
      *a = widen(x);
      *b = widen(y);
      *c = widen(z);
    }
  }
  void ref(int32_t* a) {
    if (w)
      gf_write_ref(gf, *a);
    else
      *a = gf_read_ref(gf);
  }
  void ref2(int32_t* a, int32_t* b) {
    if (w)
      gf_write_ref_pair(gf, *a, *b);
    else
      gf_read_ref_pair(gf, a, b);
  }
  void ref3(int32_t* a, int32_t* b, int32_t* c) {
    if (w)
      gf_write_ref_triple(gf, *a, *b, *c);
    else
      gf_read_ref_triple(gf, a, b, c);
  }
  void u8(uint8_t* a) {
    if (w)
      gf_write_u8(gf, *a);
    else
      *a = gf_read_u8(gf);
  }
  void u16(uint16_t* a) {
    if (w)
      gf_write_u16(gf, *a);
    else
      *a = gf_read_u16(gf);
  }
  void u32(uint32_t* a) {
    if (w)
      gf_write_u32(gf, *a);
    else
      *a = gf_read_u32(gf);
  }
  void uleb32(uint32_t* a) {
    if (w)
      gf_write_uleb32(gf, *a);
    else
      *a = gf_read_uleb32(gf);
  }
  void i32_as_uleb32(int32_t* a) {
    uint32_t x = static_cast<uint32_t>(*a);
    uleb32(&x);
    *a = static_cast<int32_t>(x);
  }
  void sleb32(int32_t* a) {
    if (w)
      gf_write_sleb32(gf, *a);
    else
      *a = gf_read_sleb32(gf);
  }
  void sleb64(int64_t* a) {
    if (w)
      gf_write_sleb64(gf, *a);
    else
      *a = gf_read_sleb64(gf);
  }
  // A 64-bit value stored as sleb32: narrowed, read sign-extended.
  void sleb32_of_64(int64_t* a) {
    int32_t x = w ? ST_Int32FromInt64(*a) : 0;
    sleb32(&x);
    if (!w) *a = x;
  }
  // sleb32 below version 36, sleb64 from 36.
  void value64(int64_t* a) {
    if (v < 36)
      sleb32_of_64(a);
    else
      sleb64(a);
  }
  // A u32 read sign-extended to 64 bits.
  void u32_sext(int64_t* a) {
    uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(*a));
    u32(&x);
    if (!w) *a = static_cast<int32_t>(x);
  }
  // A u32 into the low half; the high half reads as 0.
  void u32_low(uint64_t* a) {
    uint32_t x = static_cast<uint32_t>(*a);
    u32(&x);
    if (!w) *a = x;
  }
  void u64_signed(int64_t* a) {
    if (w) {
      gf_write_u64(gf, static_cast<uint64_t>(*a));
    } else {
      *a = static_cast<int64_t>(gf_read_u64(gf));
    }
  }
  void adr(gadr* a) {
    if (w) {
      gf_write_adr(gf, a);
    } else {
      gadr_clear(a);
      gf_read_adr(gf, a);
    }
  }
  void adr2(gadr* a, gadr* b) {
    if (w) {
      gf_write_adr_pair(gf, a, b);
    } else {
      gadr_clear(a);
      gadr_clear(b);
      gf_read_adr_pair(gf, a, b);
    }
  }
  // An address held as a 64-bit value.
  void adr_u64(uint64_t* value) {
    gadr a;
    a.low = static_cast<uint32_t>(*value);
    a.high = static_cast<uint32_t>(*value >> 32);
    adr(&a);
    if (!w) *value = static_cast<uint64_t>(a.high) << 32 | a.low;
  }
};

}  // namespace stdbg

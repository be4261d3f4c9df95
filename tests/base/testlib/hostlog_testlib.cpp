// A shared library as the host log's registration expects to find one: it
// states the logging version it speaks and, when registered, keeps the
// record and writes one record of its own into the calling thread's buffer.
#include <cstdint>
#include <cstring>

namespace {
uint8_t g_record[72];
int g_calls = 0;

[[maybe_unused]] uint64_t field(const uint8_t* rec, int at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | rec[at + i];
  return v;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t KAVRO_GetSharedLibraryLoggingVersion() {
  return HOSTLOG_TESTLIB_VERSION;
}

#ifndef HOSTLOG_TESTLIB_NO_CALLBACK
__attribute__((visibility("default"))) void KAVRO_SharedLibraryRegistrationCallbackV2(
    const void* record) {
  std::memcpy(g_record, record, sizeof g_record);
  ++g_calls;
  using CreateFn = uint8_t* (*)();
  using GetFn = void* (*)(uint32_t);
  using TlsInfoFn = uint32_t* (*)(uint32_t**, GetFn*);
  auto create = reinterpret_cast<CreateFn>(field(g_record, 8));
  auto tls_info = reinterpret_cast<TlsInfoFn>(field(g_record, 16));
  uint32_t* cell = nullptr;
  GetFn get = nullptr;
  tls_info(&cell, &get);
  uint8_t* ctx = get != nullptr ? static_cast<uint8_t*>(get(*cell)) : nullptr;
  if (ctx == nullptr) {
    ctx = create();  // comes back busy
    if (ctx == nullptr) return;
  } else {
    if (ctx[8] != 0) return;  // the thread is inside a record
    ctx[8] = 1;
  }
  // A direction record: stamp, channel id, type 20.
  uint64_t pos;
  std::memcpy(&pos, ctx, 8);
  const uint32_t words[3] = {0, 0xC0FFEE, 20};
  std::memcpy(reinterpret_cast<void*>(pos), words, sizeof words);
  pos += sizeof words;
  std::memcpy(ctx, &pos, 8);
  ctx[8] = 0;
}
#endif

__attribute__((visibility("default"))) int hostlog_testlib_calls() { return g_calls; }
__attribute__((visibility("default"))) const uint8_t* hostlog_testlib_record() { return g_record; }
}

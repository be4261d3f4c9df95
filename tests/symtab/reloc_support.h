// Helpers of the relocation tests: a symbol-table client that knows the
// run-time address of some link names, moves every other address by a fixed
// amount, and records each call it receives.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "symtab/table/st_symtab.h"

namespace sttest {

inline gadr adr_of(uint64_t v) {
  gadr a;
  gadr_from_u64(&a, v);
  return a;
}

struct MovingClient {
  STClient table{};
  std::vector<std::string> calls;
  std::map<std::string, uint64_t> runTimeAddresses;  // by link name
  uint64_t delta = 0x100000;                         // what relocateAdr adds
  int32_t beginResult = 0;
  int32_t endResult = 0;

  static MovingClient* self(uint64_t data) {
    return reinterpret_cast<MovingClient*>(static_cast<uintptr_t>(data));
  }
  uint64_t data() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)); }

  MovingClient() {
    STClient_InitDefault(&table);
    table.runTimeRelocateBegin = [](uint64_t d, STDnm*) {
      self(d)->calls.push_back("begin");
      return self(d)->beginResult;
    };
    table.runTimeRelocateLabel = [](uint64_t d, gadr* address, STDnm*, const char* name) {
      MovingClient* c = self(d);
      c->calls.push_back(std::string("label ") + name);
      auto it = c->runTimeAddresses.find(name);
      if (it == c->runTimeAddresses.end()) return 1;
      gadr_from_u64(address, it->second);
      return 0;
    };
    table.runTimeRelocateEnd = [](uint64_t d, STDnm*) {
      self(d)->calls.push_back("end");
      return self(d)->endResult;
    };
    table.relocateAdr = [](uint64_t d, STSymbolTable*, gadr* out, const gadr* in, int32_t sc,
                           int32_t) {
      MovingClient* c = self(d);
      c->calls.push_back("relocate sc " + std::to_string(sc));
      gadr_add_u64(out, in, c->delta);
      return 0;
    };
  }
};

}  // namespace sttest

// GFile containers: the header, every primitive reader, the table directory
// and the three table body forms. The input is a script (a count byte, then
// that many operation bytes) followed by the container file.
#include "base/memory/indgen.h"
#include "harness.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"

namespace {

constexpr int32_t kKnown = 36;

void read_tables(GFile* gf, fuzz::Cursor& script, uint8_t op) {
  STTable entries[kKnown] = {};
  // Gives 0 to 47, so the directory may claim more tables than `entries` holds. With 47 stored,
  // the loop below stops at 36; with 5, it stops at 5.
  int32_t stored = script.u8() % 48;
  // The low four bits of `op` selected this operation, which leaves bit 6 free: 0x0D is narrow,
  // 0x4D is wide.
  bool wide = (op & 0x40) != 0;
  if (gf_read_table_directory(gf, entries, kKnown, stored, wide) != 0) return;
  int32_t known = stored < kKnown ? stored : kKnown;
  for (int32_t i = 0; i < known; ++i) {
    STTable* e = &entries[i];
    // One byte makes two choices: the remainder by 3 picks the body form, bit 2 clears `separate`.
    // So 1 is a separate index table and 4 is an index table that is not separate.
    uint8_t how = script.u8();
    bool separate = (how & 4) == 0;
    int32_t count = 0;
    void* array = nullptr;
    switch (how % 3) {
      case 0:
        if (STTable_Alloc(e, &count, &array, 1) == 0 && array != nullptr)
          gf_table_raw_io(gf, e, count, array, separate, false);
        break;
      case 1:
        if (STTable_Alloc(e, &count, &array, 4) == 0 && array != nullptr)
          gf_index_table_io(gf, e, count, static_cast<uint32_t*>(array), separate, false);
        break;
      default:
        if (STTable_Alloc(e, &count, &array, 1) == 0 && array != nullptr)
          gf_table_pack_io_bytes(gf, e, count, array, separate, false);
        break;
    }
    // Runs whether or not the allocation succeeded; `count` and `array` start as zero and null for
    // that case.
    STTable_Free(e, &count, &array);
  }
}

void run(fuzz::Cursor& script, const fuzz::MemFile& file) {
  GFile* gf = gf_open_read(nullptr, nullptr, file.path());
  if (gf == nullptr) return;
  // Each round uses up at least one script byte, so the loop ends with the script or at the first
  // container error.
  while (!script.empty() && !gf_has_error(gf)) {
    uint8_t op = script.u8();
    int32_t a, b, c;
    gadr x = {0, 0}, y = {0, 0};
    switch (op % 16) {
      case 0:
        gf_read_u8(gf);
        gf_read_u16(gf);
        break;
      case 1:
        gf_read_u32(gf);
        gf_read_u64(gf);
        break;
      case 2:
        gf_read_uleb32(gf);
        gf_read_uleb64(gf);
        break;
      case 3:
        gf_read_sleb32(gf);
        gf_read_sleb64(gf);
        break;
      case 4:
        gf_read_index(gf);
        gf_read_ref(gf);
        break;
      case 5:
        gf_read_index_pair(gf, &a, &b);
        break;
      case 6:
        gf_read_index_triple(gf, &a, &b, &c);
        break;
      case 7:
        gen_free_hook(gf_read_string(gf));
        break;
      case 8:
        gf_read_adr(gf, &x);
        break;
      case 9:
        gf_read_adr_pair(gf, &x, &y);
        break;
      case 10:
        // Alignments of 1, 2, 4 or 8: op 0x2A gives 1 << 2, which is 4.
        gf_check_align(gf, 1 << (op >> 4 & 3));
        break;
      case 11: {
        uint32_t values[16];
        // At most 15 values, within the 16 of the array.
        gf_read_u32_array(gf, values, (op >> 4) & 15);
        break;
      }
      case 12: {
        uint8_t bytes[64];
        // The low bits of `op` are fixed by the case, so lengths run 3, 7, 11 up to 63 (0x0C gives
        // 3, 0xFC gives 63) and fit the buffer.
        gf_read_bytes(gf, bytes, (op >> 2) & 63);
        break;
      }
      case 13:
        read_tables(gf, script, op);
        break;
      case 14:
        // An offset of 0 to 255 can go backwards, so later operations may reread bytes as another
        // type.
        gf_seek(gf, script.u8());
        break;
      default: {
        int64_t at;
        gf_tell(gf, &at);
        gf_bytes_left(gf);
        break;
      }
    }
  }
  gf_close(gf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  ST_InitDebugFlagNames();
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  fuzz::MemFile file(in.data, in.size);
  // The cleanup ends a pack buffer that a fatal exit in the middle of a packed table would leave
  // open for the next input.
  fuzz::guarded([&] { run(in.script, file); }, ST_PackBufferEnd);
  return 0;
}

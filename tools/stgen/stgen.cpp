// stgen: writes a .dnm or a .dbg from its JSON description, and dumps one
// as the same JSON.
//
//   stgen write DESCRIPTION.json OUTPUT.dnm
//   stgen dump FILE.dnm
//   stgen write-dbg DESCRIPTION.json OUTPUT.dbg
//   stgen dump-dbg FILE.dbg
//   stgen write-program DESCRIPTION.json OUTPUT.dnm OUTPUT.dla MODULE.dbg...
//     writes the modules' .dbg files as the members of a .dla, in order, and
//     the .dnm with dlo file i's offset set to where member i's data begins;
//     prints one "offset name" line per member
//
// Exit status 0 on success, 1 when the description or the file is refused
// (the reason goes to standard error), 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/genfile64.h"
#include "base/format/mt_vsprintf.h"
#include "base/startup/indgeninit.h"
#include "elf/objfile.h"
#include "stgen/dbg_json.h"
#include "stgen/dnm_json.h"
#include "symtab/gfile.h"
#include "symtab/st_base.h"
#include "symtab/st_dnm.h"
#include "util/json.h"

namespace {

bool read_text(const char* path, std::string* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// The JSON description a writer works from; null (said on stderr) when it
// cannot be read or parsed.
JsonValue* read_description(const char* path) {
  std::string text;
  if (!read_text(path, &text)) {
    std::fputs("stgen: cannot read the description\n", stderr);
    return nullptr;
  }
  UTString error;
  JsonValue* description = json_parse_text(text.c_str(), &error);
  if (description == nullptr) {
    std::fputs("stgen: ", stderr);
    std::fputs(error.c_str(), stderr);
    std::fputs("\n", stderr);
  }
  return description;
}

int write_dnm(const char* description_path, const char* output) {
  JsonValue* description = read_description(description_path);
  if (description == nullptr) return 1;
  std::string why;
  int32_t compress = 1;
  STDnm* dnm = dnmjson::from_json(description, output, &compress, &why);
  json_free(description);
  if (dnm == nullptr) {
    std::fputs(("stgen: " + why + "\n").c_str(), stderr);
    return 1;
  }
  ST_SetDebugFlagFNumber(STFLAG_compress, compress);
  int32_t r = STDnm_Write(dnm);
  STDnm_Free(dnm);
  return r == 0 ? 0 : 1;
}

int dump_dnm(const char* path) {
  // The varint flag lives in the container header only.
  GFile record;
  GFile* gf = gf_open_read(&record, nullptr, path);
  int32_t compress = gf != nullptr && gf->varint != 0 ? 1 : 0;
  if (gf != nullptr) gf_close(gf);
  STDnm* dnm = STDnm_Read(nullptr, nullptr, path, 0);
  if (dnm == nullptr) return 1;
  JsonValue* json = dnmjson::to_json(dnm, compress);
  STDnm_DetachFrom(dnm);
  UTStringBuffer buffer;
  json_write_pretty(&buffer, json, 2, 0, false);
  json_free(json);
  std::fputs(buffer.text() != nullptr ? buffer.text() : "", stdout);
  std::fputs("\n", stdout);
  return 0;
}

int write_dbg(const char* description_path, const char* output) {
  JsonValue* description = read_description(description_path);
  if (description == nullptr) return 1;
  std::string why;
  int32_t compress = 1;
  STDbg* dbg = dbgjson::from_json(description, &compress, &why);
  json_free(description);
  if (dbg == nullptr) {
    std::fputs(("stgen: " + why + "\n").c_str(), stderr);
    return 1;
  }
  ST_SetDebugFlagFNumber(STFLAG_compress, compress);
  std::FILE* f = std::fopen(output, "wb");
  int32_t r = f != nullptr ? STDbg_Write(dbg, f, output) : 1;
  if (f != nullptr && std::fclose(f) != 0) r = 1;
  STDbg_Free(dbg);
  return r == 0 ? 0 : 1;
}

int dump_dbg(const char* path) {
  GFile* gf = gf_open_read(nullptr, nullptr, path);
  int32_t compress = gf != nullptr && gf->varint != 0 ? 1 : 0;
  if (gf != nullptr) gf_close(gf);
  STDbg* dbg = STDbg_ReadFile(nullptr, nullptr, path, 0);
  if (dbg == nullptr) return 1;
  JsonValue* json = dbgjson::to_json(dbg, compress);
  STDbg_DetachFrom(dbg);
  UTStringBuffer buffer;
  json_write_pretty(&buffer, json, 2, 0, false);
  json_free(json);
  std::fputs(buffer.text() != nullptr ? buffer.text() : "", stdout);
  std::fputs("\n", stdout);
  return 0;
}

// The common ar form: the magic, then per member a 60-byte header, the data
// and a newline pad to an even position.
bool write_dla(const char* output, int count, char** members, std::vector<uint64_t>* offsets) {
  std::FILE* out = std::fopen(output, "wb");
  if (out == nullptr) return false;
  std::fputs("!<arch>\n", out);
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    std::string data;
    if (!read_text(members[i], &data)) {
      std::fputs(("stgen: cannot read " + std::string(members[i]) + "\n").c_str(), stderr);
      ok = false;
      break;
    }
    const char* slash = std::strrchr(members[i], '/');
    std::string name = slash != nullptr ? slash + 1 : members[i];
    ArMemberHeader h{};
    h.date = 0;
    h.mode = 0644;
    h.size = static_cast<int64_t>(data.size());
    Ar_WriteMemberHeader(out, output, &h, name.c_str());
    offsets->push_back(static_cast<uint64_t>(gen_ftell64(out)));
    std::fwrite(data.data(), 1, data.size(), out);
    if (data.size() % 2 != 0) std::fputc('\n', out);
    char line[64];
    gen_snprintf(line, sizeof line, "%I64u ", offsets->back());
    std::fputs((line + name + "\n").c_str(), stdout);
  }
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

int write_program(const char* description_path, const char* dnm_path, const char* dla_path,
                  int count, char** members) {
  JsonValue* description = read_description(description_path);
  if (description == nullptr) return 1;
  std::string why;
  int32_t compress = 1;
  STDnm* dnm = dnmjson::from_json(description, dnm_path, &compress, &why);
  json_free(description);
  if (dnm == nullptr) {
    std::fputs(("stgen: " + why + "\n").c_str(), stderr);
    return 1;
  }
  std::vector<uint64_t> offsets;
  if (!write_dla(dla_path, count, members, &offsets)) {
    STDnm_Free(dnm);
    return 1;
  }
  for (int32_t i = 0; i < dnm->dloFileCount && i < static_cast<int32_t>(offsets.size()); ++i)
    dnm->dloFiles[i].offset = offsets[static_cast<size_t>(i)];
  ST_SetDebugFlagFNumber(STFLAG_compress, compress);
  int32_t r = STDnm_Write(dnm);
  STDnm_Free(dnm);
  return r == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  gen_init(argv[0], 0, 0);
  ST_InitDebugFlagNames();
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return write_dnm(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return dump_dnm(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "write-dbg") == 0) return write_dbg(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "dump-dbg") == 0) return dump_dbg(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "write-program") == 0)
    return write_program(argv[2], argv[3], argv[4], argc - 5, argv + 5);
  std::fputs(
      "usage: stgen write DESCRIPTION.json OUTPUT.dnm | stgen dump FILE.dnm | stgen write-dbg "
      "DESCRIPTION.json OUTPUT.dbg | stgen dump-dbg FILE.dbg | stgen write-program "
      "DESCRIPTION.json OUTPUT.dnm OUTPUT.dla MODULE.dbg...\n",
      stderr);
  return 2;
}

// The commands of stgen (see stgen.cpp), callable in a process that has
// already started the base library and the symbol-table flags, so that a
// test can write its fixtures without starting the program.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/genfile64.h"
#include "base/tables/gadr.h"
#include "base/format/mt_vsprintf.h"
#include "base/startup/indgeninit.h"
#include "elf/objfile.h"
#include "stgen/dbg_json.h"
#include "stgen/dnm_json.h"
#include "stgen/stgen_commands.h"
#include "symtab/container/gfile.h"
#include "symtab/common/st_base.h"
#include "symtab/dbgbuild/st_dbgbuild.h"
#include "symtab/dnm/st_dnm.h"
#include "util/json/json.h"

namespace {

// The container kind STDnm_Write gives a .dnm.
constexpr uint32_t kDnmContainerKind = 3;

// Appends to `out` without clearing it, so the caller passes an empty string. On a read error it
// returns false and `out` may already hold part of the file.
bool read_text(const char* path, std::string* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
  // to be asked before the stream is closed.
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

// The output path goes into from_json and not into the write call, because the STDnm carries its
// own path and STDnm_Write takes nothing else.
int write_dnm(const char* description_path, const char* output) {
  JsonValue* description = read_description(description_path);
  if (description == nullptr) return 1;
  std::string why;
  int32_t compress = 1;
  STDnm* dnm = dnmjson::from_json(description, output, &compress, &why);
  // The description is freed before the result is looked at, so both outcomes release it; the
  // reason for a refusal is held separately in `why`.
  json_free(description);
  if (dnm == nullptr) {
    std::fputs(("stgen: " + why + "\n").c_str(), stderr);
    return 1;
  }
  // STDnm_Write has no parameter for the varint choice. It travels through this process-wide flag,
  // which therefore has to be set before the write.
  ST_SetDebugFlagFNumber(STFLAG_compress, compress);
  int32_t r = STDnm_Write(dnm);
  STDnm_Free(dnm);
  return r == 0 ? 0 : 1;
}

// A dump's JSON, pretty-printed to stdout, then freed.
int print_json(JsonValue* json) {
  UTStringBuffer buffer;
  json_write_pretty(&buffer, json, 2, 0, false);
  json_free(json);
  // An untouched buffer may have a null text, which fputs must not be given, so it is printed as
  // an empty line.
  std::fputs(buffer.text() != nullptr ? buffer.text() : "", stdout);
  std::fputs("\n", stdout);
  return 0;
}

int dump_dnm(const char* path) {
  // The file the user named, opened and checked here: the reader itself
  // opens the name with its extension replaced by ".dnm" and reports a
  // file that is no .dnm by a step number.
  std::FILE* f = gen_vp_fopen64(path, "rb");
  if (f == nullptr) {
    // errno is saved first, because building the message allocates strings and may change it.
    const int error = errno;
    std::fputs(("stgen: failed while reading \"" + std::string(path) +
                "\": " + std::strerror(error) + "\n").c_str(), stderr);
    return 1;
  }
  // The varint flag lives in the container header only.
  GFile record;
  GFile* gf = gf_open_read(&record, f, path);
  // The kind and the varint flag are copied out before gf_close, as `gf` is not to be used
  // afterwards. `f` itself has to survive that close: it is rewound and read again below, or
  // closed on the refusal path.
  const bool is_dnm = gf != nullptr && gf->kind == kDnmContainerKind;
  int32_t compress = gf != nullptr && gf->varint != 0 ? 1 : 0;
  if (gf != nullptr) gf_close(gf);
  if (!is_dnm) {
    std::fclose(f);
    std::fputs(("stgen: \"" + std::string(path) + "\" is not a .dnm file\n").c_str(), stderr);
    return 1;
  }
  // Reading the container header moved the position, and STDnm_Read has to see the file from its
  // start.
  std::rewind(f);
  STDnm* dnm = STDnm_Read(nullptr, f, path, 0);
  std::fclose(f);
  if (dnm == nullptr) return 1;
  JsonValue* json = dnmjson::to_json(dnm, compress);
  STDnm_DetachFrom(dnm);
  return print_json(json);
}

// Unlike STDnm_Write, STDbg_Write takes an open stream, so opening and closing the output are done
// here. A failed open counts as a failed write, and the STDbg is still freed.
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
  // Buffered data may reach the disk only at fclose, so a failure there also has to turn the
  // status into 1.
  if (f != nullptr && std::fclose(f) != 0) r = 1;
  STDbg_Free(dbg);
  return r == 0 ? 0 : 1;
}

// Goes through the file twice: once for the container's varint flag, once for the contents. If the
// first open fails, the flag stays 0 and the result is decided by STDbg_ReadFile.
int dump_dbg(const char* path) {
  GFile* gf = gf_open_read(nullptr, nullptr, path);
  int32_t compress = gf != nullptr && gf->varint != 0 ? 1 : 0;
  if (gf != nullptr) gf_close(gf);
  STDbg* dbg = STDbg_ReadFile(nullptr, nullptr, path, 0);
  if (dbg == nullptr) return 1;
  JsonValue* json = dbgjson::to_json(dbg, compress);
  STDbg_DetachFrom(dbg);
  return print_json(json);
}

// A module's .dbg made by the builder from the description above.
int build_dbg(const char* description_path, const char* output) {
  JsonValue* d = read_description(description_path);
  if (d == nullptr) return 1;
  // Ends the command while there is no builder state to undo: it frees the description, so nothing
  // read from `d` may be used after it. Once the STDbg exists, a failure must also free that and
  // restore the address mode, which is done separately below.
  auto refuse = [d](const char* why) {
    std::fputs("stgen: ", stderr);
    std::fputs(why, stderr);
    std::fputs("\n", stderr);
    json_free(d);
    return 1;
  };
  int32_t version = 40, mode = GADR_MODE_32BIT, language = 1, lastLine = 0;
  const char* magic = nullptr;
  JsonValue* file = nullptr;
  JsonValue* procs = nullptr;
  json_object_get_int32(d, "version", &version);
  json_object_get_int32(d, "addressMode", &mode);
  json_object_get_int32(d, "language", &language);
  json_object_get_int32(d, "lastLine", &lastLine);
  int32_t sourceInfo = 0;
  json_object_get_int32(d, "sourceInfo", &sourceInfo);
  const char* names[3] = {nullptr, nullptr, nullptr};
  // The order of the tests matters: `file` and `procs` are null until their json_object_get
  // succeeds, and only then may their kind be looked at.
  if (!json_object_get_string(d, "magic", &magic) || !json_object_get(d, "file", &file) ||
      file->kind != JSON_ARRAY || file->count != 3 ||
      !json_array_get_strings(file, 0, names, 3) || !json_object_get(d, "procs", &procs) ||
      procs->kind != JSON_ARRAY)
    return refuse("build-dbg: magic, file (three names) and procs are required");
  // The address mode is shared by the process, and several commands may run in one process, so
  // each return from here on puts the previous mode back.
  int32_t previous = gadr_set_mode(mode);
  STDbg* dbg = STDbg_BuildInit(nullptr, version, false, true, true, mode, nullptr, -1);
  if (dbg == nullptr) {
    gadr_set_mode(previous);
    return refuse("build-dbg: the builder refused the header");
  }
  STDbgBuild_SetMagic(dbg, magic);
  STDbgBuild_SetCurrLanguage(dbg, language);
  // File names, lines and line stabs are kept only with source information.
  STDbgBuild_SetHasSourceInfo(dbg, static_cast<uint8_t>(sourceInfo));
  STDbgBuild_FilePush(dbg, names[0], names[1], names[2]);
  bool ok = true;
  for (uint32_t i = 0; i < procs->count && ok; ++i) {
    const JsonValue* proc = procs->payload.items[i];
    const char* name = nullptr;
    uint64_t begin = 0, end = 0;
    int32_t line = 0, procLastLine = 0;
    JsonValue* lines = nullptr;
    // All members are checked before ProcPush, so a procedure refused here leaves nothing open in
    // the builder.
    ok = proc->kind == JSON_OBJECT && json_object_get_string(proc, "name", &name) &&
         json_object_get_uint64(proc, "begin", &begin) &&
         json_object_get_uint64(proc, "end", &end) &&
         json_object_get_int32(proc, "line", &line) &&
         json_object_get_int32(proc, "lastLine", &procLastLine) &&
         json_object_get(proc, "lines", &lines) && lines->kind == JSON_ARRAY;
    if (!ok) break;
    gadr at;
    gadr_from_u64(&at, begin);
    // The description gives one line and one name per procedure; they fill both line parameters
    // and all three name parameters.
    STDbgBuild_ProcPush(dbg, &at, false, 0, line, line, name, name, name);
    for (uint32_t k = 0; k < lines->count && ok; ++k) {
      int64_t pair[2] = {0, 0};
      // A bad pair ends only the inner loop. ProcPop below still runs, keeping pushes and pops
      // balanced, and `ok` then stops the outer loop.
      ok = lines->payload.items[k]->kind == JSON_ARRAY &&
           json_array_get_int64s(lines->payload.items[k], 0, pair, 2);
      if (!ok) break;
      gadr stab;
      gadr_from_u64(&stab, static_cast<uint64_t>(pair[1]));
      STDbgBuild_LineStabAdd(dbg, static_cast<int32_t>(pair[0]), &stab, -1);
    }
    gadr_from_u64(&at, end);
    STDbgBuild_ProcPop(dbg, &at, procLastLine);
  }
  STDbgBuild_FilePop(dbg, lastLine);
  STDbg_BuildFinish(dbg);
  STDbgBuild_OrderLineStabs(dbg);
  json_free(d);
  // Tested only after the file is popped and the build finished, so a refused description goes
  // through the same closing calls before the STDbg is freed.
  if (!ok) {
    STDbg_Free(dbg);
    gadr_set_mode(previous);
    std::fputs("stgen: build-dbg: a procedure needs name, begin, end, line, lastLine and lines "
               "of [line, address] pairs\n",
               stderr);
    return 1;
  }
  std::FILE* f = std::fopen(output, "wb");
  int32_t r = f != nullptr ? STDbg_Write(dbg, f, output) : 1;
  if (f != nullptr && std::fclose(f) != 0) r = 1;
  STDbg_Free(dbg);
  // Restored only after the write and the free, so both still run in the mode the STDbg was built
  // with.
  gadr_set_mode(previous);
  return r == 0 ? 0 : 1;
}

// The common ar form: the magic, then per member a 60-byte header, the data
// and a newline pad to an even position.
bool write_dla(const char* output, int count, char** members, std::vector<uint64_t>* offsets) {
  std::FILE* out = std::fopen(output, "wb");
  if (out == nullptr) return false;
  std::fputs("!<arch>\n", out);
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    // Declared inside the loop because read_text appends; a shared string would carry one member's
    // bytes into the next.
    std::string data;
    if (!read_text(members[i], &data)) {
      std::fputs(("stgen: cannot read " + std::string(members[i]) + "\n").c_str(), stderr);
      ok = false;
      break;
    }
    const char* slash = std::strrchr(members[i], '/');
    std::string name = slash != nullptr ? slash + 1 : members[i];
    ArMemberHeader h{};
    // With a constant date and mode, the same members give the same header values on every run.
    h.date = 0;
    h.mode = 0644;
    h.size = static_cast<int64_t>(data.size());
    Ar_WriteMemberHeader(out, output, &h, name.c_str());
    // The position is taken after the header, so it is where the data begins. With plain 60-byte
    // headers the first data starts at 8 + 60 = 68; if it is 5 bytes long it ends at 73, a pad
    // moves the next header to 74, and the second data starts at 134.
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

// The .dla is written before the .dnm because the member offsets are known only once the archive
// has been laid out.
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
  // Stops at the shorter of the two lists: dlo files without a member keep the offset from the
  // description, and surplus members are only in the .dla.
  for (int32_t i = 0; i < dnm->dloFileCount && i < static_cast<int32_t>(offsets.size()); ++i)
    dnm->dloFiles[i].offset = offsets[static_cast<size_t>(i)];
  ST_SetDebugFlagFNumber(STFLAG_compress, compress);
  int32_t r = STDnm_Write(dnm);
  STDnm_Free(dnm);
  return r == 0 ? 0 : 1;
}

}  // namespace

namespace stgen {

int run(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return write_dnm(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return dump_dnm(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "write-dbg") == 0) return write_dbg(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "dump-dbg") == 0) return dump_dbg(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "build-dbg") == 0) return build_dbg(argv[2], argv[3]);
  // Members start at argv[5]: with two .dbg files argc is 7 and the count is 2. With argc 5 the
  // count is 0 and the archive holds just its magic.
  if (argc >= 5 && std::strcmp(argv[1], "write-program") == 0)
    return write_program(argv[2], argv[3], argv[4], argc - 5, argv + 5);
  std::fputs(
      "usage: stgen write DESCRIPTION.json OUTPUT.dnm | stgen dump FILE.dnm | stgen write-dbg "
      "DESCRIPTION.json OUTPUT.dbg | stgen dump-dbg FILE.dbg | stgen build-dbg MODULE.json "
      "OUTPUT.dbg | stgen write-program "
      "DESCRIPTION.json OUTPUT.dnm OUTPUT.dla MODULE.dbg...\n",
      stderr);
  return 2;
}

}  // namespace stgen

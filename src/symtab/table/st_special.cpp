// The special .dnm that every symbol table holds in slot 0: no file backs
// it; it carries the label that stands for an address whose label is unknown
// and the module that stands for a shared object whose symbols are not
// loaded.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/table/st_symtab.h"

namespace {

// Builds the in-memory .dnm whose records stand in for things a symbol table cannot name, and
// finds those records again. The maker fills a string table, one link label and one dlo file, then
// attaches the result to the table. On success it stores the two record indexes in the table; the
// lookups go through slot 0 and those indexes and return null when either is missing. The lookups
// depend on this .dnm being attached before other .dnm files, since they take whatever sits in
// slot 0.
constexpr const char* kSpecialName = "_special.dnm";
constexpr int32_t kStringTableSize = 128;
constexpr int32_t kAddressTakenIss = 2;
// Must leave room for the text at offset 2: "<<address_taken>>" has 17 characters and a final NUL,
// so it fills offsets 2 to 19. The second text takes 29 bytes from 20 to 48, well inside the 128
// allotted.
constexpr int32_t kNotLoadedIss = 20;
constexpr uint8_t kDloGoneBit = 0x02;

// Sizes all tables first and writes only when each resize has returned 0. On false the tables may
// be partly sized, and the caller drops the whole .dnm.
bool fill_tables(STDnm* dnm) {
  if (STDnm_TableResize(dnm, STDNM_STRINGS, kStringTableSize) != 0 ||
      STDnm_TableResize(dnm, STDNM_LABELS, 1) != 0 ||
      STDnm_TableResize(dnm, STDNM_LABELS_BY_USE_NAME, 1) != 0 ||
      STDnm_TableResize(dnm, STDNM_LABELS_BY_MANGLED_NAME, 1) != 0 ||
      STDnm_TableResize(dnm, STDNM_LABELS_BY_LINK_NAME, 1) != 0 ||
      STDnm_TableResize(dnm, STDNM_DLO_FILES, 1) != 0)
    return false;
  std::memset(dnm->strings, 0, kStringTableSize);
  std::strcpy(dnm->strings + kAddressTakenIss, "<<address_taken>>");
  std::strcpy(dnm->strings + kNotLoadedIss, "<<shared_object_not_loaded>>");

  STLinkLabel& label = dnm->linkLabels[0];
  std::memset(&label, 0, sizeof(label));
  // Names are offsets into the string table, not pointers, so all three share one text.
  label.useName = label.mangleName = label.linkName = kAddressTakenIss;
  label.iDbg = label.iSym = label.iSourceFile = -1;
  gadr_set_invalid(&label.address);
  label.llc = 12;
  label.dnm = dnm;
  dnm->linkLabelByUseNames[0] = 0;
  dnm->linkLabelByMangledNames[0] = 0;
  dnm->linkLabelByLinkNames[0] = 0;

  STDloFile& dlo = dnm->dloFiles[0];
  std::memset(&dlo, 0, sizeof(dlo));
  dlo.name = dlo.baseName = kNotLoadedIss;
  dlo.iTopLevelSourceFile = dlo.iLibrary = -1;
  dlo.offset = ~static_cast<uint64_t>(0);
  STDloFile_SetFlag(&dlo, 0, true);
  dlo.state |= kDloGoneBit;  // never read from a .dla; iterations skip it
  dlo.dnm = dnm;
  return true;
}

}  // namespace

STDnm* ST_CreateSpecialDnm(STSymbolTable* table) {
  auto* dnm = static_cast<STDnm*>(gen_alloc_hook(1, sizeof(STDnm)));
  if (dnm == nullptr) return nullptr;
  dnm->allocated = 1;
  dnm->refCount = 1;
  dnm->iDnm = 0;
  dnm->displayName = gen_strdup(kSpecialName);
  dnm->dnmPath = gen_strdup(kSpecialName);
  dnm->dlaPath = gen_strdup(kSpecialName);
  dnm->executablePath = gen_strdup(kSpecialName);
  dnm->secondExecutablePath = gen_strdup(kSpecialName);
  dnm->archiveInt1 = dnm->archiveInt2 = dnm->archiveInt3 = -1;
  dnm->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  dnm->mapSize = ~static_cast<uint64_t>(0);
  dnm->sectionNumberCache = dnm->sectionNumberCachePosition = -1;
  dnm->labelAddressCache = dnm->sectionAddressCache = -1;
  bool simple = ST_FlagOn(STFLAG_simpleSpecialDnm);
  // In simple mode the tables stay empty and the table's two indexes keep their -1, which makes
  // the record lookups return null.
  if (!simple && !fill_tables(dnm)) {
    STDnm_DetachFrom(dnm);
    return nullptr;
  }
  if (table != nullptr) {
    // If attaching fails, the one reference taken above is dropped here, so the caller gets null
    // and has nothing to free.
    if (ST_AttachDnmToSymbolTable(table, dnm, 0, 0) != 0) {
      STDnm_DetachFrom(dnm);
      return nullptr;
    }
    if (!simple) table->addressTakenILinkLabel = table->specialIDloFile = 0;
  }
  return dnm;
}

STDnm* ST_SpecialDnm(STSymbolTable* table) {
  return table != nullptr && table->attachedCount > 0 ? table->attached[0] : nullptr;
}

STLinkLabel* ST_AddressTakenLinkLabel(STSymbolTable* table) {
  STDnm* dnm = ST_SpecialDnm(table);
  if (dnm == nullptr || table->addressTakenILinkLabel < 0 ||
      table->addressTakenILinkLabel >= dnm->linkLabelCount)
    return nullptr;
  return &dnm->linkLabels[table->addressTakenILinkLabel];
}

STDloFile* ST_SpecialDloFile(STSymbolTable* table) {
  STDnm* dnm = ST_SpecialDnm(table);
  if (dnm == nullptr || table->specialIDloFile < 0 || table->specialIDloFile >= dnm->dloFileCount)
    return nullptr;
  return &dnm->dloFiles[table->specialIDloFile];
}

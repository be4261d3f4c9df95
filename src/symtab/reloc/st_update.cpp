// Updates (.dlo patches) and deprecation: the chain of update .dnm files of
// an original with counted references, the links between replacing and
// replaced dlo files, and the deprecation marks of superseded labels, all
// undone when the update goes.
#include "symtab/reloc/st_update.h"

#include <vector>

#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_properties.h"

namespace {

// Dlo-file flags: 3 replaces another dlo file, 4 has been replaced.
constexpr int32_t kDloReplaces = 3;
constexpr int32_t kDloReplaced = 4;
// Label flags: 0 belongs to its module, 3 replaces an old label by name,
// 4 copied forward, 7 deprecated, 8 deprecated by a copied-forward label.
constexpr int32_t kLabelOfModule = 0;
constexpr int32_t kLabelReplaces = 3;
constexpr int32_t kLabelCopiedForward = 4;
constexpr int32_t kLabelDeprecated = 7;
constexpr int32_t kLabelByCopyForward = 8;

const char* text_or_empty(const char* s) { return s != nullptr ? s : ""; }
const char* path_of(const STDnm* dnm) { return text_or_empty(dnm->dnmPath); }
const char* display_of(const STDnm* dnm) {
  return dnm->displayName != nullptr ? dnm->displayName : path_of(dnm);
}

// Replaces a counted reference: takes one on `value`, drops the old one.
void set_reference(STDnm** field, STDnm* value) {
  if (value != nullptr) STDnm_AttachTo(value);
  STDnm* old = *field;
  *field = value;
  if (old != nullptr) STDnm_DetachFrom(old);
}

// The last dlo file of the `next` chain from `r`. A chain read from files
// can loop back on itself, so the walk is bounded by the number of dlo
// files there are.
STDloFile* last_of_chain(STDloFile* r, int32_t bound) {
  for (int32_t steps = 0; r->next != nullptr && steps < bound; ++steps) r = r->next;
  return r;
}

// Whether `target` is on the `next` chain from `from` (itself included).
// Linking such a pair would close a loop that the walks along the chain of
// updates never leave.
bool reaches(const STDloFile* from, const STDloFile* target, int32_t bound) {
  for (int32_t steps = 0; from != nullptr && steps <= bound; ++steps, from = from->next)
    if (from == target) return true;
  return false;
}

void apply_dlo_files(STSymbolTable* table, STDnm* dnm) {
  const bool self = dnm->selfUpdateFlag != 0;
  const int32_t bound = ST_DloFileCount(table) + dnm->dloFileCount;
  for (int32_t i = 0; i < dnm->dloFileCount; ++i) {
    STDloFile* p = &dnm->dloFiles[i];
    if (!STDloFile_Flag(p, kDloReplaces)) continue;
    const char* replaced = ST_UpdateOrigNameFromDloFile(p);
    STDloFile* r =
        self ? STDnm_DloFileFromMagic(dnm, replaced) : ST_DloFileFromUpdateName(table, replaced);
    if (r != nullptr && STConfig_GetOption(STFLAG_attemptToAllowRecursiveUpdates) != 0 &&
        STDloFile_Flag(r, kDloReplaced) && !self) {
      ST_Warning("An update containing \"%s\" has already been applied", ST_BaseNameFromDloFile(p));
      r = last_of_chain(r, bound);
    }
    if (r == nullptr) {
      ST_Warning("Could not find old dlo for \"%s\" in \"%s\"", ST_BaseNameFromDloFile(p),
                 path_of(dnm));
      STDloFile_SetFlag(p, kDloReplaces, false);
    } else if ((STDloFile_Flag(r, kDloReplaced) && !self) || reaches(p, r, bound)) {
      ST_Warning("update collision for \"%s\" in \"%s\"", ST_BaseNameFromDloFile(p), path_of(dnm));
    } else {
      STDloFile_SetFlag(r, kDloReplaced, true);
      r->next = p;
      p->prev = r;
    }
  }
}

void undo_dlo_files(STDnm* dnm) {
  // Records replaced by a record of this same .dnm (a self-update, or a
  // chain of its own modules) are no longer replaced once it goes. The walk
  // below restores flag 4 only through a replacement's back link, which an
  // earlier step may already have cut, so they are noted first.
  std::vector<STDloFile*> replacedHere;
  for (int32_t i = 0; i < dnm->dloFileCount; ++i)
    if (dnm->dloFiles[i].next != nullptr && dnm->dloFiles[i].next->dnm == dnm)
      replacedHere.push_back(&dnm->dloFiles[i]);
  for (int32_t i = 0; i < dnm->dloFileCount; ++i) {
    STDloFile* p = &dnm->dloFiles[i];
    if (STDloFile* r = p->prev; r != nullptr) {
      if (r->next == p) {
        r->next = p->next;
      } else {
        ST_Warning("update-prev mismatch for \"%s\" in \"%s\"", ST_BaseNameFromDloFile(p),
                   path_of(dnm));
        r->next = nullptr;
      }
      // A later update still replaces r.
      STDloFile_SetFlag(r, kDloReplaced, p->next != nullptr);
    }
    if (STDloFile* s = p->next; s != nullptr) {
      if (s->prev == p) {
        s->prev = p->prev;
      } else {
        ST_Warning("update-next mismatch for \"%s\" in \"%s\"", ST_BaseNameFromDloFile(p),
                   path_of(dnm));
        s->prev = nullptr;
      }
    }
    p->next = nullptr;
    p->prev = nullptr;
  }
  for (STDloFile* r : replacedHere) STDloFile_SetFlag(r, kDloReplaced, false);
}

// The label an update label replaces: by mangled name and class, and for
// a plain Label also by link name.
STLinkLabel* old_label_of(STSymbolTable* table, const STLinkLabel* p) {
  STLinkLabel* q =
      ST_LinkLabelFromMangledName(table, nullptr, ST_MangledNameFromLinkLabel(p), p->llc);
  if (q == nullptr && p->llc == ST_LLC_LABEL)
    q = ST_LinkLabelFromLinkName(table, nullptr, ST_LinkNameFromLinkLabel(p));
  return q;
}

// Marks label q as replaced (or, undoing, clears the marks), warning with
// the name of `named` when q is not in the state the step expects. True
// when q was newly marked: the caller then sets its copy-forward mark.
bool mark_replaced(STLinkLabel* q, const STLinkLabel* named, STDnm* dnm, bool undo) {
  const bool deprecated = STLinkLabel_Flag(q, kLabelDeprecated);
  if (undo) {
    if (deprecated) {
      STLinkLabel_SetFlag(q, kLabelDeprecated, false);
      STLinkLabel_SetFlag(q, kLabelByCopyForward, false);
    } else {
      ST_Warning("update mismatch for \"%s\" in \"%s\"", ST_MangledNameFromLinkLabel(named),
                 path_of(dnm));
    }
    return false;
  }
  if (deprecated) {
    ST_Warning("update collision for \"%s\" in \"%s\"", ST_MangledNameFromLinkLabel(named),
               path_of(dnm));
    return false;
  }
  STLinkLabel_SetFlag(q, kLabelDeprecated, true);
  return true;
}

// The labels the update replaces by name.
void replaced_labels(STSymbolTable* table, STDnm* dnm, bool undo) {
  for (int32_t i = 0; i < dnm->linkLabelCount; ++i) {
    STLinkLabel* p = &dnm->linkLabels[i];
    if (!STLinkLabel_Flag(p, kLabelReplaces) || STLinkLabel_Flag(p, kLabelOfModule)) continue;
    STLinkLabel* q = old_label_of(table, p);
    if (q == nullptr) {
      // Nothing was marked for a label that is gone by the time its update
      // goes (its original was detached first): the update's own mark stays.
      if (undo) continue;
      ST_Error("Could not find old label for \"%s\" in \"%s\"", ST_MangledNameFromLinkLabel(p),
               path_of(dnm));
      STLinkLabel_SetFlag(p, kLabelReplaces, false);
      continue;
    }
    if (mark_replaced(q, p, dnm, undo))
      STLinkLabel_SetFlag(q, kLabelByCopyForward, STLinkLabel_Flag(p, kLabelCopiedForward));
  }
}

// The module labels of every attached .dnm whose module the update
// replaces. Apply and undo touch the same two marks (7 and 8), so a label's
// flag word is back as it was once the update goes.
void module_labels(STSymbolTable* table, STDnm* dnm, bool undo) {
  STSearch s;
  ST_StartLinkLabelSearch(&s, table, nullptr, 0);
  while (STLinkLabel* q = ST_NextLinkLabel(&s)) {
    if (!STLinkLabel_Flag(q, kLabelOfModule)) continue;
    const STDloFile* module = ST_DloFileFromLinkLabel(q);
    if (module == nullptr || !STDloFile_Flag(module, kDloReplaced) || module->next == nullptr ||
        module->next->dnm != dnm)
      continue;
    if (mark_replaced(q, q, dnm, undo)) {
      const STLinkLabel* successor = STDnm_LinkLabelFromAdr(dnm, &q->address, 0);
      STLinkLabel_SetFlag(q, kLabelByCopyForward,
                          successor != nullptr && STLinkLabel_Flag(successor, kLabelCopiedForward));
    }
  }
  ST_EndLinkLabelSearch(&s);
}

void labels_pass(STSymbolTable* table, STDnm* dnm, bool undo) {
  replaced_labels(table, dnm, undo);
  module_labels(table, dnm, undo);
}

// A first record number from the file, kept inside the table.
int32_t clamp_base(int32_t base, int32_t count) {
  return base < 0 ? 0 : base > count ? count : base;
}

}  // namespace

// --- attach and detach ---

int32_t ST_AttachUpdate(STSymbolTable* table, STDnm* dnm, int32_t labels) {
  if (dnm == nullptr || (dnm->updateFlag == 0 && dnm->selfUpdateFlag == 0)) return 0;
  if (dnm->updateFlag != 0) {
    STDnm* original = ST_DnmFromMagic(table, dnm->updateMagic);
    if (original == nullptr) {
      ST_Error("Could not find original .dnm for update \"%s\" with updateMagic=\"%s\"",
               display_of(dnm), text_or_empty(dnm->updateMagic));
      return 1;
    }
    set_reference(&dnm->original, original);
    STDnm* last = original;
    // Each .dnm of a chain is attached once, so the chain is no longer than
    // the table's slots.
    for (int32_t steps = 0; last->nextUpdate != nullptr && steps < table->attachedCount; ++steps)
      last = last->nextUpdate;
    set_reference(&last->nextUpdate, dnm);
    set_reference(&dnm->previousUpdate, last);
  }
  ST_ComputeDeprecation(table, dnm, labels, 0);
  return 0;
}

int32_t ST_DetachUpdate(STSymbolTable* table, STDnm* dnm, int32_t labels) {
  if (dnm == nullptr) return 0;
  ST_ComputeDeprecation(table, dnm, labels, 1);
  set_reference(&dnm->original, nullptr);
  STDnm* previous = dnm->previousUpdate;
  STDnm* next = dnm->nextUpdate;
  // The caller holds dnm: dropping its neighbours' references cannot free it.
  if (previous != nullptr && previous->nextUpdate == dnm)
    set_reference(&previous->nextUpdate, next);
  if (next != nullptr && next->previousUpdate == dnm)
    set_reference(&next->previousUpdate, previous);
  set_reference(&dnm->previousUpdate, nullptr);
  set_reference(&dnm->nextUpdate, nullptr);
  return 0;
}

int32_t ST_LinkUpdateDnm(STSymbolTable* table, STDnm* dnm) {
  return ST_AttachUpdate(table, dnm, 1);
}

int32_t ST_UnlinkUpdateDnm(STSymbolTable* table, STDnm* dnm) {
  return ST_DetachUpdate(table, dnm, 1);
}

int32_t ST_ComputeDeprecation(STSymbolTable* table, STDnm* dnm, int32_t labels, int32_t undo) {
  ST_InitDebugFlagNames();
  if (dnm == nullptr) return 0;
  if (dnm->symbolTable != nullptr) {
    ST_Error("[ST_ComputeDeprecation]: symTab is already set!");
    labels = 0;
  }
  if (dnm->updateFlag != 0 && dnm->original == nullptr && undo == 0) return -1;
  const bool withLabels = labels != 0 && dnm->updateFlag != 0;
  if (undo == 0) {
    apply_dlo_files(table, dnm);
    if (withLabels) labels_pass(table, dnm, false);
  } else {
    if (withLabels) labels_pass(table, dnm, true);
    undo_dlo_files(dnm);
  }
  return 0;
}

// --- checks and offsets ---

int32_t STDnm_CheckLastUpdate(STDnm* dnm, STDnm* update) {
  if (dnm == nullptr) return 0;
  const STUpdateInfo* last = STDnm_LastUpdate(dnm);
  const int32_t firstLabel =
      clamp_base(last != nullptr ? last->iLinkLabelBase : 0, dnm->linkLabelCount);
  const int32_t firstDlo = clamp_base(last != nullptr ? last->iDloFileBase : 0, dnm->dloFileCount);
  const char* updatePath = update != nullptr ? path_of(update) : "";
  for (int32_t i = firstLabel; i < dnm->linkLabelCount; ++i) {
    STLinkLabel* label = &dnm->linkLabels[i];
    if (!STLinkLabel_Flag(label, kLabelDeprecated)) continue;
    const char* name = ST_MangledNameFromLinkLabel(label);
    if (STLinkLabel_Flag(label, kLabelOfModule)) {
      const STDloFile* module = ST_DloFileFromLinkLabel(label);
      if (module == nullptr || !STDloFile_Flag(module, kDloReplaced))
        ST_Warning("Deprecated label \"%s\" not in deprecated dlo ", name);
    } else if (STDnm_LinkLabelFromMangledName(update, name, 0, label->llc) == nullptr) {
      ST_Warning("Could not find new label for \"%s\" in \"%s\"", name, updatePath);
    }
    STLinkLabel_SetFlag(label, kLabelDeprecated, false);
    STLinkLabel_SetFlag(label, kLabelByCopyForward, false);
  }
  for (int32_t i = firstDlo; i < dnm->dloFileCount; ++i) {
    STDloFile* dlo = &dnm->dloFiles[i];
    if (!STDloFile_Flag(dlo, kDloReplaced)) continue;
    if (STDnm_DloFileFromReplacedMagic(update, ST_UpdateNameFromDloFile(dlo)) == nullptr)
      ST_Warning("Could not find new dlo for \"%s\" in \"%s\"", ST_BaseNameFromDloFile(dlo),
                 updatePath);
    STDloFile_SetFlag(dlo, kDloReplaced, false);
  }
  return 0;
}

gadr ST_OffsetAdrForSection(const STSection* section, const gadr* address) {
  gadr result;
  gadr_copy(&result, address);
  if (section == nullptr || section->dnm == nullptr || gadr_is_invalid(address)) return result;
  const STDnm* dnm = section->dnm;
  const STSectionOffsets* offsets = dnm->appliedOffsets;
  if (dnm->fixedUp != 0 || offsets == nullptr) return result;
  switch (section->sc) {
    case ST_SC_TEXT:
      gadr_add(&result, &offsets->textOffset);
      break;
    case ST_SC_DATA_IN_TEXT:
      gadr_add(&result, &offsets->ditOffset);
      break;
    case ST_SC_DATA:
      gadr_add(&result, &offsets->dataOffset);
      break;
    case ST_SC_BSS:
      gadr_add(&result, &offsets->bssOffset);
      break;
    default:
      break;
  }
  return result;
}

// --- the deprecation cache ---

int32_t ST_CreateDeprecationCache(STSymbolTable* table) {
  if (table == nullptr) return -1;
  if (table->deprecationCache != nullptr) return 0;
  auto* cache = static_cast<STDeprecationCache*>(gen_alloc_hook(1, sizeof(STDeprecationCache)));
  ST_MemStackInit(&cache->first, 8, 510);
  ST_MemStackInit(&cache->second, 8, 126);
  table->deprecationCache = cache;
  return 0;
}

int32_t ST_FreeDeprecationCache(STSymbolTable* table) {
  if (table == nullptr) return -1;
  auto* cache = static_cast<STDeprecationCache*>(table->deprecationCache);
  if (cache == nullptr) return 0;
  ST_MemStackFree(&cache->first);
  ST_MemStackFree(&cache->second);
  gen_free_hook(cache->bufferA);
  gen_free_hook(cache->bufferB);
  gen_free_hook(cache);
  table->deprecationCache = nullptr;
  return 0;
}

int32_t ST_ResetDeprecationCache(STSymbolTable* table) {
  if (table == nullptr) return -1;
  if (table->deprecationCache == nullptr) return 0;
  ST_FreeDeprecationCache(table);
  return ST_CreateDeprecationCache(table);
}

// Every change of the attached set starts the cache afresh.
int32_t ST_DropDeprecationCache(STSymbolTable* table) { return ST_ResetDeprecationCache(table); }

// Helpers of the generated message interfaces.
#include "stp/stp_generated_support.h"

#include "base/files/genprog.h"
#include "base/memory/indgen.h"

void stpgen_print_text(STPLog* log, const char* text) {
  log->append("\"");
  log->append(text != nullptr ? text : "");
  log->append("\"");
}

// Every text brings its own trailing blank, so the texts a and b print as [ "a" "b"  ] with two
// blanks before the bracket, and an empty list prints as [  ].
void stpgen_print_list(STPLog* log, const UTStringList& list) {
  log->append("[ ");
  for (const UTStringListNode* p = list.head; p != nullptr; p = p->next) {
    stpgen_print_text(log, p->text.c_str());
    log->append(" ");
  }
  log->append(" ]");
}

void stpgen_put_full_path(STPMessage* m, int32_t id, const char* path) {
  // The expanded path belongs to this function and is released once the field is written.
  char* full = path != nullptr ? gen_full_path(path) : nullptr;
  m->putStringField(id, full);
  gen_free_hook(full);
}

int32_t stpgen_bounded_count(const STPInMessage* m, int32_t count) {
  if (count <= 0) return 0;
  // With 40 bytes left in the window, a claimed count of 1000 becomes 5 while a count of 3 stays
  // 3; a used-up window gives 0.
  int32_t left = m->windowEnd - m->searchStart;
  int32_t most = left > 0 ? left / 8 : 0;
  return count < most ? count : most;
}

bool stpgen_find_string(STPInMessage* m, int32_t id, char** text) {
  *text = nullptr;
  if (m->findTag(id) == 0) return false;
  *text = m->getString();
  return true;
}

bool stpgen_enter_struct(STPInMessage* m, uint64_t* saved, int32_t id) {
  if (m->findTag(id) == 0) return false;
  // What enterStructField does once the field is found.
  *saved = static_cast<uint64_t>(static_cast<uint32_t>(m->windowEnd)) << 32 |
           static_cast<uint32_t>(m->searchStart);
  // Field searches now stay inside the block that was just found, until the caller hands saved
  // back to leaveStruct to restore the outer window.
  m->searchStart = m->readOffset();
  m->windowEnd = m->writeOffset();
  return true;
}

void stpgen_ascii_put_list(STPMessage* m, const char* key, const UTStringList& list) {
  m->asciiBeginArrayMember(key, list.count);
  for (const UTStringListNode* p = list.head; p != nullptr; p = p->next)
    m->asciiPutQuoted(p->text.c_str());
  m->asciiEndArray();
}

void stpgen_ascii_get_list(STPInMessage* m, const char* key, UTStringList* list) {
  int32_t saved;
  uint32_t n = m->asciiEnterArrayMember(&saved, key);
  for (uint32_t k = 0; k < n; ++k) {
    // The parsed string is owned here, so it is freed as soon as the list has been given its text.
    char* text = m->asciiParseString();
    list->appendText(text);
    gen_free_hook(text);
  }
  m->asciiLeaveArray(saved);
}

bool stpgen_ascii_enter_element(STPInMessage* m, int32_t* saved) {
  // This only peeks: on false neither the read position nor saved has changed, so the caller must
  // not leave an element.
  if (*skipSpaces(m->asciiPosition()) != '{') return false;
  m->asciiEnterStruct(saved);
  return true;
}

// Text ranges of an executable and the process-wide cache of 512-byte pages
// of those ranges, read from the host's copy of the file. The back ends read
// every instruction word of the blocks they follow through here.
#include <cstdio>
#include <cstring>

#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "demux/images/demux_text_cache.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// One cached stretch of an image's text, at most one 512-byte unit. Only the bytes from
// pageAddress up to pageEnd are valid, so a page whose two addresses are equal holds nothing.
// imageId and pageAddress together are the key.
struct TextPage {
  uint32_t imageId;
  uint64_t pageAddress;
  uint64_t pageEnd;  // address after the last valid byte
  uint8_t data[TEXT_PAGE_SIZE];
  TextPage* next;
  TextPage* prev;
};

// Pages run from the most to the least recently loaded or found by loadTextPage(). A bucket grows
// to four pages and never shrinks, which bounds the memory the cache can take.
struct TextPageBucket {
  TextPage* head;
  // Null until the bucket holds four pages; then its last page, the one
  // reused on the next miss.
  TextPage* tail;
};

TextPageBucket g_buckets[TEXT_PAGE_BUCKETS];
// Valid for no address.
TextPage g_empty_page = {0xFFFFFFFFu, 0, 0, {}, nullptr, nullptr};
// The page of the last lookup, shared by all images. It is never null, so page_holds() needs no
// null test.
TextPage* g_current = &g_empty_page;

char* copy_text(const char* s) {
  if (s == nullptr) s = "";
  size_t n = std::strlen(s) + 1;
  char* out = static_cast<char*>(gen_alloc_hook(static_cast<int64_t>(n), 1));
  std::memcpy(out, s, n);
  return out;
}

const DemuxTextRange* range_for(const DemuxTextRange* r, uint64_t address) {
  for (; r != nullptr; r = r->next)
    if (r->start <= address && address < r->end) return r;
  return nullptr;
}

// Leaves b->tail alone. A caller removing the tail page must first move tail to p->prev, because
// the links are cleared here.
void unlink_page(TextPageBucket* b, TextPage* p) {
  if (p->prev != nullptr) p->prev->next = p->next;
  else b->head = p->next;
  if (p->next != nullptr) p->next->prev = p->prev;
  p->next = p->prev = nullptr;
}

void push_front(TextPageBucket* b, TextPage* p) {
  p->prev = nullptr;
  p->next = b->head;
  if (b->head != nullptr) b->head->prev = p;
  b->head = p;
}

TextPageCacheFatalFn fatal_callback() {
  TextPageCacheFatalFn fn = textPageCacheFatalCallback();
  return fn != nullptr ? fn : demuxFatalError;
}

bool page_holds(const TextPage* p, uint32_t imageId, uint64_t address) {
  return p->imageId == imageId && p->pageAddress <= address && address < p->pageEnd;
}

}  // namespace

// New ranges go to the front and range_for() takes the first match, so of two overlapping ranges
// the one added later answers.
void DemuxELFInfo::addTextRange(uint64_t start, uint64_t end, uint64_t fileOffset,
                                const char* file) {
  auto* r = static_cast<DemuxTextRange*>(gen_alloc_hook(1, sizeof(DemuxTextRange)));
  r->start = start;
  r->end = end;
  r->fileOffset = fileOffset;
  r->path = copy_text(file);
  r->next = textRanges;
  textRanges = r;
  lookupCache.forgetText();
}

void forgetTextPages() {
  // The pages stay allocated for reuse, holding no address of any image.
  for (TextPageBucket& b : g_buckets)
    for (TextPage* p = b.head; p != nullptr; p = p->next) {
      p->imageId = g_empty_page.imageId;
      p->pageEnd = p->pageAddress;
    }
  g_current = &g_empty_page;
}

bool buildTextRanges(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable, uint64_t bias,
                     bool signExtend) {
  STSearch search;
  if (ST_StartSectionSearch(&search, symbolTable, nullptr, 0) != 0) return true;
  while (STSection* s = ST_NextSection(&search)) {
    int64_t size = ST_SizeFromSection(s);
    if (size == 0 || (s->flags[0] & 1) == 0) continue;
    uint64_t start = gadr_to_u64(&s->start);
    // The upper half of the 32-bit space is widened before the bias is added: 0x80001000 becomes
    // 0xFFFFFFFF80001000, while 0x7FFFF000 stays as it is.
    if (signExtend && start >= 0x80000000ull && start <= 0xFFFFFFFFull)
      start |= 0xFFFFFFFF00000000ull;
    start += bias;
    uint64_t offset = s->value2 != 0 ? s->value2 : s->value1;
    const char* file = s->dnm != nullptr ? s->dnm->executablePath : nullptr;
    elfInfo->addTextRange(start, start + static_cast<uint64_t>(size), offset, file);
  }
  ST_EndSectionSearch(&search);
  return true;
}

bool DemuxELFInfo::inTextRange(uint64_t address) const {
  return range_for(textRanges, address) != nullptr;
}

// False means that the address is in no range or that the file ended before it. In the second case
// the short page still becomes current and stays cached, so asking again does not read the file
// again.
bool DemuxELFInfo::loadTextPage(uint64_t address) {
  const DemuxTextRange* r = range_for(textRanges, address);
  if (r == nullptr) {
    g_current = &g_empty_page;
    return false;
  }
  uint64_t pageAddress = address & ~static_cast<uint64_t>(TEXT_PAGE_SIZE - 1);
  // A range may begin inside a 512-byte unit. With a start of 0x1080, address 0x10F0 rounds down
  // to 0x1000 and is raised to 0x1080, so no byte before the range is cached.
  if (pageAddress < r->start) pageAddress = r->start;
  TextPageBucket* b = &g_buckets[(pageAddress >> 9) % TEXT_PAGE_BUCKETS];

  int32_t depth = 0;
  for (TextPage* p = b->head; p != nullptr; p = p->next, ++depth) {
    if (p->imageId != imageId || p->pageAddress != pageAddress) continue;
    if (p != b->head) {
      if (p == b->tail) b->tail = p->prev;
      unlink_page(b, p);
      push_front(b, p);
    }
    g_current = p;
    return page_holds(p, imageId, address);
  }

  TextPage* page;
  if (b->tail != nullptr) {
    page = b->tail;
    b->tail = page->prev;
    unlink_page(b, page);
  } else {
    page = static_cast<TextPage*>(gen_alloc_hook(1, sizeof(TextPage)));
    // The loop counted three pages, so this one makes four. The present third page becomes the
    // last after push_front(), and tail starts to mark it.
    if (depth == 3) {
      TextPage* third = b->head->next->next;
      b->tail = third;
    }
  }
  push_front(b, page);
  page->imageId = imageId;
  page->pageAddress = pageAddress;
  // Empty until the read is done, so old contents of a reused page cannot be taken for the new
  // address.
  page->pageEnd = pageAddress;
  g_current = page;

  FILE* f = V_fopen(r->path, "rb");
  if (f == nullptr) fatal_callback()("Failed to open %s", r->path);
  // For a range starting at 0x1000 with file offset 0x400, page 0x1200 is read from position
  // 0x600.
  uint64_t filePosition = pageAddress + r->fileOffset - r->start;
  if (filePosition > static_cast<uint64_t>(INT64_MAX) ||
      fseeko(f, static_cast<off_t>(filePosition), SEEK_SET) != 0) {
    std::fclose(f);
    fatal_callback()("Failed to seek %s", r->path);
  }
  // A page ends at the next 512-byte boundary even when its range starts
  // inside the unit, and never past the range.
  uint64_t n = static_cast<uint64_t>(TEXT_PAGE_SIZE) - (pageAddress & (TEXT_PAGE_SIZE - 1));
  if (r->end - pageAddress < n) n = r->end - pageAddress;
  // A file shorter than its range gives a page of the bytes it holds.
  size_t got = std::fread(page->data, 1, static_cast<size_t>(n), f);
  std::fclose(f);
  page->pageEnd = pageAddress + got;

  if (demux_target_big_endian != 0) {
    // Reverses each whole word: file bytes 12 34 56 78 are stored as 78 56 34 12. One to three
    // bytes left at the end keep their order.
    for (size_t i = 0; i + 4 <= got; i += 4) {
      std::swap(page->data[i], page->data[i + 3]);
      std::swap(page->data[i + 1], page->data[i + 2]);
    }
  }
  return page_holds(page, imageId, address);
}

bool DemuxELFInfo::readTextWord(uint64_t address, uint32_t* out) {
  if (!page_holds(g_current, imageId, address) && !loadTextPage(address)) return false;
  uint8_t bytes[4];
  uint64_t inPage = g_current->pageEnd - address;
  if (inPage >= 4) {
    std::memcpy(bytes, g_current->data + (address - g_current->pageAddress), 4);
  } else {
    // A word in the last bytes of a page continues on the next page.
    std::memcpy(bytes, g_current->data + (address - g_current->pageAddress), inPage);
    // The first part is copied before this load, which replaces g_current. For address 0x11FE and
    // a page ending at 0x1200, two bytes come from each page.
    uint64_t rest = address + inPage;
    if (!page_holds(g_current, imageId, rest) && !loadTextPage(rest)) return false;
    uint64_t need = 4 - inPage;
    if (g_current->pageEnd - rest < need) return false;
    std::memcpy(bytes + inPage, g_current->data + (rest - g_current->pageAddress), need);
  }
  std::memcpy(out, bytes, 4);
  return true;
}

// Stops at the end of the current page, so it may return fewer bytes than asked; a caller wanting
// more continues at address plus the result. Zero also stands for an unreadable address.
int32_t DemuxELFInfo::readTextBytes(uint64_t address, int32_t count, uint8_t* out) {
  if (count <= 0) return 0;
  if (!page_holds(g_current, imageId, address) && !loadTextPage(address)) return 0;
  uint64_t n = g_current->pageEnd - address;
  if (static_cast<uint64_t>(count) < n) n = static_cast<uint64_t>(count);
  std::memcpy(out, g_current->data + (address - g_current->pageAddress), n);
  return static_cast<int32_t>(n);
}

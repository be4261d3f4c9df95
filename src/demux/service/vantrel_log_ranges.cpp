// Which target memory holds the log (the descriptor array, the
// write-after-pause area, the chunks a demux reads or leaves unread), and
// which executables the kernel's entity records name in a file of saved
// kernel chunks.
#include "demux/service/vantrel_log_ranges.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "history/kavro_decoder.h"
#include "platform/plat_file.h"
#include "util/containers/ut_timemap.h"

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint32_t kEntityRecord = 804;

uint64_t addClamped(uint64_t a, uint64_t b) { return a > kAllOnes - b ? kAllOnes : a + b; }

// One chunk into the map: whole under K (justKernel with justUnread), its
// used part from the data offset under G (justKernel alone), otherwise from
// the chunk's start to the end of its used part.
void addChunk(TimeMap& map, const ULMetaData* md, const ChunkDescriptor* d, bool justKernel,
              bool justUnread) {
  if (d->flag13) return;
  uint64_t start = d->kernelFirst;
  uint64_t end;
  if (justKernel && justUnread) {
    end = addClamped(start, md->chunkSize);
  } else {
    end = addClamped(addClamped(start, md->chunkDataOffset), d->bytesUsed);
    if (justKernel) start = addClamped(start, md->chunkDataOffset);
  }
  if (end > start) map.merge(start, end);
}

// The chunks a demux with the byte budget (0: none) reads, newest first
// across every core's kernel and task chains.
void walkReadChunks(TimeMap& map, bool justKernel, bool justUnread, uint64_t budget) {
  ULMetaData* md = demux_log_metadata;
  std::vector<ChunkDescriptor*> chains;  // per core: kernel, task; null when none is left
  uint64_t counted = 0;
  for (int32_t c = 0; c < md->numCores; ++c) {
    ChunkDescriptor* kernel =
        md->newestKernel != nullptr ? md->descriptorFromAddress(md->newestKernel[c]) : nullptr;
    ChunkDescriptor* task =
        md->newestTask != nullptr ? md->descriptorFromAddress(md->newestTask[c]) : nullptr;
    if (task != nullptr && task->invalidationMarker) task = nullptr;
    if (kernel != nullptr) addChunk(map, md, kernel, justKernel, justUnread);
    if (task != nullptr && !justKernel) addChunk(map, md, task, justKernel, justUnread);
    counted += static_cast<uint64_t>(md->chunkSize) * (task != nullptr ? 2 : 1);
    chains.push_back(kernel);
    chains.push_back(task);
  }
  // Every step enters a chunk no chain has entered before; more steps than
  // there are descriptors mean that older links loop.
  uint64_t steps = 0;
  while (budget == 0 || counted < budget) {
    int32_t best = -1;
    for (size_t i = 0; i < chains.size(); ++i) {
      if (chains[i] == nullptr) continue;
      // On equal times the later chain wins: later core, task after kernel.
      if (best < 0 || chains[i]->beginTime >= chains[static_cast<size_t>(best)]->beginTime)
        best = static_cast<int32_t>(i);
    }
    if (best < 0) return;
    ChunkDescriptor*& chain = chains[static_cast<size_t>(best)];
    ChunkDescriptor* older = chain->older;
    if (older != nullptr && older->flag13) older = nullptr;
    if (older == nullptr) {
      // A kernel chain that ends ends the demux.
      if (chain->hasKernelEvents) return;
      chain = nullptr;
      continue;
    }
    if (older->invalidationMarker) return;
    if (++steps > md->numDescriptors) {
      gen_warning("Chunk descriptor at 0x%I64x: the chain of older chunks loops.",
                  chunkDescriptorAddress(older));
      return;
    }
    if (chain->hasKernelEvents || !justKernel) addChunk(map, md, older, justKernel, justUnread);
    counted += md->chunkSize;
    chain = older;
  }
}

// For one answer the descriptors are those of a copy of the array: the
// whole array read into it leaves the run's own descriptors as they were,
// so the run makes the same reads (and its transcript replays) whenever a
// debugger asks. Links into the array are moved into the copy.
class DescriptorCopy {
 public:
  explicit DescriptorCopy(ULMetaData* md)
      : md_(md), saved_(md->descriptors), savedAllRead_(md->allDescriptorsRead) {
    const uint32_t n = md->numDescriptors;
    copy_ = static_cast<ChunkDescriptor*>(gen_alloc_hook(n > 0 ? n : 1, sizeof(ChunkDescriptor)));
    if (n > 0 && saved_ != nullptr) std::memcpy(copy_, saved_, n * sizeof(ChunkDescriptor));
    auto moved = [&](ChunkDescriptor* p) {
      return p != nullptr && p >= saved_ && p < saved_ + n ? copy_ + (p - saved_) : nullptr;
    };
    for (uint32_t i = 0; i < n && saved_ != nullptr; ++i) {
      copy_[i].older = moved(copy_[i].older);
      copy_[i].newer = moved(copy_[i].newer);
      copy_[i].bytes = nullptr;
      copy_[i].holders = 0;
    }
    md->descriptors = copy_;
    md->allDescriptorsRead = false;
  }
  ~DescriptorCopy() {
    md_->descriptors = saved_;
    md_->allDescriptorsRead = savedAllRead_;
    gen_free_hook(copy_);
  }
  DescriptorCopy(const DescriptorCopy&) = delete;
  DescriptorCopy& operator=(const DescriptorCopy&) = delete;

 private:
  ULMetaData* md_;
  ChunkDescriptor* saved_;
  bool savedAllRead_;
  ChunkDescriptor* copy_ = nullptr;
};

void appendRange(std::string& out, uint64_t start, uint64_t end) {
  char line[64];
  gen_snprintf(line, sizeof line, "0x%I64x-0x%I64x\n", start, end);
  out += line;
}

}  // namespace

char* buildLogRanges(bool readFirst, bool readLast, bool justUnreadRanges, bool justKernel,
                     uint64_t logBytesToRead) {
  ULMetaData* md = demux_log_metadata;
  if (md == nullptr) return nullptr;
  std::string out;
  if (readFirst) {
    const uint64_t start = md->descriptorArrayAddress;
    appendRange(out, start,
                start + static_cast<uint64_t>(static_cast<uint32_t>(md->descriptorStride)) *
                            md->numDescriptors);
    // The next use reads the descriptors again.
    md->allDescriptorsRead = false;
    return gen_strdup(out.c_str());
  }
  if (readLast) {
    if (md->wapUsedAddress == kAllOnes) return nullptr;
    appendRange(out, md->wapUsedAddress, addClamped(md->wapUsedAddress, 4));
    appendRange(out, md->wapBufferStart, md->wapBufferEnd);
    return gen_strdup(out.c_str());
  }
  std::unique_ptr<DescriptorCopy> copy;
  if (!md->allDescriptorsRead) copy = std::make_unique<DescriptorCopy>(md);
  if (!md->readAllDescriptors()) {
    gen_warning("Failed to read the chunk descriptors: no log ranges.");
    return nullptr;
  }
  TimeMap map;
  if (justKernel) {
    walkReadChunks(map, true, justUnreadRanges, logBytesToRead);
  } else {
    for (uint32_t i = 0; i < md->numDescriptors; ++i) {
      const ChunkDescriptor* d = &md->descriptors[i];
      if (d->flag13) continue;
      const uint64_t end = addClamped(d->kernelFirst, md->chunkSize);
      if (end > d->kernelFirst) map.merge(d->kernelFirst, end);
    }
    if (justUnreadRanges) {
      TimeMap unread;
      walkReadChunks(unread, false, justUnreadRanges, logBytesToRead);
      unread.invert(1024);
      map.intersect(unread);
    }
  }
  for (TimeMap::Position p = map.ranges.first(); p != map.ranges.end();
       p = TimeMap::Ranges::next(p))
    appendRange(out, TimeMap::start(p), TimeMap::end(p));
  return gen_strdup(out.c_str());
}

void Vantrel::getLogRanges(bool readFirst, bool readLast, bool justUnreadRanges, bool justKernel,
                           uint64_t logBytesToRead, char** ranges) {
  if (vantrel_current_io == nullptr || !vantrel_current_io->isLiveService()) return;
  *ranges = buildLogRanges(readFirst, readLast, justUnreadRanges, justKernel, logBytesToRead);
}

// ------------------------------------------------------------ ELF paths

namespace {

uint32_t hostWord(const uint8_t* p, bool big) {
  if (big) return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

uint64_t hostValue64(const uint8_t* p, bool big) {
  uint64_t v = 0;
  for (int32_t i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (big ? 56 - 8 * i : 8 * i);
  return v;
}

// The payload of a record's body: a size-code-3 body's length word gives
// it (never more than the body); other bodies are their words.
size_t payloadLength(uint64_t recordWord, const uint8_t* body, int32_t bodyWords) {
  const size_t bytes = 4 * static_cast<size_t>(bodyWords);
  if ((recordWord & 3) != 3 || bodyWords < 1) return bytes;
  const uint8_t* lw = body + bytes - 4;
  size_t n = lw[3];
  if (n >= 0xC0) {
    n = ((lw[2] & 0x3Fu) << 6) | (lw[3] & 0x3Fu);
    if (n == 0) n = 4096;
  }
  return n < bytes ? n : bytes;
}

// The executable path of one entity record, or false when the record is
// skipped.
bool entityPath(const uint8_t* payload, size_t length, bool big, std::string* path) {
  if (length < 1) return false;
  const int32_t version = payload[0];
  if (version != 2 && version != 3)
    demuxFatalError("Unsupported KAVRO ENTITY INFO version: %d", version);
  if (length < KAVRO_ENTITY_HEADER_SIZE) {
    gen_warning("getELFPaths: an entity record of %d bytes is too short; skipped.",
                static_cast<int32_t>(length));
    return false;
  }
  const uint32_t flags = hostWord(payload + 16, big);
  const uint64_t id = hostValue64(payload + 32, big);
  if ((flags & 8) != 0 || id == 0 || id == 1) return false;

  const uint8_t* text = payload + KAVRO_ENTITY_HEADER_SIZE;
  size_t textLength = length - KAVRO_ENTITY_HEADER_SIZE;
  std::vector<uint8_t> work;
  if (version == 3) {
    if (textLength < 8) {
      gen_warning("getELFPaths: an entity record of %d bytes is too short; skipped.",
                  static_cast<int32_t>(length));
      return false;
    }
    // The resolver writes name and path into the whole text area.
    work.assign(KAVRO_ENTITY_RECORD_SIZE, 0);
    std::memcpy(work.data(), payload, KAVRO_ENTITY_HEADER_SIZE);
    const uint64_t uid = hostValue64(payload + KAVRO_ENTITY_HEADER_SIZE, big);
    std::memcpy(work.data() + KAVRO_ENTITY_HEADER_SIZE, &uid, sizeof uid);
    if (lookupEntityUID(work.data()) != 0) return false;
    text = work.data() + KAVRO_ENTITY_HEADER_SIZE;
    textLength = KAVRO_ENTITY_TEXT_SIZE;
  }
  // Name, NUL, path, NUL: all within the record.
  const uint8_t* nameEnd = static_cast<const uint8_t*>(std::memchr(text, 0, textLength));
  const uint8_t* pathEnd =
      nameEnd != nullptr
          ? static_cast<const uint8_t*>(
                std::memchr(nameEnd + 1, 0, textLength - static_cast<size_t>(nameEnd + 1 - text)))
          : nullptr;
  if (nameEnd == nullptr || pathEnd == nullptr) {
    gen_warning("getELFPaths: an entity record's name and path run past its end; skipped.");
    return false;
  }
  path->assign(reinterpret_cast<const char*>(nameEnd + 1),
               static_cast<size_t>(pathEnd - (nameEnd + 1)));
  return true;
}

// The records of one piece, read backwards from its last word as the demux
// reads a kernel chunk.
void collectPaths(const uint8_t* piece, size_t bytes, std::set<std::string>* paths) {
  const bool big = demux_target_big_endian != 0;
  const int32_t header = demuxHeaderWords();
  const int32_t lowest = demuxLowestWordIndex();
  int32_t index = static_cast<int32_t>(bytes / 4) - 1;
  while (index >= lowest) {
    uint64_t word = hostWord(piece + 4 * static_cast<size_t>(index), big);
    if (demux_address_words == 2) {
      const uint64_t other = hostWord(piece + 4 * static_cast<size_t>(index - 1), big);
      word = big ? (other << 32) | word : (word << 32) | other;
    }
    int32_t length = header;
    if ((word & 3) != 0) {
      if (index + 1 <= header) demuxFatalError("kernel record crosses UL chunk boundary.");
      length += ulRecordLength(word, storedWord(piece + 4 * static_cast<size_t>(index - header)));
    }
    if (length > index + 1) demuxFatalError("kernel record crosses UL chunk boundary.");
    const int32_t first = index - length + 1;
    if ((word & ~uint64_t{3}) == kEntityRecord) {
      const uint8_t* body = piece + 4 * static_cast<size_t>(first);
      const int32_t bodyWords = length - header;
      std::string path;
      if (entityPath(body, payloadLength(word, body, bodyWords), big, &path))
        paths->insert(path);
    }
    index = first - 1;
  }
}

}  // namespace

void getELFPaths(const char* chunkFile, const char* resultsFile) {
  std::FILE* in = plat::open_stream(chunkFile, "rb");
  if (in == nullptr) demuxFatalError("getELFPaths: Failed to open %s", chunkFile);
  plat::FileStat st;
  if (plat::stat_fd(plat::stream_fd(in), &st) != 0 || st.size < 0)
    demuxFatalError("getELFPaths: Failed to open %s", chunkFile);
  const uint64_t fileSize = static_cast<uint64_t>(st.size);
  uint64_t n = 0;
  if (std::fread(&n, sizeof n, 1, in) != 1)
    demuxFatalError("getELFPaths: Failed to read num_ranges from %s", chunkFile);
  // The headers and the ranges must fit the file before anything is held
  // for them.
  if (n > (fileSize - sizeof n) / 16)
    demuxFatalError("getELFPaths: Failed to read header from %s", chunkFile);
  std::vector<uint64_t> lengths(static_cast<size_t>(n));
  uint64_t left = fileSize - sizeof n - 16 * n;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t h[2];
    if (std::fread(h, sizeof h, 1, in) != 1)
      demuxFatalError("getELFPaths: Failed to read header from %s", chunkFile);
    lengths[static_cast<size_t>(i)] = h[1];
  }
  const ULMetaData* md = demux_log_metadata;
  const uint64_t chunkSize = md != nullptr ? md->chunkSize : 0;
  if (chunkSize == 0) demuxFatalError("getELFPaths: the log's chunk size is not known.");
  std::set<std::string> paths;
  std::vector<uint8_t> piece;
  for (uint64_t length : lengths) {
    if (length > left) demuxFatalError("Failed to read chunk from %s", chunkFile);
    left -= length;
    while (length > 0) {
      const uint64_t size = length < chunkSize ? length : chunkSize;
      piece.resize(static_cast<size_t>(size));
      if (std::fread(piece.data(), 1, piece.size(), in) != piece.size())
        demuxFatalError("Failed to read chunk from %s", chunkFile);
      collectPaths(piece.data(), piece.size(), &paths);
      length -= size;
    }
  }
  std::fclose(in);

  std::FILE* out = plat::open_stream(resultsFile, "w");
  if (out == nullptr) demuxFatalError("getELFPaths: Failed to open %s", resultsFile);
  for (const std::string& p : paths) {
    std::fputs(p.c_str(), out);
    std::fputc('\n', out);
  }
  // A results file cut short must not look complete.
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed)
    demuxFatalError("getELFPaths: Failed to write %s", resultsFile);
  const std::string done = std::string(resultsFile) + ".done";
  std::FILE* marker = plat::open_stream(done.c_str(), "w");
  if (marker == nullptr) demuxFatalError("getELFPaths: Failed to open %s", done.c_str());
  std::fclose(marker);
}

// The profile-data record and the ".pro" file writer. One record per
// process: the profiler fills it, sets the address width and byte order,
// and writes it out; the record is reused for the next profile.
#pragma once
#include <cstdint>

// A sample range. A section has ceil((high - low) / bytesPerBucket)
// buckets; none when bytesPerBucket is 0 or high is not above low.
struct ProfSection {
  uint64_t low = 0;
  uint64_t high = 0;
  uint32_t bucketSize = 0;      // bytes per stored bucket count
  uint32_t bytesPerBucket = 0;  // address bytes covered by one bucket
  uint32_t fileOffset = 0;      // computed by the writer
  uint64_t tick = 0;            // fixed point: low word seconds, high word fraction
};

// One node of a count list, in ascending address order.
struct ProfCountNode {
  uint64_t address;
  ProfCountNode* next;
  uint64_t count;  // all ones marks an exit
};

// A count list turned into an array.
struct ProfCountInfo {
  uint64_t address;
  uint64_t count;
};

struct ProfGraphTuple {
  uint64_t from;
  uint64_t self;
  uint32_t count;
};

// A group of address counters: its counters' sections follow the sample
// sections in the file.
struct ProfCounterGroup {
  uint32_t counterCount;
  uint32_t secondWord;
  char name[64];
  ProfSection* counters;
};

struct ProfDestination {
  uint64_t address;
  uint32_t count;
};

struct ProfBlockDestinations {
  uint64_t address;
  uint32_t type;
  uint32_t destinationCount;
  ProfDestination* destinations;
};

constexpr int32_t PROF_NAME_BYTES = 255;

struct ProfRecord {
  uint32_t monMerges;
  uint32_t bmonMerges;
  uint32_t gmonMerges;
  uint32_t sectionCount;
  uint32_t mcountCount;
  uint32_t bcountCount;
  uint32_t graphTupleCount;
  uint32_t version;     // 2 to 8
  uint32_t headerSize;  // computed by the writer
  uint32_t createTime;
  uint32_t modifyTime;
  uint32_t swapped;
  uint64_t runTime;  // fixed point
  uint32_t addressBits;
  uint32_t checksum;
  uint32_t checksumValid;
  // What raises a smaller version: 64-bit counts (5), 64-bit buckets (6),
  // a checksum (7).
  bool wideCounts;
  bool wideBuckets;
  bool hasChecksum;
  // Sizes every section's buckets from its bounds; otherwise a section's
  // buckets end at its first all-ones count (or at its bounds).
  bool bucketsFromBounds;
  uint32_t* monTimes;
  uint32_t* bmonTimes;
  uint32_t* gmonTimes;
  ProfSection* sections;
  char executable[PROF_NAME_BYTES];
  char directory[PROF_NAME_BYTES];
  char host[PROF_NAME_BYTES];
  ProfCountNode* mcountList;
  ProfCountNode* bcountList;
  ProfGraphTuple* graph;
  uint32_t counterGroups;
  uint32_t counterTotal;
  ProfCounterGroup* groups;
  // One array per section, then one per address counter (in group order).
  uint64_t** samples;
  uint32_t blockDestinationCount;
  ProfBlockDestinations* blockDestinations;
  char* path;  // not owned
};

extern ProfRecord prof_record;

// The width of the written records (32 or 64); also sets the header's
// addressBits to 32, empties both count lists and puts addresses in 64-bit
// mode.
void prof_set_address_bits(int32_t bits);
void prof_set_swap(bool flag);
void prof_swap_on();
// Copies text into a 255-byte name field, cut to 254 characters.
void prof_set_name(char* field, const char* text);
// The list as an array of n entries (owned by the caller, freed with
// gen_free_hook); a list of another length ends the run.
ProfCountInfo* newcountinfo(const ProfCountNode* list, uint32_t n);
// The number of buckets of a section, from its bounds.
uint64_t prof_section_buckets(const ProfSection& section);
// Writes prof_record to its path; a file that cannot be opened or written
// ends the run.
void prof_write_pro_file();

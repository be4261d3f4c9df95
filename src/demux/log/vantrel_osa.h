// The kernel's ".osa" information: a debug image, stored in a section of
// the kernel executable, that describes the kernel's internal structures
// under short coded names. Loaded into a symbol table of its own and asked
// for #defines, data symbols, struct members and struct sizes.
#pragma once
#include <cstdint>

struct STSymbolTable;
struct STDbg;

// {byte offset, byte size} of a struct member.
struct VantrelOsaMember {
  int64_t offset;
  int64_t size;
};

class Vantrel_OSA {
 public:
  explicit Vantrel_OSA(const char* kernelElfPath);
  virtual ~Vantrel_OSA();
  Vantrel_OSA(const Vantrel_OSA&) = delete;
  Vantrel_OSA& operator=(const Vantrel_OSA&) = delete;

  bool hasOsa() const { return osaDbg != nullptr; }
  // The value text of the #define of that name; null when there is none.
  const char* hashDefineValue(const char* name) const;
  // The #define names a link name; the address of the data label of that
  // name (and its size through outSize). All ones when not found.
  uint64_t symbolAddress(const char* name, uint64_t* outSize) const;
  // The member's byte offset and byte size (both 0 first); false when the
  // member or its variable description cannot be had.
  bool memberOffsetSize(const char* typeName, const char* memberName, VantrelOsaMember* out) const;
  // The size of the struct, class or lambda class of that name; -1 when
  // there is none or its size lies past the int32 range.
  int32_t typeSize(const char* typeName) const;

  STSymbolTable* symbolTable = nullptr;
  STDbg* osaDbg = nullptr;
  // The system's error number when the executable could not be opened to
  // read the image (the image is then absent for that reason, not for want
  // of a section); 0 otherwise.
  int32_t openError = 0;
};

// Sizes of records for the searches across .dnm files.
#include "base/tables/gadr.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"

int64_t ST_SizeFromSection(const STSection* section) {
  if (section == nullptr) return 0;
  gadr size;
  gadr_sub(&size, &section->end, &section->start);
  return static_cast<int64_t>(gadr_to_u64(&size));
}

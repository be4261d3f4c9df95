// Small helpers shared by the attribute-file tests.
#pragma once
#include "support/files.h"
#include "support/message_log.h"

namespace attrtest {

using testsupport::read_file;
using testsupport::write_file;

}  // namespace attrtest

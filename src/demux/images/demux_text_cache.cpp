// The text page cache's fatal-error slot.
#include "demux/images/demux_text_cache.h"

namespace {
TextPageCacheFatalFn g_fatal = nullptr;
}

void textPageCacheSetFatalCallback(TextPageCacheFatalFn callback) { g_fatal = callback; }

TextPageCacheFatalFn textPageCacheFatalCallback() { return g_fatal; }

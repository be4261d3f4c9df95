// The text page cache's hooks: the routine it calls when a file of the
// target's text cannot be opened or sought ("Failed to open %s", "Failed to
// seek %s" with the path). It must not return.
#pragma once

using TextPageCacheFatalFn = void (*)(const char* format, ...);

void textPageCacheSetFatalCallback(TextPageCacheFatalFn callback);
TextPageCacheFatalFn textPageCacheFatalCallback();

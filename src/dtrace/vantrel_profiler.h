// The profiler of branch coverage.
#pragma once

// Writes the remaining profiles and creates "profiler.done".
void profilerFinish();

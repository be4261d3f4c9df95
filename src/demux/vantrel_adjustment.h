// The timing adjustment of function records.
#pragma once

// Reports the adjustment made by the last demux or replay.
void reportTimingAdjustment();

// Reading the target description from "info.list" (the attribute form and
// the older line form) and converting it to and from the transcript's JSON
// form. Kept apart from the record, which lives below the engine.
#pragma once

#include "stp/demux_target_state.h"
#include "util/json/json.h"

// Reads "info.list" into state (cleared first): the line form when the file
// has one of its marker lines ("Task:", "Address space:", "Source Root:"),
// else the attribute form. Returns true; every failure is fatal.
bool DemuxTargetState_loadInfoList(DemuxTargetState* state, const char* path);
bool DemuxTargetState_loadInfoListAttributes(DemuxTargetState* state, const char* path);

// A new JSON object; a string without text is written as "(null)".
JsonValue* DemuxTargetState_toJson(const DemuxTargetState* state);
// Destroys state first; true only when every required member was present
// with the right kind.
bool DemuxTargetState_fromJson(DemuxTargetState* state, const JsonValue* json);

/*
 * Gives a test its own decoder under a new program key and, when the JSON sink is asked for,
 * writes the dump to a file in the run's temporary directory. Packets go in through decode; dump
 * finishes the decoder and reads the file back, and parsed does the same before a Python script
 * reads it. The sink flags and the JSON output are not tied to one decoder, so the destructor
 * detaches the output and puts the earlier flags back.
 */
#include "kavro_run.h"

#include <fstream>
#include <sstream>

#include "base/memory/indgen.h"

namespace kavrotest {

uint64_t freshProgramKey() {
  static uint64_t key = 0x7000;
  return ++key;
}

DecoderRun::DecoderRun(Target t, uint32_t sinks) : saved_sinks_(Kavro_SinkFlags()) {
  // The JSON bit is masked out here and instead decides whether an output path is set.
  Kavro_AssignSinkFlags(sinks & ~KAVRO_SINK_JSON);
  if (sinks & KAVRO_SINK_JSON) Kavro_SetJsonOutput(path().c_str());
  Kavro_InitDecoder(&d_, freshProgramKey(), 7);
  d_.address_size = t.address_size;
  d_.big_endian = t.big_endian;
  d_.swap = t.big_endian;
  d_.timestamps64 = t.timestamps64 ? 1 : 0;
}

DecoderRun::~DecoderRun() {
  // Members are destroyed after this body, so the output is detached while its directory still
  // exists.
  Kavro_SetJsonOutput(nullptr);
  Kavro_DestroyDecoder(&d_);
  Kavro_AssignSinkFlags(saved_sinks_);
}

uint32_t DecoderRun::decode(const std::vector<uint8_t>& packet) {
  // When packets_ grows, the inner vectors are moved, so pointers into earlier packets stay valid.
  packets_.push_back(packet);
  return Kavro_DecodeBuffer(&d_, packets_.back().data(),
                            static_cast<uint32_t>(packets_.back().size()));
}

std::string DecoderRun::dump() {
  Kavro_FinishDecoder(&d_);
  std::ifstream in(path(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string DecoderRun::parsed() {
  dump();
  testsupport::ChildResult r = testsupport::run_child(
      VANTREL_PYTHON,
      {VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/json_check.py", "--lines", path()});
  return r.out;
}

KavroLogPoint& DecoderRun::addLogPoint(uint64_t address, uint32_t length, uint16_t type,
                                       const char* name, uint32_t flags, const char* format) {
  KavroProgram* p = d_.program;
  if (p->log_point_count == p->log_point_capacity) {
    p->log_point_capacity = 2 * p->log_point_capacity + 16;
    p->log_points = static_cast<KavroLogPoint*>(
        gen_realloc_array(p->log_points, p->log_point_capacity, sizeof(KavroLogPoint)));
  }
  uint32_t i = p->log_point_count++;
  // Strictly greater, so a log point with an equal address lands after the existing one. The shift
  // can leave a reference returned earlier naming a different log point.
  while (i > 0 && p->log_points[i - 1].address > address) {
    p->log_points[i] = p->log_points[i - 1];
    --i;
  }
  KavroLogPoint& lp = p->log_points[i];
  lp = KavroLogPoint{};
  lp.address = address;
  lp.length = length;
  lp.type = type;
  lp.name = name;
  lp.tag = name;
  lp.flags = flags;
  lp.format = format;
  return lp;
}

}  // namespace kavrotest

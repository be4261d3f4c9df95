// The channel for target-memory requests and user messages. One object is
// the process's current channel: the live service, or the replay transcript.
#pragma once

class Vantrel;

class VantrelIO {
 public:
  // Creates the owned demux object (primary when there is none) and becomes
  // the current channel.
  VantrelIO();
  // Deletes the owned demux object; no longer current.
  virtual ~VantrelIO();
  VantrelIO(const VantrelIO&) = delete;
  VantrelIO& operator=(const VantrelIO&) = delete;

  // Writes the text and a newline to standard output.
  virtual void printMessage(bool isError, const char* text);
  virtual bool isDisconnected();

  Vantrel* vantrel() const { return vantrel_; }

 private:
  Vantrel* vantrel_;
};

extern VantrelIO* vantrel_current_io;

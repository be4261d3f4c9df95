// UTCommand: a child process whose standard streams are pipes, read while
// it runs into byte buffers, and whose exit status is recorded when it is
// reaped.
#include <cstring>

#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "platform/plat_child.h"
#include "platform/plat_io.h"
#include "platform/plat_proc.h"
#include "util/process/ut_system.h"

namespace {

constexpr int32_t kChunk = 8192;

// Unsigned subtraction keeps this right across the tick's wrap: a start of 0xFFFFFFF0 and a tick
// of 0x10 give 32 ms.
int32_t elapsed_since(uint32_t start) { return static_cast<int32_t>(plat::tick_ms() - start); }

// The copy belongs to the caller, who releases it with gen_free_hook. A stream without a buffer
// gives null and length 0.
char* text_copy(const BinBuf* buf, int32_t* length) {
  if (buf == nullptr || buf->start == nullptr) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  int32_t n = buf->writeOffset();
  if (length != nullptr) *length = n;
  return gen_strndup(reinterpret_cast<const char*>(buf->start), n);
}

}  // namespace

UTCommand::UTCommand(const char* command_line) { setCommandLine(command_line); }

UTCommand::UTCommand(const char* const* argv, int32_t argc) {
  GEN_ASSERT(argv != nullptr, "argv != NULL");
  setArgv(argv, argc);
}

// The order matters: waiting pumps the pipes into the buffers, so both must outlive it. A child
// that is neither killed nor waited for, or whose kill failed, is detached while it runs.
UTCommand::~UTCommand() {
  if (kill_on_destroy_ && _is_executing && kill()) wait(-1);  // reap what was killed
  if (wait_on_destroy_ && _is_executing) wait(-1);
  if (_is_executing && (poll_flags_ & kRunning) != 0) plat::child_detach(_child_pid);
  gen_free_hook(stdout_chunk_);
  gen_free_hook(stderr_chunk_);
  ut_free_argv(argv_);
  gen_free_hook(working_dir_);
  delete stdout_buf_;
  delete stderr_buf_;
  GEN_ASSERT(_stderr_handle == nullptr || _stderr_handle != _stdout_handle,
             "_stderr_handle != _stdout_handle");
  delete _stdin;
  delete _stdout_handle;
  delete _stderr_handle;
  delete env_names_;
  delete env_values_;
}

void UTCommand::setCommandLine(const char* command_line) {
  ut_free_argv(argv_);
  argv_ = ut_split_command_line(command_line, &argc_, false, false);
}

// A negative argc means that argv ends with a null pointer and is counted here. The copy is made
// before the old vector is freed, so argv may even be the vector this command already holds. A
// null argv leaves the old one in place.
void UTCommand::setArgv(const char* const* argv, int32_t argc) {
  if (argv == nullptr) return;
  if (argc < 0) {
    argc = 0;
    while (argv[argc] != nullptr) ++argc;
  }
  char** copy = ut_copy_argv(argv, argc);
  ut_free_argv(argv_);
  argv_ = copy;
  argc_ = argc;
}

void UTCommand::setWorkingDirectory(const char* dir) {
  gen_free_hook(working_dir_);
  working_dir_ = dir != nullptr ? gen_strdup(dir) : nullptr;
}

// Collecting standard error and merging it into standard output exclude each other; the setter
// switched on last wins, and switching one off does not bring back the other.
void UTCommand::setCollectStderr(bool on) {
  _collect_stderr = on;
  if (on) merge_stderr_ = false;
}

void UTCommand::setMergeStderr(bool on) {
  merge_stderr_ = on;
  if (on) _collect_stderr = false;
}

// Names and values are matched by position in two lists, so each call must append to both; a null
// value is stored as empty text to keep them level.
void UTCommand::addEnvironment(const char* name, const char* value) {
  if (env_names_ == nullptr) env_names_ = new UTStringList;
  if (env_values_ == nullptr) env_values_ = new UTStringList;
  env_names_->appendText(name);
  env_values_->appendText(value != nullptr ? value : "");
}

int32_t UTCommand::processId(bool as_id) const {
  return as_id ? ut_get_process_id(_child_pid) : _child_pid;
}

void UTCommand::discardConsumed() {
  if (stdout_buf_ != nullptr) stdout_buf_->discardRead();
  if (stderr_buf_ != nullptr) stderr_buf_->discardRead();
}

// Fails without side effects while a child is executing or when there is no program word. On
// success the caller has to pump, wait or read lines, since nothing is read from the pipes in the
// background.
bool UTCommand::start() {
  if (_is_executing || argv_ == nullptr || argc_ <= 0) return false;
  plat::ignore_sigpipe();  // a child that stops reading must not end us
  char** argv = ut_copy_argv(argv_, argc_);
  if (add_program_dir_) {
    // With leading_char_ set, the program word carries one extra character in front, which must be
    // skipped before looking the program up.
    const char* program = leading_char_ ? argv[0] + 1 : argv[0];
    char* found =
        gen_path_is_absolute(program) ? gen_strdup(program) : gen_find_program(program, 0, 1);
    char* dir = found != nullptr ? gen_dirname(found) : nullptr;
    if (dir != nullptr) {
      const char* current = gen_getenv("LD_LIBRARY_PATH", nullptr);
      // The program's directory goes behind the existing entries, so libraries found through those
      // still win.
      char* value =
          current != nullptr ? gen_asprintf_varargs("%s:%s", current, dir) : gen_strdup(dir);
      addEnvironment("LD_LIBRARY_PATH", value);
      gen_free_hook(value);
    }
    gen_free_hook(dir);
    gen_free_hook(found);
  }
  // The quoting switch is global to the process. It is set just for this spawn and put back before
  // the result is tested, so a failed start restores it too.
  bool saved_quoting = ut_set_ampersand_quoting(!no_ampersand_quoting_);
  bool started = ut_spawn(argv, argc_, working_dir_, &_child_pid, pipe_stdin_ ? &_stdin : nullptr,
                          _collect_stdout ? &_stdout_handle : nullptr,
                          _collect_stderr ? &_stderr_handle : nullptr, merge_stderr_, leading_char_,
                          env_names_, env_values_, hidden_console_);
  ut_set_ampersand_quoting(saved_quoting);
  ut_free_argv(argv);
  if (!started) {
    _child_pid = -1;
    return false;
  }
  // Results of an earlier run are wiped, and poll_flags_ is assigned rather than extended so that
  // no old bit survives. An existing buffer is kept, so new output lands behind whatever it still
  // holds.
  _is_executing = true;
  exit_known_ = false;
  exit_status_ = raw_exit_code_ = -1;
  signal_ = 0;
  poll_flags_ = kRunning;
  if (_collect_stdout) {
    poll_flags_ |= kReadingStdout;
    if (stdout_buf_ == nullptr) stdout_buf_ = new BinBuf;
  }
  if (_collect_stderr && _stderr_handle != nullptr) {
    poll_flags_ |= kReadingStderr;
    if (stderr_buf_ == nullptr) stderr_buf_ = new BinBuf;
  }
  return true;
}

bool UTCommand::run() { return start() && wait(-1); }

// Asks for termination and leaves the state as it is: the command counts as executing until a
// later pump or wait has recorded the exit.
bool UTCommand::kill() {
  if (!_is_executing || _child_pid == -1 || (poll_flags_ & kRunning) == 0) return false;
  return ut_terminate_process(_child_pid);
}

// True means that bytes were added to the buffer. False covers both a quiet stream and a finished
// one; the two are told apart by the stream's flag, which is cleared once the handle is no longer
// valid. The chunk is allocated on the first read and kept until destruction.
bool UTCommand::readStream(Stream stream) {
  bool out = stream == kStdout;
  int32_t flag = out ? kReadingStdout : kReadingStderr;
  UTFileHandle* holder = out ? _stdout_handle : _stderr_handle;
  char*& chunk = out ? stdout_chunk_ : stderr_chunk_;
  BinBuf* buf = out ? stdout_buf_ : stderr_buf_;
  if ((poll_flags_ & flag) == 0 || holder == nullptr) return false;
  if (chunk == nullptr) chunk = static_cast<char*>(gen_alloc_hook(kChunk + 1, 1));
  int32_t n = holder->read(chunk, kChunk + 1);
  if (n > 0) {
    buf->appendTextCRLF(chunk, n);
    return true;
  }
  if (!holder->isValid()) poll_flags_ &= ~flag;  // end of the stream, or a failed read
  return false;
}

// A timeout changes nothing, so the child still counts as running. Any result other than an exit
// also clears kRunning, but leaves exit_known_ false, which makes exitStatus and rawExitCode warn
// and return -1.
void UTCommand::recordExit(bool blocking) {
  plat::ChildExit e;
  plat::WaitResult r = plat::child_wait(_child_pid, blocking ? -1 : 0, &e);
  if (r == plat::WaitResult::timeout) return;
  if (r == plat::WaitResult::exited) {
    exit_known_ = true;
    exit_status_ = raw_exit_code_ = e.code;
    signal_ = e.signal;
  } else {
    exit_known_ = false;
    exit_status_ = raw_exit_code_ = -1;
  }
  poll_flags_ &= ~kRunning;
}

// One step of the run: take output that is waiting, otherwise sleep in poll for up to ms until a
// stream, the child's exit or room in standard input wakes it. A step that read something returns
// before looking at the exit, so a chatty child is drained first.
void UTCommand::pollOutput(int32_t ms) {
  if (poll_flags_ == 0) return;
  ++poll_count_;
  // Whatever is waiting is taken at once; on odd passes standard error
  // goes first so that neither stream starves the other.
  Stream first = (poll_count_ & 1) != 0 ? kStderr : kStdout;
  Stream second = first == kStdout ? kStderr : kStdout;
  if (readStream(first) || readStream(second)) return;

  // Four slots suffice: standard output, standard error, the pidfd and standard input add at most
  // one entry each.
  plat::PollItem items[4];
  int32_t count = 0;
  int32_t pidfd = -1;
  if ((poll_flags_ & kReadingStdout) != 0 && _stdout_handle != nullptr)
    items[count++] = {_stdout_handle->fd(), false, false};
  if ((poll_flags_ & kReadingStderr) != 0 && _stderr_handle != nullptr)
    items[count++] = {_stderr_handle->fd(), false, false};
  if ((poll_flags_ & kRunning) != 0) {
    pidfd = plat::child_pidfd(_child_pid);
    if (pidfd >= 0) {
      items[count++] = {pidfd, false, false};
    } else {
      recordExit(false);  // no pidfd: ask the id, and look again soon
      // Without a pidfd the exit cannot wake the poll, so the sleep is capped: -1 and 1000 both
      // become 20 ms, while 5 stays 5.
      if ((poll_flags_ & kRunning) != 0 && (ms < 0 || ms > 20)) ms = 20;
    }
  }
  // Watched just while writeStdin has bytes left. Readiness needs no handling below: it ends the
  // poll, and writeStdin then tries its write again.
  if ((poll_flags_ & kWritingStdin) != 0 && _stdin != nullptr)
    items[count++] = {_stdin->fd(), true, false};
  if (count > 0) {
    int r = plat::poll_items(items, count, ms);
    if (r < 0) {
      poll_flags_ = 0;
    } else if (r > 0) {
      for (int32_t i = 0; i < count; ++i) {
        if (!items[i].ready) continue;
        if (_stdout_handle != nullptr && items[i].fd == _stdout_handle->fd())
          readStream(kStdout);
        else if (_stderr_handle != nullptr && items[i].fd == _stderr_handle->fd())
          readStream(kStderr);
        else if (items[i].fd == pidfd)
          recordExit(true);
      }
    }
  }
  // The run is over when the child's exit is recorded and both streams have ended; a pending write
  // does not hold it open. A child that has exited while something else keeps its pipe open
  // therefore still counts as executing. Setting _child_pid to -1 is what exitStatus later
  // asserts.
  if (poll_flags_ == 0 || (poll_flags_ & ~kWritingStdin) == 0) {
    if ((poll_flags_ & kRunning) != 0) recordExit(true);
    poll_flags_ = 0;
    _is_executing = false;
    _child_pid = -1;
  }
}

// The result says whether the command is still executing, not whether this step read anything.
bool UTCommand::pump(int32_t ms) {
  if (!_is_executing) return false;
  pollOutput(ms);
  return _is_executing;
}

void UTCommand::finishReads() {
  while (readStream(kStdout)) {
  }
  while (readStream(kStderr)) {
  }
}

// True once the run is over, false when time runs out or nothing was executing. Without a limit it
// pumps in slices of 1000 ms. With one, a silent child given 2500 ms sees slices of about 1000,
// 1000 and 500, recomputed from the clock because a pump returns early when output arrives.
bool UTCommand::wait(int32_t ms) {
  if (!_is_executing || _child_pid == -1) return false;
  if (ms < 0) {
    while (pump(1000)) {
    }
    return true;
  }
  uint32_t start = plat::tick_ms();
  int32_t remaining = ms;
  while (remaining > 0 && pump(remaining < 1000 ? remaining : 1000))
    remaining = ms - elapsed_since(start);
  // With ms at 0 the loop above is skipped, and this is the one look at the child.
  pump(0);
  if (_is_executing) return false;
  finishReads();
  return true;
}

// To be called after the run has ended. -1 accompanied by the warning means that the status could
// not be obtained.
int32_t UTCommand::exitStatus() const {
  GEN_ASSERT(!_is_executing, "!_is_executing");
  GEN_ASSERT(_child_pid == -1, "_child_pid == -1");
  if (!exit_known_) {
    gen_warning("Unable to get exit status of program");
    return -1;
  }
  return exit_status_;
}

int32_t UTCommand::rawExitCode() const {
  GEN_ASSERT(!_is_executing, "!_is_executing");
  GEN_ASSERT(_child_pid == -1, "_child_pid == -1");
  if (!exit_known_) {
    gen_warning("Unable to get exit status of program");
    return -1;
  }
  return raw_exit_code_;
}

// The pointer leads into the command's own buffer and must not be freed; use stdoutText for a copy
// that outlives the command.
const uint8_t* UTCommand::stdoutData(int32_t* length) const {
  GEN_ASSERT(_collect_stdout, "_collect_stdout");
  *length = stdout_buf_ != nullptr ? stdout_buf_->writeOffset() : 0;
  return stdout_buf_ != nullptr ? stdout_buf_->start : nullptr;
}

const uint8_t* UTCommand::stderrData(int32_t* length) const {
  GEN_ASSERT(_collect_stderr, "_collect_stderr");
  *length = stderr_buf_ != nullptr ? stderr_buf_->writeOffset() : 0;
  return stderr_buf_ != nullptr ? stderr_buf_->start : nullptr;
}

char* UTCommand::stdoutText(int32_t* length) const { return text_copy(stdout_buf_, length); }
char* UTCommand::stderrText(int32_t* length) const { return text_copy(stderr_buf_, length); }

// True when every byte was accepted. Pumping between partial writes keeps emptying the child's
// output; otherwise a child blocked on a full output pipe would stop reading its input and both
// sides would wait forever. The loop gives up when the pipe becomes invalid or the run ends.
bool UTCommand::writeStdin(const void* data, int32_t length) {
  if (_stdin == nullptr) return false;
  const char* p = static_cast<const char*>(data);
  int32_t left = length;
  poll_flags_ |= kWritingStdin;
  while (left > 0 && _stdin->isValid()) {
    int32_t n = _stdin->write(p, left);
    p += n;
    left -= n;
    if (left > 0 && _stdin->isValid() && !pump(1000)) break;
  }
  poll_flags_ &= ~kWritingStdin;
  return left == 0;
}

bool UTCommand::writeStdin(const char* text) {
  return writeStdin(text, text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0);
}

// A line already buffered is returned without touching the pipes. A negative ms waits until a line
// arrives or the run ends, 0 pumps once, and a positive one is a budget for the whole call, not
// for each pump.
char* UTCommand::readLine(int32_t ms, Stream stream) {
  BinBuf* buf = stream == kStdout ? stdout_buf_ : stderr_buf_;
  GEN_ASSERT(stream == kStdout ? _collect_stdout : _collect_stderr,
             stream == kStdout ? "_collect_stdout" : "_collect_stderr");
  if (buf == nullptr) return nullptr;
  char* line = buf->readLine(false);
  if (line != nullptr) return line;
  uint32_t start = plat::tick_ms();
  int32_t remaining = ms;
  for (;;) {
    int32_t step = ms < 0 ? 1000 : remaining;
    bool running = pump(step);
    line = buf->readLine(false);
    if (line != nullptr) return line;
    if (!running || ms == 0) break;
    if (ms > 0) {
      remaining = ms - elapsed_since(start);
      if (remaining <= 0) break;
    }
  }
  return buf->readLine(true);
}

char* UTCommand::pollLine(int32_t ms, Stream stream) {
  BinBuf* buf = stream == kStdout ? stdout_buf_ : stderr_buf_;
  if (buf == nullptr) return nullptr;
  char* line = buf->readLine(false);
  if (line != nullptr) return line;
  // The first pump returns as soon as one stream delivers, so the second takes what else is
  // waiting without sleeping. Unlike readLine, this does not go on waiting for the rest of ms.
  pump(ms);
  pump(0);
  return buf->readLine(true);
}

// A stream is collected when its text pointer is given. When the command cannot be started or
// waited for, no output argument is written; otherwise the caller frees the texts.
bool ut_run_command(const char* command_line, char** stdout_text, char** stderr_text,
                    int32_t* stdout_length, int32_t* stderr_length, int32_t* exit_status) {
  UTCommand command(command_line);
  command.setCollectStdout(stdout_text != nullptr);
  command.setCollectStderr(stderr_text != nullptr);
  if (!command.start() || !command.wait(-1)) return false;
  if (exit_status != nullptr) *exit_status = command.exitStatus();
  if (stdout_text != nullptr) *stdout_text = command.stdoutText(stdout_length);
  if (stderr_text != nullptr) *stderr_text = command.stderrText(stderr_length);
  return true;
}

bool ut_run_command_output(char** text, const char* command_line, bool want_stdout,
                           bool want_stderr, bool* stderr_seen, int32_t* exit_status) {
  char* out = nullptr;
  char* err = nullptr;
  int32_t out_n = 0;
  int32_t err_n = 0;
  bool ok = ut_run_command(command_line, want_stdout ? &out : nullptr, want_stderr ? &err : nullptr,
                           &out_n, &err_n, exit_status);
  if (stderr_seen != nullptr) *stderr_seen = err != nullptr && err_n > 0;
  // Standard error comes first whatever order the child wrote in: errors "warn" and output "ok"
  // give "warnok". The text is set even when the command failed to run, and is then empty.
  if (text != nullptr) *text = gen_strcat2(err != nullptr ? err : "", out != nullptr ? out : "");
  gen_free_hook(out);
  gen_free_hook(err);
  return ok;
}

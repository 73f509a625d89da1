// The one process-wide logger. Info goes to standard output and the log
// file, Error to standard error and the log file, and Fatal records the
// message at CRITICAL and ends the process through the fatal unwind.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/printf.h>

#include "hxlog/fatal_error.h"
#include "operating/error.h"
#include "operating/system.h"

namespace hxlog {

inline constexpr std::int64_t VerbosityError = 0;
inline constexpr std::int64_t VerbosityInfo = 1;
inline constexpr std::int64_t VerbosityVerbose = 2;
inline constexpr std::int64_t VerbosityMax = 3;

using Color = int;
using LogPrefixFunc = std::function<std::string(const std::string& level)>;

// Writes each text as one line (adding a line feed unless the text ends with
// one) to its stream in a single write, under a lock of its own.
class LineWriter {
 public:
  explicit LineWriter(std::shared_ptr<operating::WriteCloser> stream);
  // The failure of the write, when it failed.
  operating::Status WriteLine(std::string_view text);
  operating::WriteCloser* Stream() const { return stream_.get(); }
  // Whether the stream was a terminal when the writer was made: its lines
  // then show control characters visibly (TerminalText).
  bool ShowsControls() const { return showsControls_; }

 private:
  std::shared_ptr<operating::WriteCloser> stream_;
  bool showsControls_ = false;
  std::mutex mutex_;
};

// text as writer shows it: through VisibleControls when its stream is a
// terminal, unchanged otherwise. The logger's own colour sequences are added
// after this, so they still act.
std::string TerminalText(const LineWriter& writer, const std::string& text);

struct HxLogger {
  std::unique_ptr<LineWriter> logStdout;
  std::unique_ptr<LineWriter> logStderr;
  std::unique_ptr<LineWriter> logFile;
  std::string logFileName;
  std::int64_t shellVerbosity = VerbosityInfo;
  std::int64_t fileVerbosity = VerbosityMax;
  std::string header;
  LogPrefixFunc logPrefixFunc;
  LogPrefixFunc shellLogPrefixFunc;
  bool colorize = false;
  // The first failed log line's notice (LogWriteFailure), complete before
  // logFileFailed is set.
  std::string logFileFailure;
  volatile std::sig_atomic_t logFileFailed = 0;
  // Whether a failed write to standard output was said.
  bool standardOutputFailed = false;
};

// The process-wide logger; empty until InitializeLogging has run. Until
// then the entry points write the bare message to the process's standard
// output or standard error, and to no file.
extern std::unique_ptr<HxLogger> logger;
// Held across the whole of each entry point; not recursive.
extern std::mutex logMutex;

std::unique_ptr<HxLogger> NewLogger(std::shared_ptr<operating::WriteCloser> stdoutStream,
                                    std::shared_ptr<operating::WriteCloser> stderrStream,
                                    std::shared_ptr<operating::WriteCloser> logFile, const std::string& logFileName,
                                    std::int64_t shellVerbosity, const std::string& program,
                                    const std::vector<std::int64_t>& fileVerbosity = {});

// "program:user:host:pid-[%s]:-" with the pid zero-padded to six digits;
// the "%s" stays as the place of the level label.
std::string GetHeader(const std::string& program);
// The prefix of a file line: the installed prefix function's, else the
// local time stamp, a blank and the header with the level filled in.
std::string GetLogPrefix(const std::string& level);
// The prefix of a terminal line: the shell prefix function's, else GetLogPrefix.
std::string GetShellLogPrefix(const std::string& level);
void SetLogPrefixFunc(LogPrefixFunc prefixFunc);

// The escape sequence of a colour (0 resets).
std::string color(Color n);
// text wrapped in the colour's sequences while the logger colourises, else text.
std::string Colorize(Color n, const std::string& text);

// The line on standard error that the first log line which could not be
// written gave ("Cannot write log file PATH: no space left on device"),
// without its line feed; empty while every line has gone in. Said once: a
// later failure is not told again, and lines go on being tried. Safe to
// read from a signal handler on the thread that logs.
std::string_view LogWriteFailure();
// Writes line to the log file, under logMutex; says the first failure.
void writeLogFileLine(const std::string& line);
// Says on standard error and in the log file, once, that a write to
// standard output failed and why ("Cannot write standard output: no space
// left on device"): the output a script reads is incomplete. A reader gone
// (EPIPE) is no failure, and 0 is none.
void SayStandardOutputFailure(int errnum);
// The same under logMutex, for the result of a write to logStdout.
void noteStandardOutputWrite(const operating::Status& written);

// The message-level entry points, taking an already formatted message.
void InfoMessage(const std::string& message);
void ErrorMessage(const std::string& message);
// error is the optional cause, shown before the message with a stack trace.
// Treats message as the format too: ": " follows the error only when the
// message is not empty.
[[noreturn]] void FatalMessage(const std::optional<operating::Error>& error, const std::string& message);
// ": " follows the error when format (before filling) is not empty.
[[noreturn]] void FatalMessage(const std::optional<operating::Error>& error, const std::string& format,
                               const std::string& message);

// format with each "%v" (a value's default display) turned into the
// conversion that suits its argument: conversions[i] for the i-th argument.
std::string printfFormat(const std::string& format, const std::vector<char>& conversions);

// The printf conversion that displays a value of type T by default.
template <typename T>
constexpr char defaultConversion() {
  // A bool is shown as a word, not as a number.
  if constexpr (!std::is_same_v<T, bool> && (std::is_integral_v<T> || std::is_enum_v<T>)) {
    return 'd';
  } else if constexpr (std::is_floating_point_v<T>) {
    return 'g';
  } else {
    return 's';
  }
}

// An argument as printf sees it: an error displays as its message.
template <typename T>
const T& printfArgument(const T& value) {
  return value;
}
inline const std::string& printfArgument(const operating::Error& error) { return error.Message(); }

// The format filled with the arguments in the printf manner.
template <typename... Args>
std::string formatMessage(const std::string& format, const Args&... args) {
  return fmt::sprintf(printfFormat(format, {defaultConversion<Args>()...}), printfArgument(args)...);
}

// printf-style front doors: the format is filled with the arguments.
template <typename... Args>
void Info(const std::string& format, const Args&... args) {
  InfoMessage(formatMessage(format, args...));
}

template <typename... Args>
void Error(const std::string& format, const Args&... args) {
  ErrorMessage(formatMessage(format, args...));
}

template <typename... Args>
[[noreturn]] void Fatal(const std::optional<operating::Error>& error, const std::string& format, const Args&... args) {
  FatalMessage(error, format, formatMessage(format, args...));
}

// Ends the process in the orderly way by throwing FatalError(text): the
// unwinding releases logMutex and runs the callers' clean-ups; the top level
// writes the text to standard error and exits with status 2.
[[noreturn]] void abort(const std::string& text);

}  // namespace hxlog

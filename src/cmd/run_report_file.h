// The file the run report goes to: checked, and opened as far as it can be,
// before the run, so that a report that cannot be written is refused up
// front and the end needs only calls that are safe in a signal handler.
#pragma once

#include <string>

#include "operating/error.h"
#include "operating/file_descriptor.h"

namespace cmd {

inline constexpr const char* ReportVariable = "TUVO_REPORT";

class RunReportFile {
 public:
  // Checks path and opens what the report needs. A regular file, a path
  // with nothing there, or a link to either is replaced whole: the report
  // goes to a new file of mode 0600 beside it, renamed over it at the end.
  // Anything else that is there (a device, a FIFO, one of this process's
  // descriptors as /dev/stdout or /dev/fd/3 name it) is written into as it
  // is, opened here. A link is followed only when it is root's or this
  // user's own (as /dev/stdout and /proc/self/fd/N are); another's is
  // replaced. The error reads: cannot write TUVO_REPORT file PATH: REASON.
  static operating::Result<RunReportFile> Open(const std::string& path);

  const std::string& Path() const { return path_; }
  // Whether the report is written into the target itself, with no rename.
  bool Direct() const { return direct_.Valid(); }

  // The descriptor to write the report into from its first byte: a new
  // temporary file beside the target (a second call starts another and
  // drops the first), or the target itself. -1, with errno set, when none
  // can be had. Safe in a signal handler, as are Finish and Drop.
  int Start();
  // Makes what was written the report: the temporary file flushed to disk
  // and renamed over the target. 0, or the errno of the failure (the
  // temporary file then removed).
  int Finish();
  // Removes the temporary file, if any.
  void Drop();

  // "cannot write TUVO_REPORT file PATH: REASON" for errnum.
  operating::Error Failure(int errnum) const;
  // Writes "Error: " and that text to standard error, with no allocation,
  // for the signal handler.
  void SayFailure(int errnum) const;

 private:
  explicit RunReportFile(std::string path);

  std::string path_;
  std::string directory_;
  std::string failurePrefix_;
  // The temporary file's name, its last six characters changed in place
  // until a new name is found, so that no call needs to allocate.
  std::string temporaryName_;
  operating::FileDescriptor temporary_;
  operating::FileDescriptor direct_;
};

}  // namespace cmd

// The end of a run that a signal interrupted. Once the reports are out, the
// run throws Interrupted so that its callers' clean-ups run (the database
// connection is closed); the top catches it once and ends the process by
// that same signal, as an interrupted program ends.
#pragma once

namespace cmd {

// Deliberately no std::exception: nothing may take it for an error and
// carry on.
class Interrupted {
 public:
  explicit Interrupted(int signal) : signal_(signal) {}
  int Signal() const { return signal_; }

 private:
  int signal_;
};

// Ends the process by signal: its default disposition restored, unblocked
// and raised. Should the default not end the process, exits with 128 plus
// the signal number, the status a shell shows for a death by it.
[[noreturn]] void endBySignal(int signal);

}  // namespace cmd

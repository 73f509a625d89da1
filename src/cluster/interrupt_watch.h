// While a run has children, the signals that end this program by default
// (interrupt, termination, hang-up, quit) are held back: blocked except
// while the run's loop sleeps, and caught there by handlers that only
// count them. The loop then passes each one on to the children. A hang-up
// that follows the first within a moment (a second unless the caller says
// otherwise) is the same one (a closing terminal sends two) and is not
// counted again.
#pragma once

#include <signal.h>

#include <chrono>

namespace cluster {

class InterruptWatch {
 public:
  // Blocks the watched signals and catches them. A signal
  // this process ignores stays ignored and is not watched. A hang-up within
  // sameHangup of the first is that one again; a watch inside another keeps
  // the outer one's.
  explicit InterruptWatch(std::chrono::nanoseconds sameHangup = std::chrono::seconds(1));
  // Ends the watch if End was not called.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal mask to sleep with (for ppoll): the mask this process had
  // before, with the watched signals let through.
  const sigset_t* SleepMask() const { return &sleepMask_; }
  // Lets in a watched signal that is pending now, so that it is counted:
  // a sleep that ends with something ready leaves a signal that came
  // meanwhile pending, and a caller about to act on what is ready (start
  // another child once one ended) must see it first.
  void TakePending() const;
  // How many watched signals were caught since the watch began.
  int Caught() const;
  // The first one caught, or 0.
  int FirstCaught() const;

  // Restores the handlers and the mask as they were, and returns the first
  // watched signal caught (or 0). One that arrived after the loop's last
  // look is taken here too, so none is lost nor acts behind the run's back.
  int End();

 private:
  sigset_t sleepMask_;
  sigset_t previousMask_;
  int caughtBefore_ = 0;
  bool ended_ = false;
};

}  // namespace cluster

// SIGINT and SIGTERM stop a run in order: no further message is read, the messages under way
// finish (bounded by their own time limits), the summary is written and no temporary file is
// left behind.
//
// The two signals are held off every thread except one that is reading the next message, so
// that a signal never interrupts the node's directory work (libldap gives up a wait that a
// signal interrupts) nor a file being written; it is taken between messages. Standard input
// is then read no more: a read under way ends, and any later one finds the end.
#pragma once

namespace ostrel::run {

// Holds the signals off from here on and sets their handler. Called at the start of main,
// before any other thread exists, so that every thread inherits the hold.
void holdStopSignals();

// The signal that asked the run to stop, or 0. One that arrived while every thread held it
// off is taken at the next read, or else by takePendingStopSignal.
int stopSignal();

// stopSignal(), or a stop signal that is still held off because no message was read after it
// came; for the end of a run.
int takePendingStopSignal();

// "SIGINT" or "SIGTERM".
const char *stopSignalName(int signal);

// While it lives, the thread takes the stop signals: for the read of the next message. Does
// nothing unless holdStopSignals was called.
class ReadingWindow {
 public:
  ReadingWindow();
  ~ReadingWindow();
  ReadingWindow(const ReadingWindow &) = delete;
  ReadingWindow &operator=(const ReadingWindow &) = delete;

 private:
  bool opened_ = false;
};

}  // namespace ostrel::run

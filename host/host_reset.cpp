// Back to a fresh host between tests and runs; messages that exist are not touched.
#include "host/host.hpp"
#include "host/node_registry.hpp"

namespace ostrel::host {

void reset() {
  clearNodeRegistry();
  clearLog();
  setLogSink({});
  clearFaults();
  setJournaling(false);
  clearJournal();
}

}  // namespace ostrel::host

// Planted for the rules' host-free check: a rule that calls the host, which the check must
// refuse.
#include "plugin/host_interface.h"

int plantedRuleThatCallsTheHost(CciElement *element) {
  return cniFirstChild(nullptr, element) != nullptr;
}

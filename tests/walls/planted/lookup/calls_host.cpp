// Planted for the include-rule test: module code that reaches into the stand-in host.
#include "host/host.hpp"

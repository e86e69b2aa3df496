// A loadable file that lacks the factory export, for the loader's error.
extern "C" __attribute__((visibility("default"))) int someOtherEntry() { return 1; }

// A loadable shared object that lacks the module's export: what a wrong --module finds.
extern "C" int ostrelSomethingElse() { return 0; }

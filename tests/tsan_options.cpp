// Linked into every program of a ThreadSanitizer build: the first report ends
// the process with a failure, so a race in the server fails the end-to-end
// test that provoked it (those tests start the server with an environment of
// their own, without TSAN_OPTIONS).
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }
#endif

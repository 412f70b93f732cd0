// The sanitizer runtime's defaults of a program in a sanitizer build. The runtime asks the program for them
// (cmake/program-exports.map keeps them exported); options from the environment still come after them.

extern "C" {

// The runtime's tracking of dynamic thread-local storage (that of GCC 12, taken from LLVM before 17) takes an
// ordinary dynamic TLS block of a library opened with dlopen for the header of a glibc older than 2.25 and
// hands the leak check a range that is not mapped; the leak check at exit then dies in its tracer ("Tracer
// caught signal 11") and the program ends with status 1 instead of reporting. Since glibc 2.25 those blocks
// come from malloc and hang off each thread's vector of blocks, so the leak check still reaches what they hold.
const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

}

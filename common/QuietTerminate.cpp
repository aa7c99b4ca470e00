// The programs' handler of std::terminate, in place of libstdc++'s verbose
// one. That one writes the type of the uncaught exception, demangled, to
// standard error and then aborts; these are window programs, whose standard
// error nobody reads, and the demangler it brings made each of them 45 KB
// larger. The outcome stays the same abort. The link takes libstdc++'s
// handler from its archive only where nothing defines it already, so this
// file is compiled into each program itself (not into a library, whose
// member the link would look for too late).
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  std::abort();
}

}  // namespace __gnu_cxx

// What the shared library needs of a C++ run time, and nothing more: the two heap functions the
// core allocates through, on the C library's heap. On Windows, linking libstdc++ statically
// would bring its start-up, its thread-local storage and its exception machinery into every host
// that loads the library, and leave some of each behind at every unload; on Linux, needing the
// shared libstdc++ and libgcc_s made every load of the library load both. The library is linked
// as C on both, so anything else of the C++ run time that creeps in fails the link (Windows) or
// shows in its NEEDED entries (Linux). The operators are the library's own: on Linux they are
// hidden like everything else it does not export, so a host's replacement operators neither bind
// here nor see the library's blocks.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

// What the Windows DLL needs of a C++ run time, and nothing more: the two heap functions the
// core allocates through, on the C library's heap. Linking libstdc++ statically would bring its
// start-up, its thread-local storage and its exception machinery into every host that loads the
// library, and leave some of each behind at every unload; the DLL is linked as C, so anything
// else of the C++ run time that creeps in fails the link.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

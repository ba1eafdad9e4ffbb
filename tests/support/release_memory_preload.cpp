// Loaded into the program under test with LD_PRELOAD: glibc's allocator set to hand freed
// memory back to the system at once, with the program's own heap settings ignored, and what
// the program holds reported to a file as it runs.
//   FENNIMOP_HEAP_REPORT  the file that gets, every few frames, one line: the bytes held
//                         through operator new (all C++ allocation: the program's own), the
//                         bytes in use in malloc's heap and those in blocks it mapped alone
#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/replaced_new.h"

namespace {

// Blocks from this size up (the renderer's frame and tile buffers) are mapped and unmapped
// alone, rather than kept in the heap once freed.
constexpr int mappedFrom = 128 << 10;
// Free bytes at the heap's top beyond which glibc gives them back.
constexpr int trimFrom = 128 << 10;
// Buffer swaps between two reports: many reports a second at any frame rate.
constexpr unsigned long swapsPerReport = 16;

std::atomic<long> newBytes{0};  // usable bytes of the blocks operator new handed out, live
std::string reportPath;         // empty when no report is wanted
std::string reportScratch;      // written first, then renamed, so a reader never sees half a line
unsigned long swapCount = 0;

void writeReport() {
    const struct mallinfo2 info = mallinfo2();
    std::FILE* out = std::fopen(reportScratch.c_str(), "w");
    if (out == nullptr) return;
    std::fprintf(out, "%ld %zu %zu\n", newBytes.load(), info.uordblks, info.hblkhd);
    std::fclose(out);
    std::rename(reportScratch.c_str(), reportPath.c_str());
}

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): glibc's name
extern "C" int __libc_mallopt(int option, int value);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace {

// Set up before the program's main, and so before any thread of the renderer starts; after
// the report's names above, which are initialised in the order of this file.
struct AllocatorSettings {
    AllocatorSettings() {
        __libc_mallopt(M_MMAP_THRESHOLD, mappedFrom);
        __libc_mallopt(M_TRIM_THRESHOLD, trimFrom);
        // One arena for all threads: the renderer's threads would otherwise each keep their own.
        __libc_mallopt(M_ARENA_MAX, 1);
        const char* path = std::getenv("FENNIMOP_HEAP_REPORT");
        if (path != nullptr && *path != '\0') {
            reportPath = path;
            reportScratch = reportPath + ".new";
        }
    }
} allocatorSettings;

}  // namespace

void* replacedNew(std::size_t size, std::size_t alignment) {
    void* p = alignment == 0
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p != nullptr) newBytes += static_cast<long>(malloc_usable_size(p));
    return p;
}

void replacedDelete(void* p) {
    newBytes -= static_cast<long>(malloc_usable_size(p));
    std::free(p);
}

// The program's calls, which would undo the settings above, change nothing.
extern "C" int mallopt(int, int) {
    return 1;
}

// GLUT's buffer swap, with a report after every few: a frame is complete there, and the
// handlers have run to their end.
extern "C" void glutSwapBuffers() {
    using Swap = void (*)();
    static const auto swap = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glutSwapBuffers"));
    swap();
    if (!reportPath.empty() && ++swapCount % swapsPerReport == 0) writeReport();
}

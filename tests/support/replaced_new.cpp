// The global operator new and delete in all their forms, on replacedNew and replacedDelete.
#include "support/replaced_new.h"

#include <new>

namespace {

// Serves the throwing forms. A size of 0 becomes 1, which keeps replacedNew's minimum and lets an
// empty request still yield a non-null pointer, as operator new must.
void* allocate(std::size_t size, std::size_t alignment) {
    void* p = replacedNew(size == 0 ? 1 : size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Serves the nothrow forms, so a null result is passed straight on to the caller. Being noexcept,
// it ends the process if replacedNew lets an exception out.
void* allocateOrNull(std::size_t size, std::size_t alignment) noexcept {
    return replacedNew(size == 0 ? 1 : size, alignment);
}

// Deleting null is valid and does nothing, so null stops here and replacedDelete keeps its
// precondition.
void release(void* p) noexcept {
    if (p != nullptr) replacedDelete(p);
}

}  // namespace

// Alignment 0 stands for the default; the align_val_t forms below pass on the alignment that the
// compiler supplies for over-aligned types.
void* operator new(std::size_t size) {
    return allocate(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, static_cast<std::size_t>(a));
}
// Each delete form ends in release, which drops size and alignment, so replacedDelete has to
// manage with the pointer alone, whichever form allocated it.
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
// The compiler calls the nothrow deletes when a constructor throws inside a new (std::nothrow)
// expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}

// Every form of the global operator new and delete, replaced by two functions that the test
// binary or preloaded object which links replaced_new.cpp defines. Allocating forms that fail
// throw std::bad_alloc or, for the nothrow forms, return null.
#pragma once

#include <cstddef>

// Memory for the replaced operator new: size bytes (at least 1) at the given alignment (0 for
// the default), or null when there is none.
void* replacedNew(std::size_t size, std::size_t alignment);
// Gives back memory from replacedNew; p is never null.
void replacedDelete(void* p);

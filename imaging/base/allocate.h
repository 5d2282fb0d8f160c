// Allocation that may fail: the one way the library asks for memory it can do without.
//
// try_make_unique is std::make_unique that gives an empty pointer instead of throwing when
// memory is short, so that the caller can answer with a status (no_memory) or take a smaller
// way. try_make_unique<T[]>(count) gives count value-initialised elements (zero bytes for
// numbers; at least one element, so that a count of 0 still gives a usable pointer);
// try_make_unique_for_overwrite<T[]>(count) the same elements uninitialised, for a buffer whose
// bytes are written before they are read (the system lends the pages only as they are written);
// try_make_unique<T>(args...) one object built from args.
// In: a count or constructor arguments. Out: the pointer, or none. State: none.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

template <class T, class... Args>
std::unique_ptr<T> try_make_unique(Args&&... args) requires(!std::is_array_v<T>) {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

template <class T>
std::unique_ptr<T> try_make_unique(size_t count) requires std::is_unbounded_array_v<T> {
  using Element = std::remove_extent_t<T>;
  return std::unique_ptr<T>(new (std::nothrow) Element[count == 0 ? 1 : count]());
}

template <class T>
std::unique_ptr<T> try_make_unique_for_overwrite(
    size_t count) requires std::is_unbounded_array_v<T> {
  using Element = std::remove_extent_t<T>;
  return std::unique_ptr<T>(new (std::nothrow) Element[count == 0 ? 1 : count]);
}

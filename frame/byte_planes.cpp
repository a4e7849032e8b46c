// The byte planes' transposition, written so that the compiler vectorises
// it: for the common element sizes the element size is a constant and each
// plane's pointer is kept in a local, unaliased array, a shape g++ -O3 turns
// into vector loads and shuffles with the baseline instruction set of each
// target (SSE2 on x86-64), and into plain loops where there is none. Bytes
// are moved as bytes, so the result is the same on hosts of either byte
// order.
#include "byte_planes.h"

#include <array>

namespace blockpack::frame {
namespace {

// Where each plane begins among the planes laid one after the other.
template <std::size_t E, typename Byte>
std::array<Byte *, E> plane_starts(Byte *planes, std::size_t size) {
    std::array<Byte *, E> starts;
    for (std::size_t p = 0, at = 0; p < E; ++p) {
        starts[p] = planes + at;
        at += plane_length(size, E, p);
    }
    return starts;
}

template <std::size_t E>
void split_fixed(const std::uint8_t *__restrict elements, std::size_t size, std::uint8_t *__restrict planes) {
    const std::array<std::uint8_t *, E> starts = plane_starts<E>(planes, size);
    std::uint8_t *__restrict plane[E];
    for (std::size_t p = 0; p < E; ++p) plane[p] = starts[p];
    const std::size_t whole = size / E;
    for (std::size_t i = 0; i < whole; ++i)
        for (std::size_t p = 0; p < E; ++p) plane[p][i] = elements[i * E + p];
    for (std::size_t p = 0; p < size % E; ++p) plane[p][whole] = elements[whole * E + p];
}

template <std::size_t E>
void join_fixed(const std::uint8_t *__restrict planes, std::size_t size, std::uint8_t *__restrict elements) {
    const std::array<const std::uint8_t *, E> starts = plane_starts<E>(planes, size);
    const std::uint8_t *__restrict plane[E];
    for (std::size_t p = 0; p < E; ++p) plane[p] = starts[p];
    const std::size_t whole = size / E;
    for (std::size_t i = 0; i < whole; ++i)
        for (std::size_t p = 0; p < E; ++p) elements[i * E + p] = plane[p][i];
    for (std::size_t p = 0; p < size % E; ++p) elements[whole * E + p] = plane[p][whole];
}

// Any other element size: a plane at a time, with a stride the compiler
// cannot know.
void split_any(const std::uint8_t *elements, std::size_t size, std::size_t element_size, std::uint8_t *planes) {
    for (std::size_t p = 0; p < element_size; ++p) {
        const std::size_t length = plane_length(size, element_size, p);
        for (std::size_t i = 0; i < length; ++i) planes[i] = elements[i * element_size + p];
        planes += length;
    }
}

void join_any(const std::uint8_t *planes, std::size_t size, std::size_t element_size, std::uint8_t *elements) {
    for (std::size_t p = 0; p < element_size; ++p) {
        const std::size_t length = plane_length(size, element_size, p);
        for (std::size_t i = 0; i < length; ++i) elements[i * element_size + p] = planes[i];
        planes += length;
    }
}

}  // namespace

void split_planes(const std::uint8_t *elements, std::size_t size, std::size_t element_size, std::uint8_t *planes) {
    switch (element_size) {
        case 2:
            return split_fixed<2>(elements, size, planes);
        case 4:
            return split_fixed<4>(elements, size, planes);
        case 8:
            return split_fixed<8>(elements, size, planes);
        default:
            return split_any(elements, size, element_size, planes);
    }
}

void join_planes(const std::uint8_t *planes, std::size_t size, std::size_t element_size, std::uint8_t *elements) {
    switch (element_size) {
        case 2:
            return join_fixed<2>(planes, size, elements);
        case 4:
            return join_fixed<4>(planes, size, elements);
        case 8:
            return join_fixed<8>(planes, size, elements);
        default:
            return join_any(planes, size, element_size, elements);
    }
}

}  // namespace blockpack::frame

// The transposition between an array of elements and its byte planes: plane
// p holds byte p of every element, in element order, and the planes lie one
// after the other. A size that is no multiple of the element size leaves a
// last, partial element, whose bytes go one to each of the first planes.
#ifndef BLOCKPACK_FRAME_BYTE_PLANES_H
#define BLOCKPACK_FRAME_BYTE_PLANES_H

#include <cstddef>
#include <cstdint>

namespace blockpack::frame {

// The bytes of plane `plane` of `size` bytes of elements of element_size.
inline std::size_t plane_length(std::size_t size, std::size_t element_size, std::size_t plane) {
    return size / element_size + (plane < size % element_size);
}

// Writes the planes of elements[0, size) to planes[0, size).
void split_planes(const std::uint8_t *elements, std::size_t size, std::size_t element_size, std::uint8_t *planes);

// Writes the elements whose planes are planes[0, size) to elements[0, size).
void join_planes(const std::uint8_t *planes, std::size_t size, std::size_t element_size, std::uint8_t *elements);

}  // namespace blockpack::frame

#endif

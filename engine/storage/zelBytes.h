#pragma once
// The one set of little-endian loads and stores through which every integer
// and float the engine keeps in a file (pages, keys, headers, journal,
// compressed blocks) is read and written; never a copied C++ struct. They
// keep the namespace of the index code, their first and busiest user.

#include <cstdint>
#include <cstring>

namespace zel::ix {

inline uint16_t LoadU16(const uint8_t* P) {
  return static_cast<uint16_t>(P[0] | (P[1] << 8));
}
inline uint32_t LoadU32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) |
         (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}
inline uint64_t LoadU64(const uint8_t* P) {
  return static_cast<uint64_t>(LoadU32(P)) | (static_cast<uint64_t>(LoadU32(P + 4)) << 32);
}
inline double LoadDouble(const uint8_t* P) {
  const uint64_t bits = LoadU64(P);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void StoreU16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
inline void StoreU32(uint8_t* P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
  P[2] = static_cast<uint8_t>(V >> 16);
  P[3] = static_cast<uint8_t>(V >> 24);
}
inline void StoreU64(uint8_t* P, uint64_t V) {
  StoreU32(P, static_cast<uint32_t>(V));
  StoreU32(P + 4, static_cast<uint32_t>(V >> 32));
}
inline void StoreDouble(uint8_t* P, double V) {
  uint64_t bits;
  std::memcpy(&bits, &V, sizeof bits);
  StoreU64(P, bits);
}

}  // namespace zel::ix

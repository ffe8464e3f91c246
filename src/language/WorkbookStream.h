// What the workbook helper writes to its standard output, shared by both ends. Kept free
// of Qt so the helper stays a small program.
//
//   "DXR1"                       magic
//   'H' u32 n, n x (u32 len, len bytes of UTF-8)    the header row
//   'R' u32 n, n x (u32 len, len bytes of UTF-8)    one data row
//   'E' u32 len, kind, u32 len, message              the reader refused; nothing follows
//   'Z'                                               the sheet is complete
//
// Integers are little-endian. Anything else, or a stream that stops before 'Z' or 'E', is
// malformed.
#pragma once

#include <cstdint>

namespace workbook_stream {

inline constexpr char kMagic[4] = {'D', 'X', 'R', '1'};
inline constexpr char kHeader = 'H';
inline constexpr char kRow = 'R';
inline constexpr char kError = 'E';
inline constexpr char kEnd = 'Z';

// Bounds the decoder enforces; a BIFF8 sheet has at most 256 columns and a cell at most
// 32767 characters, so honest answers stay far below them.
inline constexpr uint32_t kMaxCells = 4096;
inline constexpr uint32_t kMaxTextBytes = 1u << 20;
inline constexpr uint32_t kMaxStreamBytes = 64u << 20;

}  // namespace workbook_stream

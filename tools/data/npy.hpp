// npy.hpp - the header of a .npy file (NumPy's format), read strictly, and
// the conversion of its elements to doubles and labels.
#pragma once

#include <cstdint>
#include <string>

namespace data {

struct NpyHeader {
    enum Type { float64, float32, signedInt, unsignedInt, boolean, unicode, bytes };
    Type type = float64;
    int itemSize = 8;      // bytes per element (unicode: 4 per character)
    bool swap = false;     // stored in the other byte order than this machine's
    bool fortran = false;  // column-major
    int dimensions = 0;    // 1 or 2
    int64_t rows = 0, cols = 1;
    int64_t dataOffset = 0; // bytes before the elements
};

// Reads the header from bytes[0, size) (the whole header must be there: at
// most the first 65536 + 12 bytes... a v2 header may be longer; see
// npyHeaderSize). Returns "" and fills header, or why the header is refused.
std::string parseNpyHeader(const char *bytes, int64_t size, NpyHeader &header);

// The bytes the header takes, from its first 12 bytes (magic, version,
// length); -1 when they are no .npy header; -2 for an unknown version.
int64_t npyHeaderSize(const unsigned char *first, int64_t size);

// Whether bytes start like a .npy file.
bool looksLikeNpy(const char *bytes, int64_t size);

// Element k of raw as a double (float types; integer and boolean types too).
double npyValue(const NpyHeader &header, const char *raw, int64_t k);

} // namespace data

// A new version of one installed file, made from the installed file and a
// binary delta (the output of `zstd --patch-from=<installed> <new>`), and
// the SHA-256 digests that say a file is the one expected. Everything works
// through handles the caller holds, never a path: the file that was checked
// is the file that is read.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zmbr {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest of `size` bytes at `data`. False (with the last error) when
// the digest cannot be made.
[[nodiscard]] bool Sha256OfBytes(const void* data, size_t size, Sha256Digest& digest);

// The digest of everything `file` holds, read through the handle from its
// first byte (the handle's file pointer is moved). False with the last error.
[[nodiscard]] bool Sha256OfFile(HANDLE file, Sha256Digest& digest);

// Lower-case hexadecimal, as sha256sum prints it; ParseSha256 takes only
// exactly 64 such digits (either case).
std::string Sha256Hex(const Sha256Digest& digest);
[[nodiscard]] bool ParseSha256(std::string_view hex, Sha256Digest& digest);

enum class DeltaStatus {
  kApplied,         // `output` holds the new file, whose digest is the expected one
  kNotADelta,       // not exactly one zstd frame that states its content size
  kReadFailed,      // the installed file could not be read
  kWriteFailed,     // the new file could not be sized or written
  kDecodeFailed,    // the frame does not decode against this installed file
  kDigestMismatch,  // decoded, but to other bytes than the expected ones (or,
                    // with `error` set, the digest could not be made)
};

const char* DeltaStatusName(DeltaStatus status);

// Writes into `output` (an empty file opened for reading and writing, made
// beside the installed one) the file that `delta` makes of `installed` (open
// for reading; null for a frame without a reference, which carries the whole
// file), and checks it against `expected`. The installed file is only
// read; on any status but kApplied, what `output` holds is no new file and
// the caller discards it. The written view is flushed to the file; the
// file to the disk (FlushFileBuffers) is the caller's: one pass over all
// the new files costs the disk a fraction of a flush after each. `error` receives the Windows error
// of a failed read or write, or zstd's error code of a failed decoding.
[[nodiscard]] DeltaStatus ApplyFileDelta(HANDLE installed,
                                         std::string_view delta,
                                         HANDLE output,
                                         const Sha256Digest& expected,
                                         DWORD& error);

}  // namespace zmbr

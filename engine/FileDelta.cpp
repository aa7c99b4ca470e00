#include "engine/FileDelta.h"

#include <openssl/evp.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/ScopedHandle.h"
#include "common/ScopedOwner.h"
#include "common/TextConversion.h"

namespace zmbr {

namespace {

using ScopedView = ScopedOwner<OwnerTraits<void*, UnmapViewOfFile>>;
using ScopedDecoder = ScopedOwner<OwnerTraits<ZSTD_DCtx*, ZSTD_freeDCtx>>;
using ScopedDigest = ScopedOwner<OwnerTraits<EVP_MD_CTX*, EVP_MD_CTX_free>>;

// OpenSSL's SHA-256 (linked for TLS anyway), with its processor-specific
// code: every byte a patch checks or makes goes through it, and Wine's
// CryptoAPI provider hashes at a sixth of its speed and costs milliseconds
// per file to acquire. The library is built to read no configuration, so a
// digest loads nothing from the disk.
class Sha256Hash {
 public:
  [[nodiscard]] bool Start() {
    context_.Reset(EVP_MD_CTX_new());
    return (context_ && EVP_DigestInit_ex(context_.Get(), EVP_sha256(), nullptr) == 1) || Failed();
  }
  [[nodiscard]] bool Add(const uint8_t* data, size_t size) {
    return EVP_DigestUpdate(context_.Get(), data, size) == 1 || Failed();
  }
  [[nodiscard]] bool Finish(Sha256Digest& digest) {
    unsigned int length = 0;
    return (EVP_DigestFinal_ex(context_.Get(), digest.data(), &length) == 1 &&
            length == digest.size()) ||
           Failed();
  }

 private:
  // OpenSSL keeps no Windows error; the callers report the last one.
  static bool Failed() {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }

  ScopedDigest context_;
};

// A whole file mapped into memory (no view for an empty file, which cannot
// be mapped). The views are backed by the files themselves: a large file
// costs address space, not private memory.
struct MappedFile {
  ScopedHandle mapping;
  ScopedView view;
  size_t size = 0;
};

[[nodiscard]] bool MapView(HANDLE file, bool writable, MappedFile& mapped, DWORD& error) {
  if (mapped.size == 0)
    return true;
  mapped.mapping.Reset(
      CreateFileMappingW(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr));
  if (mapped.mapping)
    mapped.view.Reset(
        MapViewOfFile(mapped.mapping.Get(), writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0));
  if (!mapped.view)
    error = GetLastError();
  return mapped.view.IsValid();
}

// No file: an empty reference (a frame that carries the whole file).
[[nodiscard]] bool MapForReading(HANDLE file, MappedFile& mapped, DWORD& error) {
  if (file == nullptr)
    return true;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    error = GetLastError();
    return false;
  }
  if (static_cast<uint64_t>(size.QuadPart) > std::numeric_limits<size_t>::max()) {
    error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  mapped.size = static_cast<size_t>(size.QuadPart);
  return MapView(file, false, mapped, error);
}

// The new file gets its whole size first, so that a full disk is reported
// here and never while the view is written.
[[nodiscard]] bool MapForWriting(HANDLE file, size_t size, MappedFile& mapped, DWORD& error) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    error = GetLastError();
    return false;
  }
  mapped.size = size;
  return MapView(file, true, mapped, error);
}

// The size the frame says it decodes to, or nothing when `delta` is not
// exactly one frame that states it (as `zstd --patch-from` writes them).
bool FrameContentSize(std::string_view delta, size_t& size) {
  const unsigned long long stated = ZSTD_getFrameContentSize(delta.data(), delta.size());
  if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR ||
      stated > std::numeric_limits<size_t>::max())
    return false;
  if (ZSTD_findFrameCompressedSize(delta.data(), delta.size()) != delta.size())
    return false;
  size = static_cast<size_t>(stated);
  return true;
}

// Decodes the frame with the installed file as its reference prefix.
[[nodiscard]] bool Decode(const MappedFile& reference,
                          std::string_view delta,
                          MappedFile& made,
                          DWORD& error) {
  ScopedDecoder decoder(ZSTD_createDCtx());
  if (!decoder) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  size_t result = ZSTD_DCtx_refPrefix(decoder.Get(), reference.view.Get(), reference.size);
  if (!ZSTD_isError(result))
    result =
        ZSTD_decompressDCtx(decoder.Get(), made.view.Get(), made.size, delta.data(), delta.size());
  if (ZSTD_isError(result)) {
    error = static_cast<DWORD>(ZSTD_getErrorCode(result));
    return false;
  }
  // A frame whose blocks end short of the size it states.
  error = ERROR_HANDLE_EOF;
  return result == made.size;
}

}  // namespace

bool Sha256OfBytes(const void* data, size_t size, Sha256Digest& digest) {
  Sha256Hash hash;
  return hash.Start() && hash.Add(static_cast<const uint8_t*>(data), size) && hash.Finish(digest);
}

bool Sha256OfFile(HANDLE file, Sha256Digest& digest) {
  Sha256Hash hash;
  LARGE_INTEGER start{};
  if (!hash.Start() || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
    return false;
  std::vector<uint8_t> buffer(64 * 1024);
  while (true) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return false;
    if (read == 0)
      return hash.Finish(digest);
    if (!hash.Add(buffer.data(), read))
      return false;
  }
}

std::string Sha256Hex(const Sha256Digest& digest) {
  return LowerHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool ParseSha256(std::string_view hex, Sha256Digest& digest) {
  if (hex.size() != 2 * digest.size())
    return false;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = value(hex[2 * i]);
    const int low = value(hex[2 * i + 1]);
    if (high < 0 || low < 0)
      return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

const char* DeltaStatusName(DeltaStatus status) {
  switch (status) {
    case DeltaStatus::kApplied:
      return "applied";
    case DeltaStatus::kNotADelta:
      return "not a delta";
    case DeltaStatus::kReadFailed:
      return "installed file not read";
    case DeltaStatus::kWriteFailed:
      return "new file not written";
    case DeltaStatus::kDecodeFailed:
      return "delta does not decode against the installed file";
    case DeltaStatus::kDigestMismatch:
      return "new file has another SHA-256";
  }
  return "unknown";
}

DeltaStatus ApplyFileDelta(HANDLE installed,
                           std::string_view delta,
                           HANDLE output,
                           const Sha256Digest& expected,
                           DWORD& error) {
  error = ERROR_SUCCESS;
  size_t size = 0;
  if (!FrameContentSize(delta, size))
    return DeltaStatus::kNotADelta;
  MappedFile reference;
  if (!MapForReading(installed, reference, error))
    return DeltaStatus::kReadFailed;
  MappedFile made;
  if (!MapForWriting(output, size, made, error))
    return DeltaStatus::kWriteFailed;
  if (!Decode(reference, delta, made, error))
    return DeltaStatus::kDecodeFailed;
  Sha256Digest digest{};
  if (!Sha256OfBytes(made.view.Get(), made.size, digest)) {
    error = GetLastError();
    return DeltaStatus::kDigestMismatch;
  }
  error = ERROR_SUCCESS;
  if (digest != expected)
    return DeltaStatus::kDigestMismatch;
  if (made.view && !FlushViewOfFile(made.view.Get(), 0)) {
    error = GetLastError();
    return DeltaStatus::kWriteFailed;
  }
  return DeltaStatus::kApplied;
}

}  // namespace zmbr

// The distribution-channel identifiers of the installed client, read from its
// two encrypted channel files ("\custom.txt", then "\config\config.txt"):
// Base64 of an RC4 ciphertext of "[section]" and "name=value" lines.
#pragma once

#include <windows.h>
// After windows.h, which it needs; WIN32_LEAN_AND_MEAN leaves it out.
#include <wincrypt.h>

#include <string>
#include <vector>

#include "common/ScopedHandle.h"

namespace zmbr {

// Reads one channel file.
class CMitFile {
 public:
  CMitFile() = default;
  virtual ~CMitFile() = default;
  CMitFile(const CMitFile&) = delete;
  CMitFile& operator=(const CMitFile&) = delete;

  // Closes what is open, then opens `path` for reading; IsOpen() tells.
  bool Open(const std::wstring& path);
  bool IsOpen() const { return handle_.IsValid(); }
  HANDLE handle() const { return handle_.Get(); }
  const std::wstring& path() const { return path_; }
  void Close() { handle_.Reset(); }

 private:
  ScopedHandle handle_;
  std::wstring path_;
};

// spid of the client installed in `installation_folder`; "0000" when no
// file has one.
std::string ReadSpid(const std::wstring& installation_folder);
// sale_id of the client installed in `installation_folder`; "0" when no file
// has one.
std::string ReadSaleId(const std::wstring& installation_folder);

// The value of `name` in `section`: from "\custom.txt" of
// `installation_folder` when it is not empty there, else from
// "\config\config.txt" with `default_value`.
std::string ReadChannelValue(const std::wstring& installation_folder,
                             const std::string& section,
                             const std::string& name,
                             const std::string& default_value);

// The decoded and decrypted lines of a channel file; none when it cannot be
// read.
std::vector<std::string> ReadChannelFile(const std::wstring& path);

// Splits plaintext into its non-empty lines (CR and LF both end a line).
std::vector<std::string> SplitChannelLines(const std::string& text);

// Looks an entry up in channel lines; the later of two equal names wins.
std::string FindChannelEntry(const std::vector<std::string>& lines,
                             const std::string& section,
                             const std::string& name,
                             const std::string& default_value);

// Base64-decodes (bytes outside the alphabet are skipped; a zero byte ends
// the text) and decrypts; empty when the decryption fails.
std::string DecodeChannelText(const std::string& text);

// Decrypts in place with the key derived from the channel pass phrase, in
// pieces of at most 1000 bytes. Throws std::runtime_error when a CryptoAPI
// step fails. Without a provider context the bytes stay as they are.
void DecryptChannelBytes(std::string& bytes);

// The process-wide provider context, acquired on first success; 0 when all
// the tries fail (the next call tries again).
HCRYPTPROV AcquireCryptContext();

}  // namespace zmbr

/*
 * Reads identifier values from two encoded text files under an installation folder, with
 * custom.txt taking precedence over config\config.txt. Each lookup reads the file again and passes
 * its bytes through base64 decoding, RC4 decryption, line splitting and a section/name search. A
 * file that cannot be opened or decoded yields no lines, so the search falls back to the next file
 * or the caller's default. The crypto provider context is the one thing kept between calls, and a
 * single mutex guards it.
 */
#include "reporting/ChannelIdentifiers.h"

#include <wincrypt.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/ScopedCrypt.h"
#include "zmbr_settings.h"

namespace zmbr {
namespace {

constexpr DWORD kPieceBytes = 1000;
// Channel files are a few lines long; anything far larger is not one.
constexpr LONGLONG kMaxChannelFileBytes = 16 * 1024 * 1024;
constexpr wchar_t kProvider[] = L"Microsoft Base Cryptographic Provider v1.0";
// Hashed as it stands, without a terminator; the client's channel files are
// written with the same phrase.
constexpr char ChannelPassPhrase[] = ZMBR_CHANNEL_PASS_PHRASE;

// One lock for acquiring and using the shared provider context.
std::mutex& CryptLock() {
  static std::mutex lock;
  return lock;
}

// Released when the process ends.
ScopedCryptProvider& SharedContext() {
  static ScopedCryptProvider context;
  return context;
}

// A context without a key container: the key is derived from the pass
// phrase and never stored, so nothing is created (or left behind) in the
// user's or the machine's key store.
HCRYPTPROV AcquireLocked() {
  // The caller must hold CryptLock(). A failed acquisition leaves the context empty, so the result
  // is 0 and the next call tries again.
  ScopedCryptProvider& context = SharedContext();
  if (context)
    return context.Get();
  HCRYPTPROV handle = 0;
  if (CryptAcquireContextW(&handle, nullptr, kProvider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
    context.Reset(handle);
  return context.Get();
}

int Base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// Collects six bits per digit and emits a byte whenever eight are available. For "TWFu", T=19 and
// W=22 give 12 bits, 1238; shifting right by 4 yields 77, 'M', and the 4 low bits wait for the
// next digit. Line breaks, '=' and other non-digits are skipped, a zero byte ends the input, and
// fewer than eight leftover bits are dropped.
std::string Base64Decode(const std::string& text) {
  std::string bytes;
  unsigned int bits = 0;
  int bit_count = 0;
  for (unsigned char c : text) {
    if (c == 0)
      break;
    const int digit = Base64Digit(c);
    if (digit < 0)
      continue;
    bits = (bits << 6) | static_cast<unsigned int>(digit);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return bytes;
}

std::wstring ChannelPath(const std::wstring& folder, const wchar_t* relative) {
  return folder + relative;
}

}  // namespace

bool CMitFile::Open(const std::wstring& path) {
  // Drops the earlier handle first, so a failed open leaves the object closed instead of still on
  // the previous file.
  handle_.Reset();
  path_ = path;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE)
    handle_.Reset(handle);
  return IsOpen();
}

// The shared context keeps ownership of the returned handle, so callers must not release it.
HCRYPTPROV AcquireCryptContext() {
  std::lock_guard<std::mutex> hold(CryptLock());
  return AcquireLocked();
}

// Works in place, since RC4 keeps the length unchanged. A failure throws and may leave earlier
// pieces already decrypted, so the caller must discard the buffer.
void DecryptChannelBytes(std::string& bytes) {
  if (bytes.empty())
    return;
  std::lock_guard<std::mutex> hold(CryptLock());
  // Calls AcquireLocked() because AcquireCryptContext() would lock the same non-recursive mutex a
  // second time.
  const HCRYPTPROV provider = AcquireLocked();
  if (!provider)
    return;  // parsed undecrypted

  ScopedCryptHash hash;
  if (!CryptCreateHash(provider, CALG_MD5, 0, 0, hash.Receive()))
    throw std::runtime_error("CryptCreateHash error");
  if (!CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(ChannelPassPhrase),
                     static_cast<DWORD>(sizeof(ChannelPassPhrase) - 1), 0))
    throw std::runtime_error("CryptHashData error");
  ScopedCryptKey key;
  if (!CryptDeriveKey(provider, CALG_RC4, hash.Get(), 0, key.Receive()))
    throw std::runtime_error("CryptDeriveKey error");
  // The derived key no longer needs the hash. Release() gives up the handle so that it is not
  // destroyed twice.
  if (!CryptDestroyHash(hash.Release()))
    throw std::runtime_error("CryptDestroyHash error");

  // One RC4 keystream across the pieces; the piece that reaches the end is
  // the final one.
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t left = bytes.size() - offset;
    // 2500 bytes go as 1000, 1000 and a final 500; exactly 2000 go as 1000 and a final 1000, so no
    // empty final call is needed.
    const bool last = left <= kPieceBytes;
    DWORD length = last ? static_cast<DWORD>(left) : kPieceBytes;
    if (!CryptDecrypt(key.Get(), 0, last ? TRUE : FALSE, 0, reinterpret_cast<BYTE*>(&bytes[offset]),
                      &length))
      throw std::runtime_error("Error Code:" + std::to_string(GetLastError()));
    offset += last ? left : kPieceBytes;
  }
}

std::string DecodeChannelText(const std::string& text) {
  std::string bytes = Base64Decode(text);
  try {
    DecryptChannelBytes(bytes);
  } catch (const std::exception&) {
    return {};
  }
  return bytes;
}

std::vector<std::string> SplitChannelLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    // Either character ends a line and empty lines are dropped, so "\r\n" produces no extra entry.
    if (c == '\r' || c == '\n') {
      if (!line.empty())
        lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty())
    lines.push_back(std::move(line));
  return lines;
}

// Names match exactly, with no trimming. A repeated name keeps its last value, and entries before
// the first header belong to the section with the empty name.
std::string FindChannelEntry(const std::vector<std::string>& lines,
                             const std::string& section,
                             const std::string& name,
                             const std::string& default_value) {
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::string current;
  for (const std::string& line : lines) {
    const std::size_t open = line.find('[');
    if (open != std::string::npos) {
      const std::size_t close = line.find(']');
      // "[main]" gives "main"; without a ']' after the '[', the name runs to the end of the line.
      const std::size_t end = (close != std::string::npos && close > open) ? close : line.size();
      current = line.substr(open + 1, end - open - 1);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      sections[current][line.substr(0, equals)] = line.substr(equals + 1);
  }
  auto found_section = sections.find(section);
  if (found_section == sections.end())
    return default_value;
  auto found = found_section->second.find(name);
  return found == found_section->second.end() ? default_value : found->second;
}

std::vector<std::string> ReadChannelFile(const std::wstring& path) {
  std::string text;
  {
    CMitFile file;
    if (!file.Open(path))
      return {};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.handle(), &size) || size.QuadPart > kMaxChannelFileBytes)
      return {};
    text.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t filled = 0;
    // ReadFile may return fewer bytes than asked, so reading continues until the buffer is full,
    // an error occurs or the file ends; the text is then cut to what arrived.
    while (filled < text.size()) {
      DWORD read = 0;
      if (!ReadFile(file.handle(), &text[filled], static_cast<DWORD>(text.size() - filled), &read,
                    nullptr) ||
          read == 0)
        break;
      filled += read;
    }
    text.resize(filled);
  }
  return SplitChannelLines(DecodeChannelText(text));
}

std::string ReadChannelValue(const std::wstring& folder,
                             const std::string& section,
                             const std::string& name,
                             const std::string& default_value) {
  std::string value =
      FindChannelEntry(ReadChannelFile(ChannelPath(folder, L"\\custom.txt")), section, name, {});
  // An empty value in custom.txt counts as absent, whereas an empty one in config.txt is returned
  // as it is, not replaced by the default.
  if (!value.empty())
    return value;
  return FindChannelEntry(ReadChannelFile(ChannelPath(folder, L"\\config\\config.txt")), section,
                          name, default_value);
}

std::string ReadSpid(const std::wstring& installation_folder) {
  return ReadChannelValue(installation_folder, "main", "spid", "0000");
}

std::string ReadSaleId(const std::wstring& installation_folder) {
  return ReadChannelValue(installation_folder, "main", "sale_id", "0");
}

}  // namespace zmbr

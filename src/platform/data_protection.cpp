/*
 * Encrypts and decrypts short strings with AES-256-GCM under a key held in a per-user file.
 * protect reads the key with readKey, falls back to createKey when the file is missing, and
 * returns the prefix plus Base64 of id, nonce, cipher text and tag. unprotect runs the same path
 * backwards, but it never creates a key, since a new one could not open an old value. The key file
 * is read again on each call, so no key stays in memory between calls. Both directions must agree
 * on the byte layout and on the authenticated header, or stored values stop opening.
 */
#include "platform/data_protection.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

namespace korvel {
namespace {

namespace fs = std::filesystem;

// These four sizes fix the stored layout as well as the cipher parameters. Changing one makes
// values already written unreadable, so it would need a new version in the prefix.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIdBytes = 8;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Wiped when it goes out of scope.
struct Key {
  // Starts as zeros, so a Key is only usable once readKey or RAND_bytes has filled all 32 bytes.
  std::array<unsigned char, kKeyBytes> bytes{};
  Key() = default;
  // Copying is off so that key bytes are not duplicated unnoticed; a Key can only be moved, which
  // wipes its source.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Moving an array copies its bytes, so the source is wiped by hand. Without this, each hand-over
  // through Result<Key> would leave key bytes behind in the moved-from object.
  Key(Key&& other) noexcept : bytes(other.bytes) { OPENSSL_cleanse(other.bytes.data(), kKeyBytes); }
  Key& operator=(Key&& other) noexcept {
    bytes = other.bytes;
    OPENSSL_cleanse(other.bytes.data(), kKeyBytes);
    return *this;
  }
  // OPENSSL_cleanse is used because a plain memset on a dying object may be optimised away.
  ~Key() { OPENSSL_cleanse(bytes.data(), kKeyBytes); }
};

// One shared object, because unprotect returns it as it is and also wraps it with a longer text
// when the user has no key at all.
const Error& foreignValue() {
  static const Error e(ErrorKind::Permission,
                       "the protected value was made for another user or on another machine");
  return e;
}

// Used alike for bad Base64, a value that is too short and a tag that does not match, so the
// caller cannot tell these cases apart.
Error damagedValue() {
  return Error(ErrorKind::Invalid, "the protected value is damaged");
}

// An empty HOME counts as unset. The account database is asked next, for the effective user, the
// same one readKey compares the file's owner with.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// The key id: a hash of the key, so that the id reveals nothing of it.
std::array<unsigned char, kIdBytes> keyId(const Key& key) {
  // Hashed ahead of the key, so the id is not simply the start of the key's plain SHA-256.
  // Changing this text changes each id, and unprotect would then take existing values for foreign
  // ones.
  static constexpr std::string_view label = "korvel key id";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
  // A failing digest leaves zeros; the tag still guards the value.
  if (md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(md.get(), label.data(), label.size()) == 1 &&
      EVP_DigestUpdate(md.get(), key.bytes.data(), key.bytes.size()) == 1)
    EVP_DigestFinal_ex(md.get(), digest.data(), &length);
  // Only the first 8 of the 32 digest bytes are kept; the id tells keys apart and is no proof of
  // integrity.
  std::array<unsigned char, kIdBytes> id{};
  std::copy_n(digest.begin(), kIdBytes, id.begin());
  return id;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 46 bytes give 4 * (48 / 3) = 64.
  // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Returns the 6-bit value of a character, or -1 for one outside the alphabet. '=' gives -1 too, so
// padding anywhere but in the last two places makes unbase64 fail.
int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict: padded to a multiple of four, no other characters.
std::optional<std::string> unbase64(std::string_view text) {
  // After this check the text is empty or at least four characters long. At most two '=' are then
  // taken as padding, so a third one reaches base64Digit and is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // Works as a bit queue: each character pushes 6 bits in at the bottom and a byte is taken out
  // once 8 are waiting. Older bits may shift out at the top, as at most the low 12 are still
  // needed. "TQ==" pushes 19 and 16, giving 1232; 1232 >> 4 is 77, the byte 'M', and the 4 bits
  // left over are zero. "TR==" leaves a 1 there and is refused.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const int d = base64Digit(text[i]);
    if (d < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Only the canonical form: left-over bits are zero, so no two texts give
  // the same bytes.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Recurses up to the nearest existing folder, then creates the missing ones on the way back down.
// Mode 0700 goes only to folders made here; an existing one keeps its mode.
Status makePrivateFolders(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(systemError("create folder " + dir.string(), ENOTDIR));
  }
  // Only a missing entry leads on to creating it; errors such as a denied search are reported as
  // they are.
  if (errno != ENOENT) return fail(systemError("create folder " + dir.string(), errno));
  if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto made = makePrivateFolders(parent); !made) return made;
  }
  // EEXIST is accepted because another process may have created the folder since the stat above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(systemError("create folder " + dir.string(), errno));
  return ok();
}

// Opens first and checks afterwards through the descriptor, so the checks and the read concern the
// same file even if the path is replaced meanwhile. On an early return the partly filled Key is
// wiped by its destructor.
Result<Key> readKey(const fs::path& file) {
  // O_NOFOLLOW refuses a link only in the last path component; linked parent folders are still
  // followed.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    // protect and unprotect branch on this kind: the one creates a key, the other reports a
    // foreign value. The other failures must not look like a missing file.
    if (err == ENOENT) return fail(systemError(file.string(), err));  // NotFound
    if (err == ELOOP)
      return fail(ErrorKind::Permission, "key file " + file.string() + " is a symbolic link");
    return fail(systemError("open key file " + file.string(), err));
  }
  // Closes the descriptor on each return below, including those of the failed checks.
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(systemError("key file " + file.string(), errno));
  if (!S_ISREG(st.st_mode))
    return fail(ErrorKind::Permission, "key file " + file.string() + " is not a regular file");
  if (st.st_uid != ::geteuid())
    return fail(ErrorKind::Permission, "key file " + file.string() + " belongs to another user");
  // Any group or other permission bit is enough to refuse: 0640 & 077 is 040, while 0600 & 077 is
  // 0.
  if ((st.st_mode & 077) != 0)
    return fail(ErrorKind::Permission,
                fmt::format("key file {} may be used by other users (mode {:04o}); it must be 0600",
                            file.string(), st.st_mode & 07777));
  if (st.st_size != static_cast<off_t>(kKeyBytes))
    return fail(ErrorKind::Invalid, fmt::format("key file {} holds {} bytes instead of {}",
                                                file.string(), st.st_size, kKeyBytes));
  Key key;
  std::size_t got = 0;
  // A read may deliver fewer bytes than asked for, so the loop goes on until all 32 are there. An
  // end of file before that returns 0 and is reported as EIO, because errno says nothing then.
  while (got < kKeyBytes) {
    const ssize_t n = ::read(fd, key.bytes.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(systemError("read key file " + file.string(), n < 0 ? errno : EIO));
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// Makes the key unless another process made it first; either way the key
// that ends up in the file is returned.
Result<Key> createKey(const fs::path& file) {
  // The temporary file must be in the key's own folder, as link() cannot cross file systems.
  const fs::path dir = file.parent_path();
  if (auto made = makePrivateFolders(dir); !made) return fail(made.error());
  Key key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeyBytes)) != 1)
    return fail(ErrorKind::Other, "no random numbers for a new key");

  std::string tmp = (dir / ".tmp-key-XXXXXX").string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return fail(systemError("create key file in " + dir.string(), errno));
  // Carries the first failure through the steps below: each one runs only while it is ok, yet the
  // close and the unlink happen in either case.
  Status written = ok();
  std::size_t done = 0;
  while (written && done < kKeyBytes) {
    const ssize_t n = ::write(fd, key.bytes.data() + done, kKeyBytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      written = fail(systemError("write " + tmp, errno));
    else
      done += static_cast<std::size_t>(n);
  }
  if (written && ::fchmod(fd, 0600) != 0) written = fail(systemError("set mode of " + tmp, errno));
  // Flushed before the link gives the file its final name, so that name does not appear ahead of
  // the key's bytes.
  if (written && ::fsync(fd) != 0) written = fail(systemError("flush " + tmp, errno));
  if (::close(fd) != 0 && written) written = fail(systemError("close " + tmp, errno));
  // link() never replaces: a key that exists already stays the key.
  if (written && ::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST)
    written = fail(systemError("create key file " + file.string(), errno));
  ::unlink(tmp.c_str());
  if (!written) return fail(written.error());
  // Read back rather than returning the local key: when link() met EEXIST, the file holds the
  // other process's key, and values must be made under that one. This also puts an existing file
  // through readKey's checks.
  return readKey(file);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// May hold null when allocation fails; both callers test for that first in their chain of calls.
CipherCtx newCipher() {
  return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool isProtectedValue(std::string_view value) {
  return value.starts_with(kProtectedPrefix);
}

fs::path userKeyFile() {
  // A relative XDG_CONFIG_HOME is to be ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return fs::path(config) / "korvel" / "secret.key";
  return fs::path(homeFolder()) / ".config" / "korvel" / "secret.key";
}

Result<std::string> DataProtection::protect(std::string_view clear) const {
  auto key = readKey(keyFile_);
  // Only a missing file leads to a new key. Replacing one that is merely unreadable or refused
  // would make the values stored under it impossible to open.
  if (!key && key.error().is(ErrorKind::NotFound)) key = createKey(keyFile_);
  if (!key) return fail(key.error());

  const auto id = keyId(*key);
  // Drawn afresh for each value, because using a GCM nonce twice under one key breaks its
  // protection. Protecting the same text twice therefore gives different results.
  std::array<unsigned char, kNonceBytes> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return fail(ErrorKind::Other, "no random numbers for a nonce");

  std::string blob(id.begin(), id.end());
  blob.append(nonce.begin(), nonce.end());
  const std::size_t head = blob.size();
  // GCM output is as long as its input, so the final size is known up front: a text of 10 bytes
  // gives 8 + 12 + 10 + 16 = 46.
  blob.resize(head + clear.size() + kTagBytes);
  // Taken after the resize, which may move the buffer.
  auto* out = reinterpret_cast<unsigned char*>(blob.data());

  CipherCtx ctx = newCipher();
  int n = 0;
  int tail = 0;
  // The prefix and the key id are authenticated too.
  const std::string aad = std::string(kProtectedPrefix) + std::string(blob, 0, kIdBytes);
  // The order matters: cipher, nonce length, key and nonce, then the authenticated header (null
  // output), the text, the final step and only then the tag. The text's update overwrites the n
  // left by the header, so out + head + n is the end of the cipher text.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->bytes.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytesOf(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + head, &n, bytesOf(clear),
                        static_cast<int>(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + head + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + head + clear.size()) !=
          1)
    return fail(ErrorKind::Other, "the value could not be encrypted");
  return std::string(kProtectedPrefix) + base64(blob);
}

Result<std::string> DataProtection::unprotect(std::string_view value) const {
  if (!isProtectedValue(value)) return fail(ErrorKind::Invalid, "not a protected value");
  const auto blob = unbase64(value.substr(kProtectedPrefix.size()));
  // The shortest valid value is 36 bytes, which is an empty text.
  if (!blob || blob->size() < kIdBytes + kNonceBytes + kTagBytes) return fail(damagedValue());

  auto key = readKey(keyFile_);
  if (!key && key.error().is(ErrorKind::NotFound))
    return fail(Error::wrap(foreignValue(),
                            foreignValue().text() + " (this user has no key in " +
                                keyFile_.parent_path().string() + ")",
                            ErrorKind::Permission));
  if (!key) return fail(key.error());
  const auto id = keyId(*key);
  // Compared before decrypting, since a wrong key would otherwise fail at the tag and look like
  // damage.
  if (!std::equal(id.begin(), id.end(), bytesOf(*blob))) return fail(foreignValue());

  const auto* in = bytesOf(*blob);
  // Cannot wrap below zero, because blobs under 36 bytes were refused above; a blob of 46 bytes
  // leaves 10.
  const std::size_t textBytes = blob->size() - kIdBytes - kNonceBytes - kTagBytes;
  const unsigned char* nonce = in + kIdBytes;
  const unsigned char* cipher = nonce + kNonceBytes;
  // Copied out because the control call takes a non-const pointer.
  std::array<unsigned char, kTagBytes> tag{};
  std::copy_n(cipher + textBytes, kTagBytes, tag.begin());
  std::string clear(textBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(clear.data());
  const std::string aad = std::string(kProtectedPrefix) + blob->substr(0, kIdBytes);

  CipherCtx ctx = newCipher();
  int n = 0;
  int tail = 0;
  // Mirrors the steps in protect, with the tag set before the final call, as that call does the
  // comparison. Until it succeeds, the bytes in clear are unverified.
  const bool opened =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &n, cipher, static_cast<int>(textBytes)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) == 1;
  if (!opened) {
    // Decryption has already written text into the buffer by the time the tag fails, so it is
    // wiped before the error is returned.
    OPENSSL_cleanse(clear.data(), clear.size());
    return fail(damagedValue());
  }
  return clear;
}

}  // namespace korvel

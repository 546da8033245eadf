/*
 * Hashes an image span block by block and returns the digest as text, so memory use does not grow
 * with the image.
 */
#include "cli/sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace cli {

std::optional<std::string> Sha256Of(const ImageSpan& span, std::string* error) {
  SpanReader reader(span);
  if (!reader.ok()) {
    *error = reader.error();
    return std::nullopt;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    *error = "SHA-256 is not available";
    return std::nullopt;
  }
  std::vector<unsigned char> block(size_t{1} << 20);
  while (!reader.AtEnd()) {
    const size_t n = reader.Read(block.data(), block.size());
    // The loop runs only before the end, so a read of nothing here is a failure and no digest of a
    // part is returned.
    if (n == 0) {
      *error = reader.error();
      return std::nullopt;
    }
    EVP_DigestUpdate(ctx.get(), block.data(), n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xAF becomes "af".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace cli

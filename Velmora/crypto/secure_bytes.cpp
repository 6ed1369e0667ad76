// The one place that wipes memory, so every wipe goes through OpenSSL's guaranteed form.
#include "crypto/secure_bytes.h"

#include <openssl/crypto.h>

namespace velmora {

void Wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace velmora

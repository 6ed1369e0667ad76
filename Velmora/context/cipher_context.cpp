// Construction and tear-down of the context, and the setting of the user text.
#include "context/cipher_context.h"

#include <utility>

namespace velmora {

CipherContext::CipherContext(DeviceIdentity& identity) : deviceId(LoadDeviceId(identity)) {}

CipherContext::CipherContext(Text knownDeviceId) noexcept : deviceId(std::move(knownDeviceId)) {}

CipherContext::~CipherContext() {
  // Fields go in reverse order; each one's memory is wiped as it is released.
  Release(decodedText);
  Release(encodedText);
  Release(ivText);
  Release(keyText);
  Release(digestHex);
  Release(deviceId);
  Release(userInfo);
}

void CipherContext::SetUserInfo(std::string_view text) {
  Text replacement = MakeText(text);
  userInfo.swap(replacement);
  // The old key goes now, not at the next encode or decode, which derives the new one.
  Release(digestHex);
  Release(keyText);
  Release(ivText);
  Wipe(&roundKeys, sizeof roundKeys);
}

}  // namespace velmora

// What the tests of the exported functions share: the result codes by short name, and encoding
// and decoding through the two-call protocol the way a host does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Velmora.h"

namespace velmora::testing {

inline constexpr int Ok = VELMORA_RESULT_OK;
inline constexpr int NotReady = VELMORA_RESULT_NOT_READY;
inline constexpr int Refused = VELMORA_RESULT_REFUSED;

// Encodes through the two-call protocol; returns the result code and fills cipher on success.
inline int Encode(const std::string& text, std::string& cipher) {
  int length = -1;
  const int result = KVX_EncodeAESCBC(&length, text.c_str());
  if (result != Ok) return result;
  std::vector<char> buffer(static_cast<std::size_t>(length));
  EXPECT_EQ(KVX_GetEncodedData(buffer.data()), Ok);
  EXPECT_EQ(std::strlen(buffer.data()) + 1, static_cast<std::size_t>(length));
  cipher.assign(buffer.data());
  return Ok;
}

inline int Decode(const std::string& cipher, std::string& text) {
  int length = -1;
  const int result = KVX_DecodeAESCBC(&length, cipher.c_str());
  if (result != Ok) return result;
  std::vector<char> buffer(static_cast<std::size_t>(length));
  EXPECT_EQ(KVX_GetDecodedData(buffer.data()), Ok);
  EXPECT_EQ(std::strlen(buffer.data()) + 1, static_cast<std::size_t>(length));
  text.assign(buffer.data());
  return Ok;
}

}  // namespace velmora::testing

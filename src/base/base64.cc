/*
 * Converts between bytes and standard padded base64. DecodeBase64 reads four-character quanta
 * through a 256-entry reverse map and reports the byte offset of the first problem. EncodeBase64
 * emits four characters per three bytes and pads the tail with '='.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace tovik {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeMap() {
  std::array<uint8_t, 256> map{};
  // Every byte not in the alphabet maps to kInvalid, so '=', whitespace and line breaks are all
  // refused by the decoder.
  for (auto& v : map) v = kInvalid;
  for (size_t i = 0; i < kAlphabet.size(); ++i) map[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return map;
}

constexpr std::array<uint8_t, 256> kDecodeMap = MakeDecodeMap();

Error Corrupt(size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    uint32_t bits = 0;
    int digits = 0;
    // One quantum: up to four alphabet characters, or two or three followed by padding.
    while (digits < 4) {
      if (pos == text.size()) return Corrupt(start);  // a cut-off quantum
      const char c = text[pos];
      const uint8_t v = kDecodeMap[static_cast<uint8_t>(c)];
      if (v != kInvalid) {
        bits = bits << 6 | v;
        ++digits;
        ++pos;
        continue;
      }
      // Padding is only allowed after two or three digits. "TQ" alone fails at byte 0, and "TQ="
      // fails at byte 3, the end.
      if (c != '=' || digits < 2) return Corrupt(pos);
      if (digits == 2) {
        // "xy" needs "==": both padding characters must be there.
        if (pos + 1 == text.size()) return Corrupt(text.size());
        if (text[pos + 1] != '=') return Corrupt(pos);
        pos += 2;
      } else {
        pos += 1;
      }
      if (pos < text.size()) return Corrupt(pos);  // nothing may follow the padding
      break;
    }
    // Missing digits are filled with zero bits: "TQ==" gives bits 1232, shifted 12 to 5046272,
    // whose top byte is 77, 'M'. Two digits give one byte, three give two.
    bits <<= 6 * (4 - digits);
    out.push_back(static_cast<char>(bits >> 16 & 0xff));
    if (digits >= 3) out.push_back(static_cast<char>(bits >> 8 & 0xff));
    if (digits == 4) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

std::string EncodeBase64(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(data[i]) << 16 | static_cast<uint8_t>(data[i + 1]) << 8 |
                       static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // For "M" (77), the tail yields indexes 19 and 16, "TQ", then two '='.
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tovik

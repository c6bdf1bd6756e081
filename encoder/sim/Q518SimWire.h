// The line protocol between q518sim-hub and the remote Simulator: text lines ending in '\n'.
//
// A client connection owns at most one simulator. Each request line gets exactly one answer line,
// "OK" with an optional payload or "ERR <text>":
//   START <option fields>   starts a simulator on a free slot   -> OK <port name>
//   FAULTS <fault fields>   Simulator::setFaults                 -> OK
//   TIMING 0|1              Simulator::setLineTiming             -> OK
//   CARD                    Simulator::card                      -> OK <card>
//   SETCARD <card>          Simulator::setCard                   -> OK
//   SEND <hex bytes>        Simulator::sendUnasked               -> OK
//   REQUESTS                Simulator::requests                  -> OK [<hex bytes> ...]
//   CLEAR                   Simulator::clearRequests             -> OK
//   STATS                   Simulator::stats                     -> OK <stats fields>
//   STOP                    stops the simulator, frees its slot  -> OK
// Closing the connection stops the simulator as well. A card is sixteen hex digits (block 1,
// block 2); a request, or bytes to send, is its bytes as hex digits without spaces. Fields are
// key=value words:
//   options: card agent (a number or "none") timing raw, then any fault field
//   faults:  noCard silent noise noiseMarker split splitGap badCheck truncate delay miswrite
//            (sixteen hex digits, as a card) partialErase after
//   stats:   requests requestBytes replies replyBytes
// Fields left out keep their defaults (those of Options and Faults). Flags are 0 or 1.
#pragma once

#include "Q518Simulator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace q518sim::wire {

inline std::string Hex(const uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

inline std::optional<std::vector<uint8_t>> Unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    uint8_t b = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
    if (ec != std::errc{} || end != text.data() + i + 2) return std::nullopt;
    out.push_back(b);
  }
  return out;
}

inline std::string EncodeCard(const Card& card) {
  return Hex(card.block1.data(), card.block1.size()) + Hex(card.block2.data(), card.block2.size());
}

inline std::optional<Card> DecodeCard(std::string_view text) {
  const auto bytes = Unhex(text);
  if (!bytes || bytes->size() != 8) return std::nullopt;
  Card card;
  std::copy(bytes->begin(), bytes->begin() + 4, card.block1.begin());
  std::copy(bytes->begin() + 4, bytes->end(), card.block2.begin());
  return card;
}

// A bit mask over the card's eight bytes (Faults::miswrite): sixteen hex digits, as a card.
inline std::optional<std::array<uint8_t, 8>> DecodeMask(std::string_view text) {
  const auto bytes = Unhex(text);
  if (!bytes || bytes->size() != 8) return std::nullopt;
  std::array<uint8_t, 8> mask{};
  std::copy(bytes->begin(), bytes->end(), mask.begin());
  return mask;
}

// Splits a line into its first word and the rest.
inline std::pair<std::string_view, std::string_view> FirstWord(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

inline std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    auto [word, rest] = FirstWord(text);
    if (!word.empty()) words.push_back(word);
    text = rest;
  }
  return words;
}

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  unsigned long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}

inline bool ParseFlag(std::string_view text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

inline std::string EncodeFaults(const Faults& f) {
  return "noCard=" + std::to_string(f.noCard) + " silent=" + std::to_string(f.silent) +
         " noise=" + std::to_string(f.noiseBytes) + " noiseMarker=" + std::to_string(f.noiseMarker) +
         " split=" + std::to_string(f.splitReply) + " splitGap=" + std::to_string(f.splitGapMs) +
         " badCheck=" + std::to_string(f.badCheck) + " truncate=" + std::to_string(f.truncateReply) +
         " delay=" + std::to_string(f.replyDelayMs) + " miswrite=" + Hex(f.miswrite.data(), f.miswrite.size()) +
         " partialErase=" + std::to_string(f.partialErase) + " after=" + std::to_string(f.afterRequests);
}

// One fault field; false when the key is not a fault field or its value does not parse.
inline bool ParseFaultField(std::string_view key, std::string_view value, Faults& f) {
  if (key == "noCard") return ParseFlag(value, f.noCard);
  if (key == "silent") return ParseFlag(value, f.silent);
  if (key == "noise") return ParseNumber(value, f.noiseBytes);
  if (key == "noiseMarker") return ParseFlag(value, f.noiseMarker);
  if (key == "split") return ParseFlag(value, f.splitReply);
  if (key == "splitGap") return ParseNumber(value, f.splitGapMs);
  if (key == "badCheck") return ParseFlag(value, f.badCheck);
  if (key == "truncate") return ParseFlag(value, f.truncateReply);
  if (key == "delay") return ParseNumber(value, f.replyDelayMs);
  if (key == "miswrite") {
    const auto mask = DecodeMask(value);
    if (mask) f.miswrite = *mask;
    return mask.has_value();
  }
  if (key == "partialErase") return ParseFlag(value, f.partialErase);
  if (key == "after") return ParseNumber(value, f.afterRequests);
  return false;
}

// Options as START carries them: the log callback, the card file and the link path stay behind.
inline std::string EncodeOptions(const Options& o) {
  return "card=" + EncodeCard(o.card) + " agent=" + (o.agentNum ? std::to_string(*o.agentNum) : "none") +
         " timing=" + std::to_string(o.lineTiming) + " raw=" + std::to_string(o.rawTerminal) + " " +
         EncodeFaults(o.faults);
}

inline bool ParseOptionField(std::string_view key, std::string_view value, Options& o) {
  if (key == "card") {
    const auto card = DecodeCard(value);
    if (card) o.card = *card;
    return card.has_value();
  }
  if (key == "agent") {
    if (value == "none") {
      o.agentNum.reset();
      return true;
    }
    uint32_t agent = 0;
    if (!ParseNumber(value, agent)) return false;
    o.agentNum = agent;
    return true;
  }
  if (key == "timing") return ParseFlag(value, o.lineTiming);
  if (key == "raw") return ParseFlag(value, o.rawTerminal);
  return ParseFaultField(key, value, o.faults);
}

// Applies every key=value word of text through parse; the first word it refuses, or "" when all
// are taken.
template <typename Parse>
std::string ParseFields(std::string_view text, Parse parse) {
  for (std::string_view word : Words(text)) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos || !parse(word.substr(0, eq), word.substr(eq + 1))) return std::string(word);
  }
  return {};
}

inline std::string EncodeStats(const Stats& s) {
  return "requests=" + std::to_string(s.requests) + " requestBytes=" + std::to_string(s.requestBytes) +
         " replies=" + std::to_string(s.replies) + " replyBytes=" + std::to_string(s.replyBytes);
}

inline bool ParseStatsField(std::string_view key, std::string_view value, Stats& s) {
  if (key == "requests") return ParseNumber(value, s.requests);
  if (key == "requestBytes") return ParseNumber(value, s.requestBytes);
  if (key == "replies") return ParseNumber(value, s.replies);
  if (key == "replyBytes") return ParseNumber(value, s.replyBytes);
  return false;
}

}  // namespace q518sim::wire

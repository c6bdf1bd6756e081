#include "XmlReader.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <new>
#include <type_traits>

#include "Consts.h"
#include "Text.h"

namespace {

struct TParserFree {
  void operator()(XML_Parser AParser) const { XML_ParserFree(AParser); }
};
using TParser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, TParserFree>;

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The state of one reading. Depth 1 is the root, depth 2 a child of the root; only a child's own
// text (at depth 2) is gathered.
class TReading {
public:
  TReading(std::string_view AInput, TBlankText ABlankText, XML_Parser AParser)
      : FInput(AInput), FBlankText(ABlankText), FParser(AParser) {}

  TXmlRoot Root;
  bool DoctypeRefused = false;
  std::string DeclaredEncoding;  // a declaration that names another encoding than UTF-8

  static void XMLCALL OnStart(void* AData, const XML_Char* AName, const XML_Char** AAttributes) {
    static_cast<TReading*>(AData)->Start(AName, AAttributes);
  }
  static void XMLCALL OnEnd(void* AData, const XML_Char*) { static_cast<TReading*>(AData)->End(); }
  static void XMLCALL OnText(void* AData, const XML_Char* AText, int ALength) {
    static_cast<TReading*>(AData)->Text(AText, ALength);
  }
  static void XMLCALL OnCdataStart(void* AData) { static_cast<TReading*>(AData)->CdataBoundary(true); }
  static void XMLCALL OnCdataEnd(void* AData) { static_cast<TReading*>(AData)->CdataBoundary(false); }
  static void XMLCALL OnComment(void* AData, const XML_Char*) { static_cast<TReading*>(AData)->Flush(false); }
  static void XMLCALL OnInstruction(void* AData, const XML_Char*, const XML_Char*) {
    static_cast<TReading*>(AData)->Flush(false);
  }
  static void XMLCALL OnDoctype(void* AData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* reading = static_cast<TReading*>(AData);
    reading->DoctypeRefused = true;
    XML_StopParser(reading->FParser, XML_FALSE);
  }
  // The bytes are read as UTF-8 whatever the document says; one that says another encoding
  // (UTF-16, GBK, ISO-8859-1…) does not describe its own bytes, so it is no well-formed document.
  static void XMLCALL OnDeclaration(void* AData, const XML_Char*, const XML_Char* AEncoding, int) {
    auto* reading = static_cast<TReading*>(AData);
    if (!AEncoding || SameIgnoringAsciiCase(AEncoding, "UTF-8")) return;
    reading->DeclaredEncoding = AEncoding;
    XML_StopParser(reading->FParser, XML_FALSE);
  }

private:
  void Start(const XML_Char* AName, const XML_Char** AAttributes) {
    if (FDepth == 0) {
      Root.Name = AName;
      for (const XML_Char** a = AAttributes; a[0]; a += 2) Root.Attributes.push_back({a[0], a[1]});
    } else if (FDepth == 1) {
      Root.Children.push_back({AName, {}});
      FChildNodes = 0;
    } else if (FDepth == 2) {
      Flush(false);
      ++FChildNodes;  // an element of the child's own
    }
    ++FDepth;
  }

  void End() {
    if (FDepth == 2) Flush(true);
    --FDepth;
  }

  void Text(const XML_Char* AText, int ALength) {
    if (FDepth != 2) return;
    FRun.append(AText, static_cast<std::size_t>(ALength));
    // Whether the run is blank is judged on the bytes as written: "&#32;" is text, not a blank.
    const XML_Index at = XML_GetCurrentByteIndex(FParser);
    const int count = XML_GetCurrentByteCount(FParser);
    if (at >= 0 && count > 0)
      for (const char c : FInput.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count)))
        if (!IsBlankByte(c)) FRunBlank = false;
  }

  void CdataBoundary(bool AStarts) {
    if (FDepth != 2) return;
    Flush(false);
    if (!AStarts) {
      // The section just ended is text whatever it holds, an empty one included.
      Root.Children.back().Text += FRun;
      ++FChildNodes;
    }
    FRun.clear();
    FRunBlank = true;
    FInCdata = AStarts;
  }

  // Ends the run of text gathered so far. AAtChildEnd: the child's end tag follows right after it.
  void Flush(bool AAtChildEnd) {
    if (FDepth != 2 || FInCdata) return;
    if (!FRun.empty()) {
      const bool keep = !FRunBlank || (FBlankText == TBlankText::KeptWhenAlone && AAtChildEnd && FChildNodes == 0);
      if (keep) {
        Root.Children.back().Text += FRun;
        ++FChildNodes;
      }
    }
    FRun.clear();
    FRunBlank = true;
  }

  std::string_view FInput;
  TBlankText FBlankText;
  XML_Parser FParser;
  int FDepth = 0;
  std::string FRun;  // text of the current child since its last element, comment or section
  bool FRunBlank = true;
  bool FInCdata = false;
  int FChildNodes = 0;  // what the current child holds so far, as the reader keeps it
};

std::string Where(XML_Parser AParser) {
  const std::string line = std::to_string(XML_GetCurrentLineNumber(AParser));
  // expat counts columns from 0; people count them from 1.
  const std::string column = std::to_string(XML_GetCurrentColumnNumber(AParser) + 1);
  return FormatText(FormatText(Consts::XmlErrorPosition, line), column);
}

}  // namespace

const std::string* TXmlRoot::Attribute(std::string_view AName, TNameCase ACase) const {
  const auto matches = [&](std::string_view AOther) {
    return ACase == TNameCase::Exact ? AOther == AName : SameIgnoringAsciiCase(AOther, AName);
  };
  for (const auto& attribute : Attributes)
    if (matches(attribute.Name)) return &attribute.Value;
  return nullptr;
}

TXmlRoot ReadXmlRoot(std::string_view AText, TBlankText ABlankText) {
  const TParser parser(XML_ParserCreate("UTF-8"));
  if (!parser) throw std::bad_alloc();
  XML_Parser p = parser.get();
  TReading reading(AText, ABlankText, p);
  XML_SetUserData(p, &reading);
  XML_SetElementHandler(p, &TReading::OnStart, &TReading::OnEnd);
  XML_SetCharacterDataHandler(p, &TReading::OnText);
  XML_SetCdataSectionHandler(p, &TReading::OnCdataStart, &TReading::OnCdataEnd);
  XML_SetCommentHandler(p, &TReading::OnComment);
  XML_SetProcessingInstructionHandler(p, &TReading::OnInstruction);
  // No document type: its entities could read files or grow without bound.
  XML_SetStartDoctypeDeclHandler(p, &TReading::OnDoctype);
  XML_SetXmlDeclHandler(p, &TReading::OnDeclaration);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

  std::string_view rest = AText;
  XML_Status status = XML_STATUS_OK;
  do {
    const std::size_t piece = rest.size() < INT_MAX ? rest.size() : std::size_t{INT_MAX};
    const bool last = piece == rest.size();
    status = XML_Parse(p, rest.data(), static_cast<int>(piece), last ? XML_TRUE : XML_FALSE);
    rest.remove_prefix(piece);
  } while (status == XML_STATUS_OK && !rest.empty());

  if (reading.DoctypeRefused) throw EXmlNotWellFormed(Consts::DoctypeRefused + Where(p));
  if (!reading.DeclaredEncoding.empty())
    throw EXmlNotWellFormed(FormatText(Consts::EncodingRefused, reading.DeclaredEncoding) + Where(p));
  if (status != XML_STATUS_OK) {
    const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(p));
    throw EXmlNotWellFormed(std::string(text ? text : "") + Where(p));
  }
  return std::move(reading.Root);
}

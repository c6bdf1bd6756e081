// The reader of request documents: well-formed XML 1.0 only, read through expat.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// How an attribute's name is matched: exactly, or with A-Z and a-z taken as the same letters.
enum class TNameCase { Exact, IgnoreAsciiCase };

struct TXmlAttribute {
  std::string Name;
  std::string Value;
};

// A child element of the root: its name and its own character content (references resolved,
// CDATA sections joined with the text around them; text inside its own children is not part of it).
struct TXmlChild {
  std::string Name;
  std::string Text;
};

// What the handlers read from a request: the root element, its attributes and its child
// elements, each in document order. Text directly inside the root is no child.
struct TXmlRoot {
  std::string Name;
  std::vector<TXmlAttribute> Attributes;
  std::vector<TXmlChild> Children;

  // The value of the first attribute named AName (matched as ACase says); nullptr when there is none.
  const std::string* Attribute(std::string_view AName, TNameCase ACase = TNameCase::Exact) const;
};

// What becomes of a child's run of text that is only blanks (space, tab, CR, LF as written, not
// through references): always dropped, or kept when it is all the child holds (<a> </a>).
enum class TBlankText { Dropped, KeptWhenAlone };

// A request that is not a well-formed XML 1.0 document, or that carries a document type
// declaration. The message says why and where (expat's own text, line and column).
class EXmlNotWellFormed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads AText as one UTF-8 XML document whatever its declaration names. Never reads external
// entities; refuses any DOCTYPE. Raises EXmlNotWellFormed.
TXmlRoot ReadXmlRoot(std::string_view AText, TBlankText ABlankText);

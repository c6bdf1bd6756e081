// The XML of requests and responses: the reader every request goes through, and the writing of
// texts into responses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlReader.h"
#include "XmlText.h"

namespace {

// A root as "name [attr=value]... {child:text}..." for compact expectations.
std::string Shape(const TXmlRoot& ARoot) {
  std::string shape = ARoot.Name;
  for (const auto& a : ARoot.Attributes) shape += " [" + a.Name + "=" + a.Value + "]";
  for (const auto& c : ARoot.Children) shape += " {" + c.Name + ":" + c.Text + "}";
  return shape;
}

}  // namespace

TEST(XmlReader, RootAttributesAndChildTextsInDocumentOrder) {
  struct Case {
    std::string document;
    std::string dropped;        // TBlankText::Dropped
    std::string keptWhenAlone;  // TBlankText::KeptWhenAlone
  };
  const Case cases[] = {
      {"<r b='2' a=\"1\"><y>1</y><x>2</x></r>", "r [b=2] [a=1] {y:1} {x:2}", "r [b=2] [a=1] {y:1} {x:2}"},
      // Attribute values are normalised: tab, CR LF and LF each become one blank.
      {"<r t=' \tIssueCard\r\n'/>", "r [t=  IssueCard ]", "r [t=  IssueCard ]"},
      // Predefined, decimal and hexadecimal references; CDATA joins the text around it.
      {"<r><a>O&apos;B &lt;&amp;&gt; &quot;&#x5F20;&#19977;</a><b>x<![CDATA[<&>]]>y</b></r>",
       "r {a:O'B <&> \"张三} {b:x<&>y}", "r {a:O'B <&> \"张三} {b:x<&>y}"},
      // Blank text between children is no child; a child's own children's text is not its text.
      {"<r>\n  <a> p <i>q</i> r </a>\n  text of the root\n  <b><i>only inner</i></b>\n</r>", "r {a: p  r } {b:}",
       "r {a: p  r } {b:}"},
      // A child of blanks only: empty, or the blanks when they are all it holds. A blank written
      // as a reference is text, and so is a CDATA section of blanks.
      {"<r><a> </a><b>&#32;</b><c><![CDATA[ ]]></c><d> <i/> </d><e></e><f/></r>", "r {a:} {b: } {c: } {d:} {e:} {f:}",
       "r {a: } {b: } {c: } {d:} {e:} {f:}"},
      // Comments and processing instructions are skipped and split the text around them.
      {"<r><a>x<!-- note -->y<?pi data?>z</a><b> <!-- --> </b></r>", "r {a:xyz} {b:}", "r {a:xyz} {b: }"},
      // Line ends are LF whatever was sent.
      {"<r><a>1\r\n2\r3</a></r>", "r {a:1\n2\n3}", "r {a:1\n2\n3}"},
      // A byte-order mark and a declaration of UTF-8: the bytes are read as UTF-8.
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a>张</a></r>", "r {a:张}", "r {a:张}"},
      // Names with colons, text beyond the three-byte sequences.
      {"<ns:r xmlns:ns='u'><ns:a>𠮷田😀</ns:a></ns:r>", "ns:r [xmlns:ns=u] {ns:a:𠮷田😀}",
       "ns:r [xmlns:ns=u] {ns:a:𠮷田😀}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shape(ReadXmlRoot(c.document, TBlankText::Dropped)), c.dropped) << c.document;
    EXPECT_EQ(Shape(ReadXmlRoot(c.document, TBlankText::KeptWhenAlone)), c.keptWhenAlone) << c.document;
  }
  const TXmlRoot root = ReadXmlRoot("<r Type='a' type='b'/>", TBlankText::Dropped);
  ASSERT_NE(root.Attribute("type"), nullptr);
  EXPECT_EQ(*root.Attribute("type"), "b");
  EXPECT_EQ(root.Attribute("TYPE"), nullptr);
  // Ignoring case, the first in document order wins; a longer or shorter name is still no match.
  ASSERT_NE(root.Attribute("TYPE", TNameCase::IgnoreAsciiCase), nullptr);
  EXPECT_EQ(*root.Attribute("TYPE", TNameCase::IgnoreAsciiCase), "a");
  EXPECT_EQ(root.Attribute("typ", TNameCase::IgnoreAsciiCase), nullptr);
  EXPECT_EQ(root.Attribute("types", TNameCase::IgnoreAsciiCase), nullptr);
}

// A declaration that says UTF-8, in any letter case, or names no encoding, is read as usual.
TEST(XmlReader, ReadsDocumentsDeclaredUtf8OrWithoutAnEncoding) {
  for (const char* document : {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>李</a>",
                               "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a>李</a>",
                               "<?xml version='1.0'?><a>李</a>", "<a>李</a>"})
    EXPECT_EQ(ReadXmlRoot(document, TBlankText::Dropped).Name, "a") << document;
}

TEST(XmlReader, RefusesWhatIsNotWellFormedAndSaysWhyAndWhere) {
  struct Case {
    std::string name, document, message;
  };
  const Case cases[] = {
      {"two root elements", "<a/><b/>", "junk after document element（第 1 行，第 5 列）"},
      {"text after the root", "<a/>\nmore", "junk after document element（第 2 行，第 1 列）"},
      {"undeclared entity", "<a>&foo;</a>", "undefined entity（第 1 行，第 4 列）"},
      {"bare ampersand", "<a>AT&T</a>", "not well-formed (invalid token)（第 1 行，第 8 列）"},
      {"duplicate attribute", "<a x='1' x='2'/>", "duplicate attribute（第 1 行，第 10 列）"},
      {"raw control character", "<a>\x01</a>", "not well-formed (invalid token)（第 1 行，第 4 列）"},
      {"reference to NUL", "<a>&#0;</a>", "reference to invalid character number（第 1 行，第 4 列）"},
      {"reference to a surrogate", "<a>&#xD800;</a>", "reference to invalid character number（第 1 行，第 4 列）"},
      {"reference past U+10FFFF", "<a>&#x110000;</a>", "reference to invalid character number（第 1 行，第 4 列）"},
      {"DOCTYPE", "<!DOCTYPE a><a/>", "不接受文档类型声明（DOCTYPE）（第 1 行，第 12 列）"},
      {"DOCTYPE with an entity", "<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY e 'x'>]>\n<a>&e;</a>",
       "不接受文档类型声明（DOCTYPE）（第 2 行，第 13 列）"},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><a>&e;</a>",
       "不接受文档类型声明（DOCTYPE）（第 1 行，第 13 列）"},
      {"UTF-8 bytes declared UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>李</a>",
       "声明的编码 UTF-16 不是 UTF-8（第 1 行，第 1 列）"},
      {"UTF-8 bytes declared GBK", "<?xml version='1.0' encoding='GBK'?><a>李</a>",
       "声明的编码 GBK 不是 UTF-8（第 1 行，第 1 列）"},
      {"UTF-8 bytes with a byte-order mark declared GBK",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GBK\"?><a>张</a>",
       "声明的编码 GBK 不是 UTF-8（第 1 行，第 2 列）"},
      {"UTF-8 bytes declared Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a>é</a>",
       "声明的编码 ISO-8859-1 不是 UTF-8（第 1 行，第 1 列）"},
      {"mismatched tag", "<a><b></a>", "mismatched tag（第 1 行，第 9 列）"},
      {"unclosed root", "<a><b/>", "no element found（第 1 行，第 8 列）"},
      {"empty", "", "no element found（第 1 行，第 1 列）"},
      {"plain text", "IssueCard please", "syntax error（第 1 行，第 1 列）"},
  };
  for (const auto& c : cases) {
    for (const TBlankText blank : {TBlankText::Dropped, TBlankText::KeptWhenAlone}) {
      try {
        const TXmlRoot root = ReadXmlRoot(c.document, blank);
        ADD_FAILURE() << c.name << " was read as " << Shape(root);
      } catch (const EXmlNotWellFormed& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.name;
      }
    }
  }
}

TEST(XmlText, RefusesWhatXmlCannotCarry) {
  struct Case {
    std::string text, problem;
  };
  const Case cases[] = {
      {"", ""},
      {"tab\tLF\nCR\r<&>\"'", ""},
      {"张三 𠮷田😀 \xEF\xBF\xBD", ""},  // U+FFFD is a character like any other
      {std::string("A\0B", 3), "字符 U+0000（第 1 字节）"},
      {"ab\x01", "字符 U+0001（第 2 字节）"},
      {"\x1F", "字符 U+001F（第 0 字节）"},
      {"x\xEF\xBF\xBE", "字符 U+FFFE（第 1 字节）"},
      {"\xEF\xBF\xBF", "字符 U+FFFF（第 0 字节）"},
      {"张\xED\xA0\x80", "不是 UTF-8 的字节 0xED（第 3 字节）"},  // a surrogate half
      {"\xB7\xA2", "不是 UTF-8 的字节 0xB7（第 0 字节）"},        // GBK
      {"ok\xE5\xBC", "不是 UTF-8 的字节 0xE5（第 2 字节）"},      // cut short
      {"\xC0\xAF", "不是 UTF-8 的字节 0xC0（第 0 字节）"},        // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XmlTextProblem(c.text), c.problem) << testing::PrintToString(c.text);
    std::string out = "<r>";
    if (c.problem.empty()) {
      EXPECT_NO_THROW(AppendElement(out, "Name", c.text));
    } else {
      EXPECT_THROW(XmlCharData(c.text), EXmlTextError);
      try {
        AppendElement(out, "Name", c.text);
        ADD_FAILURE() << testing::PrintToString(c.text) << " was written";
      } catch (const EXmlTextError& e) {
        EXPECT_EQ(std::string(e.what()), "字段 Name 含有 XML 不能表示的内容：" + c.problem);
      }
      EXPECT_EQ(out, "<r>") << "a refused value left something behind";
    }
  }
}

TEST(XmlText, EveryTextWrittenReadsBackAsItWas) {
  // CR is left out: a reader takes a raw CR for a line end.
  for (const std::string text : {"", "plain", "<a>&amp;</a>", "]]>", "\"quoted\" 'single'", "张三 O'Brien", "𠮷田😀",
                                 "tab\tand\nline", "  blanks  "}) {
    std::string document = "<r>";
    AppendElement(document, "v", text);
    document += "</r>";
    const TXmlRoot root = ReadXmlRoot(document, TBlankText::KeptWhenAlone);
    ASSERT_EQ(root.Children.size(), 1u) << document;
    EXPECT_EQ(root.Children[0].Text, text) << document;
    EXPECT_EQ(XmlCharData(text), document.substr(6, document.size() - 6 - 8)) << document;
  }
}

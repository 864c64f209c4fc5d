// The markup escape of the HTML output and the PDF's XMP packet: what markup gives a meaning is
// written as its entity, everything else as it is.

#include <gtest/gtest.h>

#include <string>

#include "text/markup.h"

namespace krw::text {
namespace {

TEST(MarkupTest, TheCharactersMarkupGivesAMeaningBecomeEntities) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"Residencial Aurora", "Residencial Aurora"},
      {"A & B <fase 2>", "A &amp; B &lt;fase 2&gt;"},
      {"Edifício \"Sol\"; 'Lua'", "Edifício &quot;Sol&quot;; 'Lua'"},
      {"&amp;", "&amp;amp;"},  // an entity in the data is text, escaped again
      {"</td><script>", "&lt;/td&gt;&lt;script&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MarkupEscaped(c.text), c.escaped);
    std::string appended = "x";
    AppendMarkupEscaped(appended, c.text);
    EXPECT_EQ(appended, std::string("x") + c.escaped);
  }
}

}  // namespace
}  // namespace krw::text

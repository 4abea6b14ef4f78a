#include "json/member_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkdesk::json {
namespace {

struct ListCase {
  std::string text;
  std::vector<std::string> elements;
};

// Elements are found by their strings and brackets, whatever they hold.
TEST(FindMemberList, FindsEachElementOfTheList) {
  const ListCase cases[] = {
      {R"({"type":"ORDERS","body":[{"a":1},{"b":[2,{"c":"]"}]}]})",
       {R"({"a":1})", R"({"b":[2,{"c":"]"}]})"}},
      {R"({"body":[]})", {}},
      {R"({"body":[ ]})", {}},
      {" {\t\"body\" :\n[ 1 ,\r\"x\" , null,true , [] ,{} ] , \"z\":{\"body\":1} } ",
       {"1", R"("x")", "null", "true", "[]", "{}"}},
      // Quotes and backslashes inside strings.
      {R"({"body":["a\"],[","\\",{"k\\":"\\\"}"}]})",
       {R"("a\"],[")", R"("\\")", R"({"k\\":"\\\"}"})"}},
      // Other members before and after, their values of every kind.
      {R"({"x":{"body":[9]},"y":"body","body":[-1.5e3],"w":[[]],"v":false})", {"-1.5e3"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = find_member_list(c.text, "body");
    ASSERT_TRUE(list);
    std::vector<std::string> got(list->elements.begin(), list->elements.end());
    EXPECT_EQ(got, c.elements);
    EXPECT_EQ(c.text[list->value_begin], '[');
    EXPECT_EQ(c.text[list->value_end - 1], ']');
  }
}

// Anything not written plainly is left to a parser of the whole text.
TEST(FindMemberList, LeavesIrregularTextsAlone) {
  const std::string cases[] = {
      R"({"body":[1,]})",
      R"({"body":[1 2]})",
      R"({"body":[,1]})",
      R"({"body":[1})",
      R"({"body":[{"a":"]}]})",
      R"({"body":["x)",
      R"({"body":[1],"body":[2]})",
      R"({"bo\u0064y":[1]})",
      R"({"body":{"a":[1]}})",
      R"({"body":null})",
      R"({"other":[1]})",
      R"({"body":[1]} x)",
      R"({"body":[1]}})",
      R"({"body":[1] "x":1})",
      R"({"body"[1]})",
      R"(["body",[1]])",
      R"({})",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(find_member_list(text, "body"));
  }
}

}  // namespace
}  // namespace larkdesk::json

/*
 * Checks the views that read a dictionary as a node of a tree, sorting its entries by how their
 * keys are spelled. A key without a leading underscore is a child, one with an underscore is an
 * attribute, and reserved keys such as "__text" and "__name" belong to views of their own. Most
 * tests run a table of nodes against the expected view, with an absent Value where the view has
 * nothing to give.
 */
#include <gtest/gtest.h>

#include <orvane/value.hpp>

using namespace orvane;

namespace {

Value text(const char* s) { return Value(s); }

struct AttributeCase {
  const char* what;
  Dictionary node;
  Value attributes;  // expected; absent for none
};

TEST(AttributesView, ReadsTheTableOrTheUnderscoreKeys) {
  Dictionary table = Dictionary::make({{"a", "1"}});
  // One underscore is taken off to get the attribute's name, so "__other" becomes "_other" and "_"
  // the empty name. Once "__attributes" exists it alone decides: an empty table, or a value that
  // is no dictionary, still hides "_b" and gives no attributes.
  const AttributeCase cases[] = {
      {"no keys", Dictionary::make(), Value()},
      {"underscore keys", Dictionary::make({{"_a", "1"}, {"b", "child"}, {"_c", "3"}}),
       Dictionary::make({{"a", "1"}, {"c", "3"}})},
      {"reserved keys are not attributes",
       Dictionary::make({{"__name", "n"}, {"__text", "t"}, {"__comments", Array::make({"c"})}}),
       Value()},
      {"two underscores, not reserved, keep one",
       Dictionary::make({{"__other", "x"}, {"_", "empty name"}}),
       Dictionary::make({{"_other", "x"}, {"", "empty name"}})},
      {"the table wins over underscore keys",
       Dictionary::make({{"__attributes", table}, {"_b", "2"}}), table},
      {"an empty table hides the underscore keys",
       Dictionary::make({{"__attributes", Dictionary::make()}, {"_b", "2"}}), Value()},
      {"a table that is not a dictionary counts as none",
       Dictionary::make({{"__attributes", "text"}, {"_b", "2"}}), Value()},
  };
  for (const AttributeCase& c : cases) {
    Dictionary attributes = c.node.attributes();
    // Wrapping the result in a Value lets an absent dictionary compare equal to the absent Value
    // in the table.
    EXPECT_EQ(Value(attributes), c.attributes) << c.what;
    EXPECT_EQ(c.node.hasAttributes(), !c.attributes.isAbsent()) << c.what;
  }
  Dictionary withTable = Dictionary::make({{"__attributes", table}});
  // The stored table itself comes back, not a copy, so a write through the view would change the
  // node.
  EXPECT_TRUE(withTable.attributes().isSameObject(table));
}

TEST(AttributesView, KeepsTheNodesOrder) {
  Dictionary node = Dictionary::make({{"_z", "1"}, {"child", "c"}, {"_a", "2"}, {"_m", "3"}});
  EXPECT_EQ(node.attributes().keys(), (std::vector<std::string>{"z", "a", "m"}));
}

TEST(ChildNodesView, KeepsOnlyKeysWithoutUnderscore) {
  Dictionary child = Dictionary::make({{"__text", "x"}});
  struct Case {
    const char* what;
    Dictionary node;
    Value children;
  };
  // The empty key has no underscore and therefore counts as a child. Attributes and reserved keys
  // drop out, and the children left keep their order.
  const Case cases[] = {
      {"no keys", Dictionary::make(), Value()},
      {"only reserved and underscore keys",
       Dictionary::make(
           {{"__name", "n"}, {"_id", "1"}, {"__attributes", Dictionary::make()}, {"__x", "y"}}),
       Value()},
      {"children in order beside attributes",
       Dictionary::make({{"_id", "1"}, {"b", child}, {"__text", "t"}, {"a", "text"}}),
       Dictionary::make({{"b", child}, {"a", "text"}})},
      {"attribute and child of one name", Dictionary::make({{"_id", "attribute"}, {"id", "child"}}),
       Dictionary::make({{"id", "child"}})},
      {"an empty key is a child", Dictionary::make({{"", "v"}}), Dictionary::make({{"", "v"}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value(c.node.childNodes()), c.children) << c.what;
    EXPECT_EQ(c.node.hasChildNodes(), !c.children.isAbsent()) << c.what;
  }
  Dictionary node = Dictionary::make({{"b", child}, {"a", "x"}});
  Dictionary children = node.childNodes();
  // childNodes() gives a new dictionary even when every key qualifies, but the children in it are
  // the node's own containers.
  EXPECT_FALSE(children.isSameObject(node));
  EXPECT_TRUE(children["b"].isSameObject(Value(child)));
  EXPECT_EQ(children.keys(), (std::vector<std::string>{"b", "a"}));
}

TEST(AttributesAndChildren, ASharedNameShowsInBoth) {
  // "_id" and "id" are different keys in the node and meet only once the underscore is gone, so
  // neither view may hide the other's entry.
  Dictionary node = Dictionary::make({{"_id", "7"}, {"id", "child text"}});
  EXPECT_EQ(node.attributes()["id"].str(), "7");
  EXPECT_EQ(node.childNodes()["id"].str(), "child text");
}

TEST(NamedViews, GiveTheStoredValueWhateverItsKind) {
  Array comments = Array::make({"one", "two"});
  Dictionary node = Dictionary::make({{"__comments", comments}, {"__name", 5}});
  EXPECT_TRUE(node.comments().isSameObject(Value(comments)));
  // The name is handed over as stored: the integer 5 is not turned into text.
  EXPECT_EQ(node.nodeName(), Value(5));
  EXPECT_TRUE(Dictionary::make().comments().isAbsent());
  EXPECT_TRUE(Dictionary::make().nodeName().isAbsent());
}

TEST(InnerTextView, JoinsPiecesWithALineFeed) {
  struct Case {
    const char* what;
    Value stored;  // under "__text"
    Value text;
  };
  // The line feed goes between pieces, so three pieces give two of them and {"", "b", ""} becomes
  // "\nb\n". An empty array gives an empty text, which differs from the absent result of a missing
  // key.
  const Case cases[] = {
      {"missing", Value(), Value()},
      {"a string", text("hello"), text("hello")},
      {"the empty string is present", text(""), text("")},
      {"an empty array is the empty string", Array::make(), text("")},
      {"one piece", Array::make({"only"}), text("only")},
      {"pieces", Array::make({"a", "b", "c"}), text("a\nb\nc")},
      {"empty pieces still count", Array::make({"", "b", ""}), text("\nb\n")},
      {"other values by their text", Array::make({1, true, 2.5}), text("1\ntrue\n2.5")},
      {"another kind stays as it is", 42, Value(42)},
  };
  for (const Case& c : cases) {
    Dictionary node = Dictionary::make();
    // For the "missing" row the stored value is absent, so set() leaves the node without a
    // "__text" key.
    node.set("__text", c.stored);
    EXPECT_EQ(node.innerText(), c.text) << c.what;
    EXPECT_EQ(node.innerText().isAbsent(), c.text.isAbsent()) << c.what;
  }
}

TEST(Views, OnAbsentOrEmptyAreAllAbsent) {
  // An absent node and an empty one must be indistinguishable through the views.
  for (Dictionary node : {Dictionary(), Dictionary::make()}) {
    EXPECT_TRUE(node.attributes().isAbsent());
    EXPECT_TRUE(node.childNodes().isAbsent());
    EXPECT_TRUE(node.comments().isAbsent());
    EXPECT_TRUE(node.nodeName().isAbsent());
    EXPECT_TRUE(node.innerText().isAbsent());
    EXPECT_FALSE(node.hasAttributes());
    EXPECT_FALSE(node.hasChildNodes());
  }
}

TEST(Views, NeverChangeTheNode) {
  Dictionary node =
      Dictionary::make({{"_a", "1"}, {"b", "2"}, {"__text", Array::make({"x", "y"})}});
  Dictionary before = node.mutableCopy();
  (void)node.attributes();
  (void)node.childNodes();
  (void)node.innerText();
  EXPECT_EQ(node, before);
  // == ignores the order of keys, so the order is compared separately.
  EXPECT_EQ(node.keys(), before.keys());
}

}  // namespace
